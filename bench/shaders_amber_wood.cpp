// "oak" at work on 10^6 shading points (at x1) spread through a block of
// its wood, through the shader database's execution of its preview and
// full entries, against the bare KiPatternSamplePoint and
// KiPatternSampleArea calls on the same instance's pattern at the same
// points (target: at most 1.1 times slower, ratio >= 0.91). Without a
// pixel footprint the area sample is the point sample, so the pair
// measures what the shader adds to the pattern.
#include <array>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Points {
  explicit Points(int scale) : count(size_t(1000000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i)
      p.push_back({KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5)});
    oak = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "oak");
    KiShaderReset(oak);
    pattern = static_cast<const KtPattern *>(KvShaderGetData(oak)->uniforms[0].value.ptr);
  }
  ~Points() { KiShaderDestroy(oak); }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = g->P_storage;
    for (int k = 0; k < 3; ++k) g->P_storage[k] = p[i][k];
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> p;
  KtShader oak = nullptr;
  const KtPattern *pattern = nullptr;
};

template <KtNat32 Mode>
void Shader(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.oak, g, Mode);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

template <bool Area>
void Bare(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      if (Area) KiPatternSampleArea(h.pattern, g->Co);
      else KiPatternSamplePoint(h.pattern, g->Co);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure preview{"amber.oak.preview_over_pattern_point", Unit::kItems, "point", ">= 0.91"};
  const Measure full{"amber.oak.full_over_pattern_area", Unit::kItems, "point", ">= 0.91"};
  Compare(preview, MakeData<Points>(1), 1, Shader<KI_SHADER_ENTRY_PREVIEW>, Bare<false>);
  Compare(full, MakeData<Points>(1), 1, Shader<KI_SHADER_ENTRY_FULL>, Bare<true>);
  return velum_bench::Run(argc, argv, "shaders_amber_wood");
}
