/*
** KiShaderEvaluateReflectance: one reflectance shader run on the calling
** thread's globals with every light switched off, for callers that want
** what a reflectance does to a colour without lighting (material previews,
** the re-shader). Every lighting oracle of the thread's context and the
** ray shading answer black for the duration, and are put back (oracles 12
** down to 0) before it returns. The swap is in the calling thread's own
** context, so other threads' shading is untouched.
**
** The reflectance classes' own evaluation word belongs to the lighting
** part and does not exist yet; the oracles stand in for it, since an
** oracle replaces the whole evaluation of its class.
*/
#include <cstring>

#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"

namespace {

KtStatus black_light(void *, void *, KtFloat *colour) {
  if (colour) kv_si_set3(colour, 0.0f, 0.0f, 0.0f);
  return KI_STATUS_OK;
}

KtStatus black_ray(void *, KtFloat *colour) {
  if (colour) kv_si_set3(colour, 0.0f, 0.0f, 0.0f);
  return KI_STATUS_OK;
}

}  // namespace

extern "C" KtStatus KiShaderEvaluateReflectance(KtShader shader, void *, KtFloat colour[3], KtFloat transmission[3],
                                                KtFloat *alpha) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!c || !g || kv_si_shader_class(shader) != KI_SHADER_CLASS_REFLECTANCE) return KI_STATUS_BAD_ARGUMENT;
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  KvShaderGetComponents(&shader, 1, &prototype, &data, &pair);
  const KtShaderShadingFunc entry = !pair ? nullptr : c->execution_mode == KV_SI_EXECUTE_FULL ? pair->full : pair->preview;
  if (!entry) return KI_STATUS_BAD_ARGUMENT;

  KtLightingOracle black{nullptr, reinterpret_cast<KtFunc>(&black_light)};
  KtLightingOracle *oracles[KI_LIGHTING_ORACLE_COUNT];
  std::memcpy(oracles, c->lighting_oracles, sizeof oracles);
  for (KtLightingOracle *&slot : c->lighting_oracles) slot = &black;
  const KtFunc ray_shade = c->rt_shade;
  c->rt_shade = reinterpret_cast<KtFunc>(&black_ray);

  entry(prototype, g, static_cast<KtShaderData *>(data), nullptr);
  if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
  if (transmission) std::memcpy(transmission, g->To, sizeof g->To);
  if (alpha) *alpha = g->alpha;

  c->rt_shade = ray_shade;
  for (KtNat32 i = KI_LIGHTING_ORACLE_COUNT; i-- > 0;) c->lighting_oracles[i] = oracles[i];
  return KI_STATUS_OK;
}
