// The roof-tile pattern's analytic area colour, per shape, against:
//   the 64-point average of point samples over the same footprint that it
//     replaces (at least 10 times faster: ratio >= 10);
//   one point sample (at most 4 times its cost: ratio >= 0.25);
//   itself on footprints of 0.1 tiles, for footprints of 1000 tiles (the
//     cost stays within 1.5 times: ratio between 0.67 and 1.5).
// 1,000 footprints of 0.5 tiles per iteration at x1. Times are per sample.
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "kishader/patterns/roof.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Unit;

constexpr int kMonteCarlo = 64;
constexpr const char *kShapes[] = {"flat", "scalloped", "diamond", "hexagonal", "classic", "espana", "spanish", "roma"};

struct Roofs {
  explicit Roofs(int scale) : count(size_t(1000) * scale), work(double(count)), centres(2 * count) {
    srand48(116);
    for (KtFloat &c : centres) c = KtFloat(drand48() * 40.0);
    for (KtInt32 shape = 0; shape < 8; ++shape) {
      KtPattern *p = KiPatternCreate();
      KtData kind{}, value{};
      kind.type = KI_TYPE_ENUM;
      kind.value.i32 = KI_PATTERN_ROOF_TILES;
      value.type = KI_TYPE_ENUM;
      value.value.i32 = shape;
      if (p && (KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &kind) || KiPatternSetArg(p, 33, &value) || KiPatternReset(p)))
        KiPatternDestroy(p), p = nullptr;
      patterns.push_back(p);
    }
  }
  ~Roofs() {
    for (KtPattern *p : patterns) KiPatternDestroy(p);
  }
  size_t count;
  double work;
  std::vector<KtFloat> centres;
  std::vector<KtPattern *> patterns;
};

void Range(const KtRoofTiles *r, const KtFloat *c, double tiles, KtDouble *range) {
  const double hs = 0.5 * tiles * r->column_pitch, ht = 0.5 * tiles * r->row_pitch;
  range[0] = c[0] - hs, range[1] = c[0] + hs, range[2] = c[1] - ht, range[3] = c[1] + ht;
}

template <KtInt32 Shape, int Tenths>
void Area(benchmark::State &state, Roofs &d) {
  const KtRoofTiles *r = kv_si_roof_of(d.patterns[Shape]);
  if (!r) return state.SkipWithError("no pattern");
  KtDouble range[4];
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      Range(r, &d.centres[2 * i], Tenths / 10.0, range);
      kv_si_roof_footprint_colour(r, range, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

template <KtInt32 Shape>
void Point(benchmark::State &state, Roofs &d) {
  const KtRoofTiles *r = kv_si_roof_of(d.patterns[Shape]);
  if (!r) return state.SkipWithError("no pattern");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      kv_si_roof_point_colour(r, d.centres[2 * i], d.centres[2 * i + 1], colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

// The mean of point samples on an 8 x 8 grid over the same footprint.
template <KtInt32 Shape>
void PointMean(benchmark::State &state, Roofs &d) {
  const KtRoofTiles *r = kv_si_roof_of(d.patterns[Shape]);
  if (!r) return state.SkipWithError("no pattern");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      Range(r, &d.centres[2 * i], 0.5, range);
      KtFloat sum[3] = {0, 0, 0}, one[3];
      for (int k = 0; k < kMonteCarlo; ++k) {
        const double s = range[0] + (range[1] - range[0]) * (k % 8 + 0.5) / 8;
        const double t = range[2] + (range[3] - range[2]) * (k / 8 + 0.5) / 8;
        kv_si_roof_point_colour(r, KtFloat(s), KtFloat(t), one);
        for (int a = 0; a < 3; ++a) sum[a] += one[a] / kMonteCarlo;
      }
      benchmark::DoNotOptimize(sum[0]);
    }
}

// The measures' names live as long as the program.
const char *Name(const std::string &name) {
  static std::deque<std::string> names;
  return names.emplace_back(name).c_str();
}

template <KtInt32 Shape>
void Pairs(int scale, const std::shared_ptr<velum_bench::Data<Roofs>> &roofs) {
  const std::string name = std::string("kishader.roof.") + kShapes[Shape];
  Compare({Name(name + ".area_vs_mean64"), Unit::kItems, "sample", ">= 10"}, roofs, scale, Area<Shape, 5>,
          PointMean<Shape>);
  Compare({Name(name + ".area_vs_point"), Unit::kItems, "sample", ">= 0.25"}, roofs, scale, Area<Shape, 5>,
          Point<Shape>);
  Compare({Name(name + ".area_1000_vs_0.1_tiles"), Unit::kItems, "sample", "0.67 to 1.5"}, roofs, scale,
          Area<Shape, 10000>, Area<Shape, 1>);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  for (int scale : velum_bench::kScales) {
    auto roofs = MakeData<Roofs>(scale);
    Pairs<0>(scale, roofs);
    Pairs<1>(scale, roofs);
    Pairs<2>(scale, roofs);
    Pairs<3>(scale, roofs);
    Pairs<4>(scale, roofs);
    Pairs<5>(scale, roofs);
    Pairs<6>(scale, roofs);
    Pairs<7>(scale, roofs);
  }
  return velum_bench::Run(argc, argv, "kishader_roof");
}
