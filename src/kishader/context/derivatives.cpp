/*
** The derivative transform that follows every texture-space evaluation:
** the texture-space shader's dPds and dPdt (scaled by ds and dt, and taken
** through the primitive's transform unless the shader works in world
** space) become unit tangents in the plane perpendicular to N, and ds, dt
** their lengths. A frame whose dPds x dPdt lies in the tangent plane is
** nudged first, so the projection along it stays defined. Also the
** texture derivatives the real-time renderer asks for per triangle, strip
** or polygon, over the texture part's helpers.
*/
#include <cmath>
#include <cstring>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "kishader/texture/texture_derivatives.h"
#include "ki/shading_bump.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

using kv_si::V3;

constexpr KtNat32 kNoLocalTransform = 0x20000000u;  // the primitive's flag: no local transform
constexpr KtNat32 kWorldSpaceShader = 0x1u;         // texture-space flag word 5: derivatives in world space
constexpr double kParallel = 1e-6;
constexpr double kNudge = 0.05;

// 1 / the transform's scale factors; (1, 1, 1) when it cannot be split.
V3 inverse_scale(KtTransform t) noexcept {
  KtDouble c[16];
  if (KI_FAILED(KiTransformGetComponents(t, c)) || c[0] == 0.0 || c[1] == 0.0 || c[2] == 0.0) return {1, 1, 1};
  return {1.0 / c[0], 1.0 / c[1], 1.0 / c[2]};
}

V3 unit_or_zero(V3 v, double *len) noexcept {
  *len = kv_si::length(v);
  return *len > 0.0 ? v * (1.0 / *len) : V3{};
}

}  // namespace

extern "C" KtStatus kv_si_derivatives_transform(KtShader texture_space, KtTransform transform, const KtFloat *normal,
                                                void *, KtFloat *dPds_io, KtFloat *dPdt_io, KtFloat *ds_io,
                                                KtFloat *dt_io) noexcept {
  if (!normal || !dPds_io || !dPdt_io || !ds_io || !dt_io) return KI_STATUS_BAD_ARGUMENT;
  const double ds = *ds_io, dt = *dt_io;
  V3 dPds = kv_si::load(dPds_io) * ds, dPdt = kv_si::load(dPdt_io) * dt;
  KtNat32 flags = 0;
  if (transform && texture_space && !KI_FAILED(KiShaderGetFlags(texture_space, 5, &flags)) &&
      !(flags & kWorldSpaceShader)) {
    V3 scale{1, 1, 1};
    KtShaderGlobals *g = kv_si_thread_block();
    if (g && g->prim && (KiPrimitiveGetFlags(static_cast<KtPrim>(g->prim)) & kNoLocalTransform))
      scale = inverse_scale(transform);
    const auto scaled = [&](V3 v) { return V3{v.x * scale.x, v.y * scale.y, v.z * scale.z}; };
    dPds = kv_si::forward_vector(transform, scaled(dPds));
    dPdt = kv_si::forward_vector(transform, scaled(dPdt));
  }
  const V3 n = kv_si::load(normal);
  V3 c = kv_si::cross(dPds, dPdt);
  double w = kv_si::dot(n, c);
  if (std::fabs(w) < kParallel) {
    double b = kv_si::dot(dPds, n), d = kv_si::dot(dPdt, n);
    if (ds != 0.0) b /= ds;
    if (dt != 0.0) d /= dt;
    double len;
    c = unit_or_zero(c, &len);
    if (std::fabs(b) > std::fabs(d))
      dPds = dPds + c * (kNudge * ds);
    else
      dPdt = dPdt + c * (kNudge * dt);
    c = kv_si::cross(dPds, dPdt);
    w = kv_si::dot(n, c);
  }
  if (w != 0.0) {
    dPds = dPds - c * (kv_si::dot(n, dPds) / w);
    dPdt = dPdt - c * (kv_si::dot(n, dPdt) / w);
  }
  double len_s, len_t;
  kv_si::store(unit_or_zero(dPds, &len_s), dPds_io);
  kv_si::store(unit_or_zero(dPdt, &len_t), dPdt_io);
  *ds_io = static_cast<KtFloat>(len_s);
  *dt_io = static_cast<KtFloat>(len_t);
  return KI_STATUS_OK;
}

// ---- texture derivatives for the real-time renderer ----
//
// Thin wrappers over the texture part's derivative helpers: nothing is
// written unless they succeed.

namespace {

// Derivatives of a triangle from its corners in doubles; footprint and
// derivatives are written only on success.
KtStatus triangle_derivatives(KtDouble points[3][3], const KtDouble texture[3][3], const KtFloat *normal,
                              KtFloat defaults, KtFloat *footprint, KtFloat *derivatives) noexcept {
  KtDouble transform[3][3];
  KtStatus status = kv_si_find_world_to_texture_transform(points, texture, transform);
  if (KI_FAILED(status)) return status;
  KtFloat dPds[3] = {1, 0, 0}, dPdt[3] = {0, -1, 0}, ds = defaults, dt = defaults;
  const KtDouble st[2] = {texture[0][0], texture[0][1]};
  status = kv_si_calc_texture_derivatives(transform, points[0], st, normal, dPds, dPdt, &ds, &dt);
  if (KI_FAILED(status)) return status;
  footprint[0] = ds, footprint[1] = dt;
  for (int i = 0; i < 3; ++i) derivatives[i] = dPds[i], derivatives[3 + i] = dPdt[i];
  return status;
}

}  // namespace

extern "C" KtStatus KvShadingVerticesEvaluateTextureDerivatives(const KtFloat *corners, const KtFloat *normal,
                                                                const KtFloat *texture_coordinates,
                                                                KtFloat *footprint, KtFloat *derivatives) noexcept {
  if (!corners || !normal || !texture_coordinates || !footprint || !derivatives) return KI_STATUS_FAIL;
  KtDouble points[3][3], texture[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) points[i][j] = corners[3 * i + j];
    texture[i][0] = texture_coordinates[2 * i], texture[i][1] = texture_coordinates[2 * i + 1], texture[i][2] = 1.0;
  }
  return triangle_derivatives(points, texture, normal, 1.0f, footprint, derivatives);
}

extern "C" KtStatus KvShadingTriStripEvaluateTextureDerivatives(KtVref start, const KtFloat *normal,
                                                                KtInt32 world_offset, KtInt32 texcoord_offset,
                                                                KtVref node, KtFloat *footprint,
                                                                KtFloat *derivatives, KtNat32 *complete) noexcept {
  if (world_offset < 0 || texcoord_offset < 0 || !normal || !node || !footprint || !derivatives || !complete)
    return KI_STATUS_BAD_ARGUMENT;
  KtDouble points[3][3], texture[3][3];
  int corners = 0;
  for (KtVref r = node; corners < 3; r = r->next) {
    if (corners > 0 && r == start) {  // the strip ends before a third corner
      *complete = 0;
      return KI_STATUS_OK;
    }
    if (!r || !r->vertex) return KI_STATUS_BAD_ARGUMENT;
    const auto *record = reinterpret_cast<const unsigned char *>(r->vertex);
    KtFloat world[3], st[2];
    std::memcpy(world, record + world_offset, sizeof world);
    std::memcpy(st, record + texcoord_offset, sizeof st);
    for (int j = 0; j < 3; ++j) points[corners][j] = world[j];
    texture[corners][0] = st[0], texture[corners][1] = st[1], texture[corners][2] = 1.0;
    ++corners;
  }
  *complete = 1;
  return triangle_derivatives(points, texture, normal, 0.0f, footprint, derivatives);
}

extern "C" KtStatus KvShadingPolygonEvaluateTextureDerivatives(KtPrim primitive, KtPoly polygon, const KtFloat *normal,
                                                               KtFloat *footprint, KtFloat *derivatives) noexcept {
  if (!footprint || !derivatives) return KI_STATUS_BAD_ARGUMENT;
  KtFloat dPds[3], dPdt[3], ds, dt;
  KtNat32 flip = 0;  // the orientation is not wanted here
  const KtStatus status = kv_si_polygon_calculate_texture_derivatives(primitive, polygon, normal, dPds, dPdt, &ds, &dt, &flip);
  if (KI_FAILED(status)) return status;
  footprint[0] = ds, footprint[1] = dt;
  for (int i = 0; i < 3; ++i) derivatives[i] = dPds[i], derivatives[3 + i] = dPdt[i];
  return status;
}
