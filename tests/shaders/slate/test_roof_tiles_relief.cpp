// "wrapped roof tiles" displacement: every style's record leaves the words
// it does not use at 0, and so the GPU parameters copied from them (they
// were uninitialised heap before the load zero-filled the record); the
// relief against its closed forms: a flat tile face rising from T to 2T,
// half a thickness down in a side gap, the Classic wave 0 on its flat
// stretch, every style periodic across negative s and t, finite for a
// width of 0 (stored data only), and the grain kept off the transitions.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "shaders/slate/relief_test.h"

namespace {

using relief_test::ReliefTest;

struct Roof {
  KtInt32 style;
  KtFloat w[24];
  KtFloat word(int k) const { return w[k - 1]; }
};

class RoofRelief : public ReliefTest {
 protected:
  KtShader Roofs(KtNat32 style) {
    KtShader s = Relief("wrapped roof tiles");
    if (s) Set(s, "pattern", kv_cell_enum(style));
    return s;
  }
  const Roof *Rec(KtShader s) { return static_cast<const Roof *>(Record(s)); }
  static double H(const Roof *r, double s, double t) { return roof_tiles_st_func(s, t, const_cast<Roof *>(r)); }
};

TEST_F(RoofRelief, WordsAStyleLeavesAloneAndTheirGpuCopiesAreZero) {
  // The words each style leaves alone; the GPU Params copy words 10-17, 19, 21-23, 3, 18, 7, 9, 8, 24, 5, 4.
  const std::set<int> unchanged[8] = {
      {14, 15, 20, 21, 22, 23, 24}, {14, 15, 20, 23, 24},          {10, 11, 12, 13, 16, 17, 21},
      {10, 11, 16, 17, 21, 24},     {14, 15, 20, 21, 22, 23, 24}, {14, 15, 20, 21, 22, 23, 24},
      {14, 15, 20, 21, 22, 23, 24}, {14, 15, 20, 21, 22, 23, 24}};
  const int copied[5][4] = {{10, 11, 12, 13}, {14, 15, 16, 17}, {19, 21, 22, 23}, {3, 18, 7, 9}, {8, 24, 5, 4}};
  for (KtNat32 style = 0; style < 8; ++style) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    KtShader s = Roofs(style);
    ASSERT_NE(s, nullptr);
    const Roof *r = Rec(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->style, KtInt32(style));
    for (int k = 1; k <= 24; ++k) {
      if (unchanged[style].count(k)) {
        EXPECT_EQ(r->word(k), 0) << "word " << k;
      } else if (k != 7 && k != 10 && k != 14) {  // no height variation, and the styles' own zeros
        EXPECT_NE(r->word(k), 0) << "word " << k;
      }
    }
    for (int p = 0; p < 5; ++p)
      for (int c = 0; c < 4; ++c) {
        const KtFloat gpu = Uniform(s, 1 + p).value.f[c];
        EXPECT_EQ(gpu, r->word(copied[p][c])) << "Params" << p << " component " << c;
        if (unchanged[style].count(copied[p][c])) {
          EXPECT_EQ(gpu, 0) << "Params" << p << " component " << c;
        }
      }
    EXPECT_EQ(Uniform(s, 6).value.f32, KtFloat(style)) << "GLReplType";
  }
}

TEST_F(RoofRelief, AFlatTileRisesFromOneThicknessToTwo) {
  KtShader s = Roofs(0);
  SetFloat(s, "scale", 2);
  const Roof *r = Rec(s);
  ASSERT_NE(r, nullptr);
  const double T = 0.03, S = 2, across = (T + 0.7) * S, along = (T + 1) * S;  // one tile column and row
  // Mid-tile across, along the even row of the first pair (y = 2 frac(t / 2 along)).
  for (double y : {0.05, 0.3, 0.5, 0.9}) {
    EXPECT_NEAR(H(r, 0.5 * across, y * along), S * (T + y * T), 1e-6) << y;
    EXPECT_NEAR(H(r, 0.5 * across - 2 * across, y * along - 4 * along), S * (T + y * T), 1e-6) << "negative, " << y;
  }
  // The odd row is shifted by half a tile: its middle lies on the even row's side gap.
  EXPECT_NEAR(H(r, 0.0, 1.3 * along), S * (T + 0.3 * T), 1e-6);
  // On a tile's side (x = 0) the gap is half a thickness down, and no grain.
  SetFloat(s, "height variation", 1);
  r = Rec(s);
  EXPECT_NEAR(H(r, 0.0, 0.3 * along), S * (T + 0.3 * T - 0.5 * T), 1e-6);
  // On the face the grain moves the height by at most half a tenth of the variation.
  for (double y : {0.3, 0.5})
    EXPECT_LE(std::fabs(H(r, 0.5 * across, y * along) - S * (T + y * T)), S * 0.05 + 1e-6) << y;
}

TEST_F(RoofRelief, TheClassicWaveIsZeroOnItsFlatStretch) {
  KtShader s = Roofs(4);
  const Roof *r = Rec(s);
  ASSERT_NE(r, nullptr);
  const double across = 1 / double(r->word(4)), along = 1 / double(r->word(5)), T = r->word(3);
  for (double J : {0.2, 0.6})
    for (double u : {0.2, 0.25, 0.3}) {
      // With wave 0 the row is not bent and the face not lifted: T + J T.
      EXPECT_NEAR(H(r, u * across, (1 + J) * along), T + J * T, 1e-6) << u << " " << J;
      EXPECT_NEAR(H(r, (u + 0.5) * across, (1 + J) * along), T + J * T, 1e-6) << "the other half, " << u;
    }
  // Where the wave is 1 the face is lifted by 0.075 and the row bent by 0.05.
  EXPECT_NEAR(H(r, 0.05 * across, (1 + 0.6 - 0.05) * along), T + 0.6 * T + 0.075, 1e-6);
}

TEST_F(RoofRelief, EveryStyleRepeatsAcrossZeroAndStaysFinite) {
  for (KtNat32 style = 0; style < 8; ++style) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    KtShader s = Roofs(style);
    const Roof *r = Rec(s);
    ASSERT_NE(r, nullptr);
    const double across = 1 / double(r->word(4)), along = 1 / double(r->word(5));
    double worst = 0;
    for (double u = 0.013; u < 3; u += 0.071)
      for (double v = 0.007; v < 4; v += 0.053) {
        const double h = H(r, u * across, v * along), back = H(r, (u - 4) * across, (v - 6) * along);
        ASSERT_TRUE(std::isfinite(h));
        worst = std::max(worst, std::fabs(h - back));
      }
    EXPECT_LT(worst, 1e-5) << "a seam for negative s or t";
  }
  // Diamond with no width (only stored data can hold it): slope 100000, heights finite.
  KtShader d = Roofs(2);
  Store(d, 3, 0);
  const Roof *r = Rec(d);
  ASSERT_NE(r, nullptr);
  for (double u = -1; u < 1; u += 0.037) ASSERT_TRUE(std::isfinite(H(r, u, 0.3 * u))) << u;
}

TEST_F(RoofRelief, NoHeightVariationAndAFlatFaceLeaveTheNormal) {
  KtShader s = Roofs(0);
  SetFloat(s, "scale", 10);
  const Roof *r = Rec(s);
  ASSERT_NE(r, nullptr);
  // Mid-face of a flat tile the relief rises along t only: N tilts away from t, not s.
  const auto n = NormalAt(s, 0.5f * 7.3f, 0.3f * 10.3f);
  EXPECT_NEAR(n[0], 0, 1e-6);
  EXPECT_LT(n[1], 0);
}

}  // namespace
