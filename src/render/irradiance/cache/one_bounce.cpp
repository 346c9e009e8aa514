/*
** The cache's standard sample function: what one hemisphere ray sees.
** A ray that escapes brings the extended lights' radiance under the
** component mask; one that hits brings the pipeline's colour at the hit
** over pi (the hemisphere's sum multiplies by pi again). Runs on any
** render thread with that thread's ray-tracer state and globals, which
** are saved and restored around the ray.
*/
#include <cmath>

#include "ki/ray_core.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_vertex.h"
#include "render/irradiance/cache/irradiance_cache.h"

namespace {

constexpr double kFar = 1e20;
constexpr double kNearHit = 1e-4;  // a hit this close is the start point itself
constexpr float kInversePi = 0.31830988618379067f;

}  // namespace

extern "C" KtStatus kv_ic_one_bounce_func(const KtFloat *origin, const KtFloat *direction, KtFloat max_distance,
                                          void *skip, void *, void *pipeline, KtNat32 components,
                                          KtFloat *distance, KtFloat *colour) noexcept {
  if (!origin || !direction || !distance || !colour) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  *distance = 0;
  if (KtStatus status = KiShaderPushEnvironment(); KI_FAILED(status)) return status;
  const auto polygon = static_cast<KtPoly>(skip);
  double t = 0;
  KtPoly hit = nullptr;
  double d = 0;
  for (int retry = 0;; ++retry) {
    const KtFloat start[3] = {static_cast<KtFloat>(origin[0] + t * direction[0]),
                              static_cast<KtFloat>(origin[1] + t * direction[1]),
                              static_cast<KtFloat>(origin[2] + t * direction[2])};
    hit = KiRayTraceVisibility(start, direction, 0, kFar, polygon);
    if (!hit) break;
    d = KiRayTraceIntersectDistance();
    if (d >= kNearHit) break;
    // A grazing or coplanar ray can hit near its start forever: it is then blocked.
    if (retry == KV_IC_NEAR_HIT_RETRIES) break;
    t += kNearHit;
  }
  KtFloat seen[3] = {0, 0, 0};
  KtStatus status = KI_STATUS_OK;
  float reach = max_distance;
  if (!hit) {
    status = KvShadingSampleExtendedLightRadiance(direction, components, 1, nullptr, seen);
  } else {
    reach = static_cast<float>(d + t);
    if (d >= kNearHit) {
      status = KvRayShadePipeline(origin, direction, static_cast<KtShader>(pipeline), seen);
      for (KtFloat &c : seen) c *= kInversePi;
    }
  }
  KiShaderPopEnvironment();
  if (KI_FAILED(status)) return status;
  colour[0] = seen[0], colour[1] = seen[1], colour[2] = seen[2];
  *distance = reach;
  return KI_STATUS_OK;
}
