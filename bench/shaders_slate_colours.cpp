// The Slate noise, spline and pattern-object colours at work.
// - "wrapped textured brick": the full entry's analytic footprint filter on
//   pseudo-random pixel footprints of three sizes (narrow 0.005-0.02,
//   middle 0.05-0.2 and wide 0.5-2 cells a side, handed to the shading
//   module's range slot) against a 4 x 4 supersampled mean of the preview
//   entry over the same footprints (target: at least 4 times faster); the
//   mean error of each against a 16 x 16 supersampled reference is printed
//   once (target: the analytic one no larger).
// - "marble" and "simple wood" per sample (their shading entries, called
//   directly) against the bare KiTurbulence3 and KiNoise3 calls they make
//   (target: at most 1.3 times slower, ratio >= 0.77).
// - "wrapped roof tiles" and "wrapped brick bonds", preview and full,
//   against the bare pattern samples they wrap (target: at most 1.1 times
//   slower, ratio >= 0.91).
// 10^4 samples per iteration at x1, 10^6 at x100.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "slate_footprint.h"
#include "ki/context.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;


// Samples (points in space and footprints in (s, t)) and one instance of
// a shader, reset, with the range slots answering the footprint.
struct Samples {
  Samples(int scale, const char *name, double lo, double hi) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < count; ++i) {
      const double s = rng.next() * 8 - 4, t = rng.next() * 8 - 4;
      const double ws = lo + rng.next() * (hi - lo), wt = lo + rng.next() * (hi - lo);
      box.push_back({s, s + ws, t, t + wt});
      point.push_back({KtFloat(s), KtFloat(t), KtFloat(rng.next() * 4)});
    }
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    if (shader) KiShaderReset(shader);
  }
  ~Samples() {
    if (shader) KiShaderDestroy(shader);
  }
  const KtPattern *Pattern(KtNat32 slot) const {
    return shader ? static_cast<const KtPattern *>(KvShaderGetData(shader)->uniforms[slot].value.ptr) : nullptr;
  }
  size_t count;
  double work;
  std::vector<std::array<KtDouble, 4>> box;
  std::vector<std::array<KtFloat, 3>> point;
  KtShader shader = nullptr;
  velum_bench::FootprintSlots slots;  // set up before the body runs, put back after the instance goes
};
template <int Lo, int Hi>  // footprint sides in thousandths of a cell
struct Brick : Samples {
  explicit Brick(int scale) : Samples(scale, "wrapped textured brick", Lo / 1000.0, Hi / 1000.0) {}
};
using NarrowBrick = Brick<5, 20>;
using MiddleBrick = Brick<50, 200>;
using WideBrick = Brick<500, 2000>;
struct Marble : Samples {
  explicit Marble(int scale) : Samples(scale, "marble", 0, 0) {}
};
struct Wood : Samples {
  explicit Wood(int scale) : Samples(scale, "simple wood", 0, 0) {}
};
struct Roof : Samples {
  explicit Roof(int scale) : Samples(scale, "wrapped roof tiles", 0.01, 0.2) {}
  static constexpr KtNat32 kSlot = 13;
};
struct Bonds : Samples {
  explicit Bonds(int scale) : Samples(scale, "wrapped brick bonds", 0.01, 0.2) {}
  static constexpr KtNat32 kSlot = 0;
};

// The mean green of an n x n grid of preview samples over a footprint.
KtFloat Supersample(KtShader s, KtShaderGlobals *g, const std::array<KtDouble, 4> &b, int n) {
  KtFloat mean = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      g->s = KtFloat(b[0] + (i + 0.5) / n * (b[1] - b[0]));
      g->t = KtFloat(b[2] + (j + 0.5) / n * (b[3] - b[2]));
      KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_PREVIEW);
      mean += g->Co[1];
    }
  return mean / KtFloat(n * n);
}

KtFloat Full(KtShader s, KtShaderGlobals *g, const std::array<KtDouble, 4> &b) {
  for (int i = 0; i < 4; ++i) velum_bench::FootprintSlots::box[i] = b[i];
  g->s = KtFloat((b[0] + b[1]) / 2), g->t = KtFloat((b[2] + b[3]) / 2);
  KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
  return g->Co[1];
}

template <class P>
void Analytic(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !p.slots.ok() || !g) return state.SkipWithError("no shader or footprint");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) sum += Full(p.shader, g, b);
    benchmark::DoNotOptimize(sum);
  }
}

template <class P>
void Supersampled(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !g) return state.SkipWithError("no shader");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) sum += Supersample(p.shader, g, b, 4);
    benchmark::DoNotOptimize(sum);
  }
}

// Both filters' mean error against a 16 x 16 reference, on 2000 footprints.
template <class P>
void PrintErrors(const char *size) {
  P p(1);
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !p.slots.ok() || !g) return;
  double analytic = 0, sixteen = 0;
  const size_t n = 2000;
  for (size_t i = 0; i < n; ++i) {
    const KtFloat reference = Supersample(p.shader, g, p.box[i], 16);
    analytic += std::fabs(Full(p.shader, g, p.box[i]) - reference);
    sixteen += std::fabs(Supersample(p.shader, g, p.box[i], 4) - reference);
  }
  std::printf("slate.wrapped_textured_brick.%s: mean error against 256 samples: analytic %.5f, 16 samples %.5f\n", size,
              analytic / n, sixteen / n);
}

// The shading entry called as the renderers' shading loop calls it, past
// the database's dispatch (its cost is the same for every shader).
template <class P>
void Shaded(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtData entry{};
  if (!p.shader || !g || KiShaderGetEntry(p.shader, KI_SHADER_ENTRY_FULL, &entry) != 0 || !entry.value.func)
    return state.SkipWithError("no shader");
  const auto shade = reinterpret_cast<KtShaderShadingFunc>(entry.value.func);
  KtShaderData *data = KvShaderGetData(p.shader);
  if (!g->P) g->P = g->P_storage;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &x : p.point) {
      g->P[0] = x[0], g->P[1] = x[1], g->P[2] = x[2];
      shade(nullptr, g, data, nullptr);
      sum += g->Co[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The calls a marble sample makes: turbulence of 4 octaves and the grain noise.
void MarbleCalls(benchmark::State &state, Marble &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &x : p.point) {
      const KtFloat grain[3] = {x[0] * 33.3f, x[1] * 33.3f, x[2] * 33.3f};
      sum += KiTurbulence3(x.data(), 4) + KiNoise3(grain);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The call a wood sample makes: the noise at ten times the offset.
void WoodCalls(benchmark::State &state, Wood &p) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &x : p.point) {
      const KtFloat at[3] = {10 * x[0], 10 * x[1], 10 * x[2]};
      sum += KiNoise3(at);
    }
    benchmark::DoNotOptimize(sum);
  }
}

template <class P, KtNat32 Entry>
void PatternShader(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !p.slots.ok() || !g) return state.SkipWithError("no shader or footprint");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      for (int i = 0; i < 4; ++i) velum_bench::FootprintSlots::box[i] = b[i];
      g->s = KtFloat(b[0]), g->t = KtFloat(b[2]);
      KvShaderPerformExecution(p.shader, g, Entry);
      sum += g->Co[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

template <class P, KtNat32 Entry>
void BarePattern(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtPattern *pattern = p.Pattern(P::kSlot);
  if (!pattern || !g) return state.SkipWithError("no pattern");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      for (int i = 0; i < 4; ++i) velum_bench::FootprintSlots::box[i] = b[i];
      g->s = KtFloat(b[0]), g->t = KtFloat(b[2]);
      if (Entry == KI_SHADER_ENTRY_FULL)
        KiPatternSampleArea(pattern, g->Co);
      else
        KiPatternSamplePoint(pattern, g->Co);
      sum += g->Co[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  PrintErrors<NarrowBrick>("narrow");
  PrintErrors<MiddleBrick>("middle");
  PrintErrors<WideBrick>("wide");
  const Measure narrow{"slate.wrapped_textured_brick.narrow.full_over_4x4", Unit::kItems, "footprint", ">= 4"};
  const Measure middle{"slate.wrapped_textured_brick.middle.full_over_4x4", Unit::kItems, "footprint", ">= 4"};
  const Measure wide{"slate.wrapped_textured_brick.wide.full_over_4x4", Unit::kItems, "footprint", ">= 4"};
  const Measure marble{"slate.marble.over_its_noise_calls", Unit::kItems, "sample", ">= 0.77"};
  const Measure wood{"slate.simple_wood.over_its_noise_call", Unit::kItems, "sample", ">= 0.77"};
  const Measure roof_point{"slate.wrapped_roof_tiles.preview_over_pattern", Unit::kItems, "sample", ">= 0.91"};
  const Measure roof_area{"slate.wrapped_roof_tiles.full_over_pattern", Unit::kItems, "sample", ">= 0.91"};
  const Measure bonds_point{"slate.wrapped_brick_bonds.preview_over_pattern", Unit::kItems, "sample", ">= 0.91"};
  const Measure bonds_area{"slate.wrapped_brick_bonds.full_over_pattern", Unit::kItems, "sample", ">= 0.91"};
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  for (int scale : velum_bench::kScales) {
    Compare(narrow, MakeData<NarrowBrick>(scale), scale, Analytic<NarrowBrick>, Supersampled<NarrowBrick>);
    Compare(middle, MakeData<MiddleBrick>(scale), scale, Analytic<MiddleBrick>, Supersampled<MiddleBrick>);
    Compare(wide, MakeData<WideBrick>(scale), scale, Analytic<WideBrick>, Supersampled<WideBrick>);
    Compare(marble, MakeData<Marble>(scale), scale, Shaded<Marble>, MarbleCalls);
    Compare(wood, MakeData<Wood>(scale), scale, Shaded<Wood>, WoodCalls);
    Compare(roof_point, MakeData<Roof>(scale), scale, PatternShader<Roof, kPreview>, BarePattern<Roof, kPreview>);
    Compare(roof_area, MakeData<Roof>(scale), scale, PatternShader<Roof, kFull>, BarePattern<Roof, kFull>);
    Compare(bonds_point, MakeData<Bonds>(scale), scale, PatternShader<Bonds, kPreview>, BarePattern<Bonds, kPreview>);
    Compare(bonds_area, MakeData<Bonds>(scale), scale, PatternShader<Bonds, kFull>, BarePattern<Bonds, kFull>);
  }
  return velum_bench::Run(argc, argv, "shaders_slate_colours");
}
