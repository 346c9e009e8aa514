/*
** "generic filter": the built-in filter shader (class FILTER). Its
** arguments choose a pulse generator kind, a map test and a reconstructor
** kind and their settings; load makes a private record, uniforms rebuilds
** its generator, reconstructor and filter, unload releases them; its full
** entry is the filter hook, which the shading core calls for a material
** part that has the shader installed as its filter.
**
** The "shader private data" argument holds no address: it holds an opaque
** handle (index and generation) into the module's table of records, which
** the hook resolves on every use, so a value written by an archive, a copy
** or bytecode reaches no dereference; an unknown or stale one shades the
** part unfiltered. Load, uniforms and unload run on the thread that changes
** the instance; the hook on render threads. The table is locked; each
** thread keeps its own scratch vertex record.
*/
#include <cstring>
#include <mutex>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "render/filter/filter_private.h"
#include "ki/shader_kit.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kShaderVersion = 0x5060300u;
// The database refuses a local parameter older than every version of its
// shader, and the identity holds one: the parameters take the shader's.
constexpr KtVersion kParamVersion = kShaderVersion;
constexpr KtNat32 kVertexPosition = 1025;  // the vertex record's world position
constexpr KtNat32 kOpenInt = 10000000;    // an open upper end of the integers
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

constexpr KtNat32 kPulseKinds[] = {0, 1};
constexpr KtNat32 kMapKinds[] = {1, 2, 3};
constexpr KtNat32 kReconKinds[] = {16, 17, 18};

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "pulse generator", Enum(0), kParamVersion, 58).with_enum({kPulseKinds, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "map", Enum(1), kParamVersion, 59).with_enum({kMapKinds, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "reconstruction filter", Enum(16), kParamVersion, 60).with_enum({kReconKinds, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "width", Int(2), kParamVersion, 61)
        .with_range(Limits(0, kOpenInt, true, false))
        .with_hint(Limits(2, 5)),
    Local(KI_PARAM_TYPE_LOCAL, "height", Int(2), kParamVersion, 62)
        .with_range(Limits(0, kOpenInt, true, false))
        .with_hint(Limits(2, 5)),
    Local(KI_PARAM_TYPE_LOCAL, "adaptive level", Int(2), kParamVersion, 63)
        .with_range(Limits(1, kOpenInt, true, false))
        .with_hint(Limits(2, 6)),
    Local(KI_PARAM_TYPE_LOCAL, "adaptive threshold", Float(0.1), kParamVersion, 64)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 1)),
    Local(kPredefined, "shader private data", Null(KI_TYPE_GENERIC_PTR), kParamVersion, 10),
};
constexpr ParamIndices kArg{kParams};

// ---- the handle table ----

KtFilterVars *shared() noexcept {
  KvFtThread *t = kv_ft_thread();
  return t ? t->shared : nullptr;
}

}  // namespace

// The record a handle names, null when unknown or stale.
KtGenericFilterData *kv_ft_resolve(KtFilterVars &v, const void *handle) noexcept { return v.records.Resolve(handle); }

namespace {

void *enter(KtFilterVars &v, KtGenericFilterData *record) noexcept { return v.records.Enter(record); }

void leave(KtFilterVars &v, const void *handle) noexcept { v.records.Leave(handle); }

// ---- entries ----

void copy_args(const KtShaderData &d, KtGenericFilterData &r) noexcept {
  r.pulse_kind = ArgInt(d, kArg("pulse generator"));
  r.map_kind = ArgInt(d, kArg("map"));
  r.recon_kind = ArgInt(d, kArg("reconstruction filter"));
  r.width = ArgInt(d, kArg("width"));
  r.height = ArgInt(d, kArg("height"));
  r.level = ArgInt(d, kArg("adaptive level"));
  r.threshold = ArgFloat(d, kArg("adaptive threshold"));
}

void set_data(KtShaderData &d, void *handle) noexcept {
  ArgCell(d, kArg("shader private data")) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, handle);
}

void release(KtGenericFilterData &r) noexcept {
  KiFilterDestroy(r.filter);
  KiPulseGeneratorDestroy(r.generator);
  KiReconstructorDestroy(r.reconstructor);
  r.filter = nullptr, r.generator = nullptr, r.reconstructor = nullptr;
}

static KtStatus generic_filter_load(KtShaderData &d) noexcept {
  KtFilterVars *v = shared();
  auto *r = static_cast<KtGenericFilterData *>(KiAllocate(sizeof(KtGenericFilterData)));
  void *handle = nullptr;
  if (r && v) {
    std::memset(r, 0, sizeof *r);
    copy_args(d, *r);
    handle = enter(*v, r);
  }
  if (!handle) KiDeallocate(r);
  set_data(d, handle);  // whatever a copy brought along is replaced
  return KI_STATUS_OK;
}

static KtStatus generic_filter_uniforms(KtShaderData &d) noexcept {
  KtFilterVars *v = shared();
  KtGenericFilterData *r = v ? kv_ft_resolve(*v, ArgCell(d, kArg("shader private data")).value.ptr) : nullptr;
  if (!r) return KI_STATUS_OK;
  copy_args(d, *r);
  release(*r);
  r->generator = KiPulseGeneratorCreate(r->pulse_kind == 1 ? KiPulseAdaptiveRect : KiPulseLatticeRect);
  switch (r->map_kind) {
    case 1: r->map = KiPulseMapScreen; break;
    case 2: r->map = KiPulseMapWorld; break;
    case 3: r->map = KiPulseMapTexture; break;
    default: break;  // the previous test stays
  }
  r->reconstructor = KiReconstructorCreate(r->recon_kind == 17   ? KiReconstructorTriangle
                                           : r->recon_kind == 18 ? KiReconstructorGaussian
                                                                 : KiReconstructorBox);
  const struct {
    KtNat32 index, type, word;
  } args[] = {{KI_PULSE_ARG_COLUMNS, KI_TYPE_INT32, KtNat32(r->width)},
              {KI_PULSE_ARG_ROWS, KI_TYPE_INT32, KtNat32(r->height)},
              {KI_PULSE_ARG_LEVEL, KI_TYPE_NAT32, KtNat32(r->level)}};
  for (const auto &a : args) {
    KtData cell{};
    cell.type = a.type;
    cell.value.n32 = a.word;
    KiPulseGeneratorSetArg(r->generator, a.index, &cell);  // the kind refuses what it does not use
  }
  KtData cell = kv_cell_float(r->threshold);
  KiPulseGeneratorSetArg(r->generator, KI_PULSE_ARG_THRESHOLD, &cell);
  if (r->generator && r->reconstructor) r->filter = KiFilterCreate(r->generator, r->reconstructor);
  return KI_STATUS_OK;
}

static KtStatus generic_filter_unload(KtShaderData &d) noexcept {
  KtFilterVars *v = shared();
  void *handle = ArgCell(d, kArg("shader private data")).value.ptr;
  if (KtGenericFilterData *r = v ? kv_ft_resolve(*v, handle) : nullptr) {
    release(*r);
    leave(*v, handle);
    KiDeallocate(r);
  }
  set_data(d, nullptr);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kSpec = {
    .user_name = "generic filter",
    .class_id = KI_SHADER_CLASS_FILTER,
    .version = kShaderVersion,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kFullOnly,
    .entries = {.full = NothingToShade,  // replaced by the hook once registered
                .uniforms = DataEntry<generic_filter_uniforms>,
                .load = DataEntry<generic_filter_load>,
                .unload = DataEntry<generic_filter_unload>},
    // capability 9 is the class's ordinal, which the helper adds
};

// ---- the hook ----

KtStatus shade_ordinary(KtShader part, KtStatus otherwise) noexcept {
  return part ? KiShaderExecute(part) : otherwise;
}

// The thread's scratch vertex record for the primitive's contents, with
// the position's offset; null when none could ever be had.
char *scratch_vertex(KvFtThread &t, KtContents contents, KtInt32 &position) noexcept {
  if (contents != t.contents[0] && contents != t.contents[1]) {
    const KtNat32 size = KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX_RECORD);
    if (size > t.scratch_size) {
      if (void *grown = KiReallocate(t.scratch, size)) {
        std::memset(static_cast<char *>(grown) + t.scratch_size, 0, size - t.scratch_size);  // no stale fields
        t.scratch = static_cast<char *>(grown), t.scratch_size = size;
      }
    }
    t.contents[1] = t.contents[0];
    t.contents[0] = contents;
  }
  if (!t.scratch) return nullptr;
  if (t.offset_contents != contents) {
    t.position_offset = KiContentsFindOffset(contents, kVertexPosition);
    t.offset_contents = contents;
  }
  position = t.position_offset;
  return t.scratch;
}

// KiFilterExecute's shade function: the part's sampler on the pixel's globals.
struct SamplerCall {
  KvFtSampler sampler;
  KtShaderGlobals *globals;
};
KtStatus shade_by_sampler(KtShadeContext c, void *data) noexcept {
  const auto *call = static_cast<const SamplerCall *>(data);
  return call->sampler(c, call->globals);
}

}  // namespace

// The full entry of every "generic filter": (its handle, the pixel's
// globals, the part's own shader, the part's sampler).
KtStatus kv_ft_filter_execute(void *handle, KtShaderGlobals *g, KtShader part, KvFtSampler sampler) noexcept {
  KvFtThread *t = kv_ft_thread();
  KtGenericFilterData *r = t && g ? kv_ft_resolve(*t->shared, handle) : nullptr;
  if (!r) return shade_ordinary(part, KI_STATUS_OK);  // unknown or stale: unfiltered
  KtFilter *filter = r->filter;
  const KtPulseMapFunc map = r->map;
  if (const KtStatus declined = KiPulseGeneratorPreSample(r->generator)) return shade_ordinary(part, declined);
  KtPoly polygon = KiPixelPolygonGet();
  auto *prim = static_cast<KtPrim>(g->prim);
  if (!polygon) return shade_ordinary(part, KI_STATUS_OK);
  KtSCref ring = KiShadeContextPolygonCreate(prim, polygon);
  if (!ring) return shade_ordinary(part, KI_STATUS_OK);
  KtShadeContext c = KiShadeContextCreate();
  if (!c) {
    KiShadeContextPolygonDestroy(ring);
    return KI_STATUS_OK;
  }
  KtInt32 position = -1;
  if (char *vertex = scratch_vertex(*t, KiPrimitiveGetContents(prim), position)) {
    if (position >= 0 && g->Pw && KtNat32(position) + 3 * sizeof(KtFloat) <= t->scratch_size)
      std::memcpy(vertex + position, g->Pw, 3 * sizeof(KtFloat));
    KiShadeContextSetPrim(c, prim);
    KiShadeContextSetVert(c, reinterpret_cast<KtVert>(vertex));
    if (g->Pw) KiShadeContextSetPw(c, g->Pw);
    KiShadeContextSetCo(c, g->Co);
    KtStatus status = KI_STATUS_FAIL;
    if (filter && map && sampler) {
      KiShaderPushEnvironment();
      SamplerCall call{sampler, g};
      status = KiFilterExecute(filter, map, ring, shade_by_sampler, c, &call);
      KiShaderPopEnvironment();
      if (status == KI_STATUS_OK) {
        KvFtSample s;
        kv_ft_sample_get(c, g, s);
        std::memcpy(g->Co, s.Co, sizeof s.Co);
        std::memcpy(g->To, s.To, sizeof s.To);
        if (g->N) std::memcpy(g->N, s.N, sizeof s.N);
        g->alpha = s.alpha;
      }
    }
    if (status != KI_STATUS_OK && part) KiShaderExecute(part);
  }
  KiShadeContextDestroy(c);
  KiShadeContextPolygonDestroy(ring);
  return KI_STATUS_OK;
}

KtGenericFilterData *kv_ft_generic_record(const void *handle) noexcept {
  KtFilterVars *v = shared();
  return v ? kv_ft_resolve(*v, handle) : nullptr;
}

KV_SHADER_ENTRIES(generic_filter, kSpec)
KtStatus kvs_generic_filter() noexcept { return RegisterShader(KV_SHADER(generic_filter)); }

KtStatus kvs_filter() noexcept {
  const KtStatus status = kvs_generic_filter();
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_FILTER, "generic filter");
  if (!p) return status | KI_STATUS_FAIL;
  const KtData hook = kv_cell_function(reinterpret_cast<void *>(&kv_ft_filter_execute));
  return status | KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, 0, &hook);
}

void kv_ft_release_records(KtFilterVars &v) noexcept {
  // A record's generator, reconstructor and filter go with the pools.
  v.records.Drain([](KtGenericFilterData *record) { KiDeallocate(record); });
}
