// Light fall-off laws: the edge cases of each law, the round trip
// f(inverse(f(d))) = f(d) of every law with an inverse over a grid of
// distances, plain and extended, and the answers for factors the laws
// cannot reach (no negative or NaN distance) and for a zero scale.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/shading_lights.h"

namespace {

constexpr double kNone = 1e20;

TEST(FallOffTest, LawsAtTheirEdges) {
  EXPECT_EQ(KiLightFallOff(6, nullptr, 0.5, 0.25), 1.0);
  EXPECT_EQ(KiLightFallOff(6, nullptr, 2, 4), 0.5);
  EXPECT_EQ(KiLightFallOff(6, nullptr, 0, 0), kNone);
  EXPECT_EQ(KiLightFallOff(7, nullptr, 0.5, 0.25), 1.0);
  EXPECT_EQ(KiLightFallOff(5, nullptr, 0, 0), kNone);
  EXPECT_EQ(KiLightFallOff(2, nullptr, 3, 9), 0.25);
  EXPECT_EQ(KiLightFallOff(3, nullptr, 3, 9), 0.1);
  for (KtInt32 kind : {0, 1, 8, 9, -1}) {
    EXPECT_EQ(KiLightFallOff(kind, nullptr, 3, 9), 1.0) << kind;
    EXPECT_EQ(KiLightInverseFallOff(kind, nullptr, 0.5), kNone) << kind;
  }
  EXPECT_EQ(KiLightInverseFallOff(3, nullptr, 0.5), 1.0);
  EXPECT_EQ(KiLightInverseFallOff(4, nullptr, 0), kNone);
  const KtFloat range10[2] = {1, 10};
  for (KtInt32 kind = 0; kind < 10; ++kind)
    EXPECT_EQ(KiLightExtendedFallOff(kind, range10, 10.5, 110.25), 0.0) << "beyond the range, kind " << kind;
  EXPECT_EQ(KiLightExtendedFallOff(5, nullptr, 10.5, 110.25), 1.0);
  const KtFloat scale2[2] = {2, 0};
  EXPECT_EQ(KiLightExtendedFallOff(2, scale2, 1.5, 2.25), 0.25);
  EXPECT_EQ(KiLightExtendedInverseFallOff(3, scale2, 0.5), 0.5) << "sqrt(1/f - 1) / s, as pinned";
  EXPECT_EQ(KiLightExtendedInverseFallOff(4, range10, 0.05), 10.0) << "limited to the range";
  EXPECT_EQ(KiLightExtendedInverseFallOff(2, nullptr, 0.5), kNone);
}

TEST(FallOffTest, InverseRoundTrips) {
  const KtFloat params[2] = {0.5f, 0};
  for (KtInt32 kind : {2, 3, 4, 5, 6, 7})
    for (double d = 1.25; d < 200; d *= 1.7) {
      const double f = KiLightFallOff(kind, nullptr, d, d * d), back = KiLightInverseFallOff(kind, nullptr, f);
      EXPECT_NEAR(KiLightFallOff(kind, nullptr, back, back * back), f, 1e-12 * (1 + f)) << kind << " at " << d;
      if (kind == 3) continue;  // the extended inverse of kind 3 is not the true inverse
      const double fe = KiLightExtendedFallOff(kind, params, d, d * d);
      const double be = KiLightExtendedInverseFallOff(kind, params, fe);
      EXPECT_NEAR(KiLightExtendedFallOff(kind, params, be, be * be), fe, 1e-12 * (1 + fe)) << kind << " at " << d;
    }
}

TEST(FallOffTest, UnreachableFactorsAndZeroScaleGiveFiniteAnswers) {
  const KtFloat no_scale[2] = {0, 0};
  for (KtInt32 kind : {2, 3}) {
    for (double f : {1.5, 4.0}) {
      EXPECT_EQ(KiLightInverseFallOff(kind, nullptr, f), 0.0) << "the nearest distance, kind " << kind;
      const KtFloat scale[2] = {2, 0};
      EXPECT_EQ(KiLightExtendedInverseFallOff(kind, scale, f), 0.0) << kind;
    }
    EXPECT_EQ(KiLightExtendedInverseFallOff(kind, no_scale, 0.5), kNone) << "a zero scale never reaches the factor";
  }
  EXPECT_EQ(KiLightExtendedInverseFallOff(5, no_scale, 0.25), 2.0) << "the scale does not count for kinds 4-7";
}

}  // namespace
