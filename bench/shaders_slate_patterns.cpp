// The Slate closed-form patterns at work. Per pattern ("wrapped s stripe",
// "wrapped polka" and the "wrapped square"'s full entry), shading samples
// at pseudo-random (s, t) through the engine's shader execution against
// the same formulas inlined on the same samples (target: at most 1.5
// times slower, ratio >= 0.67); 10^4 samples per iteration at x1, 10^6 at
// x100. Then the checker footprint mean in closed form against a 16 x 16
// supersampled mean of the hard checker value over the same rectangles
// (target: at least 30 times faster).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/slate_shaders.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// The samples and one instance of a pattern with its defaults, reset.
struct Samples {
  Samples(int scale, KtNat32 class_id, const char *name) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < count; ++i) s.push_back(KtFloat(rng.next() * 8 - 4)), t.push_back(KtFloat(rng.next() * 8 - 4));
    shader = KiShaderCreate(class_id, name);
    if (shader) KiShaderReset(shader);
  }
  ~Samples() {
    if (shader) KiShaderDestroy(shader);
  }
  size_t count;
  double work;
  std::vector<KtFloat> s, t;
  KtShader shader = nullptr;
};
struct Stripe : Samples {
  explicit Stripe(int scale) : Samples(scale, KI_SHADER_CLASS_COLOUR, "wrapped s stripe") {}
};
struct Polka : Samples {
  explicit Polka(int scale) : Samples(scale, KI_SHADER_CLASS_COLOUR, "wrapped polka") {}
};
struct Square : Samples {
  explicit Square(int scale) : Samples(scale, KI_SHADER_CLASS_TRANSPARENCY, "wrapped square") {}
};

// The engine's side: each sample placed in the thread's globals and run.
// The square's full entry is run by the database's execution (the shading
// module's own mode would choose the preview outside a render).
template <class P, bool Full = false>
void Engine(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !g) return state.SkipWithError("no shader");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < p.count; ++i) {
      g->s = p.s[i], g->t = p.t[i];
      if (Full) KvShaderPerformExecution(p.shader, g, KI_SHADER_ENTRY_FULL);
      else KiShaderExecute(p.shader);
      sum += Full ? g->alpha : g->Co[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The two-piece quadratic step, as the shaders use it.
inline KtFloat Step(double lo, double hi, double x) {
  if (x <= lo) return 0;
  if (x >= hi) return 1;
  const KtFloat b = KtFloat((x - lo) / (hi - lo));
  return b <= 0.5f ? 2 * b * b : 1 - 2 * (1 - b) * (1 - b);
}
inline double Frac(double v) {
  const double f = std::fmod(v, 1.0);
  return v >= 0 ? f : 1 + f;
}

// The defaults' formulas: scale 1, width 0.2, fuzz 0.1 from white to red.
void HandStripe(benchmark::State &state, Stripe &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < p.count; ++i) {
      const auto f = KtFloat(Frac(p.s[i] * 1.0f));
      const KtFloat m = (1 - Step(0.2f, 0.3f, f)) * Step(0, 0.1f, f);
      sum += 1 + m * (0 - 1);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Separation 1, radius 0.4, edge softness 0.1 from red to white.
void HandPolka(benchmark::State &state, Polka &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < p.count; ++i) {
      KtFloat q = 0;
      for (KtFloat x : {p.s[i], p.t[i]}) {
        const double f = std::fmod(double(x), 1.0);
        const auto h = KtFloat(x >= 0 ? f : 1 + f);
        q += (0.5f - h) * (0.5f - h);
      }
      sum += 0 + Step(0.16f, 0.25f, q) * (1 - 0);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The unit square with bands 0.1 wide, coverage 1 inside and 0 outside,
// point-sampled as the full entry does without a footprint.
void HandSquare(benchmark::State &state, Square &p) {
  const auto weight = [](KtFloat x) {
    if (x > 0.95f) return 1 - Step(0.95f, 1.05f, x);
    if (x > 0.05f) return 1.0f;
    return Step(-0.05f, 0.05f, x);
  };
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < p.count; ++i) {
      const KtFloat s = p.s[i], t = p.t[i];
      sum += (s > 1.05f || s < -0.05f || t > 1.05f || t < -0.05f) ? 0 : std::min(weight(s), weight(t));
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Rectangles of 0.3 to 3 cells a side, as footprints scaled by a frequency.
struct Rectangles {
  explicit Rectangles(int scale) : count(size_t(1000) * scale), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < count; ++i) {
      const KtFloat x = KtFloat(rng.next() * 8 - 4), y = KtFloat(rng.next() * 8 - 4);
      r.push_back({x, KtFloat(x + 0.3 + rng.next() * 2.7), y, KtFloat(y + 0.3 + rng.next() * 2.7)});
    }
  }
  size_t count;
  double work;
  std::vector<std::array<KtFloat, 4>> r;
};

void ClosedForm(benchmark::State &state, Rectangles &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &r : p.r) sum += average_checker_board_mix_factor(r[0], r[1], r[2], r[3]);
    benchmark::DoNotOptimize(sum);
  }
}

void Supersampled(benchmark::State &state, Rectangles &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &r : p.r) {
      KtFloat ones = 0;
      for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
          ones += kv_ba_checker_preview(r[0] + (i + 0.5) / 16 * (r[1] - r[0]), r[2] + (j + 0.5) / 16 * (r[3] - r[2]), 1);
      sum += 1 - ones / 256;
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure stripe{"slate.wrapped_s_stripe", Unit::kItems, "sample", ">= 0.67"};
  const Measure polka{"slate.wrapped_polka", Unit::kItems, "sample", ">= 0.67"};
  const Measure square{"slate.wrapped_square.full", Unit::kItems, "sample", ">= 0.67"};
  const Measure mean{"slate.checker_mean.closed_over_16x16", Unit::kItems, "rectangle", ">= 30"};
  for (int scale : velum_bench::kScales) {
    Compare(stripe, MakeData<Stripe>(scale), scale, Engine<Stripe>, HandStripe);
    Compare(polka, MakeData<Polka>(scale), scale, Engine<Polka>, HandPolka);
    Compare(square, MakeData<Square>(scale), scale, Engine<Square, true>, HandSquare);
    Compare(mean, MakeData<Rectangles>(scale), scale, ClosedForm, Supersampled);
  }
  return velum_bench::Run(argc, argv, "shaders_slate_patterns");
}
