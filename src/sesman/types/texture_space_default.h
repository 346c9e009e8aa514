// C++ only.
/*
** The texture-space entity type's default shader, as the session
** manager's own texture spaces ask for it: an "auto axis" mapping made
** when the type starts (or at the first ask, when no library had
** registered it by then) and destroyed when the type stops, with the
** rest of the type's own state. Included by src/sesman/shaders/ and
** src/sesman/types/.
*/
#ifndef KV_SN_TEXTURE_SPACE_DEFAULT_H
#define KV_SN_TEXTURE_SPACE_DEFAULT_H

#include "ki/handles.h"
#include "sesman/types/type_module.h"

struct KvSnTexspState;

// The default texture-space shader held by the type (not a new use), or
// null while the type is stopped or no "auto axis" prototype could be made.
KtShader kv_sn_texture_space_get_default() noexcept;

// The type's start and stop steps: make the default (a missing mapping
// leaves it null and the start still succeeds), and destroy it.
KtStatus kv_sn_texture_space_start(KvSnTypeSlot *slot, KtEntityClassRecord *entity_class) noexcept;
KtStatus kv_sn_texture_space_stop(KvSnTypeSlot *slot) noexcept;
// The type's state while it is started, else null.
KvSnTexspState *kv_sn_texsp_state() noexcept;

#endif
