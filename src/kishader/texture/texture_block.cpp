/*
** The build of a texture's data: the sizes of its data block (computed in
** size_t and refused above what the block's 32-bit size word can say, so
** a huge texture cannot wrap to a small block), the block's head of level
** offsets, the texture's own pixel buffer, the six built-in pixel-access
** functions and the one pass that reads every pixel through them before
** the pyramid or the summed-area table is made from the buffer.
**
** A build runs on the thread that makes or re-creates the texture; its
** pixel cursor and power live in the build's own KvSiTexelCursor.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr double kByte = 0.00392156862745098;  // 1 / 255
constexpr KtStatus kUnknownKind = KI_SEVERITY_ERROR | KI_REASON_FAIL;
constexpr size_t kHead = 64;  // size word and 15 level offsets


// The power is applied only when both flags of the cursor are set; otherwise the byte passes
// through. The result is cut down, not rounded: 128 with power 2 gives 64.25, stored as 64.
KtNat8 powered(KtNat8 v, const KvSiTexelCursor *c) noexcept {
  if (!(c->power_flag && c->power_at_read)) return v;
  return KtNat8(std::trunc(255.0 * std::pow(double(v) * kByte, c->power)));
}

// An 8-bit source pixel of `channels` bytes.
template <KtNat32 channels>
void byte_access(KvSiTexelCursor *c, void *destination, KtNat32 count, const void *, KtInt32, KtInt32) {
  auto *d = static_cast<KtNat8 *>(destination);
  const KtNat8 *p = c->cursor;
  // When the texture has more components than the source pixel, the extra destination bytes are
  // not written, so the buffer must hold zeros beforehand; si_allocate_image_data sees to that.
  const KtNat32 copies = count < channels ? count : channels;
  for (KtNat32 k = 0; k < copies; ++k) d[k] = channels == 1 ? p[k] : powered(p[k], c);
  // The step is the full source pixel even when fewer components were copied, so the next call
  // starts on the next pixel. The coordinates are ignored, which makes these readers depend on
  // being called in row order.
  c->cursor += channels;
}

// A float source pixel of `channels` floats; alpha keeps its value.
template <KtNat32 channels>
void float_access(KvSiTexelCursor *c, void *destination, KtNat32 count, const void *, KtInt32, KtInt32) {
  auto *d = static_cast<KtFloat *>(destination);
  KtFloat p[channels];
  // The cursor is a byte pointer with no promise of float alignment, hence the copy instead of a
  // cast.
  std::memcpy(p, c->cursor, sizeof p);
  const KtNat32 copies = count < channels ? count : channels;
  for (KtNat32 k = 0; k < copies; ++k)
    d[k] = channels > 1 && k < 3 && c->power_flag ? KtFloat(std::pow(double(p[k]), c->power)) : p[k];
  c->cursor += sizeof p;
}

// Values of the reduced levels of a pyramid, n per cell.
size_t level_values(const KtTexture *t) noexcept {
  const size_t n = t->components;
  size_t cells = 0;
  if (t->resample) {
    // Each halved level carries a border one cell wide on every side. A size of 8 gives 6*6 + 4*4
    // + 3*3 = 61 cells; the full-size level is not counted, and a size of 1 gives none.
    for (size_t k = t->size / 2; k >= 1; k /= 2) cells += (k + 2) * (k + 2);
  } else {
    KtNat32 w[kKvSiTextureLevels], h[kKvSiTextureLevels];
    const KtNat32 count = kv_si_texture_unbordered_levels(t->width, t->height, w, h);
    for (KtNat32 i = 0; i < count; ++i) cells += size_t(w[i]) * h[i];
  }
  return n * cells;
}

}  // namespace

// Indexed by float or byte values first, then by 1, 3 or 4 channels. Two-channel pixels have no
// reader.
const KtTexelAccessFunc kKvSiTexelAccess[2][3] = {
    {byte_access<1>, byte_access<3>, byte_access<4>},
    {float_access<1>, float_access<3>, float_access<4>},
};

// Depth is in bits per pixel: 24 with a kind up to 2 and 96 with kind 3 both give 3 channels.
// Other kinds give 0.
KtNat32 si_get_channels_count(KtNat32 image_kind, KtNat32 depth) noexcept {
  if (image_kind <= 2) return depth / 8;
  if (image_kind == 3) return depth / 32;
  return 0;
}

KtStatus si_calc_data_block_size(KtTexture *t) noexcept {
  const size_t w = t->width, h = t->height, n = t->components, s = t->size;
  const KtNat32 kind = t->kind;
  if (!kv_si_known_kind(kind)) return kUnknownKind;
  const size_t value = kv_si_float_kind(kind) ? 4 : 1;
  // A resampled pyramid stores its pixels as a square of the enlarged side, so a 100 by 50 image
  // with size 128 and 3 byte components takes rows of 384 bytes, not 300.
  const bool square = kv_si_mip_kind(kind) && t->resample;
  const size_t row = (square ? s : w) * n * value;
  const size_t pixels = row * (square ? s : h);
  size_t m;
  if (kv_si_mip_kind(kind)) m = kHead + value * level_values(t);
  else if (kind == KI_TEXTURE_SUMMED_AREA || kind == KI_TEXTURE_FLOAT_SUMMED_AREA) m = 4 + 4 * n * (w + 1) * (h + 1);
  else m = 4;
  // A pyramid keeps its pixels at the end of the block unless they are supplied from outside; the
  // other kinds hold them in a separate allocation.
  const size_t data = kv_si_mip_kind(kind) && !t->source ? m + pixels : m;
  // Pixels and row are tested on their own because data does not always include them. The size
  // fields are written only after all three pass.
  if (data > UINT32_MAX || pixels > UINT32_MAX || row > UINT32_MAX) return KI_STATUS_NO_MEMORY;
  t->row_size = KtNat32(row);
  t->pixel_data_size = KtNat32(pixels);
  t->data_header_size = KtNat32(m - 4);
  t->data_size = KtNat32(data);
  return KI_STATUS_OK;
}

void si_do_purge_texture(KtTexture *t) noexcept {
  const bool own_pixels = t->pixels && !kv_si_mip_kind(t->kind);
  if (own_pixels) KiDeallocate(t->pixels);
  // Only tiled tables are separate objects. A plain table points into data_block and goes with it,
  // so this test relies on the tiled kinds having the highest kind values.
  if (t->sat && t->kind >= KI_TEXTURE_TILED_SUMMED_AREA) kv_si_tiled_sat_destroy(t);
  KiDeallocate(t->data_block);
  t->data_block = nullptr, t->pixels = nullptr, t->sat = nullptr;
  for (auto &level : t->levels) level = nullptr;
}

KtStatus si_init_texture_data_block(KtTexture *t) noexcept {
  auto *block = static_cast<KtNat8 *>(t->data_block);
  const KtNat32 kind = t->kind;
  const bool mip = kv_si_mip_kind(kind);
  if (!kv_si_known_kind(kind)) {
    KiDeallocate(block);
    t->data_block = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memcpy(block, &t->data_size, 4);
  // Clears the level offsets of a pyramid, bytes 4 to 63; for the other kinds the length is 0.
  std::memset(block + 4, 0, (mip ? kHead : 4) - 4);
  t->sat = nullptr, t->levels[0] = nullptr;
  if (kind == KI_TEXTURE_SUMMED_AREA || kind == KI_TEXTURE_FLOAT_SUMMED_AREA) t->sat = block + 4;
  else if (mip) t->levels[0] = block + kHead;
  return KI_STATUS_OK;
}

KtStatus si_allocate_image_data(KtTexture *t) noexcept {
  const KtNat32 kind = t->kind;
  if (kv_si_mip_kind(kind)) {
    t->pixels = static_cast<KtNat8 *>(t->data_block) + t->data_header_size + 4;  // the block's tail
  } else if (kv_si_known_kind(kind)) {
    // A failure here also releases the data block made earlier, so the caller has nothing left to
    // free.
    if (!(t->pixels = KiAllocate(t->pixel_data_size))) {
      si_do_purge_texture(t);
      return KI_STATUS_NO_MEMORY;
    }
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (t->source_components < t->components) std::memset(t->pixels, 0, t->pixel_data_size);
  return KI_STATUS_OK;
}

// Reads kind, resample and source from the texture without setting them, so they must be filled in
// before the call. The sizes come first, then the block, the pixels, and last the pyramid or table
// built from those pixels.
KtStatus si_create_texture(KtTexture *t, KtNat32 source_channels, KtNat32 width, KtDouble power, KtNat32 height,
                           KtNat32 components, KtNat32 size, KtNat32 deferred, void *source, const void *pixels,
                           KtTexelAccessFunc access, KtNat32 depth, KtNat32 set_cursor) noexcept {
  t->source_components = source_channels;
  t->level_count = t->level_cells = 0;
  t->pixels = nullptr, t->sat = nullptr;
  for (auto &level : t->levels) level = nullptr;
  t->power = power;
  t->width = width, t->height = height, t->components = components;
  if (!width || !height || !components) return KI_STATUS_BAD_ARGUMENT;
  t->aspect = KtFloat(width) / KtFloat(height);
  // The factor turns the natural logarithm into base 2, and the ratio is taken as larger over
  // smaller: 4:1 and 1:4 both give about 2.
  t->log_aspect = std::log(t->aspect >= 1.0f ? t->aspect : 1.0f / t->aspect) * 1.442695f;
  const KtNat32 larger = width > height ? width : height;
  KtNat32 p = 1, j = 0;
  while (p < larger && j < 31) p <<= 1, ++j;
  if (j >= kKvSiTextureLevels) return KI_STATUS_NO_MEMORY;  // a side above 16384
  // A requested size can only enlarge: a 100 by 50 image has p = 128, so 64 still gives 128 while
  // 256 gives 256.
  t->size = size > 0 && size > p ? size : p;
  t->size_f = KtFloat(t->size);
  if (const KtStatus s = si_calc_data_block_size(t); KI_FAILED(s)) return s;
  // A deferred texture gets its dimensions and sizes but no block, and its pixels are not read.
  if (deferred) {
    t->data_block = nullptr;
    return KI_STATUS_OK;
  }
  auto *block = static_cast<KtNat8 *>(KiAllocate(t->data_size));
  if (!block) return KI_STATUS_NO_MEMORY;
  t->data_block = block;
  if (const KtStatus s = si_init_texture_data_block(t); KI_FAILED(s)) return s;
  const bool table = t->kind == KI_TEXTURE_SUMMED_AREA || t->kind == KI_TEXTURE_FLOAT_SUMMED_AREA;
  if (source) {
    t->pixels = const_cast<void *>(pixels);
  } else {
    if (const KtStatus s = si_allocate_image_data(t); KI_FAILED(s)) return s;
    const KtShadingModuleContext *c = kv_si_context();
    // Powers close to 1 count as 1, within a tolerance that grows with the power: 1.0001 leaves
    // the flag clear, 2.2 sets it.
    KvSiTexelCursor cursor{static_cast<const KtNat8 *>(pixels),
                           std::fabs(power - 1.0) < 1e-4 * (1.0 + std::fabs(power) + 1.0) ? 0u : 1u, power,
                           c && c->bump_sampling_word ? 1u : 0u};
    const bool floats = kv_si_float_kind(t->kind);
    const bool builtin = !access;
    if (!access) {
      const KtNat32 channels = depth / (floats ? 32 : 8);
      const int family = channels == 1 ? 0 : channels == 3 ? 1 : channels == 4 ? 2 : -1;
      if (family < 0) {
        si_do_purge_texture(t);
        return KI_STATUS_BAD_ARGUMENT;
      }
      access = kKvSiTexelAccess[floats ? 1 : 0][family];
    }
    const size_t value = floats ? 4 : 1;
    auto *to = static_cast<KtNat8 *>(t->pixels);
    // A built-in reader that would copy the pixels unchanged: whole rows at once.
    const bool unchanged = builtin && source_channels == components &&
                           (!cursor.power_flag || components == 1 || (!floats && !cursor.power_at_read));
    // Whole rows may be copied only where the reader would change nothing: one-channel readers
    // ignore the power, and byte readers ignore it unless power_at_read is set.
    if (unchanged) {
      const size_t row = size_t(width) * components * value;
      for (KtNat32 y = 0; y < height; ++y) std::memcpy(to + size_t(y) * t->row_size, cursor.cursor + y * row, row);
    } else {
      // x must run fastest, since the built-in readers find their pixel by the cursor alone; a
      // supplied access function also receives x and y.
      for (KtNat32 y = 0; y < height; ++y)
        for (KtNat32 x = 0; x < width; ++x)
          access(&cursor, to + size_t(y) * t->row_size + size_t(x) * components * value, components, pixels,
                 KtInt32(x), KtInt32(y));
    }
    if (t->resample && kv_si_mip_kind(t->kind) && (width != t->size || height != t->size)) {
      if (floats) {
        si_do_purge_texture(t);  // environment textures are 8-bit
        return KI_STATUS_BAD_ARGUMENT;
      }
      // The image lies packed at the buffer's start; enlarge from a copy.
      const size_t packed = size_t(width) * height * components;
      // Enlarging writes into the buffer that holds the image, so the rows are first gathered
      // elsewhere, closing the gaps between the width and the row size.
      auto *copy = static_cast<KtNat8 *>(KiAllocate(packed));
      if (copy) {
        for (KtNat32 y = 0; y < height; ++y)
          std::memcpy(copy + size_t(y) * width * components, to + size_t(y) * t->row_size, size_t(width) * components);
        kv_si_texture_enlarge(copy, width, height, components, t->size, to);
        KiDeallocate(copy);
      }
    }
  }
  KtStatus status;
  if (kv_si_mip_kind(t->kind)) {
    status = kv_si_texture_build_pyramid(t);
    // Same values as the list words in texture_cache.cpp. Setting one does not link the texture;
    // kv_si_add_texture_to_cache does that.
    t->cache_list = 2;
  } else if (table) {
    status = kv_si_texture_build_sat(t);
    t->cache_list = 1;
  } else {
    status = kv_si_tiled_sat_create(t, t->kind);
    t->cache_list = 1;
  }
  // A pyramid keeps its pixels after success because its reduced levels do not include the
  // full-size one.
  if (KI_FAILED(status)) {
    si_do_purge_texture(t);
  } else if (!kv_si_mip_kind(t->kind) && !source) {
    KiDeallocate(t->pixels);  // the table answers for them
    // Cleared so that a later si_do_purge_texture does not free the buffer a second time.
    t->pixels = nullptr;
  }
  return status;
}
