// The shading pipeline against the plain work it stands for:
//   one sample (the polygon set-up on the current polygon, the shade
//     context copied into the globals, the "default" pipeline over trivial
//     colour and reflectance slot functions) against a hand-written loop
//     that does the same shading directly: the context's values copied
//     into the globals field by field, "alpha", "To" and "Ti" started as
//     the pipeline starts them, the same slot functions called, the result
//     weighted by "alpha" (at most 2 times slower: ratio >= 0.5);
//   the set-up of the current polygon against that of a new primitive
//     every time (at least 10 times cheaper: ratio >= 10).
// The geometry is the engine's model. 1,000 operations per iteration at
// x1. Times are per operation.
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/geometry_services.h"
#include "ki/shading_context.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pipeline.h"
#include "support/model_records.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

enum Slot { kColourSlot = 0, kReflectanceSlot = 2, kPipelineSlot = 6 };

KtStatus TrivialColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.5f, g->Co[1] = 0.25f, g->Co[2] = 0.125f;
  return 0;
}

KtStatus TrivialReflectance(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  for (KtFloat &v : g->Co) v *= 0.75f;
  return 0;
}

struct Scene {
  explicit Scene(int scale) : count(size_t(1000) * scale), work(double(count)) {
    for (KtPrim &p : prims) {
      std::vector<float> world = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      KtNat32 id = KI_PROP_VERT_WORLD;
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = world.data();
      p = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
      KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));
      polys.push_back(reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0)));
    }
    context = KiShadeContextCreate();
  }
  ~Scene() {
    KiShadeContextDestroy(context);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
  }
  size_t count;
  double work;
  KtPrim prims[2] = {};
  std::vector<KtPoly> polys;
  KtShadeContext context = nullptr;
};

// The current polygon, with the trivial shaders in its colour and reflectance slots.
KtShaderGlobals *Ready(Scene &s) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !s.prims[0] || !s.context) return nullptr;
  KiShadingInitialisePolygon(s.prims[0], s.polys[0]);
  for (KtShaderSlot &slot : g->slots)
    if (&slot != &g->slots[kPipelineSlot]) slot = {};
  g->slots[kColourSlot] = {reinterpret_cast<KtFunc>(&TrivialColour), nullptr, nullptr};
  g->slots[kReflectanceSlot] = {reinterpret_cast<KtFunc>(&TrivialReflectance), nullptr, nullptr};
  return g->slots[kPipelineSlot].entry ? g : nullptr;
}

void VelumSample(benchmark::State &state, Scene &s) {
  KtShaderGlobals *g = Ready(s);
  if (!g) return state.SkipWithError("no polygon set up");
  const KtShaderSlot pipeline = g->slots[kPipelineSlot];
  auto run = reinterpret_cast<KtShaderShadingFunc>(pipeline.entry);
  for (auto _ : state)
    for (size_t i = 0; i < s.count; ++i) {
      KiShadingInitialisePolygon(s.prims[0], s.polys[0]);
      KiShadeContextToGlobals(s.context, g);
      run(pipeline.prototype, g, static_cast<KtShaderData *>(pipeline.data), nullptr);
    }
  benchmark::DoNotOptimize(g->Co[0]);
}

// What KiShadeContextToGlobals does with a complete context, written out.
void CopyPoint(const _KtShadeContext &c, KtShaderGlobals *g) {
  std::memcpy(g->Pw, c.Pw, sizeof c.Pw);
  std::memcpy(g->P, c.P, sizeof c.P);
  std::memcpy(g->I, c.I, sizeof c.I);
  std::memcpy(g->unitI, c.unitI, sizeof c.unitI);
  g->modI = c.modI;
  std::memcpy(g->Ng, c.Ng, sizeof c.Ng);
  std::memcpy(g->N, c.N, sizeof c.N);
  g->s = c.s, g->t = c.t, g->u = c.u, g->v = c.v;
  std::memcpy(g->Co, c.Co, sizeof c.Co);
}

void PeerSample(benchmark::State &state, Scene &s) {
  KtShaderGlobals *g = Ready(s);
  if (!g) return state.SkipWithError("no polygon set up");
  KtShaderShadingFunc colour = TrivialColour, reflectance = TrivialReflectance;
  benchmark::DoNotOptimize(colour);
  benchmark::DoNotOptimize(reflectance);
  for (auto _ : state)
    for (size_t i = 0; i < s.count; ++i) {
      CopyPoint(*s.context, g);
      g->alpha = 1.0f;
      std::memset(g->To, 0, sizeof g->To);
      if (g->Ti) std::memset(g->Ti, 0, sizeof g->To);
      colour(nullptr, g, nullptr, nullptr);
      reflectance(nullptr, g, nullptr, nullptr);
      for (int k = 0; k < 3; ++k) g->Co[k] *= g->alpha, g->To[k] *= g->alpha;
      benchmark::ClobberMemory();
    }
  benchmark::DoNotOptimize(g->Co[0]);
}

void VelumSameSetUp(benchmark::State &state, Scene &s) {
  if (!Ready(s)) return state.SkipWithError("no polygon set up");
  for (auto _ : state)
    for (size_t i = 0; i < s.count; ++i) KiShadingInitialisePolygon(s.prims[0], s.polys[0]);
}

void NewPrimitiveSetUp(benchmark::State &state, Scene &s) {
  if (!Ready(s)) return state.SkipWithError("no polygon set up");
  for (auto _ : state)
    for (size_t i = 0; i < s.count; ++i) KiShadingInitialisePolygon(s.prims[i & 1], s.polys[i & 1]);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  if (KiShadingInitialiseImage(3)) return 1;
  const Measure sample{"kishader.pipeline.sample", Unit::kItems, "sample", ">= 0.5"};
  const Measure set_up{"kishader.pipeline.same_polygon_set_up_vs_new.self", Unit::kItems, "set-up", ">= 10"};
  for (int scale : velum_bench::kScales) {
    auto scene = MakeData<Scene>(scale);
    Compare(sample, scene, scale, VelumSample, PeerSample);
    Compare(set_up, scene, scale, VelumSameSetUp, NewPrimitiveSetUp);
  }
  const int result = velum_bench::Run(argc, argv, "kishader_pipeline");
  KiShadingTerminateImage();
  return result;
}
