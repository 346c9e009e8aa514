// The view measures of a faceting run on hand-made views: projection by
// the row-vector matrix, squared screen offsets with the off-screen weight
// (closed forms), points far off screen, at w = 0 and behind the eye, and
// the facing of normals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "faceter_fixture.h"
#include "geometry/faceter/faceter_private.h"

namespace {

using FacetView = velum_test::FaceterFixture;

KtFacetView Ortho(KtNat32 box_class) {
  KtFacetView v{};
  v.near_limit = -1e20;
  v.x_size = 640;
  v.y_size = 480;
  v.depth_scale = -1;
  for (int i = 0; i < 4; ++i) v.matrix[i][i] = 1;
  v.direction[2] = -1;
  v.flags = box_class;
  return v;
}

TEST_F(FacetView, ProjectionAndOffsets) {
  KtFacetView v = Ortho(KV_FA_VIEW_INSIDE);
  v.matrix[3][0] = 0.5;  // a translation row
  v.matrix[1][3] = 1;    // w grows with y
  const KtDouble p[3] = {1, 1, 2};
  KtFloat out[4];
  ASSERT_EQ(KvFacetViewProjectPoint(&v, p, out), 1);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 2.0f);
  EXPECT_FLOAT_EQ(out[3], 2.0f);

  KvFacetViewSetDepthScale(&v);
  EXPECT_EQ(v.depth_scale, 560.0);
  // Inside the view: the plain squared pixel offset, 0.01 * 640 in x.
  const KtFloat a[4] = {0.10f, 0.2f, 0.5f, 1}, b[4] = {0.11f, 0.2f, 0.5f, 1};
  const double dx = (double(b[0]) - double(a[0])) * 640, d2 = dx * dx;
  EXPECT_EQ(KvCheckViewOffset(&v, a, b, d2 * 1.001), 0);
  EXPECT_EQ(KvCheckViewOffset(&v, a, b, d2 * 0.999), 1);
  EXPECT_NEAR(KvCalculateOffset(&v, a, b), d2, 1e-9);

  // Across the view: x/w of 2.5 and 3.5 weigh by k = 3, offset 640^2 / 9.
  v.flags = KV_FA_VIEW_ACROSS;
  const KtFloat c[4] = {2.5f, 0, 0, 1}, e[4] = {3.5f, 0, 0, 1};
  EXPECT_EQ(KvCheckViewOffset(&v, c, e, 640.0 * 640 / 9 * 1.0001), 0);
  EXPECT_EQ(KvCheckViewOffset(&v, c, e, 640.0 * 640 / 9 * 0.9999), 1);
  // Negative sides weigh floor(-c) + 2: -2.5 and -3.5 give k = 4.
  const KtFloat f[4] = {-2.5f, 0, 0, 1}, g[4] = {-3.5f, 0, 0, 1};
  EXPECT_EQ(KvCheckViewOffset(&v, f, g, 640.0 * 640 / 16 * 1.0001), 0);
  EXPECT_EQ(KvCheckViewOffset(&v, f, g, 640.0 * 640 / 16 * 0.9999), 1);
}

// Far off screen the weight grows past any 32-bit count without wrapping;
// w = 0 or behind the eye refines instead of measuring inf or NaN.
TEST_F(FacetView, FarOffScreenAndBehindTheEyeStayFinite) {
  KtFacetView v = Ortho(KV_FA_VIEW_ACROSS);
  const KtFloat far_a[4] = {1e12f, 0, 0, 1}, far_b[4] = {1.0001e12f, 0, 0, 1};
  const double k = std::floor(double(far_a[0])) + 1;
  const double expected = std::pow((double(far_b[0]) - double(far_a[0])) * 640 / k, 2);
  EXPECT_EQ(KvCheckViewOffset(&v, far_a, far_b, expected * 1.01), 0);
  EXPECT_EQ(KvCheckViewOffset(&v, far_a, far_b, expected * 0.99), 1);
  EXPECT_TRUE(std::isfinite(KvCalculateOffset(&v, far_a, far_b)));

  const KtFloat at_eye[4] = {1, 1, 1, 0}, ok[4] = {0, 0, 0, 1};
  EXPECT_EQ(KvCheckViewOffset(&v, at_eye, ok, 1e30), 1);
  EXPECT_EQ(KvCheckViewOffset(&v, ok, at_eye, 1e30), 1);
  v.near_limit = 0.001;  // perspective: behind the eye
  const KtFloat behind[4] = {0, 0, 0, -2};
  EXPECT_EQ(KvCheckViewOffset(&v, behind, ok, 1e30), 1);
  const KtFloat nan[4] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
  EXPECT_EQ(KvCheckViewOffset(&v, nan, ok, 1e30), 1);
  const KtDouble p[3] = {0, 0, 0};
  KtFloat out[4];
  EXPECT_EQ(KvFacetViewProjectPoint(&v, p, out), 1);
  v.matrix[3][3] = 0;  // w = 0
  EXPECT_EQ(KvFacetViewProjectPoint(&v, p, out), 0);
}

TEST_F(FacetView, FacingOfNormals) {
  KtFacetView v = Ortho(KV_FA_VIEW_INSIDE);
  const KtDouble p[3] = {0, 0, -5};
  const KtDouble towards[3] = {0, 0, -1}, against[3] = {0, 0, 1}, edge_on[3] = {1, 0, 1e-8};
  KtDouble s = 0;
  EXPECT_EQ(KvVisibilityComponent(&v, p, towards, &s), 1);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(KvClassifyPointVisibility(&v, p, against), 2);
  EXPECT_EQ(KvClassifyPointVisibility(&v, p, edge_on), 3);  // within 2.5e-7
  // Perspective: the direction runs from the eye to the point.
  v.perspective = 1;
  v.eye[0] = 3;
  const KtDouble q[3] = {0, 0, 0}, west[3] = {-1, 0, 0};
  EXPECT_EQ(KvVisibilityComponent(&v, q, west, &s), 1);
  EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_FLOAT_EQ(v.direction[0], -1.0f);
  EXPECT_EQ(KvFacetViewClean(&v), 0u);
  EXPECT_EQ(v.depth_scale, -1.0);
}

}  // namespace
