// Bezier patches and the standard cubic bases: the bases against their
// closed forms (Bernstein, uniform B-spline, Catmull-Rom, Hermite), and a
// Bezier patch against the Bezier basis matrix over the same points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

using BezierTest = PatchesTest;

// B_k(t) of a basis, rows m1..m4.
double Basis(const double *m, int k, double t) { return ((m[k] * t + m[4 + k]) * t + m[8 + k]) * t + m[12 + k]; }

// Basis evaluates each row-major matrix by Horner's rule, so column k gives the weight of control
// value k; the four arrays below must list their functions in that same column order.
TEST_F(BezierTest, StandardBasesHaveTheirClosedForms) {
  const double *bezier = nullptr, *bspline = nullptr, *catmull = nullptr, *hermite = nullptr, *other = nullptr;
  KvGetCubicBasis(0, &bezier);
  KvGetCubicBasis(1, &bspline);
  KvGetCubicBasis(2, &catmull);
  KvGetCubicBasis(3, &hermite);
  // Kind 7 lies outside 0 to 3 and must yield the Bezier matrix itself: the check compares
  // addresses, not values.
  KvGetCubicBasis(7, &other);
  EXPECT_EQ(other, bezier);
  // A step of 0.125 is exact in binary, so the loop really reaches t = 1 and tests both ends.
  for (double t = 0; t <= 1.0; t += 0.125) {
    const double s = 1 - t;
    const double bern[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
    const double unif[4] = {s * s * s / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                            (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    // At t = 0.5 these are -0.0625, 0.5625, 0.5625, -0.0625: the outer weights go negative, yet
    // the sum stays 1.
    const double cr[4] = {0.5 * (-t * t * t + 2 * t * t - t), 0.5 * (3 * t * t * t - 5 * t * t + 2),
                          0.5 * (-3 * t * t * t + 4 * t * t + t), 0.5 * (t * t * t - t * t)};
    // Order is point, tangent, point, tangent, so only the first and third sum to 1.
    const double herm[4] = {2 * t * t * t - 3 * t * t + 1, t * t * t - 2 * t * t + t, -2 * t * t * t + 3 * t * t,
                            t * t * t - t * t};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(Basis(bezier, k, t), bern[k], 1e-15);
      EXPECT_NEAR(Basis(bspline, k, t), unif[k], 1e-15);
      EXPECT_NEAR(Basis(catmull, k, t), cr[k], 1e-15);
      EXPECT_NEAR(Basis(hermite, k, t), herm[k], 1e-15);
    }
  }
}

TEST_F(BezierTest, BezierPatchMatchesTheBezierBasisAndIsABSplineUnderItsOwnClass) {
  std::mt19937 rng(143);
  std::uniform_real_distribution<double> coord(-1, 1);
  std::vector<double> pts(48);
  for (double &x : pts) x = coord(rng);
  KtBSplinePatch *p = KvBezierPatchCreate(0, 4, 4, EngineCopy(pts));
  ASSERT_NE(p, nullptr);
  // Declared before the later assertions so that an early return from one still destroys the
  // patch.
  PatchHolder hold{p};
  EXPECT_EQ(p->u_order, 4);
  // Order 4 with 4 points needs 8 knots; four equal ones at each end leave the single span [0, 1].
  EXPECT_EQ(std::vector<double>(p->v_knots, p->v_knots + 8), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  const KtPatchFuncs *f = KvBezierPatchFuncs();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bounds, nullptr);
  EXPECT_EQ(f->tag, KI_KVA_TAG_BSPLINE_PATCH);
  EXPECT_EQ(f->point, KvBSplinePatchFuncs()->point);
  ASSERT_NE(KvBezierPatchClass(), nullptr);
  EXPECT_EQ(KvEvalSurfaceLookup("kv:bezier-patch"), KvBezierPatchClass());
  const double *m = nullptr;
  KvGetCubicBasis(0, &m);
  for (double u = 0; u <= 1; u += 0.25)
    for (double v = 0; v <= 1; v += 0.2) {
      // Tensor product sum with u running fastest: point (i, j) starts at (j * 4 + i) * 3.
      double expect[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          for (int c = 0; c < 3; ++c) expect[c] += Basis(m, i, u) * Basis(m, j, v) * pts[(j * 4 + i) * 3 + c];
      double got[3];
      const double uv[2] = {u, v};
      ASSERT_EQ(f->point(p, uv, got), 0u);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expect[c], 1e-14);
    }
  // 2 x 2 points: a bilinear surface.
  const std::vector<double> quad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  // Only the corner at u = v = 1 is raised, so the surface is (u, v, u * v) and z at (0.25, 0.5)
  // is 0.125.
  PatchHolder bl{KvBezierPatchCreate(0, 2, 2, EngineCopy(quad))};
  double q[3];
  const double uv[2] = {0.25, 0.5};
  ASSERT_EQ(f->point(bl.p, uv, q), 0u);
  EXPECT_NEAR(q[0], 0.25, 1e-15);
  EXPECT_NEAR(q[1], 0.5, 1e-15);
  EXPECT_NEAR(q[2], 0.125, 1e-15);
}

}  // namespace
}  // namespace velum_test
