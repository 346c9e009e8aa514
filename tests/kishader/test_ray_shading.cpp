// Ray shading: the path bookkeeping along an eye ray, a reflection and two
// transparency continuations, the scratch vertex record refusing to shade
// a point it cannot grow for, and KvRayShadePipeline: preview shading of
// the last hit during a full render with the slots refilled afterwards, a
// ray that hit nothing, and the nesting limit. The fake ray-trace core
// reports the hit of the last visibility query.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "kishader/context/shade_context_private.h"
#include "kishader/rays/rays_private.h"
#include "kishader/rays_fixture.h"
#include "kishader/shading_fixture.h"
#include "ki/builtin_shaders.h"
#include "ki/context.h"
#include "ki/ray_core.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_vertex.h"
#include "ki/shader_kit.h"
#include "support/allocation_failure.h"

// The shading core calls the ray core by its call-back numbers through these
// types, which it spells itself: they are the core's functions' own.
static_assert(std::is_same_v<decltype(&KiRayTraceIntersect), KvSiRayIntersect>);
static_assert(std::is_same_v<decltype(&KiRayTraceVisibility), KvSiRayVisibility>);

namespace {

using kishader_test::EventsSeen;
using kishader_test::g_events;

std::string g_shading_log;  // 'p' a preview colour entry ran, 'f' a full one

KtStatus PreviewColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
  g_shading_log += 'p';
  return 0;
}
KtStatus FullColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->Co[1] = g->Co[2] = -1.0f;
  g_shading_log += 'f';
  return 0;
}
constexpr ShaderSpec kTwoEntries = {.user_name = "two entries", .class_id = KI_SHADER_CLASS_COLOUR,
                                    .version = 0x8030300u, .entries = {.preview = &PreviewColour, .full = &FullColour}};
// A reflectance that leaves the colour as it is, so the colour entry's own
// value reaches the pipeline's output.
KtStatus KeepColour(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }
constexpr ShaderSpec kKeepColour = {.user_name = "keeps the colour", .class_id = KI_SHADER_CLASS_REFLECTANCE,
                                    .version = 0x8030300u, .entries = {.preview = &KeepColour, .full = &KeepColour}};

// A pipeline that shades the last hit again from inside itself.
int g_depth = 0, g_deepest = 0;
KtStatus g_innermost_status = 99;
KtFloat g_innermost_colour = -1;
KtShader g_nested_shader = nullptr;
KtStatus Nested(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  const KtFloat o[3] = {0.25f, 0.25f, 5}, d[3] = {0, 0, -1};
  KtFloat colour[3] = {-1, -1, -1};
  g_deepest = std::max(g_deepest, ++g_depth);
  const KtStatus s = KvRayShadePipeline(o, d, g_nested_shader, colour);
  if (g_depth == g_deepest) g_innermost_status = s, g_innermost_colour = colour[0];
  --g_depth;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->Co[1] = g->Co[2] = 0.75f;
  return 0;
}

using kishader_test::Set3;

class RayShadingTest : public kishader_test::RaysTest {
 protected:
  void SetUp() override {
    RaysTest::SetUp();
    g_shading_log.clear();
    module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    square = Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  }
  void TearDown() override {
    KiShadingTerminateImage();
    RaysTest::TearDown();
  }
  // The caller traces a ray that hits the square at (x, y).
  void Hit(KtFloat x, KtFloat y) {
    fake_ray_core::Hit h;
    h.primitive = square, h.polygon = FirstPolygon(square);
    h.point[0] = x, h.point[1] = y, h.point[2] = 0;
    fake_ray_core::g_script = {h};
    const KtFloat o[3] = {x, y, 5}, d[3] = {0, 0, -1};
    fake_ray_core::Visibility(o, d, 0, 1e20, nullptr);
  }
  KtShadingModuleContext *module = nullptr;
  KtPrim square = nullptr;
};

// One path: an eye ray, a reflection off an opaque surface, then two
// transparency continuations leaving surfaces of alpha 0.2 and 0.5 (the
// threshold is 0.3).
TEST_F(RayShadingTest, ThePathBookkeepingFollowsTheRaysOfOnePath) {
  const struct {
    const char *name;
    KtInt32 type;
    KtFloat distance, alpha;
    KtFloat origin[3];
    KtFloat length, alpha_depth, from_origin, transmission;
    KtFloat path_origin[3];
  } rows[] = {
      {"eye ray", KI_RAY_KIND_EYE, 10, 1.0f, {0, 0, 10}, 10, 10, 10, 1, {9, 9, 9}},
      {"reflection", KI_RAY_KIND_REFLECTED, 4, 1.0f, {0.5f, 0.5f, 0}, 14, 10, 4, 1, {0.5f, 0.5f, 0}},
      {"through alpha 0.2", KI_RAY_KIND_TRANSPARENCY, 2, 0.2f, {0.5f, 0.5f, 1}, 16, 16, 6, 0.2f, {0.5f, 0.5f, 0}},
      {"through alpha 0.5", KI_RAY_KIND_TRANSPARENCY, 3, 0.5f, {0.5f, 0.5f, 2}, 19, 16, 9, 0.1f, {0.5f, 0.5f, 0}},
  };
  Set3(g->ray_origin, 9, 9, 9);
  for (const auto &r : rows) {
    g->sample_type = r.type;
    g->modI = r.distance;
    g->alpha = r.alpha;
    Set3(g->Pw, 0.5f, 0.5f, 0);
    const KtFloat down[3] = {0, 0, -1};
    const KtStatus s = r.type == KI_RAY_KIND_EYE
                           ? KiEyeRayShade(r.origin, down, square, FirstPolygon(square), 1, 0.5, 0.5)
                           : KiRayShade(r.origin, down, square, FirstPolygon(square));
    EXPECT_EQ(s, 0u) << r.name;
    EXPECT_FLOAT_EQ(g->ray_length, r.length) << r.name;
    EXPECT_FLOAT_EQ(g->alpha_depth, r.alpha_depth) << r.name;
    EXPECT_FLOAT_EQ(KvShadingGetAlphaDepth(), r.alpha_depth) << r.name;
    EXPECT_FLOAT_EQ(g->ray_length_book, r.from_origin) << r.name;
    EXPECT_FLOAT_EQ(g->transmission, r.transmission) << r.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(g->ray_origin[i], r.path_origin[i]) << r.name << " [" << i << "]";
      EXPECT_EQ(g->unitI[i], down[i]) << r.name;
      EXPECT_EQ(g->E[i], r.origin[i]) << r.name;
    }
    EXPECT_EQ(g->P, g->P_storage) << r.name;
    EXPECT_EQ(g->N, g->N_storage) << r.name;
  }
}

// The hit is interpolated into the scratch record; an eye ray brackets the
// core's events with the front-sample ones and their coordinates.
TEST_F(RayShadingTest, AnEyeRayShadesTheInterpolatedHit) {
  g->sample_type = KI_RAY_KIND_EYE;
  g->modI = 5;
  Set3(g->Pw, 0.25f, 0.75f, 0);
  const KtFloat o[3] = {0.25f, 0.75f, 5}, d[3] = {0, 0, -1};
  ASSERT_EQ(KiEyeRayShade(o, d, square, FirstPolygon(square), 1, 3.5, 4.5), 0u);
  EXPECT_EQ(EventsSeen(), (std::vector<KtNat32>{KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, KI_SHADING_EVENT_PIPELINE_BEGIN,
                                                KI_SHADING_EVENT_PIPELINE_END, KI_SHADING_EVENT_FRONT_SAMPLE_END}));
  EXPECT_EQ(g_events[0].at[0], 3.5);
  EXPECT_EQ(g_events[1].data, module->scratch_vertex.block) << "the core shades the scratch record";
  const KtFloat *w = Field(square, module->scratch_vertex.block, KI_PROP_VERT_WORLD);
  EXPECT_NEAR(w[0], 0.25f, 1e-6);
  EXPECT_NEAR(w[1], 0.75f, 1e-6);
  EXPECT_NEAR(g->Pw[1], 0.75f, 1e-6) << "the vertex pipeline read it";
}

// A layout larger than the scratch record while memory runs out: the point
// fails with the allocation's status, nothing is shaded and the old record
// stays as it was.
TEST_F(RayShadingTest, AScratchRecordThatCannotGrowFailsThePoint) {
  KtPrim big = Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                       {{KI_PROP_VERT_PARAMETRIC_DERIVATIVES, std::vector<float>(24, 0.0f)},
                        {KI_PROP_VERT_COLOUR, std::vector<float>(12, 0.5f)}});
  const KtFloat o[3] = {0.5f, 0.5f, 5}, d[3] = {0, 0, -1};
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KiDeallocate(module->scratch_vertex.block);
    module->scratch_vertex = {};
    g->sample_type = KI_RAY_KIND_REFLECTED;
    Set3(g->Pw, 0.5f, 0.5f, 0);
    ASSERT_EQ(KiRayShade(o, d, square, FirstPolygon(square)), 0u);
    const KvSiScratchVertex small = module->scratch_vertex;
    ASSERT_NE(small.block, nullptr);
    g_events.clear();
    Set3(g->Pw, 0.5f, 0.5f, 0);
    const KtStatus s = run.Armed([&] { return KiRayShade(o, d, big, FirstPolygon(big)); });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(module->scratch_vertex.block, small.block) << "the old record is kept";
      EXPECT_EQ(module->scratch_vertex.size, small.size);
      EXPECT_EQ(module->scratch_vertex.contents, small.contents) << "still sized for the square's layout";
      EXPECT_TRUE(EventsSeen().empty()) << "nothing shaded";
    } else {
      EXPECT_EQ(s, 0u);
      EXPECT_GT(module->scratch_vertex.size, small.size);
    }
    KiDeallocate(module->scratch_vertex.block);
    module->scratch_vertex = {};
  });
  EXPECT_EQ(points, 1u) << "the growth is the one allocation of a point";
}

// During a full render the hit is shaded in preview; afterwards the
// method, the full entries and the pipeline are back. A ray that hit
// nothing answers black and 0 and shades nothing.
TEST_F(RayShadingTest, ThePipelineOfAHitShadesInPreviewDuringAFullRender) {
  ASSERT_EQ(KvRegisterShaderSpec(&kTwoEntries), 0u);
  KtMaterial m = KiMaterialCreate();
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "two entries");
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDecrementReferenceCount(colour);
  ASSERT_EQ(KvRegisterShaderSpec(&kKeepColour), 0u);
  KtShader keep = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "keeps the colour");
  ASSERT_EQ(KiMaterialSetShader(m, keep), 0u);
  KiShaderDecrementReferenceCount(keep);
  KiPrimitiveSetMaterial(square, m);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  ASSERT_EQ(KiShadingInitialisePolygon(square, FirstPolygon(square)), 0u);
  const KtShaderSlot full = g->slots[KV_SI_SLOT_COLOUR];
  const KtShaderSlot pipeline = g->slots[KV_SI_SLOT_PIPELINE];
  ASSERT_EQ(full.entry, reinterpret_cast<KtFunc>(&FullColour));

  Hit(0.5f, 0.25f);
  const KtFloat o[3] = {0.5f, 0.25f, 5}, d[3] = {0, 0, -1};
  KtFloat out[3] = {-1, -1, -1};
  ASSERT_EQ(KvRayShadePipeline(o, d, nullptr, out), 0u);
  EXPECT_EQ(g_shading_log, "p") << "the preview entry";
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(g->modI, 5.0f) << "from the origin to the hit";
  EXPECT_EQ(module->method, 3u);
  EXPECT_EQ(g->slots[KV_SI_SLOT_COLOUR].entry, full.entry) << "refilled for the full method";
  EXPECT_EQ(g->slots[KV_SI_SLOT_PIPELINE].entry, pipeline.entry);
  EXPECT_EQ(module->ray_shade_pipeline, 0u);

  // A given pipeline runs instead of the module's and is put back.
  g_shading_log.clear();
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_PIPELINE, "nested", {}, Nested), 0u);
  g_nested_shader = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "nested");
  KtShader before = module->pipeline;
  g_depth = g_deepest = 0;
  ASSERT_EQ(KvRayShadePipeline(o, d, g_nested_shader, out), 0u);
  EXPECT_EQ(out[0], 0.75f);
  EXPECT_EQ(g_deepest, int(KI_RAY_SHADE_PIPELINE_NESTING)) << "150 levels, the 151st refused";
  EXPECT_EQ(g_innermost_status, 0u);
  EXPECT_EQ(g_innermost_colour, 0.0f) << "black";
  EXPECT_EQ(g_shading_log, "") << "the nested pipeline shades without the colour slot";
  EXPECT_EQ(module->ray_shade_pipeline, 0u);
  EXPECT_EQ(module->pipeline, before);
  EXPECT_EQ(g->slots[KV_SI_SLOT_PIPELINE].entry, pipeline.entry);

  fake_ray_core::g_script.clear();
  fake_ray_core::Visibility(o, d, 0, 1e20, nullptr);  // the ray escapes
  g_events.clear();
  out[0] = out[1] = out[2] = 1;
  EXPECT_EQ(KvRayShadePipeline(o, d, nullptr, out), 0u);
  EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);
  EXPECT_TRUE(EventsSeen().empty());
  EXPECT_EQ(KvRayShadePipeline(nullptr, d, nullptr, out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvRayShadePipeline(o, d, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);

  KiShadingTerminateImage();
  KiShaderDestroy(g_nested_shader);
  KiMaterialDestroy(m);
}

}  // namespace
