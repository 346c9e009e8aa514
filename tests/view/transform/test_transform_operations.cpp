// Rotation about an axis, reset, normals and the decomposition into
// components, checked against matrices built here from their closed forms
// (row vectors: p' = p M) and against the decomposition rebuilt into a matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ki/status.h"
#include "ki/view.h"
#include "support/engine_fixture.h"

namespace {

class TransformOperationsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u); }
};

void Apply(const KtMatrix m, const double p[3], double out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

TEST_F(TransformOperationsTest, RotationAboutAnAxisThroughAPointConcatenatesAfterTheTransform) {
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  const KtDouble through[3] = {1, 0, 0}, z[3] = {0, 0, 5};  // the axis need not be unit length
  ASSERT_EQ(KiTransformRotateAxis(t, through, z, 90.0), 0u);
  KtMatrix m;
  ASSERT_EQ(KiTransformGetMatrix(t, m), 0u);
  const double p[3] = {2, 0, 0};
  double q[3];
  Apply(m, p, q);
  EXPECT_NEAR(q[0], 1.0, 1e-12);
  EXPECT_NEAR(q[1], 1.0, 1e-12) << "right-handed about +z";
  EXPECT_NEAR(q[2], 0.0, 1e-12);
  // Onto a translation: the translation applies first.
  KtMatrix shift;
  KiMatrixSetIdentity(shift);
  shift[12] = 1.0;
  KtTransform u = KiTransformDefine(shift);
  ASSERT_EQ(KiTransformRotateAxis(u, through, z, 90.0), 0u);
  ASSERT_EQ(KiTransformGetMatrix(u, m), 0u);
  const double origin[3] = {0, 0, 0};
  Apply(m, origin, q);  // (1, 0, 0) lies on the axis
  EXPECT_NEAR(q[0], 1.0, 1e-12);
  EXPECT_NEAR(q[1], 0.0, 1e-12);
  // Undoing the rotation leaves a matrix equal to the identity; reset makes it one.
  ASSERT_EQ(KiTransformRotateAxis(t, through, z, -90.0), 0u);
  ASSERT_EQ(KiTransformGetMatrix(t, m), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
  EXPECT_EQ(KiTransformReset(u), 0u);
  ASSERT_EQ(KiTransformGetMatrix(u, m), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0 : 0.0) << i;
  EXPECT_EQ(KiTransformReset(nullptr), 0u);
  const KtDouble none[3] = {0, 0, 0};
  EXPECT_EQ(KiTransformRotateAxis(t, through, none, 30.0), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformRotateAxis(nullptr, through, z, 30.0), KI_STATUS_ERROR_BAD_ARGUMENT);
  for (KtTransform x : {t, u}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformOperationsTest, NormalsFollowTheInverseTransposeAndStayUnitLength) {
  KtMatrix m;
  KiMatrixSetIdentity(m);
  m[0] = 2.0;  // stretch x: a surface x = y leans towards y
  KtTransform stretch = KiTransformDefine(m);
  const KtDouble p[3] = {0, 0, 0}, n[3] = {M_SQRT1_2, -M_SQRT1_2, 0};
  KtDouble out[3];
  ASSERT_EQ(KiTransformDoubleNormal(out, p, n, stretch), 0u);
  const double k = 1.0 / std::sqrt(0.25 + 1.0);  // (0.5, -1, 0) made unit
  EXPECT_NEAR(out[0], 0.5 * k, 1e-12);
  EXPECT_NEAR(out[1], -k, 1e-12);
  EXPECT_NEAR(out[2], 0.0, 1e-12);
  // The mapped normal stays perpendicular to a mapped tangent of the surface.
  const double tangent[3] = {M_SQRT1_2, M_SQRT1_2, 0};
  const double mapped[3] = {tangent[0] * 2.0, tangent[1], tangent[2]};
  EXPECT_NEAR(out[0] * mapped[0] + out[1] * mapped[1] + out[2] * mapped[2], 0.0, 1e-12);
  // A rotation keeps lengths: the normal is rotated as it is.
  KtTransform turn = KiTransformCreate();
  const KtDouble axis[3] = {0, 0, 1};
  ASSERT_EQ(KiTransformRotateAxis(turn, p, axis, 90.0), 0u);
  const KtDouble half[3] = {0.5, 0, 0};
  ASSERT_EQ(KiTransformDoubleNormal(out, p, half, turn), 0u);
  EXPECT_NEAR(out[0], 0.0, 1e-12);
  EXPECT_NEAR(out[1], 0.5, 1e-12) << "not made unit by a length-keeping transform";
  ASSERT_EQ(KiTransformDoubleNormal(out, p, half, nullptr), 0u);
  EXPECT_EQ(out[0], 0.5);
  for (KtTransform x : {stretch, turn}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

// The matrix scale x shear x rotation (x, then y, then z) x translation, as
// the components describe it for row vectors.
void Compose(const double c[16], KtMatrix m) {
  KtMatrix s, h, rx, ry, rz, t, a, b;
  KiMatrixSetIdentity(s), KiMatrixSetIdentity(h), KiMatrixSetIdentity(rx), KiMatrixSetIdentity(ry);
  KiMatrixSetIdentity(rz), KiMatrixSetIdentity(t);
  s[0] = c[0], s[5] = c[1], s[10] = c[2];
  h[4] = c[3], h[8] = c[4], h[9] = c[5];
  rx[5] = std::cos(c[6]), rx[6] = std::sin(c[6]), rx[9] = -std::sin(c[6]), rx[10] = std::cos(c[6]);
  ry[0] = std::cos(c[7]), ry[2] = -std::sin(c[7]), ry[8] = std::sin(c[7]), ry[10] = std::cos(c[7]);
  rz[0] = std::cos(c[8]), rz[1] = std::sin(c[8]), rz[4] = -std::sin(c[8]), rz[5] = std::cos(c[8]);
  t[12] = c[9], t[13] = c[10], t[14] = c[11];
  KiMatrixMultiply(a, s, h);
  KiMatrixMultiply(b, a, rx);
  KiMatrixMultiply(a, b, ry);
  KiMatrixMultiply(b, a, rz);
  KiMatrixMultiply(m, b, t);
}

TEST_F(TransformOperationsTest, ComponentsOfKnownMatrices) {
  const double r30 = M_PI / 6;
  struct Row {
    const char *what;
    KtMatrix m;
    double expected[12];  // scales, shears, rotations, translation
  } rows[] = {
      {"diagonal with translation", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}, {2, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6, 7}},
      {"mirror in x", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {-1, -1, -1, 0, 0, 0, M_PI, 0, 0, 0, 0, 0}},
      {"30 degrees about z",
       {std::cos(r30), std::sin(r30), 0, 0, -std::sin(r30), std::cos(r30), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
       {1, 1, 1, 0, 0, 0, 0, 0, r30, 0, 0, 0}},
      {"scaled overall", {4, 0, 0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 10, 12, 14, 2}, {2, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6, 7}},
  };
  for (const Row &row : rows) {
    KtTransform t = KiTransformDefine(row.m);
    ASSERT_NE(t, nullptr) << row.what;
    double c[16];
    ASSERT_EQ(KiTransformGetComponents(t, c), 0u) << row.what;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(std::fabs(c[i]), std::fabs(row.expected[i]), 1e-6) << row.what << " " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i] < 0, row.expected[i] < 0) << row.what << " sign of scale " << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(c[i], 0.0) << row.what;
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
  double c[16];
  ASSERT_EQ(KiTransformGetComponents(nullptr, c), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], i < 3 ? 1.0 : 0.0) << "identity " << i;
}

// Random scale, shear, rotation and translation split and put together again.
TEST_F(TransformOperationsTest, ComponentsRebuildTheMatrix) {
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> scale(0.5, 3.0), shear(-0.5, 0.5), angle(-1.2, 1.2), shift(-10, 10);
  for (int n = 0; n < 200; ++n) {
    const double given[16] = {scale(random), scale(random), scale(random), shear(random), shear(random),
                              shear(random), angle(random), angle(random), angle(random), shift(random),
                              shift(random), shift(random)};
    KtMatrix m, back;
    Compose(given, m);
    KtTransform t = KiTransformDefine(m);
    ASSERT_NE(t, nullptr);
    double c[16];
    ASSERT_EQ(KiTransformGetComponents(t, c), 0u);
    Compose(c, back);
    for (int i = 0; i < 16; ++i) ASSERT_NEAR(back[i], m[i], 1e-5 * (1 + std::fabs(m[i]))) << n << " " << i;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(c[i], given[i], 1e-5) << n << " " << i;
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
}

}  // namespace
