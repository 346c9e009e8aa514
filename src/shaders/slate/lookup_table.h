// C++ only.
/*
** The GPU lookup table of a Slate shader: a texture info describing
** constant data (a knot or spline table), nearest-filtered, clamped, not
** mip-mapped and exempt from the renderer's reduced texture size. The
** data stay the caller's; destroy the info with KiTextureInfoDestroy(info,
** 0). Run in load entries, outside rendering.
*/
#ifndef KV_BA_LOOKUP_TABLE_H
#define KV_BA_LOOKUP_TABLE_H

#include "ki/shading_texture.h"
#include "system/kit/cells.h"

namespace slate {

inline void SetTextureField(KtTextureInfo *info, KtNat32 field, KtNat32 value) noexcept {
  const KtData cell = kv_cell_nat32(value);
  KiTextureInfoSet(info, field, &cell);
}

// Null when the info cannot be made; a height of 0 leaves the field alone
// (a one-dimensional table).
inline KtTextureInfo *LookupTable(const void *data, KtNat32 texture_type, KtNat32 channel, KtNat32 width,
                                  KtNat32 height) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  const KtData pointer = kv_cell_pointer(KI_TYPE_POINTER, data);  // only read
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &pointer);
  SetTextureField(info, KI_TEXTURE_INFO_PIXEL_LAYOUT, 0);  // red, green, blue
  SetTextureField(info, KI_TEXTURE_INFO_TEXTURE_TYPE, texture_type);
  if (channel) SetTextureField(info, KI_TEXTURE_INFO_CHANNEL_TYPE, channel);
  SetTextureField(info, KI_TEXTURE_INFO_WIDTH, width);
  if (height) SetTextureField(info, KI_TEXTURE_INFO_HEIGHT, height);
  for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER}) SetTextureField(info, f, 0);
  for (KtNat32 f : {KI_TEXTURE_INFO_WRAP_S, KI_TEXTURE_INFO_WRAP_T}) SetTextureField(info, f, 1);
  SetTextureField(info, KI_TEXTURE_INFO_MIP_MAPPED, 0);
  KtData flags{};
  KiTextureInfoGet(info, KI_TEXTURE_INFO_FLAGS, &flags);
  SetTextureField(info, KI_TEXTURE_INFO_FLAGS, flags.value.n32 | 0x1);
  return info;
}

}  // namespace slate

#endif
