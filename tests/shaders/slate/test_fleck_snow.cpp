// The Slate "fleck" colour and "snow" foreground. Fleck: its uniform slots
// at the default arguments against their closed forms; with no fuzz the
// colour is a hard step at the coverage level of the engine's KiNoise3;
// the pixel area of a view is 1 / (W H); far off, an A-buffer render's
// pixels fade to the pre-blended tint. Snow: density 0 leaves every pixel as it was;
// the slot flags are glibc's srand48(seed | 0x4a0000) draws against the
// density; with no noise a one-cell layer is the exact disc of the offsets
// glibc's srand48(seed) / lrand48() 2^-31 - 0.5 give; negative image
// coordinates still find a slot (ASan reads any other).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace slate_fleck_snow_test {
namespace {

class FleckSnowTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (KtShader x : made) KiShaderDestroy(x);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  static const KtShaderData &Data(KtShader s) { return *KvShaderGetData(s); }
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader> made;
};

TEST_F(FleckSnowTest, FleckSlotsAtTheDefaultArguments) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "fleck");
  Set(s, "coverage", kv_cell_float(0.3f));  // its default: the uniforms run
  const KtShaderData &d = Data(s);
  const double k = KtFloat(0.00047);
  EXPECT_FLOAT_EQ(d.uniforms[10].value.f32, KtFloat(k));
  EXPECT_FLOAT_EQ(d.uniforms[0].value.f32, KtFloat(1 / k)) << "2127.66";
  EXPECT_FLOAT_EQ(d.uniforms[1].value.f32, 0.25f);
  EXPECT_FLOAT_EQ(d.uniforms[2].value.f32, 0.35f);
  EXPECT_FLOAT_EQ(d.uniforms[4].value.f32, KtFloat(0.05f * k * k)) << "1.1045e-8";
  EXPECT_FLOAT_EQ(d.uniforms[5].value.f32, KtFloat(k * 0.0047)) << "2.209e-6";
  // The far colours: white and black blended by coverage x (1 -+ noise).
  EXPECT_FLOAT_EQ(d.uniforms[6].value.f[0], 1 - 0.3f * 0.8f);
  EXPECT_FLOAT_EQ(d.uniforms[7].value.f[0], 1 - 0.3f * 1.2f);
  const float *param = d.uniforms[13].value.f;
  EXPECT_EQ(param[0], d.uniforms[0].value.f32);
  EXPECT_EQ(param[2], d.uniforms[2].value.f32);
  KtNat32 word7 = 0, word4 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word7), 0u);
  ASSERT_EQ(KiShaderGetFlags(s, 4, &word4), 0u);
  EXPECT_EQ(word7, 0x24u);
  EXPECT_EQ(word4, 1u);
}

TEST_F(FleckSnowTest, FleckWithoutFuzzIsAHardStepOfTheNoise) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "fleck");
  Set(s, "fuzz", kv_cell_float(0));
  Set(s, "base colour", kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.8f, 0.7f));
  Set(s, "fleck colour", kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 0.2f, 0.3f));
  Set(s, "analytic anti aliasing", kv_cell_boolean(KI_TRUE));  // no polygon offered: as without
  const float frequency = Data(s).uniforms[0].value.f32;
  int flecks = 0;
  for (int i = 0; i < 400; ++i) {
    const float P[3] = {0.0013f * i, 0.0007f * (i % 37), 0.0021f * (i % 11)};
    std::memcpy(g->P, P, sizeof P);
    EXPECT_EQ(KvShaderPerformExecution(s, g, i % 2 ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW), 0u);
    const float at[3] = {P[0] * frequency, P[1] * frequency, P[2] * frequency};
    const bool fleck = KiNoise3(at) <= 0.3f;
    flecks += fleck;
    EXPECT_FLOAT_EQ(g->Co[0], fleck ? 0.1f : 0.9f) << i;
    EXPECT_FLOAT_EQ(g->Co[2], fleck ? 0.3f : 0.7f) << i;
  }
  EXPECT_GT(flecks, 0);
  EXPECT_LT(flecks, 400);
}

// The views give no resolution of 0 (a view starts at 768 x 576 and the
// setter refuses 0), so only the area of a set one is seen here.
TEST_F(FleckSnowTest, FleckPixelAreaIsOneOverTheResolution) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "fleck");
  for (auto [w, h] : {std::pair{200u, 100u}, std::pair{1u, 1u}, std::pair{768u, 576u}}) {
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), w, h, 1), 0u);
    KiShaderPrerender(s);
    EXPECT_FLOAT_EQ(Data(s).uniforms[3].value.f32, KtFloat(1.0 / w / h)) << w << " x " << h;
  }
}

// A ground seen from far off, a pixel covering thousands of flecks, drawn
// by the A-buffer (which offers each fragment its pixel polygon) under a
// "constant" reflectance. With analytic anti-aliasing both colours fade to
// their pre-blended averages, white towards black by coverage (1 -/+ noise):
// every pixel lies between 0.64 and 0.76. Without it the pixels are the
// noise itself, from black flecks to the white base.
TEST_F(FleckSnowTest, FarOffTheFadeGivesAnEvenTintInAnABufferRender) {
  namespace pov = velum_test::povray;
  KtShader fleck = Make(KI_SHADER_CLASS_COLOUR, "fleck"), constant = Make(KI_SHADER_CLASS_REFLECTANCE, "constant");
  ASSERT_NE(fleck, nullptr);
  ASSERT_NE(constant, nullptr);
  Set(fleck, "base colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
  Set(fleck, "fleck colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0));
  for (bool fade : {true, false}) {
    SCOPED_TRACE(fade ? "analytic anti-aliasing" : "none");
    Set(fleck, "analytic anti aliasing", kv_cell_boolean(fade ? KI_TRUE : KI_FALSE));
    std::vector<float> rgb;
    {
      pov::MatteScene scene;
      scene.Reflectance(constant);
      const float light[3] = {0, 10, 0}, low[3] = {-4, -1, -4}, high[3] = {4, 1, 4};
      ASSERT_EQ(scene.Add(pov::Ground(4, 2), fleck, ""), 0u);
      ASSERT_EQ(scene.Light(light, 1, 0, low, high), 0u);
      ASSERT_EQ(scene.View(pov::Camera{{0, 5, 3}, {0, 0, 0}, 30, 32, 24}, true), 0u);
      ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
      rgb = scene.Pixels();
    }
    const auto [least, most] = std::minmax_element(rgb.begin(), rgb.end());
    if (fade) {
      EXPECT_GE(*least, 0.64f - 0.5f / 255) << "within the buffer's rounding";
      EXPECT_LE(*most, 0.76f + 0.5f / 255);
    } else {
      EXPECT_LT(*least, 0.3f) << "black flecks";
      EXPECT_GT(*most, 0.95f) << "the white base";
    }
  }
}

// The colours a surface's reflectance receives, unquantised.
std::vector<std::array<float, 3>> g_received;
KtStatus Receive(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  g_received.push_back({g.Co[0], g.Co[1], g.Co[2]});
  return 0;
}

// A wall seen head-on: every pixel covers (2 d tan(fov / 2) / height)² of it.
// The fade weight the colours carry gives the ratio back through the smooth
// step, which must be that closed-form area. White base and black flecks at
// coverage one half: flecks get 0.4 l of white, the base 1 - 0.4 l. The wall
// is no larger than the view, so that its vertices, which the pixels' world
// corners are interpolated from, keep the corners' precision.
TEST_F(FleckSnowTest, FleckRatioOnAWallSeenHeadOnIsTheWorldAreaOfAPixel) {
  namespace pov = velum_test::povray;
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "received colour", {0x7000000u}, {}, &Receive),
            0u);
  KtShader fleck = Make(KI_SHADER_CLASS_COLOUR, "fleck"), receiver = Make(KI_SHADER_CLASS_REFLECTANCE, "received colour");
  Set(fleck, "fuzz", kv_cell_float(0));
  Set(fleck, "coverage", kv_cell_float(0.5f));
  Set(fleck, "analytic anti aliasing", kv_cell_boolean(KI_TRUE));
  const double start = Data(fleck).uniforms[4].value.f32, end = Data(fleck).uniforms[5].value.f32;
  const double fov = 30, d = 0.047;
  const unsigned w = 32, h = 24;
  const double pixel = 2 * d * std::tan(fov / 2 * std::numbers::pi / 180) / h, area = pixel * pixel;
  ASSERT_GT(area, start + 0.2 * (end - start));  // inside the fade, where the step tells the ratio
  ASSERT_LT(area, start + 0.8 * (end - start));
  g_received.clear();
  {
    pov::MatteScene scene;
    scene.Reflectance(receiver);
    const float low[3] = {-0.02f, -0.015f, -0.001f}, high[3] = {0.02f, 0.015f, 0}, light[3] = {0, 0, 1};
    ASSERT_EQ(scene.Add(pov::Box(low, high), fleck, ""), 0u);
    ASSERT_EQ(scene.Light(light, 1, 0, low, high), 0u);
    ASSERT_EQ(scene.View(pov::Camera{{0, 0, float(d)}, {0, 0, 0}, fov, w, h}, true), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  }
  ASSERT_GE(g_received.size(), size_t(w) * h);
  for (const auto &c : g_received) {
    const double v = c[0], l = v <= 0.4 ? v / 0.4 : (1 - v) / 0.4;
    const double b = l <= 0.5 ? std::sqrt(l / 2) : 1 - std::sqrt((1 - l) / 2);  // the smooth step 2b², 1 - 2(1 - b)² undone
    const double ratio = start + b * (end - start);
    ASSERT_NEAR(ratio / area, 1, 1e-4) << "colour " << v;
  }
}

// glibc's generator seeded as the engine seeds its own.
float GlibcDraw() { return float(lrand48()) * (1.0f / 2147483648.0f); }

// The snow of a grid of pixels over a grey image.
struct Picture {
  std::vector<float> red;
};
Picture Snow(KtShader s, KtShaderGlobals *g, float grey, int n, float lo = 0, float hi = 1) {
  Picture p;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float xi = lo + (hi - lo) * (x + 0.5f) / n, yi = lo + (hi - lo) * (y + 0.5f) / n;
      g->xi = std::bit_cast<KtNat32>(xi), g->yi = std::bit_cast<KtNat32>(yi);
      g->Co[0] = g->Co[1] = g->Co[2] = grey;
      EXPECT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
      p.red.push_back(g->Co[0]);
    }
  return p;
}

TEST_F(FleckSnowTest, SnowFlagsAreTheSeededDrawsAgainstTheDensity) {
  KtShader s = Make(KI_SHADER_CLASS_FOREGROUND, "snow");
  Set(s, "random seed", kv_cell_int32(77));
  for (float density : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(density);
    Set(s, "flake density", kv_cell_float(density));
    const auto *record = static_cast<const KtNat8 *>(Data(s).uniforms[2].value.ptr);
    ASSERT_NE(record, nullptr);
    const KtNat8 *flags = record + 7 * sizeof(KtFloat);  // after radius², jitter, noise weight and frequency, colour
    srand48(77 | 0x4a0000);
    int on = 0;
    for (int i = 0; i < 127; ++i) {
      EXPECT_EQ(flags[i], density > GlibcDraw() ? 1 : 0) << i;
      on += flags[i];
    }
    if (density == 1) {
      EXPECT_EQ(on, 127);
    }
    if (density == 0) {
      const Picture p = Snow(s, g, 0.25f, 64);
      for (float r : p.red) ASSERT_EQ(r, 0.25f) << "no flake: the image as it was";
    }
  }
}

// One cell per layer (both scales 1): each pixel sees slot 0's flake
// twice, so with no noise its colour is 1 - A², A = 0.4 + 0.6 d²/r²
// inside the disc, with the disc's centre moved by the offsets glibc's
// draws give for the first instance's seed.
TEST_F(FleckSnowTest, SnowDiscsWithoutNoiseFollowTheirClosedForm) {
  KtShader s = Make(KI_SHADER_CLASS_FOREGROUND, "snow");
  Set(s, "random seed", kv_cell_int32(0));
  for (const char *scale : {"near scale", "far scale"}) Set(s, scale, kv_cell_float(1));
  Set(s, "noise amplitude", kv_cell_float(0));
  Set(s, "flake density", kv_cell_float(1));
  Set(s, "flake size", kv_cell_float(0.4f));
  srand48(0);  // the first loaded instance's seed draws the offsets
  const float ox = GlibcDraw() - 0.5f, oy = GlibcDraw() - 0.5f;
  const float r2 = 0.4f * (0.4f * 0.25f), jitter = 1 - 0.4f;
  const int n = 50;
  const Picture p = Snow(s, g, 0, n);
  int inside = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float xi = (x + 0.5f) / n, yi = (y + 0.5f) / n;
      const double fx = std::fmod(double(xi + jitter * ox) + 1, 1.0), fy = std::fmod(double(yi + jitter * oy) + 1, 1.0);
      const double d2 = (0.5 - fx) * (0.5 - fx) + (0.5 - fy) * (0.5 - fy);
      const double A = 0.4 + 0.6 * d2 / r2;
      const double want = d2 < r2 ? 1 - A * A : 0;
      inside += d2 < r2;
      EXPECT_NEAR(p.red[y * n + x], want, 2e-5) << x << "," << y;
    }
  EXPECT_GT(inside, 100) << "a disc of diameter 0.4 of the image";
}

TEST_F(FleckSnowTest, SnowAtNegativeCoordinatesStaysInItsSlots) {
  KtShader s = Make(KI_SHADER_CLASS_FOREGROUND, "snow");
  Set(s, "flake density", kv_cell_float(1));
  const Picture p = Snow(s, g, 0.5f, 40, -3.0f, 0.0f);
  int changed = 0;
  for (float r : p.red) {
    EXPECT_TRUE(r >= 0.5f && r <= 1.0f) << r;
    changed += r != 0.5f;
  }
  EXPECT_GT(changed, 0) << "flakes fall there too";
}

}  // namespace
}  // namespace slate_fleck_snow_test
