// The "base" colour through its GLSL text (programmable shading on
// llvmpipe) and through its software entry in the full ray tracer: a
// view-filling square whose corner colours are an affine function of the
// position, so that GL's two triangles, the tracer's quad and the closed
// form interpolate alike, under "constant". With the gamma off every pixel
// of both pictures is within 2/255 of the closed form c(s, t) at its
// centre (the tracer averages its corner rays, whose mean is the centre's
// colour; the rest is rounding to eight bits) and the two pictures' mean
// difference is at most 3/255 in each channel. At gamma 2.2, one colour c
// over the square, the tracer shows c^2.2 and GL, which corrects vertex
// colours and its output by the inverse power, c^(1/2.2) once the text has
// raised its colour to the power, within 2/255 each.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "opengl/gl_square_picture.h"

namespace slate_gpu_base {
namespace {

// Counter-clockwise from the bottom left: top right = bottom right + top left - bottom left.
constexpr KtFloat kCorners[12] = {0.1f, 0.1f, 0.9f, 0.8f, 0.2f, 0.7f, 0.9f, 0.8f, 0.0f, 0.2f, 0.7f, 0.2f};

class SlateGpuBaseTest : public velum_test::SquarePictureTest {
 protected:
  SlateGpuBaseTest() : SquarePictureTest(64) {}
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Boolean(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, true);
    Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  }
  void TearDown() override {
    if (engine_.up) Gamma(false, 1);
    SquarePictureTest::TearDown();
  }
  static void Gamma(bool on, KtFloat gamma) {
    Boolean(KI_CONTROL_SHADING_GAMMA_ON, on);
    KtData value = kv_cell_float(gamma);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
  }
};

TEST_F(SlateGpuBaseTest, TheVertexColourDrawsAsTheClosedFormAndTheRayTracer) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "base"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  Square(m, kCorners);
  KiMaterialDestroy(m);
  if (HasFatalFailure()) return;
  // The closed form at pixel (x, y)'s centre raised to p, in bytes.
  const auto want = [this](KtNat32 x, KtNat32 y, size_t k, double p) {
    const double s = (x + 0.5) / side_, t = 1 - (y + 0.5) / side_;
    const double c = kCorners[k] + s * (kCorners[3 + k] - kCorners[k]) + t * (kCorners[9 + k] - kCorners[k]);
    return int(std::lround(255 * std::pow(c, p)));
  };
  // The largest difference from the closed form raised to p inside the
  // frame's edge (where the tracer's outer corner rays graze the square's
  // own edge).
  const auto worst = [&](const std::vector<Rgb> &picture, double p) {
    int w = 0;
    for (KtNat32 y = 1; y + 1 < side_; ++y)
      for (KtNat32 x = 1; x + 1 < side_; ++x)
        for (size_t k = 0; k < 3; ++k) w = std::max(w, std::abs(picture[size_t(y) * side_ + x][k] - want(x, y, k, p)));
    return w;
  };

  // Gamma off: both pictures are the vertex colour.
  std::vector<Rgb> gl = Drawn(), traced = RayTraced();
  ASSERT_EQ(gl.size(), size_t(side_) * side_);
  ASSERT_EQ(traced.size(), gl.size());
  Keep("base", gl, traced);
  EXPECT_LE(worst(gl, 1), 2);
  EXPECT_LE(worst(traced, 1), 2);
  double sum[3] = {};
  for (size_t i = 0; i < gl.size(); ++i)
    for (size_t k = 0; k < 3; ++k) sum[k] += std::abs(gl[i][k] - traced[i][k]);
  for (size_t k = 0; k < 3; ++k) EXPECT_LE(sum[k] / double(gl.size()), 3.0) << "channel " << k;

  // Gamma 2.2 over one colour c at every corner: the tracer's picture is
  // c^2.2. GL takes in vertex colours corrected by the inverse power and
  // corrects its output by it again; the text raises its incoming colour to
  // the power between the two, so its picture is c^(1/2.2) (the text's
  // power left out would show c^(1/2.2^2)).
  const KtFloat one[12] = {0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f};
  m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "base"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  Square(m, one);
  KiMaterialDestroy(m);
  if (HasFatalFailure()) return;
  Gamma(true, 2.2f);
  Boolean(KI_CONTROL_OPENGL_GAMMA_CORRECTION, true);
  KtData gamma = kv_cell_float(2.2f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GAMMA, &gamma), 0u);
  gl = Drawn(), traced = RayTraced();
  Boolean(KI_CONTROL_OPENGL_GAMMA_CORRECTION, false);
  Keep("base_gamma", gl, traced);
  const auto off = [&](const std::vector<Rgb> &picture, double p) {
    int w = 0;
    for (KtNat32 y = 1; y + 1 < side_; ++y)
      for (KtNat32 x = 1; x + 1 < side_; ++x)
        for (size_t k = 0; k < 3; ++k)
          w = std::max(w, std::abs(picture[size_t(y) * side_ + x][k] - int(std::lround(255 * std::pow(one[k], p)))));
    return w;
  };
  EXPECT_LE(off(gl, 1 / 2.2), 2);
  EXPECT_LE(off(traced, 2.2), 2);
}

}  // namespace
}  // namespace slate_gpu_base
