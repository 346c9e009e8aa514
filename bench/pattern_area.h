// The analytic area samplers of the tiled patterns (roof tiles, brick
// bonds) against what they replace, for one pattern kind described by
// Kind: its record (Kind::of), its point colour at (s, t), its footprint
// colour, and its periods along s and t (Kind::ps, Kind::pt). Three pairs
// per variant, all per sample on 1,000 footprints of half a period at x1:
//   area_vs_mean64: the area colour against the 8 x 8 grid mean of point
//     samples over the same footprint (target >= 10);
//   area_vs_point: against one point sample (target >= 0.25);
//   area_1000_vs_0.1: footprints of 1000 periods against footprints of 0.1
//     (the cost stays within 1.5 times: target 0.67 to 1.5).
// C++ only; included by the bench/ programs.
#ifndef VELUM_BENCH_PATTERN_AREA_H
#define VELUM_BENCH_PATTERN_AREA_H

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"

namespace velum_bench {

// One pattern per variant, each made by Kind::make(variant).
template <class Kind>
struct PatternSet {
  explicit PatternSet(int scale) : count(size_t(1000) * scale), work(double(count)), centres(2 * count) {
    srand48(116);
    for (KtFloat &c : centres) c = KtFloat(drand48() * 40.0);
    for (int v = 0; v < Kind::kVariants; ++v) patterns.push_back(Kind::make(v));
  }
  ~PatternSet() {
    for (KtPattern *p : patterns) KiPatternDestroy(p);
  }
  size_t count;
  double work;
  std::vector<KtFloat> centres;
  std::vector<KtPattern *> patterns;
};

template <class Kind>
void FootprintAround(const typename Kind::Record *r, const KtFloat *c, double periods, KtDouble *range) {
  const double hs = 0.5 * periods * Kind::ps(r), ht = 0.5 * periods * Kind::pt(r);
  range[0] = c[0] - hs, range[1] = c[0] + hs, range[2] = c[1] - ht, range[3] = c[1] + ht;
}

template <class Kind, int V, int Tenths>
void PatternArea(benchmark::State &state, PatternSet<Kind> &d) {
  const auto *r = Kind::of(d.patterns[V]);
  if (!r) return state.SkipWithError("no pattern");
  KtDouble range[4];
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      FootprintAround<Kind>(r, &d.centres[2 * i], Tenths / 10.0, range);
      Kind::area(r, range, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

template <class Kind, int V>
void PatternPoint(benchmark::State &state, PatternSet<Kind> &d) {
  const auto *r = Kind::of(d.patterns[V]);
  if (!r) return state.SkipWithError("no pattern");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      Kind::point(r, d.centres[2 * i], d.centres[2 * i + 1], colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

// The mean of point samples on an 8 x 8 grid over the same footprint.
template <class Kind, int V>
void PatternPointMean(benchmark::State &state, PatternSet<Kind> &d) {
  const auto *r = Kind::of(d.patterns[V]);
  if (!r) return state.SkipWithError("no pattern");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      FootprintAround<Kind>(r, &d.centres[2 * i], 0.5, range);
      KtFloat sum[3] = {0, 0, 0}, one[3];
      for (int k = 0; k < 64; ++k) {
        const double s = range[0] + (range[1] - range[0]) * (k % 8 + 0.5) / 8;
        const double t = range[2] + (range[3] - range[2]) * (k / 8 + 0.5) / 8;
        Kind::point(r, KtFloat(s), KtFloat(t), one);
        for (int a = 0; a < 3; ++a) sum[a] += one[a] / 64;
      }
      benchmark::DoNotOptimize(sum[0]);
    }
}

// The measures' names live as long as the program.
inline const char *PatternMeasureName(const std::string &name) {
  static std::deque<std::string> names;
  return names.emplace_back(name).c_str();
}

template <class Kind, int V>
void ComparePatternArea(int scale, const std::shared_ptr<Data<PatternSet<Kind>>> &set) {
  const std::string name = std::string(Kind::kPrefix) + Kind::kNames[V];
  Compare({PatternMeasureName(name + ".area_vs_mean64"), Unit::kItems, "sample", ">= 10"}, set, scale,
          PatternArea<Kind, V, 5>, PatternPointMean<Kind, V>);
  Compare({PatternMeasureName(name + ".area_vs_point"), Unit::kItems, "sample", ">= 0.25"}, set, scale,
          PatternArea<Kind, V, 5>, PatternPoint<Kind, V>);
  Compare({PatternMeasureName(name + ".area_1000_vs_0.1"), Unit::kItems, "sample", "0.67 to 1.5"}, set, scale,
          PatternArea<Kind, V, 10000>, PatternArea<Kind, V, 1>);
}

template <class Kind, int... V>
void ComparePatternAreas(std::integer_sequence<int, V...>) {
  for (int scale : kScales) {
    auto set = MakeData<PatternSet<Kind>>(scale);
    (ComparePatternArea<Kind, V>(scale, set), ...);
  }
}

// A pattern of the given kind with one enumeration argument set, reset; null on failure.
inline KtPattern *MakePattern(KtInt32 kind, KtInt32 id, KtInt32 value) {
  KtPattern *p = KiPatternCreate();
  KtData k{}, v{};
  k.type = v.type = KI_TYPE_ENUM;
  k.value.i32 = kind;
  v.value.i32 = value;
  if (p && (KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &k) || KiPatternSetArg(p, id, &v) || KiPatternReset(p)))
    KiPatternDestroy(p), p = nullptr;
  return p;
}

}  // namespace velum_bench

#endif
