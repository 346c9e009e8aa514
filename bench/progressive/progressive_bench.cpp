// The progressive ray tracer's sampling toolkit against plain peers doing
// the same work:
//   the 32 Poisson-disk point sets a sampler builds (dart throwing with
//     the active list, the r / sqrt(2) grid and 256 candidates in the
//     annulus r..2r) against the same loop written plainly over
//     std::mt19937 (at most 1.2 times slower: ratio >= 0.83), for sets of
//     about 16, 160 and 1600 points (x1, x10, x100).
// Times are per point set.
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/memory.h"
#include "render/progressive/sampling/progressive_sampler.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kSets = 32;

struct Sets {
  explicit Sets(int scale) : diameter(KcPDSampler::GetRadius(16u * static_cast<unsigned>(scale))), work(kSets) {}
  float diameter;
  double work;
};

void Velum(benchmark::State &state, Sets &s) {
  for (auto _ : state) {
    KcRng rng({0, 0, 639, 479}, 4);
    for (int k = 0; k < kSets; ++k) {
      KcPoissonDisk2D disk(rng, s.diameter, 0, 1);
      KcSample *points = nullptr;
      benchmark::DoNotOptimize(disk.GetSamples(&points));
      KiDeallocate(points);
    }
  }
}

// The textbook loop: one grid, an active list, 256 candidates per pick.
size_t PlainDarts(std::mt19937 &rng, float diameter) {
  const float r = 0.5f * diameter, g = 1.0f / (r / std::sqrt(2.0f));
  const int n = static_cast<int>(std::ceil(g));
  std::vector<int> grid(static_cast<size_t>(n) * n, -1);
  std::vector<float> xs, ys;
  std::vector<size_t> active;
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), span(-2.0f, 2.0f);
  auto cell = [&](float v) { return std::min(n - 1, std::max(0, static_cast<int>(std::floor(v * g)))); };
  auto inside = [](float x, float y) { return (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) <= 0.25f; };
  auto add = [&](float x, float y) {
    grid[static_cast<size_t>(cell(y)) * n + cell(x)] = static_cast<int>(xs.size());
    active.push_back(xs.size());
    xs.push_back(x), ys.push_back(y);
  };
  float x0, y0;
  do x0 = unit(rng), y0 = unit(rng);
  while (!inside(x0, y0));
  add(x0, y0);
  while (!active.empty()) {
    const size_t k = std::uniform_int_distribution<size_t>(0, active.size() - 1)(rng);
    const float sx = xs[active[k]], sy = ys[active[k]];
    bool placed = false;
    for (int attempt = 0; attempt < 256 && !placed; ++attempt) {
      float u, v;
      do u = span(rng), v = span(rng);
      while (!(u * u + v * v > 1.0f && u * u + v * v <= 4.0f));
      const float cx = sx + u * r, cy = sy + v * r;
      if (!inside(cx, cy)) continue;
      bool clear = true;
      for (int row = cell(cy - r); row <= cell(cy + r) && clear; ++row)
        for (int col = cell(cx - r); col <= cell(cx + r) && clear; ++col) {
          const int p = grid[static_cast<size_t>(row) * n + col];
          if (p >= 0) clear = (xs[p] - cx) * (xs[p] - cx) + (ys[p] - cy) * (ys[p] - cy) >= r * r;
        }
      if (clear) add(cx, cy), placed = true;
    }
    if (!placed) active[k] = active.back(), active.pop_back();
  }
  return xs.size();
}

void Peer(benchmark::State &state, Sets &s) {
  for (auto _ : state) {
    std::mt19937 rng((479u << 16) | 639u);
    for (int k = 0; k < kSets; ++k) benchmark::DoNotOptimize(PlainDarts(rng, s.diameter));
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_MEMORY);
  if (!engine.ok()) return 1;
  const Measure sets{"progressive.poisson_disk_sets_vs_plain_darts", Unit::kItems, "set", ">= 0.83"};
  for (int scale : velum_bench::kScales) Compare(sets, MakeData<Sets>(scale), scale, Velum, Peer);
  return velum_bench::Run(argc, argv, "progressive");
}
