/*
** KiShaderEvaluateReflectance: one reflectance shader run on the calling
** thread's globals with every light switched off, for callers that want
** what a reflectance does to a colour without lighting (material previews,
** the re-shader). For the duration the light groups' evaluation variant
** answers black, every lighting oracle that is set is replaced by one that
** answers black, and so is the ray shading; all are put back (oracles 12
** down to 0) before it returns.
**
** The oracle records themselves may be shared by every thread's context,
** so they are never written: the calling thread's own table points at a
** black record instead. The swap is in the calling thread's context, so
** other threads' shading is untouched.
*/
#include <cstring>

#include "kishader/lights/light_state.h"
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"

namespace {

KtStatus black_light(void *, KtReflectanceClass *, KtFloat colour[3]) {
  if (colour) kv_si_set3(colour, 0.0f, 0.0f, 0.0f);
  return KI_STATUS_OK;
}

}  // namespace

extern "C" KtStatus KiShaderEvaluateReflectance(KtShader shader, void *, KtFloat colour[3], KtFloat transmission[3],
                                                KtFloat *alpha) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !g || kv_si_shader_class(shader) != KI_SHADER_CLASS_REFLECTANCE) return KI_STATUS_BAD_ARGUMENT;
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  KvShaderGetComponents(&shader, 1, &prototype, &data, &pair);
  const KtShaderShadingFunc entry = !pair ? nullptr : c->execution_mode == KV_SI_EXECUTE_FULL ? pair->full : pair->preview;
  if (!entry) return KI_STATUS_BAD_ARGUMENT;

  KvSiLights *lights = kv_si_lights(c);
  const KtNat32 variant = lights ? lights->variant : 0;
  if (lights) lights->variant = KV_SI_LIGHTS_OFF;
  KtLightingOracle black{nullptr, reinterpret_cast<KtFunc>(&black_light)};
  KtLightingOracle *oracles[KI_LIGHTING_ORACLE_COUNT];
  std::memcpy(oracles, c->lighting_oracles, sizeof oracles);
  for (KtLightingOracle *&slot : c->lighting_oracles)
    if (slot) slot = &black;
  const KtFunc ray_shade = c->rt_shade;
  c->rt_shade = reinterpret_cast<KtFunc>(&kv_si_default_ray_trace_shade);  // black

  entry(prototype, g, static_cast<KtShaderData *>(data), nullptr);
  if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
  if (transmission) std::memcpy(transmission, g->To, sizeof g->To);
  if (alpha) *alpha = g->alpha;

  c->rt_shade = ray_shade;
  for (KtNat32 i = KI_LIGHTING_ORACLE_COUNT; i-- > 0;) c->lighting_oracles[i] = oracles[i];
  if (lights) lights->variant = variant;
  return KI_STATUS_OK;
}
