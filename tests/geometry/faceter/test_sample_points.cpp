// Convergence samples on the paraboloid z = u^2 + v^2 (closed forms): the
// sample positions at the fixed fractions, a caller's buffer of 16 points
// never overrun for counts up to 8, the derivative-length means over the
// points reported, and the bilinear deviation's pass and fail either side
// of its closed-form maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "faceter_fixture.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_surface_data.h"

namespace {

KtStatus ParaboloidPoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  p[0] = uv[0], p[1] = uv[1], p[2] = uv[0] * uv[0] + uv[1] * uv[1];
  return 0;
}
KtStatus ParaboloidDerivs(KtSurface *s, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  ParaboloidPoint(s, uv, p);
  du[0] = 1, du[1] = 0, du[2] = 2 * uv[0];
  dv[0] = 0, dv[1] = 1, dv[2] = 2 * uv[1];
  return 0;
}

class SamplePoints : public velum_test::FaceterFixture {
 protected:
  void SetUp() override {
    FaceterFixture::SetUp();
    ops_.point = ParaboloidPoint;
    ops_.derivs1 = ParaboloidDerivs;
    surface_.ops = &ops_;
    surface_.flags = KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_DERIVS1;
    sd_.surface = &surface_;
    sd_.root = &sd_;
    sd_.refinement = &r_;
    KtNat8 count, level;
    fractions_ = KvGetFacetSubdivisionSampling(0, &count, &level);
    sd_.facet_data.fractions = fractions_;
    sd_.facet_data.sampling[0][0] = count;
    sd_.box[0] = 0, sd_.box[1] = 1, sd_.box[2] = 0, sd_.box[3] = 1;  // the scales sample the face's rectangle
    Cell(0, 1);
  }
  // The square cell [lo, hi]^2, corners SW, SE, NE, NW evaluated.
  void Cell(double lo, double hi) {
    const double uv[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    for (int k = 0; k < 4; ++k) {
      corner_[k] = KtSurfaceVertex{};
      corner_[k].u = uv[k][0], corner_[k].v = uv[k][1];
      ParaboloidDerivs(nullptr, uv[k], corner_[k].point, corner_[k].du, corner_[k].dv);
      corners_[k] = &corner_[k];
      sd_.corners[k] = &corner_[k];
    }
  }
  KtSurfaceOps ops_{};
  _KtSurface surface_{};
  KtSurfaceData sd_{};
  KtUseableFacetRefinement r_{};
  const KtDouble *fractions_ = nullptr;
  KtSurfaceVertex corner_[4];
  KtSurfaceVertex *corners_[4];
};

TEST_F(SamplePoints, TheDefaultGridSitsAtTheFixedFractions) {
  ASSERT_EQ(sd_.facet_data.sampling[0][0], 2);
  Cell(1, 3);
  KtDouble p[16][3];
  ASSERT_EQ(KvCalcSamplePoints(&sd_, corners_, p), 4);
  const double f[4][2] = {{0.318309886, 0.367879441}, {0.318309886, 0.818309886},
                          {0.867879441, 0.367879441}, {0.867879441, 0.818309886}};
  for (int k = 0; k < 4; ++k) {
    const double u = 1 + 2 * f[k][0], v = 1 + 2 * f[k][1];
    EXPECT_NEAR(p[k][0], u, 1e-8) << k;
    EXPECT_NEAR(p[k][1], v, 1e-8) << k;
    EXPECT_NEAR(p[k][2], u * u + v * v, 1e-7) << k;
  }
}

TEST_F(SamplePoints, LargerCountsStayInsideTheCallersSixteenPoints) {
  for (KtNat8 n : {KtNat8(2), KtNat8(5), KtNat8(8), KtNat8(0)}) {
    SCOPED_TRACE(int(n));
    sd_.facet_data.sampling[0][0] = n;
    struct {
      KtDouble p[16][3];
      KtDouble guard[8][3];
    } buffer;
    for (auto &g : buffer.guard) g[0] = g[1] = g[2] = -7;
    const KtInt32 count = KvCalcSamplePoints(&sd_, corners_, buffer.p);
    EXPECT_EQ(count, std::min(n * n, 16));
    for (auto &g : buffer.guard) EXPECT_EQ(g[0], -7);
    // Rows of n: sample k is (k / n, k % n).
    for (KtInt32 k = 0; k < count; ++k) {
      EXPECT_DOUBLE_EQ(buffer.p[k][0], fractions_[k / n]);
      EXPECT_DOUBLE_EQ(buffer.p[k][1], fractions_[8 + k % n]);
    }
    // The scales average |dP/du| = sqrt(1 + 4u^2) and |dP/dv| over those points.
    KtDouble su = -1, sv = -1;
    KvCalcSamplePointsUVScales(&sd_, &su, &sv);
    double eu = 0, ev = 0;
    for (KtInt32 k = 0; k < count; ++k) {
      eu += std::sqrt(1 + 4 * buffer.p[k][0] * buffer.p[k][0]) / count;
      ev += std::sqrt(1 + 4 * buffer.p[k][1] * buffer.p[k][1]) / count;
    }
    EXPECT_NEAR(su, eu, 1e-12);
    EXPECT_NEAR(sv, ev, 1e-12);
  }
  surface_.flags &= ~KI_SURFACE_HAS_DERIVS1;  // tangents not tested: no scale
  KtDouble su = -1, sv = -1;
  KvCalcSamplePointsUVScales(&sd_, &su, &sv);
  EXPECT_EQ(su, 0);
  EXPECT_EQ(sv, 0);
}

TEST_F(SamplePoints, BilinearDeviationPassesJustAboveItsMaximum) {
  // Over [0, h]^2 the bilinear patch of u^2 + v^2 lies (u h - u^2) + (v h - v^2) above the surface.
  const double h = 0.5;
  Cell(0, h);
  double worst = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double u = h * fractions_[i], v = h * fractions_[8 + j];
      worst = std::max(worst, u * h - u * u + v * h - v * v);
    }
  r_.r.surf_dev = worst * worst * (1 + 1e-9);
  EXPECT_EQ(KvRandomSurfaceConvergence(&sd_, corners_, KV_FA_IN_USE_SURF_DEV), 1);
  r_.r.surf_dev = worst * worst * (1 - 1e-9);
  EXPECT_EQ(KvRandomSurfaceConvergence(&sd_, corners_, KV_FA_IN_USE_SURF_DEV), 0);
  sd_.facet_data.sampling[0][0] = 0;  // no sample: nothing fails
  EXPECT_EQ(KvRandomSurfaceConvergence(&sd_, corners_, KV_FA_IN_USE_SURF_DEV), 1);
}

TEST_F(SamplePoints, TangentsAreComparedWithTheCorners) {
  // Planar flag: only tangents. dP/du turns by atan(2u) from the corner at u = 0.
  surface_.flags |= KI_SURF_FLAG_PLANAR;
  Cell(0, 0.2);
  const double u_far = 0.2 * fractions_[1];
  const double turn = 1 - std::cos(std::atan(2 * u_far) - std::atan(0.0));  // against the corners at u = 0
  r_.r.norm_dev = turn * (1 + 1e-6);
  EXPECT_EQ(KvRandomSurfaceConvergence(&sd_, corners_, KV_FA_IN_USE_NORM_DEV), 1);
  r_.r.norm_dev = turn * 0.99;
  EXPECT_EQ(KvRandomSurfaceConvergence(&sd_, corners_, KV_FA_IN_USE_NORM_DEV), 0);
}

}  // namespace
