// Light colours from intensity units: each unit's photometric value
// against its closed form (read back through 179 x Y), the refused units,
// and the black-body colour of a temperature filtered by the colour.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/colour.h"
#include "ki/photo.h"
#include "ki/shading_lights.h"
#include "support/engine_fixture.h"

namespace {

struct BlackBody {
  double kelvin, x, y;
  int in_gamut;
};
const BlackBody kPlanck[] = {
#include "../photo/blackbody_reference.inc"
};

class LightColourTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryPhotometry), 0u); }
};

const KtFloat kTint[3] = {0.2f, 0.4f, 0.6f};
constexpr double kFourPi = 4 * M_PI;

TEST_F(LightColourTest, UnitsGiveTheirPhotometricValues) {
  struct Case {
    bool point;
    KtNat32 unit;
    KtFloat intensity;
    double value;  // the photometric value the colour must carry
  };
  const Case cases[] = {
      {true, 1, 250.0f, 250.0},           {true, 2, 0.75f, 750.0},
      {true, 3, KtFloat(kFourPi), 1.0},   {true, 4, 2.0f, 2000.0 / kFourPi},
      {false, 5, 40.0f, 40.0},            {false, 6, 0.5f, 500.0},
      {false, 8, 3.0f, 3.0 * 10.76391},
  };
  for (const Case &c : cases) {
    KtFloat out[3] = {};
    const KtStatus s = c.point ? KiLightPointEvaluateColour(kTint, c.intensity, 0.0f, KI_LIGHT_SOLID_ANGLE_SPHERE,
                                                            c.unit, out)
                               : KiLightDistantEvaluateColour(kTint, c.intensity, 0.0f, c.unit, out);
    ASSERT_EQ(s, 0u) << c.unit;
    EXPECT_NEAR(KiPhotoConvertToPhoto(out), c.value, 2e-6 * c.value) << c.unit;
    EXPECT_NEAR(out[0] / out[2], kTint[0] / kTint[2], 1e-6) << c.unit;  // the colour's hue
  }
  // Unit 0 is the plain product, for both kinds.
  KtFloat p[3], d[3];
  ASSERT_EQ(KiLightPointEvaluateColour(kTint, 3.0f, 0.0f, 1.0f, 0, p), 0u);
  ASSERT_EQ(KiLightDistantEvaluateColour(kTint, 3.0f, 0.0f, 0, d), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(p[i], kTint[i] * 3.0f);
    EXPECT_EQ(p[i], d[i]);
  }
}

TEST_F(LightColourTest, RefusedUnitsLeaveTheColourAlone) {
  for (KtNat32 unit : {1u, 2u, 3u, 4u, 7u, 9u}) {
    KtFloat out[3] = {7, 7, 7};
    EXPECT_EQ(KiLightDistantEvaluateColour(kTint, 1.0f, 0.0f, unit, out), KI_STATUS_BAD_ARGUMENT) << unit;
    EXPECT_EQ(out[1], 7.0f);
  }
  for (KtNat32 unit : {5u, 6u, 7u, 8u, 100u}) {
    KtFloat out[3] = {7, 7, 7};
    EXPECT_EQ(KiLightPointEvaluateColour(kTint, 1.0f, 0.0f, 1.0f, unit, out), KI_STATUS_BAD_ARGUMENT) << unit;
    EXPECT_EQ(out[1], 7.0f);
  }
}

TEST_F(LightColourTest, TemperatureFiltersTheBlackBody) {
  const KtFloat white[3] = {1, 1, 1}, half[3] = {0.5f, 0.5f, 0.5f};
  for (const BlackBody &b : kPlanck) {
    if (!b.in_gamut) continue;
    KtFloat w[3], h[3];
    ASSERT_EQ(KiLightDistantEvaluateColour(white, 1.0f, KtFloat(b.kelvin), 0, w), 0u);
    ASSERT_EQ(KiLightDistantEvaluateColour(half, 1.0f, KtFloat(b.kelvin), 0, h), 0u);
    KtFloat xyz[3];
    KiColourRGBFloatToXYZ(w, xyz);
    const double s = double(xyz[0]) + xyz[1] + xyz[2];
    EXPECT_NEAR(xyz[0] / s, b.x, 1e-3) << b.kelvin;
    EXPECT_NEAR(xyz[1] / s, b.y, 1e-3) << b.kelvin;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(h[i], 0.5f * w[i]);
  }
  // A colour no filter can be: the colour is used as it stands.
  const KtFloat bright[3] = {2.0f, 1.0f, 0.5f};
  KtFloat out[3];
  ASSERT_EQ(KiLightPointEvaluateColour(bright, 2.0f, 6500.0f, 1.0f, 0, out), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], bright[i] * 2.0f);
}

}  // namespace
