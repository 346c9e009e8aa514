// Transforms as persistence uses them: concatenation against the system's
// matrix product, identities, inverses and the refusals of bad matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/view.h"
#include "support/engine_fixture.h"

namespace {

class TransformTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u); }
};

// A transform of a row-vector matrix: rotation by angle about z, then a translation.
void Placement(KtMatrix m, double angle, double tx, double ty, double tz, double scale) {
  KiMatrixSetIdentity(m);
  m[0] = scale * std::cos(angle), m[1] = scale * std::sin(angle);
  m[4] = -scale * std::sin(angle), m[5] = scale * std::cos(angle);
  m[10] = scale;
  m[12] = tx, m[13] = ty, m[14] = tz;
}

TEST_F(TransformTest, TransformConcatenationIsTheMatrixProduct) {
  KtMatrix a, b, expected, got;
  Placement(a, 0.3, 1, 2, 3, 1.0);
  Placement(b, -1.1, -4, 0.5, 2, 2.5);
  b[8] = 0.7;  // and a shear: a general affine matrix
  KtTransform ta = KiTransformDefine(a), tb = KiTransformDefine(b);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  ASSERT_EQ(KiTransformConcatenate(ta, tb), 0u);
  ASSERT_EQ(KiTransformGetMatrix(ta, got), 0u);
  KiMatrixMultiply(expected, a, b);  // a applied first
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
  ASSERT_EQ(KiTransformGetMatrix(tb, got), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], b[i]) << i;  // the second is not touched

  // Onto an identity transform: a copy of the second; a null second changes nothing.
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiTransformGetMatrix(t, got), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], i % 5 == 0 ? 1.0 : 0.0) << i;
  EXPECT_EQ(KiTransformConcatenate(t, nullptr), 0u);
  ASSERT_EQ(KiTransformConcatenate(t, tb), 0u);
  ASSERT_EQ(KiTransformDestroy(tb), 0u);  // t keeps its own copy
  ASSERT_EQ(KiTransformGetMatrix(t, got), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], b[i]) << i;

  // A placement and its inverse give the identity back.
  KtMatrix inverse;
  ASSERT_EQ(KiMatrixInverse(a, KiMatrixDeterminant(a), inverse), 0u);
  KtTransform u = KiTransformDefine(a), w = KiTransformDefine(inverse);
  ASSERT_EQ(KiTransformConcatenate(u, w), 0u);
  ASSERT_EQ(KiTransformGetMatrix(u, got), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
  for (KtTransform x : {ta, t, u, w}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformTest, TransformRefusals) {
  KtMatrix zero_row, m;
  KiMatrixSetIdentity(zero_row);
  zero_row[5] = 0;
  EXPECT_EQ(KiTransformDefine(zero_row), nullptr);  // singular
  EXPECT_EQ(KiTransformDefine(nullptr), nullptr);
  KiMatrixSetIdentity(m);
  m[12] = NAN;
  EXPECT_EQ(KiTransformDefine(m), nullptr);

  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiTransformGetMatrix(t, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformGetMatrix(nullptr, m), 0u);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(KiTransformConcatenate(nullptr, t), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

}  // namespace
