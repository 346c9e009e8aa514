// Pixel filters in full shading of eye samples: which sampler an "all"
// filter gets, the once-per-pixel caches, a filter that places no sample,
// and the module's set leaving a self-integrating shader unfiltered.
// Filters here are shaders of the filter class whose full entry places a
// fixed number of samples at the pixel centre.
#include <gtest/gtest.h>

#include <vector>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/builtin_shaders.h"
#include "ki/control.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_context.h"
#include "ki/shading_pipeline.h"
#include "ki/shader_kit.h"
#include "support/model_records.h"

namespace {

using kishader_test::ShadingTest;

using enum kishader_test::ShaderSlot;

int g_displacements = 0, g_reflectances = 0;

using Sampler = KtStatus (*)(KtShadeContext, KtShaderGlobals *);

// A filter's entry is called as (private data, globals, shader, sampler).
template <int Samples>
KtStatus PlaceSamples(void *, KtShaderGlobals *globals, KtShader, Sampler sampler) {
  for (int i = 0; i < Samples; ++i) {
    KtShadeContext c = KiShadeContextCreate();
    sampler(c, globals);
    KiShadeContextDestroy(c);
  }
  return 0;
}

// The anti-aliasing state a filter may look at, and what its enable word
// was while the filter ran (-1: the filter did not run).
KtAAContextSet *g_aa = nullptr;
KtInt32 g_aa_on_seen = -1;
KtStatus Watching(void *data, KtShaderGlobals *globals, KtShader shader, Sampler sampler) {
  g_aa_on_seen = g_aa ? g_aa->on : -1;
  return PlaceSamples<1>(data, globals, shader, sampler);
}

KtStatus Bump(KtShaderPrototype, void *, KtShaderData *, void *) {
  ++g_displacements;
  return 0;
}
KtStatus Negative(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  ++g_reflectances;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = -0.5f, g->Co[1] = 0.25f, g->Co[2] = -1.0f;
  return 0;
}
KtStatus Cheap(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }
KtStatus Integrating(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }

using FilterEntry = KtStatus (*)(void *, KtShaderGlobals *, KtShader, Sampler);
// The entry table holds every class's entry under one type; the engine
// calls a filter's through its own.
ShaderSpec FilterSpec(const char *name, FilterEntry place) {
  return {.user_name = name, .class_id = KI_SHADER_CLASS_FILTER, .version = 0x8030300u,
          .shading = ShadingSlots::kFullOnly, .entries = {.full = reinterpret_cast<ShadeFn>(place)}};
}
const ShaderSpec kFour = FilterSpec("four", &PlaceSamples<4>), kOne = FilterSpec("one", &PlaceSamples<1>),
                 kNoFilter = FilterSpec("nothing", &PlaceSamples<0>), kWatching = FilterSpec("watching", &Watching);
constexpr ShaderSpec kIntegrating = {.user_name = "integrating", .class_id = KI_SHADER_CLASS_COLOUR,
                                     .version = 0x8030300u, .entries = {.preview = &Cheap, .full = &Integrating}};

using SetMaterialFilter = KtStatus (*)(KtMaterial, KtNat32, KtShader);
using SetModuleFilter = KtStatus (*)(KtNat32, KtShader);

class FilterTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    for (const ShaderSpec *s : {&kFour, &kOne, &kNoFilter, &kWatching, &kIntegrating}) ASSERT_EQ(KvRegisterShaderSpec(s), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_DISPLACEMENT, "bump", {}, Bump), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_REFLECTANCE, "negative", {}, Negative), 0u);
    g = KiShaderGetGlobals();
    g_displacements = g_reflectances = 0;
    set_material_filter =
        reinterpret_cast<SetMaterialFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER));
    set_module_filter = reinterpret_cast<SetModuleFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_SET_FILTER));
    ASSERT_TRUE(set_material_filter && set_module_filter);
  }
  void TearDown() override {
    KiShadingTerminateImage();
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    for (KtShader s : shaders) KiShaderDestroy(s);
    for (KtMaterial m : materials) KiMaterialDestroy(m);
    ShadingTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    shaders.push_back(s);
    return s;
  }
  KtMaterial Material() {
    KtMaterial m = KiMaterialCreate();
    materials.push_back(m);
    return m;
  }
  // Sets a one-triangle primitive of the material up for full shading of
  // an eye sample.
  void SetUpFor(KtMaterial m) {
    std::vector<float> world = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = fake_session::Pointer(world.data());
    KtPrim p = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    KiPrimitiveSetMaterial(p, m);
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    KtPoly poly = reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
    ASSERT_EQ(KiShadingInitialisePolygon(p, poly), 0u);
  }
  // What a renderer does for an eye sample with an "all" filter installed.
  void ShadePixel() {
    ASSERT_NE(g->filter_targets[0].entry, nullptr) << "an all filter is installed";
    reinterpret_cast<KtShaderShadingFunc>(g->filter_targets[0].entry)(
        g->filter_targets[0].prototype, g, static_cast<KtShaderData *>(g->filter_targets[0].data), nullptr);
  }

  KtShaderGlobals *g = nullptr;
  SetMaterialFilter set_material_filter = nullptr;
  SetModuleFilter set_module_filter = nullptr;
  std::vector<KtPrim> prims;
  std::vector<KtShader> shaders;
  std::vector<KtMaterial> materials;
};

// 0x10: every sample runs the whole pipeline, displacement included; 0x11:
// the overridden sampler takes the displacement once for the pixel.
TEST_F(FilterTest, AnAllFilterSamplesThePipelineOrTheOncePerPixelClasses) {
  struct Case {
    bool displacement_filter;
    KtNat32 overrides;
    int displacements;
  } cases[] = {{false, 0x10, 4}, {true, 0x11, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.overrides);
    KtMaterial m = Material();
    ASSERT_EQ(KiMaterialSetShader(m, Make(KI_SHADER_CLASS_DISPLACEMENT, "bump")), 0u);
    ASSERT_EQ(set_material_filter(m, KI_SHADER_CLASS_ALL, Make(KI_SHADER_CLASS_FILTER, "four")), 0u);
    if (c.displacement_filter) {
      ASSERT_EQ(set_material_filter(m, KI_SHADER_CLASS_DISPLACEMENT, Make(KI_SHADER_CLASS_FILTER, "one")), 0u);
    }
    SetUpFor(m);
    g_displacements = 0;
    ShadePixel();
    EXPECT_EQ(g_displacements, c.displacements);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
}

// A filter integrates the footprint itself: while it runs (the "all"
// filter method, or a class's filter method in its slot) the analytical
// anti-aliasing state is switched off, and it is on again afterwards.
TEST_F(FilterTest, FilterMethodsSwitchTheAntiAliasingStateOffWhileTheFilterRuns) {
  auto *c = static_cast<KtShadingModuleContext *>(g->owner);
  KtAAContextSet set{};
  set.on = 1;
  void *own = c->aa_contexts;  // the module's set comes back after
  c->aa_contexts = g_aa = &set;
  struct Case {
    KtNat32 filtered;  // the class whose filter is set
    int slot;          // where its method stands; -1: the all filter target
  } cases[] = {{KI_SHADER_CLASS_ALL, -1}, {KI_SHADER_CLASS_COLOUR, kColourSlot},
               {KI_SHADER_CLASS_REFLECTANCE, kReflectanceSlot}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.filtered);
    KtMaterial m = Material();
    ASSERT_EQ(set_material_filter(m, k.filtered, Make(KI_SHADER_CLASS_FILTER, "watching")), 0u);
    SetUpFor(m);
    g_aa_on_seen = -1;
    const KtShaderSlot &method = k.slot < 0 ? g->filter_targets[0] : g->slots[k.slot];
    ASSERT_NE(method.entry, nullptr);
    reinterpret_cast<KtShaderShadingFunc>(method.entry)(method.prototype, g, static_cast<KtShaderData *>(method.data),
                                                        nullptr);
    EXPECT_EQ(g_aa_on_seen, 0) << "off while the filter ran";
    EXPECT_EQ(set.on, 1) << "and back on";
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
  c->aa_contexts = own;
  g_aa = nullptr;
}

TEST_F(FilterTest, AFilterThatPlacesNoSampleLeavesOneClampedPipelineRun) {
  KtMaterial m = Material();
  ASSERT_EQ(KiMaterialSetShader(m, Make(KI_SHADER_CLASS_REFLECTANCE, "negative")), 0u);
  ASSERT_EQ(set_material_filter(m, KI_SHADER_CLASS_ALL, Make(KI_SHADER_CLASS_FILTER, "nothing")), 0u);
  SetUpFor(m);
  ShadePixel();
  EXPECT_EQ(g_reflectances, 1);
  EXPECT_EQ(g->Co[0], 0.0f);
  EXPECT_EQ(g->Co[1], 0.25f);
  EXPECT_EQ(g->Co[2], 0.0f);
}

TEST_F(FilterTest, TheModulesSetLeavesASelfIntegratingColourUnfiltered) {
  ASSERT_EQ(set_module_filter(KI_SHADER_CLASS_COLOUR, Make(KI_SHADER_CLASS_FILTER, "four")), 0u);
  KtMaterial own = Material(), plain = Material();
  KtShader integrating = Make(KI_SHADER_CLASS_COLOUR, "integrating");
  ASSERT_EQ(KiMaterialSetShader(own, integrating), 0u);
  SetUpFor(own);
  KtData full{};
  ASSERT_EQ(KiShaderGetEntry(integrating, KI_SHADER_ENTRY_FULL, &full), 0u);
  EXPECT_EQ(g->slots[kColourSlot].entry, full.value.func);
  EXPECT_EQ(g->filter_targets[1].entry, nullptr) << "no colour filter installed";
  ASSERT_EQ(KiShadingTerminateImage(), 0u);

  SetUpFor(plain);  // "plain" has one entry for both: it is filtered
  KtData preview{};
  ASSERT_EQ(KiShaderGetEntry(KiMaterialGetShader(plain, KI_SHADER_CLASS_COLOUR), KI_SHADER_ENTRY_PREVIEW, &preview),
            0u);
  EXPECT_NE(g->slots[kColourSlot].entry, preview.value.func) << "the colour filter method";
  EXPECT_EQ(g->filter_targets[1].entry, preview.value.func);
  ASSERT_EQ(set_module_filter(KI_SHADER_CLASS_COLOUR, nullptr), 0u);
}

}  // namespace
