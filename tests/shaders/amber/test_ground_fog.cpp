// The Amber "ground fog" foreground: its transmittance along level, steep
// and shallow rays, rays into the ground and rays out through the ceiling,
// against scipy.integrate.quad of the height-fog density (the cases and
// the script that wrote them beside this file), recovered from the blend
// of a black point towards white fog; the uniform fog's closed form, the
// density cap, points below the ground and the zero normal (which would
// give NaN: it stands for straight up); and in a ray-traced picture the
// fog lies over the surfaces as over the empty pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

struct FogCase {
  const char *what;
  double z0, dx, dz, length, distance, height, T;
};
const FogCase kFogCases[] = {
#include "ground_fog_cases.inc"
};

class GroundFogTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    fog_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "ground fog");
    ASSERT_NE(fog_, nullptr);
  }
  void TearDown() override {
    KiShaderDestroy(fog_);
    WholeEngineTest::TearDown();
  }
  void Set(const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(fog_, arg, &cell), 0u) << arg;
  }
  void SetTriple(const char *arg, KtNat32 type, float x, float y, float z) {
    KtData cell = kv_cell_triple(type, x, y, z);
    ASSERT_EQ(KiShaderSetArg(fog_, arg, &cell), 0u) << arg;
  }
  void SetBool(const char *arg, bool v) {
    KtData cell = kv_cell_boolean(v ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiShaderSetArg(fog_, arg, &cell), 0u) << arg;
  }
  // The share of the point's colour the white fog leaves (T), along the
  // ray from O in direction u over the length (< 0: no surface).
  double Kept(const double O[3], const double u[3], double length, float colour = 0) {
    for (int i = 0; i < 3; ++i) {
      g->ray_origin[i] = float(O[i]);
      g->unitI[i] = g->I[i] = float(u[i]);
      g->Pw[i] = float(O[i] + (length < 0 ? 0 : length) * u[i]);
      g->Co[i] = colour;
    }
    g->modI = length < 0 ? 1e20f : float(length);
    g->ray_length_book = 0;
    EXPECT_EQ(KiShaderReset(fog_), 0u);
    EXPECT_EQ(KvShaderPerformExecution(fog_, g, 3), 0u);
    EXPECT_EQ(g->Co[0], g->Co[2]);
    return (1 - g->Co[0]) / (1 - colour);
  }
  KtShaderGlobals *g = nullptr;
  KtShader fog_ = nullptr;
};

TEST_F(GroundFogTest, HeightFogMatchesTheIntegralOfItsDensity) {
  SetBool("ignore background", false);
  for (const FogCase &c : kFogCases) {
    SCOPED_TRACE(c.what);
    Set("fog distance", float(c.distance));
    Set("fog height", float(c.height));
    const double O[3] = {3, -2, c.z0}, u[3] = {c.dx, 0, c.dz};
    EXPECT_NEAR(Kept(O, u, c.length), c.T, 2e-6 * (1 + c.T));
  }
}

TEST_F(GroundFogTest, UniformFogCapAndIgnoredBackground) {
  const double O[3] = {0, 0, 1}, u[3] = {1, 0, 0};
  // Defaults: uniform fog of distance 1000; a point 1000 away keeps e^-1.
  EXPECT_NEAR(Kept(O, u, 1000), std::exp(-1.0), 1e-6);
  EXPECT_EQ(Kept(O, u, -1), 1.0) << "no surface, past the far distance: unfogged";
  SetBool("ignore background", false);
  EXPECT_EQ(Kept(O, u, -1), 0.0) << "then exactly the fog colour";
  Set("max density", 0.25f);
  EXPECT_NEAR(Kept(O, u, -1), 0.75, 1e-6);
  EXPECT_NEAR(Kept(O, u, 100), std::exp(-0.1), 1e-6) << "above the floor the fog as it is";
  Set("max density", 0);
  EXPECT_NEAR(Kept(O, u, 5000), 1.0, 1e-6);
}

TEST_F(GroundFogTest, BelowTheGroundAndAZeroNormal) {
  Set("fog height", 2);
  Set("max density", 1);
  const double below[3] = {0, 0, -1}, down[3] = {0.6, 0, -0.8}, level[3] = {1, 0, 0};
  EXPECT_EQ(Kept(below, down, 10, 0.5f), 1.0) << "seen from below, going down: unchanged";
  const double on[3] = {0, 0, 0};
  EXPECT_EQ(Kept(on, down, 10, 0.5f), 1.0) << "an origin on the plane counts as below";
  // (0, 0, 2) is (0, 0, 1); a zero normal stands for straight up, never NaN.
  const double O[3] = {0, 0, 1};
  SetTriple("ground normal", KI_TYPE_VECTOR, 0, 0, 2);
  const double want = Kept(O, level, 40);
  SetTriple("ground normal", KI_TYPE_VECTOR, 0, 0, 0);
  const double got = Kept(O, level, 40);
  EXPECT_FALSE(std::isnan(got));
  EXPECT_EQ(got, want);
  EXPECT_GT(got, 0.0);
  EXPECT_LT(got, 1.0);
  // The ground point moves the plane: 5 up puts the origin below it.
  SetTriple("ground point", KI_TYPE_POINT, 0, 0, 5);
  EXPECT_EQ(Kept(O, down, 0.5, 0.5f), 1.0);
}

// A black ground under a fog so dense that it hides everything (T = 0 at
// the cap of 1): every pixel of the ground is the fog's colour, and the
// sky beyond the far distance stays as it was (black).
TEST_F(GroundFogTest, TheRayTracerFogsTheSurfacesItSees) {
  namespace pov = velum_test::povray;
  pov::MatteScene scene;
  const float black[3] = {0, 0, 0}, light[3] = {0, 5, 0}, low[3] = {-10, -1, -10}, high[3] = {10, 1, 10};
  ASSERT_EQ(scene.Add(pov::Ground(10, 2), black), 0u);
  ASSERT_EQ(scene.Light(light, 1, 0, low, high), 0u);
  const pov::Camera camera{{0, 1, 3}, {0, 0, -3}, 50, 24, 16};
  ASSERT_EQ(scene.View(camera, true), 0u);
  Set("fog distance", 0.001f);
  Set("fog height", 0);
  SetTriple("ground normal", KI_TYPE_VECTOR, 0, 1, 0);
  SetTriple("fog colour", KI_TYPE_COLOUR, 0.3f, 0.6f, 0.9f);
  ASSERT_EQ(KiForegroundSet(fog_), 0u);
  KtData threads = kv_cell_int32(-2);  // on this thread
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  const std::vector<float> px = scene.Pixels();
  ASSERT_EQ(px.size(), size_t(3) * camera.width * camera.height);
  // Bytes: within 1/255; the row at the horizon is part sky, part ground.
  size_t fogged = 0, sky = 0, between = 0;
  const float fog[3] = {0.3f, 0.6f, 0.9f};
  for (size_t i = 0; i < px.size(); i += 3) {
    bool is_fog = true, is_sky = true;
    for (int k = 0; k < 3; ++k) is_fog &= std::fabs(px[i + k] - fog[k]) <= 1.01f / 255, is_sky &= px[i + k] == 0;
    (is_fog ? fogged : is_sky ? sky : between)++;
  }
  EXPECT_GT(fogged, px.size() / 3 / 2) << "the ground, fogged, fills the lower half and more";
  EXPECT_GT(sky, 0u) << "the horizon is in view";
  EXPECT_LE(between, size_t(camera.width)) << "one row at the horizon at most";
  KiForegroundSet(nullptr);
}

}  // namespace
