// The woods' full entries filter over the pixel: an "oak" floor and a
// "wrapped oak floor" receding from the reference camera of the
// anti-aliasing tests (eye (0, 0, 10) looking at the origin, 60 degrees,
// 200 x 100 pixels), shaded once per pixel by the full entry, against the
// preview entry at 16 x 16 points of the same pixel, each where its own
// ray meets the floor (the ray and the plane in closed form). Where the
// rings, planks and grooves are finer than a pixel the preview's one point
// per pixel aliases; the full entry must stay within 4/255 of the
// supersampled mean there too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/shading_ids.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/view.h"
#include "shaders/amber/amber_shader_test.h"
#include "support/sample_placement.h"
#include "system/kit/cells.h"

namespace wood_antialias_test {

class WoodAntialiasTest : public amber_test::ShaderTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_VIEW,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SHADING}),
              0u);
  }
  void SetUp() override {
    ShaderTest::SetUp();
    ASSERT_EQ(KiViewSetResolution(nullptr, 200, 100, 1.0), 0u);
    const KtFloat from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, 2, 60.0), 0u);
    // The wrapped patterns' full footprint decomposition, never the simplified one.
    KtData quality = kv_cell_enum(4);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_WRAPPED_QUALITY, &quality), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  }
  void TearDown() override {
    KiShadingTerminateImage();
    ShaderTest::TearDown();
  }
  // The sample at a surface point with its frame and its image position.
  void Place(const double *pw, const double *n, const double *dpds, const double *dpdt, double s, double t, double x,
             double y) {
    velum_test::PlaceSample(g, pw, n, dpds, dpdt, s, t, x, y);
  }
  static void BeginSample() { velum_test::BeginFrontSample(); }
  static void EndSample() { velum_test::EndFrontSample(); }
  // Where the ray through image point (x, y) (0 to 1 across and down) meets
  // the floor y = kFloor; false above the horizon.
  static bool Hit(double x, double y, double at[3]) {
    const double t = std::tan(30.0 * M_PI / 180.0);
    const double screen[3] = {-2 * t + x * 4 * t, t - y * 2 * t, 9};
    const double d[3] = {screen[0], screen[1], screen[2] - 10};
    if (d[1] >= -1e-6) return false;
    const double k = (kFloor - 0.0) / d[1];
    at[0] = k * d[0], at[1] = kFloor, at[2] = 10 + k * d[2];
    return true;
  }
  KtFloat *Shade(KtShader shader, const double at[3], double x, double y, KtNat32 entry) {
    const double n[3] = {0, 1, 0}, dpds[3] = {1, 0, 0}, dpdt[3] = {0, 0, -1};
    Place(at, n, dpds, dpdt, at[0], -at[2], x, y);
    g->P = g->P_storage;
    for (int i = 0; i < 3; ++i) g->P_storage[i] = KtFloat(at[i]);
    g->Co[0] = g->Co[1] = g->Co[2] = -1;
    EXPECT_EQ(KvShaderPerformExecution(shader, g, entry), 0u);
    return g->Co;
  }
  // The full entry's and one preview point's mean error a channel against
  // the 16 x 16 preview, over every seventh pixel of every third row below
  // the horizon.
  void Errors(KtShader shader, double *full_error, double *point_error) {
    constexpr int kW = 200, kH = 100, kSub = 16;
    *full_error = *point_error = 0;
    int pixels = 0;
    for (int py = kH / 2 + 4; py < kH; py += 3)
      for (int px = 0; px < kW; px += 7) {
        double at[3];
        const double cx = (px + 0.5) / kW, cy = (py + 0.5) / kH;
        if (!Hit(cx, cy, at)) continue;
        double mean[3] = {0, 0, 0};
        for (int j = 0; j < kSub; ++j)
          for (int i = 0; i < kSub; ++i) {
            const double x = (px + (i + 0.5) / kSub) / kW, y = (py + (j + 0.5) / kSub) / kH;
            double sub[3];
            ASSERT_TRUE(Hit(x, y, sub));
            const KtFloat *c = Shade(shader, sub, x, y, KI_SHADER_ENTRY_PREVIEW);
            for (int k = 0; k < 3; ++k) mean[k] += c[k] / (kSub * kSub);
          }
        BeginSample();
        const KtFloat *full = Shade(shader, at, cx, cy, KI_SHADER_ENTRY_FULL);
        const double f[3] = {full[0], full[1], full[2]};
        EndSample();
        const KtFloat *point = Shade(shader, at, cx, cy, KI_SHADER_ENTRY_PREVIEW);
        for (int k = 0; k < 3; ++k) {
          *full_error += std::fabs(f[k] - mean[k]) * 255;
          *point_error += std::fabs(point[k] - mean[k]) * 255;
        }
        ++pixels;
      }
    ASSERT_GT(pixels, 100);
    *full_error /= 3 * pixels, *point_error /= 3 * pixels;
  }

  static constexpr double kFloor = -1;
};

TEST_F(WoodAntialiasTest, TheFullEntryIsTheSupersampledPreview) {
  // "oak": rings about the view axis, bands across the picture ever finer
  // towards the horizon. The floor: its planks run into the picture along
  // t, their grooves and shades finer than a pixel far off.
  const struct {
    const char *name;
    float scale;
  } cases[] = {{"oak", 0.05f}, {"wrapped oak floor", 0.5f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader s = MakeOf(KI_SHADER_CLASS_COLOUR, c.name);
    ASSERT_NE(s, nullptr);
    for (const char *arg : {"gnarl", "grain", "ring fuzz grain"}) {
      KtData zero = kv_cell_float(0);
      ASSERT_EQ(KiShaderSetArg(s, arg, &zero), 0u) << arg;
    }
    if (std::strcmp(c.name, "oak") == 0) {
      KtData along = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1);
      ASSERT_EQ(KiShaderSetArg(s, "trunk direction", &along), 0u);
    }
    KtData scale = kv_cell_float(c.scale);
    ASSERT_EQ(KiShaderSetArg(s, "scale", &scale), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    double full_error = 0, point_error = 0;
    Errors(s, &full_error, &point_error);
    EXPECT_LE(full_error, 4.0) << "one point a pixel misses by " << point_error;
    EXPECT_GT(point_error, 2 * full_error) << "the view must alias without the filter";
  }
}

}  // namespace wood_antialias_test
