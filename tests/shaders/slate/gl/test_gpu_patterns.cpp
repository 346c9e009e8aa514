// The closed-form Slate patterns through their GLSL texts (programmable
// shading on llvmpipe) and through their software entries in the full ray
// tracer on the same view-filling square, 256 pixels across: the colours
// under "constant", the dimple's relief on white "matte" under one point
// light. The two pictures' mean difference is at most 3/255 in each
// channel (GL samples a pixel centre and draws an edge sharp, the tracer
// averages its corner rays' footprint integrals and spreads it over two
// pixels, so single pixels on an edge differ more).
// The "base" colour on a square whose corner colours are an affine
// function of the position, so that GL's two triangles, the tracer's quad
// and the closed form interpolate alike: with the gamma off every pixel of
// both pictures is within 2/255 of the closed form c(s, t) at its centre
// (the tracer's corner rays average to the centre's colour; the rest is
// rounding to eight bits) and their mean difference at most 3/255. At gamma
// 2.2, one colour c over the square, the tracer shows c^2.2 and GL, which
// corrects vertex colours and its output by the inverse power, c^(1/2.2)
// once the text has raised its colour to the power, within 2/255 each.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "opengl/gl_square_picture.h"

namespace slate_gpu_patterns {
namespace {

struct Setting {
  const char *name;
  KtData value;
};

struct Part {
  KtNat32 shader_class;
  const char *name;
  std::vector<Setting> settings;
};

class SlateGpuPatternTest : public velum_test::SquarePictureTest {
 protected:
  SlateGpuPatternTest() : SquarePictureTest(256) {}
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Boolean(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, true);
    Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  }
  void TearDown() override {
    if (engine_.up) Gamma(false, 1);
    if (lights_) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights_, 1);
    }
    SquarePictureTest::TearDown();
  }
  static void Gamma(bool on, KtFloat gamma) {
    Boolean(KI_CONTROL_SHADING_GAMMA_ON, on);
    KtData value = kv_cell_float(gamma);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
  }
  // A point light of intensity 1 before the square, both renderers' only light.
  void Light() {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    const KtData at = kv_cell_triple(KI_TYPE_POINT, 0.5f, 0.8f, 3), one = kv_cell_float(1);
    EXPECT_EQ(KiShaderSetArg(light, "location", &at), 0u);
    EXPECT_EQ(KiShaderSetArg(light, "intensity", &one), 0u);
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_NE(lights_, nullptr);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  // The two pictures of the square in a material of these parts: their
  // mean difference per channel at most 3/255, and the pattern showing.
  void ExpectAlike(const std::vector<Part> &parts, const std::string &stem) {
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    for (const Part &part : parts) {
      KtShader shader = KiShaderCreate(part.shader_class, part.name);
      ASSERT_NE(shader, nullptr) << part.name;
      for (const Setting &s : part.settings) EXPECT_EQ(KiShaderSetArg(shader, s.name, &s.value), 0u) << s.name;
      EXPECT_EQ(KiMaterialSetShader(m, shader), 0u);
      KiShaderDestroy(shader);
    }
    Square(m);
    KiMaterialDestroy(m);
    if (HasFatalFailure()) return;
    const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
    ASSERT_EQ(traced.size(), gl.size());
    Keep(stem, gl, traced);
    double sum[3] = {}, spread = 0;
    for (size_t i = 0; i < gl.size(); ++i)
      for (size_t k = 0; k < 3; ++k) {
        sum[k] += std::abs(gl[i][k] - traced[i][k]);
        spread += std::abs(traced[i][k] - traced[0][k]);
      }
    for (size_t k = 0; k < 3; ++k) EXPECT_LE(sum[k] / double(gl.size()), 3.0) << "channel " << k;
    EXPECT_GT(spread / double(gl.size()), 10.0) << "the pattern shows";
  }

  KtShaderRef lights_ = nullptr;
};

TEST_F(SlateGpuPatternTest, PatternsDrawAsTheRayTracerShadesThem) {
  const KtData one = kv_cell_float(1.0f), fuzz = kv_cell_float(0.2f),
               red = kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.1f, 0.1f),
               cream = kv_cell_triple(KI_TYPE_COLOUR, 0.95f, 0.9f, 0.7f);
  const Part constant = {KI_SHADER_CLASS_REFLECTANCE, "constant", {}};
  const Part colours[] = {
      {KI_SHADER_CLASS_COLOUR, "wrapped brick", {{"scale", one}, {"fuzz", fuzz}}},
      {KI_SHADER_CLASS_COLOUR, "wrapped checker", {{"scale", one}, {"odd colour", red}, {"even colour", cream}}},
      {KI_SHADER_CLASS_COLOUR, "wrapped grid", {{"scale", one}, {"fuzz", fuzz}}},
      {KI_SHADER_CLASS_COLOUR, "wrapped brick", {{"scale", one}}},  // fuzz 0: hard edges
      {KI_SHADER_CLASS_COLOUR, "wrapped grid", {{"scale", one}}},
  };
  for (const Part &c : colours) {
    SCOPED_TRACE(c.name);
    std::string stem = c.name;
    for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
    ExpectAlike({c, constant}, stem);
  }
}

// The relief shows only in light: a white matte square under one point
// light, the derivative vectors the relief reads taken from the geometry.
TEST_F(SlateGpuPatternTest, TheDimpleReliefLightsAsTheRayTracerShadesIt) {
  Light();
  if (HasFatalFailure()) return;
  ExpectAlike({{KI_SHADER_CLASS_REFLECTANCE, "matte", {}},
               {KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple", {{"scale", kv_cell_float(0.5f)}}}},
              "wrapped_dimple");
}

// The same through a rotated "layout": the relief's derivative vectors
// turn with its s and t on the GPU as in the tracer.
TEST_F(SlateGpuPatternTest, TheDimpleReliefThroughARotatedLayoutLightsAsTheRayTracerShadesIt) {
  Light();
  if (HasFatalFailure()) return;
  ExpectAlike({{KI_SHADER_CLASS_REFLECTANCE, "matte", {}},
               {KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple", {{"scale", kv_cell_float(0.5f)}}},
               {KI_SHADER_CLASS_TEXTURE_SPACE, "layout", {{"rotation", kv_cell_float(60)}}}},
              "wrapped_dimple_rotated");
}

// A mask cuts the square on llvmpipe as the tracer cuts it: a 32-bit
// image whose red ramps along x and whose alpha ramps along y, its red
// taken as coverage, then its alpha, then its alpha inverted (a channel
// taken wrongly would differ by a third of the range on average).
TEST_F(SlateGpuPatternTest, AMaskCutsTheSquareAsTheRayTracerCutsIt) {
  KtImage *im = KiImageCreate();
  ASSERT_NE(im, nullptr);
  im->Width = im->Height = 128;  // a texel a pixel: GL's filtered look-up and the tracer's point sample meet
  ASSERT_EQ(KiImageSetDepth(im, 32), 0u);
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  for (KtNat32 y = 0; y < 128; ++y)
    for (KtNat32 x = 0; x < 128; ++x) {
      KtNat8 *p = static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + 4 * x;
      p[0] = KtNat8(2 * x), p[1] = p[2] = 128, p[3] = KtNat8(2 * y);
    }
  const Part constant = {KI_SHADER_CLASS_REFLECTANCE, "constant", {}};
  const KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im), yes = kv_cell_boolean(KI_TRUE),
               no = kv_cell_boolean(KI_FALSE), soft = kv_cell_float(0);
  const struct {
    KtData alpha, invert;
    const char *stem;
  } cases[] = {{no, no, "wrapped_mask_red"}, {yes, no, "wrapped_mask_alpha"}, {yes, yes, "wrapped_mask_inverted"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stem);
    ExpectAlike({{KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask",
                  {{"image", image}, {"softness", soft}, {"use alpha channel", c.alpha}, {"invert mask", c.invert}}},
                 constant},
                c.stem);
  }
  KiImageDestroy(im);
}

// Counter-clockwise from the bottom left: top right = bottom right + top left - bottom left.
constexpr KtFloat kBaseCorners[12] = {0.1f, 0.1f, 0.9f, 0.8f, 0.2f, 0.7f, 0.9f, 0.8f, 0.0f, 0.2f, 0.7f, 0.2f};

TEST_F(SlateGpuPatternTest, TheBaseColourDrawsItsVertexColoursAsTheClosedFormAndTheRayTracer) {
  // The square in "base" and "constant", its corners coloured.
  const auto base_square = [this](const KtFloat *corners) {
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "base"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
    Square(m, corners);
    KiMaterialDestroy(m);
  };
  base_square(kBaseCorners);
  if (HasFatalFailure()) return;
  // The closed form at pixel (x, y)'s centre, in bytes.
  const auto affine = [this](KtNat32 x, KtNat32 y, size_t k) {
    const double s = (x + 0.5) / side_, t = 1 - (y + 0.5) / side_;
    return int(std::lround(255 * (kBaseCorners[k] + s * (kBaseCorners[3 + k] - kBaseCorners[k]) +
                                  t * (kBaseCorners[9 + k] - kBaseCorners[k]))));
  };
  // The largest difference from want(x, y, channel) inside the frame's
  // edge (where the tracer's outer corner rays graze the square's own edge).
  const auto worst = [this](const std::vector<Rgb> &picture, const auto &want) {
    int w = 0;
    for (KtNat32 y = 1; y + 1 < side_; ++y)
      for (KtNat32 x = 1; x + 1 < side_; ++x)
        for (size_t k = 0; k < 3; ++k) w = std::max(w, std::abs(picture[size_t(y) * side_ + x][k] - want(x, y, k)));
    return w;
  };

  // Gamma off: both pictures are the vertex colour.
  std::vector<Rgb> gl = Drawn(), traced = RayTraced();
  ASSERT_EQ(gl.size(), size_t(side_) * side_);
  ASSERT_EQ(traced.size(), gl.size());
  Keep("base", gl, traced);
  EXPECT_LE(worst(gl, affine), 2);
  EXPECT_LE(worst(traced, affine), 2);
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
  base_square(one);
  if (HasFatalFailure()) return;
  Gamma(true, 2.2f);
  if (HasFatalFailure()) return;
  Boolean(KI_CONTROL_OPENGL_GAMMA_CORRECTION, true);
  KtData gamma = kv_cell_float(2.2f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GAMMA, &gamma), 0u);
  gl = Drawn(), traced = RayTraced();
  Boolean(KI_CONTROL_OPENGL_GAMMA_CORRECTION, false);
  Keep("base_gamma", gl, traced);
  const auto power = [&one](double p) {
    return [&one, p](KtNat32, KtNat32, size_t k) { return int(std::lround(255 * std::pow(one[k], p))); };
  };
  EXPECT_LE(worst(gl, power(1 / 2.2)), 2);
  EXPECT_LE(worst(traced, power(2.2)), 2);
}

// The library's other reliefs whose GPU text evaluates what the CPU does
// (the rough ones take fewer octaves on the GPU, so they are left out).
TEST_F(SlateGpuPatternTest, TheReliefsLightAsTheRayTracerShadesThem) {
  Light();
  if (HasFatalFailure()) return;
  const Part reliefs[] = {
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl", {{"scale", kv_cell_float(0.5f)}}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate", {{"scale", kv_cell_float(1)}}},
      {KI_SHADER_CLASS_DISPLACEMENT, "cubes", {{"scale", kv_cell_float(0.3f)}, {"displacement amplitude", kv_cell_float(0.2f)}}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles", {{"scale", kv_cell_float(0.25f)}}},
  };
  for (const Part &r : reliefs) {
    SCOPED_TRACE(r.name);
    std::string stem = r.name;
    for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
    ExpectAlike({{KI_SHADER_CLASS_REFLECTANCE, "matte", {}}, r}, stem);
  }
}

// The pattern reliefs' GPU heights against the CPU's, which are their
// colour children's luminance: the same lit square from both renderers.
TEST_F(SlateGpuPatternTest, PatternReliefsLightAsTheRayTracerShadesThem) {
  Light();
  if (HasFatalFailure()) return;
  const KtData amplitude = kv_cell_float(0.05f);
  for (const char *relief : {"wrapped s stripe", "wrapped polka"}) {
    SCOPED_TRACE(relief);
    std::string stem = relief;
    for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
    ExpectAlike({{KI_SHADER_CLASS_REFLECTANCE, "matte", {}},
                 {KI_SHADER_CLASS_DISPLACEMENT, relief, {{"scale", kv_cell_float(0.25f)}, {"displacement amplitude", amplitude}}}},
                stem + "_relief");
  }
}

}  // namespace
}  // namespace slate_gpu_patterns
