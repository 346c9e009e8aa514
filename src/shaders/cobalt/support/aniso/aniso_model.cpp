/*
** The cylinders-on-a-floor model of the anisotropic terms: a row of unit
** cylinders, axis distance d, standing out of a floor at height h above
** their axes, seen in the plane across them. For one light direction it
** gives the fraction of the visible width that is lit, weighted by a
** Lambert factor (diffuse) or by a cos^n lobe about the half vector
** (specular); cylinder and floor parts are averaged by their visible
** projected widths. The arc integral of cos^(n+1) is a ten-term Chebyshev
** series of its antiderivative, fitted once per exponent.
**
** Pure functions of their arguments: any thread.
*/
#include <algorithm>
#include <cmath>

#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr int kTerms = 10;
constexpr KtFloat kQuarterSpan = 0.7853982f;  // (b - a) / 4 for [-pi/2, pi/2]

double dot(const double a[3], const double b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double out[3]) noexcept {
  const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

// cos(x)^p, 0 where the cosine is not positive.
double cos_power(double x, double p) noexcept {
  const double c = std::cos(x);
  return c > 0 ? std::pow(c, p) : 0.0;
}

// asin of a / sqrt(a^2 + b^2), 0 for the zero vector (a light along the axis).
double section_angle(double a, double b) noexcept {
  const double r = std::sqrt(a * a + b * b);
  return r > 0 ? std::fabs(std::asin(std::clamp(a / r, -1.0, 1.0))) : 0.0;
}

// The lit (or visible) part of one side: the arc ends and the floor width
// left out of the neighbour's shadow, for the angle theta from the normal.
struct Side {
  double lo, hi, floor;
};
Side side(double theta, double theta_max, double d, double h, double w, double F) noexcept {
  Side s{theta_max, theta_max, F};
  if (kHalfPi - theta <= theta_max) {
    const double c = std::cos(theta), sn = std::sin(theta);
    const double t = 1 / c < d - 1 ? kHalfPi : std::asin(std::clamp(c * d - 1, -1.0, 1.0)) + theta;
    s.hi = std::min(t, theta_max);
    s.lo = kHalfPi - theta;
    const double e = (1 / c - w) - sn * h / c;
    s.floor = F - std::max(0.0, std::min(F, e));
  }
  return s;
}

}  // namespace

KtFloat ki_co_chebev(const KtFloat *c, KtInt32 count, KtFloat a, KtFloat b, KtFloat x) noexcept {
  const KtFloat y = (2.0f * x - a - b) / (b - a), y2 = 2.0f * y;
  KtFloat d = 0.0f, dd = 0.0f;
  for (KtInt32 j = count - 1; j >= 1; --j) {
    const KtFloat sv = d;
    d = y2 * d - dd + c[j];
    dd = sv;
  }
  return y * d - dd + 0.5f * c[0];
}

extern "C" KtAnisotropicCoefficients *KiAnisotropicTermUniforms(KtDouble exponent) noexcept {
  auto *r = static_cast<KtAnisotropicCoefficients *>(KiAllocate(sizeof(KtAnisotropicCoefficients)));
  if (!r) return nullptr;
  std::fill(std::begin(r->coefficients), std::end(r->coefficients), 0.0f);
  r->count = kTerms;
  auto *f = static_cast<KtFloat *>(KiAllocate(kTerms * sizeof(KtFloat)));
  auto *c = static_cast<KtFloat *>(KiAllocate(kTerms * sizeof(KtFloat)));
  if (!f || !c) {  // the series then evaluates to 0
    KiDeallocate(f);
    KiDeallocate(c);
    return r;
  }
  const auto power = static_cast<KtFloat>(exponent + 1.0);
  for (int k = 0; k < kTerms; ++k) {
    const auto y = static_cast<KtFloat>(std::cos(kPi * (k + 0.5) / kTerms));
    const KtFloat x = y * 0.5f * static_cast<KtFloat>(kPi);
    f[k] = static_cast<KtFloat>(cos_power(x, power));
  }
  for (int j = 0; j < kTerms; ++j) {
    KtFloat sum = 0.0f;
    for (int k = 0; k < kTerms; ++k) sum += static_cast<KtFloat>(std::cos(kPi * j * (k + 0.5) / kTerms)) * f[k];
    c[j] = 0.2f * sum;
  }
  KtFloat *C = r->coefficients;
  for (int j = 1; j < kTerms - 1; ++j) C[j] = kQuarterSpan * (c[j - 1] - c[j + 1]) / static_cast<KtFloat>(j);
  C[kTerms - 1] = kQuarterSpan * c[kTerms - 2] / static_cast<KtFloat>(kTerms - 1);
  KtFloat alternating = 0.0f;  // makes the integral 0 at -pi/2
  for (int j = 1; j < kTerms; ++j) alternating += j % 2 ? C[j] : -C[j];
  C[0] = 2.0f * alternating;
  KiDeallocate(f);
  KiDeallocate(c);
  return r;
}

KvCoArcIntegrals kv_co_aniso_arc(const KtAnisotropicCoefficients *coefficients, double a1, double a2, double alpha0,
                                 double cNL, double LD, KtFloat beta, KtFloat nf, bool lobe) noexcept {
  const double n = nf;
  // The projection integral of cos(alpha - alpha0) over the arc.
  const double s0 = std::sin(alpha0), c0 = std::cos(alpha0), s1 = std::sin(a1), c1 = std::cos(a1);
  const double s2 = std::sin(a2), c2 = std::cos(a2);
  double Q = (s2 - s1) * c0 + (c1 - c2) * s0;
  if (std::fabs(Q) < 1e-6) Q = 1e-6;
  // The Lambert factor (cNL sin a + LD cos a) over the arc.
  const double P = s2 * s2 - s1 * s1, dA = a2 - a1, dQ = s2 * c2 - s1 * c1;
  const double Dc = (0.5 * cNL * (c0 * P + (dA - dQ) * s0) + 0.5 * LD * ((dA + dQ) * c0 + P * s0)) / Q;
  if (!lobe) return {Q, Dc, 0.0};
  // The lobe cos(beta - a)^n over the arc: I1 from the series, I2 in closed form.
  const double e1 = std::clamp(static_cast<double>(beta) - a1, -kHalfPi, kHalfPi);
  const double e2 = std::clamp(static_cast<double>(beta) - a2, -kHalfPi, kHalfPi);
  const auto lo = static_cast<KtFloat>(-kHalfPi), hi = static_cast<KtFloat>(kHalfPi);
  const KtFloat *C = coefficients ? coefficients->coefficients : nullptr;
  const KtInt32 count = coefficients ? std::clamp(coefficients->count, 0, 100) : 0;
  const double I1 = C ? static_cast<double>(ki_co_chebev(C, count, lo, hi, static_cast<KtFloat>(e1))) -
                            static_cast<double>(ki_co_chebev(C, count, lo, hi, static_cast<KtFloat>(e2)))
                      : 0.0;
  const double I2 = static_cast<double>(static_cast<KtFloat>(cos_power(e2, n + 1) / (n + 1))) -
                    static_cast<double>(static_cast<KtFloat>(cos_power(e1, n + 1) / (n + 1)));
  const double sb = std::sin(static_cast<double>(beta)), cb = std::cos(static_cast<double>(beta));
  const double Sc = ((sb * I2 + cb * I1) * c0 - (cb * I2 - sb * I1) * s0) / Q;
  return {Q, Dc, Sc};
}

namespace {

// beta: the half vector's angle from the direction across the cylinders in
// the cross-section plane, on the light's side (single precision).
KtFloat half_angle(const double L[3], const double I[3], const double N[3], const double D[3], double sL) noexcept {
  double H[3] = {L[0] - I[0], L[1] - I[1], L[2] - I[2]};
  if (const double len = std::sqrt(dot(H, H)); len > 0)
    for (double &x : H) x /= len;
  const double HN = dot(H, N), HD = sL * dot(H, D);
  const double hr = std::sqrt(HN * HN + HD * HD);
  return static_cast<KtFloat>(std::acos(hr > 0 ? std::clamp(HD / hr, -1.0, 1.0) : 0.0));
}

}  // namespace

KtStatus ki_co_aniso_get_diffuse_and_specular(const KtAnisotropicCoefficients *coefficients, KtFloat *diffuse,
                                              KtFloat *specular, KtFloat hf, KtFloat df, KtFloat nf,
                                              const KtFloat Lf[3], const KtFloat Nf[3], const KtFloat If[3],
                                              KtFloat direction[3]) noexcept {
  const double h = hf, d = df, n = nf;
  double N[3] = {Nf[0], Nf[1], Nf[2]}, I[3] = {If[0], If[1], If[2]};
  double D[3] = {direction[0], direction[1], direction[2]}, A[3];
  // 1-2: the axis, and the direction across it in the tangent plane.
  cross(D, N, A);
  if (std::sqrt(dot(A, A)) < 1e-20) {
    A[0] = A[1] = A[2] = 0;
    int axis = std::fabs(N[1]) <= std::fabs(N[0]) ? 1 : 0;
    if (std::fabs(N[2]) <= std::fabs(N[axis])) axis = 2;
    A[axis] = 1;
  }
  cross(N, A, D);
  for (int i = 0; i < 3; ++i) direction[i] = static_cast<KtFloat>(D[i]);
  // 3-4: light and eye angles from the normal in the cross-section plane.
  double L[3] = {Lf[0], Lf[1], Lf[2]};
  if (const double len = std::sqrt(dot(L, L)); len > 0)
    for (double &x : L) x /= len;
  const double cNL = dot(L, N);
  double LD = dot(L, D);
  const double sL = LD < 0 ? -1 : 1;
  LD *= sL;
  const double thL = section_angle(LD, cNL);
  double VD = -dot(I, D);
  const double sV = VD < 0 ? -1 : 1;
  VD *= sV;
  const double cNV = -dot(I, N);
  const double thV = section_angle(VD, cNV);
  // 5-8: exposed half-angle, floor, and each side's lit or seen part.
  const double theta_c = d >= 2 ? kHalfPi : std::asin(d / 2);
  const double theta_max = std::min(theta_c, std::acos(h));
  const double w = std::sqrt(1 - h * h);
  const double F = std::max(0.0, d - 2 * w);
  const Side Ls = side(thL, theta_max, d, h, w, F), Vs = side(thV, theta_max, d, h, w, F);
  const double kV = 1 / std::cos(thV);
  // 9-10: visible width, lit-and-visible width and arc.
  const double WV = kV * (std::sin(Vs.hi - thV) + std::sin(Vs.lo + thV));
  double t1, t2, WLV, alpha0, G;
  if (sL != sV) {
    t1 = std::min(Ls.lo, Vs.hi), t2 = std::min(Ls.hi, Vs.lo);
    WLV = kV * (std::sin(t1 - thV) + std::sin(t2 + thV));
    alpha0 = kHalfPi + thV;
    G = std::max(0.0, Vs.floor + Ls.floor - F);
  } else {
    t1 = std::min(Ls.lo, Vs.lo), t2 = std::min(Ls.hi, Vs.hi);
    WLV = kV * (std::sin(t2 - thV) + std::sin(t1 + thV));
    alpha0 = kHalfPi - thV;
    G = std::min(Vs.floor, Ls.floor);
  }
  const KvCoArcIntegrals arc = kv_co_aniso_arc(coefficients, kHalfPi - t2, kHalfPi + t1, alpha0, cNL, LD,
                                               specular ? half_angle(L, I, N, D, sL) : 0.0f, nf, specular != nullptr);
  const double T = WV + Vs.floor;
  if (!(T > 0)) {  // nothing seen: nothing reflected
    if (diffuse) *diffuse = 0.0f;
    if (specular) *specular = 0.0f;
    return KI_STATUS_OK;
  }
  if (diffuse) *diffuse = static_cast<KtFloat>(arc.diffuse * WLV / T + dot(N, L) * G / T);
  if (!specular) return KI_STATUS_OK;
  // 13: the lobe's tilt along the axis, and the floor's own lobe.
  double H[3] = {L[0] - I[0], L[1] - I[1], L[2] - I[2]};
  if (const double len = std::sqrt(dot(H, H)); len > 0)
    for (double &x : H) x /= len;
  double axis[3];
  cross(N, D, axis);
  const auto gamma = static_cast<KtFloat>(std::asin(std::clamp(dot(H, axis), -1.0, 1.0)));
  const double Sc = cos_power(gamma, n) * arc.specular;
  const double HN = dot(H, N), Sf = HN > 0 ? std::pow(HN, n) : 0.0;
  *specular = static_cast<KtFloat>(Sc * WLV / T + Sf * G / T);
  return KI_STATUS_OK;
}
