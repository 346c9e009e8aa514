/*
** Approximation of a footprint's s,t parallelogram (half-diagonals a, b
** around the centre c) by a row of equal axis-aligned rectangles (for
** summed-area tables) or squares (for mip-maps) laid along its longer
** edge, or by one piece when that covers it well enough. The pieces go to
** the footprint's rectangle array, whose count on entry is the most the
** caller wants; the count left is the number made.
*/
#include <algorithm>
#include <cmath>

#include "kishader/antialias/aa_context_private.h"

namespace {

constexpr double kFlatSlope = 1e-6;

struct Geometry {
  double L[2], S[2];  // longer and shorter edge, L[d] >= 0
  int d, o;           // main and other axis
  double k;           // slope |L[o] / L[d]|
  double W;           // extent along d
  double A;           // area
};

Geometry geometry(const KtAAFootprint *f) noexcept {
  const double a[2] = {f->a[0], f->a[1]}, b[2] = {f->b[0], f->b[1]};
  const double u[2] = {-(a[0] + b[0]), -(a[1] + b[1])}, v[2] = {b[0] - a[0], b[1] - a[1]};
  Geometry g{};
  g.A = std::fabs(u[0] * v[1] - u[1] * v[0]);
  const bool v_longer = v[0] * v[0] + v[1] * v[1] > u[0] * u[0] + u[1] * u[1];
  const double *L = v_longer ? v : u, *S = v_longer ? u : v;
  g.L[0] = L[0], g.L[1] = L[1], g.S[0] = S[0], g.S[1] = S[1];
  g.d = std::fabs(L[0]) > std::fabs(L[1]) ? 0 : 1;
  g.o = 1 - g.d;
  g.k = g.L[g.d] != 0.0 ? std::fabs(g.L[g.o] / g.L[g.d]) : 0.0;
  if (g.L[g.d] < 0) g.L[0] = -g.L[0], g.L[1] = -g.L[1];
  g.W = std::fabs(g.S[g.d]) + g.L[g.d];
  return g;
}

// n pieces from W / m + 0.9, at most the caller's count.
KtNat32 pieces(double ratio, KtNat32 most) noexcept {
  const double n = ratio + 0.9;
  if (!(n >= 0.0)) return 1;  // W and m both 0: a point
  const double capped = std::min(n, 4294967295.0);
  return std::min<KtNat32>(KtNat32(capped), most);
}

void piece(KtFloat *r, double cs, double ct, double hs, double ht) noexcept {
  r[0] = KtFloat(cs - hs), r[1] = KtFloat(cs + hs), r[2] = KtFloat(ct - ht), r[3] = KtFloat(ct + ht);
}

void one(KtAAFootprint *f, double hs, double ht) noexcept {
  piece(f->rectangles, f->centre[0], f->centre[1], hs, ht);
  f->rectangle_count = 1;
}

// n pieces of length p along d, their centres spread symmetrically about
// c along the scaled longer edge.
void row(KtAAFootprint *f, const Geometry &g, KtNat32 n, double p, double hs, double ht) noexcept {
  const double scale = g.W / g.L[g.d];
  const double Ls = g.L[0] * scale, Lt = g.L[1] * scale;
  const double fr = (g.W - p) / g.W;
  for (KtNat32 i = 0; i < n; ++i) {
    const double w = -0.5 * fr + double(i) * fr / double(n - 1);
    piece(f->rectangles + i * KV_AA_RECTANGLE_FLOATS, f->centre[0] + w * Ls, f->centre[1] + w * Lt, hs, ht);
  }
  f->rectangle_count = n;
}

}  // namespace

void kv_si_aa_rectangular_approx(KtAAFootprint *f, KtDouble tau, KtDouble rho) noexcept {
  const Geometry g = geometry(f);
  const double scale = f->scale_on ? f->scale : 1.0;
  if (rho >= 0.5) {
    double hs = std::max(std::fabs(f->a[0]), std::fabs(f->b[0])), ht = std::max(std::fabs(f->a[1]), std::fabs(f->b[1]));
    if ((tau + 1.0) * g.A > 4.0 * hs * ht) {
      hs *= scale, ht *= scale;
      if (f->clamp) hs = kv_si_aa_clamp_extent(f, KtFloat(hs), 0), ht = kv_si_aa_clamp_extent(f, KtFloat(ht), 1);
      return one(f, hs, ht);
    }
  }
  const double w = g.L[g.d] != 0.0 ? std::fabs(g.S[g.o] - g.S[g.d] * g.L[g.o] / g.L[g.d]) : std::fabs(g.S[g.o]);
  KtNat32 n = 1;
  double p = g.W;
  if (g.k >= kFlatSlope && g.W > 0.0) {
    const double m = std::min(tau * w / g.k, g.W);
    n = std::max<KtNat32>(pieces(g.W / m, f->rectangle_count), 1);
    p = g.W / n;
  }
  double q = rho * p * g.k + w;
  q *= scale, p *= scale;
  double half[2];
  half[g.d] = 0.5 * p, half[g.o] = 0.5 * q;
  if (f->clamp) half[0] = kv_si_aa_clamp_extent(f, KtFloat(half[0]), 0), half[1] = kv_si_aa_clamp_extent(f, KtFloat(half[1]), 1);
  if (n <= 1 || p > g.L[g.d]) return one(f, half[0], half[1]);
  row(f, g, n, p, half[0], half[1]);
}

void kv_si_aa_square_approx(KtAAFootprint *f, KtDouble tau, KtDouble rho) noexcept {
  const Geometry g = geometry(f);
  const double scale = f->scale_on ? f->scale : 1.0;
  if (rho >= 0.5) {
    const double t = std::max({std::fabs(f->a[0]), std::fabs(f->b[0]), std::fabs(f->a[1]), std::fabs(f->b[1])});
    if ((tau + 1.0) * g.A > 4.0 * t * t) return one(f, t * scale, t * scale);
  }
  const double length = std::hypot(g.L[0], g.L[1]);
  const double h = length > 0.0 ? g.A / length : 0.0;
  KtNat32 n = 1;
  double side = h;
  if (g.k >= kFlatSlope) {
    const double F = tau * h / g.k, E = rho * F * g.k + h;
    n = pieces(g.W / std::min({F, g.W, E}), f->rectangle_count);
    side = E;
  } else if (h > 0.0) {
    n = pieces(g.W / h, f->rectangle_count);
  }
  side *= scale;
  const double half = 0.5 * side;
  if (n <= 1 || side > g.L[g.d]) return one(f, half, half);
  row(f, g, n, side, half, half);
}
