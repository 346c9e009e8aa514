// "phong" and "plastic": their lobes against the closed forms, their
// exponents and published values, the plastic scatter thresholds drawn
// against their probabilities, and the lobe integral against a Monte Carlo
// estimate of the cosine-weighted lobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "shaders/quartz/shading_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class HighlightTest : public QuartzReflectanceTest {
 protected:
  void SetColour(KtShader s, const char *name, KtFloat r, KtFloat g, KtFloat b) {
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, r, g, b);
    ASSERT_EQ(KiShaderSetArg(s, name, &c), 0u) << name;
  }
  const KtShaderData &Data(KtShader s) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return *static_cast<const KtShaderData *>(KiShaderGetData(s));
  }
  KtNat32 Flags(KtShader s, KtNat32 word) {
    KtNat32 w = ~0u;
    EXPECT_EQ(KiShaderGetFlags(s, word, &w), 0u);
    return w;
  }
  void LookFrom(const double V[3]) {  // the eye along V from the point
    for (int i = 0; i < 3; ++i) g_->unitI[i] = KtFloat(-V[i]);
  }
  // A light of colour Cl along L at a point with normal +z; the colour
  // shader's output then the reflectance's.
  std::array<KtFloat, 3> ShadeLit(KtShader colour, KtShader reflectance, const double L[3]) {
    const KtFloat N[3] = {0, 0, 1}, Lf[3] = {KtFloat(L[0]), KtFloat(L[1]), KtFloat(L[2])}, Cl[3] = {1, 1, 1};
    Light(N, Lf, Cl);
    return Shade(colour, reflectance);
  }
};

// Viewed straight down a +z normal with the light theta off the normal:
// phong's lobe (R.L)^e = cos^e theta, plastic's (N.H)^e = cos^e (theta/2),
// each times specular factor x specular colour, on top of the diffuse
// colour x cos theta.
TEST_F(HighlightTest, LobesFollowTheirClosedFormsAt0_30And60Degrees) {
  GlobalGamma(false, 1);
  KtShader colour = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 1.0f);
  KtShader phong = Make(KI_SHADER_CLASS_REFLECTANCE, "phong");
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_TRUE(colour && phong && plastic);
  for (KtShader s : {phong, plastic}) {
    SetFloat(s, "ambient factor", 0);
    SetFloat(s, "diffuse factor", 0.6f);
    SetFloat(s, "specular factor", 0.8f);
    SetColour(s, "specular colour", 1.0f, 0.5f, 0.25f);
  }
  SetFloat(phong, "exponent", 12.5f);   // no integer: the float power
  SetFloat(plastic, "roughness", 0.1f);  // e = 10, the integer path
  const double up[3] = {0, 0, 1}, c[3] = {0.5, 0.25, 1.0}, spec[3] = {1.0, 0.5, 0.25};
  LookFrom(up);
  for (double degrees : {0.0, 30.0, 60.0}) {
    const double t = degrees * kPi / 180, L[3] = {std::sin(t), 0, std::cos(t)};
    const auto p = ShadeLit(colour, phong, L);
    const auto q = ShadeLit(colour, plastic, L);
    for (int i = 0; i < 3; ++i) {
      const double diffuse = 0.6 * std::cos(t) * c[i];
      EXPECT_NEAR(p[i], diffuse + 0.8 * spec[i] * std::pow(std::cos(t), 12.5), 1e-5) << "phong " << degrees << " " << i;
      EXPECT_NEAR(q[i], diffuse + 0.8 * spec[i] * std::pow(std::cos(t / 2), 10.0), 1e-5)
          << "plastic " << degrees << " " << i;
    }
  }
}

// Both lobes give the same value with the eye and the light swapped.
TEST_F(HighlightTest, LobesAreReciprocal) {
  KtShader white = Plain(KI_SHADER_CLASS_COLOUR, 1, 1, 1);
  KtShader phong = Make(KI_SHADER_CLASS_REFLECTANCE, "phong");
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_TRUE(white && phong && plastic);
  for (KtShader s : {phong, plastic}) {
    SetFloat(s, "ambient factor", 0);
    SetFloat(s, "diffuse factor", 0);  // the lobe alone
  }
  SetFloat(plastic, "roughness", 0.3f);
  SetFloat(phong, "exponent", 3.3f);
  const double a[3] = {0.3, -0.2, 0.9327379}, b[3] = {-0.5, 0.1, 0.8602325};
  for (KtShader s : {phong, plastic}) {
    LookFrom(a);
    const auto ab = ShadeLit(white, s, b);
    LookFrom(b);
    const auto ba = ShadeLit(white, s, a);
    EXPECT_GT(ab[0], 0.01f);
    EXPECT_NEAR(ab[0], ba[0], 1e-6);
  }
}

TEST_F(HighlightTest, ExponentsFlagsAndPublishedValues) {
  KtShader phong = Make(KI_SHADER_CLASS_REFLECTANCE, "phong");
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_TRUE(phong && plastic);
  // Phong's CPU exponent is at least 1; "SpecExp" (slot 5) takes the argument as it is.
  struct Case { KtFloat exponent, e; KtInt32 n; } cases[] = {{0.5f, 1, 1}, {10, 10, 10}, {10.5f, 10.5f, 0}, {1, 1, 1}};
  for (const Case &c : cases) {
    SetFloat(phong, "exponent", c.exponent);
    const KtShaderData &d = Data(phong);
    EXPECT_FLOAT_EQ(d.uniforms[0].value.f32, c.e) << c.exponent;
    EXPECT_EQ(d.uniforms[1].value.i32, c.n) << c.exponent;
    EXPECT_FLOAT_EQ(d.uniforms[5].value.f32, c.exponent) << c.exponent;
  }
  EXPECT_EQ(Flags(phong, 7), 0xe0020u);
  EXPECT_EQ(Flags(plastic, 7), 0xe0020u);
  EXPECT_FLOAT_EQ(GetFloat(phong, "reflectance kd"), 0.75f);
  // Plastic: e = 1 / roughness, 10000 below 0.0001 (the standard range stops it there).
  SetFloat(plastic, "roughness", 0.0001f);
  EXPECT_FLOAT_EQ(Data(plastic).uniforms[5].value.f32, 10000.0f);
  SetFloat(plastic, "roughness", 0.25f);
  EXPECT_FLOAT_EQ(Data(plastic).uniforms[0].value.f32, 4.0f);
  EXPECT_EQ(Data(plastic).uniforms[1].value.i32, 4);
  EXPECT_EQ(Flags(plastic, 8) & 1u, 1u);
  SetFloat(plastic, "specular factor", 0);
  (void)Data(plastic);
  EXPECT_EQ(Flags(plastic, 8) & 1u, 0u) << "no specular part";
  // Params: the three factors; slot 2 the factor times the colour.
  SetFloat(plastic, "specular factor", 0.4f);
  const KtShaderData &d = Data(plastic);
  EXPECT_FLOAT_EQ(d.uniforms[4].value.f[0], 0.1f);
  EXPECT_FLOAT_EQ(d.uniforms[4].value.f[1], 0.75f);
  EXPECT_FLOAT_EQ(d.uniforms[4].value.f[2], 0.4f);
  EXPECT_FLOAT_EQ(d.uniforms[2].value.f[1], 0.4f);
}

// Plastic with ambient and diffuse 0 is its highlight alone; with
// specular 0 it skips the highlight.
TEST_F(HighlightTest, PlasticTermsOnlyWhereTheirFactorsAreOn) {
  KtShader red = Plain(KI_SHADER_CLASS_COLOUR, 1, 0, 0);
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_TRUE(red && plastic);
  SetFloat(plastic, "ambient factor", 0);
  SetFloat(plastic, "diffuse factor", 0);
  SetFloat(plastic, "specular factor", 0.5f);
  const double up[3] = {0, 0, 1};
  LookFrom(up);
  auto got = ShadeLit(red, plastic, up);
  for (KtFloat v : got) EXPECT_NEAR(v, 0.5f, 1e-6) << "white highlight on a red surface";
  SetFloat(plastic, "specular factor", 0);
  SetFloat(plastic, "diffuse factor", 1);
  got = ShadeLit(red, plastic, up);
  EXPECT_NEAR(got[0], 1.0f, 1e-6);
  EXPECT_EQ(got[1], 0.0f);
}

// 10^5 reflection requests (for each of three seeds) land absorbed, diffuse or specular by a/t, d/t,
// s/t; chi-square with two degrees of freedom below 13.82 (p > 0.001).
TEST_F(HighlightTest, PlasticScatterDrawsItsEventsByTheirProbabilities) {
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_NE(plastic, nullptr);
  (void)Data(plastic);
  KtNat32 flags = 0x1;
  Scatter(plastic, &flags);
  EXPECT_EQ(flags, 0u) << "no block before prescatter";
  flags = 0x9;
  Scatter(plastic, &flags);
  EXPECT_EQ(flags, 0x840000u) << "a specular request needs no block";
  flags = 0x8;
  Scatter(plastic, &flags);
  EXPECT_EQ(flags, 0x10000u) << "no reflection asked: absorbed";

  ASSERT_EQ(Entry(plastic, KI_SHADER_ENTRY_PRESCATTER), 0u);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(plastic, "scatter data", &cell), 0u);
  const auto *block = static_cast<const KtFloat *>(cell.value.ptr);
  ASSERT_NE(block, nullptr);
  EXPECT_NEAR(block[0], 0.0741, 1e-4);
  EXPECT_NEAR(block[1], 0.6296, 1e-4);
  const double p[3] = {0.1 / 1.35, 0.75 / 1.35, 0.5 / 1.35};
  const KtNat32 events[3] = {0x10000u, 0x440000u, 0x840000u};
  constexpr int kDraws = 100000;
  for (KtInt32 seed : {1, 2, 3}) {  // the shading generator seeded, so the draws repeat
    ASSERT_EQ(KiShadeRandomInitialise(seed), 0u);
    double seen[3] = {};
    for (int i = 0; i < kDraws; ++i) {
      flags = 0x1;
      Scatter(plastic, &flags);
      for (int k = 0; k < 3; ++k) seen[k] += flags == events[k];
    }
    ASSERT_EQ(seen[0] + seen[1] + seen[2], kDraws) << "every draw one of the three events";
    double chi2 = 0;
    for (int k = 0; k < 3; ++k) chi2 += (seen[k] - kDraws * p[k]) * (seen[k] - kDraws * p[k]) / (kDraws * p[k]);
    EXPECT_LT(chi2, 13.82) << "seed " << seed << ": " << seen[0] << " " << seen[1] << " " << seen[2];
  }

  // All factors 0: thresholds (2, 0), every reflection absorbed; the
  // uniforms refresh the block.
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor"}) SetFloat(plastic, f, 0);
  (void)Data(plastic);
  EXPECT_EQ(block[0], 2.0f);
  EXPECT_EQ(block[1], 0.0f);
  for (int i = 0; i < 50; ++i) {
    flags = 0x1;
    Scatter(plastic, &flags);
    EXPECT_EQ(flags, 0x10000u);
  }
  EXPECT_EQ(Entry(plastic, KI_SHADER_ENTRY_POSTSCATTER), 0u);
  ASSERT_EQ(KiShaderGetArg(plastic, "scatter data", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
}

// The scatter integral 2 pi / (e + 2) is the hemisphere integral of
// cos^e x cos; estimated from 10^6 uniform hemisphere directions (cos
// uniform in [0, 1]) with the estimator's own standard error, within 5 of them.
TEST_F(HighlightTest, PlasticLobeIntegralMatchesAMonteCarloEstimate) {
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_NE(plastic, nullptr);
  KtData entry{};
  ASSERT_EQ(KiShaderGetEntry(plastic, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &entry), 0u);
  auto integral = reinterpret_cast<KtStatus (*)(void *, void *, KtNat32, KtFloat *, KtFloat *)>(entry.value.func);
  ASSERT_NE(integral, nullptr);
  std::mt19937_64 random(193);
  std::uniform_real_distribution<double> unit(0, 1);
  for (double e : {1.0, 10.0, 100.0}) {
    SetFloat(plastic, "roughness", KtFloat(1 / e));
    (void)Data(plastic);
    KtFloat got = 0, v[3] = {0, 0, 1};
    ASSERT_EQ(integral(g_, KiShaderGetData(plastic), 0, v, &got), 0u);
    constexpr int kN = 1000000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < kN; ++i) {
      const double x = 2 * kPi * std::pow(unit(random), e + 1);
      sum += x, sum2 += x * x;
    }
    const double mean = sum / kN, error = std::sqrt((sum2 / kN - mean * mean) / kN);
    const double exponent = Data(plastic).uniforms[0].value.f32;
    EXPECT_NEAR(got, 2 * kPi / (exponent + 2), 1e-5) << e;
    EXPECT_NEAR(got, mean, 5 * error) << e;
  }
}

}  // namespace

namespace {

// "constant" scales the colour unlit, without a limit, and publishes a
// diffuse coefficient of 1 once its uniforms ran; "plain coverage" is its
// coverage as alpha.
TEST_F(HighlightTest, ConstantAndPlainCoverageAreExact) {
  KtShader colour = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 0.75f);
  KtShader constant = Make(KI_SHADER_CLASS_REFLECTANCE, "constant");
  KtShader coverage = Make(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
  ASSERT_TRUE(colour && constant && coverage);
  EXPECT_EQ(GetFloat(constant, "reflectance kd"), 0.0f) << "before the uniforms";
  const double up[3] = {0, 0, 1};
  LookFrom(up);
  struct Case { KtFloat brightness; std::array<KtFloat, 3> want; } cases[] = {
      {1, {0.5f, 0.25f, 0.75f}}, {0, {0, 0, 0}}, {2, {1.0f, 0.5f, 1.5f}}};
  for (const Case &c : cases) {
    SetFloat(constant, "brightness", c.brightness);
    EXPECT_EQ(ShadeLit(colour, constant, up), c.want) << c.brightness;
    EXPECT_EQ(Data(constant).uniforms[0].value.f32, c.brightness);
  }
  EXPECT_EQ(GetFloat(constant, "reflectance kd"), 1.0f);
  EXPECT_EQ(Flags(constant, 7) & 0x20u, 0x20u);

  for (KtFloat c : {1.0f, 0.0f, 0.375f}) {
    SetFloat(coverage, "coverage", c);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(coverage)));
    g_->alpha = -1;
    ASSERT_EQ(KvShaderPerformExecution(coverage, g_, 3), 0u);
    EXPECT_EQ(g_->alpha, c);
    EXPECT_EQ(Data(coverage).uniforms[0].value.f32, c) << "Coverage";
  }
  EXPECT_EQ(Flags(coverage, 7), 0x40u);
  EXPECT_EQ(Flags(coverage, 1), 1u);
}

}  // namespace

namespace {

// "eye light plastic" ignores the scene's lights: with d = -unitI.N,
// diffuse max(d, 0) x intensity x colour x diffuse factor, highlight
// pow(max(cos 2 acos d, 0), 1 / roughness) x specular factor x specular
// colour x the light. The table: d = 1 the full highlight; d = 0.7071 none;
// d = -1 (facing away) no diffuse but the full highlight, as kept.
TEST_F(HighlightTest, EyeLightPlasticFollowsItsTable) {
  GlobalGamma(false, 1);
  KtShader colour = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 1.0f);
  KtShader eye = Make(KI_SHADER_CLASS_REFLECTANCE, "eye light plastic");
  ASSERT_TRUE(colour && eye);
  SetFloat(eye, "ambient factor", 0);
  SetFloat(eye, "intensity", 2);
  SetColour(eye, "colour", 1, 0.5f, 0.5f);
  SetColour(eye, "specular colour", 1, 1, 0.5f);
  EXPECT_FLOAT_EQ(Data(eye).uniforms[0].value.f32, 100.0f) << "roughness 0.01";
  EXPECT_EQ(Flags(eye, 7), 0x30022u);
  const double c[3] = {0.5, 0.25, 1.0}, L[3] = {2, 1, 1}, spec[3] = {1, 1, 0.5};
  for (double d : {1.0, 0.9, 0.70710678, 0.3, -1.0}) {
    const double eye_dir[3] = {std::sqrt(1 - d * d), 0, d};  // the normal is +z
    LookFrom(eye_dir);
    const auto got = ShadeLit(colour, eye, eye_dir);  // the scene's light plays no part
    const double re = std::cos(2 * std::acos(d)), p = std::pow(std::max(re, 0.0), 100.0);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], std::max(d, 0.0) * L[i] * 0.75 * c[i] + p * 0.25 * spec[i] * L[i], 1e-5) << d << " " << i;
    if (d == 1.0 || d == -1.0) {
      EXPECT_NEAR(p, 1.0, 1e-6);
    }
  }
  EXPECT_NEAR(std::cos(2 * std::acos(0.70710678)), 0.0, 1e-7);
  SetFloat(eye, "intensity", 0);
  const double up[3] = {0, 0, 1};
  LookFrom(up);
  for (KtFloat v : ShadeLit(colour, eye, up)) EXPECT_EQ(v, 0.0f) << "no light, no ambient: black";
}

}  // namespace
