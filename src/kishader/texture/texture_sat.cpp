/*
** Summed-area tables of 8-bit textures (kind 2): cell (j, i) of the
** (w + 1) x (h + 1) table holds each channel's sum over columns 0..i - 1
** and rows 0..j - 1, in 32-bit unsigned arithmetic whose differences stay
** exact while an area's sum stays below 2^32; and the sum of three
** channels over a rectangle of texture space, whole texels for large
** rectangles, interpolated at the corners for small ones.
**
** The table is built while a texture is made, on the set-up thread; the
** area sums only read it and run on every render thread at once.
*/
#include <algorithm>
#include <cstring>

#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

KtStatus kv_si_texture_build_sat(KtTexture *t) noexcept {
  KiDeallocate(t->sat);
  t->sat = nullptr;
  const KtNat32 w = t->top_width, h = t->top_height, n = t->components;
  const size_t stride = size_t(w + 1) * n;
  auto *s = static_cast<KtNat32 *>(KiAllocate(stride * (h + 1) * sizeof(KtNat32)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, stride * sizeof(KtNat32));  // row 0
  for (KtNat32 y = 1; y <= h; ++y) {
    KtNat32 *row = s + y * stride, *above = row - stride;
    std::memset(row, 0, n * sizeof(KtNat32));  // column 0
    const KtNat8 *p = t->texels + size_t(y - 1) * w * n;
    for (KtNat32 x = 1; x <= w; ++x)
      for (KtNat32 k = 0; k < n; ++k)
        row[x * n + k] = p[(x - 1) * n + k] + above[x * n + k] + row[(x - 1) * n + k] - above[(x - 1) * n + k];
  }
  t->sat = s;
  t->sat_width = w, t->sat_height = h;
  return KI_STATUS_OK;
}

void kv_si_get_3comp_sat_area_colour(const KtTexture *t, const KtFloat rectangle[4], KtInt32 threshold,
                                     KtFloat values[3], KtFloat *area) noexcept {
  const KtNat32 w = t->sat_width, h = t->sat_height, n = t->components;
  const size_t stride = size_t(w + 1) * n;
  auto cell = [&](KtNat32 j, KtNat32 i, KtNat32 k) { return t->sat[j * stride + i * n + (n >= 3 ? k : 0)]; };
  const double X0 = double(rectangle[0]) * w, X1 = double(rectangle[1]) * w;
  const double Y0 = double(rectangle[2]) * h, Y1 = double(rectangle[3]) * h;
  const KtNat32 i0 = KtNat32(X0), i1 = KtNat32(X1), j0 = KtNat32(Y0), j1 = KtNat32(Y1);
  const KtNat32 c1 = std::min(w, i1 + 1), r1 = std::min(h, j1 + 1);
  const KtInt32 columns = KtInt32(c1) - KtInt32(i0), rows = KtInt32(r1) - KtInt32(j0);
  if (columns > threshold || rows > threshold) {  // whole texels
    for (KtNat32 k = 0; k < 3; ++k)
      values[k] = KtFloat(KtNat32(cell(r1, c1, k) + cell(j0, i0, k) - cell(r1, i0, k) - cell(j0, c1, k)));
    *area += KtFloat(columns * rows);
    return;
  }
  *area += KtFloat((X1 - X0) * (Y1 - Y0));
  // V(X1, Y1) - V(X0, Y1) - V(X1, Y0) + V(X0, Y0), each corner's cells and
  // weights found once for the three channels.
  double sum[3] = {0, 0, 0};
  const double corners[4][3] = {{X1, Y1, 1}, {X0, Y1, -1}, {X1, Y0, -1}, {X0, Y0, 1}};
  for (const auto &q : corners) {
    const KtNat32 i = KtNat32(q[0]), j = KtNat32(q[1]), ia = std::min(w, i + 1), ja = std::min(h, j + 1);
    const double fx = q[0] - i, fy = q[1] - j;
    const double w00 = q[2] * (1 - fx) * (1 - fy), w01 = q[2] * fx * (1 - fy), w10 = q[2] * (1 - fx) * fy,
                 w11 = q[2] * fx * fy;
    for (KtNat32 k = 0; k < 3; ++k)
      sum[k] += w00 * cell(j, i, k) + w01 * cell(j, ia, k) + w10 * cell(ja, i, k) + w11 * cell(ja, ia, k);
  }
  for (KtNat32 k = 0; k < 3; ++k) values[k] = KtFloat(sum[k]);
}
