/*
** Least layer of the texture-space type's default shader: the type keeps
** none yet, so the answer is null and callers fall back on nothing.
*/
#include "sesman/types/texture_space_default.h"

KtShader kv_sn_texture_space_get_default() noexcept { return nullptr; }
