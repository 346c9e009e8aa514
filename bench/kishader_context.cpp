// Shade contexts and materials against the work they save:
//   KiShadeContextToGlobals on a fresh context, which completes the point,
//     the texture coordinates (a trivial texture-space slot function run
//     between a push and a pop, then the derivative transform), the
//     parametric values and the incident direction, against the same copy
//     from a context already complete (at most 4 times slower:
//     ratio >= 0.25);
//   KiMaterialGetAverageColour while the change clock stands (the stored
//     colour) against the same call after a clock tick, which resets the
//     shaders, runs the colour shader at the neutral point and recomputes
//     the derived values (at least 20 times faster: ratio >= 20).
// Both sides of a pair copy the same context record or make the same
// call; only the completion or the recomputation differs. 1,000
// operations per iteration at x1. Times are per operation.
#include "bench_support.h"
#include "ki/shading_material.h"
#include "ki/shading_context.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "support/shader_prototypes.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kTextureSpaceSlot = 5;  // the pipeline's slot of the texture-space shader

// A texture space that maps the point onto the plane: what the cheapest
// real one does.
KtStatus TrivialSpace(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->s = g->P[0], g->t = -g->P[1];
  g->ds = g->dt = 0.01f;
  g->dPds[0] = 1, g->dPds[1] = 0, g->dPds[2] = 0;
  g->dPdt[0] = 0, g->dPdt[1] = -1, g->dPdt[2] = 0;
  return 0;
}

KtStatus FlatColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.5f, g->Co[1] = 0.25f, g->Co[2] = 0.125f;
  return 0;
}

struct Contexts {
  explicit Contexts(int scale) : count(size_t(1000) * scale), work(double(count)) {
    g = KiShaderGetGlobals();
    if (!g) return;
    g->slots[kTextureSpaceSlot] = {reinterpret_cast<KtFunc>(&TrivialSpace), nullptr, nullptr};
    g->texture_space = nullptr;
    g->Ng[0] = g->Ng[1] = 0, g->Ng[2] = 1;
    const KtFloat pw[3] = {0.25f, 0.5f, 2.0f};
    KtShadeContext c = KiShadeContextCreate();
    if (!c) return;
    fresh = *c;  // every flag clear: each getter completes its group
    KiShadeContextSetPw(&fresh, pw);
    complete = fresh;
    KiShadeContextToGlobals(&complete, g);  // now every group is present
    KiShadeContextDestroy(c);
  }
  ~Contexts() {
    if (g) g->slots[kTextureSpaceSlot] = {};
  }
  size_t count;
  double work;
  KtShaderGlobals *g = nullptr;
  _KtShadeContext fresh{}, complete{};
};

void ToGlobals(benchmark::State &state, Contexts &d, const _KtShadeContext &from) {
  if (!d.g) return state.SkipWithError("no globals block");
  _KtShadeContext c;
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      c = from;
      benchmark::DoNotOptimize(KiShadeContextToGlobals(&c, d.g));
    }
  benchmark::DoNotOptimize(d.g->s);
}

void VelumFresh(benchmark::State &state, Contexts &d) { ToGlobals(state, d, d.fresh); }
void PeerComplete(benchmark::State &state, Contexts &d) { ToGlobals(state, d, d.complete); }

struct Materials {
  explicit Materials(int scale) : count(size_t(1000) * scale), work(double(count)) {
    if (velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "bench flat", {0x8030300u}, {}, FlatColour) != 0)
      return;
    material = KiMaterialCreate();
    if (material && KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "bench flat") != 0) {
      KiMaterialDestroy(material);
      material = nullptr;
    }
  }
  ~Materials() {
    if (material) KiMaterialDestroy(material);
  }
  size_t count;
  double work;
  KtMaterial material = nullptr;
};

void VelumCached(benchmark::State &state, Materials &d) {
  if (!d.material) return state.SkipWithError("no material");
  KtFloat colour[3];
  KiMaterialGetAverageColour(d.material, colour);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      benchmark::DoNotOptimize(KiMaterialGetAverageColour(d.material, colour));
      benchmark::ClobberMemory();
    }
}

void PeerRecomputed(benchmark::State &state, Materials &d) {
  if (!d.material) return state.SkipWithError("no material");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      KvShaderAdvanceTime();  // every derived value is stale
      benchmark::DoNotOptimize(KiMaterialGetAverageColour(d.material, colour));
      benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure to_globals{"kishader.context.to_globals.fresh_vs_complete.self", Unit::kItems, "copy", ">= 0.25"};
  const Measure average{"kishader.material.average_colour.cached_vs_recomputed.self", Unit::kItems, "query", ">= 20"};
  for (int scale : velum_bench::kScales) {
    Compare(to_globals, MakeData<Contexts>(scale), scale, VelumFresh, PeerComplete);
    Compare(average, MakeData<Materials>(scale), scale, VelumCached, PeerRecomputed);
  }
  return velum_bench::Run(argc, argv, "kishader context");
}
