// Noise, turbulence and the solid patterns' area samplers against peers:
//   KiNoise3Perlin (and the classic and sparse methods, for the record)
//     against libnoise's GradientCoherentNoise3D on the same points (at
//     most 1.5 times slower: ratio >= 0.67);
//   KiTurbulence3Perlin of 8 octaves against libnoise's Perlin module of 8
//     octaves (ratio >= 0.67);
//   wood's and granite's analytic area colour of a footprint against the
//   64-point average of point samples it replaces (at least 10 times
//   faster: ratio >= 10).
// 1,000 points per iteration at x1. Times are per call.
#include <libnoise/noise.h>

#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "kishader/patterns/granite.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/wood.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Must stay equal to the 8 x 8 grid that GridMean walks: it is both the loop bound and the divisor
// of the mean.
constexpr int kMonteCarlo = 64;

// Holds the input that all the comparisons at one scale share: the random points, stored as
// consecutive x, y, z triples, and one pattern of each kind. It owns both patterns.
struct Points {
  explicit Points(int scale) : count(size_t(1000) * scale), work(double(count)), p(3 * count) {
    // A fixed seed gives the same points on each run, so timings from different runs cover the
    // same input. Coordinates fall between -100 and 100.
    srand48(17);
    for (KtFloat &c : p) c = KtFloat((drand48() - 0.5) * 200.0);
    // This pattern keeps the kind that creation gives it, while the one below is switched to
    // granite. The wood functions receive its instance, so they rely on that initial kind.
    wood = KiPatternCreate();
    granite = KiPatternCreate();
    KtData kind{};
    kind.type = KI_TYPE_ENUM;
    kind.value.i32 = KI_PATTERN_GRANITE;
    if (granite) KiPatternSetArg(granite, KI_PATTERN_ARG_KIND, &kind);
  }
  ~Points() {
    KiPatternDestroy(wood);
    KiPatternDestroy(granite);
  }
  size_t count;
  double work;
  std::vector<KtFloat> p;
  KtPattern *wood = nullptr, *granite = nullptr;
};

// The noise function is a template argument, so each instantiation calls it directly, with no
// function pointer loaded at run time to weigh on the timing.
template <KtFloat (*F)(const KtFloat *)>
void Velum3(benchmark::State &state, Points &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(F(&d.p[3 * i]));
}

// Serves as the baseline for all three noise methods, so their ratios can be compared with one
// another.
void PeerGradient(benchmark::State &state, Points &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i)
      benchmark::DoNotOptimize(noise::GradientCoherentNoise3D(d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2], 0,
                                                              noise::QUALITY_STD));
}

void VelumTurbulence(benchmark::State &state, Points &d) {
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(KiTurbulence3Perlin(&d.p[3 * i], 8));
}

void PeerTurbulence(benchmark::State &state, Points &d) {
  noise::module::Perlin perlin;
  // Has to match the octave count passed in VelumTurbulence, since the work grows with each
  // octave. The module is set up before the loop, so its construction is not timed.
  perlin.SetOctaveCount(8);
  perlin.SetNoiseQuality(noise::QUALITY_STD);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i)
      benchmark::DoNotOptimize(perlin.GetValue(d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2]));
}

// A square footprint of side 0.02 about each point.
void Footprint(const KtFloat *c, KtFloat *corners) {
  // Half the side. The corners run round the square in order, from (-h, -h) through (h, -h) and
  // (h, h) to (-h, h), and all keep the centre's z.
  const KtFloat h = 0.01f;
  const KtFloat d[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  for (int k = 0; k < 4; ++k)
    corners[3 * k] = c[0] + d[k][0], corners[3 * k + 1] = c[1] + d[k][1], corners[3 * k + 2] = c[2];
}

void VelumWoodArea(benchmark::State &state, Points &d) {
  if (!d.wood) return state.SkipWithError("no pattern");
  KtFloat corners[12], colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      Footprint(&d.p[3 * i], corners);
      // The corner count selects the work: 4 corners ask for the area colour, while PeerWoodMean
      // calls the same function with 1 point for a point colour.
      kv_si_wood_footprint_colour(d.wood->instance, corners, 4, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

// The mean of point samples on an 8 x 8 grid over the same footprint.
template <class Sample>
void GridMean(const KtFloat *c, Sample sample, KtFloat *colour) {
  colour[0] = colour[1] = colour[2] = 0;
  for (int k = 0; k < kMonteCarlo; ++k) {
    // The step 0.0025 is the side 0.02 divided by 8; k % 8 picks the column and k / 8 the row.
    // Offsets run from -0.01 to 0.0075, so each sample sits at the low corner of its cell. For k =
    // 13 the offset is (0.0025, -0.0075).
    const KtFloat q[3] = {c[0] - 0.01f + 0.0025f * (k % 8), c[1] - 0.01f + 0.0025f * (k / 8), c[2]};
    KtFloat one[3];
    sample(q, one);
    // Each sample is divided as it is added, so the sum is already the mean when the loop ends.
    for (int a = 0; a < 3; ++a) colour[a] += one[a] / kMonteCarlo;
  }
}

void PeerWoodMean(benchmark::State &state, Points &d) {
  if (!d.wood) return state.SkipWithError("no pattern");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      GridMean(&d.p[3 * i], [&](const KtFloat *q, KtFloat *out) {
        kv_si_wood_footprint_colour(d.wood->instance, q, 1, out);  // one point: the point colour
      }, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

void VelumGraniteArea(benchmark::State &state, Points &d) {
  // Both granite functions work on the instance itself, so a pattern without one is skipped as
  // well as a missing pattern.
  if (!d.granite || !d.granite->instance) return state.SkipWithError("no pattern");
  // The footprint lies in a plane of constant z, so its normal is the z axis; the peer passes the
  // same one.
  const KtFloat n[3] = {0, 0, 1};
  KtFloat corners[12], colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      Footprint(&d.p[3 * i], corners);
      kv_si_granite_footprint_colour(d.granite->instance, &d.p[3 * i], n, corners, 4, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

void PeerGraniteMean(benchmark::State &state, Points &d) {
  if (!d.granite || !d.granite->instance) return state.SkipWithError("no pattern");
  const KtFloat n[3] = {0, 0, 1};
  const auto *g = static_cast<const KvSiGranite *>(d.granite->instance);
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      // Granite has a separate function for point samples, unlike wood, so the peer does not go
      // through the footprint code at all.
      GridMean(&d.p[3 * i], [&](const KtFloat *q, KtFloat *out) { kv_si_granite_point_sample(g, q, n, out); },
               colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure gradient{"kishader.noise3.gradient", Unit::kItems, "call", ">= 0.67"};
  // No target is given for this method or the sparse one: they are measured for the record, and
  // only the gradient method has a ratio to meet.
  const Measure classic{"kishader.noise3.classic", Unit::kItems, "call"};
  const Measure sparse{"kishader.noise3.sparse", Unit::kItems, "call"};
  const Measure turbulence{"kishader.turbulence3.gradient.8", Unit::kItems, "call", ">= 0.67"};
  const Measure wood{"kishader.wood.area", Unit::kItems, "sample", ">= 10"};
  const Measure granite{"kishader.granite.area", Unit::kItems, "sample", ">= 10"};
  for (int scale : velum_bench::kScales) {
    // Built once per scale and passed to all six comparisons, so both sides of each pair read
    // identical points and patterns.
    auto points = MakeData<Points>(scale);
    Compare(gradient, points, scale, Velum3<KiNoise3Perlin>, PeerGradient);
    Compare(classic, points, scale, Velum3<KiNoise3Classic>, PeerGradient);
    Compare(sparse, points, scale, Velum3<KiNoise3SparseConv>, PeerGradient);
    Compare(turbulence, points, scale, VelumTurbulence, PeerTurbulence);
    Compare(wood, points, scale, VelumWoodArea, PeerWoodMean);
    Compare(granite, points, scale, VelumGraniteArea, PeerGraniteMean);
  }
  return velum_bench::Run(argc, argv, "kishader_noise");
}
