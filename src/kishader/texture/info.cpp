/*
** Texture info records: the descriptors the shader libraries and the
** OpenGL layer fill for the OpenGL texture maker. A record is one heap
** block owning nothing but, on request at destroy, its data block; get
** and set neither check nor convert the 32-bit words.
**
** Field 0 is a host pointer the texture maker dereferences: it is read
** and written only as a pointer cell, and bytecode never reaches it (the
** bytecode shells refuse it). Any thread; no lock (a record has one user).
*/
#include <cstddef>
#include <cstring>

#include "ki/memory.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// The layout the texture maker reads: the pointer, then fourteen words.
static_assert(offsetof(KtTextureInfo, texture_type) == sizeof(void *));
static_assert(offsetof(KtTextureInfo, flags) == sizeof(void *) + 13 * sizeof(KtNat32));
static_assert(sizeof(KtTextureInfo) == sizeof(void *) + 14 * sizeof(KtNat32));

struct Field {
  KtNat32 KtTextureInfo::*word;
  KtNat32 type;
};

// By field id (KiTextureInfoField); id 0 is the data pointer.
constexpr Field kFields[KI_TEXTURE_INFO_FLAGS + 1] = {
    {nullptr, KI_TYPE_POINTER},
    {&KtTextureInfo::width, KI_TYPE_NAT32},
    {&KtTextureInfo::height, KI_TYPE_NAT32},
    {&KtTextureInfo::depth, KI_TYPE_NAT32},
    {&KtTextureInfo::pixel_layout, KI_TYPE_ENUM},
    {&KtTextureInfo::channel_type, KI_TYPE_ENUM},
    {&KtTextureInfo::texture_type, KI_TYPE_ENUM},
    {&KtTextureInfo::min_filter, KI_TYPE_ENUM},
    {&KtTextureInfo::mag_filter, KI_TYPE_ENUM},
    {&KtTextureInfo::wrap_s, KI_TYPE_ENUM},
    {&KtTextureInfo::wrap_t, KI_TYPE_ENUM},
    {&KtTextureInfo::wrap_r, KI_TYPE_ENUM},
    {&KtTextureInfo::mip_mapped, KI_TYPE_BOOLEAN},
    {&KtTextureInfo::keep_binding, KI_TYPE_BOOLEAN},
    {&KtTextureInfo::flags, KI_TYPE_BITFIELD},
};

}  // namespace

extern "C" {

KtTextureInfo *KiTextureInfoCreate() noexcept {
  auto *info = static_cast<KtTextureInfo *>(KiAllocate(sizeof(KtTextureInfo)));
  if (!info) return nullptr;
  std::memset(info, 0, sizeof *info);
  info->texture_type = 1;
  info->min_filter = info->mag_filter = 1;
  info->mip_mapped = 1;
  return info;
}

KtStatus KiTextureInfoDestroy(KtTextureInfo *info, KtBoolean free_data) noexcept {
  if (!info) return KI_STATUS_BAD_ARGUMENT;
  if (free_data && info->data) KiDeallocate(info->data), info->data = nullptr;
  KiDeallocate(info);
  return KI_STATUS_OK;
}

KtStatus KiTextureInfoGet(const KtTextureInfo *info, KtNat32 field, KtData *out) noexcept {
  if (!info || !out || field > KI_TEXTURE_INFO_FLAGS) return KI_STATUS_BAD_ARGUMENT;
  if (field == KI_TEXTURE_INFO_DATA) *out = kv_cell_pointer(KI_TYPE_POINTER, info->data);
  else *out = kv_cell_word(kFields[field].type, info->*kFields[field].word);
  return KI_STATUS_OK;
}

KtStatus KiTextureInfoSet(KtTextureInfo *info, KtNat32 field, const KtData *value) noexcept {
  if (!info || !value || field > KI_TEXTURE_INFO_FLAGS) return KI_STATUS_BAD_ARGUMENT;
  if (field == KI_TEXTURE_INFO_DATA) {
    if (value->type != KI_TYPE_POINTER) return KI_STATUS_BAD_ARGUMENT;  // no pointer made from a number
    info->data = value->value.ptr;
  } else {
    info->*kFields[field].word = value->value.n32;
  }
  return KI_STATUS_OK;
}

}  // extern "C"
