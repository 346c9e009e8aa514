// "glow" at single points seen under known angles: the coverage ramps in
// closed form (the quadratic smooth step written out here), the pins of
// its zero angle and edge fall-off, both sides of a surface alike, the
// noise's bounds, and the GPU octave weights.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cobalt_fixture.h"
#include "ki/shading_ids.h"

namespace {

// 0 at or below lo, 1 at or above hi, 2b^2 below the middle and
// 1 - 2(1 - b)^2 above it.
double Step(double lo, double hi, double x) {
  if (x <= lo) return 0;
  if (x >= hi) return 1;
  const double b = (x - lo) / (hi - lo);
  return b < 0.5 ? 2 * b * b : 1 - 2 * (1 - b) * (1 - b);
}

// The coverage the glow's rules give at angle theta (radians).
double Coverage(double centre, double edge, double zero_deg, double falloff, double theta) {
  if (!(zero_deg > 0)) return 0;
  const double Z = std::fmin(zero_deg, 90) * std::numbers::pi / 180, S = Z * (1 - falloff);
  if (S > theta) {
    const double end = 1.1 * S, k = Step(0, end, theta) / Step(0, end, S);
    return k * edge + (1 - k) * centre;
  }
  if (falloff >= 1) return 0;
  const double begin = S - 0.1 * (Z - S), offset = Step(begin, Z, S);
  return (1 - (Step(begin, Z, theta) - offset) / (1 - offset)) * edge;
}

class GlowTest : public cobalt_test::CobaltShadersTest {
 protected:
  // alpha of a point whose normal makes angle theta with the line of sight,
  // seen from the front (or the back).
  KtFloat At(KtShader s, double theta, bool back = false) {
    KtShaderGlobals g{};
    g.N = g.N_storage, g.P = g.P_storage;
    g.N_storage[2] = 1;
    g.unitI[0] = static_cast<KtFloat>(std::sin(theta));
    g.unitI[2] = static_cast<KtFloat>(back ? std::cos(theta) : -std::cos(theta));
    g.P_storage[0] = 0.3f, g.P_storage[1] = 1.7f, g.P_storage[2] = -0.4f;
    g.alpha = -1;
    Shade(s, g);
    return g.alpha;
  }
};

TEST_F(GlowTest, CoverageRampsInClosedForm) {
  struct Case {
    KtFloat centre, edge, zero, falloff;
  };
  const Case cases[] = {{0.5f, 0, 90, 0}, {0.9f, 0.3f, 60, 0.5f}, {0.2f, 1, 80, 0.25f}, {0.5f, 0.5f, 45, 1}};
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "glow");
  for (const Case &c : cases) {
    SetFloat(s, "centre coverage", c.centre);
    SetFloat(s, "edge coverage", c.edge);
    SetFloat(s, "zero angle", c.zero);
    SetFloat(s, "edge falloff", c.falloff);
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (double deg : {0.0, 10.0, 30.0, 44.0, 50.0, 59.0, 75.0, 89.0, 90.0}) {
      SCOPED_TRACE(testing::Message() << c.zero << " " << c.falloff << " at " << deg);
      const double theta = deg * std::numbers::pi / 180, want = Coverage(c.centre, c.edge, c.zero, c.falloff, theta);
      EXPECT_NEAR(At(s, theta), want, 2e-5);
      EXPECT_NEAR(At(s, theta, true), want, 2e-5) << "the back alike";
    }
  }
  // The pins: face-on gets the centre's coverage, none beyond the zero
  // angle, the edge's at exactly S; falloff 1 or a zero angle of 0 none.
  SetFloat(s, "centre coverage", 0.5f);
  SetFloat(s, "edge coverage", 0.25f);
  SetFloat(s, "zero angle", 60);
  SetFloat(s, "edge falloff", 0.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(At(s, 0), 0.5f);
  EXPECT_NEAR(At(s, 30 * std::numbers::pi / 180), 0.25f, 1e-5f);
  EXPECT_EQ(At(s, 61 * std::numbers::pi / 180), 0.0f);
  SetFloat(s, "edge falloff", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (double t : {0.0, 0.5, 1.2}) EXPECT_EQ(At(s, t), 0.0f) << t;
  SetFloat(s, "edge falloff", 0);
  SetFloat(s, "zero angle", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(At(s, 0), 0.0f);
}

// Noise density d scales alpha by max(0, t) d + 1 - d: never above the
// plain coverage times (1 + d (t - 1)), so with d = 1 it is the
// turbulence clipped at 0; d = 0 leaves alpha as it was.
TEST_F(GlowTest, NoiseAndOctaveWeights) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "glow");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat plain = At(s, 0.3);
  SetFloat(s, "noise density", 0.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat noisy = At(s, 0.3);
  EXPECT_GE(noisy, 0.5f * plain - 1e-6f) << "at least (1 - d) of the plain coverage";
  EXPECT_NE(noisy, plain);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_FLOAT_EQ(d->uniforms[2].value.f32, 0.5f);
  EXPECT_EQ(d->flags[7], 0x10046u);
  struct Octaves {
    KtInt32 detail;
    KtFloat w[4];
  };
  const Octaves table[] = {{1, {1, 0, 0, 0}},
                           {2, {0.66f, 0.33f, 0, 0}},
                           {3, {0.571f, 0.286f, 0.143f, 0}},
                           {4, {0.533f, 0.267f, 0.133f, 0.067f}},
                           {16, {0.533f, 0.267f, 0.133f, 0.067f}}};
  for (const Octaves &o : table) {
    Set(s, "detail", kv_cell_int32(o.detail));
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d->uniforms[15].value.f[i], o.w[i]) << o.detail << " " << i;
  }
}

}  // namespace
