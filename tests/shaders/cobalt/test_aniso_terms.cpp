// The anisotropic reflection terms: the Chebyshev fit of the antiderivative
// of cos^(n+1) against scipy's quadrature, numpy's own ten-point fit and the
// Gamma-function closed form; the model's arc integrals against brute-force
// quadrature; the terms over a ring of light samples as a BRDF (albedo,
// rotation about the normal, the eye-behind fallback, the axis fallback and
// argument limits); the caller's direction left alone; and classes 9 and 10
// with their data methods, as the shading core uses them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ki/cobalt_aniso.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct Coefficients {
  KtAnisotropicCoefficients *c;
  explicit Coefficients(double n) : c(KiAnisotropicTermUniforms(n)) {}
  ~Coefficients() { KiDeallocate(c); }
  double F(double x) const {
    return ki_co_chebev(c->coefficients, c->count, static_cast<KtFloat>(-kPi / 2), static_cast<KtFloat>(kPi / 2),
                        static_cast<KtFloat>(x));
  }
};

// Composite Simpson over [a, b].
template <class F>
double simpson(F f, double a, double b, int steps = 20000) {
  const double h = (b - a) / steps;
  double s = f(a) + f(b);
  for (int i = 1; i < steps; ++i) s += f(a + i * h) * (i % 2 ? 4 : 2);
  return s * h / 3;
}

double cos_power(double x, double p) { return std::cos(x) > 0 ? std::pow(std::cos(x), p) : 0.0; }

class AnisoTermsTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
    Normal(0, 0, 1);
    Eye(0, 0, 1);
  }
  void TearDown() override {
    if (group) group->shared = nullptr;
    WholeEngineTest::TearDown();
  }
  void Normal(double x, double y, double z) { Unit(g->N, x, y, z); }
  // The eye direction E; the incident direction is -E.
  void Eye(double x, double y, double z) {
    Unit(g->unitI, x, y, z);
    for (KtFloat &v : g->unitI) v = -v;
  }
  static void Unit(KtFloat *out, double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    out[0] = static_cast<KtFloat>(x / n), out[1] = static_cast<KtFloat>(y / n), out[2] = static_cast<KtFloat>(z / n);
  }
  // One white light sample from direction L.
  void Light(double x, double y, double z) {
    sample = KtLightSample{};
    Unit(sample.direction, x, y, z);
    sample.colour[0] = sample.colour[1] = sample.colour[2] = 1;
    sample.next = &sample;
    group->active = 1;
    group->shared = &sample;
    group->initialised = KI_LIGHT_COMPONENTS_ALL;
  }
  // The diffuse (or specular) term's red value for one light.
  double Term(bool specular, const KtAnisotropicCoefficients *c, double n, const KtFloat D[3], double d, double h) {
    KtFloat out[3] = {-1, -1, -1};
    auto f = specular ? KiAnisotropicSpecularTerm : KiAnisotropicDiffuseTerm;
    EXPECT_EQ(f(const_cast<KtAnisotropicCoefficients *>(c), out, n, D, d, h), 0u);
    return out[0];
  }
  KtShaderGlobals *g = nullptr;
  KtLightGroup *group = nullptr;
  KtLightSample sample{};
};

TEST(AnisoCoefficients, FitAgainstQuadratureNumpyAndClosedForm) {
  const double ns[] = {0, 0.5, 1, 2, 3.333, 5, 10, 50, 100, 1000};
  const double xs[] = {-1.2, -0.5, 0, 0.4, 1.0, kPi / 2};
  const std::string input = testing::TempDir() + "aniso_cosine_power.txt";
  {
    std::ofstream f(input);
    for (double n : ns)
      for (double x : xs) f << std::to_string(n) << ' ' << std::to_string(x) << '\n';
  }
  const std::string command =
      "/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/cosine_power_integral.py' '" + input + "' 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::array<double, 2>> rows;
  double quad = 0, fit = 0;
  while (std::fscanf(p, "%lf %lf", &quad, &fit) == 2) rows.push_back({quad, fit});
  const int rc = pclose(p);
  std::remove(input.c_str());
  if (rows.empty() && rc != 0) GTEST_SKIP() << "numpy and scipy are not installed";
  ASSERT_EQ(rows.size(), std::size(ns) * std::size(xs));
  size_t row = 0;
  for (double n : ns) {
    Coefficients c(std::stod(std::to_string(n)));
    ASSERT_NE(c.c, nullptr);
    EXPECT_EQ(c.c->count, 10);
    // The oracle itself against the closed form at the top of the range.
    const double closed = std::sqrt(kPi) * std::exp(std::lgamma((n + 2) / 2) - std::lgamma((n + 3) / 2));
    for (double x : xs) {
      SCOPED_TRACE(testing::Message() << "n " << n << " x " << x);
      const auto [q, f] = rows[row++];
      const double ours = c.F(std::stod(std::to_string(x)));
      if (x == kPi / 2) {
        EXPECT_NEAR(q, closed, 1e-7 * closed);
      }
      // Single precision beyond the best a ten-term fit gives ...
      EXPECT_NEAR(ours, f, 2e-5);
      // ... and no farther from the true integral than that fit is.
      EXPECT_LE(std::fabs(ours - q), std::fabs(f - q) + 2e-5);
    }
  }
  Coefficients zero(0);
  EXPECT_NEAR(zero.F(kPi / 2) - zero.F(-kPi / 2), 2.0, 1e-5) << "n = 0 integrates cos x";
  EXPECT_NEAR(zero.F(-kPi / 2), 0.0, 1e-6);
}

TEST(AnisoModel, ArcIntegralsAgainstQuadrature) {
  struct Case {
    double a1, a2, alpha0, cNL, LD, beta, n;
  };
  const Case cases[] = {
      {0.0, kPi, kPi / 2, 1.0, 0.0, kPi / 2, 1},          // a whole half-cylinder lit from above
      {0.3, 2.4, 1.2, 0.8, 0.6, 1.4, 2},                  // light and eye to one side
      {0.9, 2.0, 2.1, 0.5, 0.866, 0.7, 0},                // eye on the other side
      {0.2, 2.9, 1.57, 0.95, 0.31, 1.9, 3},
      {0.5, 2.6, 1.0, 0.7, 0.7, 1.1, 20},                 // a narrower lobe
      {1.0, 1.0 + 1e-9, 1.0, 1.0, 0.0, 1.0, 1},           // a degenerate arc: Q floored at 1e-6
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "arc " << k.a1 << ".." << k.a2 << " n " << k.n);
    Coefficients c(k.n);
    const KvCoArcIntegrals arc = kv_co_aniso_arc(c.c, k.a1, k.a2, k.alpha0, k.cNL, k.LD,
                                                 static_cast<KtFloat>(k.beta), static_cast<KtFloat>(k.n));
    double Q = simpson([&](double a) { return std::cos(a - k.alpha0); }, k.a1, k.a2);
    if (std::fabs(Q) < 1e-6) Q = 1e-6;
    EXPECT_NEAR(arc.projection, Q, 1e-9 + 1e-9 * std::fabs(Q));
    const double Dc =
        simpson([&](double a) { return (k.cNL * std::sin(a) + k.LD * std::cos(a)) * std::cos(a - k.alpha0); }, k.a1,
                k.a2) /
        Q;
    EXPECT_NEAR(arc.diffuse, Dc, 1e-6 * std::max(1.0, std::fabs(Dc)));
    const double beta = static_cast<KtFloat>(k.beta);
    const double Sc = simpson([&](double a) { return cos_power(beta - a, k.n) * std::cos(a - k.alpha0); }, k.a1, k.a2) / Q;
    // The series' own error over the interval bounds what the lobe may miss.
    double fit_error = 0;
    for (double x = -kPi / 2; x <= kPi / 2; x += 0.01)
      fit_error = std::max(fit_error, std::fabs(c.F(x) - simpson([&](double t) { return cos_power(t, k.n + 1); },
                                                                 -kPi / 2, x, 2000)));
    EXPECT_NEAR(arc.specular, Sc, (2 * fit_error + 2e-5) / std::fabs(Q) + 1e-5);
  }
}

TEST_F(AnisoTermsTest, ClassesAndCallBacksComeWithTheModule) {
  for (KtNat32 id : {KI_REFLECTANCE_ANISOTROPIC_DIFFUSE, KI_REFLECTANCE_ANISOTROPIC_SPECULAR}) {
    KtReflectanceClass *cls = KiReflectanceClassFindById(id);
    ASSERT_NE(cls, nullptr) << id;
    EXPECT_EQ(cls, kv_co_aniso_class(id == KI_REFLECTANCE_ANISOTROPIC_SPECULAR));
    EXPECT_NE(KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_TERM), nullptr);
    EXPECT_EQ(KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_COPY),
              reinterpret_cast<KtFunc>(&co_anisotropic_data_copy_create));
    EXPECT_EQ(KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_DESTROY),
              reinterpret_cast<KtFunc>(&co_anisotropic_data_copy_destroy));
    EXPECT_EQ(KiReflectanceClassGetMethod(cls, KI_REFLECTANCE_METHOD_DATA_COMPARE),
              reinterpret_cast<KtFunc>(&co_anisotropic_data_compare));
  }
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_ANISOTROPIC_TERM_UNIFORMS), reinterpret_cast<KtFunc>(&KiAnisotropicTermUniforms));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_ANISOTROPIC_SPECULAR_TERM), reinterpret_cast<KtFunc>(&KiAnisotropicSpecularTerm));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_ANISOTROPIC_DIFFUSE_TERM), reinterpret_cast<KtFunc>(&KiAnisotropicDiffuseTerm));
}

TEST_F(AnisoTermsTest, TermsMatchTheModelAndLeaveTheCallersDirection) {
  Coefficients c(8);
  Normal(0.1, -0.2, 1);
  Eye(0.4, 0.3, 1);
  Light(-0.5, 0.2, 0.8);
  const KtFloat D[3] = {1, 0.5, 0.3};  // not in the tangent plane: the model rewrites its copy
  const KtFloat before[3] = {D[0], D[1], D[2]};
  const double diffuse = Term(false, c.c, 8, D, 1.3, 0.2), specular = Term(true, c.c, 8, D, 1.3, 0.2);
  EXPECT_EQ(std::memcmp(D, before, sizeof D), 0) << "the caller's vector is not written";
  KtFloat own[3] = {D[0], D[1], D[2]}, md = 0, ms = 0;
  ki_co_aniso_get_diffuse_and_specular(c.c, &md, &ms, 0.2f, 1.3f, 8.0f, sample.direction, g->N, g->unitI, own);
  EXPECT_FLOAT_EQ(diffuse, md);
  EXPECT_FLOAT_EQ(specular, ms);
  EXPECT_GT(diffuse, 0);
  EXPECT_GT(specular, 0);
  // The direction is brought into the tangent plane: N . D' = 0.
  EXPECT_NEAR(own[0] * g->N[0] + own[1] * g->N[1] + own[2] * g->N[2], 0, 1e-6);
}

// A sample list a program left open (its last link null) is read to its
// end, as the closed circle is once round.
TEST_F(AnisoTermsTest, AnOpenSampleListIsReadToItsEnd) {
  Coefficients c(8);
  Normal(0, 0, 1);
  Eye(0.3, 0.1, 1);
  Light(-0.4, 0.2, 1);
  const KtFloat D[3] = {1, 0, 0};
  const double closed = Term(false, c.c, 8, D, 1, 0);
  sample.next = nullptr;
  EXPECT_EQ(Term(false, c.c, 8, D, 1, 0), closed);
}

TEST_F(AnisoTermsTest, ArgumentLimitsAndFallbacks) {
  Coefficients c(4);
  const KtFloat D[3] = {1, 0, 0};
  Light(0.3, 0.2, 1);
  Eye(-0.2, 0.1, 1);
  // Distances at or below 0 act as 0.01, heights beyond [0, 0.99] as its ends.
  for (bool s : {false, true}) {
    EXPECT_EQ(Term(s, c.c, 4, D, 0, 0.3), Term(s, c.c, 4, D, 0.01, 0.3));
    EXPECT_EQ(Term(s, c.c, 4, D, -2, 0.3), Term(s, c.c, 4, D, 0.01, 0.3));
    EXPECT_EQ(Term(s, c.c, 4, D, 1, 1.5), Term(s, c.c, 4, D, 1, 0.99));
    EXPECT_EQ(Term(s, c.c, 4, D, 1, -0.2), Term(s, c.c, 4, D, 1, 0));
  }
  // An eye just below grazing takes the plain terms: N . L (negative from
  // behind) and ((L + E) / 2 . N)^n.
  Eye(1, 0, 0.0009);
  Light(0.6, 0, -0.8);
  EXPECT_NEAR(Term(false, c.c, 4, D, 1, 0), -0.8, 1e-6);
  EXPECT_EQ(Term(true, c.c, 4, D, 1, 0), 0.0);
  Light(0, 0.6, 0.8);
  const double hn = 0.5 * (0.8 + g->N[2] * -g->unitI[2]);
  EXPECT_NEAR(Term(true, c.c, 4, D, 1, 0), std::pow(hn, 4), 1e-6);
  // A direction along the normal takes y as the axis: D' = N x y = (-1, 0, 0).
  KtFloat along[3] = {0, 0, 2}, md, ms;
  const KtFloat N[3] = {0, 0, 1}, L[3] = {0, 0, 1}, I[3] = {0, 0, -1};
  ki_co_aniso_get_diffuse_and_specular(c.c, &md, &ms, 0, 1, 4, L, N, I, along);
  EXPECT_EQ(along[0], -1.0f);
  EXPECT_EQ(along[1], 0.0f);
  EXPECT_EQ(along[2], 0.0f);
}

// Directional albedo (1/pi) times the integral of the diffuse value over the
// light hemisphere, by Monte Carlo: never above 1 (a Lambert surface gives 1).
TEST_F(AnisoTermsTest, DiffuseAlbedoAtMostOne) {
  Coefficients c(1);
  const KtFloat N[3] = {0, 0, 1}, D[3] = {1, 0, 0};
  struct Case {
    double d, h, view;
  };
  const Case cases[] = {{0.01, 0, 0.2}, {1, 0, 0.1}, {1, 0.5, 1.0}, {2, 0, 0.5}, {3, 0.9, 1.3}, {4, 0.99, 0.7}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "d " << k.d << " h " << k.h << " view " << k.view);
    const KtFloat I[3] = {-static_cast<KtFloat>(std::sin(k.view)), 0, -static_cast<KtFloat>(std::cos(k.view))};
    constexpr int kSamples = 100000;
    double sum = 0;
    for (int i = 0; i < kSamples; ++i) {
      const double z = u(rng), phi = 2 * kPi * u(rng), r = std::sqrt(1 - z * z);  // uniform on the hemisphere
      const KtFloat L[3] = {static_cast<KtFloat>(r * std::cos(phi)), static_cast<KtFloat>(r * std::sin(phi)),
                            static_cast<KtFloat>(z)};
      KtFloat dir[3] = {D[0], D[1], D[2]}, md = 0, ms = 0;
      ki_co_aniso_get_diffuse_and_specular(c.c, &md, &ms, static_cast<KtFloat>(k.h), static_cast<KtFloat>(k.d), 1,
                                           L, N, I, dir);
      ASSERT_TRUE(std::isfinite(md));
      sum += md;
    }
    const double albedo = sum * 2 * kPi / kSamples / kPi;
    EXPECT_LE(albedo, 1.0 + 0.01);
    EXPECT_GT(albedo, 0.2);
  }
}

// The specular value is an unnormalised lobe, (H . N)^n on the floor: at
// the normal its directional albedo is 8 (1 - 2^-(n+2)/2) / (n + 2), above 1
// for n below about 5.4. Over a table of roughness (n = 1 / roughness),
// cylinder spacing, floor height and view, by Monte Carlo over the light
// hemisphere: nearly flat floors seen along the normal meet that closed
// form, and from roughness 0.1 down the albedo never passes 1.
double SpecularAlbedo(const KtAnisotropicCoefficients *c, double n, double d, double h, double view, std::mt19937 &rng) {
  const KtFloat N[3] = {0, 0, 1}, D[3] = {1, 0, 0};
  std::uniform_real_distribution<double> u(0, 1);
  const KtFloat I[3] = {-static_cast<KtFloat>(std::sin(view)), 0, -static_cast<KtFloat>(std::cos(view))};
  constexpr int kSamples = 40000;
  double sum = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double z = u(rng), phi = 2 * kPi * u(rng), r = std::sqrt(1 - z * z);  // uniform on the hemisphere
    const KtFloat L[3] = {static_cast<KtFloat>(r * std::cos(phi)), static_cast<KtFloat>(r * std::sin(phi)),
                          static_cast<KtFloat>(z)};
    KtFloat dir[3] = {D[0], D[1], D[2]}, md = 0, ms = 0;
    ki_co_aniso_get_diffuse_and_specular(c, &md, &ms, static_cast<KtFloat>(h), static_cast<KtFloat>(d),
                                         static_cast<KtFloat>(n), L, N, I, dir);
    EXPECT_TRUE(std::isfinite(ms));
    sum += ms;
  }
  return sum * 2 * kPi / kSamples / kPi;
}

TEST_F(AnisoTermsTest, SpecularAlbedo) {
  std::mt19937 rng(11);
  struct Case {
    double roughness, d, h, view;
  };
  for (const Case &k : {Case{1, 100, 0.99, 0}, Case{0.5, 100, 0.99, 0}, Case{0.25, 100, 0.99, 0}}) {
    const double n = 1 / k.roughness;
    Coefficients c(n);
    const double closed = 8 * (1 - std::pow(2.0, -(n + 2) / 2)) / (n + 2);
    EXPECT_NEAR(SpecularAlbedo(c.c, n, k.d, k.h, k.view, rng), closed, 0.03 * closed) << "roughness " << k.roughness;
  }
  const Case bounded[] = {{0.1, 0.01, 0, 0.2}, {0.1, 1, 0.5, 1.0}, {0.05, 2, 0, 0.5},
                          {0.05, 1, 0, 0.1}, {0.02, 3, 0.9, 1.3}, {0.01, 4, 0.99, 0.7}};
  for (const Case &k : bounded) {
    SCOPED_TRACE(testing::Message() << "roughness " << k.roughness << " d " << k.d << " h " << k.h << " view " << k.view);
    const double n = 1 / k.roughness;
    Coefficients c(n);
    const double albedo = SpecularAlbedo(c.c, n, k.d, k.h, k.view, rng);
    EXPECT_LE(albedo, 1.0 + 0.01);
    EXPECT_GT(albedo, 0.0) << "the lobe reflects something";
  }
}

// Turning light, eye and fibre direction together about the normal changes nothing.
TEST_F(AnisoTermsTest, SameUnderARotationAboutTheNormal) {
  Coefficients c(10);
  const KtFloat N[3] = {0, 0, 1};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 50; ++trial) {
    const double L0[3] = {u(rng), u(rng), std::fabs(u(rng)) + 0.05}, E0[3] = {u(rng), u(rng), std::fabs(u(rng)) + 0.05};
    const double D0[3] = {u(rng), u(rng), 0};
    auto rotate = [](const double v[3], double a, KtFloat out[3]) {
      const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      out[0] = static_cast<KtFloat>((v[0] * std::cos(a) - v[1] * std::sin(a)) / n);
      out[1] = static_cast<KtFloat>((v[0] * std::sin(a) + v[1] * std::cos(a)) / n);
      out[2] = static_cast<KtFloat>(v[2] / n);
    };
    KtFloat ref[2] = {};
    for (double angle : {0.0, 0.7, 2.5, -1.9}) {
      KtFloat L[3], E[3], D[3];
      rotate(L0, angle, L), rotate(E0, angle, E), rotate(D0, angle, D);
      const KtFloat I[3] = {-E[0], -E[1], -E[2]};
      KtFloat v[2];
      ki_co_aniso_get_diffuse_and_specular(c.c, &v[0], &v[1], 0.3f, 1.5f, 10, L, N, I, D);
      if (angle == 0.0) ref[0] = v[0], ref[1] = v[1];
      EXPECT_NEAR(v[0], ref[0], 1e-4 * std::max(1.0f, std::fabs(ref[0]))) << trial;
      EXPECT_NEAR(v[1], ref[1], 1e-4 * std::max(1.0f, std::fabs(ref[1]))) << trial;
    }
  }
}

TEST_F(AnisoTermsTest, DataCopyCompareAndDestroy) {
  KtReflectanceClass *cls = kv_co_aniso_class(true);
  ASSERT_NE(cls, nullptr);
  Coefficients c(3);
  KtFloat diffuse[3] = {0.1f, 0.2f, 0.3f}, specular[3] = {0.4f, 0.5f, 0.6f}, dir[3] = {1, 0, 0};
  KtAnisotropicTermData data{c.c, diffuse, specular, 3.0, dir, 1.0, 0.5};
  void *saved = KiReflectanceClassGetData(cls);
  KiReflectanceClassSetData(cls, &data);
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(co_anisotropic_data_copy_create(cls, &a), 0u);
  ASSERT_NE(a, nullptr);
  auto *copy = static_cast<KtAnisotropicTermData *>(a);
  EXPECT_NE(copy->coefficients, c.c) << "a deep copy";
  EXPECT_NE(copy->direction, dir);
  EXPECT_EQ(std::memcmp(copy->coefficients, c.c, sizeof *c.c), 0);
  EXPECT_EQ(copy->specular_result[2], 0.6f);
  struct Change {
    const char *what;
    void (*apply)(KtAnisotropicTermData &);
    KtInt32 differs;
  };
  const Change changes[] = {
      {"nothing", [](KtAnisotropicTermData &) {}, 0},
      {"exponent within 1e-4", [](KtAnisotropicTermData &d) { d.exponent += 5e-5; }, 0},
      {"exponent", [](KtAnisotropicTermData &d) { d.exponent += 2e-4; }, 1},
      {"distance", [](KtAnisotropicTermData &d) { d.cylinder_distance += 1e-3; }, 1},
      {"height", [](KtAnisotropicTermData &d) { d.floor_height -= 1e-3; }, 1},
      {"direction by one bit", [](KtAnisotropicTermData &d) { d.direction[1] = 1e-45f; }, 1},
      {"diffuse result", [](KtAnisotropicTermData &d) { d.diffuse_result[0] = 0.11f; }, 1},
      {"a coefficient", [](KtAnisotropicTermData &d) { d.coefficients->coefficients[9] = d.coefficients->coefficients[9] * 2 + 1e-3f; }, 1},
      {"an unused coefficient", [](KtAnisotropicTermData &d) { d.coefficients->coefficients[50] = 7; }, 0},
  };
  for (const Change &ch : changes) {
    ASSERT_EQ(co_anisotropic_data_copy_create(cls, &b), 0u);
    ch.apply(*static_cast<KtAnisotropicTermData *>(b));
    KtInt32 differs = -1;
    EXPECT_EQ(co_anisotropic_data_compare(cls, a, b, &differs), 0u);
    EXPECT_EQ(differs, ch.differs) << ch.what;
    EXPECT_EQ(co_anisotropic_data_copy_destroy(cls, b), 0u);
  }
  KtInt32 differs = -1;
  co_anisotropic_data_compare(cls, a, nullptr, &differs);
  EXPECT_EQ(differs, 0) << "a null record compares equal";
  EXPECT_EQ(co_anisotropic_data_copy_destroy(cls, nullptr), 0u);
  EXPECT_EQ(co_anisotropic_data_copy_destroy(cls, a), 0u);
  // Without current data the copy is a record of nulls and zeros.
  KiReflectanceClassSetData(cls, nullptr);
  ASSERT_EQ(co_anisotropic_data_copy_create(cls, &a), 0u);
  const KtAnisotropicTermData empty{};
  EXPECT_EQ(std::memcmp(a, &empty, sizeof empty), 0);
  co_anisotropic_data_copy_destroy(cls, a);
  // Every allocation that fails gives the error and no copy, and leaks nothing.
  KiReflectanceClassSetData(cls, &data);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    void *out = reinterpret_cast<void *>(1);
    const KtStatus s = run.Armed([&] { return co_anisotropic_data_copy_create(cls, &out); });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_FATAL_NO_MEMORY);
      EXPECT_EQ(out, nullptr);
    }
    co_anisotropic_data_copy_destroy(cls, out);
  });
  KiReflectanceClassSetData(cls, saved);
}

}  // namespace

namespace {

// The diffuse term as a BRDF (its value over N . L) is reciprocal: light and
// eye exchanged give the same value. (The specular term is not: its lobe is
// averaged over the width the eye sees, which is not the width the light sees.)
TEST_F(AnisoTermsTest, DiffuseIsReciprocal) {
  Coefficients c(10);
  const KtFloat N[3] = {0, 0, 1};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    KtFloat L[3], E[3];
    Unit(L, u(rng), u(rng), std::fabs(u(rng)) + 0.05);
    Unit(E, u(rng), u(rng), std::fabs(u(rng)) + 0.05);
    for (auto [d, h] : {std::pair{1.0f, 0.0f}, std::pair{3.0f, 0.5f}, std::pair{0.3f, 0.9f}}) {
      KtFloat a = 0, b = 0, D1[3] = {1, 0.2f, 0}, D2[3] = {1, 0.2f, 0};
      const KtFloat I1[3] = {-E[0], -E[1], -E[2]}, I2[3] = {-L[0], -L[1], -L[2]};
      ki_co_aniso_get_diffuse_and_specular(c.c, &a, nullptr, h, d, 10, L, N, I1, D1);
      ki_co_aniso_get_diffuse_and_specular(c.c, &b, nullptr, h, d, 10, E, N, I2, D2);
      EXPECT_NEAR(a / L[2], b / E[2], 1e-5 * std::max(1.0f, std::fabs(a / L[2]))) << trial << " d " << d << " h " << h;
    }
  }
}

// Both terms worked out together answer what the two calls answer, bit for
// bit: lights on the shared list (more than the pair keeps), lights on one
// class's own list, one lit from behind, the eye edge-on and from behind.
TEST_F(AnisoTermsTest, BothTermsAreTheTwoCallsBitForBit) {
  Coefficients c(12);
  std::vector<KtLightSample> shared(11), diffuse_only(2), specular_only(1);
  const auto circle = [](std::vector<KtLightSample> &list, double turn) {
    for (size_t i = 0; i < list.size(); ++i) {
      const double a = turn + 0.7 * double(i);
      Unit(list[i].direction, std::cos(a), std::sin(a), i == 3 ? -0.4 : 0.3 + 0.2 * double(i % 4));
      for (int k = 0; k < 3; ++k) list[i].colour[k] = KtFloat(0.2 + 0.1 * double(k) + 0.05 * double(i));
      list[i].next = &list[(i + 1) % list.size()];
    }
  };
  circle(shared, 0.1), circle(diffuse_only, 1.9), circle(specular_only, 2.6);
  group->active = 1, group->initialised = KI_LIGHT_COMPONENTS_ALL;
  struct Case {
    double eye[3];
    size_t lights;  // on the shared list
    bool own;       // the own lists too
    double d, h;
  };
  const Case cases[] = {{{0.4, 0.3, 1}, 1, false, 1.3, 0.2},
                        {{-0.2, 0.5, 1}, 11, true, 2.5, 0.6},
                        {{0.1, -0.7, 0.8}, 5, true, 0.5, 0},
                        {{1, 0.5, 0}, 3, false, 1, 0.3},  // edge-on: the plain terms
                        {{0.3, 0.2, -1}, 2, true, 1, 0.3}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.lights);
    Normal(0.1, -0.2, 1);
    Eye(k.eye[0], k.eye[1], k.eye[2]);
    shared[k.lights - 1].next = &shared[0];
    group->shared = &shared[0];
    group->diffuse_only = k.own ? &diffuse_only[0] : nullptr;
    group->specular_only = k.own ? &specular_only[0] : nullptr;
    const KtFloat D[3] = {1, 0.5, 0.3};
    KtFloat apart[2][3], together[2][3];
    ASSERT_EQ(KiAnisotropicDiffuseTerm(c.c, apart[0], 12, D, k.d, k.h), 0u);
    ASSERT_EQ(KiAnisotropicSpecularTerm(c.c, apart[1], 12, D, k.d, k.h), 0u);
    ASSERT_EQ(kv_co_aniso_both_terms(c.c, together[0], together[1], 12, D, k.d, k.h), 0u);
    EXPECT_EQ(std::memcmp(apart, together, sizeof apart), 0)
        << apart[0][0] << " " << together[0][0] << ", " << apart[1][0] << " " << together[1][0];
    EXPECT_GT(apart[0][0] + apart[1][0], 0);
    shared[k.lights - 1].next = k.lights < shared.size() ? &shared[k.lights] : &shared[0];
  }
  group->diffuse_only = group->specular_only = nullptr;
}

// Light the shading core files as diffuse only (the irradiance cache's
// gathered light) reaches class 9 and not class 10; specular-only light
// the reverse.
TEST_F(AnisoTermsTest, DiffuseOnlyLightReachesTheDiffuseTermAlone) {
  Coefficients c(5);
  const KtFloat D[3] = {1, 0, 0};
  Eye(0.2, 0.1, 1);
  Light(-0.3, 0.2, 1);
  group->shared = nullptr;
  group->diffuse_only = &sample;
  EXPECT_GT(Term(false, c.c, 5, D, 1, 0), 0.1);
  EXPECT_EQ(Term(true, c.c, 5, D, 1, 0), 0.0);
  group->diffuse_only = nullptr;
  group->specular_only = &sample;
  EXPECT_EQ(Term(false, c.c, 5, D, 1, 0), 0.0);
  EXPECT_GT(Term(true, c.c, 5, D, 1, 0), 0.01);
  group->specular_only = nullptr;
}

}  // namespace
