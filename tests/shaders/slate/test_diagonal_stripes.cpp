// "wrapped diagonal" at points worked out by hand: the stripe's band below
// each cell's diagonal, its two soft edges half-way, the diagonal itself,
// hard edges with no fuzz, the scale, a vanishing scale and the older
// "size" that changes nothing.
#include <gtest/gtest.h>

#include "support/shading_point.h"

namespace {

class DiagonalStripes : public velum_test::ShadingPointTest {
 protected:
  // Green of the default white background on red stripes: 1 off the stripe, 0 on it.
  KtFloat Green(KtShader s, KtFloat x, KtFloat y, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    AtST(x, y);
    return Shade(s, entry).Co[1];
  }
};

TEST_F(DiagonalStripes, StripeEdgesWhereTheOffsetCrossesTheBounds) {
  Gamma(false, 1);
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped diagonal");
  ASSERT_NE(s, nullptr);
  struct Case {
    KtFloat s, t, green;
  } cases[] = {
      {0.5f, 0.35f, 0},    // disp 0.15: inside the stripe
      {0.5f, 0.1f, 1},     // disp 0.4: past its far edge
      {0.5f, 0.25f, 0.5f}, // disp 0.25: half-way through the far edge
      {0.5f, 0.45f, 0.5f}, // disp 0.05: half-way through the near edge
      {0.2f, 0.5f, 1},     // disp 0.7
      {0.3f, 0.3f, 1},     // on the diagonal: disp 1
      {-0.5f, -0.65f, 0},  // below 0 the cells continue: as (0.5, 0.35)
      {-1.0f, 0.85f, 0},   // on a negative whole number: disp 0.15
  };
  for (const Case &c : cases) {
    AtST(c.s, c.t);
    const KtShaderGlobals &g = Shade(s, KI_SHADER_ENTRY_PREVIEW);
    EXPECT_NEAR(g.Co[0], 1, 1e-6) << c.s << ", " << c.t;
    EXPECT_NEAR(g.Co[1], c.green, 1e-5) << c.s << ", " << c.t;
    EXPECT_EQ(Green(s, c.s, c.t, KI_SHADER_ENTRY_FULL), g.Co[1]) << "one entry for both";
  }
  // No fuzz: the stripe up to disp = width exactly, background beyond.
  SetFloat(s, "fuzz", 0);
  EXPECT_EQ(Green(s, 0.5f, 0.31f), 0);   // disp 0.19
  EXPECT_EQ(Green(s, 0.5f, 0.29f), 1);   // disp 0.21
  // Scale 2: cells two units wide; the older "size" changes nothing.
  SetFloat(s, "fuzz", 0.1f), SetFloat(s, "scale", 2);
  EXPECT_NEAR(Green(s, 1.0f, 0.5f), 0.5f, 1e-5);  // as (0.5, 0.25)
  EXPECT_EQ(Green(s, 1.0f, 0.7f), 0);             // as (0.5, 0.35)
  Store(s, 5, 0.3f);
  EXPECT_EQ(Green(s, 1.0f, 0.7f), 0);
  EXPECT_NEAR(Green(s, 1.0f, 0.5f), 0.5f, 1e-5);
  // A vanishing scale: frequency 10000, no division by zero.
  Store(s, 0, 0);
  Green(s, 0, 0);
  EXPECT_EQ(KvShaderGetData(s)->uniforms[0].value.f32, 10000.0f);
  EXPECT_EQ(Green(s, 0.00005f, 0.000035f), 0);  // as (0.5, 0.35)
}

}  // namespace
