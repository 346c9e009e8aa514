/*
** Curvature of an evaluated surface at a point, for the facet output's
** curvature vertex properties: from the first and second fundamental
** forms where the first is regular, else averaged over the corners of a
** growing ring of boxes around the point, else a fallback of 0 or 1e20.
**
** Reentrant; the surface is only evaluated. The ring walk is bounded: a
** box grows by 1/100 of the range a side, so 50 rings cover any range,
** and a range that never counts as covered (NaN) stops after 51.
*/
#include <algorithm>
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/matrix.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kPrincipal = KI_FACET_CURVATURE_ABSOLUTE | KI_FACET_CURVATURE_MINIMUM | KI_FACET_CURVATURE_MAXIMUM;
constexpr KtNat32 kRoots = KI_FACET_CURVATURE_MINIMUM | KI_FACET_CURVATURE_MAXIMUM;
constexpr KtDouble kInfinite = 1e20;
constexpr int kMaxRings = 51;

KtDouble tolerance() noexcept { return kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed); }
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Forms {
  KtDouble E, F, G, L, M, N;
};

Forms forms(const KtDouble n[3], const KtDouble du[3], const KtDouble dv[3], const KtDouble duu[3],
            const KtDouble duv[3], const KtDouble dvv[3]) noexcept {
  return {dot(du, du), dot(du, dv), dot(dv, dv), dot(n, duu), dot(n, duv), dot(n, dvv)};
}

// Gaussian, mean, absolute, minimum, maximum.
using Values = KtDouble[5];

// The direct formula; false where the first form is degenerate.
bool direct(const Forms &f, KtNat32 flags, Values out) noexcept {
  const KtDouble det = f.E * f.G - f.F * f.F, t = tolerance();
  if (!(std::fabs(det) >= t)) return false;  // NaN fails too
  const KtDouble K = (f.L * f.N - f.M * f.M) / det;
  const KtDouble h2 = (f.N * f.E - 2 * f.M * f.F + f.L * f.G) / det;
  out[0] = K;
  out[1] = h2 / 2;
  if (!(flags & kPrincipal)) return true;
  // k1 and k2 are real, so a negative discriminant is rounding: clamped.
  const KtDouble s = KiSqrtFast(std::max(0.0, h2 * h2 - 4 * K));
  if (flags & kRoots) out[3] = (h2 - s) / 2, out[4] = (h2 + s) / 2;
  out[2] = K > 0 || -K < t ? std::fabs(h2) : s;
  return true;
}

// The outputs from the derivatives alone: their signs, at 0 or 1e20.
void fallback(const Forms &f, Values out) noexcept {
  const KtDouble t = tolerance();
  const auto signed_infinite = [t](KtDouble x) { return std::fabs(x) < t ? 0.0 : std::copysign(kInfinite, x); };
  const KtDouble nk = f.L * f.N - f.M * f.M, nh = f.N * f.E - 2 * f.M * f.F + f.L * f.G;
  const KtDouble s = KiSqrtFast(std::max(0.0, nh * nh - 4 * nk));
  out[0] = signed_infinite(nk);
  out[1] = signed_infinite(nh);
  out[2] = !(nk < -t) && std::fabs(nh) < t ? 0.0 : kInfinite;
  out[3] = signed_infinite(nh - s);
  out[4] = signed_infinite(nh + s);
}

// The mean of the corners' formulas over growing rings; false when no ring
// gives one (every evaluation of a ring failed, or the range is covered).
bool averaged(KtSurface *surface, const KtDouble uv[2], KtNat32 flags, Values out) noexcept {
  if (!surface->ops->u_range || !surface->ops->v_range || !surface->ops->derivs2) return false;
  KtDouble range[4] = {0, 0, 0, 0};
  surface->ops->u_range(surface, &range[0], &range[1]);
  surface->ops->v_range(surface, &range[2], &range[3]);
  const KtDouble du = 0.01 * (range[1] - range[0]), dv = 0.01 * (range[3] - range[2]);
  KtDouble box[4] = {uv[0], uv[0], uv[1], uv[1]};
  for (int ring = 0; ring < kMaxRings; ++ring) {
    if (box[0] <= range[0] && box[1] >= range[1] && box[2] <= range[2] && box[3] >= range[3]) return false;
    box[0] = std::max(range[0], box[0] - du), box[1] = std::min(range[1], box[1] + du);
    box[2] = std::max(range[2], box[2] - dv), box[3] = std::min(range[3], box[3] + dv);
    Values sum = {0, 0, 0, 0, 0};
    int failed = 0, succeeded = 0;
    const KtDouble corners[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
    for (const auto &c : corners) {
      KtDouble p[3], su[3], sv[3], suu[3], suv[3], svv[3], n[3];
      if (surface->ops->derivs2(surface, c, p, su, sv, suu, suv, svv) != KI_STATUS_OK) {
        ++failed;
        continue;
      }
      // A corner without a normal has no first form either: its formula would fail.
      n[0] = su[1] * sv[2] - su[2] * sv[1], n[1] = su[2] * sv[0] - su[0] * sv[2], n[2] = su[0] * sv[1] - su[1] * sv[0];
      const KtDouble length = std::sqrt(dot(n, n));
      if (!(length >= tolerance())) continue;
      const KtDouble scale = kv_sf_normal_sign(surface->flags, true) / length;
      for (KtDouble &x : n) x *= scale;
      Values v = {0, 0, 0, 0, 0};
      if (!direct(forms(n, su, sv, suu, suv, svv), flags, v)) continue;
      ++succeeded;
      for (int k = 0; k < 5; ++k) sum[k] += v[k];
    }
    if (failed == 4) return false;
    if (succeeded) {
      for (int k = 0; k < 5; ++k) out[k] = sum[k] / succeeded;
      return true;
    }
  }
  return false;
}

}  // namespace

KtStatus KvFacetCalculateCurvature(KtSurface *surface, const KtDouble uv[2], const KtDouble normal[3],
                                   const KtDouble du[3], const KtDouble dv[3], const KtDouble duu[3],
                                   const KtDouble duv[3], const KtDouble dvv[3], KtNat32 flags, KtFloat *gaussian,
                                   KtFloat *mean, KtFloat *absolute, KtFloat *minimum, KtFloat *maximum) noexcept {
  if (!uv || !normal || !du || !dv || !duu || !duv || !dvv) return KI_STATUS_BAD_ARGUMENT;
  const Forms f = forms(normal, du, dv, duu, duv, dvv);
  Values v = {0, 0, 0, 0, 0};
  KtStatus status = KI_STATUS_OK;
  if (!direct(f, flags, v) && !(surface && surface->ops && averaged(surface, uv, flags, v))) {
    fallback(f, v);
    status = KI_STATUS_FACET_CURVATURE_FALLBACK;
  }
  KtFloat *const outputs[5] = {gaussian, mean, absolute, minimum, maximum};
  for (int k = 0; k < 5; ++k)
    if ((flags & (1u << k)) && outputs[k]) *outputs[k] = KtFloat(v[k]);
  return status;
}
