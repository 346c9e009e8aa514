// The "white balance" tone: its cone space against the published CAT02
// inverse, its colour temperatures against the illuminants' published
// values and Little CMS, a grey card balanced to neutral, and the measured
// white held to its arguments' ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifdef VELUM_TEST_LCMS2
#include <lcms2.h>
#endif

#include "ki/colour.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shaders/quartz/tone/white_balance.h"
#include "shading_fixture.h"
#include "system/kit/cells.h"

namespace {

namespace wb = kv_quartz_tone;

// The four-decimal matrix inverted by its adjugate, in double precision,
// rounds to the published six-decimal inverse.
TEST(WhiteBalanceScience, TheConeMatrixInvertsToThePublishedInverse) {
  // Uses the matrix of the tone itself, so a mistyped digit in either table fails here.
  const auto &m = wb::kCat02;
  double adj[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the next two rows and columns cyclically gives each cofactor its sign without a
      // separate factor, and swapping i and j transposes. For i = 0, j = 1 it yields m[2][1] *
      // m[0][2] - m[2][2] * m[0][1], which is already the negated minor.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
    }
  // Expansion along the first row of m, whose cofactors stand in the first column of the adjugate.
  const double det = m[0][0] * adj[0][0] + m[0][1] * adj[1][0] + m[0][2] * adj[2][0];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(adj[i][j] / det, wb::kCat02Inverse[i][j], 1e-6) << i << j;
}

// Returns -1 both when the library is not built in and when it finds no temperature, so callers
// compare only if the result is above 0.
double LittleCmsKelvin(double x, double y) {
#ifdef VELUM_TEST_LCMS2
  const cmsCIExyY white = {x, y, 1};
  double T = 0;
  return cmsTempFromWhitePoint(&T, &white) ? T : -1;
#else
  (void)x, (void)y;
  return -1;
#endif
}

TEST(WhiteBalanceScience, TemperaturesOfTheIlluminantsAndThePlanckianLocus) {
  struct Case {
    const char *what;
    double x, y, kelvin, within;  // the published temperature and how near, relative
  } cases[] = {
      {"D65", 0.31271, 0.32902, 6504, 0.01},
      {"D50", 0.34567, 0.35850, 5003, 0.01},
      // The approximation holds from 3000 K: A comes out 2791 K.
      {"A", 0.44757, 0.40745, 2856, 0.03},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const double T = wb::CorrelatedColourTemperature(c.x, c.y);
    // The tolerance is a share of the published value: 65 K for D65, and 86 K for A, whose 2791 K
    // is 65 K off.
    EXPECT_NEAR(T, c.kelvin, c.kelvin * c.within);
    // A, with its wider tolerance, is left out of the peer comparison, as the formula is already
    // outside its range there.
    if (c.within <= 0.01 && LittleCmsKelvin(c.x, c.y) > 0) {
      EXPECT_NEAR(T, LittleCmsKelvin(c.x, c.y), 50);
    }
  }
  // Whole thousands are exact in double, so the loop does reach 25000.
  for (double kelvin = 3000; kelvin <= 25000; kelvin += 1000) {
    SCOPED_TRACE(kelvin);
    KtFloat xyz[3];
    KiColourTemperatureToXYZ(kelvin, xyz);  // sums to 1: x and y
    const double T = wb::CorrelatedColourTemperature(xyz[0], xyz[1]);
    // At 3000 K the result is 46 K low, or 1.5 per cent, which fits the 60 K of the wider
    // tolerance but not the 30 K of the narrower one.
    EXPECT_NEAR(T, kelvin, kelvin * (kelvin < 3500 ? 0.02 : 0.01));  // 2954 K at the range's cold end
    if (LittleCmsKelvin(xyz[0], xyz[1]) > 0) {
      // An absolute bound, and the tighter one at the hot end: at 25000 K one per cent would allow
      // 250 K.
      EXPECT_NEAR(T, LittleCmsKelvin(xyz[0], xyz[1]), 50);
    }
  }
#ifndef VELUM_TEST_LCMS2
  // Stands at the end so that the checks against the published values have run before the test is
  // reported as skipped.
  GTEST_SKIP() << "Little CMS not found: the peer comparison was skipped";
#endif
}

class WhiteBalanceTest : public QuartzShadersTest {
 protected:
  // Works by temperatures, leaving "use chromaticities" at its default. The reset comes after all
  // three arguments, and Factors reads what it worked out. Returns null if the shader could not be
  // made.
  KtShader Balance(double rendered, double target, KtFloat factor = 1) {
    KtShader s = Make(KI_SHADER_CLASS_TONE, "white balance");
    if (!s) return nullptr;
    KtData r = kv_cell_double(rendered), t = kv_cell_double(target);
    EXPECT_EQ(KiShaderSetArg(s, "rendered white temperature", &r), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "target white temperature", &t), 0u);
    SetFloat(s, "balance factor", factor);
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  // Reads the three factors straight from the first uniform, so it depends on that place in the
  // shader's data and on a reset having run. A factor of 1 changes nothing.
  static std::array<KtFloat, 3> Factors(KtShader s) {
    const auto *d = static_cast<const KtShaderData *>(KiShaderGetData(s));
    return {d->uniforms[0].value.f[0], d->uniforms[0].value.f[1], d->uniforms[0].value.f[2]};
  }
  std::array<KtFloat, 3> Forward(KtShader s, std::array<KtFloat, 3> c) {
    KtShaderGlobals g{};
    std::copy(c.begin(), c.end(), g.Co);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
};

// A mid-grey card under a 3200 K light: balanced to 6500 K it takes the
// 6500 K black body's colour (von Kries maps white to white exactly);
// balanced to the working space's own white (by chromaticity) it is grey.
TEST_F(WhiteBalanceTest, AGreyCardUnderA3200KLightComesOutInTheTargetWhite) {
  // Gives the light's colour at luminance 0.5: a Y of 0.4, for example, is scaled by 1.25. Both
  // lights get the same Y, so card and target differ in colour only.
  auto under = [](double kelvin, KtFloat rgb[3]) {
    KtFloat xyz[3];
    KiColourTemperatureToXYZ(kelvin, xyz);
    const KtFloat scale = 0.5f / xyz[1];
    for (KtFloat &v : xyz) v *= scale;
    KiColourXYZToRGBFloatClampNonNegative(xyz, rgb);
  };
  KtFloat card[3], daylight[3];
  under(3200, card);
  under(6500, daylight);
  // If the card were already nearly neutral, the comparisons below would prove little.
  ASSERT_GT(card[0] - card[2], 0.1f) << "the light is warm";
  KtShader s = Balance(3200, 6500);
  ASSERT_NE(s, nullptr);
  auto out = Forward(s, {card[0], card[1], card[2]});
  // Two steps of an 8-bit channel.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], daylight[i], 2.0 / 255) << i;

  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  KtFloat xyz[3], white[3], light[3];
  KiColourRGBFloatToXYZ(grey, xyz);
  KiColourXYZToxyY(xyz, white);
  // The components sum to 1, so the first two are x and y already and need no conversion, unlike
  // the grey's XYZ above.
  KiColourTemperatureToXYZ(3200, light);  // x, y of the light
  KtShader to_grey = Make(KI_SHADER_CLASS_TONE, "white balance");
  ASSERT_NE(to_grey, nullptr);
  KtData on = kv_cell_boolean(1), r = kv_cell_triple(KI_TYPE_VECTOR, light[0], light[1], 1),
         t = kv_cell_triple(KI_TYPE_VECTOR, white[0], white[1], 1);
  ASSERT_EQ(KiShaderSetArg(to_grey, "use chromaticities", &on), 0u);
  ASSERT_EQ(KiShaderSetArg(to_grey, "rendered white", &r), 0u);
  ASSERT_EQ(KiShaderSetArg(to_grey, "target white", &t), 0u);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(to_grey)));
  out = Forward(to_grey, {card[0], card[1], card[2]});
  // Grey means equal channels, so neighbours are compared with each other and the brightness is
  // left open.
  EXPECT_LE(std::fabs(out[0] - out[1]), 2.0f / 255);
  EXPECT_LE(std::fabs(out[1] - out[2]), 2.0f / 255);
}

TEST_F(WhiteBalanceTest, FactorsBlendWithTheIdentityAndTheInverseUndoesThem) {
  // Two ways to the identity: equal whites at full strength, and different whites at strength 0.
  // Both must give factors of exactly 1.
  KtShader same = Balance(5500, 5500), none = Balance(3200, 6500, 0);
  KtShader full = Balance(3200, 6500), half = Balance(3200, 6500, 0.5f);
  ASSERT_TRUE(same && none && full && half);
  for (KtShader s : {same, none})
    for (KtFloat f : Factors(s)) EXPECT_EQ(f, 1.0f);
  // The blend is linear from 1: a full factor of 1.4 becomes 1.2 at one half.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Factors(half)[i] - 1, (Factors(full)[i] - 1) / 2, 1e-6) << i;
  const auto passed = Forward(same, {0.25f, -0.5f, 0.75f});
  EXPECT_GE(passed[1], 0.0f) << "the identity still clips a negative component";
  EXPECT_LT(passed[1], 1e-3f);
  // All components are positive, as one clipped on the way there could not be recovered by the
  // inverse.
  const std::array<KtFloat, 3> c = {0.3f, 0.2f, 0.1f};
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  const auto there = Forward(full, c);
  // KiShaderInverse works on the current globals, so the balanced colour is put there and the
  // result is read from the same place.
  std::copy(there.begin(), there.end(), g->Co);
  ASSERT_FALSE(KI_FAILED(KiShaderInverse(full)));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], c[i], 1e-5) << i;
}

// The set-up measures the average colour of a borrowed buffer.
class WhiteBalanceSetupTest : public WhiteBalanceTest {
 protected:
  // Every pixel has the same colour, so the average is that colour however the pixels are
  // weighted. The context only borrows the buffer, so both are destroyed here, the context first
  // because it refers to the buffer. A failed ASSERT returns to the calling test, which goes on.
  void Measure(KtShader s, const KtFloat rgb[3]) {
    KtScreenBuffer b = KiScreenBufferCreate();
    ASSERT_NE(b, nullptr);
    KtNat32 size[2] = {4, 3};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB), 0u);
    std::vector<float> row;
    for (int x = 0; x < 4; ++x) row.insert(row.end(), rgb, rgb + 3);
    for (KtNat32 y = 0; y < 3; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBFloat(b, y, row.data()), 0u);
    KtAutoSetupContext context = KiShaderAutoSetupCreate();
    ASSERT_NE(context, nullptr);
    const KtData buffer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b), borrowed = kv_cell_boolean(1);
    ASSERT_EQ(KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_BUFFER, &buffer), 0u);
    ASSERT_EQ(KiShaderAutoSetupSetArg(context, KI_AUTO_SETUP_BORROWED, &borrowed), 0u);
    KiShaderAutoSetup(s, context);
    EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";
    KiShaderAutoSetupDestroy(context);
    KiScreenBufferDestroy(b);
  }
  // The caller picks the member that fits the argument: f64 for a temperature, f for a
  // chromaticity.
  static KtData Arg(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell;
  }
};

TEST_F(WhiteBalanceSetupTest, TheMeasuredWhiteIsTheAveragesTemperatureWithinTheArgumentsRanges) {
  struct Case {
    const char *what;
    KtFloat rgb[3];
    bool chromaticities;
  } cases[] = {
      {"the working space's white", {0.5f, 0.5f, 0.5f}, false},
      {"deep blue: hotter than the range", {0.05f, 0.1f, 1.0f}, false},
      {"deep red: colder than the range", {1.0f, 0.05f, 0.0f}, false},
      {"pure blue: a chromaticity off the range", {0.0f, 0.0f, 1.0f}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader s = Make(KI_SHADER_CLASS_TONE, "white balance");
    ASSERT_NE(s, nullptr);
    KtData flag = kv_cell_boolean(c.chromaticities ? 1 : 0);
    // Set before measuring, because it decides which of the two arguments the set-up writes.
    ASSERT_EQ(KiShaderSetArg(s, "use chromaticities", &flag), 0u);
    Measure(s, c.rgb);
    KtFloat xyz[3], xyY[3];
    KiColourRGBFloatToXYZ(c.rgb, xyz);
    KiColourXYZToxyY(xyz, xyY);
    const char *name = c.chromaticities ? "rendered white" : "rendered white temperature";
    const KtData measured = Arg(s, name);
    if (c.chromaticities) {
      // x is held to 0.2 to 0.75 and y to 0.2 to 0.5. A blue primary at x 0.15 and y 0.06, as in
      // sRGB, would be stored as 0.2 and 0.2.
      EXPECT_NEAR(measured.value.f[0], std::fmin(std::fmax(xyY[0], 0.2f), 0.75f), 1e-6);
      EXPECT_NEAR(measured.value.f[1], std::fmin(std::fmax(xyY[1], 0.2f), 0.5f), 1e-6);
    } else {
      // Held to 450 to 50000 K. Far from the black-body colours the formula can leave this range
      // at either end, and the nearer limit is then stored.
      const double want = std::fmin(std::fmax(wb::CorrelatedColourTemperature(xyY[0], xyY[1]), 450), 50000);
      EXPECT_NEAR(measured.value.f64, want, 1e-6 * want);
    }
    // The value as stored is one the argument accepts, as a reload would set it.
    EXPECT_EQ(KiShaderSetArg(s, name, &measured), 0u);
  }
}

TEST_F(WhiteBalanceSetupTest, ADaylightGreyMeasuresNear6500K) {
  KtShader s = Make(KI_SHADER_CLASS_TONE, "white balance");
  ASSERT_NE(s, nullptr);
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  KtFloat xyz[3], xyY[3];
  KiColourRGBFloatToXYZ(grey, xyz);
  KiColourXYZToxyY(xyz, xyY);
  // The expected 6504 K holds only for a D65 white, so with another working space the test is
  // skipped instead of failing.
  if (std::fabs(xyY[0] - 0.3127) > 1e-3 || std::fabs(xyY[1] - 0.3290) > 1e-3)
    GTEST_SKIP() << "the working space's white is not D65";
  Measure(s, grey);
  // 65 K is one per cent, the same closeness asked of D65 above.
  EXPECT_NEAR(Arg(s, "rendered white temperature").value.f64, 6504, 65);
}

}  // namespace
