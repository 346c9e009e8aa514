// The decomposition into components against GLM's decompose of seeded
// scale x shear x rotation x translation matrices: equal scales, shears and
// translations, and the rotation rebuilt from our angles equal to GLM's.
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <random>

#include "transform_test_support.h"

namespace {

using velum_test::Matrix;

class TransformComponentsTest : public velum_test::TransformFixture {};

// Rows of the rotation about x, then y, then z (row vectors), from the angles.
glm::dmat3 RowsFromAngles(double x, double y, double z) {
  const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
               sz = std::sin(z);
  // glm's column i holds our row i.
  return glm::dmat3(glm::dvec3(cy * cz, cy * sz, -sy), glm::dvec3(sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy),
                    glm::dvec3(cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy));
}

TEST_F(TransformComponentsTest, SeededMatricesAgreeWithGlm) {
  std::mt19937 rng(15);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n = 0; n < 50; ++n) {
    const glm::dvec3 scale(0.5 + std::abs(u(rng)) * 2, 0.5 + std::abs(u(rng)) * 2, 0.5 + std::abs(u(rng)) * 2);
    const double xy = 0.5 * u(rng), xz = 0.5 * u(rng), yz = 0.5 * u(rng);
    const glm::dmat3 rotation = RowsFromAngles(u(rng) * 3, u(rng) * 1.5, u(rng) * 3);
    // Our rows: r0 = sx R0, r1 = sy (xy R0 + R1), r2 = sz (xz R0 + yz R1 + R2).
    const glm::dvec3 r0 = scale.x * rotation[0], r1 = scale.y * (xy * rotation[0] + rotation[1]),
                     r2 = scale.z * (xz * rotation[0] + yz * rotation[1] + rotation[2]);
    const glm::dvec3 move(u(rng) * 10, u(rng) * 10, u(rng) * 10);
    const Matrix m = {r0.x, r0.y, r0.z, 0, r1.x, r1.y, r1.z, 0, r2.x, r2.y, r2.z, 0, move.x, move.y, move.z, 1};
    KtTransform t = KiTransformDefine(m.data());
    ASSERT_NE(t, nullptr);
    KtDouble c[16];
    ASSERT_EQ(KiTransformGetComponents(t, c), 0u);
    // Our array read column by column is glm's matrix of the same rows.
    glm::dvec3 s, translation, skew;
    glm::dquat q;
    glm::dvec4 perspective;
    ASSERT_TRUE(glm::decompose(glm::make_mat4(m.data()), s, q, translation, skew, perspective));
    const double rows = 1e-6;  // our rows are rounded to single precision first
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c[i], s[i], rows);
      EXPECT_NEAR(c[i], scale[i], rows);
      EXPECT_NEAR(c[9 + i], translation[i], 1e-12);
    }
    EXPECT_NEAR(c[3], skew.z, rows);  // glm keeps (yz, xz, xy)
    EXPECT_NEAR(c[4], skew.y, rows);
    EXPECT_NEAR(c[5], skew.x, rows);
    EXPECT_NEAR(c[3], xy, rows);
    EXPECT_NEAR(c[5], yz, rows);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(c[i], 0.0);
    const glm::dmat3 ours = RowsFromAngles(c[6], c[7], c[8]), theirs = glm::mat3_cast(q);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(ours[i][j], rotation[i][j], 1e-5) << n;
        EXPECT_NEAR(ours[i][j], theirs[i][j], 1e-5) << n;
      }
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
}

TEST_F(TransformComponentsTest, UndecomposableMatrices) {
  KtDouble c[16];
  for (double &x : c) x = 7;
  // w = z: invertible, but its bottom-right entry is 0.
  const Matrix zero_corner = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  // Invertible through its perspective column, with a 3x3 part of rank 2.
  const Matrix flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1};
  KtTransform a = KiTransformDefine(zero_corner.data());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(KiTransformGetComponents(a, c), KI_STATUS_DEGENERATE);
  EXPECT_EQ(KiTransformDestroy(a), 0u);
  KtTransform b = KiTransformDefine(flat.data());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(KiTransformGetComponents(b, c), KI_STATUS_DEGENERATE);
  EXPECT_EQ(c[0], 7) << "nothing written";
  EXPECT_EQ(KiTransformDestroy(b), 0u);
  // A procedural transform without a matrix passes the matrix read's status on.
  KtTransformClass *k = KiTransformClassCreate();
  KtTransform p = KiTransformCreateProcedural(k, nullptr);
  EXPECT_EQ(KiTransformGetComponents(p, c), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformDestroy(p), 0u);
  EXPECT_EQ(KiTransformClassDestroy(k), 0u);
}

}  // namespace
