/*
** The float look-up texture infos of the Slate shaders (see the header).
*/
#include "shaders/slate/shared/lookup_texture.h"

#include "system/kit/cells.h"

namespace slate {

namespace {
// KiTextureInfoSet takes its value through a cell pointer, so the number is wrapped in a local
// cell for the call.
void set_field(KtTextureInfo *info, KtNat32 field, KtNat32 value) noexcept {
  const KtData cell = kv_cell_nat32(value);
  KiTextureInfoSet(info, field, &cell);
}
}  // namespace

// Returns a new info for the caller to release with DestroyLookupTexture, or null if none could be
// created.
KtTextureInfo *FloatLookupTexture(const void *table, KtNat32 layout, KtNat32 type, KtNat32 width,
                                  KtNat32 height) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  const KtData data = kv_cell_pointer(KI_TYPE_POINTER, table);  // only read
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &data);
  set_field(info, KI_TEXTURE_INFO_PIXEL_LAYOUT, layout);
  set_field(info, KI_TEXTURE_INFO_TEXTURE_TYPE, type);
  set_field(info, KI_TEXTURE_INFO_CHANNEL_TYPE, 1);
  set_field(info, KI_TEXTURE_INFO_WIDTH, width);
  // A height of 0 leaves the field as KiTextureInfoCreate set it.
  if (height) set_field(info, KI_TEXTURE_INFO_HEIGHT, height);
  for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER}) set_field(info, f, 0);
  for (KtNat32 f : {KI_TEXTURE_INFO_WRAP_S, KI_TEXTURE_INFO_WRAP_T}) set_field(info, f, 1);
  set_field(info, KI_TEXTURE_INFO_MIP_MAPPED, 0);
  KtData flags{};
  // Reads the flags back so that bit 0 joins those already set: 0x4 would become 0x5.
  KiTextureInfoGet(info, KI_TEXTURE_INFO_FLAGS, &flags);
  set_field(info, KI_TEXTURE_INFO_FLAGS, flags.value.n32 | 0x1u);
  return info;
}

void DestroyLookupTexture(KtTextureInfo *info) noexcept {
  if (info) KiTextureInfoDestroy(info, 0);
}

// Leaves both slots as null pointer cells, so a repeated call destroys nothing twice.
void ReleaseLookupTextures(KtShaderData &d, KtNat32 cg_slot, KtNat32 glsl_slot) noexcept {
  for (KtNat32 slot : {cg_slot, glsl_slot}) {
    DestroyLookupTexture(static_cast<KtTextureInfo *>(d.uniforms[slot].value.ptr));
    d.uniforms[slot] = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  }
}

void SetLookupTextures(KtShaderData &d, KtNat32 cg_slot, KtNat32 glsl_slot, const void *table, KtNat32 layout,
                       KtNat32 width, KtNat32 height, KtNat32 glsl_type) noexcept {
  // Both slots must hold null or a live info on entry. This frees earlier infos before they are
  // overwritten and sets the cells' pointer type, since the assignments below write only the
  // value.
  ReleaseLookupTextures(d, cg_slot, glsl_slot);
  d.uniforms[cg_slot].value.ptr = FloatLookupTexture(table, layout, kTextureRectangle, width, height);
  // With height 1 and kTexture1D, the first info gets height 1 and this one gets none.
  d.uniforms[glsl_slot].value.ptr = FloatLookupTexture(table, layout, glsl_type, width, glsl_type == kTexture1D ? 0 : height);
}

}  // namespace slate
