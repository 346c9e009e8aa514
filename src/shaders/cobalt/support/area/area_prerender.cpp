/*
** The area light's preparation for a render: its emitting primitive
** copied and expanded into polygons with the properties sampling needs,
** whatever is not nearly rectangular triangulated, one root patch with
** its corner samples per polygon (corners shared through a vertex table),
** and the intensity turned into radiometric power per unit area.
**
** Runs outside the parallel part of a render. The copy and its expansion
** are made once for all the render threads' aliases of the light, under
** the area-light lock with the faceter controls and the expand-mode count
** it changes for them, and only read after; each alias takes its own copy
** of the polygons, in which its splits make their vertices. What it built
** before a failure stays in the render data for its destroy.
*/
#include <cmath>
#include <cstring>
#include <map>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/faceter_ids.h"
#include "ki/geometry.h"
#include "ki/geomops_triangulate.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "system/kit/cells.h"

namespace {

using Data = KtLightAreaRenderData;
using VertexTable = std::map<void *, KtLightSample *>;

// Failures while building polygons and roots: the vertex table goes and
// diagnostic 912 names the light.
KtStatus build_failed(Data *d, KtGenericLight *light, KtStatus status) {
  delete static_cast<VertexTable *>(d->vertex_table);
  d->vertex_table = nullptr;
  KiDiagnosticBegin(status, KV_CO_DIAG_AREA_PRERENDER, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(light ? light->shader_data : nullptr);
  KiDiagnosticEnd();
  return status;
}

// Failures up to the expansion: 912 for an instance without a target, else 910.
KtStatus expansion_failed(Data *d, KtGenericLight *light) {
  auto *p = static_cast<KtPrim>(d->primitive);
  if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_INSTANCE) {
    KtData cell{};
    if (!KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) &&
        (!cell.value.ptr || !*static_cast<void **>(cell.value.ptr))) {
      KiDiagnosticBegin(KI_STATUS_FAIL, KV_CO_DIAG_AREA_PRERENDER, KI_MODULE_COBALT);
      KiDiagnosticGenericPtr(light ? light->shader_data : nullptr);
      KiDiagnosticEnd();
      return KI_STATUS_FAIL;
    }
  }
  KiDiagnosticBegin(KI_STATUS_FATAL_NO_MEMORY, KV_CO_DIAG_AREA_NO_MEMORY, KI_MODULE_COBALT);
  KiDiagnosticEnd();
  return KI_STATUS_FATAL_NO_MEMORY;
}

// The faceter's two controls held at the expansion's values for a scope.
class FaceterControls {
 public:
  KtStatus set() {
    KtData view{}, share{};
    if (KvControlGetQuiet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view) ||
        KvControlGetQuiet(KI_CONTROL_FACET_SHARING, &share))
      return KI_STATUS_OK;  // the faceter is not started
    view_ = view, share_ = share;
    KtData v = kv_cell_word(view.type, 0), s = kv_cell_word(share.type, 0x3F0000u);
    if (KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &v)) return KI_STATUS_FAIL;
    changed_view_ = true;
    if (KiControlSet(KI_CONTROL_FACET_SHARING, &s)) return KI_STATUS_FAIL;
    changed_share_ = true;
    return KI_STATUS_OK;
  }
  KtStatus restore() {
    KtStatus status = KI_STATUS_OK;
    if (changed_view_) status |= KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view_);
    if (changed_share_) status |= KiControlSet(KI_CONTROL_FACET_SHARING, &share_);
    changed_view_ = changed_share_ = false;
    return status;
  }
  ~FaceterControls() { restore(); }

 private:
  KtData view_{}, share_{};
  bool changed_view_ = false, changed_share_ = false;
};

KtPoly first_polygon(KtPrim p) {
  KtData c{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &c) || !c.value.ptr) return nullptr;
  return *static_cast<KtPoly *>(c.value.ptr);
}
KtPoly next_polygon(KtPrim p, KtPoly q) {
  KtData c{};
  if (KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &c) || !c.value.ptr) return nullptr;
  return *static_cast<KtPoly *>(c.value.ptr);
}
KtVref corners_of(KtPrim p, KtPoly q) {
  KtData c{};
  if (KiPolygonGetProperty(p, q, KI_PROP_POLY_VREFS, &c) || !c.value.ptr) return nullptr;
  return *static_cast<KtVref *>(c.value.ptr);
}
const KtFloat *position_of(KtPrim p, KtVert v) {
  KtData c{};
  return KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &c) ? nullptr : static_cast<const KtFloat *>(c.value.ptr);
}
KtNat32 nat_property(KtPrim p, KtNat32 id) {
  KtData c{};
  return KiPrimitiveGetProperty(p, id, &c) || !c.value.ptr ? 0 : *static_cast<KtNat32 *>(c.value.ptr);
}

// Four corners whose consecutive edges turn by 60 to 120 degrees.
bool nearly_rectangular(KtPrim p) {
  if (nat_property(p, KI_PROP_PRIM_NVERTS) != 4) return false;
  KtPoly q = first_polygon(p);
  KtVref first = q ? corners_of(p, q) : nullptr;
  if (!first) return false;
  const KtFloat *v[4];
  KtVref r = first;
  for (int k = 0; k < 4; ++k, r = r->next) {
    if (!(v[k] = position_of(p, r->vertex))) return false;
    if (k < 3 && r->next == first) return false;
  }
  if (r != first) return false;
  for (int k = 0; k < 4; ++k) {
    KtFloat a[3], b[3];
    kv_co_sub(v[(k + 1) % 4], v[k], a);
    kv_co_sub(v[(k + 2) % 4], v[(k + 1) % 4], b);
    const KtFloat la = kv_co_length(a), lb = kv_co_length(b);
    if (!(la > 0 && lb > 0)) return false;
    const KtFloat c = kv_co_dot(a, b) / (la * lb);
    if (!(c > -0.5f && c < 0.5f)) return false;
  }
  return true;
}

// The corner-sample of a vertex, made on first sight.
KtLightSample *vertex_sample(Data *d, KtAreaSamplingContext *c, KtPrim p, KtVert v) {
  auto &table = *static_cast<VertexTable *>(d->vertex_table);
  if (auto it = table.find(v); it != table.end()) return it->second;
  KtLightSample *s = co_avs_from_KtVert(d, c, p, v);
  if (s) table.emplace(v, s);
  return s;
}

// One polygon's root patch, or null (*status set) when the polygon is
// degenerate or memory runs out.
KtAreaQuadNode *make_root(Data *d, KtAreaSamplingContext *c, KtAreaPolygon *record, KtPrim p, KtPoly q,
                          KtStatus &status) {
  KtVref first = corners_of(p, q);
  KtLightSample *corners[4];
  int count = 0;
  for (KtVref r = first; r; r = r->next) {
    if (count == 4) return nullptr;  // triangulated or rectangular polygons only
    if (!(corners[count++] = vertex_sample(d, c, p, r->vertex))) return status = KI_STATUS_NO_MEMORY, nullptr;
    if (r->next == first) break;
  }
  if (count < 3) return nullptr;
  KtFloat x[3] = {0, 0, 0};
  for (int k = 0; k < count; ++k) {
    KtFloat t[3];
    kv_co_cross(kv_co_vertex(corners[k])->position, kv_co_vertex(corners[(k + 1) % count])->position, t);
    for (int j = 0; j < 3; ++j) x[j] += t[j];
  }
  const KtFloat len = kv_co_length(x);
  KtFloat area = len / 2;
  if (!(area > KV_CO_MIN_AREA)) return nullptr;
  auto *n = static_cast<KtAreaQuadNode *>(KiFreeListAllocate(c->nodes));
  auto *s = n ? static_cast<KtLightSample *>(KiFreeListAllocate(c->light_samples)) : nullptr;
  auto *rec = s ? static_cast<KtAreaSample *>(KiFreeListAllocate(c->patch_samples)) : nullptr;
  if (!rec) {
    if (s) KiFreeListDeallocate(c->light_samples, s);
    if (n) KiFreeListDeallocate(c->nodes, n);
    status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  std::memset(static_cast<void *>(n), 0, sizeof *n);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  std::memset(static_cast<void *>(rec), 0, sizeof *rec);
  s->next = s;
  s->form_factor = -1, s->visibility = -1;
  s->light_data = rec;
  n->sample = s;
  KiUnitsSquareScale(&area);
  rec->area = area;
  KtData plane{};
  if (!KiPolygonGetProperty(p, q, KI_PROP_POLY_PLANE, &plane) && plane.value.ptr) {
    std::memcpy(rec->plane, plane.value.ptr, sizeof rec->plane);
  } else {
    for (int j = 0; j < 3; ++j) rec->plane[j] = x[j] / len;
    rec->plane[3] = -kv_co_dot(rec->plane, kv_co_vertex(corners[0])->position);
  }
  for (int k = 0; k < count; ++k) rec->corners[k] = corners[k];
  rec->corner_count = KtNat32(count);
  co_ams_eval_midpoint(rec, count);
  if (!co_ams_eval_longest(rec, count)) {
    KiFreeListDeallocate(c->patch_samples, rec);
    KiFreeListDeallocate(c->light_samples, s);
    KiFreeListDeallocate(c->nodes, n);
    return nullptr;
  }
  status |= co_ams_colour_filtering(rec, record, d->colour_filtering ? q : nullptr, d->colour_filter_mode, count);
  n->flags = count == 3 ? KV_CO_ROOT_TRIANGLE : KV_CO_ROOT_QUAD;
  d->total_area += area;
  ++d->node_count;
  return n;
}

// What every alias of one light reads of its emitter: the primitive's
// copy with the emitter and its ancestors as ancestors, expanded into
// polygons with vertex normals, triangulated unless nearly rectangular.
// It holds a share of the expand-mode count. Built and freed under the
// area-light lock, never changed between.
struct Emitter {
  KtPrim copy;
  KtPrimRef polygons;
  KtNat32 counted;
};
// Compared byte for byte: no padding.
struct EmitterKey {
  void *primitive;
  uint64_t colour_filtering;
};
static_assert(sizeof(EmitterKey) == sizeof(void *) + sizeof(uint64_t));

void free_emitter(void *part) noexcept {
  auto *e = static_cast<Emitter *>(part);
  if (!e) return;
  kv_co_area_uncount_expand_mode(&e->counted);
  if (e->polygons) KiPrimitiveReferenceContract(e->polygons);
  if (e->copy) KiPrimitiveDestroy(e->copy);
  KiDeallocate(e);
}

// Steps 2-8 into e; KI_STATUS_FATAL_NO_MEMORY for a failure up to the
// expansion, the failing status after it. The caller holds the area lock.
KtStatus build_emitter(const Data *d, Emitter *e) {
  auto *emitter = static_cast<KtPrim>(d->primitive);
  KtPrim copy = KiPrimitiveCopy(emitter, nullptr);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  e->copy = copy;
  FaceterControls faceter;
  if (faceter.set()) return KI_STATUS_FATAL_NO_MEMORY;
  KtPrimRef ancestors = KiPrimitiveReferenceCreate(emitter);
  if (!ancestors) return KI_STATUS_FATAL_NO_MEMORY;
  if (KtPrimRef older = KiPrimitiveGetAncestors(emitter, 0)) {
    KtPrimRef list = KiPrimitiveReferenceCopy(older, 0);
    if (!list) {
      KiPrimitiveReferenceDestroy(ancestors, 0);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    ancestors = KiPrimitiveReferenceAppend(list, ancestors);
  }
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, ancestors);
  if (KvPrimitiveSetAncestors(copy, &cell, 1)) {
    KiPrimitiveReferenceDestroy(ancestors, 0);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if (kv_co_area_count_expand_mode(&e->counted)) return KI_STATUS_FATAL_NO_MEMORY;
  KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) & ~KI_PRIM_FLAG_RETAINED);
  const KtNat32 normal_only[] = {KI_PROP_VERT_NORMAL};
  const KtNat32 with_filter[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE, KI_PROP_PRIM_TRANSFORM,
                                 KI_PROP_VERT_NORMAL};
  KtContents keep = d->colour_filtering ? KiContentsUnion(KiPrimitiveGetContents(copy), 4, with_filter)
                                        : KiContentsUnion(KiPrimitiveGetContents(copy), 1, normal_only);
  // Every kind expands to at least itself here, so nothing back is a failure.
  KtPrimRef polygons = e->polygons = keep ? KiPrimitiveExpand(copy, keep, 0x46) : nullptr;
  if (faceter.restore() || !polygons) return KI_STATUS_FATAL_NO_MEMORY;

  // 8. Normals and triangulation.
  KtPrimRef ref = polygons;
  do {
    ref = ref->next;
    KtPrim p = ref->primitive;
    KtContents contents = KiPrimitiveGetContents(p);
    KtContents with = KiContentsUnion(contents, 1, normal_only);
    if (!with) return KI_STATUS_NO_MEMORY;
    if (with != contents)
      if (KtStatus s = KiPrimitiveSetContents(p, with)) return s;
    if (KtStatus s = KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL)) return s;
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    const KtNat32 count = nat_property(p, KI_PROP_PRIM_NPOLYS);
    bool triangulate = false;
    if (!(flags & KI_PRIM_FLAG_TRIANGULATED))
      triangulate =
          KI_PRIM_KIND(flags) == KI_PRIM_KIND_POLYGON ? !nearly_rectangular(p) : !(count == 1 && nearly_rectangular(p));
    if (triangulate)
      if (KtStatus s = KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY); KI_FAILED(s)) return s;
  } while (ref != polygons);
  return KI_STATUS_OK;
}

KtStatus power_of(Data *d) {
  KtPhotoColourHandle handle = KiPhotoColourHandle(d->colour_temperature, d->colour);
  const KtFloat *c = handle ? reinterpret_cast<const KtFloat *>(handle) : d->colour;
  const KtFloat I = d->intensity, A = d->total_area;
  KtStatus status = KI_STATUS_OK;
  switch (d->intensity_units) {
    case 0:
      for (int k = 0; k < 3; ++k) d->power[k] = I * c[k];
      break;
    case 3:
      status = KiPhotoConvertToRadio(I / A, c, d->power);
      break;
    case 4:
      status = KiPhotoConvertToRadio(I * 1000 / A, c, d->power);
      break;
    case 5:
      status = KiPhotoConvertToRadio(I, c, d->power);
      break;
    case 6:
      status = KiPhotoConvertToRadio(I * 1000, c, d->power);
      break;
    case 8:
      status = KiPhotoConvertToRadio(10.76391f * I, c, d->power);
      break;
    default:
      status = KV_CO_STATUS_BAD_UNITS;
      break;
  }
  if (handle) KiPhotoFreeColourHandle(handle);
  return status;
}

}  // namespace

extern "C" KtStatus KiLightAreaRenderDataPrerender(Data *d, KtGenericLight *light) noexcept {
  if (!d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtAreaSamplingContext *c = kv_co_area_context();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // 1. Levels of detail and the limits they give.
  if (d->min_lod > d->max_lod) std::swap(d->min_lod, d->max_lod);
  const KtFloat lo = d->min_lod, hi = d->max_lod;
  d->lod_range = std::fabs(lo - hi) >= 1e-4f * (1 + std::fabs(lo) + std::fabs(hi)) ? 1 : 0;
  d->colour_filter_mode = 0;  // the light record's colour-filter word, which this library never sets
  d->initial_split_limit = std::pow(10.0f, lo) * (1.475f * lo + 0.125f);
  d->refinement_limit = std::pow(10.0f, hi) * (1.475f * hi + 0.125f);
  d->noise = d->noise_factor >= 1e-4f ? &d->noise_factor : nullptr;
  if (d->error_bound < 0.001f) d->error_bound = 0.001f;

  // The emitter comes from outside (a shader argument): only a live
  // primitive is used as one.
  if (!KvPrimitiveIsLive(d->primitive)) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_LIGHT_SETUP, KI_MODULE_COBALT);
    KiDiagnosticString("area light: its \"primitive\" is not a primitive");
    KiDiagnosticEnd();
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  // 2-8. The emitter every alias of the light reads: made by the first
  // alias's prerender of a render, taken by the others.
  {
    KtCobaltShared *shared = kv_co_shared();
    KtStatus locked = KI_STATUS_OK;
    KvCoLockGuard guard(shared ? shared->area_lock : nullptr, locked);
    if (locked) return expansion_failed(d, light);
    const EmitterKey key = {d->primitive, d->colour_filtering ? 1u : 0u};
    const void *owner = light ? static_cast<const void *>(light->shader_data) : nullptr;
    KvCoRenderShare *share = kv_co_share_acquire(KvCoShareKind::area, owner, &key, sizeof key);
    if (!share) {
      auto *e = static_cast<Emitter *>(KiAllocate(sizeof(Emitter)));
      if (!e) return expansion_failed(d, light);
      *e = {};
      if (KtStatus s = build_emitter(d, e)) {
        free_emitter(e);
        return s == KI_STATUS_FATAL_NO_MEMORY ? expansion_failed(d, light) : build_failed(d, light, s);
      }
      share = kv_co_share_publish(KvCoShareKind::area, owner, &key, sizeof key, e, &free_emitter);
      if (!share) {
        free_emitter(e);
        return expansion_failed(d, light);
      }
    }
    d->emitter = share;
    const auto *e = static_cast<const Emitter *>(share->part);
    d->primitive_copy = e->copy;
    d->counted = 1;
    // Splits make vertices in the polygons they divide: each alias divides
    // its own copy of them.
    d->polygons = KiPrimitiveReferenceCopy(e->polygons, 1);
    if (!d->polygons) return build_failed(d, light, KI_STATUS_FATAL_NO_MEMORY);
  }
  KtPrimRef polygons = d->polygons;
  d->vertex_table = new (std::nothrow) VertexTable;
  if (!d->vertex_table) return build_failed(d, light, KI_STATUS_FATAL_NO_MEMORY);
  KtNat32 total = 0;
  KtPrimRef ref = polygons;
  do {
    ref = ref->next;
    total += nat_property(ref->primitive, KI_PROP_PRIM_NPOLYS);
  } while (ref != polygons);

  // 9-11. One root per polygon.
  d->roots = total ? static_cast<KtAreaQuadNode **>(KiAllocate(total * sizeof(KtAreaQuadNode *))) : nullptr;
  if (total && !d->roots) return build_failed(d, light, KI_STATUS_FATAL_NO_MEMORY);
  d->total_area = 0;
  d->root_count = 0;
  ref = polygons;
  do {
    ref = ref->next;
    KtPrim p = ref->primitive;
    auto *record = static_cast<KtAreaPolygon *>(KiFreeListAllocate(c->polygons));
    if (!record) return build_failed(d, light, KI_STATUS_NO_MEMORY);
    *record = {p, KiPrimitiveGetContents(p), 0, nullptr};
    KtNat32 colour_id = KI_PROP_VERT_COLOUR;
    KtContents contents = static_cast<KtContents>(record->contents);
    KtContents colours = KiContentsUnion(contents, 1, &colour_id);
    if (colours == contents) record->flags |= 0x400u;
    if (KtAreaPolygon *last = d->polygon_records)
      record->next = last->next, last->next = record;
    else
      record->next = record;
    d->polygon_records = record;
    const KtPoly first = first_polygon(p);
    for (KtPoly q = first; q && d->root_count < total;) {
      KtStatus status = KI_STATUS_OK;
      if (KtAreaQuadNode *root = make_root(d, c, record, p, q, status)) d->roots[d->root_count++] = root;
      if (KI_FAILED(status) || status == KI_STATUS_NO_MEMORY) return build_failed(d, light, status);
      q = next_polygon(p, q);
      if (q == first) break;
    }
  } while (ref != polygons);
  if (d->vertex_samples) d->first_corner = d->vertex_samples->next_brother, d->last_corner = d->vertex_samples;
  if (d->root_count == 0) {
    KiDeallocate(d->roots);
    d->roots = nullptr;
    KiDiagnosticBegin(KI_STATUS_ERROR_BAD_ARGUMENT, KV_CO_DIAG_NO_POLYGONS, KI_MODULE_COBALT);
    KiDiagnosticEnd();
    return build_failed(d, light, KI_STATUS_ERROR_BAD_ARGUMENT);
  }

  // 12-13. Power, luminous power.
  if (KtStatus s = power_of(d)) return build_failed(d, light, s);
  d->luminous_power = d->total_area * KiPhotoConvertToPhoto(d->power);
  delete static_cast<VertexTable *>(d->vertex_table);
  d->vertex_table = nullptr;
  return KI_STATUS_OK;
}
