// The wrapped square's full entry over a footprint: the renderer's s, t
// range is a box this test hands the shading module's range slots, so the
// entry's three regimes (the fuzzy point weight up to half a band width,
// the box coverage of the hard square from 0.8 band widths, the linear
// blend between) are pinned against closed forms; and a square without
// fuzz keeps its inside coverage under a footprint of no width.
#include <gtest/gtest.h>

#include "shaders/slate/footprint_test.h"

namespace {

class SquareFootprint : public velum_test::FootprintTest {
 protected:
  KtFloat Full(KtShader s, KtFloat x, KtFloat y, KtDouble half_s, KtDouble half_t) {
    velum_test::Footprint::Set(x - half_s, x + half_s, y - half_t, y + half_t);
    AtST(x, y);
    return Shade(s, KI_SHADER_ENTRY_FULL).alpha;
  }
};

TEST_F(SquareFootprint, PointWeightThenBlendThenBoxCoverage) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  ASSERT_NE(s, nullptr);
  // Defaults: the band is 0.1 wide about each bound; half a band 0.05, 0.8 bands 0.08.
  const KtFloat point_at_0 = 0.5f;  // the soft edge on the bound
  struct Case {
    KtFloat s;
    KtDouble half;  // the footprint's half width in s (t: a point, deep inside)
    KtFloat alpha;
  } cases[] = {
      {0.0f, 0.02, point_at_0},   // width 0.04: the point weight
      {0.0f, 0.025, point_at_0},  // width 0.05, half a band: still the point weight
      {0.0f, 0.05, 0.5f},         // width 0.1: box coverage of [0, 1] over [-0.05, 0.05]
      {0.02f, 0.05, 0.7f},        // box: 0.07 of 0.1 inside
      // Width 0.065, between: us + (ms - us)(w - 0.05) / 0.03, us = the soft
      // edge at 0.01 (b = 0.6: 1 - 2 (0.4)^2 = 0.68), ms = 0.0425 / 0.065.
      {0.01f, 0.0325, 0.68f + (0.0425f / 0.065f - 0.68f) * (0.015f / 0.03f)},
      // A footprint holding the whole square: its length over the width.
      {0.5f, 1.0, 0.5f},
      {0.5f, 2.5, 0.2f},
      {3.0f, 0.1, 0.0f},  // nowhere near it
  };
  for (const Case &c : cases)
    EXPECT_NEAR(Full(s, c.s, 0.5f, c.half, 0), c.alpha, 2e-5) << "s " << c.s << " half width " << c.half;
  // The lower of the two axes' weights.
  EXPECT_NEAR(Full(s, 0.02f, 0.5f, 0.05, 2.5), 0.2f, 2e-5);
}

TEST_F(SquareFootprint, ASquareWithoutFuzzStaysCoveredInside) {
  // As the decal entity makes its squares: both fuzzes 0, so the band slots are 0.
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "s fuzz", 0), SetFloat(s, "t fuzz", 0);
  SetFloat(s, "inside coverage", 0.75f), SetFloat(s, "outside coverage", 0.25f);
  struct Case {
    KtFloat s, t;
    KtDouble half;
    KtFloat alpha;
  } cases[] = {
      {0.5f, 0.5f, 0, 0.75f},   // no footprint width: the point sample, inside
      {0.0f, 0.5f, 0, 0.25f},   // on the lower bound: outside, as the point sampler has it
      {1.5f, 0.5f, 0, 0.25f},
      {0.5f, 0.5f, 0.01, 0.75f},  // any width box-filters the hard edge
      {0.0f, 0.5f, 0.01, 0.5f},   // half of the footprint inside
  };
  for (const Case &c : cases)
    EXPECT_NEAR(Full(s, c.s, c.t, c.half, c.half), c.alpha, 1e-6) << c.s << ", " << c.t << " half width " << c.half;
}

}  // namespace
