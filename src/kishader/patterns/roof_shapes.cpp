/*
** The eight roof-tile shapes: each tile function writes the colour of
** the tile under (u, v) (u in column pitches, v in row pitches) and
** answers its mask, 1 on a tile, 0 in a gap or on an edge. Tile numbers
** are worked out in wrapping 32-bit arithmetic, so a far coordinate
** picks some table entry instead of overflowing.
*/
#include <cmath>

#include "ki/shading_utilities.h"
#include "kishader/patterns/roof.h"
#include "kishader/utilities/numeric.h"

using kv_si_roof::frac;
using kv_si_roof::mod2;

namespace {

using R = KtRoofTiles;

// x truncated towards zero, less 1 when negative (NaN: INT32_MIN).
uint32_t cell(double x) noexcept {
  const uint32_t n = uint32_t(kv_si::trunc_i32(x));
  return x < 0.0 ? kv_si::wrap_sub(n, 1u) : n;
}

uint32_t times(uint32_t a, uint32_t k) noexcept { return a * k; }

KtFloat ss(KtFloat lo, KtFloat hi, KtFloat x) noexcept { return KiSmoothStep(lo, hi, x); }

// The tile's base colour from its number, perturbed by noise at (x, y).
void base_colour(const R *r, uint32_t n, KtFloat x, KtFloat y, KtFloat detail, KtFloat *colour) noexcept {
  KtInt32 i = KtInt32(n) % kKvSiRoofTable;
  if (i < 0) i += kKvSiRoofTable;
  const KtFloat value =
      kv_si_perturbed_index(r->random_table[i], x, y, r->noise_frequency, detail * r->colour_variation);
  for (int c = 0; c < 3; ++c) colour[c] = r->tile_colour_2[c] + (r->tile_colour_1[c] - r->tile_colour_2[c]) * value;
}

// Relief: at detail 0 every tile is evenly darkened to 0.9.
void relief(KtFloat *colour, KtFloat shade, KtFloat detail) noexcept {
  const KtFloat k = shade + (0.9f - shade) * (1.0f - detail);
  for (int c = 0; c < 3; ++c) colour[c] *= k;
}

// The mask of the full-row shapes at the row fraction t'.
KtFloat row_mask(const R *r, KtFloat t) noexcept {
  return ss(r->near_edge_lo, r->near_edge_hi, t) * (1.0f - ss(r->far_edge_lo, r->far_edge_hi, t));
}

// A full-row shape's tile at the displaced row lv: colour, relief and mask.
KtFloat full_row_tile(const R *r, KtFloat u, KtFloat lv, KtFloat shade, KtFloat detail, KtFloat *colour) noexcept {
  base_colour(r, kv_si::wrap_add(times(cell(lv), 460u), cell(u)), u, lv, detail, colour);
  relief(colour, shade, detail);
  return row_mask(r, frac(lv));
}

// The staggered half rows of the flat, scalloped, diamond and hexagonal shapes.
struct HalfRow {
  KtFloat vh, y, u, fu;
  uint32_t h;
  KtInt32 odd;
};
HalfRow half_row(KtFloat u, KtFloat v) noexcept {
  HalfRow w{};
  w.vh = 0.5f * v;
  const KtFloat fv = frac(w.vh);
  w.odd = fv < 0.5f ? 0 : 1;
  w.y = w.odd ? 2.0f * (fv - 0.5f) : 2.0f * fv;
  w.u = w.odd ? u - 0.5f : u;
  w.h = kv_si::wrap_add(times(cell(w.vh), 2u), uint32_t(w.odd));
  w.fu = frac(w.u);
  return w;
}

// The tile of the next half-row, above the V or the rounded end: its
// noise position x and the column it adds; the number keeps this row's u.
void next_half_row(HalfRow &w, KtFloat *x, KtInt32 *extra) noexcept {
  if (w.odd) {
    *x = w.u + 0.5f;
    *extra = w.fu > 0.5f ? 1 : 0;
  } else {
    *x = w.u - 0.5f;
    *extra = w.fu < 0.5f ? -1 : 0;
  }
  w.h = kv_si::wrap_add(w.h, 1u);
}

uint32_t staggered_number(const HalfRow &w, KtInt32 extra) noexcept {
  return kv_si::wrap_add(kv_si::wrap_add(times(w.h, 230u), uint32_t(extra)), cell(w.u));
}

KtFloat side_gaps(const R *r, KtFloat x) noexcept {
  return ss(r->left_gap_lo, r->left_gap_hi, x) * (1.0f - ss(r->right_gap_lo, r->right_gap_hi, x));
}

// A band of gap around y' = 0.
KtFloat v_band(const R *r, KtFloat y) noexcept {
  return 1.0f - (1.0f - ss(r->far_edge_lo, r->far_edge_hi, y)) * (1.0f - ss(r->far_edge_lo, r->far_edge_hi, -y));
}

KtFloat fold(KtFloat fu) noexcept { return fu <= 0.5f ? fu : 1.0f - fu; }

KtFloat espana_slope(double x, double *l) noexcept {
  const double height = double(0.065f), bend = double(0.2288f);
  if (x >= 0.5 || std::isnan(x)) {
    *l = height * (std::sin(-5.1 * std::pow(1.0 - x, 0.7)) + 1.0);
    return KtFloat(0.408407029986392 * std::cos(2.0 * M_PI * x));
  }
  if (x > 1e-6) {
    const double p = std::pow(x, 0.7);
    *l = height * (std::sin(5.1 * p) + 1.0);
    return KtFloat(bend * p * std::cos(5.15 * p) / x);
  }
  *l = height;
  return 0.0f;
}

// An arch of the Spanish and Roma profiles: shade from the slope r.
KtFloat arch_shade(double r) noexcept { return KtFloat((0.5 * r + 0.86) / std::sqrt(r * r + 1.0)); }

}  // namespace

namespace kv_si_roof {

KtFloat roma_wave(KtFloat x) noexcept {
  if (x > 0.5f) x = 1.0f - x;
  if (x < 0.17f) return std::sqrt((0.17f - x) * (x + 0.17f));
  if (x > 0.33f) {
    const KtFloat z = 0.5f - x;
    return std::sqrt((0.17f - z) * (z + 0.17f));
  }
  return 0.0f;
}

KtFloat spanish_wave(KtFloat x) noexcept { return x < 0.65f ? std::sqrt((0.65f - x) * x) : 0.0f; }

double espana_wave(double x) noexcept {
  return x < 0.5 ? std::sin(5.1 * std::pow(x, 0.7)) : std::sin(-5.1 * std::pow(1.0 - x, 0.7));
}

}  // namespace kv_si_roof

KtFloat tile_colour_flat(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32 with_mask, KtFloat detail) noexcept {
  const HalfRow w = half_row(u, v);
  base_colour(r, staggered_number(w, 0), w.u, w.vh, detail, colour);
  if (!with_mask) return 0.0f;
  return side_gaps(r, w.fu) * ss(r->near_edge_lo, r->near_edge_hi, w.y) * (1.0f - ss(r->far_edge_lo, r->far_edge_hi, w.y));
}

KtFloat tile_colour_scalloped(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32 with_mask,
                              KtFloat detail) noexcept {
  HalfRow w = half_row(u, v);
  const KtFloat k = r->edge_fraction + r->scallop_radius;
  KtFloat mask, x = w.u;
  KtInt32 extra = 0;
  if (double(w.y) > 1.0 - double(k)) {
    const KtFloat dx = (w.fu - 0.5f) * r->pitch_ratio, dy = w.y - (1.0f - k);
    KtFloat rr = std::sqrt(dx * dx + 2.0f * dy * dy);
    if (!with_mask) rr -= 0.5f * r->edge_fraction;
    if (rr < r->near_edge_hi) {
      mask = 1.0f - ss(r->near_edge_lo, r->near_edge_hi, rr);
    } else {
      next_half_row(w, &x, &extra);
      const KtFloat b = frac(double(w.fu) + 0.5);
      mask = ss(r->left_gap_lo, r->left_gap_hi, b) * ss(r->far_edge_lo, r->far_edge_hi, rr) *
             (1.0f - ss(r->right_gap_lo, r->right_gap_hi, b));
    }
  } else {
    mask = side_gaps(r, w.fu);
  }
  base_colour(r, staggered_number(w, extra), x, w.vh, detail, colour);
  return with_mask ? mask : 0.0f;
}

KtFloat tile_colour_diamond(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32 with_mask,
                            KtFloat detail) noexcept {
  HalfRow w = half_row(u, v);
  const KtFloat y = w.y - fold(w.fu) * r->slope;
  KtFloat x = w.u;
  KtInt32 extra = 0;
  if (y > 0.0f) next_half_row(w, &x, &extra);
  base_colour(r, staggered_number(w, extra), x, w.vh, detail, colour);
  return with_mask ? v_band(r, y) : 0.0f;
}

KtFloat tile_colour_hexagonal(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32, KtFloat detail) noexcept {
  HalfRow w = half_row(u, v);
  const KtFloat d = fold(w.fu), y = w.y - d * r->slope;
  KtFloat mask = v_band(r, y);
  if (y > r->far_edge_lo) mask *= 1.0f - ss(r->right_gap_lo, r->right_gap_hi, d);
  KtInt32 extra;
  if (y >= 0.0f) {
    extra = w.fu > 0.5f ? 1 : 0;
  } else {
    extra = w.odd;
    w.h = kv_si::wrap_sub(w.h, 1u);
  }
  base_colour(r, staggered_number(w, extra), u, w.vh, detail, colour);
  return mask;
}

KtFloat tile_colour_classic(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32, KtFloat detail) noexcept {
  KtFloat u1 = mod2(v) < 1.0f ? u + 0.5f : u;
  const KtFloat fu = frac(u1), e = fu <= 0.5f ? fu : fu - 0.5f;
  double m;
  KtFloat shade;
  if (e <= 0.1f || e >= 0.4f) {
    m = 0.05, shade = 0.774f;
  } else if (e < 0.2f) {
    m = 0.05 * (0.2 - double(e)) / 0.1, shade = 0.26f;
  } else if (e < 0.3f) {
    m = 0.0, shade = 0.86f;
  } else {
    m = 0.05 * (double(e) - 0.3) / 0.1, shade = 0.97f;
  }
  const KtFloat lv = v + KtFloat(m);
  if (double(frac(lv)) > m) u1 = mod2(lv) < 1.0f ? u1 - 0.5f : u1 + 0.5f;
  return full_row_tile(r, u1, lv, shade, detail, colour);
}

KtFloat tile_colour_espana(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32, KtFloat detail) noexcept {
  double l = 0.0;
  const double g = espana_slope(frac(u), &l);
  const KtFloat shade = KtFloat(0.707 * (1.0 - g) / std::sqrt(1.0 + g * g));
  return full_row_tile(r, u, KtFloat(double(v) + l), shade, detail, colour);
}

KtFloat tile_colour_spanish(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32, KtFloat detail) noexcept {
  const KtFloat x = frac(u);
  KtFloat shade = 0.86f;
  double l = 0.0;
  if (x < 0.65f) {
    double m = 0.0;
    shade = 0.0f;
    if (x > 1e-6f) {
      m = std::sqrt(double((0.65f - x) * x));
      shade = arch_shade((0.325 - double(x)) * 0.5 / m);
    }
    shade = std::max(shade, 0.35f + 0.25f * detail);
    l = 0.5 * m;
  }
  return full_row_tile(r, u, KtFloat(double(v) + l), shade, detail, colour);
}

KtFloat tile_colour_roma(KtFloat u, KtFloat v, const R *r, KtFloat *colour, KtInt32, KtFloat detail) noexcept {
  const KtFloat unfolded = frac(u), x = unfolded > 0.5f ? 1.0f - unfolded : unfolded;
  KtFloat shade = 0.86f;
  double l = 0.0;
  if (x < 0.17f || x > 0.33f) {
    const double z = x < 0.17f ? double(x) : 0.5 - double(x);
    const double m = std::sqrt((0.17 - z) * (0.17 + z));
    double slope = x < 0.17f ? -0.35 * z / m : 0.35 * z / m;
    if (unfolded > 0.5f) slope = -slope;
    shade = arch_shade(slope);
    l = 0.35 * m;
  }
  shade = std::max(shade, 0.35f + 0.25f * detail);
  const KtFloat lv = KtFloat(double(v) + l);
  if (frac(0.5 * double(lv)) < 0.5f) u += 0.5f;
  return full_row_tile(r, u, lv, shade, detail, colour);
}
