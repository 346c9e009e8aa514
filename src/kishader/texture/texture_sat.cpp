/*
** Untiled summed-area tables: cell (x, y) of the (w + 1) x (h + 1) table
** holds each component's sum over columns 0..x - 1 and rows 0..y - 1:
** unsigned 32-bit cells for 8-bit textures (kind 2), whose differences
** stay exact modulo 2^32 while an area's sum stays below 2^32, and float
** cells for float textures (kind 6), summed in the order the pinned values
** were taken in. The totals behind the average colour are kept in 64 bits
** so that a large white texture does not wrap them. The area-colour
** functions give the component sums over a rectangle of texture space,
** whole texels for large rectangles, interpolated at the corners for
** small ones.
**
** The table is built while a texture is made, on the set-up thread; the
** area sums only read it and run on every render thread at once.
*/
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "kishader/utilities/numeric.h"
#include "ki/status.h"

namespace {

constexpr double kByte = 0.00392156862745098;
constexpr uint64_t kRegularLimit = 0x3FFFFFF;  // totals the regular 8-bit area sums keep exact

template <typename Cell>
const Cell *cells(const KtTexture *t) noexcept {
  return static_cast<const Cell *>(t->sat);
}

// The channels a member of `count` values reads from a table of n
// components: 1 (written to the first three values for 3 and 4), 3 or 4.
constexpr KtNat32 read_channels(KtNat32 count, KtNat32 n) noexcept {
  return count == 1 ? 1 : count == 3 ? (n >= 3 ? 3 : 1) : (n == 4 ? 4 : n == 3 ? 3 : 1);
}

// Writes the m sums to the member's values: a single channel goes to the
// first three; the fourth is left for the sampler unless it was read.
void put(const double *sum, KtNat32 count, KtNat32 m, bool clamp, KtFloat *values) noexcept {
  const auto v = [&](double x) { return KtFloat(clamp && x < 0 ? 0 : x); };
  if (m == 1) {
    values[0] = count == 1 ? KtFloat(sum[0]) : v(sum[0]);
    if (count > 1) values[1] = values[2] = values[0];
    return;
  }
  for (KtNat32 k = 0; k < m; ++k) values[k] = v(sum[k]);
}

// The double-precision members: whole texels for rectangles wider or
// taller than a texels, corners interpolated otherwise.
template <typename Cell, KtNat32 count, bool hdri>
void area_colour(const KtTexture *t, const KtFloat rectangle[4], KtInt32 a, KtFloat *values, KtFloat *area) noexcept {
  const KtNat32 w = t->sat_width, h = t->sat_height, n = t->components, m = read_channels(count, n);
  const size_t stride = t->sat_row_stride;
  const Cell *s = cells<Cell>(t);
  auto S = [&](KtNat32 j, KtNat32 i, KtNat32 k) { return s[j * stride + size_t(i) * n + k]; };
  // What lies beyond the texture is clamped to it, never read.
  const auto unit = [](KtFloat v) { return std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 1.0); };
  const double X0 = unit(rectangle[0]) * w, X1 = unit(rectangle[1]) * w;
  const double Y0 = unit(rectangle[2]) * h, Y1 = unit(rectangle[3]) * h;
  const KtNat32 i0 = KtNat32(X0), i1 = KtNat32(X1), j0 = KtNat32(Y0), j1 = KtNat32(Y1);
  const KtNat32 c1 = std::min(w, i1 + 1), r1 = std::min(h, j1 + 1);
  const KtInt32 columns = KtInt32(c1 - i0), rows = KtInt32(r1 - j0);
  double sum[4] = {};
  if (columns > a || rows > a) {  // whole texels
    for (KtNat32 k = 0; k < m; ++k) {
      if constexpr (std::is_same_v<Cell, KtNat32>)
        sum[k] = double(KtNat32(S(r1, c1, k) + S(j0, i0, k) - S(r1, i0, k) - S(j0, c1, k)));
      else
        sum[k] = double(S(r1, c1, k)) + double(S(j0, i0, k)) - double(S(r1, i0, k)) - double(S(j0, c1, k));
    }
    *area += KtFloat(columns * rows);
  } else {
    *area += KtFloat((X1 - X0) * (Y1 - Y0));
    const double corners[4][3] = {{X1, Y1, 1}, {X0, Y1, -1}, {X1, Y0, -1}, {X0, Y0, 1}};
    for (const auto &q : corners) {
      const KtNat32 i = KtNat32(q[0]), j = KtNat32(q[1]), ia = std::min(w, i + 1), ja = std::min(h, j + 1);
      const double fx = q[0] - i, fy = q[1] - j;
      for (KtNat32 k = 0; k < m; ++k)
        sum[k] += q[2] * ((1 - fy) * ((1 - fx) * double(S(j, i, k)) + fx * double(S(j, ia, k))) +
                          fy * ((1 - fx) * double(S(ja, i, k)) + fx * double(S(ja, ia, k))));
    }
  }
  put(sum, count, m, hdri, values);
}

// The integer members: positions in eighths of a texel and the table's
// arithmetic modulo 2^32, so sums past what doubles interpolate reliably
// stay exact. Values and area carry the same factor (64, 8 or 1).
template <KtNat32 count>
void int_area_colour(const KtTexture *t, const KtFloat rectangle[4], KtInt32 a, KtFloat *values, KtFloat *area) noexcept {
  KtFloat r[4];
  for (int k = 0; k < 4; ++k) r[k] = std::isnan(rectangle[k]) ? 0.0f : std::clamp(rectangle[k], 0.0f, 1.0f);
  const KtNat32 w = t->sat_width, h = t->sat_height, n = t->components, m = read_channels(count, n);
  const size_t stride = t->sat_row_stride;
  const KtNat32 *s = cells<KtNat32>(t);
  auto S = [&](KtNat32 j, KtNat32 i, KtNat32 k) { return s[j * stride + size_t(i) * n + k]; };
  const KtFloat ew = KtFloat(8 * w), eh = KtFloat(8 * h);
  const KtNat32 X0 = KtNat32(kv_si::trunc_i32(ew * r[0])), X1 = KtNat32(kv_si::trunc_i32(ew * r[1]));
  const KtNat32 Y0 = KtNat32(kv_si::trunc_i32(eh * r[2])), Y1 = KtNat32(kv_si::trunc_i32(eh * r[3]));
  const KtNat32 i0 = X0 >> 3, i1 = X1 >> 3, j0 = Y0 >> 3, j1 = Y1 >> 3;
  const KtNat32 fx0 = X0 - 8 * i0, fx1 = X1 - 8 * i1, fy0 = Y0 - 8 * j0, fy1 = Y1 - 8 * j1;
  const KtNat32 dX = X1 - X0, dY = Y1 - Y0;
  const KtNat32 c1 = std::min(w, i1 + 1), r1 = std::min(h, j1 + 1), i0n = std::min(w, i0 + 1), j0n = std::min(h, j0 + 1);
  const KtNat32 columns = c1 - i0, rows = r1 - j0;
  const KtInt32 T = 7 * a;
  const bool wide = KtInt32(dX) > T, tall = KtInt32(dY) > T;
  double sum[4] = {};
  if (wide && tall) {
    for (KtNat32 k = 0; k < m; ++k) sum[k] = double(KtNat32(64u * (S(r1, c1, k) + S(j0, i0, k) - S(j0, c1, k) - S(r1, i0, k))));
    *area += KtFloat(64.0 * columns * rows);
  } else if (m == 1 && count > 1) {
    // One channel for three values: the eighth weights in double.
    const auto V8 = [&](KtNat32 X, KtNat32 Y) {
      const KtNat32 i = X >> 3, j = Y >> 3, fx = X - 8 * i, fy = Y - 8 * j;
      const KtNat32 ia = std::min(w, i + 1), ja = std::min(h, j + 1);
      return (8.0 - fy) * ((8.0 - fx) * S(j, i, 0) + double(fx) * S(j, ia, 0)) +
             double(fy) * ((8.0 - fx) * S(ja, i, 0) + double(fx) * S(ja, ia, 0));
    };
    sum[0] = V8(X1, Y1) - V8(X0, Y1) - V8(X1, Y0) + V8(X0, Y0);
    *area += KtFloat(double(dX) * double(dY));
  } else if (tall) {  // whole rows, interpolated columns
    const auto Cx = [&](KtNat32 row, bool right, KtNat32 k) -> KtNat32 {
      return right ? (8 - fx1) * S(row, i1, k) + fx1 * S(row, c1, k) : (8 - fx0) * S(row, i0, k) + fx0 * S(row, i0n, k);
    };
    for (KtNat32 k = 0; k < m; ++k)
      sum[k] = double(KtNat32((Cx(r1, true, k) - Cx(r1, false, k)) - (Cx(j0, true, k) - Cx(j0, false, k))));
    *area += KtFloat(double(rows) * dX);
  } else if (wide) {  // whole columns, interpolated rows
    const auto Cy = [&](KtNat32 column, bool top, KtNat32 k) -> KtNat32 {
      return top ? (8 - fy1) * S(j1, column, k) + fy1 * S(r1, column, k)
                 : (8 - fy0) * S(j0, column, k) + fy0 * S(j0n, column, k);
    };
    for (KtNat32 k = 0; k < m; ++k)
      sum[k] = double(KtNat32((Cy(c1, true, k) - Cy(c1, false, k)) - (Cy(i0, true, k) - Cy(i0, false, k))));
    *area += KtFloat(double(columns) * dY);
  } else {
    const auto V8 = [&](KtNat32 X, KtNat32 Y, KtNat32 k) -> KtNat32 {
      const KtNat32 i = X >> 3, j = Y >> 3, fx = X - 8 * i, fy = Y - 8 * j;
      const KtNat32 ia = std::min(w, i + 1), ja = std::min(h, j + 1);
      return (8 - fy) * ((8 - fx) * S(j, i, k) + fx * S(j, ia, k)) + fy * ((8 - fx) * S(ja, i, k) + fx * S(ja, ia, k));
    };
    for (KtNat32 k = 0; k < m; ++k) sum[k] = double(KtNat32(V8(X1, Y1, k) - V8(X0, Y1, k) - V8(X1, Y0, k) + V8(X0, Y0, k)));
    *area += KtFloat(double(dX) * double(dY));
  }
  put(sum, count, m, false, values);
}

template <typename Cell, typename Pixel, KtNat32 n>
void build_n(KtTexture *t, uint64_t totals[4], double float_totals[4]) noexcept {
  const KtNat32 w = t->width, h = t->height;
  const size_t stride = t->sat_row_stride;
  auto *s = static_cast<Cell *>(t->sat);
  std::memset(s, 0, stride * sizeof(Cell));  // row 0
  for (KtNat32 y = 1; y <= h; ++y) {
    Cell *row = s + y * stride, *above = row - stride;
    for (KtNat32 k = 0; k < n; ++k) row[k] = 0;  // column 0
    const Pixel *p = reinterpret_cast<const Pixel *>(static_cast<const KtNat8 *>(t->pixels) + size_t(y - 1) * t->row_size);
    for (KtNat32 x = 1; x <= w; ++x)
      for (KtNat32 k = 0; k < n; ++k) {
        const Pixel v = p[(x - 1) * n + k];
        if constexpr (sizeof(Pixel) == 1) {
          row[x * n + k] = Cell(v + above[x * n + k] + row[(x - 1) * n + k] - above[(x - 1) * n + k]);
          totals[k] += v;
        } else {
          row[x * n + k] = ((row[(x - 1) * n + k] - above[(x - 1) * n + k]) + above[x * n + k]) + v;
          float_totals[k] += v;
        }
      }
  }
}

// The build with the component count fixed, so the inner loop unrolls.
template <typename Cell, typename Pixel>
void build(KtTexture *t, uint64_t totals[4], double float_totals[4]) noexcept {
  if (t->components == 1) build_n<Cell, Pixel, 1>(t, totals, float_totals);
  else if (t->components == 3) build_n<Cell, Pixel, 3>(t, totals, float_totals);
  else build_n<Cell, Pixel, 4>(t, totals, float_totals);
}

// The three members (4, 3 and 1 values) of each family of a table.
struct Members {
  KtAreaColourFunc four, three, one;
};
void set_members(KtTexture *t, const Members &m) noexcept {
  t->area_colour_4 = m.four, t->area_colour_3 = m.three, t->area_colour_1 = m.one;
}
extern const Members kByteMembers, kIntegerMembers, kFloatMembers;

}  // namespace

void si_setup_sat_sizes(KtTexture *t) noexcept {
  t->sat_columns = t->width + 1;
  t->sat_rows = t->height + 1;
  t->sat_row_stride = t->components * (t->width + 1);
  t->sat_width = t->width, t->sat_height = t->height;
  t->inv_width = 1.0 / t->width, t->inv_height = 1.0 / t->height;
  t->half_texel_s = KtFloat(0.5 / t->width), t->half_texel_t = KtFloat(0.5 / t->height);
}

KtStatus kv_si_texture_build_sat(KtTexture *t) noexcept {
  if (!t->sat || !t->pixels || !t->width || !t->height) return KI_STATUS_BAD_ARGUMENT;
  si_setup_sat_sizes(t);
  t->top_width = t->width, t->top_height = t->height;
  t->top_width_f = KtFloat(t->width), t->top_height_f = KtFloat(t->height);
  const KtNat32 n = t->components;
  uint64_t totals[4] = {};
  double float_totals[4] = {};
  const double pixels = double(t->height) * double(t->width);
  if (t->kind == KI_TEXTURE_SUMMED_AREA) {
    build<KtNat32, KtNat8>(t, totals, float_totals);
    t->sat_scale = kByte / pixels;
    bool large = false;
    for (KtNat32 k = 0; k < n; ++k) {
      t->average_colour[k] = KtFloat(double(totals[k]) * t->sat_scale);
      large = large || totals[k] > kRegularLimit;
    }
    const KtShadingModuleContext *c = kv_si_context();
    set_members(t, large && c && !c->sat_texture_option ? kIntegerMembers : kByteMembers);
  } else {
    build<KtFloat, KtFloat>(t, totals, float_totals);
    t->sat_scale = 1.0 / pixels;
    const auto *s = cells<KtFloat>(t);
    for (KtNat32 k = 0; k < n; ++k) t->average_colour[k] = KtFloat(s[size_t(t->height) * t->sat_row_stride + size_t(t->width) * n + k] * t->sat_scale);
    set_members(t, kFloatMembers);
  }
  return KI_STATUS_OK;
}

#define KV_SI_AREA(name, body)                                                                           \
  void name(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *values, KtFloat *area) noexcept { \
    body(t, r, threshold, values, area);                                                                  \
  }
KV_SI_AREA(kv_si_get_4comp_sat_area_colour, (area_colour<KtNat32, 4, false>))
KV_SI_AREA(kv_si_get_3comp_sat_area_colour, (area_colour<KtNat32, 3, false>))
KV_SI_AREA(kv_si_get_1comp_sat_area_colour, (area_colour<KtNat32, 1, false>))
KV_SI_AREA(kv_si_get_4comp_int_sat_area_colour, int_area_colour<4>)
KV_SI_AREA(kv_si_get_3comp_int_sat_area_colour, int_area_colour<3>)
KV_SI_AREA(kv_si_get_1comp_int_sat_area_colour, (area_colour<KtNat32, 1, false>))  // as the double member
KV_SI_AREA(kv_si_get_4comp_sat_hdri_area_colour, (area_colour<KtFloat, 4, true>))
KV_SI_AREA(kv_si_get_3comp_sat_hdri_area_colour, (area_colour<KtFloat, 3, true>))
KV_SI_AREA(kv_si_get_1comp_sat_hdri_area_colour, (area_colour<KtFloat, 1, true>))
#undef KV_SI_AREA

namespace {
const Members kByteMembers = {kv_si_get_4comp_sat_area_colour, kv_si_get_3comp_sat_area_colour,
                              kv_si_get_1comp_sat_area_colour};
const Members kIntegerMembers = {kv_si_get_4comp_int_sat_area_colour, kv_si_get_3comp_int_sat_area_colour,
                                 kv_si_get_1comp_int_sat_area_colour};
const Members kFloatMembers = {kv_si_get_4comp_sat_hdri_area_colour, kv_si_get_3comp_sat_hdri_area_colour,
                               kv_si_get_1comp_sat_hdri_area_colour};
}  // namespace
