/*
** Hard shadows by shadow rays: the point-to-point test between a shading
** point and a light, and light method 8, which tests one light sample.
** The ray is traced by the shadows module through the first shadow-ray
** call-back the shading module connects; without it nothing blocks. The
** test runs in a pushed environment, so whatever the ray tracer does to
** the globals is undone.
**
** Runs on every shading thread, on the calling thread's module context,
** globals and anti-aliasing state; no lock.
*/
#include "kishader/antialias/aa_context_private.h"
#include "kishader/lights/light_state.h"
#include "ki/shading_lights.h"
#include "ki/shading_rays.h"
#include "ki/status.h"

namespace {

// The anti-aliasing state's light sample under test while a shadow is traced.
struct SampleUnderTest {
  KtAAContextSet *set;
  SampleUnderTest(KtShadingModuleContext *c, KtLightSample *s) noexcept : set(kv_si_aa_set(c)) {
    if (set) set->light_sample = s;
  }
  ~SampleUnderTest() {
    if (set) set->light_sample = nullptr;
  }
};

}  // namespace

extern "C" {

KtStatus KiLightPointToPointHardShadow(void *polygon, const KtFloat *from, const KtFloat *direction, KtFloat start,
                                       KtFloat end, KtFloat *factor) noexcept {
  if (!from || !direction || !factor) return KI_STATUS_BAD_ARGUMENT;
  *factor = 1.0f;
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  if (auto first = reinterpret_cast<KtRayTraceShadowFunc>(c->rt_shadows_01)) {
    const KtStatus pushed = kv_si_push_environment(c);
    if (KI_FAILED(pushed)) return pushed;  // no ray without a saved environment: the point stays lit
    *factor = 1.0f - first(from, direction, start, end, static_cast<KtPoly>(polygon));
    kv_si_pop_environment(c);
  }
  return kv_si_interrupted(c) ? KV_SI_INTERRUPTED : KI_STATUS_OK;
}

KtStatus KiLightEvaluateHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                   KtInt32 *visible) noexcept {
  if (!light || !context || !sample || !visible) return KI_STATUS_BAD_ARGUMENT;
  const SampleUnderTest testing(kv_si_context(), sample);
  const KtStatus status = KiLightPointToPointHardShadow(context->polygon, context->point, sample->direction, 0.0f,
                                                        sample->distance, &sample->visibility);
  *visible = sample->visibility > 0 ? 1 : 0;
  return status;
}

}  // extern "C"
