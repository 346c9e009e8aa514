// Texture anti-aliasing against the plain maths it stands for:
//   KiShadingSTRange of a baking sample (the automatic footprint: a box of
//     the context's widths around the sample's s,t) against the same box
//     worked out by hand from the globals (at most 3 times slower:
//     ratio >= 0.33);
//   KiShadingSTRangeExtended of the same sample (its area polygon and the
//     bounds of s, t, t - s and t + s over it) against a hand loop over the
//     four corners (at most 3 times slower: ratio >= 0.33).
// 1,000 samples per iteration at x1, each at another s,t. Times are per
// sample.
#include <algorithm>
#include <vector>

#include "bench_support.h"
#include "kishader/antialias/aa_context_private.h"
#include "ki/context.h"
#include "ki/shading.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Samples {
  explicit Samples(int scale) : count(size_t(1000) * scale), work(double(count)), st(2 * count) {
    for (size_t i = 0; i < count; ++i) st[2 * i] = 0.001f * KtFloat(i % 997), st[2 * i + 1] = 0.002f * KtFloat(i % 499);
  }
  size_t count;
  double work;
  std::vector<KtFloat> st;
};

// The baking context current on this thread; false when the module has none.
bool Baking() {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !set->contexts[KI_AA_RAY_BAKING]) return false;
  set->ray_kind = KI_AA_RAY_BAKING;
  return true;
}

void VelumRange(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !Baking()) return state.SkipWithError("no shading context");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      KiShadingSTRange(range);
      benchmark::DoNotOptimize(range[0]);
    }
}

__attribute__((noinline)) void HandBox(const KtShaderGlobals *g, KtFloat hs, KtFloat ht, KtDouble range[4]) {
  range[0] = g->s - hs, range[1] = g->s + hs, range[2] = g->t - ht, range[3] = g->t + ht;
}

void PeerRange(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no shading context");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      HandBox(g, 0.0025f, 0.0025f, range);
      benchmark::DoNotOptimize(range[0]);
    }
}

void VelumExtended(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !Baking()) return state.SkipWithError("no shading context");
  KtDouble range[4], diagonal[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      KiShadingSTRangeExtended(range, diagonal);
      benchmark::DoNotOptimize(diagonal[0]);
    }
}

__attribute__((noinline)) void HandPolygon(const KtShaderGlobals *g, KtFloat hs, KtFloat ht, KtDouble range[4],
                                           KtDouble diagonal[4]) {
  const KtFloat s = g->s, t = g->t;
  const KtFloat corners[4][2] = {{s - hs, t - ht}, {s - hs, t + ht}, {s + hs, t + ht}, {s + hs, t - ht}};
  KtDouble lo[4] = {1e30, 1e30, 1e30, 1e30}, hi[4] = {-1e30, -1e30, -1e30, -1e30};
  for (const auto &c : corners) {
    const KtDouble v[4] = {c[0], c[1], KtDouble(c[1]) - c[0], KtDouble(c[1]) + c[0]};
    for (int k = 0; k < 4; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  range[0] = lo[0], range[1] = hi[0], range[2] = lo[1], range[3] = hi[1];
  diagonal[0] = lo[2], diagonal[1] = hi[2], diagonal[2] = lo[3], diagonal[3] = hi[3];
}

void PeerExtended(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no shading context");
  KtDouble range[4], diagonal[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      HandPolygon(g, 0.0025f, 0.0025f, range, diagonal);
      benchmark::DoNotOptimize(diagonal[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure range{"kishader.st_range.automatic", Unit::kItems, "sample", ">= 0.33"};
  const Measure extended{"kishader.st_range_extended.automatic", Unit::kItems, "sample", ">= 0.33"};
  for (int scale : velum_bench::kScales) {
    auto samples = MakeData<Samples>(scale);
    Compare(range, samples, scale, VelumRange, PeerRange);
    Compare(extended, samples, scale, VelumExtended, PeerExtended);
  }
  return velum_bench::Run(argc, argv, "kishader_aa");
}
