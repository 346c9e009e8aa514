/*
** The render-style entity type: an interface shader of capability 117 that
** says how a session view renders, a preview picture of it and the style
** flags the session view takes as its update mode. C++ only; included by
** the type sub-modules (types.cpp), the creators and tests.
*/
#ifndef KV_SN_RENDER_STYLE_H
#define KV_SN_RENDER_STYLE_H

#include "sesman/types/shader_backed/shader_backed_type.h"

// Where the preview came from; bits of the session manager's image write mask.
constexpr KtNat32 KV_SN_IMAGE_GIVEN = 1, KV_SN_IMAGE_ARCHIVED = 2, KV_SN_IMAGE_RENDERED = 4;
// The style flags a render style keeps.
constexpr KtNat32 KV_SN_STYLE_FLAGS = 0x19u;

// The shader-backed words lead (descriptor, working shader, preview,
// unknown elements), so the shared callbacks serve them.
struct KtRenderStyleData {
  KvSnShaderBackedData base;
  KtNat32 image_origin;  // KV_SN_IMAGE_...
  KtNat32 style_flags;   // within KV_SN_STYLE_FLAGS
};

extern const TypeModuleSpec kv_sn_render_style_type;

// A render style around the interface shader (taken; destroyed when no
// entity can be made), or null.
KtEntity kv_sn_render_style_create(const char *name, KtShader shader) noexcept;

#endif
