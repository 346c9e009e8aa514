// Colour spaces: the matrices of published spaces (sRGB primaries with
// the D65 white give the sRGB standard's matrix and LittleCMS's), the
// default space's white, and the setters' failure rules.
#include <gtest/gtest.h>

#include "imaging/colour/colour_space.h"
#include "ki/colour.h"
#include "ki/status.h"

namespace {

#include "colour_reference.inc"

// Chromaticity pairs go in through numbered setters and come out as two matrices, RGB to XYZ and
// its inverse. The helper packs x and y into the vector cell the setter takes, and each test
// starts from a fresh default space. A set acts on the matrices at once, so the order of sets and
// the values already held decide whether the next one succeeds. The matrices multiply row vectors,
// which is why comparisons with column-vector tables swap the indices.
KtData Chromaticity(float x, float y) {
  KtData cell{KI_TYPE_VECTOR, 0, {}};
  cell.value.f[0] = x, cell.value.f[1] = y, cell.value.f[2] = 1.0f;
  return cell;
}

struct SpaceTest : testing::Test {
  void SetUp() override { space = KvColourSpaceCreate(); ASSERT_NE(space, nullptr); }
  void TearDown() override { KvColourSpaceDestroy(space); }
  ColourSpace *space = nullptr;
};

TEST_F(SpaceTest, SrgbPrimariesGiveThePublishedMatrix) {
  const KtData red = Chromaticity(0.64f, 0.33f), green = Chromaticity(0.30f, 0.60f), blue = Chromaticity(0.15f, 0.06f),
               white = Chromaticity(0.3127f, 0.3290f);
  // Each set has to succeed by itself while the points not yet given are still at their defaults,
  // so the intermediate combinations must be invertible too.
  ASSERT_EQ(KvColourSpaceSetArg(space, 1, &red), 0u);
  ASSERT_EQ(KvColourSpaceSetArg(space, 3, &green), 0u);  // 3 is green ...
  ASSERT_EQ(KvColourSpaceSetArg(space, 2, &blue), 0u);   // ... and 2 blue
  ASSERT_EQ(KvColourSpaceSetArg(space, 4, &white), 0u);
  EXPECT_FLOAT_EQ(float(space->green.first), 0.30f);
  EXPECT_FLOAT_EQ(float(space->blue.second), 0.06f);
  // IEC 61966-2-1, column-vector form: XYZ = M rgb; ours is its transpose.
  const double published[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
  // Here i is the published row and j the primary: published[0][1] = 0.3576, the X of green, is
  // found at m[1][0].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(space->rgb_to_xyz.m[j][i], published[i][j], 1e-4) << i << j;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(space->rgb_to_xyz.m[j][i], kSrgbByLittleCms[i][j], 1e-4) << i << j;
  const double inverse[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(space->xyz_to_rgb.m[j][i], inverse[i][j], 1e-3) << i << j;
}

TEST_F(SpaceTest, DefaultWhiteMapsToTheWhitePointAndTheMatricesAreInverse) {
  const double one[3] = {1, 1, 1};
  double xyz[3];
  // As a row vector, (1, 1, 1) adds the three rows, so the result is the XYZ of white with Y = 1,
  // and dividing by the sum recovers its chromaticity.
  space->rgb_to_xyz.VecMatProduct(one, xyz);
  const double s = xyz[0] + xyz[1] + xyz[2];
  EXPECT_NEAR(xyz[1], 1.0, 1e-12);
  EXPECT_NEAR(xyz[0] / s, 0.313076, 1e-12);
  EXPECT_NEAR(xyz[1] / s, 0.329046, 1e-12);
  const Matrix33 p = space->xyz_to_rgb * space->rgb_to_xyz;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(p.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
}

TEST_F(SpaceTest, AFailedSetResetsToTheDefaultAndKeepsTheLastMatrices) {
  const KtData green = Chromaticity(0.3f, 0.6f);
  ASSERT_EQ(KvColourSpaceSetArg(space, 3, &green), 0u);
  const Matrix33 after_green = space->rgb_to_xyz;
  // Two primaries at one point make two rows proportional, so the determinant vanishes. The red
  // field goes back to its default instead of keeping 0.3, 0.6, and the matrices stay bit for bit
  // those of the last successful set.
  EXPECT_EQ(KvColourSpaceSetArg(space, 1, &green), KI_STATUS_SYSTEM_NOT_INITIALISED);  // red on green: singular
  EXPECT_EQ(space->red.first, 0.628131);
  EXPECT_EQ(space->red.second, 0.346028);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(space->rgb_to_xyz.m[i][j], after_green.m[i][j]);

  // White's XYZ needs a division by y, so y = 0 is refused as a bad argument rather than reported
  // as a singular matrix. The white field is reset here as well.
  const KtData flat = Chromaticity(0.3f, 0.0f);
  EXPECT_EQ(KvColourSpaceSetArg(space, 4, &flat), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(space->white.first, 0.313076);
  EXPECT_EQ(space->white.second, 0.329046);

  KtData not_vector = green;
  not_vector.type = KI_TYPE_COLOUR;
  EXPECT_EQ(KvColourSpaceSetArg(space, 1, &not_vector), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvColourSpaceSetArg(space, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvColourSpaceSetArg(space, 5, &green), KI_STATUS_BAD_ARGUMENT);
  // A null space has its own status, distinct from the bad argument given for a wrong cell type, a
  // null cell or an unknown slot.
  EXPECT_EQ(KvColourSpaceSetArg(nullptr, 1, &green), KI_STATUS_SYSTEM_NOT_INITIALISED);
}

// Each of these diagonal matrices has its first entry as determinant. 1e-13 is refused while
// -1e-12 is inverted, so the test is on magnitude and a determinant exactly on the bound passes.
TEST(Matrix33Test, InversionRefusesOnlyDeterminantsStrictlyInsideTheBound) {
  const Matrix33 tiny(1e-13, 0, 0, 0, 1, 0, 0, 0, 1), edge(-1e-12, 0, 0, 0, 1, 0, 0, 0, 1);
  Matrix33 out(9, 9, 9, 9, 9, 9, 9, 9, 9);
  EXPECT_EQ(tiny.Invert(out), KI_STATUS_SYSTEM_NOT_INITIALISED);
  // A refused inversion leaves the output as it was, so the 9 survives.
  EXPECT_EQ(out.m[1][1], 9.0);
  EXPECT_EQ(edge.Invert(out), 0u);
  EXPECT_DOUBLE_EQ(out.m[0][0], -1e12);
  const Matrix33 a(2, 1, 0, 0, 3, 1, 1, 0, 4);  // det 25
  ASSERT_EQ(a.Invert(out), 0u);
  const Matrix33 p = a * out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(p.m[i][j], i == j ? 1.0 : 0.0, 1e-15);
}

}  // namespace
