/*
** The light-source context stack of the calling thread (nine levels, each
** with the gathering sources registered at it) and the final-gather
** switch. Each module context keeps its own stack; nothing locks.
*/
#include "kishader/lights/light_state.h"
#include "ki/status.h"

namespace {

KvSiLights *lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_lights(c) : nullptr;
}

bool all(KtNat32 bits, KtNat32 pair) noexcept { return (bits & pair) == pair; }

constexpr KtNat32 kLeftOut = 0x50000, kDirect = 0xFFFFFFF;
constexpr KtNat32 kTranslucency = 12;  // the reflection class summed

}  // namespace

extern "C" {

// Where a light's samples go in a light-source context: left out, the
// direct list, classified 0 or another classification.
KtNat32 KvLightSourceContextSupportsLight(KtNat32 context, const KtGenericLight *light) noexcept {
  if ((context != 3 && context != 4) || !light) return kDirect;
  KtNat32 bits = 0;
  KvLightGetComponents(light, &bits);
  const bool ambient = bits & 0x8;
  const bool primitive = KiLightGetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE) != nullptr;
  if (light->kind == KI_LIGHT_KIND_EXTENDED && !primitive) {
    if (context == 4) return ambient ? kDirect : kLeftOut;
    if (!all(bits, 0x210) && (bits & 0x200)) return all(bits, 0x60) ? 0 : (bits & 0x40) ? kDirect : 0;
    const KvSiLights *l = lights();
    const bool translucency = l && l->current_class == kTranslucency;
    if ((bits & 0x40) && !all(bits, 0x60)) return translucency ? ((bits & 0x200) ? kDirect : 1) : 1;
    return translucency && (bits & 0x200) ? 0 : kLeftOut;
  }
  if (context == 3) return kDirect;
  if (ambient) return kDirect;
  if (KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE) && primitive && (all(bits, 0x210) || all(bits, 0x60))) return 0;
  return kLeftOut;
}

KtStatus KvLightSourceContextPush(KtNat32 kind) noexcept {
  KvSiLights *l = lights();
  if (!l || l->depth >= KI_LIGHT_SOURCE_CONTEXT_LEVELS) return KI_STATUS_BAD_ARGUMENT;
  KvSiLightLevel &level = l->levels[l->depth++];
  level.kind = kind;
  level.count = 0;
  return KI_STATUS_OK;
}

KtNat32 KvLightSourceContextPop(void) noexcept {
  KvSiLights *l = lights();
  if (!l) return 0;
  if (l->depth) --l->depth;
  return KvLightSourceContextGet();
}

KtNat32 KvLightSourceContextGet(void) noexcept {
  KvSiLights *l = lights();
  return l && l->depth ? l->levels[l->depth - 1].kind : 0;
}

KtStatus KvLightSourceRegister(KtLightSource *source) noexcept {
  KvSiLights *l = lights();
  if (!l || !source || !l->depth) return KI_STATUS_BAD_ARGUMENT;
  KvSiLightLevel &level = l->levels[l->depth - 1];
  if (level.count >= KI_LIGHT_SOURCE_LEVEL_SOURCES) return KI_STATUS_BAD_ARGUMENT;
  level.sources[level.count++] = source;
  return KI_STATUS_OK;
}

KtInt32 KvLightSourceActivateFG(KtInt32 on) noexcept {
  KvSiLights *l = lights();
  if (!l) return 0;
  const KtInt32 previous = l->final_gather_on;
  l->final_gather_on = on ? 1 : 0;
  return previous;
}

}  // extern "C"
