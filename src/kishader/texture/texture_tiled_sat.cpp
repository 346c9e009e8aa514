/*
** Tiled summed-area tables: textures too large for one table of 32-bit or
** float sums keep a grid of tiles, each the table of its own pixels from
** its own corner, so 8-bit sums stay within 32 bits and float sums stay
** small. A sum over a rectangle gathers, from the tile holding the
** rectangle's first corner onwards, the totals of the tiles it covers
** whole and the cells of those it cuts: its cost grows with the tiles
** spanned, never with the pixels.
**
** Built while the texture is made, on the set-up thread; read by every
** render thread at once without locks.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr double kByte = 0.00392156862745098;

template <typename Cell, int n>
void get(const KtSatTile *tile, size_t index, KtDouble *out) {
  const Cell *c = static_cast<const Cell *>(tile->cells) + index;
  for (int k = 0; k < n; ++k) out[k] += double(c[k]);
}

// The getters by cell type, named for the cell and the component count.
void si_tiled_sat_get_nat32(const KtSatTile *t, size_t i, KtDouble *o) { get<KtNat32, 1>(t, i, o); }
void si_tiled_sat_get_nat32_3comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtNat32, 3>(t, i, o); }
void si_tiled_sat_get_nat32_4comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtNat32, 4>(t, i, o); }
void si_tiled_sat_get_single(const KtSatTile *t, size_t i, KtDouble *o) { get<KtFloat, 1>(t, i, o); }
void si_tiled_sat_get_single_3comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtFloat, 3>(t, i, o); }
void si_tiled_sat_get_single_4comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtFloat, 4>(t, i, o); }
void si_tiled_sat_get_double(const KtSatTile *t, size_t i, KtDouble *o) { get<KtDouble, 1>(t, i, o); }
void si_tiled_sat_get_double_3comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtDouble, 3>(t, i, o); }
void si_tiled_sat_get_double_4comp(const KtSatTile *t, size_t i, KtDouble *o) { get<KtDouble, 4>(t, i, o); }

void set_getters(KtSatTile *tile, const KtSatCellGetter one, const KtSatCellGetter three,
                 const KtSatCellGetter four) noexcept {
  tile->getters[1] = one, tile->getters[3] = three, tile->getters[4] = four;
}

size_t cell_bytes(KtInt32 type) noexcept { return type == 1 ? 4 : type == 2 ? 4 : 8; }

// Cell (i, j) of a tile, m values as doubles (m 1, 3 or 4: the first m
// components).
void cell(const KtSatTile *tile, KtInt32 i, KtInt32 j, KtNat32 m, double *out) noexcept {
  for (KtNat32 k = 0; k < m; ++k) out[k] = 0;
  tile->getters[m](tile, size_t(j) * tile->row_stride + size_t(i) * tile->components, out);
}
void cell(const KtSatTile *tile, KtInt32 i, KtInt32 j, double *out) noexcept {
  cell(tile, i, j, KtNat32(tile->components), out);
}

template <typename Cell, typename Pixel>
void fill(KtSatTile *tile, const Pixel *pixels, KtNat32 width) noexcept {
  const KtInt32 n = tile->components, tw = tile->tile_width, th = tile->tile_height;
  const size_t stride = tile->row_stride;
  auto *c = static_cast<Cell *>(tile->cells);
  std::memset(c, 0, stride * sizeof(Cell));
  for (KtInt32 j = 1; j <= th; ++j) {
    Cell *row = c + j * stride, *above = row - stride;
    for (KtInt32 k = 0; k < n; ++k) row[k] = 0;
    const Pixel *p = pixels + (size_t(tile->y0 + j - 1) * width + tile->x0) * n;
    for (KtInt32 i = 1; i <= tw; ++i)
      for (KtInt32 k = 0; k < n; ++k) {
        const size_t at = size_t(i) * n + k, left = at - n;
        if constexpr (sizeof(Pixel) == 1)
          row[at] = ((Cell(p[(i - 1) * n + k]) + row[left]) + above[at]) - above[left];
        else if constexpr (sizeof(Cell) == 8)
          row[at] = ((double(p[(i - 1) * n + k]) + row[left]) + above[at]) - above[left];
        else
          row[at] = Cell((double(above[at]) + (double(row[left]) + double(p[(i - 1) * n + k]))) - double(above[left]));
      }
  }
  double last[4];
  cell(tile, tw, th, last);
  for (KtInt32 k = 0; k < n; ++k) tile->totals[k] = last[k];
}

void free_table(KtTiledSat *table) noexcept {
  if (!table) return;
  if (table->tiles)
    for (KtNat32 r = 0; r < table->tile_rows; ++r) {
      if (!table->tiles[r]) continue;
      for (KtNat32 c = 0; c < table->tile_columns; ++c) si_free_sat_tile(&table->tiles[r][c]);
      KiDeallocate(table->tiles[r]);
    }
  KiDeallocate(table->tiles);
  KiDeallocate(table->totals);
  KiDeallocate(table);
}

const KtTiledSat *table_of(const KtTexture *t) noexcept { return static_cast<const KtTiledSat *>(t->sat); }

// A tile's last column at lattice row j, or its last row at lattice column
// i: the sums a region that passes the tile on the right (below) takes
// from it. j (i) past the tile's own lattice continues as the tile's last
// cell, the line where it meets the next tile.
void si_get_boundary_column(const KtSatTile *tile, KtInt32 j, KtNat32 m, double *out) noexcept {
  cell(tile, tile->tile_width, std::clamp(j, 0, tile->tile_height), m, out);
}
void si_get_boundary_row(const KtSatTile *tile, KtInt32 i, KtNat32 m, double *out) noexcept {
  cell(tile, std::clamp(i, 0, tile->tile_width), tile->tile_height, m, out);
}

// G(x, y): the sums (m values) of the pixels in columns ox..x - 1 and rows
// oy..y - 1, where (ox, oy) is the corner of tile (r0, c0). Every tile the
// region reaches adds its part once: its totals when wholly inside, its
// last column or row when the region passes it on one side, its own cell
// when (x, y) lies in it.
void gathered(const KtTiledSat *s, KtNat32 r0, KtNat32 c0, KtNat32 x, KtNat32 y, KtNat32 m, double *out) noexcept {
  for (KtNat32 k = 0; k < m; ++k) out[k] = 0;
  for (KtNat32 r = r0; r < s->tile_rows; ++r) {
    const KtSatTile *row = s->tiles[r];
    if (KtNat32(row[0].y0) >= y) break;
    for (KtNat32 c = c0; c < s->tile_columns; ++c) {
      const KtSatTile *tile = &row[c];
      if (KtNat32(tile->x0) >= x) break;
      const bool right = KtNat32(tile->x1) <= x, below = KtNat32(tile->y1) <= y;
      double v[4];
      if (right && below) {
        for (KtNat32 k = 0; k < m; ++k) v[k] = tile->totals[k];
      } else if (right) {
        si_get_boundary_column(tile, KtInt32(y) - tile->y0, m, v);
      } else if (below) {
        si_get_boundary_row(tile, KtInt32(x) - tile->x0, m, v);
      } else {
        cell(tile, KtInt32(x) - tile->x0, KtInt32(y) - tile->y0, m, v);
      }
      for (KtNat32 k = 0; k < m; ++k) out[k] += v[k];
    }
  }
}

KtNat32 clamp_trunc(double v) noexcept { return KtNat32(std::clamp(v, 0.0, 4294967295.0)); }

// The rectangle of a sum: its lattice bounds, fractional corners and first tile.
struct Rect {
  double sw0, sw1, th0, th1;
  KtNat32 x0, x1, y0, y1;
  KtNat32 c0, c1, r0, r1;
};

Rect rect_of(const KtTiledSat *s, const KtFloat rectangle[4]) noexcept {
  const KtNat32 W = s->width, H = s->height;
  KtFloat r[4];  // what lies beyond the image is clamped to it, never read
  for (int k = 0; k < 4; ++k) r[k] = std::isnan(rectangle[k]) ? 0.0f : std::clamp(rectangle[k], 0.0f, 1.0f);
  Rect q;
  q.sw0 = double(r[0]) * W, q.sw1 = double(r[1]) * W, q.th0 = double(r[2]) * H, q.th1 = double(r[3]) * H;
  q.x0 = clamp_trunc(q.sw0), q.x1 = std::min(clamp_trunc(q.sw1) + 1, W);
  q.y0 = clamp_trunc(q.th0), q.y1 = std::min(clamp_trunc(q.th1) + 1, H);
  q.c0 = clamp_trunc(double(r[0]) * (W - 1)) / s->tile_width;
  q.c1 = std::min(clamp_trunc(double(r[1]) * (W - 1)) + 1, W - 1) / s->tile_width;
  q.r0 = clamp_trunc(double(r[2]) * (H - 1)) / s->tile_height;
  q.r1 = std::min(clamp_trunc(double(r[3]) * (H - 1)) + 1, H - 1) / s->tile_height;
  return q;
}

// Sums over integer corners across tiles: G(x1, y1) - G(x0, y1) - G(x1, y0) + G(x0, y0).
void sample_sat_tiles(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  double g11[4], g01[4], g10[4], g00[4];
  gathered(s, q.r0, q.c0, q.x1, q.y1, m, g11), gathered(s, q.r0, q.c0, q.x0, q.y1, m, g01);
  gathered(s, q.r0, q.c0, q.x1, q.y0, m, g10), gathered(s, q.r0, q.c0, q.x0, q.y0, m, g00);
  for (KtNat32 k = 0; k < m; ++k) out[k] = ((g11[k] - g01[k]) - g10[k]) + g00[k];
}
void si_sample_1comp_sat_tiles(const KtTiledSat *s, const Rect &q, double *out) noexcept {
  sample_sat_tiles(s, q, 1, out);
}
void si_sample_3comp_sat_tiles(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  sample_sat_tiles(s, q, m, out);
}

// The sums at integer corners inside one tile, in the cell type's own
// arithmetic (8-bit sums as unsigned 32-bit differences).
void same_tile_corners(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  const KtSatTile *tile = &s->tiles[q.r0][q.c0];
  const KtInt32 i0 = KtInt32(q.x0) - tile->x0, i1 = KtInt32(q.x1) - tile->x0;
  const KtInt32 j0 = KtInt32(q.y0) - tile->y0, j1 = KtInt32(q.y1) - tile->y0;
  if (tile->cell_type == 1) {
    const auto *c = static_cast<const KtNat32 *>(tile->cells);
    const size_t n = size_t(tile->components), a = size_t(j0) * tile->row_stride, b = size_t(j1) * tile->row_stride;
    for (KtNat32 k = 0; k < m; ++k)
      out[k] = double(KtNat32(c[b + i1 * n + k] - c[b + i0 * n + k] - c[a + i1 * n + k] + c[a + i0 * n + k]));
    return;
  }
  double g11[4], g01[4], g10[4], g00[4];
  cell(tile, i1, j1, m, g11), cell(tile, i0, j1, m, g01), cell(tile, i1, j0, m, g10), cell(tile, i0, j0, m, g00);
  for (KtNat32 k = 0; k < m; ++k) {
    if (tile->cell_type == 2)  // float arithmetic, each step rounded to float
      out[k] = KtFloat(KtFloat(KtFloat(g11[k] - g01[k]) - KtFloat(g10[k])) + KtFloat(g00[k]));
    else
      out[k] = double(KtFloat(((g11[k] - g01[k]) - g10[k]) + g00[k]));
  }
}

// One interpolated lattice value (1 - g)((1 - f) a + f b) + g((1 - f) c + f d)
// from the four lattice values around the point.
template <KtNat32 m>
void interpolate_value(const double *a, const double *b, const double *c, const double *d, double f, double g,
                       double *out) noexcept {
  for (KtNat32 k = 0; k < m; ++k) out[k] = (1 - g) * ((1 - f) * a[k] + f * b[k]) + g * ((1 - f) * c[k] + f * d[k]);
}
void si_interpolate_1comp_value(const double *a, const double *b, const double *c, const double *d, double f,
                                double g, double *out) noexcept {
  interpolate_value<1>(a, b, c, d, f, g, out);
}
void si_interpolate_3comp_value(const double *a, const double *b, const double *c, const double *d, double f,
                                double g, double *out) noexcept {
  interpolate_value<3>(a, b, c, d, f, g, out);
}
void si_interpolate_4comp_value(const double *a, const double *b, const double *c, const double *d, double f,
                                double g, double *out) noexcept {
  interpolate_value<4>(a, b, c, d, f, g, out);
}
void interpolate(KtNat32 m, const double *a, const double *b, const double *c, const double *d, double f, double g,
                 double *out) noexcept {
  if (m == 1) si_interpolate_1comp_value(a, b, c, d, f, g, out);
  else if (m == 3) si_interpolate_3comp_value(a, b, c, d, f, g, out);
  else si_interpolate_4comp_value(a, b, c, d, f, g, out);
}

// The exact integral over a rectangle with fractional corners:
// V(b) - V(left) - V(top) + V(a), each V bilinear between lattice values
// that `lattice` reads.
template <typename Lattice>
void fractional_sums(const KtTiledSat *s, const Rect &q, KtNat32 m, Lattice lattice, double *out) noexcept {
  const auto value = [&](double fx, double fy, double *v) {
    const KtNat32 x = clamp_trunc(fx), y = clamp_trunc(fy);
    const KtNat32 xn = std::min(x + 1, s->width), yn = std::min(y + 1, s->height);
    double a[4], b[4], c[4], d[4];
    lattice(x, y, a), lattice(xn, y, b), lattice(x, yn, c), lattice(xn, yn, d);
    interpolate(m, a, b, c, d, fx - x, fy - y, v);
  };
  double v11[4], v01[4], v10[4], v00[4];
  value(q.sw1, q.th1, v11), value(q.sw0, q.th1, v01), value(q.sw1, q.th0, v10), value(q.sw0, q.th0, v00);
  for (KtNat32 k = 0; k < m; ++k) out[k] = v11[k] - v01[k] - v10[k] + v00[k];
}

// Interpolated sums inside one tile: the lattice values are the tile's cells.
void same_tile_area(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  const KtSatTile *tile = &s->tiles[q.r0][q.c0];
  fractional_sums(s, q, m, [&](KtNat32 x, KtNat32 y, double *v) {
    // The corners lie in the tile by the tile range's rounding; clamped
    // so rounding at a border cannot read past the cells.
    cell(tile, std::clamp(KtInt32(x) - tile->x0, 0, tile->tile_width), std::clamp(KtInt32(y) - tile->y0, 0, tile->tile_height), m, v);
  }, out);
}
void si_1comp_sat_area_same_tile(const KtTiledSat *s, const Rect &q, double *out) noexcept {
  same_tile_area(s, q, 1, out);
}
void si_3comp_sat_area_same_tile(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  same_tile_area(s, q, m, out);
}

// Interpolated sums across tiles: the lattice values are gathered.
void interpolate_sat_tiles(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  fractional_sums(s, q, m, [&](KtNat32 x, KtNat32 y, double *v) { gathered(s, q.r0, q.c0, x, y, m, v); }, out);
}
void si_interpolate_1comp_sat_tiles(const KtTiledSat *s, const Rect &q, double *out) noexcept {
  interpolate_sat_tiles(s, q, 1, out);
}
void si_interpolate_3comp_sat_tiles(const KtTiledSat *s, const Rect &q, KtNat32 m, double *out) noexcept {
  interpolate_sat_tiles(s, q, m, out);
}

// The rectangle's sums of the first m components (1, 3 or 4) with its area added.
void rectangle_sums(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtNat32 m, double *sums,
                    KtFloat *area) noexcept {
  const KtTiledSat *s = table_of(t);
  const Rect q = rect_of(s, r);
  const bool one_tile = q.c0 == q.c1 && q.r0 == q.r1;
  if (KtInt32(q.x1 - q.x0) > threshold || KtInt32(q.y1 - q.y0) > threshold) {
    if (one_tile) same_tile_corners(s, q, m, sums);
    else if (m == 1) si_sample_1comp_sat_tiles(s, q, sums);
    else si_sample_3comp_sat_tiles(s, q, m, sums);
    *area += KtFloat(double(q.x1 - q.x0) * double(q.y1 - q.y0));
    return;
  }
  if (one_tile) m == 1 ? si_1comp_sat_area_same_tile(s, q, sums) : si_3comp_sat_area_same_tile(s, q, m, sums);
  else m == 1 ? si_interpolate_1comp_sat_tiles(s, q, sums) : si_interpolate_3comp_sat_tiles(s, q, m, sums);
  *area += KtFloat((q.sw1 - q.sw0) * (q.th1 - q.th0));
}

template <int count>
void area(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *out, KtFloat *a) noexcept {
  double s[4] = {};
  const KtNat32 n = table_of(t)->components;
  const KtNat32 m = count == 1 || n == 1 ? 1 : count == 4 && n == 4 ? 4 : 3;
  rectangle_sums(t, r, threshold, m, s, a);
  const auto colour = [](double v) { return KtFloat(v < 0 ? 0 : v); };
  if (count == 1) {
    out[0] = colour(s[0]);
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = colour(m == 1 ? s[0] : s[k]);
  if (count == 4) out[3] = m == 4 ? KtFloat(s[3]) : 1.0f;
}

// One pixel's value from the tile's four cells around it, m components.
template <KtNat32 m>
void sample_point(const KtSatTile *tile, KtInt32 i, KtInt32 j, double *v) noexcept {
  double a[4], b[4], c[4], d[4];
  cell(tile, i + 1, j + 1, m, a), cell(tile, i, j + 1, m, b), cell(tile, i + 1, j, m, c), cell(tile, i, j, m, d);
  for (KtNat32 k = 0; k < m; ++k) v[k] = double(KtFloat(a[k] - b[k] - c[k] + d[k]));
}
void si_tiled_sat_1comp_sample_point(const KtSatTile *tile, KtInt32 i, KtInt32 j, double *v) noexcept {
  sample_point<1>(tile, i, j, v);
}
void si_tiled_sat_3comp_sample_point(const KtSatTile *tile, KtInt32 i, KtInt32 j, double *v) noexcept {
  sample_point<3>(tile, i, j, v);
}
void si_tiled_sat_4comp_sample_point(const KtSatTile *tile, KtInt32 i, KtInt32 j, double *v) noexcept {
  sample_point<4>(tile, i, j, v);
}

// The pixel under s, t as doubles, m components; false for none.
bool point(const KtTexture *t, KtNat32 count, KtFloat s, KtFloat u, double *v, KtNat32 *m) noexcept {
  const KtTiledSat *table = table_of(t);
  if (!table) return false;
  KtNat32 x = KtNat32(std::max(KtFloat(table->width) * s, 0.0f)), y = KtNat32(std::max(KtFloat(table->height) * u, 0.0f));
  if (x + 1 > table->width) x = 0;
  if (y + 1 > table->height) y = 0;
  const KtSatTile *tile = &table->tiles[y / table->tile_height][x / table->tile_width];
  *m = std::min<KtNat32>(tile->components, count);
  const KtInt32 i = KtInt32(x) - tile->x0, j = KtInt32(y) - tile->y0;
  if (*m == 1) si_tiled_sat_1comp_sample_point(tile, i, j, v);
  else if (*m == 3) si_tiled_sat_3comp_sample_point(tile, i, j, v);
  else if (*m == 4) si_tiled_sat_4comp_sample_point(tile, i, j, v);
  else return false;
  return true;
}

}  // namespace

void si_free_sat_tile(KtSatTile *tile) noexcept {
  KiDeallocate(tile->cells);
  KiDeallocate(tile->totals);
  tile->cells = nullptr, tile->totals = nullptr;
}

KtStatus kv_si_tiled_sat_create(KtTexture *t, KtNat32 kind) noexcept {
  if (!t || !t->width || !t->height || t->width > 16384 || t->height > 16384 || !t->components || !t->pixels ||
      kind < KI_TEXTURE_TILED_SUMMED_AREA || kind > KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA)
    return KI_STATUS_BAD_ARGUMENT;
  auto *s = static_cast<KtTiledSat *>(KiAllocate(sizeof(KtTiledSat)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  const KtNat32 W = t->width, H = t->height, n = t->components;
  s->kind = KtInt32(kind), s->width = W, s->height = H, s->components = n;
  t->inv_width = 1.0 / W, t->inv_height = 1.0 / H;
  t->half_texel_s = KtFloat(0.5 / W), t->half_texel_t = KtFloat(0.5 / H);
  s->last_column = W - 1, s->last_row = H - 1;
  const KtShadingModuleContext *c = kv_si_context();
  KtNat32 side = kind == KI_TEXTURE_TILED_SUMMED_AREA ? (c ? std::min<KtNat32>(c->sat_tile_side_8bit, 4096) : 4096)
                 : kind == KI_TEXTURE_TILED_FLOAT_SUMMED_AREA ? (c ? c->sat_tile_side_float[0] : 512)
                                                               : (c ? c->sat_tile_side_float[1] : 512);
  if (!side) side = 1;
  s->tile_width = s->tile_height = side;
  s->tile_rows = KtNat32(std::ceil(KtFloat(H) / KtFloat(side)));
  s->tile_columns = KtNat32(std::ceil(KtFloat(W) / KtFloat(side)));
  const KtInt32 type = kind == KI_TEXTURE_TILED_SUMMED_AREA ? 1 : kind == KI_TEXTURE_TILED_FLOAT_SUMMED_AREA ? 2 : 3;
  s->totals = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  s->tiles = static_cast<KtSatTile **>(KiAllocate(s->tile_rows * sizeof(KtSatTile *)));
  bool ok = s->totals && s->tiles;
  if (s->tiles) std::memset(s->tiles, 0, s->tile_rows * sizeof(KtSatTile *));
  if (s->totals) std::memset(s->totals, 0, n * sizeof(KtDouble));
  for (KtNat32 r = 0, y0 = 0; ok && r < s->tile_rows; ++r) {
    const KtNat32 th = std::min(side, H - y0);
    auto *row = static_cast<KtSatTile *>(KiAllocate(s->tile_columns * sizeof(KtSatTile)));
    if (!(ok = row != nullptr)) break;
    std::memset(row, 0, s->tile_columns * sizeof(KtSatTile));
    s->tiles[r] = row;
    for (KtNat32 col = 0, x0 = 0; ok && col < s->tile_columns; ++col) {
      const KtNat32 tw = std::min(side, W - x0);
      KtSatTile *tile = &row[col];
      tile->cell_type = type;
      tile->x0 = KtInt32(x0), tile->y0 = KtInt32(y0);
      tile->columns = KtInt32(tw + 1), tile->rows = KtInt32(th + 1);
      tile->components = KtInt32(n);
      tile->row_stride = KtInt32(n * (tw + 1));
      tile->tile_width = KtInt32(tw), tile->tile_height = KtInt32(th);
      tile->last_column_offset = KtInt32(n * tw), tile->last_row_offset = tile->row_stride * KtInt32(th);
      tile->x1 = KtInt32(x0 + tw), tile->y1 = KtInt32(y0 + th);
      if (type == 1) set_getters(tile, si_tiled_sat_get_nat32, si_tiled_sat_get_nat32_3comp, si_tiled_sat_get_nat32_4comp);
      else if (type == 2)
        set_getters(tile, si_tiled_sat_get_single, si_tiled_sat_get_single_3comp, si_tiled_sat_get_single_4comp);
      else set_getters(tile, si_tiled_sat_get_double, si_tiled_sat_get_double_3comp, si_tiled_sat_get_double_4comp);
      tile->cells = KiAllocate(size_t(tw + 1) * (th + 1) * n * cell_bytes(type));
      tile->totals = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
      if (!(ok = tile->cells && tile->totals)) break;
      if (type == 1) fill<KtNat32>(tile, static_cast<const KtNat8 *>(t->pixels), W);
      else if (type == 2) fill<KtFloat>(tile, static_cast<const KtFloat *>(t->pixels), W);
      else fill<KtDouble>(tile, static_cast<const KtFloat *>(t->pixels), W);
      for (KtNat32 k = 0; k < n; ++k) s->totals[k] += tile->totals[k];
      x0 += tw;
    }
    y0 += th;
  }
  if (!ok) {
    free_table(s);
    return KI_STATUS_NO_MEMORY;
  }
  t->sat_scale = (type == 1 ? kByte : 1.0) / (double(W) * double(H));
  for (KtNat32 k = 0; k < n; ++k) t->average_colour[k] = KtFloat(s->totals[k] * t->sat_scale);
  t->sat = s;
  t->area_colour_4 = kv_si_get_4comp_tiled_sat_area_colour;
  t->area_colour_3 = kv_si_get_3comp_tiled_sat_area_colour;
  t->area_colour_1 = kv_si_get_1comp_tiled_sat_area_colour;
  return KI_STATUS_OK;
}

KtStatus kv_si_tiled_sat_destroy(KtTexture *t) noexcept {
  if (!t || !t->sat) return KI_STATUS_BAD_ARGUMENT;
  free_table(static_cast<KtTiledSat *>(t->sat));
  t->sat = nullptr;
  return KI_STATUS_OK;
}

void kv_si_tiled_sat_sum(const KtTexture *t, KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1, KtDouble *out) noexcept {
  const KtTiledSat *s = table_of(t);
  Rect q{};
  q.x0 = x0, q.x1 = x1, q.y0 = y0, q.y1 = y1, q.r0 = y0 / s->tile_height, q.c0 = x0 / s->tile_width;
  sample_sat_tiles(s, q, s->components, out);
}

void kv_si_tiled_sat_sample_point_float(const KtTexture *t, KtNat32 count, KtFloat s, KtFloat u,
                                        KtFloat *out) noexcept {
  double v[4];
  KtNat32 m;
  if (!point(t, count, s, u, v, &m)) return;
  const bool bytes = table_of(t)->kind == KI_TEXTURE_TILED_SUMMED_AREA;
  for (KtNat32 k = 0; k < m; ++k) out[k] = bytes ? KtFloat(v[k]) * 0.003921569f : KtFloat(v[k]);
  if (m == 1 && count >= 3) out[1] = out[2] = out[0];
  if (m < 4 && count == 4) out[3] = 1.0f;
}

void kv_si_tiled_sat_sample_point_nat(const KtTexture *t, KtNat32 count, KtFloat s, KtFloat u, KtNat8 *out) noexcept {
  double v[4];
  KtNat32 m;
  if (!point(t, count, s, u, v, &m)) return;
  const bool bytes = table_of(t)->kind == KI_TEXTURE_TILED_SUMMED_AREA;
  // Float values outside 0..1 clamp to the byte range rather than wrap.
  for (KtNat32 k = 0; k < m; ++k) out[k] = KtNat8(std::clamp<double>(bytes ? v[k] : std::trunc(KtFloat(v[k]) * 255.0f), 0, 255));
  if (m == 1 && count >= 3) out[1] = out[2] = out[0];
  if (m < 4 && count == 4) out[3] = 255;
}

void kv_si_get_1comp_tiled_sat_area_colour(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *out,
                                           KtFloat *a) noexcept {
  area<1>(t, r, threshold, out, a);
}
void kv_si_get_3comp_tiled_sat_area_colour(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *out,
                                           KtFloat *a) noexcept {
  area<3>(t, r, threshold, out, a);
}
void kv_si_get_4comp_tiled_sat_area_colour(const KtTexture *t, const KtFloat r[4], KtInt32 threshold, KtFloat *out,
                                           KtFloat *a) noexcept {
  area<4>(t, r, threshold, out, a);
}

void si_setup_tiled_format(KtTexture *t, KtNat32 w, KtNat32 h) noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  if (!c) return;
  const KtNat32 floats = c->sat_float_kind == 1 ? KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA : KI_TEXTURE_TILED_FLOAT_SUMMED_AREA;
  if (c->sat_tile_all == 1) {
    if (t->kind == KI_TEXTURE_SUMMED_AREA) t->kind = KI_TEXTURE_TILED_SUMMED_AREA;
    else if (t->kind == KI_TEXTURE_FLOAT_SUMMED_AREA) t->kind = floats;
  } else if (t->kind == KI_TEXTURE_SUMMED_AREA && (w > c->sat_tile_above_8bit || h > c->sat_tile_above_8bit)) {
    t->kind = KI_TEXTURE_TILED_SUMMED_AREA;
  } else if (t->kind == KI_TEXTURE_FLOAT_SUMMED_AREA && (w > c->sat_tile_above_float || h > c->sat_tile_above_float)) {
    t->kind = floats;
  }
}
