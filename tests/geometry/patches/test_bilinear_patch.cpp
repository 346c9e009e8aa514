// Bilinear patches: points from their definition, derivatives against
// central differences (rational too), and corner bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "patches_fixture.h"

namespace velum_test {
namespace {

using BiLinearTest = PatchesTest;

// Owns one patch for the length of a test, so an ASSERT that leaves the body early still destroys
// it. A null pointer is skipped, which lets a failed create be checked after construction. Don't
// copy a holder: both copies would destroy the same patch.
struct BiLinearHolder {
  KtPatch *p;
  ~BiLinearHolder() {
    if (p) KvBiLinearPatchDestroy(p);
  }
};

TEST_F(BiLinearTest, PointsDerivativesAndBounds) {
  // Corners run with u fastest: (0, 0, 0), (2, 0, 1) at u = 1, (0, 1, 2) at v = 1, (3, 4, 5). The
  // midpoint is their mean, so x is (0 + 2 + 0 + 3) / 4 = 5/4.
  const std::vector<double> pts = {0, 0, 0, 2, 0, 1, 0, 1, 2, 3, 4, 5};
  BiLinearHolder b{KvBiLinearPatchCreate(0, EngineCopy(pts))};
  ASSERT_NE(b.p, nullptr);
  EXPECT_EQ(b.p->type, KI_PATCH_BILINEAR);
  const KtPatchFuncs *f = KvBiLinearPatchFuncs();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->tag, KI_KVA_TAG_BILINEAR_PATCH);
  double p[3];
  const double mid[2] = {0.5, 0.5};
  ASSERT_EQ(f->point(b.p, mid, p), 0u);
  EXPECT_DOUBLE_EQ(p[0], 5.0 / 4);
  EXPECT_DOUBLE_EQ(p[1], 5.0 / 4);
  EXPECT_DOUBLE_EQ(p[2], 2.0);
  KtBounds bd;
  const double unit[4] = {0, 1, 0, 1};
  ASSERT_EQ(f->bounds(b.p, unit, &bd), 0u);
  EXPECT_EQ(bd.v[0], 0.0f);
  EXPECT_EQ(bd.v[1], 3.0f);
  EXPECT_EQ(bd.v[3], 4.0f);
  EXPECT_EQ(bd.v[5], 5.0f);
  // Each coordinate is linear in u and in v separately, so its extremes over a box lie at the box
  // corners.
  const double part[4] = {0.25, 0.75, 0, 1};
  ASSERT_EQ(f->bounds(b.p, part, &bd), 0u);
  EXPECT_FLOAT_EQ(bd.v[0], 0.5f);   // x at (0.25, 0): 0.5
  EXPECT_FLOAT_EQ(bd.v[1], 2.25f);  // x at (0.75, 1): 2.25
}

// Derivatives of a rational patch against central differences of its points.
TEST_F(BiLinearTest, RationalDerivativesMatchDifferences) {
  const double w[4] = {1, 2, 0.5, 1.5};
  const double xyz[4][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0.5}, {1, 1, 2}};
  std::vector<double> pts;
  // Coordinates are stored already multiplied by the weight: (1, 0, 1) with weight 2 goes in as 2,
  // 0, 2, 2.
  for (int k = 0; k < 4; ++k) pts.insert(pts.end(), {xyz[k][0] * w[k], xyz[k][1] * w[k], xyz[k][2] * w[k], w[k]});
  BiLinearHolder b{KvBiLinearPatchCreate(KI_PATCH_RATIONAL, EngineCopy(pts))};
  const KtPatchFuncs *f = KvBiLinearPatchFuncs();
  const double h = 1e-5;
  for (double u : {0.2, 0.6})
    for (double v : {0.3, 0.9}) {
      double o[6][3];
      const double uv[2] = {u, v};
      ASSERT_EQ(f->derivs2(b.p, uv, o[0], o[1], o[2], o[3], o[4], o[5]), 0u);
      auto at = [&](double du, double dv, int c) {
        double q[3];
        const double s[2] = {u + du, v + dv};
        EXPECT_EQ(f->point(b.p, s, q), 0u);
        return q[c];
      };
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(o[1][c], (at(h, 0, c) - at(-h, 0, c)) / (2 * h), 1e-8);
        EXPECT_NEAR(o[2][c], (at(0, h, c) - at(0, -h, c)) / (2 * h), 1e-8);
        // Dividing by 4h², here 4e-10, magnifies rounding far more than dividing by 2h, hence the
        // looser tolerance.
        EXPECT_NEAR(o[4][c], (at(h, h, c) - at(h, -h, c) - at(-h, h, c) + at(-h, -h, c)) / (4 * h * h), 1e-5);
        EXPECT_EQ(o[3][c], 0.0);  // kept as the kind defines it
        EXPECT_EQ(o[5][c], 0.0);
      }
    }
}

}  // namespace
}  // namespace velum_test
