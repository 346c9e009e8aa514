// "turbulent": the colour against the contrast curve written out here over
// the engine's own turbulence at the same points (the jump at 0.5 kept),
// the GPU uniforms' closed forms, and the relief's two children following
// its arguments at every reset.
#include <gtest/gtest.h>

#include <cmath>

#include "cobalt_fixture.h"

namespace {

class TurbulentTest : public cobalt_test::CobaltShadersTest {
 protected:
  static KtShaderGlobals &At(const float p[3]) {
    KtShaderGlobals &g = *KiShaderGetGlobals();
    g.P = g.P_storage, g.N = g.N_storage, g.Pw = g.Pw_storage;
    for (int i = 0; i < 3; ++i) g.P_storage[i] = g.Pw_storage[i] = p[i], g.N_storage[i] = i == 2, g.Co[i] = -1;
    return g;
  }
};

// b from the contrast c; density t^(ln b / ln 0.5) below 0.5, else
// t^(ln (1 - b) / ln 0.5).
double Bias(double c) { return c > 1 ? 0.001 : c < 0 ? 0.5 : std::max((1 - c) * 0.5, 0.001); }
double Density(double t, double b) {
  if (b == 0.5) return t;
  return std::pow(t, std::log(t < 0.5 ? b : 1 - b) / std::log(0.5));
}

TEST_F(TurbulentTest, ColourIsTheBiasedTurbulence) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "turbulent");
  Set(s, "colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f));
  SetFloat(s, "amplitude", 0.8f);
  SetFloat(s, "scale", 2);
  const struct {
    float contrast;
    KtNat32 detail, octaves;
  } cases[] = {{0, 2, 2}, {0.5f, 0, 1}, {0.9f, 5, 5}, {1, 3, 3}};
  for (const auto &k : cases) {
    SetFloat(s, "contrast", k.contrast);
    Set(s, "detail", kv_cell_nat32(k.detail));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const double b = Bias(k.contrast);
    const KtShaderData &d = *KvShaderGetData(s);
    EXPECT_FLOAT_EQ(d.uniforms[2].value.f32, static_cast<float>(b));
    EXPECT_EQ(d.uniforms[0].value.n32, k.octaves) << "detail 0 is one octave";
    EXPECT_NEAR(d.uniforms[6].value.f[3], std::log(b) / std::log(0.5), 1e-5);
    EXPECT_NEAR(d.uniforms[7].value.f[0], std::log(1 - b) / std::log(0.5), 1e-5);
    int below = 0, above = 0;
    for (int n = 0; n < 40; ++n) {
      const float p[3] = {0.37f * n - 3, 0.11f * n, 1.3f - 0.05f * n};
      KtShaderGlobals &g = At(p);
      Shade(s, g);
      const float q[3] = {p[0] / 2, p[1] / 2, p[2] / 2};
      const double t = KiTurbulence3(q, k.octaves), want = 0.8 * Density(t, b);
      (t < 0.5 ? below : above)++;
      SCOPED_TRACE(testing::Message() << k.contrast << " t " << t);
      EXPECT_NEAR(g.Co[0], want, 1e-5 + 1e-5 * want);
      EXPECT_NEAR(g.Co[1], 0.5 * want, 1e-5 + 1e-5 * want);
      EXPECT_NEAR(g.Co[2], 0.25 * want, 1e-5 + 1e-5 * want);
    }
    EXPECT_GT(below * above, 0) << "both sides of the curve seen";
  }
  // The jump at 0.5: b below it, 1 - b from it.
  EXPECT_NEAR(Density(0.4999999, 0.25), 0.25, 1e-6);
  EXPECT_NEAR(Density(0.5, 0.25), 0.75, 1e-6);
  // A scale at 1e-6 gives the frequency 10^6.
  SetFloat(s, "scale", 1e-6f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(KvShaderGetData(s)->uniforms[1].value.f32, 1000000.0f);
  EXPECT_EQ(KvShaderGetData(s)->flags[7], 0x24u);
}

TEST_F(TurbulentTest, ReliefChildrenFollowItsArgumentsAtEveryReset) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "turbulent");
  SetFloat(s, "displacement amplitude", 0.2f);
  SetFloat(s, "contrast", 0.7f);
  Set(s, "detail", kv_cell_nat32(4));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData &d = *KvShaderGetData(s);
  auto *colour = static_cast<KtShader>(d.uniforms[0].value.ptr), *relief = static_cast<KtShader>(d.uniforms[1].value.ptr);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(relief, nullptr);
  EXPECT_FLOAT_EQ(GetFloat(relief, "amplitude"), 0.2f);
  EXPECT_EQ(Get(relief, "colour shader").value.ptr, colour);
  EXPECT_FLOAT_EQ(GetFloat(colour, "contrast"), 0.7f);
  EXPECT_EQ(Get(colour, "detail").value.n32, 4u);
  const KtData white = Get(colour, "colour");
  EXPECT_EQ(white.value.f[0] + white.value.f[1] + white.value.f[2], 3.0f);
  // A child changed behind the relief's back is set again by the next
  // reset, though the relief's own arguments did not change.
  SetFloat(colour, "contrast", 0.1f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(GetFloat(colour, "contrast"), 0.7f);
  // The relief tilts the normal somewhere on a row of points.
  int bent = 0;
  for (int n = 0; n < 20; ++n) {
    const float p[3] = {0.21f * n, 0.13f * n, 0.5f};
    KtShaderGlobals &g = At(p);
    Shade(s, g);
    EXPECT_NEAR(g.N[0] * g.N[0] + g.N[1] * g.N[1] + g.N[2] * g.N[2], 1, 1e-4);
    bent += std::fabs(g.N[2] - 1) > 1e-5;
  }
  EXPECT_GT(bent, 10);
}

}  // namespace
