/*
** Generic light records: creation with their defaults, destruction, the
** method table by light method id, the release of a light instance's
** shadow map. The record starts with the default fall-off functions
** (lights/fall_off.cpp).
**
** The shader database is the one caller of create and destroy (a light
** instance's data field); light shaders set their methods from their LOAD
** entry. No lock: a record belongs to one thread at a time.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

// Slot of a method id in the table (ids 19, 20, 0..18, 21, 22, 27, 28); -1 when unknown.
int method_slot(KtNat32 id) noexcept {
  if (id == KI_LIGHT_METHOD_ILLUMINATE_POINT) return 0;
  if (id == KI_LIGHT_METHOD_ILLUMINATE_RAY) return 1;
  if (id <= 18) return static_cast<int>(id) + 2;
  if (id == KI_LIGHT_METHOD_RAY_DATA_CREATE || id == KI_LIGHT_METHOD_RAY_DATA_DESTROY) return static_cast<int>(id);
  if (id == KI_LIGHT_METHOD_APPEARANCE) return 23;
  if (id == KI_LIGHT_METHOD_GET_COMPONENTS) return 24;
  return -1;
}

}  // namespace

extern "C" {

KtGenericLight *KiLightGenericLightCreate(KtInt32 kind, KtNat32 type_bit) noexcept {
  auto *light = static_cast<KtGenericLight *>(KiAllocate(sizeof(KtGenericLight)));
  if (!light) return nullptr;
  std::memset(static_cast<void *>(light), 0, sizeof *light);
  light->globals = KiShaderGetGlobals();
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
  KiDeallocate(light);
  return nullptr;
}

KtStatus KiLightSetMethod(KtGenericLight *light, KtNat32 id, KtFunc function) noexcept {
  const int slot = method_slot(id);
  if (!light || slot < 0) return KI_STATUS_BAD_ARGUMENT;
  light->methods[slot] = function;
  return KI_STATUS_OK;
}

KtFunc KiLightGetMethod(const KtGenericLight *light, KtNat32 id) noexcept {
  const int slot = method_slot(id);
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

}  // extern "C"
