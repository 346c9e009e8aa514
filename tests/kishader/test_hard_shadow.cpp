// Hard shadows by shadow rays: the point-to-point test over the shadows
// module's first-ray call-back (a sphere occluder between the point and the
// light blocks it, one beside or behind the light does not), no ray tracer
// meaning no shadow, the interrupted render's status, and light method 8
// through a point light's illumination: the sample under test is the
// anti-aliasing state's while the ray is traced, and a blocked sample is
// not returned.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/light_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/shading_lights.h"
#include "ki/shading_rays.h"
#include "ki/status.h"
#include "shading_fixture.h"

namespace {

struct Occluder {
  KtFloat centre[3], radius;
};
std::vector<Occluder> g_occluders;
struct Asked {
  KtFloat origin[3], direction[3];
  KtDouble near, far;
  KtPoly skip;
  KtLightSample *under_test;
};
std::vector<Asked> g_asked;
KtShadingModuleContext *g_module = nullptr;

// 1.0 when the segment [near, far] of the ray meets an occluder.
KtFloat SphereShadow(const KtFloat o[3], const KtFloat d[3], KtDouble near, KtDouble far, KtPoly skip) {
  KtAAContextSet *set = kv_si_aa_set(g_module);
  g_asked.push_back({{o[0], o[1], o[2]}, {d[0], d[1], d[2]}, near, far, skip, set ? set->light_sample : nullptr});
  for (const Occluder &s : g_occluders) {
    double oc[3], b = 0, c = -double(s.radius) * s.radius;
    for (int i = 0; i < 3; ++i) {
      oc[i] = o[i] - s.centre[i];
      b += oc[i] * d[i];
      c += oc[i] * oc[i];
    }
    const double disc = b * b - c;
    if (disc < 0) continue;
    const double t0 = -b - std::sqrt(disc), t1 = -b + std::sqrt(disc);
    if (t1 >= near && t0 <= far) return 1.0f;
  }
  return 0.0f;
}

class HardShadowTest : public kishader_test::ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g_module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    ASSERT_NE(g_module, nullptr);
    saved_ = *g_module;
    g_occluders.clear();
    g_asked.clear();
  }
  void TearDown() override {
    g_module->rt_shadows_01 = saved_.rt_shadows_01;
    g_module->render_status = saved_.render_status;
    g_module->ray_trace_support = saved_.ray_trace_support;
    g_module->ray_tracer_connected = saved_.ray_tracer_connected;
    for (KtGenericLight *l : made_) KiLightGenericLightDestroy(l);
    kishader_test::g_lamp_at.clear();
    ShadingTest::TearDown();
  }
  static void ConnectShadows() {
    g_module->rt_shadows_01 = reinterpret_cast<KtFunc>(&SphereShadow);
    g_module->ray_trace_support = 1;
    g_module->ray_tracer_connected = 1;
  }
  // A shadow-casting point light at (0, 10, 0) with hard shadows.
  KtGenericLight *Lamp() {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
    EXPECT_NE(l, nullptr);
    made_.push_back(l);
    l->shader = reinterpret_cast<KtShader>(l);  // the lamp table's key
    kishader_test::g_lamp_at[l->shader] = {0, 10, 0};
    l->colour[0] = l->colour[1] = l->colour[2] = 1;
    l->shadows_on = 1;
    l->shadow_type = 2;
    l->transparent_shadow = 0;
    EXPECT_EQ(KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&kishader_test::LampCreate)),
              0u);
    return l;
  }
  KtShadingModuleContext saved_{};
  std::vector<KtGenericLight *> made_;
};

const KtFloat kOrigin[3] = {0, 0, 0}, kUp[3] = {0, 1, 0};

TEST_F(HardShadowTest, WithoutARayTracerNothingBlocks) {
  g_occluders = {{{0, 5, 0}, 1}};
  KtFloat factor = -1;
  EXPECT_EQ(KiLightPointToPointHardShadow(nullptr, kOrigin, kUp, 0, 10, &factor), 0u);
  EXPECT_EQ(factor, 1.0f);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(KiLightPointToPointHardShadow(nullptr, nullptr, kUp, 0, 10, &factor), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(HardShadowTest, AnOccluderBetweenThePointAndTheLightBlocksIt) {
  ConnectShadows();
  const struct {
    Occluder occluder;
    KtFloat factor;
  } cases[] = {
      {{{0, 5, 0}, 1}, 0},     // between
      {{{0, 12, 0}, 1}, 1},    // behind the light
      {{{3, 5, 0}, 1}, 1},     // beside the segment
      {{{0, -2, 0}, 1}, 1},    // behind the point
      {{{0.9f, 5, 0}, 1}, 0},  // grazing the segment
  };
  int polygon = 0;
  for (const auto &c : cases) {
    g_occluders = {c.occluder};
    g_asked.clear();
    KtFloat factor = -1;
    ASSERT_EQ(KiLightPointToPointHardShadow(&polygon, kOrigin, kUp, 0, 10, &factor), 0u);
    EXPECT_EQ(factor, c.factor) << c.occluder.centre[0] << ", " << c.occluder.centre[1];
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].near, 0.0);
    EXPECT_EQ(g_asked[0].far, 10.0);
    EXPECT_EQ(g_asked[0].skip, reinterpret_cast<KtPoly>(&polygon)) << "the shaded polygon is skipped";
  }
}

TEST_F(HardShadowTest, AnInterruptedRenderAddsItsBitToTheStatus) {
  ConnectShadows();
  KtNat32 word = KV_SI_INTERRUPTED;
  g_module->render_status = &word;
  g_occluders = {{{0, 5, 0}, 1}};
  KtFloat factor = -1;
  EXPECT_EQ(KiLightPointToPointHardShadow(nullptr, kOrigin, kUp, 0, 10, &factor), KV_SI_INTERRUPTED);
  EXPECT_EQ(factor, 0.0f) << "the factor found so far stays";
}

// Method 8 is a light's default hard shadow; through the point-like
// illumination a blocked sample is dropped and a free one keeps its colour.
TEST_F(HardShadowTest, PointLightsCastHardShadowsThroughMethodEight) {
  ConnectShadows();
  KtGenericLight *l = Lamp();
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  EXPECT_EQ(KiLightGetMethod(l, KI_LIGHT_METHOD_HARD_SHADOW), reinterpret_cast<KtFunc>(&KiLightEvaluateHardShadow));
  EXPECT_EQ(l->shadow_method, reinterpret_cast<KtFunc>(&KiLightEvaluateHardShadow));
  auto illuminate = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  ASSERT_NE(illuminate, nullptr);
  const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 1, 0};
  int polygon = 0;
  for (bool blocked : {true, false}) {
    SCOPED_TRACE(blocked);
    g_occluders.clear();
    if (blocked) g_occluders.push_back({{0, 5, 0}, 1});
    g_asked.clear();
    KtLightSample *out = nullptr;
    ASSERT_EQ(illuminate(l, 1, nullptr, &polygon, P, N, 0, 1, 0.1f, &out, nullptr), 0u);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].far, 10.0) << "to the light";
    EXPECT_EQ(g_asked[0].direction[1], 1.0f);
    EXPECT_EQ(g_asked[0].skip, reinterpret_cast<KtPoly>(&polygon));
    ASSERT_NE(kv_si_aa_set(g_module), nullptr);
    EXPECT_EQ(g_asked[0].under_test, &l->context.embedded) << "the sample under test while it is traced";
    EXPECT_EQ(kv_si_aa_set(g_module)->light_sample, nullptr) << "and no longer after";
    if (blocked) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->visibility, 1.0f);
      EXPECT_EQ(out->colour[1], 1.0f);
    }
  }
  // A light's own hard-shadow method wins over the default.
  KtGenericLight *own = Lamp();
  const KtFunc mine = reinterpret_cast<KtFunc>(&SphereShadow);
  ASSERT_EQ(KiLightSetMethod(own, KI_LIGHT_METHOD_HARD_SHADOW, mine), 0u);
  ASSERT_EQ(KiLightGenericLightInitialise(own), 0u);
  EXPECT_EQ(KiLightGetMethod(own, KI_LIGHT_METHOD_HARD_SHADOW), mine);
}

}  // namespace
