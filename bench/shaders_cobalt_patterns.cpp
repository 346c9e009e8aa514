// The paving pattern's cell search against libnoise's Voronoi module (a
// peer only, never linked into the engine) on the same 1,000 points per
// iteration at x1: libnoise looks at the 5 x 5 x 5 cells about a point, as
// the search does at range 2 (a shape variation from 1 to 3), so that pair
// is per cell lookup too (at most 1.5 times slower: ratio >= 0.67); ranges
// 1 (27 cells, the default) and 3 (343, the most) are for the record. Times
// are per point.
#include <libnoise/noise.h>

#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/ids.h"
#include "shaders/cobalt/pattern/paving.h"

namespace {

struct Points {
  explicit Points(int scale) : count(size_t(1000) * scale), work(double(count)), p(3 * count), table(paving::kJitterCount) {
    srand48(23);
    for (KtFloat &c : p) c = KtFloat((drand48() - 0.5) * 200.0);
    paving::BuildJitter(1.0f, table.data());
  }
  size_t count;
  double work;
  std::vector<KtFloat> p, table;
};

template <KtInt32 kRange>
void VelumPaving(benchmark::State &state, Points &d) {
  paving::Cells c{};
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      paving::FindNearestCells(&d.p[3 * i], kRange, d.table.data(), c);
      benchmark::DoNotOptimize(c.d2);
    }
}

void PeerVoronoi(benchmark::State &state, Points &d) {
  noise::module::Voronoi voronoi;
  voronoi.EnableDistance(true);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i)
      benchmark::DoNotOptimize(voronoi.GetValue(d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2]));
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  namespace vb = velum_bench;
  const vb::Measure one{"cobalt.paving.cells.27", vb::Unit::kItems, "point"};
  const vb::Measure two{"cobalt.paving.cells.125", vb::Unit::kItems, "point", ">= 0.67"};
  const vb::Measure three{"cobalt.paving.cells.343", vb::Unit::kItems, "point"};
  for (int scale : vb::kScales) {
    auto points = vb::MakeData<Points>(scale);
    vb::Compare(one, points, scale, VelumPaving<1>, PeerVoronoi);
    vb::Compare(two, points, scale, VelumPaving<2>, PeerVoronoi);
    vb::Compare(three, points, scale, VelumPaving<3>, PeerVoronoi);
  }
  return velum_bench::Run(argc, argv, "shaders_cobalt_patterns");
}
