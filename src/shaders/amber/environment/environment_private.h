// C++ only.
/*
** What the Amber shaders that show an environment share: the map an
** environment interface argument holds, kept in a uniform pointer slot and
** refreshed from the interface when it changed; the marking that keeps an
** instance out of date while it follows the shading module's global map;
** and the tone bits of a background's state word.
**
** The map is borrowed from the interface (its "interface data"), never
** freed here. It is refreshed when the interface's change stamp moved or
** when the argument names another interface than at the last refresh: two
** interfaces never changed since they were made carry the same stamp, so
** the stamp alone would keep the first one's map. The stamp slot is a
** NAT32 cell; the interface it belongs to rides in the same cell, at the
** value's pointer offset, so the uniform block keeps its three or four
** slots.
**
** Uniforms entries only (outside rendering). Included by the files of
** this folder and of the Amber backgrounds and reflectances.
*/
#ifndef KV_AM_ENVIRONMENT_PRIVATE_H
#define KV_AM_ENVIRONMENT_PRIVATE_H

#include "ki/handles.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading_environment.h"
#include "ki/types.h"

// The map of a pointer slot, typed.
inline KtEnvironment kv_am_environment_of(const KtData &slot) noexcept {
  return static_cast<KtEnvironment>(slot.value.ptr);
}

// Brings the map slot up to date with the interface in argument cell arg:
// null for no interface; refreshed (KiInterfaceUpdateEnvironment, status
// not looked at) when its stamp or the interface itself changed since the
// stamp slot was written; a new interface without a map leaves null, not
// the old interface's map.
inline void kv_am_refresh_environment(KtShaderData &d, KtNat32 arg, KtNat32 map_slot, KtNat32 stamp_slot) noexcept {
  KvInterfaceRefreshEnvironment(&d, arg, map_slot, stamp_slot);
}

// While an instance follows the global map, which no argument of it
// names, it never counts as up to date: the database runs its uniforms
// entry at every update.
inline void kv_am_follow_global(KtShaderData &d, bool global) noexcept {
  if (global) KvShaderDataMarkInvalid(&d);
}

// The tone bits of a background's state word (the kit's, ki/shader_kit.h).
inline void kv_am_set_tone_bits(KtShaderData &d, bool untoned) noexcept { SetBackgroundToneBits(d, untoned); }

#endif
