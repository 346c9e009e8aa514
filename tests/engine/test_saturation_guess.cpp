// The saturation guess in the whole engine: with no tone mapping, clamp or
// cached value, it walks the scene's bounds and asks each light how bright
// it is there. A "point" light that does not fall off gives its intensity
// at every probe, so the first walk finds the sum of the lights' intensities;
// the second walk keeps only the last light's samples and counts three
// times them only where they alone exceed that, which constant lights never
// do.
#include <gtest/gtest.h>

#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "support/engine_fixture.h"

namespace {

class SaturationGuess : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    list_ = velum_test::QuadScene({{-4, 0, -4}, {-4, 0, 4}, {4, 0, 4}, {4, 0, -4}});
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 1);
    WholeEngineTest::TearDown();
  }
  static KtShader Point(KtFloat intensity, KtFloat x, KtFloat y, KtFloat z) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    EXPECT_NE(light, nullptr);
    KtData cell{};
    cell.type = KI_TYPE_FLOAT;
    cell.value.f32 = intensity;
    EXPECT_EQ(KiShaderSetArg(light, "intensity", &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_POINT;
    cell.value.f[0] = x, cell.value.f[1] = y, cell.value.f[2] = z;
    EXPECT_EQ(KiShaderSetArg(light, "location", &cell), 0u);
    EXPECT_EQ(KiShaderReset(light), 0u);  // its uniforms, as a render's set-up makes them
    return light;
  }
  void Light(std::vector<KtShader> shaders) {
    lights_ = KiShaderListCreate(KtInt32(shaders.size()), shaders.data());
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(SaturationGuess, IsWhatTheLightsGiveTogetherAtTheProbes) {
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  off.value.boolean = KI_FALSE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &off), 0u);
  Light({Point(2, 1, 6, 1)});
  KtFloat guess[3] = {};
  ASSERT_EQ(KiPixelSaturationValue(guess), 0u);
  for (KtFloat g : guess) EXPECT_FLOAT_EQ(g, 2.0f);

  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights_, 1);
  Light({Point(2, 1, 6, 1), Point(0.5f, -3, 2, 0)});
  ASSERT_EQ(KiPixelSaturationValue(guess), 0u);
  for (KtFloat g : guess) EXPECT_FLOAT_EQ(g, 2.5f) << "both lights at every probe; the last alone is less";
}

}  // namespace
