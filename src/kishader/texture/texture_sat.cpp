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
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr double kByte = 0.00392156862745098;
constexpr uint64_t kRegularLimit = 0x3FFFFFF;  // totals the regular 8-bit area sums keep exact

template <typename Cell>
const Cell *cells(const KtTexture *t) noexcept {
  return static_cast<const Cell *>(t->sat);
}

// The sums of `count` components over a rectangle; with exact, the
// corners are combined as unsigned differences from the lowest corner.
template <typename Cell, KtNat32 count, bool exact>
void area_colour(const KtTexture *t, const KtFloat rectangle[4], KtInt32 threshold, KtFloat *values,
                 KtFloat *area) noexcept {
  const KtNat32 w = t->sat_width, h = t->sat_height, n = t->components;
  const size_t stride = t->sat_row_stride;
  const Cell *s = cells<Cell>(t);
  auto cell = [&](KtNat32 j, KtNat32 i, KtNat32 k) { return s[j * stride + i * n + (k < n ? k : 0)]; };
  const double X0 = std::clamp(double(rectangle[0]), 0.0, 1.0) * w, X1 = std::clamp(double(rectangle[1]), 0.0, 1.0) * w;
  const double Y0 = std::clamp(double(rectangle[2]), 0.0, 1.0) * h, Y1 = std::clamp(double(rectangle[3]), 0.0, 1.0) * h;
  const KtNat32 i0 = KtNat32(X0), i1 = KtNat32(X1), j0 = KtNat32(Y0), j1 = KtNat32(Y1);
  const KtNat32 c1 = std::min(w, i1 + 1), r1 = std::min(h, j1 + 1);
  const KtInt32 columns = KtInt32(c1) - KtInt32(i0), rows = KtInt32(r1) - KtInt32(j0);
  if (columns > threshold || rows > threshold) {  // whole texels
    for (KtNat32 k = 0; k < count; ++k) {
      if constexpr (sizeof(Cell) == 4 && Cell(-1) > Cell(0))
        values[k] = KtFloat(Cell(cell(r1, c1, k) + cell(j0, i0, k) - cell(r1, i0, k) - cell(j0, c1, k)));
      else
        values[k] = KtFloat((double(cell(r1, c1, k)) - cell(r1, i0, k)) - (double(cell(j0, c1, k)) - cell(j0, i0, k)));
    }
    *area += KtFloat(columns * rows);
    return;
  }
  *area += KtFloat((X1 - X0) * (Y1 - Y0));
  // V(X1, Y1) - V(X0, Y1) - V(X1, Y0) + V(X0, Y0), each corner's cells and
  // weights found once for all components.
  double sum[count] = {};
  const double corners[4][3] = {{X1, Y1, 1}, {X0, Y1, -1}, {X1, Y0, -1}, {X0, Y0, 1}};
  for (const auto &q : corners) {
    const KtNat32 i = KtNat32(q[0]), j = KtNat32(q[1]), ia = std::min(w, i + 1), ja = std::min(h, j + 1);
    const double fx = q[0] - i, fy = q[1] - j;
    const double w00 = q[2] * (1 - fx) * (1 - fy), w01 = q[2] * fx * (1 - fy), w10 = q[2] * (1 - fx) * fy,
                 w11 = q[2] * fx * fy;
    for (KtNat32 k = 0; k < count; ++k) {
      auto v = [&](KtNat32 jj, KtNat32 ii) -> double {
        if constexpr (exact) return double(KtNat32(cell(jj, ii, k) - cell(j0, i0, k)));
        else return double(cell(jj, ii, k));
      };
      sum[k] += w00 * v(j, i) + w01 * v(j, ia) + w10 * v(ja, i) + w11 * v(ja, ia);
    }
  }
  for (KtNat32 k = 0; k < count; ++k) values[k] = KtFloat(sum[k]);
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
    if (large && c && !c->sat_texture_option) {
      t->area_colour_4 = area_colour<KtNat32, 4, true>;
      t->area_colour_3 = area_colour<KtNat32, 3, true>;
      t->area_colour_1 = area_colour<KtNat32, 1, true>;
    } else {
      t->area_colour_4 = area_colour<KtNat32, 4, false>;
      t->area_colour_3 = area_colour<KtNat32, 3, false>;
      t->area_colour_1 = area_colour<KtNat32, 1, false>;
    }
  } else {
    build<KtFloat, KtFloat>(t, totals, float_totals);
    t->sat_scale = 1.0 / pixels;
    const auto *s = cells<KtFloat>(t);
    for (KtNat32 k = 0; k < n; ++k) t->average_colour[k] = KtFloat(s[size_t(t->height) * t->sat_row_stride + size_t(t->width) * n + k] * t->sat_scale);
    t->area_colour_4 = area_colour<KtFloat, 4, false>;
    t->area_colour_3 = area_colour<KtFloat, 3, false>;
    t->area_colour_1 = area_colour<KtFloat, 1, false>;
  }
  return KI_STATUS_OK;
}

#define KV_SI_AREA(name, cell, count, exact)                                                                \
  void name(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *values, KtFloat *area) noexcept { \
    area_colour<cell, count, exact>(t, r, threshold, values, area);                                         \
  }
KV_SI_AREA(kv_si_get_4comp_sat_area_colour, KtNat32, 4, false)
KV_SI_AREA(kv_si_get_3comp_sat_area_colour, KtNat32, 3, false)
KV_SI_AREA(kv_si_get_1comp_sat_area_colour, KtNat32, 1, false)
KV_SI_AREA(kv_si_get_4comp_int_sat_area_colour, KtNat32, 4, true)
KV_SI_AREA(kv_si_get_3comp_int_sat_area_colour, KtNat32, 3, true)
KV_SI_AREA(kv_si_get_1comp_int_sat_area_colour, KtNat32, 1, true)
KV_SI_AREA(kv_si_get_4comp_sat_hdri_area_colour, KtFloat, 4, false)
KV_SI_AREA(kv_si_get_3comp_sat_hdri_area_colour, KtFloat, 3, false)
KV_SI_AREA(kv_si_get_1comp_sat_hdri_area_colour, KtFloat, 1, false)
