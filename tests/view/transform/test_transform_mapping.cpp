// Mapping through linear transforms checked against Eigen on seeded
// matrices of every class (similarity, affine, mirrored, projective), and
// the closed-form edge cases of each mapping form.
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <random>
#include <vector>

#include "transform_test_support.h"

namespace {

using velum_test::Diagonal;
using velum_test::Identity;
using velum_test::Matrix;

// Compares the transform module's mapping calls with independent results. The seeded test defines
// a transform from a random matrix, holds the same matrix in Eigen's column-vector form, and sends
// random points, vectors, planes and normals, then a box, through both. Forward results feed the
// inverse calls that follow, so the order inside its loop matters. The closed-form test uses small
// matrices worked out by hand, including a zero w, vanishing normals and a null transform. In the
// seeded test, double results are held to 1e-8 or 1e-9 and float results to 1e-4.
class TransformMappingTest : public velum_test::TransformFixture {};

// Our row-vector matrix as Eigen's column-vector one: E = M^T.
Eigen::Matrix4d Column(const Matrix &m) { return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data()).transpose(); }

struct Seeded {
  const char *what;
  Matrix m;
  // Compared with the type's bits under the mask 0xFF0: 0x20 for the similarity, 0x40 for the
  // affine and mirrored rows, 0x80 for the projective one.
  KtNat32 classification;  // the flag Eigen's analysis predicts
  // Consulted for the non-projective rows alone; a projective matrix may have a determinant of
  // either sign, which the test takes from Eigen.
  bool reflective;
};

// Random rotation times scales, shear or perspective, with a translation.
std::vector<Seeded> SeededMatrices(std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Seeded> out;
  for (int k = 0; k < 8; ++k) {
    // C++ leaves the order of these four draws unspecified, so another compiler may build other
    // matrices from the same seed. The checks compute their expectations from the matrix and do
    // not depend on fixed numbers.
    const Eigen::Quaterniond q = Eigen::Quaterniond(u(rng), u(rng), u(rng), u(rng)).normalized();
    const Eigen::Matrix3d r = q.toRotationMatrix();
    // The scale lies between 0.5 and 3.5, so it cannot make the matrix singular.
    const double s = 0.5 + std::abs(u(rng)) * 3;
    const Eigen::Vector3d t(u(rng) * 10, u(rng) * 10, u(rng) * 10);
    // Fills a column-vector matrix and stores its transpose, so the translation lands in m[12] to
    // m[14] and the last row, which yields w, in m[3], m[7], m[11] and m[15].
    auto compose = [&](const Eigen::Matrix3d &a, const Eigen::Vector4d &last) {
      Eigen::Matrix4d e = Eigen::Matrix4d::Identity();
      e.topLeftCorner<3, 3>() = a;
      e.topRightCorner<3, 1>() = t;
      e.row(3) = last.transpose();
      Matrix m;
      Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data()) = e.transpose();
      return m;
    };
    const Eigen::Vector4d affine_row(0, 0, 0, 1);
    Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
    // The shear has determinant 1, so with the scales 1, 2, 3 the affine matrix has determinant 6.
    // Its first column is at most sqrt(2) long and its third is 3 long, so it cannot pass for a
    // similarity.
    shear(0, 1) = 0.4 + std::abs(u(rng)), shear(2, 0) = u(rng);
    out.push_back({"similarity", compose(s * r, affine_row), 0x20, false});
    out.push_back({"affine", compose(r * shear * Eigen::Vector3d(1, 2, 3).asDiagonal(), affine_row), 0x40, false});
    // The singular values are all s here, yet the expected class is affine: a reflection is not
    // counted as a similarity.
    out.push_back({"mirrored", compose(s * r * Eigen::Vector3d(1, 1, -1).asDiagonal(), affine_row), 0x40, true});
    // For coordinates within 3 of zero, w is at least 1.5 - 0.3 - 0.6 - 0.3 = 0.3. Mapped points
    // therefore stay clear of w = 0, where the division would fail.
    out.push_back({"projective", compose(s * r, Eigen::Vector4d(0.1 * u(rng), 0.2, 0.1 * u(rng), 1.5)), 0x80,
                   false});
  }
  return out;
}

TEST_F(TransformMappingTest, SeededMatricesAgreeWithEigen) {
  std::mt19937 rng(52);
  std::uniform_real_distribution<double> u(-3, 3);
  for (const Seeded &k : SeededMatrices(rng)) {
    SCOPED_TRACE(k.what);
    KtTransform t = KiTransformDefine(k.m.data());
    ASSERT_NE(t, nullptr);
    const Eigen::Matrix4d e = Column(k.m);
    // Classification: equal singular values make a similarity; det's sign a reflection.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(e.topLeftCorner<3, 3>());
    // Eigen sorts singular values in decreasing order, so the first minus the last is the whole
    // spread.
    const bool equal = std::abs(svd.singularValues()(0) - svd.singularValues()(2)) < 1e-9;
    const KtNat32 type = KiTransformGetType(t);
    EXPECT_EQ(type & 0xFF0u, k.classification);
    // The projective rows also have s * r as their 3x3 part, so equal singular values would
    // wrongly predict a similarity for them.
    if (k.classification != 0x80) {
      EXPECT_EQ((type & 0x20u) != 0, equal && !k.reflective);
    }
    // Uses the full 4x4 determinant, since the perspective row and the translation can change its
    // sign in the projective case.
    EXPECT_EQ((type & 0x1000u) != 0, e.determinant() < 0);
    const Eigen::Matrix4d inverse = e.inverse();
    for (int n = 0; n < 20; ++n) {
      const Eigen::Vector3d p(u(rng), u(rng), u(rng)), v(u(rng), u(rng), u(rng));
      const Eigen::Vector4d h = e * p.homogeneous();
      const Eigen::Vector3d mapped = h.hnormalized();
      // Four values, because the homogeneous point and the plane equation fill four; the
      // three-value calls reuse the same buffer.
      KtDouble out[4];
      ASSERT_EQ(KiTransformDoublePoint(out, p.data(), t), 0u);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], mapped(i), 1e-9 * (1 + std::abs(mapped(i))));
      ASSERT_EQ(KiTransformInverseDoublePoint(out, mapped.data(), t), 0u);
      const Eigen::Vector3d back = (inverse * mapped.homogeneous()).hnormalized();
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], back(i), 1e-8);
        EXPECT_NEAR(out[i], p(i), 1e-8);
      }
      // The homogeneous form returns w undivided, so all four components are compared. The input w
      // is between 0.5 and 3.5.
      const Eigen::Vector4d hp(p(0), p(1), p(2), 0.5 + std::abs(u(rng)));
      ASSERT_EQ(KiTransformDoubleHPoint(out, hp.data(), t), 0u);
      const Eigen::Vector4d eh = e * hp;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], eh(i), 1e-9 * (1 + std::abs(eh(i))));
      // Planes through the inverse: the mapped point lies on the mapped plane.
      const Eigen::Vector4d plane(v(0), v(1), v(2), -v.dot(p));
      // The plane v.x - v.p = 0 passes through p. Its coefficients map by the inverse transpose,
      // which keeps the product with a mapped point at zero.
      ASSERT_EQ(KiTransformDoublePlaneEquation(out, plane.data(), t), 0u);
      const Eigen::Vector4d eplane = inverse.transpose() * plane;
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], eplane(i), 1e-8 * (1 + std::abs(eplane(i))));
      EXPECT_NEAR(Eigen::Vector4d(out).dot(mapped.homogeneous()), 0.0, 1e-8);
      // Normals: the inverse transpose, made unit length.
      ASSERT_EQ(KiTransformDoubleNormal(out, p.data(), v.data(), t), 0u);
      const Eigen::Vector3d en = eplane.head<3>().normalized();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], en(i), 1e-9);
      KtDouble inv_normal[3];
      // Takes the unit normal still in out together with the mapped point. The length of v was
      // lost on the way forward, so the result is compared with v made unit.
      ASSERT_EQ(KiTransformInverseDoubleNormal(inv_normal, mapped.data(), out, t), 0u);
      const Eigen::Vector3d vn = v.normalized();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(inv_normal[i], vn(i), 1e-8);
      if (k.classification == 0x80) {
        KtDouble vec[3];
        // Under perspective a direction has no single image apart from a point, so the call must
        // report a bad argument.
        EXPECT_EQ(KiTransformDoubleVector(vec, v.data(), t), KI_STATUS_ERROR_BAD_ARGUMENT);
      } else {
        // Directions use the 3x3 part alone; the translation does not take part, forward or
        // inverse.
        ASSERT_EQ(KiTransformDoubleVector(out, v.data(), t), 0u);
        const Eigen::Vector3d ev = e.topLeftCorner<3, 3>() * v;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ev(i), 1e-9 * (1 + std::abs(ev(i))));
        const KtFloat fv[3] = {KtFloat(v(0)), KtFloat(v(1)), KtFloat(v(2))};
        KtFloat fo[3];
        ASSERT_EQ(KiTransformInverseVector(fo, fv, t), 0u);
        const Eigen::Vector3d iv = inverse.topLeftCorner<3, 3>() * v;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fo[i], iv(i), 1e-4 * (1 + std::abs(iv(i))));
      }
      // The single forms round the double results.
      const KtFloat fp[3] = {KtFloat(p(0)), KtFloat(p(1)), KtFloat(p(2))};
      KtFloat fo[4];
      ASSERT_EQ(KiTransformPoint(fo, fp, t), 0u);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fo[i], mapped(i), 1e-4 * (1 + std::abs(mapped(i))));
      const KtFloat fn[3] = {KtFloat(v(0)), KtFloat(v(1)), KtFloat(v(2))};
      ASSERT_EQ(KiTransformNormal(fo, fp, fn, t), 0u);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fo[i], en(i), 1e-4);
    }
    // Bounds: the box around the eight mapped corners.
    const KtFloat box[6] = {-1, 2, -0.5f, 0.5f, 0, 3};
    KtFloat out[6];
    // Boxes are ordered min x, max x, min y, max y, min z, max z. In the projective case w is at
    // least 1.5 - 0.2 - 0.1 - 0.3 = 0.9 over this box, so its mapped corners do bound the image.
    ASSERT_EQ(KiTransformBounds(out, box, t), 0u);
    Eigen::AlignedBox3d expected;
    // The bits of c pick the corner: c = 5 takes box[1], box[2] and box[5], which is (2, -0.5, 3).
    for (int c = 0; c < 8; ++c)
      expected.extend((e * Eigen::Vector3d(box[c & 1], box[2 + ((c >> 1) & 1)], box[4 + (c >> 2)]).homogeneous())
                          .hnormalized());
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[2 * i], expected.min()(i), 1e-4 * (1 + std::abs(expected.min()(i))));
      EXPECT_NEAR(out[2 * i + 1], expected.max()(i), 1e-4 * (1 + std::abs(expected.max()(i))));
    }
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
}

TEST_F(TransformMappingTest, ClosedFormEdgeCases) {
  const KtFloat origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, at[3] = {1, 2, 3};
  // Sized for the six values of a box; the other calls fill just the front of it.
  KtFloat out[6];
  KtTransform shift = KiTransformCreate();
  const KtDouble by[3] = {1, 2, 3};
  ASSERT_EQ(KiTransformTranslate(shift, by), 0u);
  ASSERT_EQ(KiTransformPoint(out, origin, shift), 0u);
  EXPECT_EQ(out[0], 1); EXPECT_EQ(out[1], 2); EXPECT_EQ(out[2], 3);
  ASSERT_EQ(KiTransformVector(out, x, shift), 0u);
  EXPECT_EQ(out[0], 1); EXPECT_EQ(out[1], 0); EXPECT_EQ(out[2], 0);
  ASSERT_EQ(KiTransformInversePoint(out, at, shift), 0u);
  EXPECT_EQ(out[0], 0); EXPECT_EQ(out[1], 0); EXPECT_EQ(out[2], 0);
  // z = 0 through a translation by (0, 0, 5) is z = 5.
  KtTransform up = KiTransformCreate();
  const KtDouble five[3] = {0, 0, 5};
  ASSERT_EQ(KiTransformTranslate(up, five), 0u);
  const KtFloat z0[4] = {0, 0, 1, 0};
  ASSERT_EQ(KiTransformPlaneEquation(out, z0, up), 0u);
  EXPECT_EQ(out[2], 1); EXPECT_EQ(out[3], -5);
  const KtFloat zn[3] = {0, 0, 1};
  // The point and normal form returns an equation too: the origin moves to (0, 0, 5), so the last
  // coefficient is -(1 * 5) = -5.
  ASSERT_EQ(KiTransformPlane(out, origin, zn, up), 0u);
  EXPECT_EQ(out[3], -5);
  // Normals: re-normalised through a scale of 2, and through diag(1, 2, 1).
  KtTransform twice = KiTransformCreate(), stretch = KiTransformDefine(Diagonal(1, 2, 1).data());
  ASSERT_EQ(KiTransformScale(twice, 2, 2, 2), 0u);
  // The inverse transpose halves the normal to (0, 0, 0.5), and making it unit restores 1. The
  // stretch below does the same to y.
  ASSERT_EQ(KiTransformNormal(out, origin, zn, twice), 0u);
  EXPECT_EQ(out[0], 0); EXPECT_EQ(out[1], 0); EXPECT_EQ(out[2], 1);
  const KtFloat yn[3] = {0, 1, 0};
  ASSERT_EQ(KiTransformNormal(out, origin, yn, stretch), 0u);
  EXPECT_EQ(out[0], 0); EXPECT_EQ(out[1], 1); EXPECT_EQ(out[2], 0);
  // A rotation keeps lengths: a long normal stays long.
  KtTransform turn = KiTransformCreate();
  const KtDouble o[3] = {0, 0, 0}, zaxis[3] = {0, 0, 1};
  ASSERT_EQ(KiTransformRotateAxis(turn, o, zaxis, 45), 0u);
  const KtFloat long_normal[3] = {0, 0, 3};
  ASSERT_EQ(KiTransformNormal(out, origin, long_normal, turn), 0u);
  EXPECT_NEAR(out[2], 3, 1e-6);
  // Bounds of the unit box rotated by 45 degrees about z.
  const KtFloat unit_box[6] = {0, 1, 0, 1, 0, 1};
  ASSERT_EQ(KiTransformBounds(out, unit_box, turn), 0u);
  // The corner (1, 0) goes to (0.707, 0.707), (0, 1) to (-0.707, 0.707) and (1, 1) to (0, 1.414),
  // which gives the x and y limits.
  const float expected[6] = {-0.70710678f, 0.70710678f, 0, 1.41421356f, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  // The projective matrix with w = z: the origin has w = 0; vectors are refused.
  Matrix view = Identity();
  // For row vectors this gives z' = z - 1 and w = z. The determinant is 1, so the matrix itself is
  // invertible and it is the point that has no image.
  view[10] = 1, view[11] = 1, view[14] = -1, view[15] = 0;
  KtTransform projective = KiTransformDefine(view.data());
  ASSERT_NE(projective, nullptr);
  // A marker value that shows whether the refused call touched its output.
  out[0] = 42;
  EXPECT_EQ(KiTransformPoint(out, origin, projective), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(out[0], 42) << "not written";
  EXPECT_EQ(KiTransformVector(out, x, projective), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A normal that maps to length 1e-7: zero in every form but the double normal's.
  KtTransform tiny = KiTransformDefine(Diagonal(1e7, 1e7, 1e7).data());
  const KtFloat fz[3] = {0, 0, 1};
  ASSERT_EQ(KiTransformNormal(out, origin, fz, tiny), 0u);
  EXPECT_EQ(out[2], 0);
  KtTransform small = KiTransformDefine(Diagonal(1e-6, 1e-6, 1e-6).data());
  ASSERT_EQ(KiTransformInverseNormal(out, origin, fz, tiny), 0u);
  EXPECT_EQ(out[2], 1) << "the inverse of a large scale maps lengths up";
  const KtDouble dz[3] = {0, 0, 1}, dorigin[3] = {0, 0, 0};
  KtDouble dout[3];
  ASSERT_EQ(KiTransformDoubleNormal(dout, dorigin, dz, tiny), 0u);
  EXPECT_EQ(dout[2], 1) << "1e-7 is above the double threshold";
  // The inverse direction multiplies by the matrix itself, giving length 1e-6. This form already
  // returns zero there, while the forward double form above still normalises 1e-7, so the two
  // cutoffs differ.
  ASSERT_EQ(KiTransformInverseDoubleNormal(dout, dorigin, dz, small), 0u);
  EXPECT_EQ(dout[2], 0);
  // A null transform copies every input; normals keep their length.
  ASSERT_EQ(KiTransformNormal(out, origin, long_normal, nullptr), 0u);
  EXPECT_EQ(out[2], 3);
  ASSERT_EQ(KiTransformBounds(out, unit_box, nullptr), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], unit_box[i]);
  // Even without a transform the equation has to be built: the plane z = 3 through (1, 2, 3) gives
  // -3.
  ASSERT_EQ(KiTransformPlane(out, at, zn, nullptr), 0u);
  EXPECT_EQ(out[3], -3);
  for (KtTransform t : {shift, up, twice, stretch, turn, projective, tiny, small}) EXPECT_EQ(KiTransformDestroy(t), 0u);
}

}  // namespace
