// The gradient backgrounds against their closed-form lerp, and the thread's
// background colour their reset leaves before any sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shading_fixture.h"
#include "system/kit/cells.h"

namespace {

// Expected colours are worked out in double, so the float Cb is compared with a more precise value
// and not with the same rounding.
struct Rgb {
  double r, g, b;
};

class GradientBackgroundTest : public QuartzShadersTest {
 protected:
  // The fatal assertion leaves only this helper: the calling test goes on with the failure
  // recorded.
  void SetColour(KtShader s, const char *name, Rgb c) {
    KtData cell = kv_cell_triple(KI_TYPE_COLOUR, KtFloat(c.r), KtFloat(c.g), KtFloat(c.b));
    ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
  }
  // Cb of one sample at vertical image position y.
  Rgb At(KtShader s, float y) {
    // A zeroed local block stands in for the thread's globals, so sampling here cannot disturb the
    // Cb the reset test reads. y goes in by its bytes, whatever type yi is declared with.
    KtShaderGlobals g{};
    std::memcpy(&g.yi, &y, sizeof y);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
    return {g.Cb[0], g.Cb[1], g.Cb[2]};
  }
};

// f is not clamped, so rows beyond the image extrapolate: from 1 to 0 at f = -0.5 gives 1.5.
Rgb Lerp(Rgb a, Rgb b, double f) { return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f}; }
Rgb Gamma(Rgb c, double g) { return {std::pow(c.r, g), std::pow(c.g, g), std::pow(c.b, g)}; }

void ExpectNear(Rgb got, Rgb want, double tolerance) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

TEST_F(GradientBackgroundTest, TheDefaultsRunBlackToWhiteAndRedThroughGreyToGreen) {
  // With correction off the defaults come through raw, and 0, 0.5 and 1 are exact in float, which
  // allows a tolerance of 0.
  GlobalGamma(false, 1);
  KtShader two = Make(KI_SHADER_CLASS_BACKGROUND, "graduated");
  KtShader three = Make(KI_SHADER_CLASS_BACKGROUND, "graduated three colour");
  ASSERT_TRUE(two && three);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(two)));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(three)));
  ExpectNear(At(two, 0), {0, 0, 0}, 0);
  ExpectNear(At(two, 1), {1, 1, 1}, 0);
  ExpectNear(At(three, 0), {1, 0, 0}, 0);
  ExpectNear(At(three, 0.5f), {0.5, 0.5, 0.5}, 0);
  ExpectNear(At(three, 1), {0, 1, 0}, 0);
}

// Rows of the image, inside and beyond it (no clamp), under gamma 2.2: the
// lerp of the corrected colours, in two halves for three colours.
TEST_F(GradientBackgroundTest, RowsFollowTheLerpOfTheCorrectedColours) {
  constexpr double kGamma = 2.2;
  GlobalGamma(true, KtFloat(kGamma));
  const Rgb top{1, 0.6, 0}, middle{0.3, 0.9, 0.5}, bottom{0, 0.2, 0.4};
  KtShader two = Make(KI_SHADER_CLASS_BACKGROUND, "graduated");
  KtShader three = Make(KI_SHADER_CLASS_BACKGROUND, "graduated three colour");
  ASSERT_TRUE(two && three);
  SetColour(two, "top colour", top), SetColour(two, "bottom colour", bottom);
  SetColour(three, "top colour", top), SetColour(three, "middle colour", middle);
  SetColour(three, "bottom colour", bottom);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(two)));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(three)));
  const Rgb T = Gamma(top, kGamma), M = Gamma(middle, kGamma), B = Gamma(bottom, kGamma);
  // 0.5 and 0.5001 sit either side of the seam between the halves; -0.5 and 1.25 lie outside the
  // image.
  for (float y : {-0.5f, 0.0f, 0.1f, 0.25f, 0.5f, 0.5001f, 0.75f, 1.0f, 1.25f}) {
    SCOPED_TRACE(y);
    ExpectNear(At(two, y), Lerp(T, B, y), 1e-6);
    // Each half stretches to a full 0 to 1: y = 0.75 is halfway from M to B, y = 0.25 halfway from
    // T to M. At exactly 0.5 both formulas give M, so the choice of > or >= does not matter.
    ExpectNear(At(three, y), y > 0.5f ? Lerp(M, B, (y - 0.5) * 2) : Lerp(T, M, y * 2), 1e-6);
  }
}

// A renderer that reads Cb before its first sample sees the top colour,
// corrected; the arguments keep their values.
TEST_F(GradientBackgroundTest, AResetLeavesTheCorrectedTopColourInTheThreadsBackground) {
  // Gamma 2 squares each channel: 0.5, 0.25, 1 become 0.25, 0.0625, 1.
  GlobalGamma(true, 2);
  for (const char *name : {"graduated", "graduated three colour", "plain"}) {
    SCOPED_TRACE(name);
    KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, name);
    ASSERT_NE(s, nullptr);
    const char *first = std::strcmp(name, "plain") == 0 ? "colour" : "top colour";
    SetColour(s, first, {0.5, 0.25, 1});
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    // No corrected colour is negative, so a reset that left Cb alone would show as -1.
    g->Cb[0] = g->Cb[1] = g->Cb[2] = -1;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    ExpectNear({g->Cb[0], g->Cb[1], g->Cb[2]}, {0.25, 0.0625, 1}, 1e-7);
    KtData arg{};
    ASSERT_EQ(KiShaderGetArg(s, first, &arg), 0u);
    // Still 0.5 and not 0.25: were the corrected value written back, a second reset would correct
    // it again.
    EXPECT_EQ(arg.value.f[0], 0.5f);
    KtNat32 state = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 4, &state), 0u);
    EXPECT_EQ(state, 2u);
  }
}

}  // namespace
