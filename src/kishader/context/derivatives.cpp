/*
** The derivative transform that follows every texture-space evaluation:
** the texture-space shader's dPds and dPdt (scaled by ds and dt, and taken
** through the primitive's transform unless the shader works in world
** space) become unit tangents in the plane perpendicular to N, and ds, dt
** their lengths. A frame whose dPds x dPdt lies in the tangent plane is
** nudged first, so the projection along it stays defined.
*/
#include <cmath>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "ki/shader.h"
#include "ki/status.h"


namespace {

using kv_si::V3;

constexpr KtNat32 kNoLocalTransform = 0x20000000u;  // the primitive's flag: no local transform
constexpr KtNat32 kWorldSpaceShader = 0x1u;         // texture-space flag word 5: derivatives in world space
constexpr double kParallel = 1e-6;
constexpr double kNudge = 0.05;

// 1 / the scale of each axis of the transform (rows of its matrix).
V3 inverse_scale(KtTransform t) noexcept {
  KtMatrix m;
  if (KI_FAILED(KiTransformGetMatrix(t, m))) return {1, 1, 1};
  double k[3];
  for (int r = 0; r < 3; ++r) {
    const double len = std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
    k[r] = len > 0.0 ? 1.0 / len : 1.0;
  }
  return {k[0], k[1], k[2]};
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
    KtShaderGlobals *g = KiShaderGetGlobals();
    if (g && g->prim && KiPrimitiveGetFlags &&
        (KiPrimitiveGetFlags(static_cast<KtPrim>(g->prim)) & kNoLocalTransform))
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
