// The "environment" light under a constant global map of radiance L,
// lighting a white "matte" square that faces +z, drawn by the real-time
// renderer on llvmpipe and by the full ray tracer. The two follow their own
// formulas, which agree only where the test puts them together:
//  - the ray tracer's sub-lights carry the map's colours divided by the
//    length of their summed colour, so a grey map of any L gives every
//    orientation I / sqrt 3 (the map's brightness cancels);
//  - the GPU program takes the cosine-weighted mean of the map over a
//    spiral about the normal and adds 1.5 x I x that mean: 1.5 I L.
// So L = 1 / (1.5 sqrt 3) makes both I / sqrt 3: there the pictures agree
// within 2/255 plus the ray tracer's sampling error. At 2L the GPU picture
// doubles and the traced one stays.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "opengl/gl_square_picture.h"

namespace environment_light_picture {
namespace {

constexpr KtNat32 kSide = 48;
constexpr KtFloat kIntensity = 0.8f;

class EnvironmentLightPictureTest : public velum_test::SquarePictureTest {
 protected:
  EnvironmentLightPictureTest() : SquarePictureTest(kSide) {}
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "environment");
    ASSERT_NE(light, nullptr);
    const KtData intensity = kv_cell_float(kIntensity), samples = kv_cell_nat32(400);
    ASSERT_EQ(KiShaderSetArg(light, "intensity", &intensity), 0u);
    ASSERT_EQ(KiShaderSetArg(light, "number of samples", &samples), 0u);
    UnderOneLight(light);
  }
  void ReleaseScene() override { DropMap(); }
  void DropMap() {
    KiEnvironmentSet(nullptr);
    if (map_) {
      KiOpenGLInvalidate(map_, 1, 3);  // the renderer's texture of it goes: a later map may take its address
      KiEnvironmentDestroy(map_);
    }
    if (image_) KiImageDestroy(image_);
    map_ = nullptr, image_ = nullptr;
  }
  // The global map: a lat-long image of radiance L everywhere.
  void ConstantMap(KtFloat radiance) {
    DropMap();
    image_ = KiHDRIImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = 64, image_->Height = 32;
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    const KtFloat v[3] = {radiance, radiance, radiance};
    for (KtInt32 y = 0; y < 32; ++y)
      for (KtInt32 x = 0; x < 64; ++x) KiImageSetPixelRGBFloatFast(image_, x, y, v);
    map_ = KiEnvironmentCreateLatitudeLongitude(image_);
    ASSERT_NE(map_, nullptr);
    ASSERT_EQ(KiEnvironmentSet(map_), 0u);
  }
  // The mean and the spread of the green channel over the square's inner pixels.
  static std::pair<double, int> Middle(const std::vector<Rgb> &picture) {
    double sum = 0;
    int lo = 255, hi = 0, n = 0;
    for (KtNat32 y = 2; y + 2 < kSide; ++y)
      for (KtNat32 x = 2; x + 2 < kSide; ++x) {
        const int g = picture[size_t(y) * kSide + x][1];
        sum += g, ++n, lo = std::min(lo, g), hi = std::max(hi, g);
      }
    return {sum / n, hi - lo};
  }
  KtImage *image_ = nullptr;
  KtEnvironment map_ = nullptr;
};

TEST_F(EnvironmentLightPictureTest, AConstantMapLightsAWhitePlaneAsBothFormulasSay) {
  const double traced_value = 255 * kIntensity / std::sqrt(3.0);
  const double agree = 1 / (1.5 * std::sqrt(3.0));  // the L at which both give I / sqrt 3
  std::vector<Rgb> gl_at_agree;
  for (const double scale : {1.0, 2.0}) {
    const double radiance = agree * scale;
    SCOPED_TRACE(testing::Message() << "L " << radiance);
    ConstantMap(KtFloat(radiance));
    const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
    ASSERT_EQ(gl.size(), traced.size());
    Keep(scale == 1 ? "environment_light" : "environment_light_2L", gl, traced);
    const auto [gl_mean, gl_spread] = Middle(gl);
    const auto [traced_mean, traced_spread] = Middle(traced);
    // Every channel grey: a grey map under a white surface.
    for (const std::vector<Rgb> *p : {&gl, &traced})
      for (const Rgb &c : *p) ASSERT_TRUE(std::abs(c[0] - c[1]) <= 1 && std::abs(c[2] - c[1]) <= 1);
    // The GPU: 1.5 I L, the same at every pixel of a plane.
    EXPECT_NEAR(gl_mean, 255 * 1.5 * kIntensity * radiance, 2.0);
    EXPECT_LE(gl_spread, 1);
    // The tracer: I / sqrt 3 whatever L, within its sub-lights' sampling error.
    EXPECT_NEAR(traced_mean, traced_value, 0.02 * traced_value);
    EXPECT_LE(traced_spread, 1);
    if (scale == 1) {
      int worst = 0;
      for (size_t i = 0; i < gl.size(); ++i) worst = std::max(worst, std::abs(gl[i][1] - traced[i][1]));
      EXPECT_LE(worst, 2 + int(std::ceil(std::fabs(traced_mean - traced_value))));
      gl_at_agree = gl;
    } else {
      EXPECT_GT(gl_mean, 1.9 * Middle(gl_at_agree).first) << "the GPU follows the map's brightness";
    }
  }
}

}  // namespace
}  // namespace environment_light_picture
