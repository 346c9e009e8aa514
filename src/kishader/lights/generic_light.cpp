/*
** Generic light records: creation with their defaults, destruction, the
** method table by light method id, the release of a light instance's
** shadow map, aliases, and what a light answers about itself (power,
** lighting components, primitive). The record starts with the default
** fall-off functions (lights/fall_off.cpp).
**
** The shader database is the one caller of create and destroy (a light
** instance's data field); light shaders set their methods from their LOAD
** entry. No lock: a record belongs to one thread at a time.
*/
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

// Light flags and the component bits they give.
constexpr struct {
  KtNat32 flag, bits;
} kComponents[] = {{0x80, 0x10},  {0x4000, 0x200}, {0x100, 0x20},  {0x200, 0x40},
                   {0x400, 0x8},  {0x1000, 0x80},  {0x2000, 0x100}, {0x800, 0x10000}};
constexpr KtNat32 kModuleComponents = 0x10000;  // the module's lighting-components setting stands in

KtNat32 module_components(KtNat32 bits) noexcept {
  if (!(bits & kModuleComponents)) return bits;
  const KtShadingModuleContext *c = kv_si_context();
  return c ? c->light_components : 0;
}

}  // namespace

KtNat32 kv_si_light_flag_components(const KtGenericLight *light) noexcept {
  KtNat32 bits = 0;
  for (const auto &row : kComponents)
    if (light->flags & row.flag) bits |= row.bits;
  return module_components(bits);
}

extern "C" {

KtGenericLight *KiLightGenericLightCreate(KtInt32 kind, KtNat32 type_bit) noexcept {
  auto *light = static_cast<KtGenericLight *>(KiAllocate(sizeof(KtGenericLight)));
  if (!light) return nullptr;
  std::memset(static_cast<void *>(light), 0, sizeof *light);
  light->globals = kv_si_thread_block();
  light->kind = kind;
  light->type_bit = type_bit;
  light->shadow_type = 1;
  light->transparent_shadow = 8;  // the module's transparent-shadow setting
  light->fall_off_type = 1;
  KiLightSetMethod(light, KI_LIGHT_METHOD_FALL_OFF, reinterpret_cast<KtFunc>(&KiLightFallOff));
  KiLightSetMethod(light, KI_LIGHT_METHOD_INVERSE_FALL_OFF, reinterpret_cast<KtFunc>(&KiLightInverseFallOff));
  return light;
}

KtGenericLight *KiLightGenericLightDestroy(KtGenericLight *light) noexcept {
  if (!light) return nullptr;
  KtFunc end = KiLightGetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP);
  if (light->shadow_map && end) reinterpret_cast<KtLightShadowFunc>(end)(light);
  kv_si_light_groups_forget(light);
  KiDeallocate(light);
  return nullptr;
}

KtStatus KiLightSetMethod(KtGenericLight *light, KtNat32 id, KtFunc function) noexcept {
  const int slot = kv_si_light_method_slot(id);
  if (!light || slot < 0) return KI_STATUS_BAD_ARGUMENT;
  light->methods[slot] = function;
  return KI_STATUS_OK;
}

KtFunc KiLightGetMethod(const KtGenericLight *light, KtNat32 id) noexcept {
  const int slot = kv_si_light_method_slot(id);
  return light && slot >= 0 ? light->methods[slot] : nullptr;
}

KtStatus KiLightDestroyShadow(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KtNat32 class_id = 0;
  // Only a light instance's data field is a generic light.
  if (KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr) != KI_STATUS_OK ||
      class_id != KI_SHADER_CLASS_LIGHT)
    return KI_STATUS_OK;
  auto *light = static_cast<KtGenericLight *>(KvShaderGetShaderData(shader));
  KtFunc end = KiLightGetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP);
  if (!end) return KI_STATUS_OK;
  const KtStatus status = reinterpret_cast<KtLightShadowFunc>(end)(light);
  light->shadow_map = nullptr;
  return status;
}

void *KiLightGetFallOffData(const KtGenericLight *light) noexcept { return light ? light->fall_off_data : nullptr; }

KtStatus KiLightSetFallOffData(KtGenericLight *light, void *data) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  light->fall_off_data = data;
  return KI_STATUS_OK;
}

// A copy whose embedded context and sample point into the copy, and whose
// ray data is its own: threads illuminating media along rays must not
// share one.
KtGenericLight *KiLightAliasCreate(KtGenericLight *light) noexcept {
  if (!light) return nullptr;
  if (light->shader) KiShaderReset(light->shader);
  return kv_si_light_alias_make(light);
}

KtGenericLight *kv_si_light_alias_make(KtGenericLight *light) noexcept {
  KtGenericLight *alias = KiLightGenericLightCreate(light->kind, light->type_bit);
  if (!alias) return nullptr;
  std::memcpy(static_cast<void *>(alias), light, sizeof *alias);
  alias->render_data = nullptr;
  alias->next_alias = nullptr;
  alias->ray_data = nullptr;
  KtLightContext &c = alias->context;
  if (c.light == light) c.light = alias;
  if (c.sample == &light->context.embedded) c.sample = &c.embedded;
  c.embedded.context = &c;
  if (c.embedded.next == &light->context.embedded) c.embedded.next = &c.embedded;
  if (auto make = reinterpret_cast<KtLightRayDataCreateFunc>(KiLightGetMethod(alias, KI_LIGHT_METHOD_RAY_DATA_CREATE)))
    make(alias, nullptr);  // an alias's data with the medium defaults
  return alias;
}

KtStatus KiLightAliasDestroy(KtGenericLight *alias) noexcept {
  if (!alias) return KI_STATUS_OK;
  KtStatus status = 0;
  auto end = reinterpret_cast<KtLightRayDataDestroyFunc>(KiLightGetMethod(alias, KI_LIGHT_METHOD_RAY_DATA_DESTROY));
  if (alias->ray_data && end) end(alias);
  alias->ray_data = nullptr;
  alias->render_data = nullptr;  // the light's own
  alias->shadow_map = nullptr;   // the light's own
  KiLightGenericLightDestroy(alias);
  return status;
}

KtStatus KiLightEvaluatePower(KtShader shader, KtFloat colour[3], KtNat32 *flag) noexcept {
  KtFloat power[3] = {0, 0, 0};
  KtNat32 word = 0;
  KtGenericLight *light = shader ? KiLightAliasGetLight(shader) : nullptr;
  KtStatus status = light ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (light)
    if (auto f = reinterpret_cast<KtLightPowerFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_EVALUATE_POWER))) {
      status = f(light, power, &word);
      KtFloat scale[3];
      if (kv_si_group_scales(light->group, scale))
        for (int i = 0; i < 3; ++i) power[i] *= scale[i];
    }
  if (colour) std::memcpy(colour, power, sizeof power);
  if (flag) *flag = word;
  return status;
}

KtStatus KvLightGetComponents(const KtGenericLight *light, KiLightComponents *bits) noexcept {
  if (!bits) return KI_STATUS_BAD_ARGUMENT;
  *bits = 0;
  if (!light) return KI_STATUS_OK;
  auto f = reinterpret_cast<KtLightComponentsFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_GET_COMPONENTS));
  if (!f) {
    *bits = kv_si_light_flag_components(light);
    return KI_STATUS_OK;
  }
  KtNat32 answer = 0;
  const KtStatus status = f(const_cast<KtGenericLight *>(light), &answer);
  *bits = module_components(answer);
  return status;
}

KtStatus KiLightGetComponents(KtShader shader, KiLightComponents *bits) noexcept {
  if (!bits) return KI_STATUS_BAD_ARGUMENT;
  return KvLightGetComponents(shader ? KiLightAliasGetLight(shader) : nullptr, bits);
}

KtStatus KiLightGetPrimitive(KtShader shader, KtPrim *primitive) noexcept {
  if (primitive) *primitive = nullptr;
  KtGenericLight *light = shader ? KiLightAliasGetLight(shader) : nullptr;
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto f = reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE));
  return f && primitive ? f(light, primitive) : KI_STATUS_OK;
}

}  // extern "C"
