// The Slate "depth cue" and "fog" foregrounds: each against its closed
// form on a table of distances and arguments (the fade length of a far
// before the near, the fog's floor, the rate of a zero distance, the
// background cut-off raised to 100000 and following the view's far clip,
// the path distance through transparent surfaces), the global gamma on the
// colours they fade to, and a fogged black ground ray traced by the full
// tracer against POV-Ray 3.7's `fog { fog_type 1 }` of the same scene.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

class FadeForegroundTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *arg, KtData cell) { ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg; }
  // Co after the shader runs on a point of that colour at modI m and path distance p (no reset).
  std::array<float, 3> Shade(KtShader s, float m, float colour[3], float p = 0) {
    for (int i = 0; i < 3; ++i) g->Co[i] = colour[i];
    g->modI = m;
    g->ray_length_book = p;
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;

 private:
  std::vector<KtShader> made_;
};

TEST_F(FadeForegroundTest, DepthCueFadesLinearlyBetweenNearAndFar) {
  struct Case {
    const char *what;
    float near_distance, far_distance, m, k;  // k: the share of the background colour
  };
  const Case cases[] = {
      {"defaults: a quarter of the way", 0, 1000, 250, 0.25f},
      {"defaults: at the eye", 0, 1000, 0, 0},
      {"defaults: exactly at far", 0, 1000, 1000, 1},
      {"defaults: past far", 0, 1000, 5000, 1},
      {"a far before the near fades over one unit", 10, 5, 10.5f, 0.5f},
      {"... and is all background past near + 1", 10, 5, 11.25f, 1},
      {"exactly at the near keeps its colour", 10, 30, 10, 0},
      {"before the near", 10, 30, 3, 0},
      {"a negative near (past its range, written in place) acts as 0", -50, 100, 25, 0.25f},
  };
  KtShader s = Make("depth cue");
  Set(s, "background colour", kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.4f, 1.0f));
  const float bg[3] = {0.2f, 0.4f, 1.0f};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Set(s, "near", kv_cell_float(c.near_distance < 0 ? 0 : c.near_distance));
    Set(s, "far", kv_cell_float(c.far_distance));
    KvShaderGetData(s)->args[0].value.f32 = c.near_distance;  // the range refuses a negative near
    ASSERT_EQ(KiShaderReset(s), 0u);
    float colour[3] = {0.9f, 0.1f, 0.5f};
    const std::array<float, 3> out = Shade(s, c.m, colour);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], colour[i] + (bg[i] - colour[i]) * c.k, 1e-6f) << i;
    for (int i = 0; i < 3 && c.k == 0; ++i) EXPECT_EQ(out[i], colour[i]) << "exactly its own colour";
  }
  // "far" reaches the shading only through the next reset.
  Set(s, "near", kv_cell_float(0));
  Set(s, "far", kv_cell_float(1000));
  ASSERT_EQ(KiShaderReset(s), 0u);
  Set(s, "far", kv_cell_float(500));
  float black[3] = {0, 0, 0};
  EXPECT_NEAR(Shade(s, 250, black)[2], 0.25f, 1e-6f) << "before the reset";
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_NEAR(Shade(s, 250, black)[2], 0.5f, 1e-6f) << "after it";
}

TEST_F(FadeForegroundTest, FogFollowsItsClosedForm) {
  struct Case {
    const char *what;
    float distance, max_density;
    bool ignore;
    float m, p;
    double kept;  // the share of the point's own colour
  };
  const double e1 = std::exp(-1.0);
  const Case cases[] = {
      {"defaults: one distance keeps e^-1", 1000, 1, true, 1000, 0, e1},
      {"at the eye", 1000, 1, true, 0, 0, 1},
      {"max density 0.25 caps the fog", 1000, 0.25f, true, 50000, 0, 0.75},
      {"... below the cap the fog as it is", 1000, 0.25f, true, 100, 0, std::exp(-0.1)},
      {"max density 0 leaves the colour", 1000, 0, true, 50000, 0, 1},
      {"distance 0 fogs at the rate 1", 0, 1, true, 2, 0, std::exp(-2.0)},
      {"the path distance when longer", 1000, 1, true, 100, 2000, std::exp(-2.0)},
      {"modI when longer", 1000, 1, true, 2000, 100, std::exp(-2.0)},
      {"past the cut-off: left alone", 1000, 1, true, 200000, 0, 1},
      {"exactly at the cut-off: fogged", 100000, 1, true, 100000, 0, e1},
      {"below the cut-off: fogged", 90000, 1, true, 90000, 0, e1},
      {"ignore background off: fogged past the cut-off", 200000, 1, false, 200000, 0, e1},
  };
  KtShader s = Make("fog");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Set(s, "distance", kv_cell_float(c.distance));
    Set(s, "max density", kv_cell_float(c.max_density));
    Set(s, "ignore background", kv_cell_boolean(c.ignore ? KI_TRUE : KI_FALSE));
    ASSERT_EQ(KiShaderReset(s), 0u);
    float black[3] = {0, 0, 0}, grey[3] = {0.5f, 0.25f, 0.75f};
    const std::array<float, 3> b = Shade(s, c.m, black, c.p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], 1 - c.kept, 2e-6) << i;  // white fog
    const std::array<float, 3> o = Shade(s, c.m, grey, c.p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], 1 + (grey[i] - 1) * c.kept, 2e-6) << i;
    for (int i = 0; i < 3 && c.kept == 1; ++i) EXPECT_EQ(o[i], grey[i]) << "untouched";
  }
  // The defaults turn a black point at 1000 into 0.6321 grey.
  Set(s, "distance", kv_cell_float(1000));
  Set(s, "max density", kv_cell_float(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  float black[3] = {0, 0, 0};
  EXPECT_NEAR(Shade(s, 1000, black)[1], 0.6321f, 5e-5f);
}

TEST_F(FadeForegroundTest, FogCutOffIsTheViewsFarClipReadAtReset) {
  KtShader s = Make("fog");
  KtView before = KiViewGet(), v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewSet(v), 0u);
  struct Case {
    double far_clip;
    float m;
    bool fogged;
  };
  const Case cases[] = {{50000, 200000, false}, {50000, 90000, true}, {50000, 100000, true},
                        {300000, 250000, true}, {300000, 300001, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "far " << c.far_clip << ", modI " << c.m);
    ASSERT_EQ(KiViewSetClipping(v, 1, c.far_clip), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);  // no argument changed: the reset alone reads the clip
    float black[3] = {0, 0, 0};
    EXPECT_EQ(Shade(s, c.m, black)[0] > 0, c.fogged);
  }
  // A later change of the clip reaches the shading only at the next reset.
  ASSERT_EQ(KiViewSetClipping(v, 1, 50000), 0u);
  float black[3] = {0, 0, 0};
  EXPECT_GT(Shade(s, 250000, black)[0], 0) << "still the cut-off of 300000";
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(Shade(s, 250000, black)[0], 0) << "the cut-off of 100000";
  KiViewSet(before);
  KiViewDestroy(v);
}

TEST_F(FadeForegroundTest, GlobalGammaCorrectsTheColoursFadedTo) {
  KtShader cue = Make("depth cue"), fog = Make("fog");
  Set(fog, "ignore background", kv_cell_boolean(KI_FALSE));
  struct Case {
    bool on;
    float power, want;
  };
  for (const Case &c : {Case{false, 2, 0.5f}, Case{true, 1, 0.5f}, Case{true, 2, 0.25f}}) {
    SCOPED_TRACE(testing::Message() << "gamma " << c.on << " power " << c.power);
    KtData on = kv_cell_boolean(c.on ? KI_TRUE : KI_FALSE), power = kv_cell_float(c.power);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &on), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &power), 0u);
    // Set again each time: the database runs the uniforms after a change only.
    Set(cue, "background colour", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f));
    Set(fog, "fog colour", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f));
    ASSERT_EQ(KiShaderReset(cue), 0u);
    ASSERT_EQ(KiShaderReset(fog), 0u);
    float white[3] = {1, 1, 1};
    EXPECT_NEAR(Shade(cue, 5000, white)[0], c.want, 1e-6f);
    EXPECT_NEAR(Shade(fog, 1e6f, white)[0], c.want, 1e-6f) << "all fog, ignore background off";
  }
  KtData off = kv_cell_boolean(KI_FALSE), one = kv_cell_float(1);
  KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off);
  KiControlSet(KI_CONTROL_SHADING_GAMMA, &one);
}

// A black ground under a white fog of distance 4: every pixel is
// 1 - e^(-d / 4) of the ray's length d in both pictures (the sky, beyond
// any length, white in both). POV-Ray samples pixel centres and the full
// tracer pixel corners: the rows at the horizon, where the length jumps,
// are left out.
TEST_F(FadeForegroundTest, FoggedGroundMatchesPovRay) {
  namespace pov = velum_test::povray;
  constexpr unsigned kW = 64, kH = 48;
  KtShader fog = Make("fog");
  Set(fog, "distance", kv_cell_float(4));
  Set(fog, "ignore background", kv_cell_boolean(KI_FALSE));
  std::vector<float> ours;
  pov::Picture peer;
  std::string why;
  {
    pov::MatteScene scene;
    const float black[3] = {0, 0, 0}, light[3] = {0, 5, 0}, low[3] = {-10, -1, -10}, high[3] = {10, 1, 10};
    ASSERT_EQ(scene.Add(pov::Ground(10, 2), black), 0u);
    ASSERT_EQ(scene.Light(light, 1, 0, low, high), 0u);
    const pov::Camera camera{{0, 1, 3}, {0, 0, -3}, 50, kW, kH};
    ASSERT_EQ(scene.View(camera, true), 0u);
    ASSERT_EQ(KiForegroundSet(fog), 0u);
    KtData threads = kv_cell_int32(-2);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    KiForegroundSet(nullptr);
    ours = scene.Pixels();
    std::ostringstream text;
    scene.WritePov(text, "", "");
    text << "fog { fog_type 1 distance 4 color rgb <1, 1, 1> }\n";
    if (access(VELUM_POVRAY, X_OK) == 0) {
      ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, text.str(), kW, kH, &peer, &why)) << why;
    }
  }
  ASSERT_EQ(ours.size(), size_t(3) * kW * kH);
  EXPECT_GT(ours[3 * (size_t(kH - 1) * kW + kW / 2)], 0.1f) << "the near ground is fogged";
  EXPECT_LT(ours[3 * (size_t(kH - 1) * kW + kW / 2)], 0.9f) << "but not hidden";
  if (peer.rgb.empty()) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: the peer picture was not compared";
  ASSERT_EQ(peer.rgb.size(), ours.size());
  size_t judged = 0, off = 0;
  for (unsigned y = 0; y < kH; ++y) {
    // The horizon and its neighbours: where the ray's length changes fastest.
    bool steep = false;
    for (unsigned x = 0; x < kW && !steep; ++x)
      for (int dy : {-1, 1}) {
        const int yy = int(y) + dy;
        if (yy < 0 || yy >= int(kH)) continue;
        steep |= std::fabs(peer.rgb[3 * (size_t(yy) * kW + x)] - peer.rgb[3 * (size_t(y) * kW + x)]) > 4;
      }
    if (steep) continue;
    for (unsigned x = 0; x < kW; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = 3 * (size_t(y) * kW + x) + k;
        ++judged;
        off += std::fabs(ours[i] * 255 - peer.rgb[i]) > 2.0f;
      }
  }
  EXPECT_GT(judged, size_t(3) * kW * kH / 2) << "most rows compared";
  EXPECT_EQ(off, 0u) << "channels further than 2/255 from POV-Ray's, of " << judged;
}

}  // namespace
