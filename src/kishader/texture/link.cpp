/*
** Texture data linking: a texture's data block taken out, kept elsewhere
** by the caller and put back (or an equal block) without a rebuild. Kinds
** 1 (8-bit mip-maps) and 2 (8-bit summed-area tables) only: the other
** kinds keep data outside the block (tiles) or in float levels these
** calls do not place, so they are refused and left as they are.
**
** A block given back is checked whole before it is used: its size word,
** and for mip-maps every level offset with its level's bytes inside the
** block, so a corrupt head cannot point the samplers outside it. Nothing
** here locks: the caller keeps samplers and rebuilds away meanwhile.
*/
#include <cstring>

#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr size_t kHeadWords = 16;  // the size word and 15 level offsets

bool linkable(const KtTexture *t) noexcept {
  return t && (t->kind == KI_TEXTURE_MIP_MAP || t->kind == KI_TEXTURE_SUMMED_AREA);
}

KtNat32 word(const void *block, size_t i) noexcept {
  KtNat32 v;
  std::memcpy(&v, static_cast<const KtNat8 *>(block) + 4 * i, 4);
  return v;
}

// Bytes of mip level i (level_count: the full-resolution pixels).
size_t level_bytes(const KtTexture *t, KtNat32 i) noexcept {
  if (i == t->level_count) return t->pixel_data_size;
  const size_t border = t->bordered ? 2 : 0;
  return (t->level_widths[i] + border) * (t->level_heights[i] + border) * t->components;
}

// Whether a mip-map block's offsets place every level after the head and
// inside the block.
bool offsets_fit(const KtTexture *t, const void *block) noexcept {
  if (t->level_count >= kKvSiTextureLevels || t->data_size < 4 * kHeadWords) return false;
  const KtNat32 last = t->source ? t->level_count : t->level_count + 1;
  for (KtNat32 i = 0; i < last; ++i) {
    const size_t at = word(block, i + 1), bytes = level_bytes(t, i);
    if (at < 4 * kHeadWords || at > t->data_size || bytes > t->data_size - at) return false;
  }
  return true;
}

}  // namespace

extern "C" {

KtStatus KiTextureDataGet(KtTexture *texture, KtNat32 *count, KtNat32 **sizes, void ***blocks) noexcept {
  if (!texture || !count || !sizes || !blocks) return KI_STATUS_BAD_ARGUMENT;
  *count = 1;
  *sizes = &texture->data_size;
  *blocks = &texture->data_block;
  return KI_STATUS_OK;
}

KtStatus KiTextureDataUnlink(KtTexture *t) noexcept {
  if (!linkable(t) || t->unlinked) return KI_STATUS_BAD_ARGUMENT;
  t->unlinked = 1;
  t->data_block = nullptr;
  if (t->kind == KI_TEXTURE_MIP_MAP) {
    if (!t->source) t->pixels = nullptr;
    for (KtNat32 i = 0; i <= t->level_count && i < kKvSiTextureLevels; ++i) t->levels[i] = nullptr;
  } else {
    t->sat = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus KiTextureDataLink(KtTexture *t, void **blocks) noexcept {
  if (!linkable(t) || !t->unlinked || !blocks || !blocks[0]) return KI_STATUS_BAD_ARGUMENT;
  auto *block = static_cast<KtNat8 *>(blocks[0]);
  if (word(block, 0) != t->data_size) return KI_STATUS_BAD_ARGUMENT;
  if (t->kind == KI_TEXTURE_SUMMED_AREA) {
    t->sat = block + 4;
  } else {
    if (!offsets_fit(t, block)) return KI_STATUS_BAD_ARGUMENT;
    for (KtNat32 i = 0; i < t->level_count; ++i) t->levels[i] = block + word(block, i + 1);
    if (!t->source) t->pixels = t->levels[t->level_count] = block + word(block, t->level_count + 1);
  }
  t->data_block = block;
  t->unlinked = 0;
  return KI_STATUS_OK;
}

KtBoolean KiTextureDataIsLinked(const KtTexture *t) noexcept { return t && !t->unlinked ? 1 : 0; }

KtStatus KiTextureDataFree(KtTexture *t) noexcept {
  if (!linkable(t) || t->unlinked) return KI_STATUS_BAD_ARGUMENT;
  void *block = t->data_block;
  const KtStatus status = KiTextureDataUnlink(t);
  KiDeallocate(block);
  return status;
}

KtStatus KiTextureDataSize(KtNat32 width, KtNat32 height, KtNat32 components, KtBoolean mip_map,
                           KtNat32 *size) noexcept {
  if (!size) return KI_STATUS_BAD_ARGUMENT;
  if (!mip_map) {
    *size = 4 * (width + 1) * (height + 1) * components;
    return KI_STATUS_OK;
  }
  KtNat32 w = width, h = height, sum = 0;
  do {
    w = w / 2 + (w & 1), h = h / 2 + (h & 1);  // ceilings that cannot wrap
    if (w == 0 && h == 0) break;                // an empty image has no levels
    sum += w * h;
  } while (w > 1 || h > 1);
  *size = components * (sum + width * height) + 60;
  return KI_STATUS_OK;
}

}  // extern "C"
