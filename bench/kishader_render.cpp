// The shading core's render path against the work it wraps:
//   KvToneClampScanRGBA on a line of 4096 float pixels with one trivial
//     tone shader in the tone list (the thread's globals saved and restored
//     once for the line, each pixel run through tone and clamp), against a
//     loop that calls that shader's entry directly for each pixel and
//     clamps (at most 1.5 times slower: ratio >= 0.67).
// Both sides tone the same line from the same values; only the machinery
// around the entry differs. 4096 pixels per iteration at x1. Times are per
// pixel.
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_tone.h"
#include "support/shader_prototypes.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// The cheapest tone mapping there is: a fixed exposure.
KtStatus Exposure(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] *= 0.8f, g->Co[1] *= 0.8f, g->Co[2] *= 0.8f;
  return 0;
}

struct Line {
  explicit Line(int scale) : pixels(size_t(4096) * scale), work(double(pixels)) {
    if (velum_test::RegisterPrototype(KI_SHADER_CLASS_TONE, "bench exposure", {0x8030300u}, {}, Exposure) != 0) return;
    KtShader tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "bench exposure");
    list = tone ? KiShaderReferenceCreate(tone) : nullptr;
    if (!list || KiToneListSet(list) != 0) return;
    KvShaderGetComponents(&tone, 1, &prototype, &data, &pair);
    source.resize(pixels * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = float(i % 97) / 64.0f;
    line = source;
    ready = pair && pair->preview;
  }
  ~Line() {
    KiToneListSet(nullptr);
    KiShaderReferenceDestroy(list, 1);
  }
  size_t pixels;
  double work;
  KtShaderRef list = nullptr;
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  std::vector<KtFloat> source, line;
  bool ready = false;
};

void VelumScan(benchmark::State &state, Line &d) {
  if (!d.ready) return state.SkipWithError("no tone shader");
  for (auto _ : state) {
    d.line = d.source;
    benchmark::DoNotOptimize(KvToneClampScanRGBA(d.line.data(), static_cast<KtNat32>(d.pixels)));
    benchmark::ClobberMemory();
  }
}

void PeerEntryLoop(benchmark::State &state, Line &d) {
  if (!d.ready) return state.SkipWithError("no tone shader");
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    d.line = d.source;
    for (KtFloat *p = d.line.data(), *end = p + d.pixels * 4; p != end; p += 4) {
      g->Co[0] = p[0], g->Co[1] = p[1], g->Co[2] = p[2];
      d.pair->preview(d.prototype, g, static_cast<KtShaderData *>(d.data), nullptr);
      for (KtFloat &c : g->Co) c = c > 1.0f ? 1.0f : c < 0.0f ? 0.0f : c;
      p[0] = g->Co[0], p[1] = g->Co[1], p[2] = g->Co[2];
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure scan{"kishader.tone.scan_rgba", Unit::kItems, "pixel", ">= 0.67"};
  for (int scale : velum_bench::kScales) Compare(scan, MakeData<Line>(scale), scale, VelumScan, PeerEntryLoop);
  return velum_bench::Run(argc, argv, "kishader render");
}
