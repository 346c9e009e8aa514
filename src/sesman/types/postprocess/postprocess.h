/*
** The post-process entity type: one post-process shader in the four-word
** shader-backed form, naming an image operation over the rendered screen
** buffers. Its content lives only in its archive element. C++ only;
** included by the type sub-modules (types.cpp), the creators and tests.
*/
#ifndef KV_SN_POSTPROCESS_H
#define KV_SN_POSTPROCESS_H

#include "sesman/types/shader_backed/shader_backed_type.h"

extern const TypeModuleSpec kv_sn_postprocess_type;

// A post-process entity around the shader (taken; destroyed when no
// descriptor can be made), or null.
KtEntity kv_sn_postprocess_create(const char *name, KtShader shader) noexcept;

#endif
