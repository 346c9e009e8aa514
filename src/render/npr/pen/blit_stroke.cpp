/*
** blit_stroke: one stroke template stamped into float pixel buffers. The
** row work is done by eight span routines, one per combination of the
** optional alpha, intensity and depth buffers, picked from one table so
** that the per-pixel loop carries no test of which buffers exist. The
** caller owns every buffer; nothing here allocates or keeps state, so any
** thread may stamp into buffers of its own.
*/
#include <algorithm>
#include <cstddef>

#include "ki/npr.h"

namespace {

using SpanFn = const KtFloat *(*)(const KtFloat *coverage, KtInt32 first, KtInt32 end, size_t pixel,
                                  KtFloat *colour_buffer, const KtFloat *alpha_buffer, KtFloat *intensity_buffer,
                                  KtFloat *depth_buffer, KtFloat depth, KtFloat strength, KtFloat alpha_value,
                                  const KtFloat *colour);

template <bool Alpha, bool Intensity, bool Depth>
const KtFloat *span(const KtFloat *coverage, KtInt32 first, KtInt32 end, size_t pixel, KtFloat *colour_buffer,
                    const KtFloat *alpha_buffer, KtFloat *intensity_buffer, KtFloat *depth_buffer, KtFloat depth,
                    KtFloat strength, KtFloat alpha_value, const KtFloat *colour) {
  for (KtInt32 x = first; x < end; ++x, ++coverage, ++pixel) {
    const KtFloat c = *coverage;
    if (!(c > 0.001f)) continue;
    if (Alpha && !(alpha_buffer[pixel] > 0.001f)) continue;
    if (Depth && !(depth_buffer[pixel] > depth)) continue;
    const KtFloat e = c * strength;
    if (Intensity) {
      if (!(intensity_buffer[pixel] < e)) continue;
      intensity_buffer[pixel] = e;
    } else if (!(e > 0)) {
      continue;
    }
    if (Depth) depth_buffer[pixel] = depth / c * 1.001f;
    KtFloat *p = colour_buffer + pixel * 4;
    const double w = e, rest = 1.0 - w;
    for (int k = 0; k < 3; ++k) p[k] = KtFloat(w * colour[k] + rest * p[k]);
    p[3] = KtFloat(w * alpha_value + rest * p[3]);
  }
  return coverage;
}

// The table's routines by their names, index 4 alpha + 2 intensity + depth.
constexpr SpanFn scanline_noalpha_nointensity_noz = span<false, false, false>;
constexpr SpanFn scanline_noalpha_nointensity_z = span<false, false, true>;
constexpr SpanFn scanline_noalpha_intensity_noz = span<false, true, false>;
constexpr SpanFn scanline_noalpha_intensity_z = span<false, true, true>;
constexpr SpanFn scanline_alpha_nointensity_noz = span<true, false, false>;
constexpr SpanFn scanline_alpha_nointensity_z = span<true, false, true>;
constexpr SpanFn scanline_alpha_intensity_noz = span<true, true, false>;
constexpr SpanFn scanline_alpha_intensity_z = span<true, true, true>;
constexpr SpanFn scanline_table[8] = {
    scanline_noalpha_nointensity_noz, scanline_noalpha_nointensity_z, scanline_noalpha_intensity_noz,
    scanline_noalpha_intensity_z,     scanline_alpha_nointensity_noz, scanline_alpha_nointensity_z,
    scanline_alpha_intensity_noz,     scanline_alpha_intensity_z,
};

}  // namespace

extern "C" void blit_stroke(KtFloat *colour_buffer, const KtFloat *alpha_buffer, KtFloat *depth_buffer,
                            KtFloat *intensity_buffer, KtFloat depth, KtInt32 x, KtInt32 y, KtInt32 width,
                            KtInt32 height, const KtPenStroke *stroke, KtFloat intensity, KtFloat alpha_value,
                            const KtFloat *colour, void *, KtFloat fade) noexcept {
  if (!colour_buffer || !stroke || !stroke->mask || !colour || stroke->width <= 0 || stroke->height <= 0) return;
  // In 64 bits: a centre past 2^31 or a corner near the int range stays exact.
  const long long tx = (long long)x - stroke->centre_column, ty = (long long)y - stroke->centre_row;
  const long long tw = stroke->width, th = stroke->height;
  if (tx + tw < 0 || ty + th < 0) return;
  const KtFloat strength = intensity * (1 - fade);
  const SpanFn fn = scanline_table[4 * (alpha_buffer != nullptr) + 2 * (intensity_buffer != nullptr) +
                                   (depth_buffer != nullptr)];
  const long long first = std::max(tx, 0LL), end = std::min<long long>(width, tx + tw);
  const long long row0 = std::max(ty, 0LL), row_end = std::min<long long>(height, ty + th);
  if (first >= end || row0 >= row_end) return;
  const KtFloat *coverage = stroke->mask + size_t(row0 - ty) * size_t(tw) + size_t(first - tx);
  for (long long r = row0; r < row_end; ++r, coverage += tw)
    fn(coverage, KtInt32(first), KtInt32(end), size_t(r) * size_t(width) + size_t(first), colour_buffer,
       alpha_buffer, intensity_buffer, depth_buffer, depth, strength, alpha_value, colour);
}
