// The Slate "chrome" colour: the spline's end knots at reflections
// perpendicular and parallel to the vector (the knots written here from the
// shader's own table), the mix towards the gamma-corrected base colour, the
// short vector's unnormalised stand-in painting red, a unit reflection that
// only rounds above 1 (not red), NaN (red); the two lookup descriptors its
// load makes (the 8-bit knots byte for byte) and its unload frees; and the
// GLSL text, which glslangValidator compiles with the uniforms and globals
// the program generator declares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_texture.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// The thirteen knots, as the shader's table gives them.
constexpr float kKnots[13][3] = {{0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f},
                                 {0.3f, 0.3f, 0.3f},    {0.4f, 0.4f, 0.4f},    {0.25f, 0.25f, 0.25f},
                                 {0.85f, 0.85f, 0.85f}, {0.15f, 0.15f, 0.26f}, {1, 1, 1},
                                 {0.1f, 0.1f, 0.2f},    {0.1f, 0.1f, 0.2f},    {0.6f, 0.6f, 0.65f},
                                 {0.1f, 0.1f, 0.1f}};

class ChromeTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "chrome");
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    if (s) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  void Set(const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  // Co for the incident direction I on the normal N.
  std::array<float, 3> Shade(const float I[3], const float N[3]) {
    for (int i = 0; i < 3; ++i) g->unitI[i] = I[i], g->N[i] = N[i], g->Co[i] = -1;
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  static void ExpectColour(const std::array<float, 3> &got, const float want[3], const char *what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << what << " " << i;
  }
  KtShaderGlobals *g = nullptr;
  KtShader s = nullptr;
};

TEST_F(ChromeTest, ReflectionsPickTheSplinesEndKnotsMixedToTheBase) {
  // Vector (0, 2, 0) is (0, 1, 0). A ray straight down onto an upward
  // normal reflects straight up (x = 1); a glancing one along x stays
  // level (x = 0).
  Set("vector", kv_cell_triple(KI_TYPE_VECTOR, 0, 2, 0));
  Set("base colour", kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.4f, 1));
  const float up[3] = {0, 1, 0}, down[3] = {0, -1, 0}, level[3] = {1, 0, 0}, base[3] = {0.2f, 0.4f, 1};
  for (float mix : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "mix " << mix);
    Set("mix", kv_cell_float(mix));
    float parallel[3], perpendicular[3];
    for (int i = 0; i < 3; ++i) {
      parallel[i] = kKnots[11][i] + (base[i] - kKnots[11][i]) * mix;
      perpendicular[i] = kKnots[1][i] + (base[i] - kKnots[1][i]) * mix;
    }
    ExpectColour(Shade(down, up), parallel, "parallel");
    ExpectColour(Shade(level, up), perpendicular, "perpendicular");
  }
}

TEST_F(ChromeTest, RedForTheShortVectorsStandInAndNaNButNotForRounding) {
  const float red[3] = {1, 0, 0};
  // (0, 0, 0) stands in as (0, 1, 0.5): a reflection along it gives 1.118.
  Set("vector", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0));
  const double n = std::sqrt(1.25);
  const float along[3] = {0, float(1 / n), float(0.5 / n)}, against[3] = {-along[0], -along[1], -along[2]};
  ExpectColour(Shade(against, along), red, "the stand-in");
  const float up[3] = {0, 1, 0}, level[3] = {1, 0, 0};
  Set("mix", kv_cell_float(0));
  ExpectColour(Shade(level, up), kKnots[1], "perpendicular to the stand-in: its colour");
  // A NaN normal.
  Set("vector", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
  const float nan[3] = {std::nanf(""), 0, 0};
  ExpectColour(Shade(level, nan), red, "NaN");
  // A unit vector whose mirror reflection's |R . v| rounds above 1 in single
  // precision, found the way the shader computes it.
  bool found = false;
  for (int k = 1; k < 200 && !found; ++k) {
    const float raw[3] = {1, float(k) / 7, float(k % 5) + 0.5f};
    const double len = std::sqrt(double(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]));
    float v[3], I[3], R[3];
    for (int i = 0; i < 3; ++i) v[i] = float(raw[i] * (1 / len)), I[i] = -v[i];
    KiReflect(R, I, v);
    const float x = std::fabs(R[0] * v[0] + R[1] * v[1] + R[2] * v[2]);
    if (!(x > 1)) continue;
    found = true;
    SCOPED_TRACE(testing::Message() << "k " << k << ", x - 1 = " << (x - 1));
    ASSERT_LE(x, 1 + 1e-5f);
    Set("vector", kv_cell_triple(KI_TYPE_VECTOR, raw[0], raw[1], raw[2]));
    ExpectColour(Shade(I, v), kKnots[11], "counts as 1");
  }
  EXPECT_TRUE(found) << "no unit reflection rounded above 1";
}

TEST_F(ChromeTest, LoadDescribesBothLookupTablesAndUnloadFreesThem) {
  KtNat32 word7 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word7), 0u);
  EXPECT_EQ(word7, 0x10022u) << "N, Co and UnitI";
  KtShaderData *d = KvShaderGetData(s);
  ASSERT_NE(d, nullptr);
  const auto *cg = static_cast<const KtTextureInfo *>(d->uniforms[5].value.ptr);
  const auto *glsl = static_cast<const KtTextureInfo *>(d->uniforms[6].value.ptr);
  ASSERT_NE(cg, nullptr);
  ASSERT_NE(glsl, nullptr);
  struct Want {
    const KtTextureInfo *info;
    KtNat32 type, channel, width;
  };
  for (const Want &w : {Want{cg, 4, 1, 13}, Want{glsl, 0, 0, 16}}) {
    SCOPED_TRACE(w.width);
    EXPECT_EQ(w.info->texture_type, w.type);
    EXPECT_EQ(w.info->channel_type, w.channel);
    EXPECT_EQ(w.info->width, w.width);
    EXPECT_EQ(w.info->pixel_layout, 0u) << "RGB";
    EXPECT_EQ(w.info->min_filter, 0u);
    EXPECT_EQ(w.info->mag_filter, 0u);
    EXPECT_EQ(w.info->wrap_s, 1u);
    EXPECT_EQ(w.info->wrap_t, 1u);
    EXPECT_EQ(w.info->mip_mapped, 0u);
    EXPECT_EQ(w.info->flags & 0x1u, 0x1u) << "kept at its own size";
  }
  EXPECT_EQ(cg->height, 1u);
  const auto *floats = static_cast<const float *>(cg->data);
  const auto *bytes = static_cast<const unsigned char *>(glsl->data);
  for (int i = 0; i < 48; ++i) {
    const float f = i < 39 ? kKnots[i / 3][i % 3] : 0.0f;
    EXPECT_EQ(floats[i], f) << i;
    EXPECT_EQ(bytes[i], static_cast<unsigned char>(std::floor(double(f) * 255.0))) << i;
  }
  EXPECT_EQ(bytes[0], 63);
  EXPECT_EQ(bytes[6], 229);
  ASSERT_EQ(KiShaderDestroy(s), 0u);  // unloads; ASan reports a descriptor left behind
  s = nullptr;
}

TEST_F(ChromeTest, TheGlslTextCompiles) {
  const char *text = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  ASSERT_NE(text, nullptr);
  const std::string path = testing::TempDir() + "/slate_chrome_colour.frag";
  std::ofstream(path) << "#version 120\nuniform vec3 BaseColour;\nuniform vec3 ChromeVec;\nuniform float Mix;\n"
                         "uniform sampler1D GLSLLookUpTable;\nvarying vec3 N;\nvarying vec3 UnitI;\n"
                         "void main() {\nvec3 Co = vec3(1.0);\n"
                      << text << "\ngl_FragColor = vec4(Co, 1.0);\n}\n";
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << path;
  std::remove(path.c_str());
}

}  // namespace
