/*
** The radiance that the extended lights without emitting geometry (sky,
** environment) send along a direction: the sum of each light's appearance
** scaled by its group's intensity and colour. Final gather asks it for
** rays that escape the scene. Reads the module context's extended-light
** sampling list (word 6 of its light state), which light-shading begin
** rebuilds; any thread, its own context.
*/
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/status.h"

extern "C" {

KtStatus KvShadingSampleExtendedLightRadiance(const KtFloat direction[3], KtNat32 mask, KtInt32 all_bits, void *state,
                                              KtFloat colour[3]) noexcept {
  auto *c = state ? static_cast<KtShadingModuleContext *>(state) : kv_si_context();
  if (!c || !direction || !colour) return KI_STATUS_BAD_ARGUMENT;
  KtFloat sum[3] = {0, 0, 0};
  KtStatus status = 0;
  if (auto list = static_cast<KtShaderRef>(c->light_state[KV_SI_EXTENDED_SAMPLING_WORD])) {
    KtShaderRef node = list;
    do {
      node = node->next;
      KtGenericLight *light = KiLightAliasGetLight(node->shader);
      if (!light) continue;
      if (mask) {
        const KtNat32 bits = kv_si_light_flag_components(light);
        if (all_bits ? (bits & mask) != mask : !(bits & mask)) continue;
      }
      auto appearance = reinterpret_cast<KtLightAppearanceFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE));
      if (!appearance) continue;
      KtFloat seen[3] = {0, 0, 0};
      status = appearance(light, 0, direction, seen);
      if (KI_FAILED(status)) return status;
      if (const auto *group = static_cast<const KtLightGroup *>(light->group)) {
        KtData intensity{}, tint{};
        status |= KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &intensity);
        const KtStatus read = KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &tint);
        if (KI_FAILED(read)) return read;
        for (int i = 0; i < 3; ++i) seen[i] = seen[i] * intensity.value.f32 * tint.value.f[i];
      }
      for (int i = 0; i < 3; ++i) sum[i] += seen[i];
    } while (node != list);
  }
  std::memcpy(colour, sum, sizeof sum);
  return status;
}

}  // extern "C"
