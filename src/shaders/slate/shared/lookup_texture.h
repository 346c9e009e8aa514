// C++ only.
/*
** The GPU look-up textures of the Slate shaders: constant or shared float
** tables handed to the real-time renderer as texture infos, nearest
** filtered, clamped, not mip-mapped and sized by the hardware's maximum
** (flag 0x1). The infos only point at the table; the table's owner keeps
** it alive while they exist, and destroys them without their data.
**
** Included by the library's shader files; runs in load and uniforms entries.
*/
#ifndef KV_BA_LOOKUP_TEXTURE_H
#define KV_BA_LOOKUP_TEXTURE_H

#include "ki/shader.h"
#include "ki/shading_texture.h"
#include "ki/types.h"

namespace slate {

// Texture types and pixel layouts the tables use.
enum : KtNat32 { kTexture1D = 0, kTexture2D = 1, kTextureRectangle = 4 };
enum : KtNat32 { kLayoutRGB = 0, kLayoutRGBA = 1 };

// A float table of width x height texels (height 0 leaves the field at its
// default) in the given layout and texture type; null when no info can be made.
KtTextureInfo *FloatLookupTexture(const void *table, KtNat32 layout, KtNat32 type, KtNat32 width,
                                  KtNat32 height) noexcept;

// Destroys an info made above, leaving its table alone; null is ignored.
void DestroyLookupTexture(KtTextureInfo *info) noexcept;

// A table's infos for both languages into two uniform slots, in place of
// (and destroying) what they held: a rectangle for Cg, `glsl_type` for
// GLSL (a one-dimensional one without a height). A slot stays null when
// its info cannot be made.
void SetLookupTextures(KtShaderData &d, KtNat32 cg_slot, KtNat32 glsl_slot, const void *table, KtNat32 layout,
                       KtNat32 width, KtNat32 height, KtNat32 glsl_type) noexcept;
// Destroys the infos of the two slots and empties them.
void ReleaseLookupTextures(KtShaderData &d, KtNat32 cg_slot, KtNat32 glsl_slot) noexcept;

}  // namespace slate

#endif
