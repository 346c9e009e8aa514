// C++ only.
/*
** What the shader and shader-extension plug-in files share: the
** announcement of a prototype to the session manager's shader table.
** Private to src/plugins/plugin/shaders/.
*/
#ifndef KV_PL_SHADERS_PRIVATE_H
#define KV_PL_SHADERS_PRIVATE_H

#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

// Modes of the shader table's modify call.
constexpr KtNat32 KV_PL_ANNOUNCE_HIDDEN = 2;
constexpr KtNat32 KV_PL_ANNOUNCE_CHANGED = 3;

// Information: a shader-extension plug-in was applied (its name).
constexpr KtInt32 KV_PL_MSG_EXTENSION_LOADED = 1431;

// Tells the shader table that p was added or changed, or hidden, while the
// "light studio" interface shader exists (else 0); a hide answered with bit
// 0x10 counts as done.
KtStatus kv_pl_announce(KtShaderPrototype p, KtNat32 mode) noexcept;

#endif
