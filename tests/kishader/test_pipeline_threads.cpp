// Render threads shade their own duplicates: four workers that set up the
// same polygon of a primitive with the default material each get their
// own copy of the material and of its colour shader, and shade a point through the default pipeline without touching
// another's. Run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_pipeline.h"
#include "ki/thread.h"
#include "support/model_records.h"

namespace {

using kishader_test::ShadingTest;

constexpr int kPipelineWorkers = 4;
using enum kishader_test::ShaderSlot;

// Writes only the block it is given.
KtStatus Quiet(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.5f, g->Co[1] = 0.25f, g->Co[2] = 0.125f;
  return 0;
}

struct PipelineWorker {
  KtPrim primitive;
  KtPoly polygon;
  std::latch *all_shaded;  // no copy goes (and lends its memory) before every worker looked
  KtStatus copy = 1, set_up = 1;
  KtMaterial material = nullptr;
  KtShader colour = nullptr;
  KtFloat Co[3] = {};
};

void *ShadePipeline(void *argument) {
  auto *w = static_cast<PipelineWorker *>(argument);
  w->copy = KiContextCopy();
  if (w->copy == 0) {
    w->set_up = KiShadingInitialisePolygon(w->primitive, w->polygon);
    KtShaderGlobals *g = KiShaderGetGlobals();
    w->material = g->material;
    w->colour = KiMaterialGetShader(g->material, KI_SHADER_CLASS_COLOUR);
    const KtShaderSlot &p = g->slots[kPipelineSlot];
    if (p.entry)
      reinterpret_cast<KtShaderShadingFunc>(p.entry)(p.prototype, g, static_cast<KtShaderData *>(p.data), nullptr);
    for (int i = 0; i < 3; ++i) w->Co[i] = g->Co[i];
  }
  w->all_shaded->arrive_and_wait();
  if (w->copy == 0) {
    KiContextDestroy();
  }
  return nullptr;
}

class PipelineThreadsTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
  }
};

TEST_F(PipelineThreadsTest, FourWorkersShadeTheirOwnDuplicates) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_COLOUR, "quiet", {}, Quiet), 0u);
  KtData name = fake_session::Text("quiet");
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_DEFAULT_COLOUR, &name), 0u);
  std::vector<float> world = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = fake_session::Pointer(world.data());
  KtPrim p = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
  ASSERT_NE(p, nullptr);
  KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));
  KtPoly poly = reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);  // the scene tables the workers duplicate
  ASSERT_EQ(KiShadingInitialisePolygon(p, poly), 0u);
  KtShaderGlobals *main_block = KiShaderGetGlobals();
  KtMaterial shared = main_block->material;
  ASSERT_NE(shared, nullptr);
  KtShader shared_colour = KiMaterialGetShader(shared, KI_SHADER_CLASS_COLOUR);

  std::latch all_shaded(kPipelineWorkers);
  std::vector<PipelineWorker> workers(kPipelineWorkers, PipelineWorker{p, poly, &all_shaded});
  std::vector<KtThread> threads;
  for (PipelineWorker &w : workers) threads.push_back(KiThreadCreate(ShadePipeline, &w, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  std::set<void *> materials, colours;
  for (const PipelineWorker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_EQ(w.set_up, 0u);
    EXPECT_NE(w.material, shared);
    EXPECT_NE(w.colour, shared_colour);
    EXPECT_EQ(w.Co[0], 0.5f) << "shaded through the pipeline";
    materials.insert(w.material);
    colours.insert(w.colour);
  }
  EXPECT_EQ(materials.size(), size_t{kPipelineWorkers});
  EXPECT_EQ(colours.size(), size_t{kPipelineWorkers});
  EXPECT_EQ(main_block->material, shared);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  KiPrimitiveDestroy(p);
}

}  // namespace
