/*
** Carrying a transformed primitive's geometry through its transform and
** back: vertex positions, polygon planes and the bounds. The transform
** module is reached by its call-back ids (fetched at every update); a
** transformed primitive without them is refused. Every new value is worked
** out aside first and stored only when all were had, so a failing
** transform leaves the primitive as it was. Callers run one operation at
** a time (the module's rule); the primitive is not shared meanwhile.
*/
#include <vector>

#include "geometry/geomops/utils/utils_private.h"

namespace {

struct Staged {
  std::vector<KtFloat> positions, planes;
  std::vector<void *> vertices, polygons;
  KtFloat bounds[6];
  bool has_bounds = false;
};

// Visits every record of a primitive ring (262 or 266) through its link.
template <class F>
void each_record(KtPrim p, KtNat32 ring, KtInt32 link, F f) {
  void *first = kv_go_ring_head(p, ring);
  for (void *r = first; r && link >= 0;) {
    f(r);
    r = kv_go_get<void *>(r, link);
    if (r == first) break;
  }
}

KtStatus stage(KtPrim p, const KtGeomOffsets &o, const KvTransformCalls &t, KtTransform forward,
               KtTransform inverse, Staged &s) {
  KtStatus status = KI_STATUS_OK;
  if (o.vert_position >= 0)
    each_record(p, KI_PROP_PRIM_VERTS, o.vert_next, [&](void *v) {
      if (status) return;
      KtFloat out[3];
      const KtFloat *in = kv_go_floats(v, o.vert_position);
      status = inverse ? t.inverse_point(out, in, forward) : t.point(out, in, forward);
      s.vertices.push_back(v);
      s.positions.insert(s.positions.end(), out, out + 3);
    });
  if (!status && o.poly_plane >= 0)
    each_record(p, KI_PROP_PRIM_POLYS, o.poly_next, [&](void *q) {
      if (status) return;
      KtFloat out[4];
      status = t.plane_equation(out, kv_go_floats(q, o.poly_plane), inverse ? inverse : forward);
      s.polygons.push_back(q);
      s.planes.insert(s.planes.end(), out, out + 4);
    });
  KtData cell{};
  if (!status && o.bounds >= 0 && !KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &cell)) &&
      cell.value.ptr) {
    status = t.bounds(s.bounds, static_cast<const KtFloat *>(cell.value.ptr), inverse ? inverse : forward);
    s.has_bounds = true;
  }
  return status;
}

void commit(KtPrim p, const KtGeomOffsets &o, const Staged &s) noexcept {
  for (size_t i = 0; i < s.vertices.size(); ++i)
    std::memcpy(kv_go_floats(s.vertices[i], o.vert_position), &s.positions[3 * i], 3 * sizeof(KtFloat));
  for (size_t i = 0; i < s.polygons.size(); ++i)
    std::memcpy(kv_go_floats(s.polygons[i], o.poly_plane), &s.planes[4 * i], 4 * sizeof(KtFloat));
  if (s.has_bounds) {
    KtData cell{};
    KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &cell);
    std::memcpy(cell.value.ptr, s.bounds, sizeof s.bounds);
  }
}

}  // namespace

KtStatus kv_go_transforms_for(KtPrim primitive, const KvTransformCalls **calls) noexcept {
  *calls = nullptr;
  if (!primitive || !(KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_TRANSFORMED)) return KI_STATUS_OK;
  const KtGeopsVars *v = kv_go_vars();
  if (!v || !v->outside.transforms.complete()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *calls = &v->outside.transforms;
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_go_transform_primitive(KtPrim primitive, KtNat32 inverse) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KvTransformCalls *t = nullptr;
  if (const KtStatus s = kv_go_transforms_for(primitive, &t); s || !t) return s;
  KtTransform forward = nullptr;  // property 291, read as the geometry model holds it
  KtData held{};
  if (!KI_FAILED(KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_TRANSFORM, &held)) && held.value.ptr)
    std::memcpy(&forward, held.value.ptr, sizeof forward);
  const KtGeomOffsets *o = kv_go_get_offsets(primitive);
  if (!o) return kKvGoNoRecord;
  KtTransform back = nullptr;
  if (inverse) {
    back = t->copy(forward);
    if (!back) return kKvGoNoRecord;
    if (const KtStatus s = t->invert(back); KI_FAILED(s)) {
      t->destroy(back);
      return s;
    }
  }
  KtStatus status;
  try {
    Staged staged;
    status = stage(primitive, *o, *t, forward, back, staged);
    if (!KI_FAILED(status)) commit(primitive, *o, staged);
  } catch (...) {  // no room to stage: nothing was changed
    status = KI_STATUS_FATAL_NO_MEMORY;
  }
  if (back) t->destroy(back);
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}
