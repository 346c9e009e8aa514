/*
** What the shader rays, the point-in-polygon tests and the ray shading
** share: the trace through the module's shade call-back, the corner tests
** with their weights, the support-ray-trace setting, and reads of fields of
** records laid out at run time (vertex and polygon records), and the
** ray-trace core's answers through the context's bound call-backs.
** Included by src/kishader/rays/, vertex/, raysh/, gather/, antialias/ and
** shadows/ only.
*/
#ifndef KV_SI_RAYS_PRIVATE_H
#define KV_SI_RAYS_PRIVATE_H

#include "kishader/shading_private.h"
#include "ki/geometry_services.h"
#include "ki/shading_context.h"
#include "ki/shading_rays.h"

// The ray-trace core's answers through the context's bound call-backs: the
// last hit of the calling thread, and the first polygon along a ray.
// Without the core nothing is hit: a null primitive and polygon with
// status 0, and a null polygon.
using KvSiRayIntersect = KtStatus (*)(KtPrim *, KtPoly *, KtFloat *) noexcept;
using KvSiRayVisibility = KtPoly (*)(const KtFloat *, const KtFloat *, KtDouble, KtDouble, KtPoly) noexcept;
inline KtStatus kv_si_ray_intersect(const KtShadingModuleContext *c, KtPrim *primitive, KtPoly *polygon,
                                    KtFloat point[3]) noexcept {
  if (c->rt_intersect) return reinterpret_cast<KvSiRayIntersect>(c->rt_intersect)(primitive, polygon, point);
  *primitive = nullptr;
  *polygon = nullptr;
  return KI_STATUS_OK;
}
inline KtPoly kv_si_ray_visibility(const KtShadingModuleContext *c, const KtFloat origin[3],
                                   const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                                   KtPoly skip) noexcept {
  return c->rt_visibility
             ? reinterpret_cast<KvSiRayVisibility>(c->rt_visibility)(origin, direction, nearest, farthest, skip)
             : nullptr;
}

// A field of a record laid out by a primitive's contents: null for a null
// record or a field the layout lacks (negative offset).
template <class T>
T *kv_si_field(void *record, KtInt32 offset) noexcept {
  return record && offset >= 0 ? reinterpret_cast<T *>(static_cast<unsigned char *>(record) + offset) : nullptr;
}
// The offset of a property in the records of the primitive's contents; -1
// without the geometry model or the property.
inline KtInt32 kv_si_offset(KtPrim primitive, KtNat32 id) noexcept {
  if (!primitive) return -1;
  return KiContentsFindOffset(KiPrimitiveGetContents(primitive), id);
}

// Traces a ray of the kind through the context's shade call-back into out:
// the kind is the globals' sample_type for the duration, and texture
// lookups do not take the eye sample's pixel footprint.
KtStatus kv_si_raytrace(KtFloat *out, KtInt32 kind, const KtFloat *direction, KtDouble weight, void *data,
                        KtShadingModuleContext *context) noexcept;

// A hit at the point "Pw" points at, on the polygon of the primitive:
// the context's scratch vertex record (grown for the primitive's vertex
// layout, reused otherwise) interpolated there into *record, and whether
// the point is inside a solid. A record that cannot grow fails with the
// allocation's status.
KtStatus kv_si_interpolate_hit(KtShadingModuleContext *c, KtShaderGlobals *g, KtPrim primitive, KtPoly polygon,
                               void **record) noexcept;

// Control KI_CONTROL_SHADING_RAY_TRACE_SUPPORT of the calling thread's context.
KtBoolean kv_si_get_support_ray_trace() noexcept;
KtStatus kv_si_set_support_ray_trace(KtBoolean value) noexcept;

// Point in polygon. Corner outputs are, in order, the left edge's start and
// end, then the right edge's; the four weights sum to 1.
//
// Screen samples: the sample context's Xo, Yo among the ring contexts'; 1
// inside with the corner contexts and weights, else 0 and zeroed outputs.
KtInt32 kv_si_visible_sample(KtShadeContext context, KtSCref ring, KtFloat weights[4],
                             KtShadeContext corners[4]) noexcept;
// The screen test that, inside, completes the context from its corners.
KtInt32 kv_si_trace_point_in_2D_poly(KtShadeContext context, KtSCref ring) noexcept;
// Reads a corner's point (three floats).
using KvSiPointReader = void (*)(KtSCref corner, KtFloat out[3]);
// The point among the corners' points on the two axes the normal leaves
// (x and y without one); the corners' vertex records.
KtInt32 kv_si_point_in_shade_poly(const KtFloat point[3], KtSCref ring, const KtFloat *normal, KvSiPointReader read,
                                  KtFloat weights[4], KtVert corners[4]) noexcept;
// A world point in a geometry polygon on the coordinates a (horizontal) and
// b (scan line): 0 when both edges were found, else 2.
KtStatus kv_si_point_weight_polygon(const KtFloat point[3], KtPrim primitive, KtPoly polygon, KtInt32 a, KtInt32 b,
                                    KtVert corners[4]) noexcept;
// The four weights of a world point of the polygon; without a polygon null
// corners and 0.25 each.
void kv_si_visible_point(KtPrim primitive, KtPoly polygon, const KtFloat *normal, const KtFloat point[3],
                         KtFloat weights[4], KtVert corners[4]) noexcept;
// The same with the offsets of the polygon's corner ring and the vertices'
// world point already known (the caller keeps them per layout).
void kv_si_visible_point_at(KtPoly polygon, KtInt32 corners_offset, KtInt32 world_offset, const KtFloat *normal,
                            const KtFloat point[3], KtFloat weights[4], KtVert corners[4]) noexcept;

#endif
