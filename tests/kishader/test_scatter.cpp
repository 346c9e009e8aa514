// Scatter sampling with the context's scattering generator (seeded
// 0x87654321 at every start): the draws are glibc's nrand48 sequence from
// that seed, diffuse directions pass a chi-square test against the cosine
// law (critical value 43.82 for 19 degrees of freedom at p = 0.001, from
// data/make_chi_square.py), Phong lobes have E[cos] = (x+1)/(x+2), a huge
// exponent gives the mirror direction, and the lobe integral matches
// quadrature.
#include <numbers>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ki/shading_optics.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;

constexpr double kChiSquare19At999 = 43.82019596;
constexpr int kBins = 20;

double Dot(const KtFloat a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// glibc's generator from the scattering seed: srand48's state, nrand48's draws.
struct Glibc {
  unsigned short x[3] = {0x330E, 0x4321, 0x8765};
  double Next() { return static_cast<double>(nrand48(x)) * 4.656612873e-10; }
};

double ChiSquare(const std::vector<int> &counts, double expected) {
  double sum = 0;
  for (int c : counts) sum += (c - expected) * (c - expected) / expected;
  return sum;
}

using ScatterTest = ShadingTest;

TEST_F(ScatterTest, DiffuseDrawsAreTheNrand48SequenceFromTheScatterSeed) {
  const KtFloat N[3] = {0, 0, 1};
  Glibc glibc;
  for (int i = 0; i < 1000; ++i) {
    KtFloat d[3];
    ASSERT_EQ(KiDiffuseScatter(N, d), 0u);
    glibc.Next();
    const double u2 = glibc.Next();
    ASSERT_NEAR(double{d[2]} * d[2], 1 - u2, 2e-6) << "draw " << i << ": cos^2 = 1 - u2";
  }
}

TEST_F(ScatterTest, DiffuseDirectionsFollowTheCosineLaw) {
  const double n[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const KtFloat N[3] = {static_cast<KtFloat>(n[0]), static_cast<KtFloat>(n[1]), static_cast<KtFloat>(n[2])};
  // A frame of our own about N for the azimuth.
  const double t[3] = {2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0};
  const double b[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
  constexpr int kDraws = 100000;
  std::vector<int> cos2(kBins), phi(kBins);
  double mean = 0;
  for (int i = 0; i < kDraws; ++i) {
    KtFloat d[3];
    KiDiffuseScatter(N, d);
    const double c = Dot(d, n);
    ASSERT_GE(c, -1e-6) << "above the surface";
    mean += c;
    cos2[std::min(kBins - 1, static_cast<int>(c * c * kBins))]++;
    double a = std::atan2(Dot(d, b), Dot(d, t));
    if (a < 0) a += 2 * std::numbers::pi;
    phi[std::min(kBins - 1, static_cast<int>(a / (2 * std::numbers::pi) * kBins))]++;
  }
  EXPECT_LT(ChiSquare(cos2, kDraws / kBins), kChiSquare19At999) << "cos^2 is uniform for a cosine-weighted hemisphere";
  EXPECT_LT(ChiSquare(phi, kDraws / kBins), kChiSquare19At999) << "the azimuth is uniform";
  EXPECT_NEAR(mean / kDraws, 2.0 / 3.0, 0.005);
}

TEST_F(ScatterTest, PhongLobeFacetsHaveTheLobesMeanCosine) {
  const KtFloat N[3] = {0, 0, 1}, I[3] = {0, 0, 1};  // inside, straight out: eta 1 never reflects totally
  for (double x : {1.0, 10.0, 100.0}) {
    double mean = 0;
    constexpr int kDraws = 40000;
    for (int i = 0; i < kDraws; ++i) {
      KtNat32 event = KI_SCATTER_ALLOW_TRANSMISSION;
      KtFloat d[3], m[3];
      ASSERT_EQ(KiSpecularSolidScatter(N, x, I, 1.0, &event, d, m), 0u);
      ASSERT_EQ(event, KI_SCATTER_SPECULAR_TRANSMISSION);
      mean += m[2];
    }
    EXPECT_NEAR(mean / kDraws, (x + 1) / (x + 2), 0.004) << "exponent " << x;
  }
}

TEST_F(ScatterTest, HugeExponentsGiveTheMirrorAndTheStraightRefraction) {
  const KtFloat N[3] = {0, 0, 1};
  const double a = 35 * std::numbers::pi / 180;
  const KtFloat I[3] = {static_cast<KtFloat>(std::sin(a)), 0, static_cast<KtFloat>(-std::cos(a))};
  KtFloat d[3], m[3], mirror[3];
  KiReflect(mirror, I, N);
  ASSERT_EQ(KiSpecularScatter(N, 1e8, I, d, m), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], mirror[i], 1e-3);
  const KtFloat below[3] = {-N[0], -N[1], -N[2]};
  ASSERT_EQ(KiSpecularScatter(below, 1e8, I, d, m), 0u) << "the facing normal is used";
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], mirror[i], 1e-3);
  // Out of glass (behind N, index 1.5) at 20 degrees: the law of refraction through the facet.
  const double b = 20 * std::numbers::pi / 180;
  const KtFloat up[3] = {static_cast<KtFloat>(std::sin(b)), 0, static_cast<KtFloat>(std::cos(b))};
  KtNat32 event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION;
  KtFloat weight[3] = {-1, -1, -1};
  ASSERT_EQ(KiSpecularSolidFresnelScatter(N, 1e8, up, 1.5, &event, d, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_SPECULAR_TRANSMISSION | KI_SCATTER_FRESNEL_WEIGHT);
  EXPECT_NEAR(std::hypot(d[0], d[1]), 1.5 * std::sin(b), 2e-3) << "n1 sin t1 = n2 sin t2";
  KtFloat F = 0;
  kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, 1.5, up, N);
  EXPECT_NEAR(weight[0], 1 - F, 1e-3);
  // From outside with both allowed: a reflection weighted by F.
  event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION;
  ASSERT_EQ(KiSpecularSolidFresnelScatter(N, 1e8, I, 1.5, &event, d, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_SPECULAR_REFLECTION | KI_SCATTER_FRESNEL_WEIGHT);
  kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, 1.5, I, N);
  EXPECT_NEAR(weight[1], F, 1e-3);
}

TEST_F(ScatterTest, NoAllowedEventDrawsNothing) {
  const KtFloat N[3] = {0, 0, 1}, I[3] = {0, 0, -1};
  KtNat32 event = 0;
  KtFloat d[3] = {}, m[3] = {};
  EXPECT_EQ(KiSpecularSolidScatter(N, 10, I, 1.5, &event, d, m), 0u);
  EXPECT_EQ(event, 0u);
  Glibc glibc;
  glibc.Next();
  const double u2 = glibc.Next();
  KiDiffuseScatter(N, d);
  EXPECT_NEAR(double{d[2]} * d[2], 1 - u2, 2e-6) << "the next draw is still the first";
}

TEST_F(ScatterTest, LobeIntegralMatchesQuadrature) {
  for (double x : {0.0, 1.0, 7.5, 50.0}) {
    // 2 pi times the integral of cos^(x+1) sin over [0, pi/2], by Simpson's rule.
    constexpr int kSteps = 20000;
    const double h = std::numbers::pi / 2 / kSteps;
    double sum = 0;
    for (int i = 0; i <= kSteps; ++i) {
      const double t = i * h, f = std::pow(std::cos(t), x + 1) * std::sin(t);
      sum += f * (i == 0 || i == kSteps ? 1 : i % 2 ? 4 : 2);
    }
    KtFloat out = 0;
    EXPECT_EQ(KvSpecularScatterIntegral(nullptr, nullptr, nullptr, x, &out), 0u);
    EXPECT_NEAR(out, 2 * std::numbers::pi * sum * h / 3, 1e-5) << x;
  }
  EXPECT_EQ(KvSpecularScatterIntegral(nullptr, nullptr, nullptr, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
