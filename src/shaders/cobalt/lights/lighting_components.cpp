/*
** The Cobalt lights' "lighting components" steps (lighting_components.h).
*/
#include "shaders/cobalt/lights/lighting_components.h"

using cobalt_components::kAllLighting;

KtStatus kv_co_lighting_components_78r(KtShaderData &d, KtNat32 from, KtNat32 to) noexcept {
  KtNat32 v = d.args[from].value.n32;
  if (v & kAllLighting) v = (v & ~kAllLighting) | 0x70u;  // the old bit's parts
  d.args[to].value.n32 = v;
  return KI_STATUS_OK;
}

KtStatus kv_co_lighting_components_79r(KtShaderData &d, KtNat32 from, KtNat32 to) noexcept {
  KtNat32 v = d.args[from].value.n32;
  if (v & 0x10u) v |= 0x200u;  // diffuse light now has its own global part
  d.args[to].value.n32 = v;
  return KI_STATUS_OK;
}

KtStatus ki_on_set_lighting_components(KtGenericLight &light, KtNat32 current, bool keep_all_bit) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtNat32 &v = light.shader_data->args[current].value.n32;
  if (!keep_all_bit && (v & kAllLighting)) v = (v & ~kAllLighting) | 0x270u;
  kv_si_light_set_components(light, v);
  return KI_STATUS_OK;
}
