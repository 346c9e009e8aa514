/*
** Mip-map pyramids. Bordered (environment textures): the 8-bit pixels
** enlarged to the pyramid's square by bilinear steps of 1/1024 pixel, and
** the reduced levels 2^i x 2^i below it, each the 2 x 2 means of the next
** larger one and stored with a one-cell border that the environment maps
** fill from the neighbouring cube faces. Unbordered: levels of half the
** sides rounded up down to 1 x 1, where an odd side reads one middle row
** or column twice. Levels lie smallest first from byte 64 of the data
** block, whose words 1-15 record their offsets.
**
** Runs while a texture is made, on the set-up thread; the texture is read
** by render threads only once it is complete.
*/
#include <cmath>
#include <cstring>

#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr double kByte = 0.00392156862745098;

// The source index pairs of a reduction from `from` to `to` cells: the
// pair (c, c + 1) advancing by 2, by 1 once past the middle when from is
// odd, and (0, 0) for a single cell.
void pairs(KtNat32 from, KtNat32 to, KtNat32 *first) noexcept {
  KtNat32 c = 0;
  for (KtNat32 i = 0; i < to; ++i) {
    first[i] = c;
    c += (from & 1) && i + 1 == to / 2 ? 1 : 2;
  }
}

template <typename V>
void reduce(const V *from, KtNat32 sw, KtNat32 sh, V *to, KtNat32 dw, KtNat32 dh, KtNat32 n, KtNat32 *cols,
            KtNat32 *rows) noexcept {
  pairs(sw, dw, cols);
  pairs(sh, dh, rows);
  for (KtNat32 y = 0; y < dh; ++y) {
    const V *r0 = from + size_t(rows[y]) * sw * n, *r1 = sh == 1 ? r0 : r0 + size_t(sw) * n;
    for (KtNat32 x = 0; x < dw; ++x) {
      const size_t a = size_t(cols[x]) * n, b = sw == 1 ? a : a + n;
      for (KtNat32 k = 0; k < n; ++k) {
        V *d = to + (size_t(y) * dw + x) * n + k;
        if constexpr (sizeof(V) == 1) *d = V((KtNat32(r0[a + k]) + r0[b + k] + r1[a + k] + r1[b + k]) >> 2);
        else *d = (r0[a + k] + r0[b + k] + r1[a + k] + r1[b + k]) * 0.25f;
      }
    }
  }
}

void record_offsets(KtTexture *t) noexcept {
  auto *block = static_cast<KtNat8 *>(t->data_block);
  for (KtNat32 i = 0; i < t->level_count; ++i) {
    const KtNat32 at = KtNat32(static_cast<KtNat8 *>(t->levels[i]) - block);
    std::memcpy(block + 4 * (i + 1), &at, 4);
  }
  if (!t->source && t->level_count < kKvSiTextureLevels) {
    const KtNat32 at = t->data_header_size + 4;
    std::memcpy(block + 4 * (t->level_count + 1), &at, 4);
  }
}

void mip_average(KtTexture *t, const void *cell) noexcept {
  const KtNat32 n = t->components;
  KtFloat v[4] = {0, 0, 0, 1};
  for (KtNat32 k = 0; k < n; ++k)
    v[k] = t->kind == KI_TEXTURE_FLOAT_MIP_MAP ? static_cast<const KtFloat *>(cell)[k]
                                               : KtFloat(static_cast<const KtNat8 *>(cell)[k] * kByte);
  if (n == 1) v[1] = v[2] = v[0];
  std::memcpy(t->average_colour, v, sizeof v);
}

KtStatus bordered(KtTexture *t) noexcept {
  const KtNat32 n = t->components;
  t->top_width = t->top_height = t->size;
  t->top_width_f = t->top_height_f = t->size_f;
  KtNat32 count = 0;
  while ((KtNat32(1) << count) < t->size) ++count;
  auto *at = static_cast<KtNat8 *>(t->levels[0]);
  size_t cells = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 side = KtNat32(1) << i;
    t->levels[i] = at;
    t->level_widths[i] = t->level_heights[i] = side;
    at += size_t(side + 2) * (side + 2) * n;
    cells += size_t(side + 2) * (side + 2) * n;
  }
  std::memset(t->levels[0], 0, cells);
  t->level_count = count;
  t->level_cells = KtNat32(cells);
  t->levels[count] = t->pixels;
  t->level_widths[count] = t->level_heights[count] = t->size;
  for (KtNat32 i = count; i-- > 0;) {
    const KtNat32 side = KtNat32(1) << i;
    auto *to = static_cast<KtNat8 *>(t->levels[i]);
    const auto *from = static_cast<const KtNat8 *>(t->levels[i + 1]);
    const bool pixels = i + 1 == count;
    const size_t from_row = pixels ? size_t(2 * side) : size_t(2 * side + 2);
    const size_t from_first = pixels ? 0 : from_row + 1;  // past the border
    for (KtNat32 y = 0; y < side; ++y)
      for (KtNat32 x = 0; x < side; ++x)
        for (KtNat32 k = 0; k < n; ++k) {
          const KtNat8 *p = from + (from_first + size_t(2 * y) * from_row + 2 * x) * n + k;
          const KtNat32 sum = KtNat32(p[0]) + p[n] + p[from_row * n] + p[from_row * n + n];
          to[((size_t(y) + 1) * (side + 2) + x + 1) * n + k] = KtNat8(sum >> 2);
        }
  }
  mip_average(t, count ? static_cast<const KtNat8 *>(t->levels[0]) + 4 * n : t->pixels);
  return KI_STATUS_OK;
}

template <typename V>
KtStatus unbordered(KtTexture *t) noexcept {
  const KtNat32 n = t->components;
  const KtNat32 larger = t->width > t->height ? t->width : t->height;
  const KtFloat ratio = std::log(t->size_f / KtFloat(larger)) * 1.442695f;
  if (ratio > t->log_aspect) t->log_aspect = ratio;
  t->size = larger, t->size_f = KtFloat(larger);
  t->top_width = t->width, t->top_height = t->height;
  t->top_width_f = KtFloat(t->width), t->top_height_f = KtFloat(t->height);
  const KtNat32 count = kv_si_texture_unbordered_levels(t->width, t->height, t->level_widths, t->level_heights);
  auto *at = static_cast<V *>(t->levels[0]);
  size_t values = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    t->levels[i] = at;
    at += size_t(t->level_widths[i]) * t->level_heights[i] * n;
    values += size_t(t->level_widths[i]) * t->level_heights[i] * n;
  }
  t->level_count = count, t->level_cells = KtNat32(values);
  t->levels[count] = t->pixels;
  t->level_widths[count] = t->width, t->level_heights[count] = t->height;
  auto *cols = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * (size_t(t->width) + t->height)));
  if (!cols) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = count; i-- > 0;)
    reduce(static_cast<const V *>(t->levels[i + 1]), t->level_widths[i + 1], t->level_heights[i + 1],
           static_cast<V *>(t->levels[i]), t->level_widths[i], t->level_heights[i], n, cols, cols + t->width);
  KiDeallocate(cols);
  mip_average(t, t->levels[0]);
  return KI_STATUS_OK;
}

}  // namespace

KtNat32 kv_si_texture_pyramid_side(KtNat32 width, KtNat32 height, KtNat32 requested) noexcept {
  const KtNat32 larger = width > height ? width : height;
  KtNat32 s = 1;
  while (s < larger && s < 0x80000000u) s <<= 1;
  return requested > s ? requested : s;
}

void kv_si_texture_enlarge(const KtNat8 *pixels, KtNat32 w, KtNat32 h, KtNat32 n, KtNat32 side,
                           KtNat8 *out) noexcept {
  // Corner-aligned positions in 1024ths of a source pixel.
  const KtNat32 column_step = side > 1 ? KtNat32(KtFloat(w - 1) * 1024.0f / KtFloat(side - 1)) : 0;
  const KtNat32 row_step = side > 1 ? KtNat32(KtFloat(h - 1) * 1024.0f / KtFloat(side - 1)) : 0;
  auto at = [&](KtNat32 x, KtNat32 y, KtNat32 k) -> KtNat32 {
    if (y >= h) return 0;  // the row of zeros below the image
    return pixels[(size_t(y) * w + (x < w ? x : w - 1)) * n + k];
  };
  for (KtNat32 Y = 0; Y < side; ++Y) {
    const KtNat32 py = Y * row_step, r = py >> 10, f = py & 1023;
    for (KtNat32 X = 0; X < side; ++X) {
      const KtNat32 px = X * column_step, c = px >> 10, g = px & 1023;
      for (KtNat32 k = 0; k < n; ++k) {
        const KtNat32 left = (f * at(c, r + 1, k) + (1024 - f) * at(c, r, k)) >> 10;
        const KtNat32 right = (f * at(c + 1, r + 1, k) + (1024 - f) * at(c + 1, r, k)) >> 10;
        out[(size_t(Y) * side + X) * n + k] = KtNat8((g * right + (1024 - g) * left) >> 10);
      }
    }
  }
}

KtNat32 kv_si_texture_unbordered_levels(KtNat32 w, KtNat32 h, KtNat32 widths[kKvSiTextureLevels],
                                        KtNat32 heights[kKvSiTextureLevels]) noexcept {
  KtNat32 ws[kKvSiTextureLevels], hs[kKvSiTextureLevels], count = 0;
  do {
    w = (w + 1) / 2, h = (h + 1) / 2;
    ws[count] = w, hs[count] = h;
    ++count;
  } while ((w > 1 || h > 1) && count < kKvSiTextureLevels - 1);
  for (KtNat32 i = 0; i < count; ++i) widths[i] = ws[count - 1 - i], heights[i] = hs[count - 1 - i];  // smallest first
  return count;
}

KtStatus kv_si_texture_build_pyramid(KtTexture *t) noexcept {
  if (!t->levels[0] || !t->pixels) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  if (t->bordered && t->resample) status = t->kind == KI_TEXTURE_MIP_MAP ? bordered(t) : KI_STATUS_BAD_ARGUMENT;
  else if (t->kind == KI_TEXTURE_MIP_MAP) status = unbordered<KtNat8>(t);
  else status = unbordered<KtFloat>(t);
  if (!KI_FAILED(status)) record_offsets(t);
  return status;
}

const KtNat8 *kv_si_texture_level(const KtTexture *t, KtNat32 level) noexcept {
  if (level >= t->level_count) return static_cast<const KtNat8 *>(t->pixels);
  return static_cast<const KtNat8 *>(t->levels[level]);
}
