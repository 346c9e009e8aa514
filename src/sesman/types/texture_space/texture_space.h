/*
** The texture-space entity type: a texture-space shader (the mapping from
** a surface point to s and t) and an optional st layout laid over it. C++
** only; included by the type sub-modules (types.cpp), the creators, the
** session manager's texture-space shaders and tests.
*/
#ifndef KV_SN_TEXTURE_SPACE_H
#define KV_SN_TEXTURE_SPACE_H

#include <cstddef>

#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/type_module.h"

// The layout markers of the flags word: one bit per layout argument that
// differs from its neutral value; a layout is in force while any is set.
constexpr KtNat32 KV_SN_TEXSP_LAYOUT_MARKERS = 0xFF000007u;
// The user's bits of the flags word (variable 0xD0C003).
constexpr KtNat32 KV_SN_TEXSP_USER_FLAGS = 0x00FFFFFFu;
// The shader-table index of "st layout": a texture space of it carries the
// layout arguments itself.
constexpr KtNat32 KV_SN_TEXSP_ST_LAYOUT_INDEX = 1209;

struct KtTextureSpaceData {
  KtShaderDescriptor *descriptor;  // owned
  KtShader working;                // the updated mapping, or "concatenate" while a layout is in force
  KtNat32 flags;                   // user bits 0-23, layout markers
  KtImage *image;                  // owned, may be null
  void *unknown;                   // kept unknown sub-elements of the element
};
static_assert(offsetof(KtTextureSpaceData, descriptor) == 0, "the descriptor is the first word of the type data");

// The type's own state, the slot's own word: the default mapping and the
// one layout target whose "st layout" the layout writes go to.
struct KvSnTexspState {
  KtShader default_shader;     // "auto axis", or null
  KtBoolean default_tried;     // a missing default was made again once
  KtTextureSpaceData *target;  // the layout target, or null
  KtShader layout;             // its "st layout", or a spare nobody holds
  KtBoolean layout_in_use;     // 1: the target's active layout holds it; 0: a spare
};

extern const TypeModuleSpec kv_sn_texture_space_type;

// A texture space around the shader (taken; destroyed when no descriptor
// can be made), or null.
KtEntity kv_sn_texture_space_create(const char *name, KtShader shader) noexcept;

#endif
