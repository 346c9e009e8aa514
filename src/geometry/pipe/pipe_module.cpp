/*
** The pipes module (71, "kipipe"): its entry, variables record, controls,
** call-back (the rows of function_list.inc, which also bind the functions
** to bytecode at each update until that succeeds), the two pipe properties
** and the pipe class, and the ordered steps of initialise and terminate. The record is process-wide; these
** steps run on the thread that starts and stops the system. The faceter is
** reached by its call-back numbers and may be absent: the module then has
** no refinement of its own and its surfaces get none.
*/
#include <cstring>
#include <iterator>
#include <new>

#include "geometry/pipe/pipe_private.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/geometry_ids.h"
#include "ki/pipe_ids.h"
#include "ki/memory.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC3Au;

kv_pe_vars *g_vars = nullptr;

using RefinementCreate = KtFacetRefinement *(*)();
using RefinementDestroy = KtStatus (*)(KtFacetRefinement *);
using RefinementSet = KtStatus (*)(KtFacetRefinement *, KtNat32, KtData *);

KtData nat32_cell(KtNat32 n) noexcept {
  KtData c{};
  c.type = KI_TYPE_NAT32;
  c.value.n32 = n;
  return c;
}
KtData double_cell(KtDouble d) noexcept {
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = d;
  return c;
}

// Levels 2 to 2, flatness and aspect ratio off.
KtStatus make_refinement(kv_pe_vars *v) noexcept {
  auto create = KvCallBackAs<RefinementCreate>(KI_CALL_BACK_FACET_REFINEMENT_CREATE);
  auto set = KvCallBackAs<RefinementSet>(KI_CALL_BACK_FACET_REFINEMENT_SET);
  if (!create || !set) return KI_STATUS_OK;  // no faceter: surfaces keep their own
  KtFacetRefinement *r = create();
  if (!r) return KI_STATUS_NO_MEMORY;
  KtData cells[] = {nat32_cell(2), nat32_cell(2), double_cell(0.0), double_cell(0.0)};
  const KtNat32 criteria[] = {KI_FACET_CRITERION_MIN_LEVEL, KI_FACET_CRITERION_MAX_LEVEL, KI_FACET_CRITERION_FLATNESS,
                              KI_FACET_CRITERION_ASPECT_RATIO};
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < std::size(criteria); ++i) status |= set(r, criteria[i], &cells[i]);
  v->own_refinement = v->refinement = r;
  return status;
}

KtStatus init_variables() noexcept {
  void *block = KiAllocate(sizeof(kv_pe_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) kv_pe_vars{};
  g_vars->flags = KI_PIPE_EDGES | KI_PIPE_VERTICES | KI_PIPE_PIXELS | 0x8u;
  g_vars->width = 1.0;
  g_vars->edge_ids[0] = KI_PROP_PRIM_EDGES;
  g_vars->edge_ids[1] = KI_PROP_POLY_EDGES;
  g_vars->edge_ids[2] = KI_PROP_EDGE_POLYS;
  g_vars->edge_ids[3] = KI_PROP_EDGE_EDGES;
  return make_refinement(g_vars);
}

// The module's own refinement goes; one a caller set as the default stays the caller's.
KtStatus term_variables() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (g_vars->own_refinement)
    if (auto destroy = KvCallBackAs<RefinementDestroy>(KI_CALL_BACK_FACET_REFINEMENT_DESTROY))
      status = destroy(g_vars->own_refinement);
  g_vars->~kv_pe_vars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return status;
}

// ---- the two properties ----

template <KtNat32 id, class T, T kv_pe_vars::*member>
KtStatus copy_module_value(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  if (!g_vars || !record || at < 0) return KI_STATUS_OK;
  std::memcpy(static_cast<char *>(record) + at, &(g_vars->*member), sizeof(T));
  return KI_STATUS_OK;
}

template <KtNat32 type, class T, T kv_pe_vars::*member>
KtStatus point_at_module_value(KtPrim, KtData *cell) noexcept {
  if (!cell || !g_vars) return KI_STATUS_BAD_ARGUMENT;
  cell->type = type;
  cell->value.ptr = &(g_vars->*member);
  return KI_STATUS_OK;
}

struct Property {
  const char *name;
  KtNat32 id, type;
  KtFunc create, fallback;
};
const Property kProperties[] = {
    {"kipipe:pipewidth:301", KI_PROP_PRIM_PIPE_WIDTH, KI_TYPE_DOUBLE,
     reinterpret_cast<KtFunc>(copy_module_value<KI_PROP_PRIM_PIPE_WIDTH, KtDouble, &kv_pe_vars::width>),
     reinterpret_cast<KtFunc>(point_at_module_value<KI_TYPE_DOUBLE_PTR, KtDouble, &kv_pe_vars::width>)},
    {"kipipe:pipeflags:302", KI_PROP_PRIM_PIPE_FLAGS, KI_TYPE_ENUM,
     reinterpret_cast<KtFunc>(copy_module_value<KI_PROP_PRIM_PIPE_FLAGS, KtNat32, &kv_pe_vars::flags>),
     reinterpret_cast<KtFunc>(point_at_module_value<KI_TYPE_ENUM_PTR, KtNat32, &kv_pe_vars::flags>)},
};

KtStatus init_properties() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const Property &p : kProperties) {
    if (KiPrimitiveDeclareProperty(p.name, p.type, 1) != p.id) {
      status |= KI_STATUS_FAIL;
      continue;
    }
    status |= KiPropertySetCallBack(p.id, KI_PROPERTY_SLOT_CREATE, p.create);
    status |= KiPropertySetCallBack(p.id, KI_PROPERTY_SLOT_DEFAULT, p.fallback);
  }
  return status;
}

// ---- the class ----

struct Slot {
  KtNat32 slot;
  void *function;
};
#define KV_PE_SLOT(n, f) Slot{n, reinterpret_cast<void *>(&f)}
const Slot kSlots[] = {
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_CREATE, pe_pipe_create),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_DESTROY, pe_pipe_destroy),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_EXPAND, pe_pipe_expand),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_BOUNDS, pe_pipe_bounds),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_DEBUG, pe_pipe_debug),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_STREAM_READ, pe_pipe_read),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_STREAM_WRITE, pe_pipe_write),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_ARCHIVE_READ, pe_pipe_kva_read),
    KV_PE_SLOT(KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, pe_pipe_kva_write),
};

// A class that cannot be made (its memory ran out) fails the start.
KtStatus init_class() noexcept {
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c) return KI_STATUS_NO_MEMORY;
  for (const Slot &s : kSlots) KiProceduralClassSetCallBack(c, s.slot, s.function);
  if (const KtStatus named = KiProceduralClassSetName(c, KI_PIPE_CLASS_NAME); named != KI_STATUS_OK) {
    KiProceduralClassDestroy(c);
    return KI_FAILED(named) ? named : KtStatus(KI_STATUS_FAIL);
  }
  g_vars->pipe_class = c;
  return KI_STATUS_OK;
}

KtStatus term_class() noexcept {
  if (!g_vars || !g_vars->pipe_class) return KI_STATUS_OK;
  const KtStatus status = KiProceduralClassDestroy(g_vars->pipe_class);
  g_vars->pipe_class = nullptr;
  return status;
}

KtStatus pe_terminate() noexcept {
  const KtStatus status = term_class();
  return status | term_variables();
}

// Nothing stops a module whose start failed: a failed start stops itself.
KtStatus pe_initialise() noexcept {
  KtStatus status = init_variables();
  if (!g_vars) return status;
  if (!KI_FAILED(status)) status |= init_properties();
  if (!KI_FAILED(status)) status |= init_class();
  if (KI_FAILED(status)) pe_terminate();
  return status;
}

KtStatus pe_entry_update() noexcept { return kv_pe_register_vm_stubs(); }  // view values are read at use

void *module_record() noexcept { return g_vars; }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_PIPE_WIDTH, KI_TYPE_DOUBLE, kv_pe_vars, width),
    KV_CONTROL_FIELD(KI_CONTROL_PIPE_FLAGS, KI_TYPE_BITFIELD, kv_pe_vars, flags),
    KV_CONTROL_FIELD(KI_CONTROL_PIPE_REFINEMENT, KI_TYPE_GENERIC_PTR, kv_pe_vars, refinement),
    KV_CONTROL_FIELD(KI_CONTROL_PIPE_MATERIAL, KI_TYPE_GENERIC_PTR, kv_pe_vars, material),
};
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = module_record,
    .unknown = KI_STATUS_FAIL,
    .read_only = KI_STATUS_FAIL,
    .any_payload = true,  // sets store the value word without looking at the code
};

const KvFunctionRow kFunctions[] = {
#include "geometry/pipe/function_list.inc"
};
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .record = module_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kPipeModule = {
    .id = KI_MODULE_PIPE,
    .name = "kipipe",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>,
    .control_get = kv_control_get_from<kControls>,
    .initialise = pe_initialise,
    .terminate = pe_terminate,
    .update = pe_entry_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

kv_pe_vars *kv_pe_module() noexcept { return g_vars; }

std::span<const KvFunctionRow> kv_pe_functions() noexcept { return kFunctions; }

extern "C" KtStatus KiEntryPipe(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPipeModule, query, answer);
}
