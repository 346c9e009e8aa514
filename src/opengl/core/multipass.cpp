/*
** The scene passes' default hooks: one pass, with nothing to begin or
** end, until the shadow and occlusion passes land.
*/
#include "opengl/core/gl_module.h"

KtNat32 kv_gl_pass_count() noexcept { return 1; }
KtStatus kv_gl_pass_begin(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_gl_pass_end(KtNat32) noexcept { return KI_STATUS_OK; }
