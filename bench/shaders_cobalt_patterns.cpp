// The paving pattern's cell search against libnoise's Voronoi module (a
// peer only, never linked into the engine) on the same 1,000 points per
// iteration at x1: libnoise looks at the 5 x 5 x 5 cells about a point, as
// the search does at range 2 (a shape variation from 1 to 3), so that pair
// is per cell lookup too (at most 1.5 times slower: ratio >= 0.67); ranges
// 1 (27 cells, the default) and 3 (343, the most) are for the record.
// The roof shingles' height (the tile lookup, its edge profile and one
// noise of grain) runs on (s, t) points against one octave of libnoise's
// Perlin noise at the same points: the grain's noise is the one lookup
// both make. Times are per point.
#include <libnoise/noise.h>

#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "shaders/cobalt/pattern/paving.h"
#include "shaders/cobalt/pattern/roof_shingles.h"
#include "system/kit/cells.h"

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

// "wrapped roof shingles" at its defaults but the saw-tooth edge, its record
// from its own uniforms entry (the data outlive the engine, whose end takes
// the instance with it).
struct Roof : Points {
  explicit Roof(int scale) : Points(scale) {
    shader = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
    const KtData saw = kv_cell_word(KI_TYPE_ENUM, 3);
    if (shader && KiShaderSetArg(shader, "pattern", &saw) == 0 && KiShaderReset(shader) == 0)
      record = KvShaderGetData(shader)->uniforms[0].value.ptr;
  }
  KtShader shader = nullptr;
  void *record = nullptr;
};

void VelumShingles(benchmark::State &state, Roof &d) {
  if (!d.record) return state.SkipWithError("no shingles record");
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(kawara_st_func(d.p[3 * i], d.p[3 * i + 1], d.record));
}

void PeerPerlin(benchmark::State &state, Roof &d) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(1);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(perlin.GetValue(d.p[3 * i], d.p[3 * i + 1], 0));
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);  // the whole engine: the shingles come from the shader database
  if (!engine.ok()) return 1;
  namespace vb = velum_bench;
  const vb::Measure one{"cobalt.paving.cells.27", vb::Unit::kItems, "point"};
  const vb::Measure two{"cobalt.paving.cells.125", vb::Unit::kItems, "point", ">= 0.67"};
  const vb::Measure three{"cobalt.paving.cells.343", vb::Unit::kItems, "point"};
  const vb::Measure roof{"cobalt.shingles.height", vb::Unit::kItems, "point"};
  for (int scale : vb::kScales) {
    auto points = vb::MakeData<Points>(scale);
    vb::Compare(one, points, scale, VelumPaving<1>, PeerVoronoi);
    vb::Compare(two, points, scale, VelumPaving<2>, PeerVoronoi);
    vb::Compare(three, points, scale, VelumPaving<3>, PeerVoronoi);
    auto roofs = vb::MakeData<Roof>(scale);
    vb::Compare(roof, roofs, scale, VelumShingles, PeerPerlin);
  }
  return velum_bench::Run(argc, argv, "shaders_cobalt_patterns");
}
