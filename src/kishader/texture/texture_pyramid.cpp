/*
** Bordered pyramids of environment textures: the 8-bit pixels enlarged to
** the pyramid's square by bilinear steps of 1/1024 pixel, and the reduced
** levels 2^i x 2^i below it, each the 2 x 2 means of the next larger one
** and stored with a one-cell border that the environment maps fill from
** the neighbouring cube faces. Levels lie smallest first in one block.
**
** Runs while a texture is made, on the set-up thread; the texture is read
** by render threads only once it is complete.
*/
#include <cstring>

#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

size_t level_cells(KtNat32 i) noexcept {
  const size_t side = (size_t(1) << i) + 2;
  return side * side;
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

KtStatus kv_si_texture_build_pyramid(KtTexture *t) noexcept {
  KiDeallocate(t->level_block);
  t->level_block = nullptr, t->level_count = 0;
  KtNat32 count = 0;
  while ((KtNat32(1) << count) < t->top_width) ++count;
  if (count == 0) return KI_STATUS_OK;
  size_t cells = 0;
  for (KtNat32 i = 0; i < count; ++i) cells += level_cells(i);
  const KtNat32 n = t->components;
  auto *block = static_cast<KtNat8 *>(KiAllocate(cells * n));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, cells * n);
  t->level_block = block, t->level_count = count;
  // From the largest reduced level down, each from the one above it.
  for (KtNat32 i = count; i-- > 0;) {
    const KtNat32 side = KtNat32(1) << i;
    KtNat8 *to = const_cast<KtNat8 *>(kv_si_texture_level(t, i));
    const KtNat8 *from = kv_si_texture_level(t, i + 1);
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
  return KI_STATUS_OK;
}

const KtNat8 *kv_si_texture_level(const KtTexture *t, KtNat32 level) noexcept {
  if (level >= t->level_count) return t->texels;
  size_t cells = 0;
  for (KtNat32 i = 0; i < level; ++i) cells += level_cells(i);
  return t->level_block + cells * t->components;
}
