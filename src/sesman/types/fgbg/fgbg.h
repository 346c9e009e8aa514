/*
** The foreground and background entity types: one shader (of class
** foreground or background) in a descriptor, its working copy, the
** entity's picture and where that picture came from. The two types share
** one module and every function but their classes. C++ only; included by
** the type sub-modules (types.cpp), the shader entity type (old streams
** that held these shaders as shader entities) and tests.
*/
#ifndef KV_SN_FGBG_H
#define KV_SN_FGBG_H

#include "sesman/types/shader_backed/shader_backed_type.h"

// The shader-backed words lead, so the shared callbacks serve them.
struct KtFgbgData {
  KvSnShaderBackedData base;
  KtNat32 image_state;  // KV_SN_IMAGE_... (sesman/types/render_style/render_style.h); 4 at creation
};

extern const TypeModuleSpec kv_sn_foreground_type;
extern const TypeModuleSpec kv_sn_background_type;

// An entity around the shader (taken; released when no entity can be
// made), or null.
KtEntity kv_sn_foreground_create(const char *name, KtShader shader) noexcept;
KtEntity kv_sn_background_create(const char *name, KtShader shader) noexcept;
// Type data around a descriptor and an image (both taken on success), or null.
KtFgbgData *kv_sn_foreground_data_create(KtShaderDescriptor *descriptor, KtImage *image) noexcept;
KtFgbgData *kv_sn_background_data_create(KtShaderDescriptor *descriptor, KtImage *image) noexcept;

#endif
