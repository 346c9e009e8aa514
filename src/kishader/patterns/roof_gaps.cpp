/*
** Roof-tile gap integration: the fraction of a footprint rectangle in
** pattern space that falls on gaps and edges, in closed form for each
** shape. Every split into rows or periods evaluates at most three pieces
** (the two partial ends and one whole period times the count).
**
** Where the closed forms would fail the result is made sound: the Espana
** profile integral takes exactly ten steps (a step below one ulp of x
** never advanced), an ellipse slice across x = 0 is split there (the
** end-height test alone answered 0), and a diamond or hexagonal footprint
** of no width or height is classified as a point, as the flat shape does
** (the division by its area gave NaN).
*/
#include <algorithm>
#include <cmath>

#include "ki/shading_utilities.h"
#include "kishader/patterns/roof.h"
#include "kishader/utilities/numeric.h"

using kv_si_roof::frac;
using kv_si_roof::mod2;

void kv_si_roof_espana_areas(KtFloat x0, KtFloat x1, const KtFloat (&range)[2][2], KtFloat h, KtFloat *out) noexcept;

namespace {

using R = KtRoofTiles;
constexpr double kEmpty = 1e-6;

KtFloat rw(KtFloat a, KtFloat b, KtFloat c) noexcept { return KiRectWaveIntegration(a, b, c); }
bool empty(KtFloat extent) noexcept { return !(double(extent) > kEmpty); }

// A range split at whole numbers: the count of the first and last piece and the fractions.
struct Split {
  double k0, k1;
  KtFloat f0, f1;
  bool odd0;
};
Split split(KtFloat a, KtFloat b) noexcept {
  const double k0 = std::floor(double(a)), k1 = std::floor(double(b));
  return {k0, k1, KtFloat(double(a) - k0), KtFloat(double(b) - k1), std::fmod(std::fabs(k0), 2.0) == 1.0};
}

// The partial first and last pieces and the whole ones between, each evaluated once.
template <class Piece>
KtFloat pieces(const Split &s, Piece piece) noexcept {
  if (s.k0 == s.k1) return piece(s.f0, s.f1, 0);
  return piece(s.f0, 1.0f, 1) + piece(0.0f, s.f1, 2) + KtFloat(s.k1 - s.k0 - 1.0) * piece(0.0f, 1.0f, 3);
}

// Even and odd row bodies of the staggered shapes: [c, d] on rows of
// period 2 past a zone of height z at each row's start.
KtFloat even_bodies(KtFloat c, KtFloat d, KtFloat z) noexcept {
  return 2.0f * rw(0.5f * (c - z), 0.5f * (d - z), KtFloat(0.5 * (1.0 - double(z))));
}
KtFloat odd_bodies(KtFloat dv, KtFloat zone, KtFloat even) noexcept {
  const KtFloat o = dv - zone - even;
  return o < 0.0f ? 0.0f : std::min(o, dv);
}

// A side gap's length along [a, b], or a point's classification.
KtFloat side(KtFloat a, KtFloat b, KtFloat width, KtFloat du) noexcept {
  if (!empty(du)) return rw(a, b, width);
  return frac(a) < width ? 1.0f : 0.0f;
}

// The V-shaped stripe of the diamond and hexagonal shapes over one row.
KtFloat diamond_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat k, KtFloat c) noexcept {
  const KtFloat cw = KtFloat(double(c) * std::sqrt(double(k * k + 1.0f)));
  const double h0 = std::floor(2.0 * double(x0)), h1 = std::floor(2.0 * double(x1));
  const KtFloat fx0 = KtFloat(double(x0) - std::floor(double(x0))), fx1 = KtFloat(double(x1) - std::floor(double(x1)));
  const auto st = [&](KtFloat p, KtFloat q) { return kv_si_roof::slant_stripe_area(p, q, y0, y1, k, cw); };
  const bool odd0 = std::fmod(std::fabs(h0), 2.0) == 1.0, odd1 = std::fmod(std::fabs(h1), 2.0) == 1.0;
  if (h0 == h1) return odd0 ? st(1.0f - fx1, 1.0f - fx0) : st(fx0, fx1);
  return (odd0 ? st(0.0f, 1.0f - fx0) : st(fx0, 0.5f)) + (odd1 ? st(1.0f - fx1, 0.5f) : st(0.0f, fx1)) +
         KtFloat(h1 - h0 - 1.0) * st(0.0f, 0.5f);
}

// The slanted stripes over the rows [v0, v1], odd rows shifted by half a column.
KtFloat slanted_rows(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, KtFloat k, KtFloat c) noexcept {
  const Split s = split(v0, v1);
  const KtFloat x0 = s.odd0 ? u0 + 0.5f : u0, x1 = s.odd0 ? u1 + 0.5f : u1;
  return pieces(s, [&](KtFloat a, KtFloat b, int piece) {
    const KtFloat shift = piece == 2 ? 0.5f : 0.0f;
    return diamond_integration(x0 + shift, x1 + shift, a, b, k, c);
  });
}

// A footprint of no width or height: in a gap or not at its centre.
KtFloat point_gap(const R *r, KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1) noexcept {
  KtFloat colour[3];
  const KtFloat mask = r->tile_colour_fn(0.5f * (u0 + u1), 0.5f * (v0 + v1), r, colour, 1, 1.0f);
  return std::clamp(1.0f - mask, 0.0f, 1.0f);
}

// The rounded ends: the ring between the tile's own end (r below the
// near ramp) and the next half-row's edge (r below the far ramp), with
// r^2 = (X/2)^2 pr^2 + 2 (k Y)^2 in the scaled coordinates X = 2u and
// Y = y/k, so each ellipse has half-axes 2 rho/pr and rho/(k sqrt 2).
KtFloat scallop_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept {
  const double k = double(r->edge_fraction) + double(r->scallop_radius), pr = r->pitch_ratio;
  const double inner = 0.5 * (double(r->near_edge_lo) + r->near_edge_hi), outer = 0.5 * (double(r->far_edge_lo) + r->far_edge_hi);
  const KtFloat a_in = KtFloat(2.0 * inner / pr), a_out = KtFloat(2.0 * outer / pr);
  const KtFloat b_in = KtFloat(inner / (k * M_SQRT2)), b_out = KtFloat(outer / (k * M_SQRT2));
  const auto ring = [&](KtFloat p, KtFloat q) { return kv_si_roof::ring_area(p, q, y0, y1, a_in, a_out, b_in, b_out); };
  const Split s = split(x0, x1);
  const bool odd1 = std::fmod(std::fabs(s.k1), 2.0) == 1.0;
  if (s.k0 == s.k1) return s.odd0 ? ring(1.0f - s.f1, 1.0f - s.f0) : ring(s.f0, s.f1);
  return (s.odd0 ? ring(0.0f, 1.0f - s.f0) : ring(s.f0, 1.0f)) + (odd1 ? ring(1.0f - s.f1, 1.0f) : ring(0.0f, s.f1)) +
         KtFloat(s.k1 - s.k0 - 1.0) * ring(0.0f, 1.0f);
}

// The slanted band's vertical half-width as the tile functions draw it
// (the middle of the far-edge ramp), given as the perpendicular
// half-width the stripe integration widens by sqrt(k^2 + 1).
KtFloat slanted_half_width(const R *r) noexcept {
  const double k = r->slope, half = 0.5 * (double(r->far_edge_lo) + r->far_edge_hi);
  return KtFloat(half / std::sqrt(double(KtFloat(k * k + 1.0))));
}

// ---- the waved shapes: one tile period in units of the edge band ----

using Integrand = KtFloat (*)(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept;

struct Band {
  KtFloat y1, f1, f2;
  bool above;  // y1 was above 1
};
bool band(const R *r, KtFloat y0, KtFloat y1, Band *b) noexcept {
  if (y0 > 1.0f) return false;
  b->above = y1 > 1.0f;
  b->y1 = std::min(y1, 1.0f);
  b->f1 = r->edge_fraction / r->edge_band;
  b->f2 = 1.0f - b->f1;
  return true;
}

KtFloat at_most(KtFloat area, KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1) noexcept {
  return std::min(area, (x1 - x0) * (y1 - y0));
}

KtFloat rectangle(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat xl, KtFloat xh, KtFloat yl, KtFloat yh) noexcept {
  if (!(x1 >= xl && x0 <= xh && y1 >= yl && y0 <= yh)) return 0.0f;
  return (std::min(x1, xh) - std::max(x0, xl)) * (std::min(y1, yh) - std::max(y0, yl));
}

// The gap between an arch of the profile and the arch lowered by f1.
KtFloat arch(KtFloat x0, KtFloat x1, KtFloat y0, const Band &b, KtFloat xc, KtFloat a) noexcept {
  return kv_si_roof::circle_area(x0 - xc, x1 - xc, 1.0f - b.y1 - b.f1, 1.0f - y0 - b.f1, a, b.f2) -
         kv_si_roof::circle_area(x0 - xc, x1 - xc, 1.0f - b.y1, 1.0f - y0, a, b.f2);
}

KtFloat classic_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept {
  Band b;
  if (!band(r, y0, y1, &b)) return 0.0f;
  y1 = b.y1;
  KtFloat s = rectangle(x0, x1, y0, y1, 0.0f, 0.1f, 0.0f, b.f1) + rectangle(x0, x1, y0, y1, 0.4f, 0.6f, 0.0f, b.f1) +
              rectangle(x0, x1, y0, y1, 0.9f, 1.0f, 0.0f, b.f1) + rectangle(x0, x1, y0, y1, 0.2f, 0.3f, b.f2, 1.0f) +
              rectangle(x0, x1, y0, y1, 0.7f, 0.8f, b.f2, 1.0f);
  const KtFloat d = 10.0f * b.f2;
  const auto ramp = [&](KtFloat p, KtFloat q) {
    return kv_si_roof::slant_area(p, q, y0, y1, d, 0.0f) - kv_si_roof::slant_area(p, q, y0 - b.f1, y1 - b.f1, d, 0.0f);
  };
  const double a = x0, z = x1;
  if (z > 0.1 && a < 0.2) s += ramp(x0 - 0.1f, x1 - 0.1f);
  if (z > 0.6 && a < 0.7) s += ramp(x0 - 0.6f, x1 - 0.6f);
  if (z > 0.3 && a < 0.4) s += ramp(0.4f - x1, 0.4f - x0);
  if (z > 0.8 && a < 0.9) s += ramp(0.9f - x1, 0.9f - x0);
  return at_most(s, x0, x1, y0, y1);
}

KtFloat roma_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept {
  Band b;
  if (!band(r, y0, y1, &b)) return 0.0f;
  KtFloat s = rectangle(x0, x1, y0, b.y1, 0.0f, 1.0f, b.f2, 1.0f);
  for (const KtFloat xc : {0.0f, 0.5f, 1.0f})
    if (x0 < xc + 0.17f && x1 > xc - 0.17f) s += arch(x0, x1, y0, b, xc, 0.17f);
  return at_most(s, x0, x1, y0, b.y1);
}

KtFloat spanish_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept {
  Band b;
  if (!band(r, y0, y1, &b)) return 0.0f;
  KtFloat s = rectangle(x0, x1, y0, b.y1, 0.0f, 1.0f, b.f2, 1.0f);
  if (x0 < 0.65f && x1 > 0.0f) s += arch(x0, x1, y0, b, 0.325f, 0.325f);
  return at_most(s, x0, x1, y0, b.y1);
}

KtFloat espana_integration(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const R *r) noexcept {
  Band b;
  if (!band(r, y0, y1, &b)) return 0.0f;
  const KtFloat lo = b.above ? 0.0f : 1.0f - b.y1, hi = 1.0f - y0;
  const KtFloat heights[2][2] = {{lo - b.f1, hi - b.f1}, {lo, hi}};
  KtFloat areas[2];
  kv_si_roof_espana_areas(x0, x1, heights, b.f2, areas);
  return at_most(areas[0] - areas[1], x0, x1, y0, b.y1);
}

KtFloat horizontal_integration(Integrand integrand, const R *r, KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1) noexcept {
  return pieces(split(x0, x1), [&](KtFloat a, KtFloat b, int) { return integrand(a, b, y0, y1, r); });
}

KtFloat find_gap_fraction_core(Integrand integrand, const R *r, KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1) noexcept {
  const KtFloat w = r->edge_band, g = r->edge_fraction;
  const KtFloat a = v0 + w - 0.5f * g, b = v1 + w - 0.5f * g;
  const double ka = std::floor(double(a)), kb = std::floor(double(b));
  const KtFloat ya = KtFloat((double(a) - ka) / w), yb = KtFloat((double(b) - kb) / w);
  const auto hz = [&](KtFloat p, KtFloat q) { return horizontal_integration(integrand, r, u0, u1, p, q); };
  const KtFloat s = ka == kb ? hz(ya, yb) : hz(ya, 1.0f) + hz(0.0f, yb) + KtFloat(kb - ka - 1.0) * hz(0.0f, 1.0f);
  const KtFloat ratio = s * w / ((u1 - u0) * (b - a));
  return ratio < 1.0f ? std::max(ratio, 0.0f) : 1.0f;
}

// The upper half of the ellipse above y0 over [x0, x1], both ends on one side of 0.
double half_ellipse(double x0, double x1, double y0, double a, double b) noexcept {
  if (x1 < 0.0) {
    const double t = -x1;
    x1 = -x0, x0 = t;
  }
  x0 = std::clamp(x0, -a, a), x1 = std::clamp(x1, -a, a);
  // The heights b sin(acos(x / a)), as b sqrt(1 - (x / a)^2).
  const auto height = [&](double x, double *angle) {
    const double c = std::clamp(x / a, -1.0, 1.0);
    *angle = std::acos(c);
    return b * std::sqrt(1.0 - c * c);
  };
  double t0, t1;
  const double s0 = height(x0, &t0);
  double s1 = height(x1, &t1);
  if (y0 >= s0 && y0 >= s1) return 0.0;
  if (y0 < s0 && y0 > s1) {
    x1 = a * std::sqrt(double(1.0f - KtFloat(y0 * y0 / (b * b))));
    s1 = height(x1, &t1);
  }
  return 0.5 * a * b * (t0 - t1) + 0.5 * (x1 * s1 - x0 * s0) - (x1 - x0) * y0;
}

}  // namespace

// The areas under the Espana profile between two pairs of heights over one
// x range, from one set of its ten samples: exactly ten steps, so an
// extent below one ulp of x still ends.
void kv_si_roof_espana_areas(KtFloat x0, KtFloat x1, const KtFloat (&range)[2][2], KtFloat h, KtFloat *out) noexcept {
  const double half = double(0.5f * h);
  double step = 0.1 * double(x1 - x0);
  if (step == 0.0) step = 1e-6;
  double sum[2] = {0.0, 0.0};
  for (int i = 0; i < 10; ++i) {
    const double hx = half * (kv_si_roof::espana_wave(double(x0) + i * step) + 1.0);
    for (int k = 0; k < 2; ++k) {
      const double ya = range[k][0], yb = range[k][1];
      if (hx > ya) sum[k] += hx > yb ? (yb - ya) * step : (hx - ya) * step;
    }
  }
  for (int k = 0; k < 2; ++k) {
    const double full = double(range[k][1] - range[k][0]) * double(x1 - x0);
    out[k] = KtFloat(range[k][1] < 0.0f ? full : std::min(full, sum[k]));
  }
}

namespace kv_si_roof {

KtFloat slant_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat k, KtFloat c) noexcept {
  const KtFloat xa = (y0 - c) / k;
  if (xa > x1) return (y1 - y0) * (x1 - x0);
  KtFloat xs, ys;
  if (x0 > xa) {
    const KtFloat ya = k * x0 + c;
    if (ya > y1) return 0.0f;
    xs = x0, ys = ya;
  } else {
    xs = xa, ys = y0;
  }
  const KtFloat xb = (y1 - c) / k;
  KtFloat xe, ye, extra = 0.0f;
  if (xb > x1) {
    xe = x1, ye = k * x1 + c;
    extra = (x1 - x0) * (y1 - ye);
  } else {
    xe = xb, ye = y1;
  }
  return 0.5f * (xe - xs) * (ye - ys) + (xs - x0) * (ye - ys) + extra;
}

KtFloat slant_stripe_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat k, KtFloat c) noexcept {
  return slant_area(x0, x1, y0, y1, k, -c) - slant_area(x0, x1, y0, y1, k, c);
}

KtFloat ellipse_area(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat a, KtFloat b) noexcept {
  if (y0 > b) return 0.0f;
  const double y = y0 < 0.0f ? 0.0 : double(y0);
  if (x0 < 0.0f && x1 > 0.0f) return KtFloat(half_ellipse(0.0, -double(x0), y, a, b) + half_ellipse(0.0, x1, y, a, b));
  return KtFloat(half_ellipse(x0, x1, y, a, b));
}

KtFloat circle_area(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat a, KtFloat b) noexcept {
  return std::max(ellipse_area(x0, x1, ya, a, b) - ellipse_area(x0, x1, yb, a, b), 0.0f);
}

KtFloat ring_area(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat a_in, KtFloat a_out, KtFloat b_in,
                  KtFloat b_out) noexcept {
  return std::max(circle_area(x0, x1, ya, yb, a_out, b_out), 0.0f) - std::max(circle_area(x0, x1, ya, yb, a_in, b_in), 0.0f);
}

KtFloat espana_function_integration(KtFloat x0, KtFloat x1, KtFloat ya, KtFloat yb, KtFloat h) noexcept {
  const KtFloat range[2][2] = {{ya, yb}, {ya, yb}};
  KtFloat out[2];
  kv_si_roof_espana_areas(x0, x1, range, h, out);
  return out[0];
}

}  // namespace kv_si_roof

KtFloat find_gap_fraction_flat(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  const KtFloat e = r->side_gap_fraction, g = r->edge_fraction;
  KtFloat du = u1 - u0, dv = v1 - v0;
  const KtFloat a = u0 + 0.5f * e, b = u1 + 0.5f * e, c = v0 + 0.5f * g, d = v1 + 0.5f * g;
  KtFloat h = 0.0f, even = 0.0f, odd = 0.0f;
  if (!empty(dv)) {
    h = rw(c, d, g);
    even = even_bodies(c, d, g);
    odd = odd_bodies(dv, h, even);
  } else {
    if (frac(c) < g) {
      h = 1.0f;
    } else if (mod2(c) < 1.0f) {
      even = 1.0f;
    } else {
      odd = 1.0f;
    }
    dv = 1.0f;
  }
  const KtFloat gs = even > 0.0f ? side(a, b, e, du) : 0.0f, go = odd > 0.0f ? side(a + 0.5f, b + 0.5f, e, du) : 0.0f;
  if (empty(du)) du = 1.0f;
  return (h * du + even * gs + odd * go) / (dv * du);
}

KtFloat find_gap_fraction_hexagonal(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  const KtFloat k = r->slope, e = r->side_gap_fraction;
  KtFloat du = u1 - u0;
  const KtFloat dv = v1 - v0;
  if (empty(dv) || empty(du)) return point_gap(r, u0, u1, v0, v1);
  const KtFloat c = slanted_half_width(r);
  const KtFloat o = KtFloat(double((0.5f - e) * k) + double(c) * std::sqrt(double(k) * double(k) + 1.0));
  const KtFloat zone = rw(v0, v1, o);
  const KtFloat slanted = zone > 0.0f ? slanted_rows(u0, u1, v0, v1, k, c) : 0.0f;
  const KtFloat even = even_bodies(v0, v1, o), odd = odd_bodies(dv, zone, even);
  const KtFloat a = u0 + 0.5f + e, b = u1 + 0.5f + e;
  const KtFloat gs = even > 0.0f ? side(a, b, 2.0f * e, du) : 0.0f;
  const KtFloat go = odd > 0.0f ? side(a - 0.5f, b - 0.5f, 2.0f * e, du) : 0.0f;
  return (even * gs + slanted + odd * go) / (dv * du);
}

KtFloat find_gap_fraction_scalloped(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  const KtFloat e = r->side_gap_fraction, g = r->edge_fraction, k = g + r->scallop_radius;
  const KtFloat a = v0 + k, b = v1 + k, xs0 = u0 + 0.5f * e, xs1 = u1 + 0.5f * e;
  KtFloat du = xs1 - xs0, dv = b - a, ring = 0.0f, even = 0.0f, odd = 0.0f;
  if (!empty(dv)) {
    const KtFloat q = k / 1.4142135f, zone = rw(a, b, q);
    if (zone > 0.0f) {
      const Split s = split(a, b);
      const KtFloat y0 = KtFloat((double(a) - s.k0) / k), y1 = KtFloat((double(b) - s.k1) / k);
      const KtFloat x0 = s.odd0 ? 2.0f * u0 + 1.0f : 2.0f * u0, x1 = s.odd0 ? 2.0f * u1 + 1.0f : 2.0f * u1;
      const KtFloat whole = s.k0 == s.k1 ? scallop_integration(x0, x1, y0, y1, r)
                                         : scallop_integration(x0, x1, y0, 1.0f, r) +
                                               scallop_integration(x0 + 1.0f, x1 + 1.0f, 0.0f, y1, r) +
                                               KtFloat(s.k1 - s.k0 - 1.0) * scallop_integration(x0, x1, 0.0f, 1.0f, r);
      ring = 0.5f * k * whole;
    }
    even = even_bodies(a, b, q);
    odd = odd_bodies(dv, zone, even);
  } else {
    if (!(frac(a) < g)) (mod2(a) < 1.0f ? even : odd) = 1.0f;
    dv = 1.0f;
  }
  const KtFloat gs = even > 0.0f ? side(xs0, xs1, e, du) : 0.0f;
  const KtFloat go = odd > 0.0f ? side(xs0 + 0.5f, xs1 + 0.5f, e, du) : 0.0f;
  if (empty(du)) du = 1.0f;
  return (even * gs + ring + odd * go) / (dv * du);
}

KtFloat find_gap_fraction_diamond(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  if (empty(u1 - u0) || empty(v1 - v0)) return point_gap(r, u0, u1, v0, v1);
  return slanted_rows(u0, u1, v0, v1, r->slope, slanted_half_width(r)) / ((u1 - u0) * (v1 - v0));
}

KtFloat find_gap_fraction_classic(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  return find_gap_fraction_core(classic_integration, r, u0, u1, v0, v1);
}
KtFloat find_gap_fraction_espana(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  return find_gap_fraction_core(espana_integration, r, u0, u1, v0, v1);
}
KtFloat find_gap_fraction_spanish(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  return find_gap_fraction_core(spanish_integration, r, u0, u1, v0, v1);
}
KtFloat find_gap_fraction_roma(KtFloat u0, KtFloat u1, KtFloat v0, KtFloat v1, const R *r) noexcept {
  return find_gap_fraction_core(roma_integration, r, u0, u1, v0, v1);
}
