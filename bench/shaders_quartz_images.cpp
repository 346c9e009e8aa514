// The Quartz tones per sample against a plain peer:
//   "white balance" (RGB to XYZ to cone space, scaled, and back, with the
//   non-negative clip) through its shading entry, against one 3 x 3 matrix
//   applied to each colour in a loop (at most 1.3 times slower: ratio
//   >= 0.77).
// 10^4 samples per iteration at x1 (10^4, 10^5, 10^6). Times are per sample.
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Samples {
  explicit Samples(int scale) : count(size_t(10000) * scale), work(double(count)), rgb(3 * count) {
    velum_bench::Lcg lcg;
    for (KtFloat &c : rgb) c = KtFloat(lcg.next());
    balance = KiShaderCreate(KI_SHADER_CLASS_TONE, "white balance");
    if (!balance) return;
    KtData r = kv_cell_double(3200), t = kv_cell_double(6500);
    KiShaderSetArg(balance, "rendered white temperature", &r);
    KiShaderSetArg(balance, "target white temperature", &t);
    KiShaderReset(balance);
  }
  ~Samples() {
    if (balance) KiShaderDestroy(balance);
  }
  size_t count;
  double work;
  std::vector<KtFloat> rgb;
  KtShader balance = nullptr;
};

void VelumWhiteBalance(benchmark::State &state, Samples &d) {
  if (!d.balance) return state.SkipWithError("no white balance tone");
  KtShaderGlobals g{};
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      g.Co[0] = d.rgb[3 * i], g.Co[1] = d.rgb[3 * i + 1], g.Co[2] = d.rgb[3 * i + 2];
      KvShaderPerformExecution(d.balance, &g, KI_SHADER_ENTRY_FULL);
      benchmark::DoNotOptimize(g.Co[0]);
    }
}

void PeerMatrix(benchmark::State &state, Samples &d) {
  const double m[3][3] = {{1.2, -0.1, -0.05}, {-0.02, 1.01, 0.01}, {0.01, -0.2, 1.9}};
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      const KtFloat *c = &d.rgb[3 * i];
      for (int r = 0; r < 3; ++r) out[r] = KtFloat(m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2]);
      benchmark::DoNotOptimize(out[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure balance{"quartz.white_balance", Unit::kItems, "sample", ">= 0.77"};
  for (int scale : velum_bench::kScales) {
    auto samples = MakeData<Samples>(scale);
    Compare(balance, samples, scale, VelumWhiteBalance, PeerMatrix);
  }
  return velum_bench::Run(argc, argv, "shaders_quartz_images");
}
