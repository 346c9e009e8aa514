/*
** Reflection, refraction, normal clamping and the three Fresnel
** reflectance formulas (conductor, dielectric, wave impedance).
**
** Pure functions of their arguments, apart from the variants that take
** unitI and N from the calling thread's globals. Arithmetic is double;
** results are stored as floats. eta is the index of the medium behind the
** surface (opposite N) relative to the one in front.
*/
#include <bit>
#include <cmath>

#include "kishader/context/space.h"
#include "ki/shading.h"
#include "ki/shading_optics.h"

using kv_si::V3;

namespace {

// The single-precision constants of the clamp: eps, 2 eps and eps squared.
const KtFloat kClampEps = std::bit_cast<KtFloat>(0x3AE4C381u);
// These must stay matched: the quadratic in KiClampNormal takes its linear term from 2 eps and its
// constant term from eps squared.
const KtFloat kClampTwoEps = std::bit_cast<KtFloat>(0x3B64C381u);
const KtFloat kClampEpsSquared = std::bit_cast<KtFloat>(0x364C6CD2u);

// The transmitted direction e (I + h N) for b = N.I; false on total
// internal reflection. d is the cosine on the incident side, g the
// scaled cosine on the far side.
struct Crossing {
  double d, g, e;
  bool outside;
};

// Needs unit vectors, so that g2 is c squared less the squared sine of incidence; c is the far
// medium's index over the near one's. With eta 1.5 and b = -1, c and g are 1.5 and e is 2/3. On
// false, g is not set.
bool cross_surface(double b, double eta, Crossing &x) noexcept {
  x.outside = b <= 0;
  x.d = x.outside ? -b : b;
  const double c = x.outside ? eta : 1.0 / eta;
  x.e = x.outside ? 1.0 / eta : eta;
  const double g2 = c * c + x.d * x.d - 1.0;
  if (g2 < 0) return false;
  x.g = std::sqrt(g2);
  return true;
}

// Valid only after cross_surface returned true. In its example h = 1 - 1.5 = -0.5 and I = -N, so
// (I - 0.5 N) · 2/3 = -N: a head-on ray goes straight through.
V3 transmitted(V3 I, V3 N, const Crossing &x) noexcept {
  const double h = x.outside ? x.d - x.g : x.g - x.d;
  return (I + N * h) * x.e;
}

KtShaderGlobals *globals() noexcept { return KiShaderGetGlobals(); }

}  // namespace

extern "C" {

void KiReflect(KtFloat R[3], const KtFloat I[3], const KtFloat N[3]) noexcept {
  const V3 i = kv_si::load(I), n = kv_si::load(N);
  kv_si::store(i - n * (2.0 * kv_si::dot(i, n)), R);
}

KtInt32 KiRefract(KtFloat T[3], const KtFloat I[3], const KtFloat N[3], KtDouble eta) noexcept {
  const V3 i = kv_si::load(I), n = kv_si::load(N);
  Crossing x{};
  if (!cross_surface(kv_si::dot(n, i), eta, x)) return 0;
  kv_si::store(transmitted(i, n, x), T);
  return 1;
}

void KiClampNormal(KtFloat N[3], const KtFloat I[3], const KtFloat Ng[3]) noexcept {
  const V3 n = kv_si::load(N), i = kv_si::load(I), ng = kv_si::load(Ng);
  const double eps = kClampEps, h = kv_si::dot(i, ng), d = kv_si::dot(ng, n), e = kv_si::dot(i, n);
  // h - 2ed is the reflected ray's cosine to Ng; from eps upwards the ray already clears the
  // surface.
  if (h >= 0 || h >= d || h - 2 * e * d >= eps) return;
  const double t = kClampTwoEps * (d * h - e), u = e * e + h * h - 2 * d * h * e;
  // |V| = 1 gives u beta² + t beta + eps² - h² = 0; beta is its larger root, with a negative
  // discriminant taken as 0.
  double v = t * t - 4 * u * (kClampEpsSquared - h * h);
  v = v > 0 ? std::sqrt(v) - t : -t;
  // u goes to 0 as N approaches Ng, so this must precede the division by 2u. The negated test also
  // stops a NaN d.
  if (!(1 - d > 0.001)) return;
  const double beta = v / (2 * u), alpha = (eps - e * beta) / h - 1;
  const V3 m = ng * alpha + n * beta;
  kv_si::store(m * (1.0 / kv_si::length(m)), N);
}

// Not idempotent: a second call with inside_solid still set restores both normals.
void KiReverseNormals(void) noexcept {
  KtShaderGlobals *g = globals();
  if (!g || !g->inside_solid) return;
  for (int k = 0; k < 3; ++k) {
    g->N[k] = -g->N[k];
    g->Ng[k] = -g->Ng[k];
  }
}

void kv_si_fresnel_conductor_reflect(KtFloat F[3], KtFloat *R, const KtFloat n[3], const KtFloat k[3],
                                     const KtFloat I[3], const KtFloat N[3]) noexcept {
  const V3 i = kv_si::load(I), nn = kv_si::load(N);
  const double cn = kv_si::dot(i, nn), c = std::fabs(cn), s2 = 1 - c * c;
  for (int ch = 0; ch < 3; ++ch) {
    // a and b solve a² - b² = q and 2ab = p.
    const double q = double{n[ch]} * n[ch] - double{k[ch]} * k[ch] - s2, p = 2.0 * n[ch] * k[ch];
    const double m = std::sqrt(p * p + q * q), a2 = (q + m) / 2;
    double a, b;
    if (a2 > 0) {
      a = std::sqrt(a2);
      b = p / (2 * a);
    } else {
      // Here p is 0 and q is not positive, so b comes from q, as p / (2a) would divide by zero.
      a = a2;
      b = std::sqrt(-q);
    }
    const double rs_half = (b * b + (a - c) * (a - c)) / (2 * (b * b + (a + c) * (a + c)));
    // The p to s ratio is multiplied through by c², so grazing incidence needs no division by c.
    // For n = 1.5, k = 0, c = 1: rs_half = 0.02, ratio = 1, F = 0.04.
    const double x = a * c + c * c - 1, y = 1 + a * c - c * c;
    const double ratio = (b * b * c * c + x * x) / (b * b * c * c + y * y);
    F[ch] = static_cast<KtFloat>(rs_half * (1 + ratio));
  }
  if (R) kv_si::store(i - nn * (2.0 * cn), R);
}

void KiFresnelReflect(KtFloat F[3], KtFloat *R, const KtFloat n[3], const KtFloat k[3]) noexcept {
  KtShaderGlobals *g = globals();
  if (g && F && n && k) kv_si_fresnel_conductor_reflect(F, R, n, k, g->unitI, g->N);  // R alone is optional
}

KtInt32 kv_si_fresnel_dielectric_refl(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, const KtFloat I[3],
                                      const KtFloat N[3]) noexcept {
  const V3 i = kv_si::load(I), n = kv_si::load(N);
  const double b = kv_si::dot(i, n);
  if (R) kv_si::store(i - n * (2.0 * b), R);
  Crossing x{};
  // R is already stored, so it holds even on total reflection, while T stays unwritten.
  if (!cross_surface(b, eta, x)) {
    *F = 1.0f;
    return 0;
  }
  if (T) kv_si::store(transmitted(i, n, x), T);
  // At normal incidence with eta 1.5, a = 0.2 and q = 1, so F = 0.04.
  const double g = x.g, d = x.d, a = (g - d) / (g + d), q = (d * (g + d) - 1) / (d * (g - d) + 1);
  *F = static_cast<KtFloat>(0.5 * a * a * (1 + q * q));
  return 1;
}

KtInt32 KiFresnelSolidReflect(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta) noexcept {
  KtShaderGlobals *g = globals();
  return g ? kv_si_fresnel_dielectric_refl(F, R, T, eta, g->unitI, g->N) : 0;
}

KtInt32 kv_si_fresnel_correct_reflect(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, KtDouble Z, KtNat32 *word,
                                      KtFloat *cell) noexcept {
  KtShaderGlobals *g = globals();
  if (!g) return 0;
  V3 n = kv_si::load(g->N);
  n = n * (1.0 / kv_si::length(n));
  // The normalised N is written back, so later readers of the globals see it.
  kv_si::store(n, g->N);
  const V3 unit_i = kv_si::load(g->unitI);
  V3 v = -unit_i;
  v = v * (1.0 / kv_si::length(v));
  double t = kv_si::dot(v, n);
  if (R) kv_si::store(n * (2 * t) - v, R);
  const double z0 = KI_FREE_SPACE_IMPEDANCE;
  double ratio, z1, z2, eta_t;
  V3 nt;
  if (t >= 0) {  // the viewer on N's side
    ratio = 1.0 / eta, nt = -n, z1 = z0, z2 = Z, eta_t = eta;
  } else {
    if (word && cell) {
      // Copies the float's raw bits without converting them, and does so even if total reflection
      // follows.
      std::memcpy(word, cell, sizeof *word);
      *cell = 0.0f;
    }
    ratio = eta, nt = n, t = -t, z1 = Z, z2 = z0, eta_t = 1.0 / eta;
  }
  const double s2 = ratio * ratio * (1 - t * t), ct2 = 1 - s2;
  if (!(ct2 >= 0 && ct2 <= 1)) {
    *F = 1.0f;
    return 0;
  }
  const double ct = std::sqrt(ct2);
  if (T) kv_si::store(unit_i + nt * (ct * eta_t), T);
  // z1 is the impedance on the viewer's side. Head-on with Z = z0 / 1.5, r1 = r2 = -0.2 and F =
  // 0.04, matching the dielectric formula.
  const double r1 = (z2 * ct - z1 * t) / (z1 * t + z2 * ct), r2 = (z2 * t - z1 * ct) / (z2 * t + z1 * ct);
  *F = static_cast<KtFloat>((r1 * r1 + r2 * r2) / 2);
  return 1;
}

KtInt32 KiFresnelReflectCoeff(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, KtDouble Z, KtNat32 *word,
                              KtFloat *cell) noexcept {
  return kv_si_fresnel_correct_reflect(F, R, T, eta, Z, word, cell);
}

}  // extern "C"
