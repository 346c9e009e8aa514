/*
** Scatter functions: one random direction per call for the stochastic
** entries of shaders (cosine-weighted diffuse, Phong-lobe facets for
** glossy reflection and transmission, with or without a Fresnel weight),
** and the lobe's integral.
**
** Draws come from the calling thread's scattering generator, two per
** lobe or diffuse direction, in the order u1 (azimuth) then u2. A lobe
** that keeps missing the surface gives up after 5 attempts.
*/
#include <cmath>

#include "kishader/context/space.h"
#include "kishader/shading_private.h"
#include "ki/random.h"
#include "ki/shading_optics.h"
#include "ki/status.h"

using kv_si::V3;

namespace {

constexpr double kTwoPi = 6.28318530717958647692;
constexpr int kAttempts = 5;

// A unit tangent T and B = T x A about a unit axis A.
void basis(V3 a, V3 &t, V3 &b) noexcept {
  const double x = std::fabs(a.x), y = std::fabs(a.y), z = std::fabs(a.z);
  if (x < y) t = x < z ? V3{0, a.z, -a.y} : V3{a.y, -a.x, 0};
  else t = y < z ? V3{-a.z, 0, a.x} : V3{a.y, -a.x, 0};
  t = t * (1.0 / kv_si::length(t));
  b = kv_si::cross(t, a);
}

KtRandomGenerator generator() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->scatter_random : nullptr;
}

// A direction about A at polar cosine cos_a and azimuth 2 pi u1.
V3 around(V3 a, double u1, double cos_a) noexcept {
  V3 t, b;
  basis(a, t, b);
  const double phi = kTwoPi * u1, sin_a = std::sqrt(std::fmax(0.0, 1 - cos_a * cos_a));
  return t * (sin_a * std::cos(phi)) + b * (sin_a * std::sin(phi)) + a * cos_a;
}

// A Phong-lobe direction of exponent x about A; its cosine to A.
double si_ray_trace_phong_dir(KtRandomGenerator g, V3 a, double x, V3 &out) noexcept {
  const double u1 = KiRandomGeneratorDouble(g), u2 = KiRandomGeneratorDouble(g);
  const double cos_a = std::pow(u2, 1.0 / (x + 1));
  out = around(a, u1, cos_a);
  return cos_a;
}

// Refraction of I through a lobe facet about N, up to 5 attempts.
bool refract_through_lobe(KtRandomGenerator g, V3 n, double x, const KtFloat I[3], double eta, KtFloat out[3],
                          V3 &m) noexcept {
  for (int k = 0; k < kAttempts; ++k) {
    si_ray_trace_phong_dir(g, n, x, m);
    KtFloat facet[3];
    kv_si::store(m, facet);
    if (KiRefract(out, I, facet, eta)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

KtStatus KiDiffuseScatter(const KtFloat N[3], KtFloat out[3]) noexcept {
  KtRandomGenerator g = generator();
  const double u1 = KiRandomGeneratorDouble(g), u2 = KiRandomGeneratorDouble(g);
  V3 t, b;
  const V3 n = kv_si::load(N);
  basis(n, t, b);
  const double phi = kTwoPi * u1, r = std::sqrt(u2);
  kv_si::store(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(1 - u2), out);
  return KI_STATUS_OK;
}

KtStatus KiSpecularScatter(const KtFloat N[3], KtDouble x, const KtFloat I[3], KtFloat out[3],
                           KtFloat *facet) noexcept {
  KtRandomGenerator g = generator();
  const V3 i = kv_si::load(I);
  V3 n = kv_si::load(N);
  double b = kv_si::dot(n, i);
  if (!(b < 0)) {
    n = -n;
    b = -b;
  }
  for (int k = 0; k < kAttempts; ++k) {
    V3 m;
    const double cos_a = si_ray_trace_phong_dir(g, n, x, m), e = 2 * kv_si::dot(i, m);
    if (b > cos_a * e) {
      kv_si::store(i - m * e, out);
      if (facet) kv_si::store(m, facet);
      return KI_STATUS_OK;
    }
  }
  if (facet) kv_si::copy3(facet, N);
  return KiDiffuseScatter(N, out);
}

KtStatus KiSpecularFresnelScatter(const KtFloat N[3], const KtFloat n[3], const KtFloat k[3], KtDouble x,
                                  const KtFloat I[3], KtFloat out[3], KtFloat weight[3]) noexcept {
  KtFloat m[3];
  const KtStatus status = KiSpecularScatter(N, x, I, out, m);
  if (status == KI_STATUS_OK) kv_si_fresnel_conductor_reflect(weight, nullptr, n, k, I, m);
  return status;
}

KtStatus KiSpecularSolidScatter(const KtFloat N[3], KtDouble x, const KtFloat I[3], KtDouble eta, KtNat32 *event,
                                KtFloat out[3], KtFloat *facet) noexcept {
  const KtNat32 allowed = *event & (KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION);
  const bool reflect = allowed & KI_SCATTER_ALLOW_REFLECTION, transmit = allowed & KI_SCATTER_ALLOW_TRANSMISSION;
  if (!reflect && !transmit) {
    *event = 0;
    return KI_STATUS_OK;
  }
  const V3 n = kv_si::load(N);
  if (!transmit || (reflect && kv_si::dot(kv_si::load(I), n) <= 0)) {
    *event = KI_SCATTER_SPECULAR_REFLECTION;
    return KiSpecularScatter(N, x, I, out, facet);
  }
  V3 m;
  if (refract_through_lobe(generator(), n, x, I, eta, out, m)) {
    *event = KI_SCATTER_SPECULAR_TRANSMISSION;
    if (facet) kv_si::store(m, facet);
    return KI_STATUS_OK;
  }
  if (reflect) {  // both allowed: no event
    *event = 0;
    return KI_STATUS_OK;
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;  // transmission only falls back to a reflection
  return KiSpecularScatter(N, x, I, out, facet);
}

KtStatus KiSpecularSolidFresnelScatter(const KtFloat N[3], KtDouble x, const KtFloat I[3], KtDouble eta,
                                       KtNat32 *event, KtFloat out[3], KtFloat weight[3]) noexcept {
  KtFloat m[3];
  const KtStatus status = KiSpecularSolidScatter(N, x, I, eta, event, out, m);
  if (status != KI_STATUS_OK || *event == 0) return status;
  if (kv_si::dot(kv_si::load(m), kv_si::load(N)) < 0)
    for (KtFloat &c : m) c = -c;
  KtFloat F = 0.0f;
  const KtInt32 crossed = kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, eta, I, m);
  if (*event == KI_SCATTER_SPECULAR_TRANSMISSION) {
    *event |= KI_SCATTER_FRESNEL_WEIGHT;
    const KtFloat w = crossed ? 1.0f - F : 0.0f;
    kv_si::set3(weight, w, w, w);
  } else if (crossed) {
    *event |= KI_SCATTER_FRESNEL_WEIGHT;
    kv_si::set3(weight, F, F, F);
  }
  return KI_STATUS_OK;
}

KtStatus KvSpecularScatterIntegral(const KtFloat *, const KtFloat *, const KtFloat *, KtDouble x,
                                   KtFloat *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = static_cast<KtFloat>(kTwoPi / (x + 2));
  return KI_STATUS_OK;
}

}  // extern "C"
