// C++ only.
/*
** The filter module's records and state, shared by its files only: the
** generator, reconstructor and filter records in their field order, the
** adaptive kind's points and quads, the process record (pools and the
** renderer's call-backs) and the per-thread record (current filter and
** spare points and quads), reached through kv_ft_thread().
*/
#ifndef KV_FT_FILTER_PRIVATE_H
#define KV_FT_FILTER_PRIVATE_H

#include <iterator>
#include <mutex>
#include <vector>

#include "ki/filter.h"
#include "ki/free_list.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "system/kit/handle_table.h"

using KvFtOp = KtFunc;

struct _KtPulseGenerator {
  KtPulseKindFunc kind;
  KvFtOp create, destroy, reset, next, finished, feedback, pre_sample, get_arg, set_arg;
  void *state;
};

struct _KtReconstructor {
  KtReconstructorKindFunc kind;
  KvFtOp create, destroy, reset, accumulate, value;
  void *state;
};

struct _KtFilter {
  KtPulseGenerator *generator;
  KtReconstructor *reconstructor;
};

// The accumulator block: weight is a count (box) or a sum (the others).
struct KtReconstructorState {
  union {
    KtNat32 count;
    KtFloat sum;
  } weight;
  KtFloat Co[3], To[3], N[3];
  KtFloat alpha;
};

enum : KtNat32 { kPointPending = 0, kPointOutside = 1, kPointShaded = 2, kPointInterpolated = 3 };
enum : KtNat32 { kQuadNew = 0, kQuadCorners = 1, kQuadCentre = 2, kQuadOutside = 4 };

struct KtPulsePoint {
  KtNat32 state;
  KtFloat x, y;
  KtFloat colour[3];
  KtFloat alpha;
  KtPulsePoint *next;
};

struct KtPulseQuad {
  KtNat32 state, level;
  KtPulsePoint *c[4];
  KtPulsePoint *centre;
  KtPulseQuad *next, *parent;
  KtPulseQuad *child[4];
  KtNat32 which;
};

using KvFtAreaFunc = KtFloat (*)();
using KvFtHintFunc = KtStatus (*)(KtFloat *, KtFloat *, KtFloat *, KtFloat *);
using KvFtMaterialSetFilter = KtStatus (*)(KtMaterial, KtNat32, KtShader);
using KvFtMaterialGetFilter = KtShader (*)(KtMaterial, KtNat32);
using KvFtSetFilter = KtStatus (*)(KtNat32, KtShader);
using KvFtGetFilter = KtShader (*)(KtNat32);

struct KtFilterVars;

// What one thread filters with: its current filter, spare points and
// quads, and the hook's scratch vertex record (sized for the two contents
// seen last) with the position offset cached for one contents.
struct KvFtThread {
  KtFilterVars *shared;
  KtFilter *current;
  KtPulsePoint *spare_points;
  KtPulseQuad *spare_quads;
  KtContents contents[2];
  KtNat32 scratch_size;
  char *scratch;
  KtContents offset_contents;
  KtInt32 position_offset;
};

struct KtGenericFilterData;

// The process record: pools (ids 0x620001-5 in this order), the shading
// core's and the renderer's call-backs, the binding flag and the main
// thread's record.
struct KtFilterVars {
  KtFreeList filters, generators, reconstructors, quads, points;
  KvFtMaterialSetFilter material_set_filter;
  KvFtMaterialGetFilter material_get_filter;
  KvFtSetFilter set_filter;
  KvFtGetFilter get_filter;
  KvFtAreaFunc fragment_area;
  KvFtHintFunc sample_hint;
  KtBoolean registered;
  KvFtThread main;
  kv::HandleTable<KtGenericFilterData> records;  // the shaders' records, for the hook on render threads
};

// The shading core's sampler, as its filter entry receives it.
using KvFtSampler = KtStatus (*)(KtShadeContext, KtShaderGlobals *);

// A "generic filter"'s private record, named by the handle its "shader
// private data" argument holds.
struct KtGenericFilterData {
  KtInt32 pulse_kind, map_kind, recon_kind;
  KtFilter *filter;
  KtPulseGenerator *generator;
  KtPulseMapFunc map;
  KtReconstructor *reconstructor;
  KtInt32 width, height, level;
  KtFloat threshold;
};
// The record a handle names; null when unknown or stale (exported for the
// module's tests, as the record is the module's own).
KtGenericFilterData *kv_ft_resolve(KtFilterVars &v, const void *handle) noexcept;
KI_API KtGenericFilterData *kv_ft_generic_record(const void *handle) noexcept;
// The filter hook: a "generic filter"'s full entry.
KI_API KtStatus kv_ft_filter_execute(void *handle, KtShaderGlobals *g, KtShader part, KvFtSampler sampler) noexcept;

// Frees a thread's scratch vertex record and forgets its contents.
void kv_ft_release_scratch(KvFtThread &t) noexcept;
// Frees every filter shader record still in the table.
void kv_ft_release_records(KtFilterVars &v) noexcept;
// Registers "generic filter" with the hook as its full entry.
KtStatus kvs_filter() noexcept;

// The calling thread's record, null while the module is down.
KvFtThread *kv_ft_thread() noexcept;

// Releases a thread's spare points and quads to the pools.
void kv_ft_release_spares(KvFtThread &t) noexcept;

// What a filter reads and writes of a sample, as the shade context's
// accessors do (alpha from the globals until the context has its own, N
// completed from the vertex record when not yet derived, To in the
// globals), at field speed: the pixel loop does this for every sample.
struct KvFtSample {
  KtFloat Co[3], To[3], N[3], alpha;
};
inline void kv_ft_sample_get(KtShadeContext c, const KtShaderGlobals *g, KvFtSample &s) noexcept {
  if (!c->point_present) KiShadeContextGetN(c, s.N);
  for (int i = 0; i < 3; ++i) {
    s.Co[i] = c->Co[i];
    s.N[i] = c->N[i];
    s.To[i] = g ? g->To[i] : 0.0f;
  }
  s.alpha = c->alpha_present || !g ? c->alpha : g->alpha;
}
inline void kv_ft_sample_set(KtShadeContext c, KtShaderGlobals *g, const KvFtSample &s) noexcept {
  for (int i = 0; i < 3; ++i) {
    c->Co[i] = s.Co[i];
    c->N[i] = s.N[i];
    if (g) g->To[i] = s.To[i];
  }
  c->alpha = s.alpha;
  c->alpha_present = 1;
}

// Diagnostics of the module.
constexpr KtInt32 kKvFtMsgCapped = 1;    // an argument past its limit: what, value, limit
constexpr KtInt32 kKvFtMsgNoMemory = 2;  // a creation found no memory: which

// Limits on what scene data may ask of a pixel: lattice columns and rows,
// and the adaptive level (4^level samples; its minimum area is a 32-bit
// power of two).
constexpr KtNat32 kv_ft_max_lattice = 32;
constexpr KtNat32 kv_ft_max_level = 8;

// value, or limit with a warning when value is beyond it.
KtNat32 kv_ft_capped(KtNat32 value, KtNat32 limit, const char *what) noexcept;

// Reports a creation that found no memory (KI_STATUS_NO_MEMORY).
void kv_ft_report_no_memory(const char *what) noexcept;

// Whether f is one of the module's own kind functions / map tests.
bool kv_ft_own_pulse_kind(KtPulseKindFunc f) noexcept;
bool kv_ft_own_recon_kind(KtReconstructorKindFunc f) noexcept;
bool kv_ft_own_map(KtPulseMapFunc f) noexcept;

// A kind's operation table row: the operation as a function value (null
// for a code answered with no function).
using KvFtOpRow = KtFunc (*)() noexcept;
template <auto F>
KtFunc kv_ft_op() noexcept {
  return reinterpret_cast<KtFunc>(F);
}

// A kind function's answer for a code from its table.
template <class Table>
KtStatus kv_ft_answer(const Table &table, KtNat32 code, KtData *cell) noexcept {
  if (code >= std::size(table) || !cell) return KI_STATUS_FAIL;
  *cell = KtData{};
  cell->type = KI_TYPE_FUNC;
  cell->value.func = table[code] ? table[code]() : nullptr;
  return KI_STATUS_OK;
}

#endif
