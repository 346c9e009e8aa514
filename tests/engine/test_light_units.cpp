// A light's fall-off in the whole engine, where the geometry model's units
// are real: the sample's distances are scaled to the current units (feet
// here) before the default laws and before a light's own fall-off
// function, by the scales taken when the light is initialised.
#include <gtest/gtest.h>

#include <cmath>

#include "support/engine_fixture.h"
#include "system/kit/cells.h"

#include "ki/geometry_ids.h"
#include "ki/shading_lights.h"

namespace {

constexpr KtFloat kHeight = 3;  // the light is 3 model units above the point
constexpr double kFoot = 0.3048;  // metres
constexpr KtFloat kColour[3] = {2, 4, 8};

KtStatus Above(KtGenericLight *light, KtLightContext **context) {
  KtLightSample *s = (*context)->sample;
  s->distance = kHeight;
  s->squared_distance = kHeight * kHeight;
  s->inverse_distance = 1 / kHeight;
  s->direction[0] = s->direction[1] = 0;
  s->direction[2] = 1;
  s->cosine = 1;
  for (int i = 0; i < 3; ++i) s->colour[i] = light->colour[i];
  return 0;
}

double g_distance, g_squared;  // what the light's own fall-off was given
KtDouble OwnFallOff(KtInt32, void *, KtDouble d, KtDouble d2) {
  g_distance = d;
  g_squared = d2;
  return 0.5;
}
KtDouble OwnInverse(KtInt32, void *, KtDouble) { return 0; }

class LightUnits : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    if (light_) KiLightGenericLightDestroy(light_);
    velum_test::WholeEngineTest::TearDown();
  }
  static void Units(KtNat32 id) {
    KtData cell = kv_cell_enum(id);
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &cell), 0u);
  }
  // The colour the light gives the point below it, initialised first.
  KtFloat Lit(KtInt32 fall_off_type) {
    if (!light_) {
      light_ = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
      if (!light_) return -1;
      for (int i = 0; i < 3; ++i) light_->colour[i] = kColour[i];
      KiLightSetMethod(light_, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&Above));
    }
    light_->fall_off_type = fall_off_type;
    if (KiLightGenericLightInitialise(light_)) return -1;
    auto f = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(light_, KI_LIGHT_METHOD_ILLUMINATE_POINT));
    const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    KtLightSample *list = nullptr;
    if (!f || f(light_, 0, nullptr, nullptr, P, N, 0, 1, 0.1f, &list, nullptr) || !list) return -1;
    EXPECT_FLOAT_EQ(list->colour[0] * 2, list->colour[1]);
    return list->colour[0] / kColour[0];
  }
  KtGenericLight *light_ = nullptr;
};

TEST_F(LightUnits, FallOffDistancesAreInTheCurrentUnits) {
  Units(KI_GEOMETRY_UNITS_FEET);
  const double d = kHeight * kFoot;
  const struct {
    KtInt32 type;
    double factor;
  } laws[] = {{1, 1}, {2, 1 / (d + 1)}, {3, 1 / (d * d + 1)}, {4, 1 / d}, {5, 1 / (d * d)}, {6, 1}, {7, 1}};
  for (const auto &law : laws) EXPECT_NEAR(Lit(law.type), law.factor, 1e-6 * law.factor) << "type " << law.type;

  // A light's own fall-off function is handed the same distances.
  KiLightSetMethod(light_, KI_LIGHT_METHOD_FALL_OFF, reinterpret_cast<KtFunc>(&OwnFallOff));
  KiLightSetMethod(light_, KI_LIGHT_METHOD_INVERSE_FALL_OFF, reinterpret_cast<KtFunc>(&OwnInverse));
  EXPECT_FLOAT_EQ(Lit(5), 0.5f);
  EXPECT_NEAR(g_distance, d, 1e-6 * d);
  EXPECT_NEAR(g_squared, d * d, 1e-6 * d * d);

  // Back in metres, the next initialisation takes the model's own units.
  KiLightSetMethod(light_, KI_LIGHT_METHOD_FALL_OFF, reinterpret_cast<KtFunc>(&KiLightFallOff));
  Units(KI_GEOMETRY_UNITS_METRES);
  EXPECT_NEAR(Lit(5), 1 / 9.0, 1e-7);
}

}  // namespace
