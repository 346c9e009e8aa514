// Transparent shadows by shadow rays: a fake shadow-ray tracer answers
// stacks of square layers across the ray toward the light, each with a
// material whose shaders this file writes. k layers of transmittance t
// give t^k up to the walk's limit of 256 blockers and no light beyond
// (reported once); the layers are shaded from the farthest back with the
// globals the walk sets; an opaque layer stops the light unshaded; weights
// above 1 are limited. Light methods 10 and 9 through the same tracer,
// and the ray-traced shadow render through stand-ins for the ray-trace
// core and the scan-line renderer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "kishader/rays_fixture.h"
#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_private.h"
#include "kishader/shadows/shadows_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/shading_material.h"
#include "ki/module.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_modules.h"

namespace {

// What the blockers' shaders leave, and what they saw.
KtFloat g_shadow_alpha = 1, g_kt = 0, g_co[3] = {1, 1, 1};
struct Shaded {
  KtFloat Pw_y, E_y, unitI_y, weight;
  KtNat32 inside_shadow, shadow_shading;
  KtLightSample *under_test;  // what the light-evaluation footprints project through
};
std::vector<Shaded> g_shaded;
KtShadingModuleContext *g_shadow_module = nullptr;

KtStatus LayerTransparency(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtAAContextSet *set = kv_si_aa_set(g_shadow_module);
  g_shaded.push_back({g->Pw[1], g->E[1], g->unitI[1], g->weight, g->inside_shadow, g_shadow_module->shadow_shading,
                      set ? set->light_sample : nullptr});
  g->alpha = g_shadow_alpha;
  g->glob_kt = std::bit_cast<KtNat32>(g_kt);
  return 0;
}
KtStatus LayerColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  for (int i = 0; i < 3; ++i) g->Co[i] = g_co[i];
  return 0;
}
KtStatus NoShade(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }

// The fake tracer: layers are squares y = const across the ray; the first
// ray and each continuing one report the nearest layer in (origin +
// start, origin + end] and make it the last hit.
struct Layer {
  KtFloat y;
  KtPrim primitive;
};
std::vector<Layer> g_layers;
fake_ray_core::Hit g_shadow_hit;
struct ShadowTraced {
  bool first;
  KtFloat from_y;
  KtDouble start, end;
  KtLightSample *under_test;
};
std::vector<ShadowTraced> g_shadow_traced;

KtFloat Trace(bool first, const KtFloat o[3], const KtFloat d[3], KtDouble start, KtDouble end) {
  KtAAContextSet *set = kv_si_aa_set(g_shadow_module);
  g_shadow_traced.push_back({first, o[1], start, end, set ? set->light_sample : nullptr});
  EXPECT_EQ(d[1], 1.0f);
  g_shadow_hit = {};
  for (const Layer &l : g_layers) {
    const double t = double(l.y) - o[1];
    if (t > std::max(start, 1e-4) && t <= end + 1e-4) {
      g_shadow_hit.primitive = l.primitive;
      g_shadow_hit.polygon = kishader_test::FirstPolygonOf(l.primitive);
      g_shadow_hit.point[0] = o[0], g_shadow_hit.point[1] = l.y, g_shadow_hit.point[2] = o[2];
      return 1.0f;
    }
  }
  return 0.0f;
}
KtFloat FirstRay(const KtFloat o[3], const KtFloat d[3], KtDouble start, KtDouble end, KtPoly) {
  return Trace(true, o, d, start, end);
}
KtFloat NextRay(const KtFloat o[3], const KtFloat d[3], KtDouble start, KtDouble end, KtPoly) {
  return Trace(false, o, d, start, end);
}
KtStatus LastHit(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) noexcept {
  *primitive = g_shadow_hit.primitive;
  *polygon = g_shadow_hit.polygon;
  for (int i = 0; i < 3; ++i) point[i] = g_shadow_hit.point[i];
  return 0;
}

constexpr KtFloat kFrom[3] = {0.25f, 0, 0.25f}, kShadowUp[3] = {0, 1, 0};

class RtShadowTest : public kishader_test::RaysTest {
 protected:
  void SetUp() override {
    RaysTest::SetUp();
    g_shadow_module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    ASSERT_NE(g_shadow_module, nullptr);
    saved_ = *g_shadow_module;
    Connect();
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TRANSPARENCY, "layer", {}, LayerTransparency), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_COLOUR, "layer colour", {}, LayerColour), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_REFLECTANCE, "clear", {}, NoShade), 0u);
    g_shadow_alpha = 1, g_kt = 0, g_co[0] = g_co[1] = g_co[2] = 1;
    g_layers.clear();
    g_shadow_traced.clear();
    g_shaded.clear();
  }
  void TearDown() override {
    g_shadow_module->rt_shadows_01 = saved_.rt_shadows_01;
    g_shadow_module->rt_shadows_02 = saved_.rt_shadows_02;
    g_shadow_module->rt_intersect = saved_.rt_intersect;
    g_shadow_module->render_status = saved_.render_status;
    g_layers.clear();
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    for (KtGenericLight *l : lights_) KiLightGenericLightDestroy(l);
    RaysTest::TearDown();
  }
  // The fake tracer in the module's slots (an update binds the core's).
  static void Connect() {
    g_shadow_module->rt_shadows_01 = reinterpret_cast<KtFunc>(&FirstRay);
    g_shadow_module->rt_shadows_02 = reinterpret_cast<KtFunc>(&NextRay);
    g_shadow_module->rt_intersect = reinterpret_cast<KtFunc>(&LastHit);
  }
  // A material of the layer shaders; transparent flags the transparency
  // shader as letting light through, reflectance1 is the reflectance's
  // flag word of kind 1.
  KtMaterial Material(bool transparent, KtNat32 reflectance1 = 0) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    KtShader t = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "layer");
    const KtNat32 word = transparent ? 1 : 0;
    EXPECT_EQ(KvShaderSetFlags(t, 1, &word), 0u);
    KtShader c = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "layer colour");
    KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "clear");
    EXPECT_EQ(KvShaderSetFlags(r, 1, &reflectance1), 0u);
    for (KtShader s : {t, c, r}) {
      EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
      KiShaderDestroy(s);
    }
    return m;
  }
  // k layers at y = 1 .. k, each a square around the ray.
  void Layers(KtNat32 k, KtMaterial m) {
    for (KtNat32 i = 1; i <= k; ++i) {
      const KtFloat y = KtFloat(i);
      KtPrim p = Polygon({{-1, y, -1}, {1, y, -1}, {1, y, 1}, {-1, y, 1}});
      KiPrimitiveSetMaterial(p, m);
      g_layers.push_back({y, p});
    }
  }
  KtGenericLight *Light() {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
    EXPECT_NE(l, nullptr);
    lights_.push_back(l);
    return l;
  }
  KtShadingModuleContext saved_{};
  std::vector<KtMaterial> materials_;
  std::vector<KtGenericLight *> lights_;
};

// t^k through k layers of transmittance t, up to 256 layers; a 257th
// blocks the light, leaves the colour alone and is reported once.
TEST_F(RtShadowTest, StackedLayersMultiplyTheirTransmittanceUpToTheLimit) {
  velum_test::DiagnosticRecorder diagnostics;
  Connect();
  const struct {
    KtFloat alpha;
    KtNat32 layers;
  } cases[] = {{0.01f, 0}, {0.2f, 1}, {0.01f, 2}, {0.01f, 17}, {0.01f, 256}, {0.01f, 257}, {0.5f, 300}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers of alpha " << c.alpha);
    g_layers.clear();
    g_shadow_traced.clear();
    g_shaded.clear();
    g_shadow_alpha = c.alpha;
    Layers(c.layers, Material(true));
    KtFloat factor = -1, colour[3] = {1, 0.5f, 0.25f};
    ASSERT_EQ(KiLightPointToPointTransparentHardShadow(1, nullptr, kFrom, kShadowUp, 0, KtFloat(c.layers) + 1, &factor,
                                                       colour),
              0u);
    const bool through = c.layers <= KV_SI_MAX_SHADOW_BLOCKERS;
    const double t = through ? std::pow(1.0 - double(c.alpha), double(c.layers)) : 0.0;
    EXPECT_NEAR(factor, t, 1e-4 * t + 1e-30);
    const double filter = through ? t : 1.0;  // a stopped light is not filtered
    EXPECT_NEAR(colour[0], 1.0 * filter, 1e-4 * filter);
    EXPECT_NEAR(colour[1], 0.5 * filter, 1e-4 * filter);
    EXPECT_NEAR(colour[2], 0.25 * filter, 1e-4 * filter);
    EXPECT_EQ(g_shadow_traced.size(), std::min<size_t>(c.layers, KV_SI_MAX_SHADOW_BLOCKERS) + 1);
    EXPECT_EQ(g_shaded.size(), through ? c.layers : 0u);
  }
  EXPECT_EQ(diagnostics.With(KV_SI_MSG_SHADOW_BLOCKERS).size(), 1u) << "once per render";
}

// The walk traces from the point, then from each blocker with the
// continuing ray over what is left of the segment, and shades the
// blockers from the farthest back, each at its hit, seen from where its
// ray left, with the shadow flags raised.
TEST_F(RtShadowTest, BlockersAreTracedInOrderAndShadedFromTheFarthest) {
  g_shadow_alpha = 0.5f;
  Layers(3, Material(true));
  KtFloat factor = -1, colour[3] = {1, 1, 1};
  ASSERT_EQ(KiLightPointToPointTransparentHardShadow(1, nullptr, kFrom, kShadowUp, 0.01f, 10, &factor, colour), 0u);
  EXPECT_FLOAT_EQ(factor, 0.125f);
  ASSERT_EQ(g_shadow_traced.size(), 4u);
  const KtFloat from[] = {0, 1, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g_shadow_traced[i].first, i == 0);
    EXPECT_EQ(g_shadow_traced[i].from_y, from[i]);
    EXPECT_EQ(g_shadow_traced[i].start, 0.01f) << "the same start";
    EXPECT_NEAR(g_shadow_traced[i].end, 10.0 - from[i], 1e-5) << "what is left beyond the blocker's plane";
  }
  ASSERT_EQ(g_shaded.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const KtFloat y = KtFloat(3 - i);
    EXPECT_EQ(g_shaded[i].Pw_y, y);
    EXPECT_EQ(g_shaded[i].E_y, y - 1) << "seen from where its ray left";
    EXPECT_EQ(g_shaded[i].unitI_y, 1.0f);
    EXPECT_EQ(g_shaded[i].weight, 1.0f);
    EXPECT_EQ(g_shaded[i].inside_shadow, 1u);
    EXPECT_EQ(g_shaded[i].shadow_shading, 1u);
  }
  EXPECT_EQ(g_shadow_module->shadow_shading, 0u);
  EXPECT_EQ(g->inside_shadow, 0u) << "the environment is popped";
}

// An opaque blocker ends the walk without being shaded, and the
// transparent ones in front of it are not shaded either.
TEST_F(RtShadowTest, AnOpaqueBlockerStopsTheLightUnshaded) {
  g_shadow_alpha = 0.5f;
  Layers(2, Material(true));
  KtPrim wall = Polygon({{-1, 3, -1}, {1, 3, -1}, {1, 3, 1}, {-1, 3, 1}});
  KiPrimitiveSetMaterial(wall, Material(false));
  g_layers.push_back({3, wall});
  KtFloat factor = -1, colour[3] = {1, 1, 1};
  ASSERT_EQ(KiLightPointToPointTransparentHardShadow(1, nullptr, kFrom, kShadowUp, 0, 10, &factor, colour), 0u);
  EXPECT_EQ(factor, 0.0f);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(g_shadow_traced.size(), 3u);
  EXPECT_TRUE(g_shaded.empty());
}

// A reflectance that leaves glob_kt: k = glob_kt, the colour filter is
// k·a·C + (1 − a) and the weight (1 − a) + k·mean(C), limited to 1 at
// every blocker.
TEST_F(RtShadowTest, TransmissionWeightsAboveOneAreLimited) {
  g_shadow_alpha = 0.5f, g_kt = 2.0f;
  g_co[0] = 1, g_co[1] = 0.5f, g_co[2] = 0;
  Layers(2, Material(true, 0x4));
  KtFloat factor = -1, colour[3] = {1, 1, 1};
  ASSERT_EQ(KiLightPointToPointTransparentHardShadow(1, nullptr, kFrom, kShadowUp, 0, 10, &factor, colour), 0u);
  EXPECT_EQ(factor, 1.0f);  // 0.5 + 2 × 0.5 = 1.5 per layer
  const KtFloat per[3] = {2 * 0.5f * 1 + 0.5f, 2 * 0.5f * 0.5f + 0.5f, 0.5f};
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(colour[i], per[i] * per[i]);
}

// Method 10 walks from the context's point along the sample over its
// distance, filters the sample's colour, with the sample under test while
// it traces; method 9 takes a certain map estimate without a ray.
TEST_F(RtShadowTest, MethodsTenAndNineShadowTheSample) {
  g_shadow_alpha = 0.5f;
  Layers(2, Material(true));
  KtGenericLight *l = Light();
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  EXPECT_EQ(KiLightGetMethod(l, KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW),
            reinterpret_cast<KtFunc>(&KiLightEvaluateTransparentHardShadow));
  EXPECT_EQ(KiLightGetMethod(l, KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW),
            reinterpret_cast<KtFunc>(&KiLightEvaluateTransparentSoftShadow));
  KtLightContext context{};
  context.transparent_mode = 1;
  for (int i = 0; i < 3; ++i) context.point[i] = kFrom[i];
  KtLightSample sample{};
  auto reset = [&] {
    for (int i = 0; i < 3; ++i) sample.direction[i] = kShadowUp[i], sample.colour[i] = 1;
    sample.distance = 3;
    sample.visibility = -1;
    g_shadow_traced.clear();
  };
  reset();
  KtInt32 visible = -1;
  ASSERT_EQ(KiLightEvaluateTransparentHardShadow(l, &context, &sample, &visible), 0u);
  EXPECT_FLOAT_EQ(sample.visibility, 0.25f);
  EXPECT_FLOAT_EQ(sample.colour[1], 0.25f);
  EXPECT_EQ(visible, 1);
  ASSERT_EQ(g_shadow_traced.size(), 3u);
  EXPECT_EQ(g_shadow_traced[0].end, 3.0);
  EXPECT_EQ(g_shadow_traced[0].under_test, &sample);
  ASSERT_EQ(g_shaded.size(), 2u);
  EXPECT_EQ(g_shaded[0].under_test, &sample) << "the blockers' textures filter through the light";
  EXPECT_EQ(kv_si_aa_set(g_shadow_module)->light_sample, nullptr);

  // Method 12 on the light: state 1 is certain, 0 asks for the rays.
  static KtInt32 s_state;
  s_state = 1;
  auto estimate = +[](KtGenericLight *, KtLightContext *, KtLightSample *s, KtInt32 *v, KtInt32 *state) -> KtStatus {
    s->visibility = 0.7f;
    *v = 1;
    *state = s_state;
    return 0;
  };
  ASSERT_EQ(KiLightSetMethod(l, KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW, reinterpret_cast<KtFunc>(estimate)), 0u);
  reset();
  ASSERT_EQ(KiLightEvaluateTransparentSoftShadow(l, &context, &sample, &visible), 0u);
  EXPECT_EQ(sample.visibility, 0.7f);
  EXPECT_TRUE(g_shadow_traced.empty()) << "a certain estimate traces no ray";
  s_state = 0;
  reset();
  ASSERT_EQ(KiLightEvaluateTransparentSoftShadow(l, &context, &sample, &visible), 0u);
  EXPECT_FLOAT_EQ(sample.visibility, 0.25f);
  EXPECT_EQ(g_shadow_traced.size(), 3u);
  // An interrupted render adds its bit; the factor found stays.
  KtNat32 word = KV_SI_INTERRUPTED;
  g_shadow_module->render_status = &word;
  reset();
  EXPECT_EQ(KiLightEvaluateTransparentHardShadow(l, &context, &sample, &visible), KV_SI_INTERRUPTED);
  EXPECT_FLOAT_EQ(sample.visibility, 0.25f);
}

// Without a ray tracer connected nothing blocks.
TEST_F(RtShadowTest, WithoutARayTracerNothingBlocks) {
  Layers(2, Material(true));
  g_shadow_module->rt_shadows_01 = nullptr;
  KtFloat factor = -1, colour[3] = {1, 1, 1};
  ASSERT_EQ(KiLightPointToPointTransparentHardShadow(1, nullptr, kFrom, kShadowUp, 0, 10, &factor, colour), 0u);
  EXPECT_EQ(factor, 1.0f);
  EXPECT_EQ(colour[0], 1.0f);
}

// The ray-traced shadow render, with stand-ins for the ray-trace core
// (its shadows pass) and the scan-line renderer (control 0xC000E).
using Core = fake_modules::FakeModule<KI_MODULE_RAY_CORE>;
using OversamplingModule = fake_modules::FakeModule<KI_ID_MODULE(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING)>;

class RtShadowRenderTest : public kishader_test::ShadingTest {
 protected:
  void InstallAfterShading() override {
    Core::Reset();
    OversamplingModule::Reset();
    KtData four{};
    four.type = KI_TYPE_NAT32;
    four.value.n32 = 4;
    OversamplingModule::Record().controls[KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING] = four;
    ASSERT_EQ(KiInstallModule(Core::Entry), 0u);
    ASSERT_EQ(KiInstallModule(OversamplingModule::Entry), 0u);
  }
};

TEST_F(RtShadowRenderTest, TheShadowsPassRunsWithTheShadowPipelineAndItsEmptyPixels) {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->shadow_map_pipeline, nullptr);
  const KtShader pipeline = c->pipeline;
  const KtFunc empty = c->empty_pixel_shade;
  int passes = 0;
  Core::Record().executes[KI_EXECUTE_RAY_CORE_SHADOWS_PASS] = [&] {
    ++passes;
    EXPECT_EQ(c->pipeline, c->shadow_map_pipeline);
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &cell), 0u);
    EXPECT_EQ(cell.value.n32, 1u) << "one sample per pixel";
    // Empty pixels more transparent than the threshold cast no shadow.
    KtShaderGlobals *g = KiShaderGetGlobals();
    for (KtFloat alpha : {0.1f, 0.3f, 0.9f}) {
      g->alpha = alpha;
      g->alpha_depth = 5;
      EXPECT_EQ(KiEmptyPixelShade(0), 0u);
      EXPECT_EQ(g->alpha_depth, alpha < 0.3f ? 1e20f : 5.0f) << alpha;
    }
    return KtStatus(0x40);
  };
  EXPECT_EQ(KiExecute(KI_EXECUTE_SHADING_RT_SHADOWS), 0x40u) << "the pass's status";
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(c->pipeline, pipeline);
  EXPECT_EQ(c->empty_pixel_shade, empty);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 4u) << "restored";
  EXPECT_EQ(KiExecute(KI_EXECUTE_SHADING_RT_SHADOWS + 1), KI_STATUS_BAD_ARGUMENT);

  // Without its pipeline the pass is not run.
  const KtShader own = c->shadow_map_pipeline;
  c->shadow_map_pipeline = nullptr;
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_SHADING_RT_SHADOWS)));
  c->shadow_map_pipeline = own;
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(c->pipeline, pipeline);
  EXPECT_EQ(c->empty_pixel_shade, empty);
}

}  // namespace
