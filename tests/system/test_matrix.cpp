// Matrices against closed forms (rotations are orthogonal, a scale's
// determinant is the product of its factors, a known integer matrix and its
// inverse), and the numeric helpers: integer powers, fast roots against the
// C library's roots, heap sort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ki/matrix.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using velum_test::DiagnosticRecorder;

// The recorder exists only between the base fixture's SetUp and TearDown, so each test starts with
// its own recorder.
class MatrixTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    diagnostics = std::make_unique<DiagnosticRecorder>();
  }
  void TearDown() override {
    diagnostics.reset();  // while the engine is up
    EngineTest::TearDown();
  }
  std::unique_ptr<DiagnosticRecorder> diagnostics;

  // The last diagnostic was 1206 of module 1 naming function.
  void ExpectInvalidArgument(const char *function) {
    // A fatal check, because back() on an empty sequence is undefined. ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_FALSE(DiagnosticRecorder::Seen().empty());
    const auto &d = DiagnosticRecorder::Seen().back();
    EXPECT_EQ(d.number, 1206);
    EXPECT_EQ(d.module, 1u);
    EXPECT_EQ(d.status, KI_STATUS_INVALID);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0], function);
  }
};

// The tolerance is absolute, not relative. With 0.0 the elements must be equal, which the tests
// use where results are small integers or a reset identity.
void ExpectNear(const KtDouble *got, const KtDouble *want, int n, double tolerance = 1e-12) {
  for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

void ExpectIdentity(const KtMatrix m, double tolerance = 1e-12) {
  KtMatrix id;
  KiMatrixSetIdentity(id);
  ExpectNear(m, id, 16, tolerance);
}

// p M for a point (w = 1).
std::vector<double> Transform(const KtMatrix m, double x, double y, double z) {
  // EXPECT is used here because ASSERT can't be used in a function that returns a value. All four
  // components are returned, so a caller can check w as well as the point.
  KtDouble p[4] = {x, y, z, 1.0}, r[4];
  EXPECT_EQ(KiMatrixMultiplyDoubleHPoint(r, p, m), 0u);
  return {r[0], r[1], r[2], r[3]};
}

TEST_F(MatrixTest, RotationInverseIsTransposeAndKeepsTheCentre) {
  const double s = 1.0 / std::sqrt(3.0);
  // Each axis has unit length, for instance 0.36 + 0.64 = 1 for the last one. The angles include a
  // negative one and one beyond a quarter turn.
  const double axes[][3] = {{0, 0, 1}, {1, 0, 0}, {s, s, s}, {0.6, 0.0, -0.8}};
  for (const auto &axis : axes) {
    for (double angle : {0.3, -1.2, 2.5}) {
      KtMatrix m, inverse, transposed, product;
      ASSERT_EQ(KiMatrixCreateAxisRotation(m, inverse, nullptr, axis, angle), 0u);
      KiMatrixTranspose(m, transposed);
      // This holds only for a rotation about the origin. With a centre the matrix also carries a
      // translation, so the second half of the loop checks the product with the inverse instead.
      ExpectNear(inverse, transposed, 16);
      KiMatrixMultiply(product, m, inverse);
      ExpectIdentity(product);
      EXPECT_NEAR(KiMatrixDeterminant(m), 1.0, 1e-12);
      // The axis itself does not move.
      auto a = Transform(m, axis[0], axis[1], axis[2]);
      // Transform returns four values but axis has three, so only the first three are compared.
      ExpectNear(a.data(), axis, 3);

      const KtDouble centre[3] = {1.0, -2.0, 5.0};
      ASSERT_EQ(KiMatrixCreateAxisRotation(m, inverse, centre, axis, angle), 0u);
      // The temporary vector lives until the end of the full expression, so data() stays valid
      // during the comparison.
      ExpectNear(Transform(m, 1.0, -2.0, 5.0).data(), centre, 3);
      KiMatrixMultiply(product, m, inverse);
      ExpectIdentity(product);
    }
  }
  // A quarter turn about z takes x to y (row vectors, counter-clockwise).
  KtMatrix m;
  const KtDouble z[3] = {0, 0, 1};
  // Both the inverse and the centre may be null. The cosine of M_PI / 2 is about 6e-17 rather than
  // 0, so the result is compared with a tolerance.
  KiMatrixCreateAxisRotation(m, nullptr, nullptr, z, M_PI / 2);
  const double y[3] = {0, 1, 0};
  ExpectNear(Transform(m, 1, 0, 0).data(), y, 3);
}

TEST_F(MatrixTest, DeterminantsOfScaleMirrorAndAKnownMatrix) {
  KtMatrix m, inverse, product;
  ASSERT_EQ(KiMatrixCreateScale(m, inverse, nullptr, 2.0, -3.0, 0.5), 0u);
  // 2 * -3 * 0.5 = -3, and the inverse has the reciprocal factors: 0.5 * -1/3 * 2 = -1/3.
  EXPECT_DOUBLE_EQ(KiMatrixDeterminant(m), -3.0);
  EXPECT_DOUBLE_EQ(KiMatrixDeterminant(inverse), -1.0 / 3.0);

  // The plane is z = 2, so z becomes 4 - z. One axis is flipped and the translation adds nothing
  // to the determinant, which gives -1.
  const KtDouble point[3] = {0, 0, 2}, normal[3] = {0, 0, 1};
  ASSERT_EQ(KiMatrixCreateMirror(m, inverse, point, normal), 0u);
  EXPECT_DOUBLE_EQ(KiMatrixDeterminant(m), -1.0);

  // H = all-ones with a -1 anti-diagonal: H H = 4 I, so det H = -16 and H^-1 = H / 4.
  const KtMatrix h = {1, 1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, 1};
  const double det = KiMatrixDeterminant(h);
  EXPECT_DOUBLE_EQ(det, -16.0);
  ASSERT_EQ(KiMatrixInverse(h, det, inverse), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(inverse[i], h[i] / 4.0);

  // A general affine matrix: inverse times matrix is the identity.
  const KtMatrix g = {2, 1, 0, 0, -1, 3, 2, 0, 0.5, 0, 4, 0, 7, -2, 1, 1};
  // The caller supplies the determinant, here 2 * 12 + 1 * 5 = 29. The product is taken with the
  // inverse on the left, the other order from the rotation and scale tests.
  ASSERT_EQ(KiMatrixInverse(g, KiMatrixDeterminant(g), inverse), 0u);
  KiMatrixMultiply(product, inverse, g);
  ExpectIdentity(product);
}

TEST_F(MatrixTest, SingularInverseLeavesIdentityAndReports) {
  KtMatrix m, result;
  KiMatrixSetZero(m);
  // Filling with 7 means the identity found afterwards must have been written by the refused call.
  std::fill(result, result + 16, 7.0);
  EXPECT_EQ(KiMatrixInverse(m, 0.0, result), KI_STATUS_INVALID);
  ExpectIdentity(result, 0.0);
  ExpectInvalidArgument("KiMatrixInverse");
}

TEST_F(MatrixTest, ScaleAboutACentreAndZeroFactor) {
  KtMatrix m, inverse, product;
  const KtDouble centre[3] = {1, 2, 3};
  ASSERT_EQ(KiMatrixCreateScale(m, inverse, centre, 2, 2, 2), 0u);
  KiMatrixMultiply(product, m, inverse);
  ExpectIdentity(product);
  // The centre is the fixed point: p goes to c + 2 (p - c), which is c when p = c.
  ExpectNear(Transform(m, 1, 2, 3).data(), centre, 3);
  const double moved[3] = {3, 4, 5};  // (2, 3, 4) is (1, 1, 1) from the centre
  ExpectNear(Transform(m, 2, 3, 4).data(), moved, 3);

  std::fill(m, m + 16, 5.0);
  std::fill(inverse, inverse + 16, 5.0);
  // A single zero factor is enough for refusal, since 1/0 has no place in an inverse. Both outputs
  // were filled with 5 to show that each is reset.
  EXPECT_EQ(KiMatrixCreateScale(m, inverse, centre, 2, 0, 2), KI_STATUS_INVALID);
  ExpectIdentity(m, 0.0);
  ExpectIdentity(inverse, 0.0);
  ExpectInvalidArgument("KiMatrixCreateScale");
}

TEST_F(MatrixTest, TranslationAndHomogeneousPoints) {
  KtMatrix m, inverse;
  const KtDouble v[3] = {4, 5, 6};
  ASSERT_EQ(KiMatrixCreateTranslation(m, inverse, v), 0u);
  const double moved[4] = {5, 7, 9, 1};
  // Small integers add without rounding, so the tolerance can be 0.0: (1, 2, 3) + (4, 5, 6) = (5,
  // 7, 9), with w still 1.
  ExpectNear(Transform(m, 1, 2, 3).data(), moved, 4, 0.0);
  const double back[4] = {1, 2, 3, 1};
  ExpectNear(Transform(inverse, 5, 7, 9).data(), back, 4, 0.0);
  // A direction (w = 0) ignores the translation; w scales it.
  KtDouble d[4] = {1, 2, 3, 0}, r[4];
  KiMatrixMultiplyDoubleHPoint(r, d, m);
  ExpectNear(r, d, 4, 0.0);
  KtDouble p[4] = {1, 2, 3, 2};
  // With w = 2 the translation counts twice: 1 + 2 * 4 = 9, 2 + 2 * 5 = 12, 3 + 2 * 6 = 15. The
  // result is not divided by w, which stays 2.
  KiMatrixMultiplyDoubleHPoint(p, p, m);  // in place
  const double scaled[4] = {9, 12, 15, 2};
  ExpectNear(p, scaled, 4, 0.0);
}

TEST_F(MatrixTest, MirrorReflectsInThePlane) {
  KtMatrix m, inverse, product;
  const double s = 1.0 / std::sqrt(2.0);
  // The plane is x + y = 2 and the normal has unit length. The origin lies sqrt(2) from it, so its
  // image is 2 * sqrt(2) * (s, s, 0) = (2, 2, 0).
  const KtDouble point[3] = {1, 1, 0}, normal[3] = {s, s, 0};
  ASSERT_EQ(KiMatrixCreateMirror(m, inverse, point, normal), 0u);
  const double on_plane[3] = {1, 1, 7}, mirrored[3] = {2, 2, 0};
  ExpectNear(Transform(m, 1, 1, 7).data(), on_plane, 3);
  ExpectNear(Transform(m, 0, 0, 0).data(), mirrored, 3);
  KiMatrixMultiply(product, m, inverse);
  ExpectIdentity(product);
}

TEST_F(MatrixTest, ShearTurnsTheDirectionTowardsTheOther) {
  struct Case {
    double b_angle;  // direction of b in the xy plane, a = x
    double theta;
  };
  // Each theta lies strictly between alpha - pi and alpha, where alpha is the angle from a to b.
  // For b at pi/3 that range is about -2.094 to 1.047, which holds both 0.35 and -0.8.
  for (const Case c : {Case{M_PI / 2, 0.4}, Case{M_PI / 3, 0.35}, Case{M_PI / 3, -0.8},
                       Case{2.0, 1.5}, Case{0.5, 0.0}}) {
    const KtDouble a[3] = {1, 0, 0}, b[3] = {std::cos(c.b_angle), std::sin(c.b_angle), 0};
    KtMatrix m, inverse, product;
    ASSERT_EQ(KiMatrixCreateShear(m, inverse, a, b, c.theta), 0u) << c.b_angle << " " << c.theta;
    auto p = Transform(m, 1, 0, 0);
    // The image of a may change length, so its angle is compared rather than its coordinates.
    EXPECT_NEAR(std::atan2(p[1], p[0]), c.theta, 1e-12);
    EXPECT_NEAR(p[2], 0.0, 1e-15);
    // Points along b stay where they are.
    auto q = Transform(m, b[0], b[1], b[2]);
    ExpectNear(q.data(), b, 3);
    KiMatrixMultiply(product, m, inverse);
    ExpectIdentity(product, 1e-12);
    // A shear keeps volume, so the determinant stays 1 whatever theta is.
    EXPECT_NEAR(KiMatrixDeterminant(m), 1.0, 1e-12);
  }
}

TEST_F(MatrixTest, ShearRefusals) {
  const KtDouble a[3] = {1, 0, 0}, opposite[3] = {-1, 0, 0};
  // b60 is a unit vector at pi/3 from a, so accepted angles would lie between about -2.094 and
  // 1.047. The cases below try both ends, then 1.2 above and -2.5 below.
  const KtDouble b60[3] = {0.5, std::sqrt(3.0) / 2, 0};
  struct Case {
    const KtDouble *b;
    double theta;
  };
  // a = b with theta 0 (theta must be below alpha = 0); a = b with a
  // negative theta (no shear plane); opposite directions; theta at or past
  // alpha and at or before alpha - pi.
  for (const Case c : {Case{a, 0.0}, Case{a, -0.5}, Case{opposite, 0.1}, Case{b60, M_PI / 3},
                       Case{b60, 1.2}, Case{b60, M_PI / 3 - M_PI}, Case{b60, -2.5}}) {
    KtMatrix m, inverse;
    std::fill(m, m + 16, 3.0);
    std::fill(inverse, inverse + 16, 3.0);
    EXPECT_EQ(KiMatrixCreateShear(m, inverse, a, c.b, c.theta), KI_STATUS_INVALID) << c.theta;
    ExpectIdentity(m, 0.0);
    ExpectIdentity(inverse, 0.0);
    ExpectInvalidArgument("KiMatrixCreateShear");
  }
}

TEST_F(MatrixTest, ResultsMayShareStorageWithOperands) {
  const KtMatrix a0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const KtMatrix b = {2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 1, 0, 0, 2, 0, 1};
  KtMatrix expected, a, t;
  // The reference product goes into separate storage first, so the in-place product below has
  // something to be compared with.
  KiMatrixMultiply(expected, a0, b);
  KiMatrixAssign(a, a0);
  KiMatrixMultiply(a, a, b);
  ExpectNear(a, expected, 16, 0.0);
  // Row 0 of a0 b by hand: (1*2 + 3*1, 2*1 + 4*2, 1*1 + 3*1, 2*3 + 4*1).
  const double row0[4] = {5, 10, 4, 10};
  // A check against hand-worked numbers, since the comparison above would pass if both products
  // were wrong in the same way.
  ExpectNear(expected, row0, 4, 0.0);
  KiMatrixAssign(t, a0);
  KiMatrixTranspose(t, t);
  // All elements of a0 differ, so one overwritten before it was read in the in-place transpose
  // would show up here.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t[4 * r + c], a0[4 * c + r]);
}

TEST_F(MatrixTest, NullArgumentsAreRefused) {
  KtMatrix m = {};
  EXPECT_TRUE(KI_FAILED(KiMatrixMultiply(m, nullptr, m)));
  EXPECT_TRUE(KI_FAILED(KiMatrixCreateTranslation(m, nullptr, nullptr)));
  // After the refused calls m holds the identity, although it started as all zeros.
  ExpectIdentity(m, 0.0);
  EXPECT_TRUE(KI_FAILED(KiMatrixCreateAxisRotation(m, nullptr, nullptr, nullptr, 1.0)));
  EXPECT_EQ(KiMatrixDeterminant(nullptr), 0.0);
}

TEST(IntPower, Table) {
  struct Case {
    double x;
    KtNat32 n;
    double want;
  };
  // The edges are 0^0 = 1, 2^1023 as the largest power of two a double holds, and 2^1024
  // overflowing to infinity. The exponents near 4e9 exceed a signed 32-bit int, and the odd one
  // must keep the sign of -1.
  const Case cases[] = {{2, 10, 1024},   {2, 0, 1},          {0, 0, 1},
                        {0, 3, 0},       {-3, 3, -27},       {-3, 4, 81},
                        {1.5, 2, 2.25},  {0.5, 3, 0.125},    {10, 15, 1e15},
                        {2, 1023, std::ldexp(1.0, 1023)},    {2, 1024, INFINITY},
                        {1, 4000000000u, 1}, {-1, 4000000001u, -1}};
  for (const Case &c : cases) EXPECT_EQ(KiIntPower(c.x, c.n), c.want) << c.x << "^" << c.n;
}

class FastRootTest : public velum_test::EngineTest {};

// Copying the bytes reads the bits as a float without breaking the aliasing rules, as a pointer
// cast would.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST_F(FastRootTest, ExactValues) {
  EXPECT_EQ(KiSqrtFast(4.0), 2.0);
  EXPECT_EQ(KiSqrtFast(-4.0), 2.0);  // the sign is ignored
  EXPECT_EQ(KiSqrtFast(1.0), 1.0);
  EXPECT_EQ(KiSqrtFast(0.25), 0.5);
  EXPECT_EQ(KiReciprocalSqrtFast(4.0), 0.5);
  EXPECT_EQ(KiReciprocalSqrtFast(1.0), 1.0);
  EXPECT_EQ(KiReciprocalSqrtFast(0.25), 2.0);
  EXPECT_GT(KiSqrtFast(0.0), 0.0);  // the tables' tiny value
  EXPECT_LT(KiSqrtFast(0.0), 1e-18);
  // At a table sample scaled by an even power of two the answer is the
  // correctly rounded root of the C library.
  std::mt19937 rng(7);
  for (int k = 0; k < 2000; ++k) {
    // i fills the top 12 of the 23 mantissa bits, and half chooses a start of 1.0 or 0.5. With i =
    // 2048 and half = 1 the bits are 0x3FC00000, which is 1.5.
    const uint32_t i = rng() % 4096, half = rng() % 2;
    // Even shifts from -100 to 98. The root of x * 2^(2k) is the root of x times 2^k, so scaling
    // this way adds no rounding.
    const int shift = 2 * static_cast<int>(rng() % 100) - 100;
    const float sample = std::ldexp(FloatOf((half ? 0x3F800000u : 0x3F000000u) + (i << 11)), shift);
    EXPECT_EQ(KiSqrtFast(sample), std::sqrt(sample)) << sample;
  }
}

TEST_F(FastRootTest, RelativeErrorBelowTheIndexResolution) {
  const double bound = std::ldexp(1.0, -12);
  std::mt19937 rng(11);
  // The exponent is drawn evenly, so tiny and huge inputs are tried as often as those near 1. The
  // range stays inside the normal floats.
  std::uniform_real_distribution<double> exponent(-120.0, 120.0);
  for (int k = 0; k < 20000; ++k) {
    const float x = static_cast<float>(std::pow(2.0, exponent(rng)));
    const double root = std::sqrt(static_cast<double>(x));
    EXPECT_LT(std::fabs(KiSqrtFast(x) - root) / root, bound) << x;
    EXPECT_LT(std::fabs(KiReciprocalSqrtFast(x) * root - 1.0), bound) << x;
  }
}

class HeapSortTest : public velum_test::EngineTest {};

struct Keyed {
  int key;
  int serial;  // position before the sort
};

// True for equal keys too, unlike After below.
int NotBefore(void *a, void *b) { return static_cast<Keyed *>(a)->key >= static_cast<Keyed *>(b)->key; }
int After(void *a, void *b) { return static_cast<Keyed *>(a)->key > static_cast<Keyed *>(b)->key; }

TEST_F(HeapSortTest, MatchesStdSortOnRandomData) {
  std::mt19937 rng(3);
  for (int n : {0, 1, 2, 3, 5, 16, 17, 100, 1000, 4097}) {
    for (int range : {4, 1000000}) {  // many duplicates, then few
      std::vector<Keyed> items(n);
      // The serial is the item's index, which lets the end of the test tell items with equal keys
      // apart.
      for (int i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % range), i};
      // The sort works on slots 1 to n, so the array has n + 1 slots. The sentinel in slot 0 must
      // come through untouched.
      std::vector<void *> array(n + 1);
      Keyed sentinel{-1, -1};
      array[0] = &sentinel;
      for (int i = 0; i < n; ++i) array[i + 1] = &items[i];
      ASSERT_EQ(KiHeapSort(array.data(), n, NotBefore), 0u);
      EXPECT_EQ(array[0], &sentinel);
      std::vector<int> got, want;
      for (int i = 1; i <= n; ++i) got.push_back(static_cast<Keyed *>(array[i])->key);
      for (const Keyed &k : items) want.push_back(k.key);
      // Only keys are compared, because heap sort does not keep the order of equal items.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "n " << n;
      // Every item is still there exactly once.
      std::vector<int> serials;
      for (int i = 1; i <= n; ++i) serials.push_back(static_cast<Keyed *>(array[i])->serial);
      // Comparing keys would miss one pointer stored twice in place of another with the same key;
      // the sorted serials must be exactly 0 to n - 1.
      std::sort(serials.begin(), serials.end());
      for (int i = 0; i < n; ++i) ASSERT_EQ(serials[i], i);
    }
  }
}

TEST_F(HeapSortTest, FivePointersAndStrictPredicate) {
  Keyed k[5] = {{4, 0}, {1, 1}, {5, 2}, {2, 3}, {3, 4}};
  void *array[6] = {nullptr, &k[0], &k[1], &k[2], &k[3], &k[4]};
  ASSERT_EQ(KiHeapSort(array, 5, NotBefore), 0u);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(static_cast<Keyed *>(array[i])->key, i);
  EXPECT_EQ(array[0], nullptr);
  // Distinct keys sort the same with a strict predicate.
  std::reverse(array + 1, array + 6);
  // The array was reversed to 5, 4, 3, 2, 1 first, so this sort has work to do.
  ASSERT_EQ(KiHeapSort(array, 5, After), 0u);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(static_cast<Keyed *>(array[i])->key, i);
}

TEST_F(HeapSortTest, FewElementsAndBadArguments) {
  Keyed a{2, 0}, b{1, 1};
  void *one[2] = {&b, &a};
  EXPECT_EQ(KiHeapSort(one, 1, NotBefore), 0u);
  EXPECT_EQ(one[1], &a);
  // A count below one succeeds even with a null array, while the next call needs elements and is
  // refused.
  EXPECT_EQ(KiHeapSort(nullptr, -3, NotBefore), 0u);
  EXPECT_TRUE(KI_FAILED(KiHeapSort(nullptr, 5, NotBefore)));
  // The keys are 2, 1, out of order, so finding a still in slot 1 shows that the refused call
  // sorted nothing.
  void *two[3] = {nullptr, &a, &b};
  EXPECT_TRUE(KI_FAILED(KiHeapSort(two, 2, nullptr)));
  EXPECT_EQ(two[1], &a);
}

}  // namespace
