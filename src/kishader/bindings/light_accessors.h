// C++ only.
/*
** The light record's accessors that bytecode calls by name and that have
** no engine function behind them: each reads or writes one member of the
** KtGenericLight it is handed (a handle, never guest memory). A null light
** reads as 0 and takes no write. Included by bindings.cpp only.
*/
#ifndef KV_SI_LIGHT_ACCESSORS_H
#define KV_SI_LIGHT_ACCESSORS_H

#include "ki/shading_lights.h"

namespace kv_si_accessor {

// The flag word's bits that bytecode reads and sets.
constexpr KtNat32 kScattering = 0x1, kPostProcess = 0x2;

inline KtInt32 KiLightGetType(const KtGenericLight *l) noexcept { return l ? l->kind : 0; }
inline KtNat32 KiLightGetSubType(const KtGenericLight *l) noexcept { return l ? l->type_bit : 0; }
inline KtNat32 KiLightGetScattering(const KtGenericLight *l) noexcept { return l ? l->flags & kScattering : 0; }
inline KtNat32 KiLightGetPostProcess(const KtGenericLight *l) noexcept { return l ? l->flags & kPostProcess : 0; }
inline void KiLightSetScattering(KtGenericLight *l, KtNat32 on) noexcept {
  if (l) l->flags = on ? l->flags | kScattering : l->flags & ~kScattering;
}
inline void KiLightSetPostProcess(KtGenericLight *l, KtNat32 on) noexcept {
  if (l) l->flags = on ? l->flags | kPostProcess : l->flags & ~kPostProcess;
}
inline KtInt32 KiLightGetShadows(const KtGenericLight *l) noexcept { return l ? l->shadows_on : 0; }
inline void KiLightSetShadows(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->shadows_on = v;
}
inline KtInt32 KiLightGetShadowType(const KtGenericLight *l) noexcept { return l ? l->shadow_type : 0; }
inline void KiLightSetShadowType(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->shadow_type = v;
}
inline KtNat32 KiLightGetShadowTransparency(const KtGenericLight *l) noexcept { return l ? l->transparent_shadow : 0; }
inline void KiLightSetShadowTransparency(KtGenericLight *l, KtNat32 v) noexcept {
  if (l) l->transparent_shadow = v;
}
inline KtInt32 KiLightGetFallOff(const KtGenericLight *l) noexcept { return l ? l->fall_off_type : 0; }
inline void KiLightSetFallOff(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->fall_off_type = v;
}

}  // namespace kv_si_accessor

#endif
