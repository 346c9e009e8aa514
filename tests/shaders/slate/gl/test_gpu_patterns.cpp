// The closed-form Slate patterns through their GLSL texts (programmable
// shading on llvmpipe) and through their software entries in the full ray
// tracer on the same view-filling square, 256 pixels across: the colours
// under "constant", the dimple's relief on white "matte" under one point
// light. The two pictures' mean difference is at most 3/255 in each
// channel (GL samples a pixel centre and draws an edge sharp, the tracer
// averages its corner rays' footprint integrals and spreads it over two
// pixels, so single pixels on an edge differ more).
#include <cmath>
#include <string>
#include <vector>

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
    if (lights_) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights_, 1);
    }
    SquarePictureTest::TearDown();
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
