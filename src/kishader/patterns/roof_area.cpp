/*
** Roof-tile area sampling: the footprint's colour from its gap fraction,
** a blend of the two tile colours either side of the nearest boundary
** (the mix factor), a fade of relief and colour variation as the
** footprint grows, a fade to the mean tile colour for footprints of
** several tiles, and, for the flat, diamond and hexagonal shapes, a
** blend with the point sample for small footprints.
**
** A footprint of no size for a shape that starts blending at 0 takes the
** point sample at its centre (else the caller's colour would be kept).
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/roof.h"

using kv_si_roof::frac;
using kv_si_roof::mod2;

namespace {

using R = KtRoofTiles;

// Moves into towards the other colour: f = 0 leaves it alone and f = 1 reaches towards.
void mix(KtFloat *into, const KtFloat *towards, KtFloat f) noexcept {
  for (int i = 0; i < 3; ++i) into[i] = into[i] + (towards[i] - into[i]) * f;
}

// Enlarges an extent above 0.15 tiles to 4 e - 0.45 about its centre.
void enlarge(KtFloat &lo, KtFloat &hi, KtFloat &extent, KtFloat centre) noexcept {
  // The two formulas meet at 0.15, where 4 * 0.15 - 0.45 is again 0.15, so the result does not
  // jump as a footprint grows. An extent of 0.3 becomes 0.75.
  if (double(extent) <= 0.15) return;
  extent = 4.0f * extent - 0.45f;
  lo = KtFloat(double(centre) - 0.5 * double(extent));
  hi = KtFloat(double(centre) + 0.5 * double(extent));
}

// Widens the interval about its own centre; one already wide enough is untouched.
void at_least(KtFloat &lo, KtFloat &hi, KtFloat &extent, KtFloat least) noexcept {
  if (!(least > extent)) return;
  const KtFloat centre = 0.5f * (lo + hi);
  extent = least;
  lo = centre - 0.5f * least;
  hi = centre + 0.5f * least;
}

// The footprint centre's row position of the flat, diamond, hexagonal and
// scalloped shapes: y in the row and x in the column of its stagger.
void staggered_cell(KtFloat uc, KtFloat vc, KtFloat *x, KtFloat *y) noexcept {
  // Rows alternate with a period of two, the second shifted by half a column. For uc = 2.7 and vc
  // = 3.25, q is 1.25, so y is 0.25 and x is the fraction of 2.2, which is 0.2.
  const KtFloat q = mod2(vc);
  if (!(q < 1.0f)) {
    *y = q > 1.0f ? q - 1.0f : q;
    *x = frac(double(uc) - 0.5);
  } else {
    *y = q;
    *x = frac(uc);
  }
}

// Axis 1 means the nearest side lies between rows, so only v moves; otherwise only u moves.
void place(KtInt32 axis, KtFloat offset, KtFloat uc, KtFloat vc, KtFloat *pu, KtFloat *pv) noexcept {
  *pu = axis == 1 ? uc : uc + offset;
  *pv = axis == 1 ? vc + offset : vc;
}

// The second sample across the V of the diamond and hexagonal shapes.
void across_v(KtFloat o, KtFloat uc, KtFloat vc, KtFloat fu, KtFloat y, KtFloat *pu, KtFloat *pv) noexcept {
  // o is the signed distance along v from the slanted line. Below the line the sample goes to the
  // row's end at the nearer column side, otherwise to the row's start at mid-column. Either place
  // lies across the line from the centre.
  if (o < 0.0f) {
    *pv = vc + 1.0f - y;
    *pu = uc - fu + (fu >= 0.5f ? 1.0f : 0.0f);
  } else {
    *pv = vc - y;
    *pu = uc - fu + 0.5f;
  }
}

// The waved shapes: the row displaced by the profile, then the vertical
// lines where the relief changes abruptly.
struct Wave {
  KtFloat (*displacement)(KtFloat fu) noexcept;
  // Entries tested at every detail come first, and always + detailed must not exceed the array's
  // length, because waved_mix reads that many.
  const KtFloat *lines;
  KtInt32 always, detailed;  // lines tested always, then only for detail above the threshold
  double threshold;
  KtFloat cap, rough_cap;  // cap above and at or below the threshold
};

// Tests the cell sides first, then lets a vertical line replace that answer only when its factor
// is smaller. Both outputs are written even when the result is 1, so the caller must look at the
// factor before using them.
KtFloat waved_mix(const Wave &wave, KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, KtFloat *pu,
                  KtFloat *pv) noexcept {
  const KtFloat iu = std::floor(uc), fu = uc - iu;
  // Displacing v by the profile straightens the waved row edges, so the rectangular cell test can
  // be used on them.
  const KtFloat lv = vc + wave.displacement(fu), y = frac(lv);
  KtInt32 axis = 1;
  KtFloat offset = 0.0f;
  const KtFloat m = find_mix_factor_core(&axis, &offset, fu, y, du, dv), half = 0.5f * du;
  const bool fine = double(detail) > wave.threshold;
  const KtFloat cap = fine ? wave.cap : wave.rough_cap;
  KtFloat best = m;
  const KtInt32 lines = wave.always + (fine ? wave.detailed : 0);
  for (KtInt32 i = 0; i < lines; ++i) line_mix_factor(iu, &best, pu, fu, wave.lines[i], half, cap);
  *pv = lv;
  // best drops below m only if a line won, and line_mix_factor has then already set pu.
  if (best < m) return best;
  if (axis == 1) {
    *pu = uc;
    *pv = lv + offset;
  } else {
    *pu = offset > 0.0f ? iu + 1.0f + std::min(half, cap) : iu - std::min(half, cap);
  }
  return m;
}

KtFloat classic_displacement(KtFloat fu) noexcept { return 0.35f * kv_si_roof::roma_wave(fu); }
KtFloat espana_displacement(KtFloat fu) noexcept { return KtFloat(0.065 * kv_si_roof::espana_wave(fu)); }
KtFloat spanish_displacement(KtFloat fu) noexcept { return 0.5f * kv_si_roof::spanish_wave(fu); }

// The first entry is the one tested at every detail; the rest are the finer steps.
constexpr KtFloat kClassicLines[] = {0.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.8f, 0.7f, 0.6f};
constexpr KtFloat kEspanaLines[] = {0.5f};
constexpr KtFloat kSpanishLines[] = {0.65f};
constexpr KtFloat kRomaLines[] = {0.5f, 0.17f, 0.83f, 0.33f, 0.67f};

// Each cap is slightly less than the narrowest gap between the lines in use, so the second sample
// cannot jump past the next one. Classic's lines are 0.1 apart and its cap is 0.098; Roma's
// closest are 0.16 apart, with 0.158.
constexpr Wave kClassic{classic_displacement, kClassicLines, 1, 8, 0.1, 0.098f, 0.48f};
constexpr Wave kEspana{espana_displacement, kEspanaLines, 0, 1, 0.0, 0.48f, 0.98f};
constexpr Wave kSpanish{spanish_displacement, kSpanishLines, 0, 1, 0.0, 0.348f, 0.98f};
constexpr Wave kRoma{classic_displacement, kRomaLines, 1, 4, 0.0, 0.158f, 0.48f};

}  // namespace

KtFloat find_mix_factor_core(KtInt32 *axis, KtFloat *offset, KtFloat x, KtFloat y, KtFloat du, KtFloat dv) noexcept {
  const KtFloat hu = 0.5f * du, hv = 0.5f * dv;
  KtFloat m = 1.0f, at = 0.0f;
  KtInt32 across = 1;
  // With y = 0.1 and dv = 0.4 the footprint reaches 0.1 past the row's start, so 0.3 / 0.4 = 0.75
  // of it lies on this side and the offset is -0.75. A zero extent reaches no side, so nothing is
  // divided by it.
  if (hv > y) {
    m = (y + hv) / dv;
    at = -m;
  }
  if (double(y) > 1.0 - double(hv)) {
    const KtFloat c = (1.0f - y + hv) / dv;
    if (c < m) m = c, at = c;
  }
  // A column side wins only with a strictly smaller factor; on a tie the row side stays.
  if (hu > x) {
    const KtFloat c = (x + hu) / du;
    if (c < m) m = c, at = -c, across = 0;
  }
  if (double(x) > 1.0 - double(hu)) {
    const KtFloat c = (1.0f - x + hu) / du;
    if (c < m) m = c, at = c, across = 0;
  }
  *axis = across;
  *offset = at;
  return m;
}

void line_mix_factor(KtFloat base, KtFloat *best, KtFloat *position, KtFloat p, KtFloat line, KtFloat half,
                     KtFloat cap) noexcept {
  const KtFloat dist = std::fabs(line - p);
  // Also stops a zero half extent before the division below. For p = 0.4, line = 0.5 and half =
  // 0.3 the factor is 0.4 / 0.6, about 0.67.
  if (!(dist < half)) return;
  const KtFloat c = (dist + half) / (2.0f * half);
  if (!(c < *best)) return;
  *best = c;
  *position = line > p ? base + line + std::min(half, cap) : base + line - std::min(half, cap);
}

KtFloat find_mix_factor_flat(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat, const R *, KtFloat *pu,
                             KtFloat *pv) noexcept {
  KtFloat x, y, offset = 0.0f;
  staggered_cell(uc, vc, &x, &y);
  KtInt32 axis = 1;
  const KtFloat m = find_mix_factor_core(&axis, &offset, x, y, du, dv);
  if (m < 1.0f) place(axis, offset, uc, vc, pu, pv);
  return m;
}

KtFloat find_mix_factor_scalloped(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat, const R *r, KtFloat *pu,
                                  KtFloat *pv) noexcept {
  KtFloat x, y, offset = 0.0f, m;
  staggered_cell(uc, vc, &x, &y);
  const KtFloat k = r->scallop_radius + r->edge_fraction;
  KtInt32 axis = 1;
  // Splits the row into a straight part and a rounded end. In the straight part y is stretched to
  // fill the cell and only column sides count, so a row side sets the factor back to 1.
  if (1.0 - double(k) > double(y)) {
    m = find_mix_factor_core(&axis, &offset, x, y / (1.0f - k), du, dv);
    if (axis == 1) m = 1.0f;
  } else {
    const KtFloat d = std::max(du, dv), dx = (x - 0.5f) * r->pitch_ratio, dy = y - (1.0f - k);
    const KtFloat rr = std::sqrt(dx * dx + 2.0f * dy * dy);
    m = std::max((0.5f * (r->near_edge_hi + r->far_edge_hi) + 0.5f * d - rr) / d, 0.0f);
    axis = 1;
    offset = 0.4f;
  }
  if (m < 1.0f) place(axis, offset, uc, vc, pu, pv);
  return m;
}

KtFloat find_mix_factor_diamond(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat, const R *r, KtFloat *pu,
                                KtFloat *pv) noexcept {
  KtFloat fu, y;
  staggered_cell(uc, vc, &fu, &y);
  const KtFloat d = std::max(du, dv), dist = fu <= 0.5f ? fu : 1.0f - fu, o = y - dist * r->slope;
  KtFloat m = 1.0f;
  // The factor runs from 0.5 with the centre on the slanted line to 1 where the footprint just
  // touches it.
  if (0.5 * double(d) > double(std::fabs(o))) m = (std::fabs(o) + 0.5f * d) / d;
  if (m < 1.0f) across_v(o, uc, vc, fu, y, pu, pv);
  return m;
}

KtFloat find_mix_factor_hexagonal(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat, const R *r, KtFloat *pu,
                                  KtFloat *pv) noexcept {
  KtFloat fu, y;
  staggered_cell(uc, vc, &fu, &y);
  const KtFloat d = std::max(du, dv), dist = fu <= 0.5f ? fu : 1.0f - fu, o = y - dist * r->slope, h = 0.5f * d;
  const KtFloat m1 = h > std::fabs(o) ? (std::fabs(o) + h) / d : 1.0f;
  // Above the slanted line the neighbours meet at mid-column, where dist is 0.5. With dist = 0.4
  // and d = 0.4 the factor is (0.1 + 0.2) / 0.4 = 0.75. The smaller of m1 and m2 decides which
  // boundary is used.
  const KtFloat m2 = o > 0.0f ? KtFloat((0.5 - double(dist) + double(h)) / double(d)) : 1.0f;
  if (m2 > m1) {
    across_v(o, uc, vc, fu, y, pu, pv);
    return m1;
  }
  if (m2 < 1.0f) {
    *pv = vc + 1.0f - y;
    *pu = uc - fu + (fu <= 0.5f ? 1.0f : 0.0f);
    return m2;
  }
  return m1;
}

KtFloat find_mix_factor_classic(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, const R *,
                                KtFloat *pu, KtFloat *pv) noexcept {
  return waved_mix(kClassic, uc, vc, du, dv, detail, pu, pv);
}
KtFloat find_mix_factor_espana(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, const R *, KtFloat *pu,
                               KtFloat *pv) noexcept {
  return waved_mix(kEspana, uc, vc, du, dv, detail, pu, pv);
}
KtFloat find_mix_factor_spanish(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, const R *,
                                KtFloat *pu, KtFloat *pv) noexcept {
  return waved_mix(kSpanish, uc, vc, du, dv, detail, pu, pv);
}
KtFloat find_mix_factor_roma(KtFloat uc, KtFloat vc, KtFloat du, KtFloat dv, KtFloat detail, const R *, KtFloat *pu,
                             KtFloat *pv) noexcept {
  return waved_mix(kRoma, uc, vc, du, dv, detail, pu, pv);
}

// Takes s0, s1, t0, t1 in texture units and works in tile pitches. The gap share is applied last,
// over a tile colour already blended across the nearest boundary and faded to the mean.
void kv_si_roof_footprint_colour(const KtRoofTiles *r, const KtDouble *range, KtFloat *colour) noexcept {
  if (!(std::isfinite(range[0]) && std::isfinite(range[1]) && std::isfinite(range[2]) && std::isfinite(range[3]))) {
    kv_si_roof_point_colour(r, KtFloat(0.5 * (range[0] + range[1])), KtFloat(0.5 * (range[2] + range[3])), colour);
    return;
  }
  KtFloat u0 = KtFloat(range[0]) * r->inv_column_pitch, u1 = KtFloat(range[1]) * r->inv_column_pitch;
  KtFloat v0 = KtFloat(range[2]) * r->inv_row_pitch, v1 = KtFloat(range[3]) * r->inv_row_pitch;
  KtFloat du = u1 - u0, dv = v1 - v0;
  const KtFloat uc = 0.5f * (u0 + u1), vc = 0.5f * (v0 + v1);
  // The centres were taken beforehand and stay valid, because the enlargement is symmetric. All
  // width thresholds below see the enlarged size: the mean colour at 7.5 is reached by a real
  // extent of about 1.99 tiles.
  enlarge(u0, u1, du, uc);
  enlarge(v0, v1, dv, vc);
  const KtFloat w = std::max(du, dv);
  const KtFloat detail =
      w <= r->detail_fade_start ? 1.0f : std::max(1.0f - (w - r->detail_fade_start) * r->detail_fade_rate, 0.1f);
  KtFloat analytic[3] = {0.0f, 0.0f, 0.0f};
  if (w > r->blend_start) {
    // w keeps its earlier value, so the minimum extents affect the integration and the mix factor
    // but not the fades.
    at_least(u0, u1, du, r->min_extent_u);
    at_least(v0, v1, dv, r->min_extent_v);
    KtFloat g = r->gap_fraction_fn(u0, u1, v0, v1, r);
    // Written as a negation so that a NaN fraction also gives the edge colour.
    if (!(g < 1.0f)) {
      std::memcpy(analytic, r->edge_colour, sizeof analytic);
    } else {
      if (g < 0.0f) g = 0.0f;
      if (w >= r->mean_fade_end) {
        std::memcpy(analytic, r->mean_tile_colour, sizeof analytic);
      } else {
        KtFloat pu = uc, pv = vc, other[3];
        const KtFloat m = r->mix_factor_fn(uc, vc, du, dv, detail, r, &pu, &pv);
        // The mask is off because g already accounts for the gaps; masking here would count them
        // twice.
        r->tile_colour_fn(uc, vc, r, analytic, 0, detail);
        if (m < 1.0f) {
          r->tile_colour_fn(pu, pv, r, other, 0, detail);
          for (int i = 0; i < 3; ++i) analytic[i] = other[i] + (analytic[i] - other[i]) * m;
        }
        // The clamp is needed for the shapes whose blend_start is 0: their rate was derived from a
        // later start, so the product can slightly exceed 1 just below the end of the fade.
        mix(analytic, r->mean_tile_colour, std::clamp((w - r->blend_start) * r->mean_fade_rate, 0.0f, 1.0f));
      }
      mix(analytic, r->edge_colour, g);
    }
  }
  // Has to run before the blend below, which mixes the analytic colour into the point sample held
  // in colour.
  if (!(w > r->blend_end))
    kv_si_roof_point_colour(r, KtFloat(0.5 * (range[0] + range[1])), KtFloat(0.5 * (range[2] + range[3])), colour);
  if (w > r->blend_end) {
    std::memcpy(colour, analytic, sizeof analytic);
  } else if (w > r->blend_start) {
    // Goes from the point sample at blend_start to the analytic colour at blend_end. By default a
    // width of 0.01 gives (0.01 - 0.0073) * 229, about 0.62 analytic.
    mix(colour, analytic, (w - r->blend_start) * r->blend_rate);
  }
}
