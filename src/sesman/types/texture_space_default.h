// C++ only.
/*
** The texture-space entity type's default shader, as the session
** manager's own texture spaces ask for it. Least layer until the type
** keeps one: there is no default, so a caller that would fall back on it
** runs nothing. Included by src/sesman/shaders/.
*/
#ifndef KV_SN_TEXTURE_SPACE_DEFAULT_H
#define KV_SN_TEXTURE_SPACE_DEFAULT_H

#include "ki/handles.h"

// The default texture-space shader held by the type (not a new use), or null.
KtShader kv_sn_texture_space_get_default() noexcept;

#endif
