// C++ only.
/*
** A GPU lookup table as a texture descriptor: constant data (a knot,
** spline or colour table) nearest-filtered, clamped, not mip-mapped and
** exempt from the renderer's reduced texture size. The data stay the
** caller's and must outlive the descriptor; destroy it with
** KiTextureInfoDestroy(info, 0). Run in load and uniforms entries, outside
** rendering. Included by the shader libraries that hand tables to the
** real-time renderer.
*/
#ifndef KI_LOOKUP_TEXTURE_KIT_H
#define KI_LOOKUP_TEXTURE_KIT_H

#include <initializer_list>

#include "ki/shading_texture.h"
#include "ki/types.h"

inline void SetTextureInfoField(KtTextureInfo *info, KtNat32 field, KtNat32 value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = value;
  KiTextureInfoSet(info, field, &cell);
}

// Null when the descriptor cannot be made; a channel type or height of 0
// leaves the field alone (a one-dimensional table of 8-bit texels).
inline KtTextureInfo *LookupTextureInfo(const void *data, KtNat32 texture_type, KtNat32 channel, KtNat32 width,
                                        KtNat32 height) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  KtData pointer{};  // only read
  pointer.type = KI_TYPE_POINTER;
  pointer.value.ptr = const_cast<void *>(data);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &pointer);
  SetTextureInfoField(info, KI_TEXTURE_INFO_PIXEL_LAYOUT, 0);  // red, green, blue
  SetTextureInfoField(info, KI_TEXTURE_INFO_TEXTURE_TYPE, texture_type);
  if (channel) SetTextureInfoField(info, KI_TEXTURE_INFO_CHANNEL_TYPE, channel);
  SetTextureInfoField(info, KI_TEXTURE_INFO_WIDTH, width);
  if (height) SetTextureInfoField(info, KI_TEXTURE_INFO_HEIGHT, height);
  for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER}) SetTextureInfoField(info, f, 0);
  for (KtNat32 f : {KI_TEXTURE_INFO_WRAP_S, KI_TEXTURE_INFO_WRAP_T}) SetTextureInfoField(info, f, 1);
  SetTextureInfoField(info, KI_TEXTURE_INFO_MIP_MAPPED, 0);
  KtData flags{};
  KiTextureInfoGet(info, KI_TEXTURE_INFO_FLAGS, &flags);
  SetTextureInfoField(info, KI_TEXTURE_INFO_FLAGS, flags.value.n32 | 0x1);
  return info;
}

#endif
