// Conversions: HSV and HLS against Python's colorsys on a grid, the gamut
// clips' worked cases, xyY and black bodies against colormath and CIE
// illuminant A, and saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ki/colour.h"
#include "ki/colour_ids.h"
#include "ki/status.h"

namespace {

// Conversions are compared with reference tables, worked figures and their own inverses. Most
// round trips feed a function's output straight to its partner, which also shows that the output
// is acceptable input there. Status and values are checked separately, because some calls report a
// problem and still write a result. RGB to XYZ and back goes through a working space that is not
// passed in, and the last test relies on the default one being current.
struct HueCase {
  float rgb[3], hsv[3], hls[3];
};
const HueCase kHues[] = {
#include "hue_reference.inc"
};

TEST(HueTest, HsvAndHlsMatchColorsysBothWays) {
  for (const HueCase &c : kHues) {
    SCOPED_TRACE(testing::Message() << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2]);
    KtFloat hsv[3], hls[3], back[3];
    const KtStatus s = KiColourRGBFloatToHSV(c.rgb, hsv);
    // A grey reports that it has no hue, but its three values are still written and compared, and
    // the way back below must accept them. HLS returns 0 for the same grey.
    EXPECT_EQ(s, c.hsv[1] == 0 ? KI_STATUS_COLOUR_NO_HUE : 0u);
    ASSERT_EQ(KiColourRGBFloatToHLS(c.rgb, hls), 0u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(hsv[i], c.hsv[i], 1e-4) << i;
      EXPECT_NEAR(hls[i], c.hls[i], 1e-4) << i;
    }
    EXPECT_EQ(KiColourHSVToRGBFloat(hsv, back), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.rgb[i], 1e-5);
    EXPECT_EQ(KiColourHLSToRGBFloat(hls, back), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.rgb[i], 1e-5);
  }
}

TEST(HueTest, OutOfRangeHues) {
  KtFloat rgb[3];
  // Hue 360 is accepted and gives exactly the floats of hue 0, so the valid range is closed at
  // both ends.
  const KtFloat at360[3] = {360, 1, 1}, at0[3] = {0, 1, 1};
  KtFloat zero[3];
  ASSERT_EQ(KiColourHSVToRGBFloat(at360, rgb), 0u);
  ASSERT_EQ(KiColourHSVToRGBFloat(at0, zero), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rgb[i], zero[i]);
  for (KtFloat hue : {-1.0f, 400.0f, NAN}) {
    const KtFloat hsv[3] = {hue, 0.5f, 1};
    EXPECT_EQ(KiColourHSVToRGBFloat(hsv, rgb), KI_STATUS_COLOUR_BAD_HUE) << hue;
    // A refused hue still writes to the output: -1 in the first component marks the result as
    // unusable.
    EXPECT_EQ(rgb[0], -1.0f);
  }
  // With zero saturation HSV rejects a real hue such as 30 but still delivers the grey, 0.4. HLS
  // ignores the hue in that case and succeeds.
  const KtFloat grey_with_hue[3] = {30, 0, 0.4f};
  EXPECT_EQ(KiColourHSVToRGBFloat(grey_with_hue, rgb), KI_STATUS_COLOUR_BAD_HUE);
  EXPECT_EQ(rgb[2], 0.4f);
  const KtFloat hls_grey[3] = {123, 0.3f, 0};
  EXPECT_EQ(KiColourHLSToRGBFloat(hls_grey, rgb), 0u);
  EXPECT_EQ(rgb[1], 0.3f);
}

// The expected figures come from drawing the components towards their mean until the worst one
// reaches 0.9999 or 0.0001. For (1.2, 0.5, -0.1) the mean is 0.5333 and the factor (0.9999 -
// 0.5333) / (1.2 - 0.5333) = 0.6999, giving 0.9999, 0.5100 and 0.0901. A mean beyond either limit
// gives plain black or white. The non-negative form applies only the lower limit, so a component
// of 2 stays.
TEST(ClipTest, WorkedCases) {
  struct {
    KtFloat in[3], out[3];
    bool full;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},
      {{2, 0, 0}, {0.9999f, 0.50005f, 0.50005f}, true},
      {{1.2f, 0.5f, -0.1f}, {0.9999f, 0.5100f, 0.0901f}, true},
      {{0.00005f, 0.00005f, 0.00005f}, {0, 0, 0}, true},
      {{1, 1, 0.9998f}, {1, 1, 1}, true},
      {{2, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, false},
      {{0.5f, -0.5f, 0.5f}, {0.24995f, 0.0001f, 0.24995f}, false},
  };
  for (auto &c : cases) {
    // Both clips work in place, so the case is copied to keep its input for the failure message.
    KtFloat v[3] = {c.in[0], c.in[1], c.in[2]};
    c.full ? KiColourClip(v) : KiColourClipNonNegative(v);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.out[i], 1e-4) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(XyYTest, RoundTripAndDegenerateInput) {
  const KtFloat xyz[3] = {0.25f, 0.5f, 0.25f};
  KtFloat xyY[3], back[3];
  KiColourXYZToxyY(xyz, xyY);
  EXPECT_FLOAT_EQ(xyY[0], 0.25f);
  EXPECT_FLOAT_EQ(xyY[1], 0.5f);
  EXPECT_FLOAT_EQ(xyY[2], 0.5f);
  KiColourxyYToXYZ(xyY, back);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(back[i], xyz[i]);
  // Black has a zero sum to divide by, and x + y = 1 leaves nothing for z. Either way all three
  // outputs become one third, Y included.
  const KtFloat black[3] = {0, 0, 0}, edge[3] = {0.5f, 0.5f, 1};
  KiColourXYZToxyY(black, xyY);
  KiColourxyYToXYZ(edge, back);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(xyY[i], KtFloat(1.0 / 3.0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], KtFloat(1.0 / 3.0));
}

namespace reference {
#include "colour_reference.inc"
}  // namespace reference

TEST(XyYTest, AgreesWithColormath) {
  for (const auto &c : reference::kXyY) {
    const KtFloat xyz[3] = {KtFloat(c[0]), KtFloat(c[1]), KtFloat(c[2])};
    KtFloat xyY[3], back[3];
    KiColourXYZToxyY(xyz, xyY);
    // The bound is absolute near zero and relative for large values, so one factor serves rows of
    // very different size.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyY[i], c[3 + i], 1e-6 * (1 + c[3 + i])) << c[0] << " " << i;
    KiColourxyYToXYZ(xyY, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-6 * (1 + c[i])) << c[0] << " " << i;
  }
}

// colormath integrates Planck's law every 10 nm from 340 nm, ours every
// 5 nm from 380: the two agree to a few 1e-5.
TEST(BlackBodyTest, AgreesWithColormath) {
  // Each row holds a temperature followed by the expected x and y.
  for (const auto &c : reference::kBlackBodies) {
    KtFloat xyz[3];
    KiColourTemperatureToXYZ(c[0], xyz);
    EXPECT_NEAR(xyz[0], c[1], 2e-4) << c[0];
    EXPECT_NEAR(xyz[1], c[2], 2e-4) << c[0];
  }
}

TEST(BlackBodyTest, IlluminantAAndDaylight) {
  KtFloat xyz[3];
  // CIE illuminant A: Planck at 2856 K with today's c2 (2848 K with 1.435e-2).
  KiColourTemperatureToXYZ(2856.0, xyz);
  EXPECT_NEAR(xyz[0], 0.44757, 2e-4);
  EXPECT_NEAR(xyz[1], 0.40745, 2e-4);
  // The result is normalised to a sum of 1, so its first two components can be read directly as x
  // and y.
  for (double t : {1000.0, 2856.0, 6500.0, 25000.0}) {
    KiColourTemperatureToXYZ(t, xyz);
    EXPECT_NEAR(double(xyz[0]) + xyz[1] + xyz[2], 1.0, 1e-6) << t;
  }
  KiColourTemperatureToXYZ(6500.0, xyz);
  EXPECT_NEAR(xyz[0], 0.3135, 2e-4);
  EXPECT_NEAR(xyz[1], 0.3237, 2e-4);
  KiColourTemperatureToXYZ(0.0, xyz);  // no chromaticity: black, not NaN
  EXPECT_EQ(xyz[0] + xyz[1] + xyz[2], 0.0f);
}

// The exported observer is the four-decimal table: its 555 nm row and its
// published column totals, every entry a whole number of ten-thousandths.
TEST(BlackBodyTest, MatchingTableHasFourDecimals) {
  // With 5 nm steps from 380, row 35 is 380 + 35 * 5 = 555 nm.
  EXPECT_EQ(KI_CL_CIE_COL_MATCHING[35][0], 0.5121);
  EXPECT_EQ(KI_CL_CIE_COL_MATCHING[35][1], 1.0);
  EXPECT_EQ(KI_CL_CIE_COL_MATCHING[35][2], 0.0057);
  double total[3] = {};
  for (const auto &row : KI_CL_CIE_COL_MATCHING)
    for (int i = 0; i < 3; ++i) {
      // Rounding to a whole number of ten-thousandths and dividing again yields the double nearest
      // that decimal, so exact equality holds for a four-decimal entry and fails for one with more
      // digits.
      EXPECT_EQ(row[i], std::round(row[i] * 1e4) / 1e4) << row[i];
      total[i] += row[i];
    }
  EXPECT_NEAR(total[0], 21.3714, 1e-9);
  EXPECT_NEAR(total[1], 21.3711, 1e-9);
  EXPECT_NEAR(total[2], 21.3715, 1e-9);
}

TEST(SaturateTest, TowardsFullAndGreyAtTheColoursScale) {
  const KtFloat c[3] = {0.6f, 0.4f, 0.3f};
  KtFloat out[3], hls[3], in_hls[3];
  KiColourRGBFloatToHLS(c, in_hls);
  // An amount of 1 takes the HLS saturation to full at unchanged lightness, here (0.6 + 0.3) / 2 =
  // 0.45. An amount of -1 gives the grey of that same lightness.
  ASSERT_EQ(KvColourSaturate(c, 1.0f, out), 0u);
  KiColourRGBFloatToHLS(out, hls);
  EXPECT_NEAR(hls[2], 1.0f, 1e-6);
  EXPECT_NEAR(hls[1], in_hls[1], 1e-6);
  ASSERT_EQ(KvColourSaturate(c, -1.0f, out), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in_hls[1], 1e-6);
  // The bright colour is four times the unit one, and so must its result be: components above 1
  // are saturated relative to the colour's own scale, not clipped first.
  const KtFloat bright[3] = {4, 2, 2}, unit[3] = {1, 0.5f, 0.5f};
  KtFloat a[3], b[3];
  KvColourSaturate(bright, 0.5f, a);
  KvColourSaturate(unit, 0.5f, b);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a[i], 4 * b[i]);
}

}  // namespace

namespace {

// The working space's matrices as handed out: rgb white lands on the
// default white point's XYZ (its xy in closed form, Y = 1), the two are
// inverses, and a row vector through them gives the conversions' own floats.
TEST(WorkingMatricesTest, DefaultSpaceAndTheConversionsAgree) {
  const double *to_xyz = nullptr, *to_rgb = nullptr;
  KvColourWorkingMatrices(&to_xyz, &to_rgb);
  ASSERT_NE(to_xyz, nullptr);
  ASSERT_NE(to_rgb, nullptr);
  // In numbers, white is about (0.9515, 1, 1.0876).
  const double x = 0.313076, y = 0.329046, white[3] = {x / y, 1, (1 - x - y) / y};
  for (int j = 0; j < 3; ++j) {
    // The nine doubles are stored row by row, so these three terms add up column j, which is what
    // multiplying the row vector (1, 1, 1) does.
    EXPECT_NEAR(to_xyz[j] + to_xyz[3 + j] + to_xyz[6 + j], white[j], 1e-12) << j;
    for (int k = 0; k < 3; ++k) {
      double e = 0;
      for (int i = 0; i < 3; ++i) e += to_xyz[3 * j + i] * to_rgb[3 * i + k];
      EXPECT_NEAR(e, j == k ? 1 : 0, 1e-12) << j << " " << k;
    }
  }
  // All components lie well above zero, so the round trip stays positive and the non-negative
  // clamp in the inverse does not alter the values compared.
  const KtFloat colours[][3] = {{0.2f, 0.5f, 0.9f}, {0.9f, 0.1f, 0.2f}, {0.7f, 0.7f, 0.1f}};
  for (const auto &c : colours) {
    KtFloat xyz[3], rgb[3];
    KiColourRGBFloatToXYZ(c, xyz);
    KiColourXYZToRGBFloatClampNonNegative(xyz, rgb);
    for (int j = 0; j < 3; ++j) {
      // Equality is exact: the conversion has to sum in double and round to KtFloat once at the
      // end. Accumulating in single precision could change the last bit.
      EXPECT_EQ(xyz[j], KtFloat(double(c[0]) * to_xyz[j] + double(c[1]) * to_xyz[3 + j] + double(c[2]) * to_xyz[6 + j]));
      EXPECT_EQ(rgb[j], KtFloat(double(xyz[0]) * to_rgb[j] + double(xyz[1]) * to_rgb[3 + j] + double(xyz[2]) * to_rgb[6 + j]));
    }
  }
}

}  // namespace
