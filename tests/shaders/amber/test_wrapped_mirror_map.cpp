// The Amber "wrapped mirror map" reflectance: where its map is dark the
// surface does not mirror (no ray is even asked for), where it is white it
// mirrors by the full mirror factor; the derived slots by the image's
// depth and the softness; and the scatter entry's events against the
// thresholds a + d + g + m splits into, by a chi-square test of 10^5 draws.
//
// A recording ray shader stands in for the ray tracer behind the shading
// module's ray call-back: it records the weights asked for and answers white.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/shading_optics.h"
#include "shaders/amber/wrapped_map_fixture.h"
#include "support/allocation_failure.h"

namespace {

using amber_test::g_rays;

class WrappedMirrorMapTest : public amber_test::WrappedMapTest {
 protected:
  KtShader Make(float a, float d, float sp, float m) {
    KtShader s = Keep(KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map"));
    if (!s) return nullptr;
    Set(s, "ambient factor", a);
    Set(s, "diffuse factor", d);
    Set(s, "specular factor", sp);
    Set(s, "mirror factor", m);
    return s;
  }
};

TEST_F(WrappedMirrorMapTest, OnlyTheMapsWhiteHalfMirrors) {
  for (KtNat32 depth : {24u, 32u}) {
    SCOPED_TRACE(depth);
    KtShader s = Make(0, 0, 0, 0.7f);
    SetImage(s, HalfImage(depth));
    Set(s, "softness", 0);  // point samples: no footprint reaches across the edge
    for (float v : {0.2f, 0.6f}) {
      Shade(s, 0.25f, v);
      EXPECT_TRUE(g_rays.empty()) << "black: no reflected ray";
      EXPECT_EQ(g->Co[0], 0.0f);
      Shade(s, 0.75f, v);
      ASSERT_EQ(g_rays.size(), 1u);
      EXPECT_NEAR(g_rays[0], 0.7, 1e-6);
      EXPECT_NEAR(g->Co[1], 0.7f, 1e-6f);
      Shade(s, 1.75f, v);  // the map repeats over (s, t)
      EXPECT_EQ(g_rays.size(), 1u);
    }
    if (depth == 32) {  // the alpha channel is dark where the colour is white
      KtData on = kv_cell_boolean(KI_TRUE);
      ASSERT_EQ(KiShaderSetArg(s, "use alpha channel", &on), 0u);
      Shade(s, 0.75f, 0.5f);
      EXPECT_TRUE(g_rays.empty());
      Shade(s, 0.25f, 0.5f);
      EXPECT_EQ(g_rays.size(), 1u);
    }
  }
  // Without a map the mirror factor acts alone.
  KtShader bare = Make(0, 0, 0, 0.4f);
  Shade(bare, 0.25f, 0.5f);
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_NEAR(g_rays[0], 0.4, 1e-6);
  EXPECT_EQ(Uniform(bare, 2).value.ptr, nullptr);
  EXPECT_EQ(Uniform(bare, 4).value.n32, 1u);
  EXPECT_EQ(KvShaderGetData(bare)->args[13].value.ptr, nullptr) << "shader image ptr";
}

TEST_F(WrappedMirrorMapTest, TheSlotsFollowTheImageAndTheSoftness) {
  struct Depth {
    KtNat32 depth, channels;
  };
  for (Depth c : {Depth{24, 3}, Depth{32, 4}, Depth{8, 1}}) {
    KtShader s = Make(0.1f, 0.1f, 0.8f, 0.8f);
    KtImage *im = HalfImage(c.depth);
    SetImage(s, im);
    KtData on = kv_cell_boolean(KI_TRUE);
    ASSERT_EQ(KiShaderSetArg(s, "use alpha channel", &on), 0u);
    Shade(s, 0.5f, 0.5f);
    EXPECT_EQ(Uniform(s, 4).value.n32, c.channels) << c.depth;
    EXPECT_EQ(Uniform(s, 5).value.boolean != 0, c.channels == 4) << c.depth;
    EXPECT_EQ(KvShaderGetData(s)->args[13].value.ptr, im) << "shader image ptr";
  }
  struct Softness {
    float softness, factor;
  };
  for (Softness c : {Softness{0.0005f, 0}, Softness{1.00005f, 1}, Softness{2, 0.5f}, Softness{1, 1}, Softness{4, 0.25f}}) {
    KtShader s = Make(0.1f, 0.1f, 0.8f, 0.8f);
    Set(s, "softness", c.softness);
    Set(s, "roughness", 0.1f);
    Shade(s, 0, 0);
    EXPECT_FLOAT_EQ(Uniform(s, 0).value.f32, c.factor) << c.softness;
    EXPECT_FLOAT_EQ(Uniform(s, 1).value.f32, 10.0f);
    EXPECT_FLOAT_EQ(KvShaderGetData(s)->args[15].value.f32, 0.1f) << "reflectance kd";
    EXPECT_EQ(KvShaderGetData(s)->flags[8] & 1u, 1u);
  }
  // A file that cannot be read: no texture, one channel, but the name kept.
  KtShader s = Make(0, 0, 0, 0.5f);
  KtData name = kv_cell_string("no such mirror map.png");
  ASSERT_EQ(KiShaderSetArg(s, "file name", &name), 0u);
  Shade(s, 0.5f, 0.5f);
  EXPECT_EQ(Uniform(s, 2).value.ptr, nullptr);
  EXPECT_EQ(Uniform(s, 4).value.n32, 1u);
  ASSERT_NE(KvShaderGetData(s)->args[14].value.str, nullptr);
  EXPECT_STREQ(KvShaderGetData(s)->args[14].value.str, "no such mirror map.png");
  EXPECT_EQ(g_rays.size(), 1u) << "the mirror factor alone";
}

// The map's texture and space are made at the reset after the image is
// set: with any of their allocations refused the reset leaves the slot it
// could not fill null (and nothing behind), and shading then skips the
// map: in the map's black half, where the whole map gives no reflection,
// the mirror factor acts alone. Served in full, the black half reflects
// nothing.
TEST_F(WrappedMirrorMapTest, AMapThatCannotBeMadeIsSkipped) {
  KtImage *im = HalfImage(24);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map");
    ASSERT_NE(s, nullptr);
    Set(s, "mirror factor", 0.7f);
    Set(s, "softness", 0);
    SetImage(s, im);
    run.Armed([&] {
      const KtStatus reset = KiShaderReset(s);
      const bool made = Uniform(s, 2).value.ptr && Uniform(s, 3).value.ptr;
      return reset | (made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY);
    });
    const bool made = Uniform(s, 2).value.ptr && Uniform(s, 3).value.ptr;
    Shade(s, 0.25f, 0.5f, false);  // as the reset left it
    if (made) {
      EXPECT_TRUE(g_rays.empty()) << run.point() << ": the black half";
    } else {
      ASSERT_EQ(g_rays.size(), 1u) << run.point();
      EXPECT_NEAR(g_rays[0], 0.7, 1e-6) << run.point() << ": the mirror factor alone";
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
}

// 10^6 events drawn inside a prescatter bracket against the fractions
// 0.1, 0.2, 0.3 and 0.4 of a + d + g + m: chi-square with three degrees of
// freedom below 16.27 (p > 0.001). (The shading generator's first 10^5
// numbers from its fixed seed alone give 21, a one-in-10^4 stretch; its
// first 10^6 give 1.5.)
TEST_F(WrappedMirrorMapTest, ScatterEventsFollowTheThresholds) {
  KtShader s = Make(0.1f, 0.2f, 0.3f, 0.4f);
  Set(s, "roughness", 0.01f);
  Shade(s, 0, 0);
  float I[3] = {0.6f, 0, -0.8f}, out[3], weight[3] = {-1, -1, -1};
  KtNat32 event = KI_SCATTER_ALLOW_REFLECTION;
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, I, out, &event, weight), 0u);
  EXPECT_EQ(event, 0u) << "outside a bracket without the glossy bit: no event";
  event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, I, out, &event, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_SPECULAR_REFLECTION);
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  const KtNat32 kinds[4] = {KI_SCATTER_ABSORBED, KI_SCATTER_DIFFUSE, KI_SCATTER_SPECULAR_REFLECTION,
                            KI_SCATTER_MIRROR_REFLECTION};
  const double expected[4] = {0.1, 0.2, 0.3, 0.4};
  double count[4] = {0, 0, 0, 0};
  constexpr int kDraws = 1000000;
  for (int k = 0; k < kDraws; ++k) {
    float in[3] = {I[0], I[1], I[2]};
    event = KI_SCATTER_ALLOW_REFLECTION;
    ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, weight), 0u);
    int i = 0;
    while (i < 4 && kinds[i] != event) ++i;
    ASSERT_LT(i, 4) << std::hex << event;
    ++count[i];
    if (event == KI_SCATTER_MIRROR_REFLECTION) {
      EXPECT_NEAR(out[0], 0.6f, 1e-6f);
      EXPECT_NEAR(out[2], 0.8f, 1e-6f);
    }
  }
  double chi2 = 0;
  for (int i = 0; i < 4; ++i) chi2 += std::pow(count[i] - kDraws * expected[i], 2) / (kDraws * expected[i]);
  EXPECT_LT(chi2, 16.27) << count[0] << " " << count[1] << " " << count[2] << " " << count[3];
  event = 8;  // no reflection asked for
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, I, out, &event, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_ABSORBED);
  ASSERT_EQ(KiShaderPostscatter(s), 0u);
  EXPECT_EQ(KvShaderGetData(s)->args[17].value.ptr, nullptr) << "scatter data freed";
  // All factors 0: every draw absorbed.
  KtShader none = Make(0, 0, 0, 0);
  Shade(none, 0, 0);
  ASSERT_EQ(KiShaderPrescatter(none), 0u);
  const auto *t = static_cast<const float *>(KvShaderGetData(none)->args[17].value.ptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 2.0f);
  for (int k = 0; k < 100; ++k) {
    event = KI_SCATTER_ALLOW_REFLECTION;
    ASSERT_EQ(KiShaderScatter(none, g, nullptr, 0, I, out, &event, weight), 0u);
    ASSERT_EQ(event, KI_SCATTER_ABSORBED);
  }
  ASSERT_EQ(KiShaderPostscatter(none), 0u);
  float integral = 0;
  ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, I, &integral), 0u);
  EXPECT_NEAR(integral, 2 * 3.14159265358979 / 102, 1e-6);
}

// A shading normal bent past the horizon of the incident direction is
// pulled back as KiClampNormal(N, I, Ng) pulls it, by the shade, scatter
// and scatter integral entries alike.
TEST_F(WrappedMirrorMapTest, TheNormalIsClampedAgainstTheIncidentDirection) {
  KtShader s = Make(0, 0, 0, 0);
  Shade(s, 0, 0);
  const float bent[3] = {-0.96f, 0, 0.28f}, I[3] = {-0.6f, 0, -0.8f};  // N . I > 0 > Ng . I
  float expected[3] = {bent[0], bent[1], bent[2]};
  const float Ng[3] = {0, 0, 1};
  KiClampNormal(expected, I, Ng);
  ASSERT_GT(std::fabs(expected[0] - bent[0]), 1e-3f) << "the case must clamp";
  const auto bend = [&] {
    Place(0, 0);
    for (int i = 0; i < 3; ++i) g->N[i] = bent[i], g->unitI[i] = g->I[i] = I[i];
  };
  const auto expect_clamped = [&](const char *entry) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->N[i], expected[i], 1e-6f) << entry << " " << i;
  };
  bend();
  ASSERT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
  expect_clamped("shade");
  bend();
  float in[3] = {I[0], I[1], I[2]}, out[3], weight[3];
  KtNat32 event = 8;  // no reflection asked for
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, weight), 0u);
  expect_clamped("scatter");
  bend();
  float integral = 0;
  ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, in, &integral), 0u);
  expect_clamped("scatter integral");
}

}  // namespace
