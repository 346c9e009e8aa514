// The Amber "fog light" foreground: the glow a point or spot light adds
// along a ray against scipy.integrate.quad of rho / |E + s u - S|^2 over
// the lit stretch of the ray (the cases and the script that wrote them
// beside this file: spots with the eye inside and outside their cone),
// which lights take part, and the lists' lifetime: counted prerenders,
// freed by the last postrender only; and the glow's profile in a picture
// against POV-Ray 3.7's scattering medium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

struct GlowCase {
  bool spot;
  const char *what;
  float E[3], u[3], light[3], target[3];
  float cone, length;
  double w;
};
const GlowCase kGlowCases[] = {
#include "fog_light_cases.inc"
};

class FogLightTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    fog_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
    ASSERT_NE(fog_, nullptr);
    KtData rho = kv_cell_float(0.05f);
    ASSERT_EQ(KiShaderSetArg(fog_, "fog density", &rho), 0u);
    ASSERT_EQ(KiShaderReset(fog_), 0u);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    KiShaderDestroy(fog_);
    for (KtShader s : lights_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  static void Arg(KtShader s, const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  KtShader Light(const char *kind, const float at[3], bool scattering = true) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (!s) return nullptr;
    lights_.push_back(s);
    Arg(s, "location", kv_cell_triple(KI_TYPE_POINT, at[0], at[1], at[2]));
    Arg(s, "scattering", kv_cell_boolean(scattering ? KI_TRUE : KI_FALSE));
    return s;
  }
  void Use(std::vector<KtShader> lights) {
    for (KtShader s : lights) ASSERT_EQ(KiShaderReset(s), 0u);
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    list_ = KiShaderListCreate(KtNat32(lights.size()), lights.data());
    ASSERT_EQ(KiLightListSet(list_), 0u);
  }
  // "Co" (from black) along the ray.
  std::vector<float> Glow(const float E[3], const float u[3], float m) {
    for (int i = 0; i < 3; ++i) g->E[i] = E[i], g->unitI[i] = g->I[i] = u[i], g->Co[i] = 0;
    g->modI = m;
    EXPECT_EQ(KvShaderPerformExecution(fog_, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;
  KtShader fog_ = nullptr;
  KtShaderRef list_ = nullptr;
  std::vector<KtShader> lights_;
};

TEST_F(FogLightTest, GlowsAreTheIntegralOverTheLitStretch) {
  for (const GlowCase &c : kGlowCases) {
    SCOPED_TRACE(c.what);
    KtShader light = Light(c.spot ? "spot" : "point", c.light);
    if (c.spot) {
      Arg(light, "to", kv_cell_triple(KI_TYPE_POINT, c.target[0], c.target[1], c.target[2]));
      Arg(light, "cone angle", kv_cell_float(c.cone));
    }
    Use({light});
    const KtFloat *colour = KiLightAliasGetLight(light)->colour;
    ASSERT_GT(colour[0], 0.0f);
    ASSERT_EQ(KiShaderPrerender(fog_), 0u);
    const std::vector<float> co = Glow(c.E, c.u, c.length);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(co[i], c.w * colour[i], 1e-6 * c.w * colour[i] + 1e-9) << i;
    ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  }
}

TEST_F(FogLightTest, OnlyScatteringPointsAndSpotsGlow) {
  const float at[3] = {5, 2, 0}, E[3] = {0, 0, 0}, u[3] = {1, 0, 0};
  Use({Light("point", at, false), Light("distant", at)});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), (std::vector<float>{0, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  // A ray straight through the light: no division by zero.
  Use({Light("point", at)});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const float through[3] = {5.0f / std::sqrt(29.0f), 2.0f / std::sqrt(29.0f), 0};
  for (float v : Glow(E, through, 10)) EXPECT_TRUE(std::isfinite(v));
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

// Two threads' prerenders, then their postrenders: the lists stay until
// the last; the next render gathers the lights as they then are.
TEST_F(FogLightTest, TheLastPostrenderFreesTheLists) {
  const float at[3] = {5, 2, 0}, E[3] = {0, 0, 0}, u[3] = {1, 0, 0};
  KtShader light = Light("point", at);
  Use({light});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const std::vector<float> once = Glow(E, u, 10);
  ASSERT_GT(once[0], 0.0f);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), once) << "another thread still shades";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), (std::vector<float>{0, 0, 0})) << "freed";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);  // a further one finds nothing
  Arg(light, "location", kv_cell_triple(KI_TYPE_POINT, 5, 4, 0));
  Use({light});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_LT(Glow(E, u, 10)[0], once[0]) << "the moved light, farther from the ray";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

// A prerender whose postrender never came (a render cut short) leaves its
// count and lists behind; the next image set up gathers the lights as they
// then are, and its end frees them. The glow of the moved light in closed
// form: rho / h (atan((m - t0) / h) + atan(t0 / h)) with t0 = 5, h = 4.
TEST_F(FogLightTest, TheNextRenderStartsWithoutTheListsOfOneThatNeverEnded) {
  const float at[3] = {5, 2, 0}, E[3] = {0, 0, 0}, u[3] = {1, 0, 0};
  KtShader light = Light("point", at);
  Use({light});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  ASSERT_GT(Glow(E, u, 10)[0], 0.0f);
  Arg(light, "location", kv_cell_triple(KI_TYPE_POINT, 5, 4, 0));
  Use({light});
  const KtFloat colour = KiLightAliasGetLight(light)->colour[0];
  const double moved = 0.05 / 4 * (std::atan(5.0 / 4) + std::atan(5.0 / 4)) * colour;
  ASSERT_EQ(KiForegroundSet(fog_), 0u);
  const KtNat32 before = KvShadingImageSerial();
  ASSERT_EQ(KiShadingInitialiseImage(KI_SHADING_METHOD_PREVIEW), 0u);
  EXPECT_EQ(KvShadingImageSerial(), before + 1);
  EXPECT_NEAR(Glow(E, u, 10)[0], moved, 1e-6 * moved) << "this render's light";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(Glow(E, u, 10), (std::vector<float>{0, 0, 0})) << "freed at the render's end";
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
}

}  // namespace


namespace {

namespace pov = velum_test::povray;

// The glow of a point light in the full ray tracer's picture against POV-Ray
// 3.7's thin isotropic scattering medium without extinction about the same
// light (its light fading as 1 / d^2: a fade distance of 0.01 and a colour
// of 1 / (2 x 0.01^2)), the medium filling a ball of radius 60 (the glow
// from beyond it, about 1/60 against pi / h, is a percent or two), along
// the picture's row through the light: POV-Ray's profile scaled to ours by
// least squares agrees within 5 percent in every column where neither
// picture is clipped nor so dark that one byte is 5 percent.
class FogLightPovRayTest : public velum_test::WholeEngineTest {};

TEST_F(FogLightPovRayTest, TheGlowsProfileIsPovRaysScatteringMedium) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "no POV-Ray";
  const pov::Camera camera{{0, 0, 6}, {0, 0, 0}, 40, 80, 40};
  const float lamp[3] = {0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
  pov::MatteScene scene;
  ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 40, 0.1f, 8, 4), grey), 0u);  // behind the eye, out of sight
  ASSERT_EQ(scene.Light(lamp, 1, 0x10000u, low, high), 0u);
  ASSERT_EQ(scene.View(camera), 0u);
  KtShader light = KiLightListGet()->shader;
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiShaderSetArg(light, "scattering", &on), 0u);
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
  ASSERT_NE(fog, nullptr);
  KtData rho = kv_cell_float(0.08f);
  ASSERT_EQ(KiShaderSetArg(fog, "fog density", &rho), 0u);
  ASSERT_EQ(KiForegroundSet(fog), 0u);
  pov::Picture ours;
  ASSERT_EQ(pov::RenderFullTracer(camera, 1, &ours), 0u);
  KiForegroundSet(nullptr);
  KiShaderDestroy(fog);

  std::string dir = testing::TempDir() + "velum_amber_glow_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(p, camera);
  p << "light_source { <0,0,0> color rgb 5000 fade_distance 0.01 fade_power 2 media_interaction on }\n"
       "sphere { 0, 60 hollow pigment { rgbt 1 } interior { media { scattering { 1, rgb 0.08 extinction 0 } "
       "method 3 intervals 40 samples 40, 40 } } }\n";
  std::ofstream(dir + "/glow.pov") << p.str();
  const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/glow.pov +O" + dir + "/glow.ppm +FP +W" +
                              std::to_string(camera.width) + " +H" + std::to_string(camera.height) +
                              " -A +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (see its log)";
  pov::Picture theirs;
  ASSERT_TRUE(pov::ReadPpm(dir + "/glow.ppm", &theirs));
  for (const char *name : {"/glow.pov", "/glow.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  ASSERT_EQ(theirs.width, camera.width);

  const unsigned row = camera.height / 2;
  const auto value = [&](const pov::Picture &pic, unsigned x) {
    const unsigned char *q = &pic.rgb[(size_t(row) * camera.width + x) * 3];
    return double(q[0]) + q[1] + q[2];
  };
  std::vector<unsigned> columns;  // neither clipped nor so dark that a byte is 5 percent
  for (unsigned x = 0; x < camera.width; ++x)
    if (std::min(value(ours, x), value(theirs, x)) >= 90 && std::max(value(ours, x), value(theirs, x)) <= 740)
      columns.push_back(x);
  double ab = 0, bb = 0;
  for (unsigned x : columns) ab += value(ours, x) * value(theirs, x), bb += value(theirs, x) * value(theirs, x);
  ASSERT_GT(bb, 0.0);
  const double k = ab / bb;
  for (unsigned x : columns) EXPECT_NEAR(value(ours, x), k * value(theirs, x), 0.05 * value(ours, x)) << "column " << x;
  const int compared = int(columns.size());
  EXPECT_GT(compared, 10);
}

}  // namespace
