// The soft-shadow floor benchmarks of the area-type lights: a light's
// Floor (made with a level of detail; `ok`, `work` in points, `Frame()`
// summing the light at every floor point, `PovScene()` the same floor
// for POV-Ray) timed at lods 0.5, 1 and 2 against POV-Ray rendering its
// scene at the floor's size, a separate process per frame; then the
// shadow tests per point of each lod are printed.
#ifndef VELUM_BENCH_AREA_FLOOR_BENCH_H
#define VELUM_BENCH_AREA_FLOOR_BENCH_H

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "support/area_light_scene.h"
#include "support/povray_scene.h"

namespace velum_bench::area_floor {

template <class Floor, int Tenths>
struct At : Floor {
  explicit At(int scale) : Floor(scale, Tenths / 10.0f) {}
};

template <class Floor, int Tenths>
void Velum(benchmark::State &state, At<Floor, Tenths> &f) {
  if (!f.ok) return state.SkipWithError("no light");
  const long before = velum_test::area_scene::ShadowTests();
  long frames = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.Frame()), ++frames;
  state.counters["shadow_tests_per_point"] = double(velum_test::area_scene::ShadowTests() - before) / (frames * f.work);
}

template <class Floor, int Tenths>
void Peer(benchmark::State &state, At<Floor, Tenths> &) {
  const std::string text = Floor::PovScene();
  for (auto _ : state) {
    velum_test::povray::Picture picture;
    std::string why;
    if (!velum_test::povray::RenderPov("povray", text, Floor::kSize, Floor::kSize, &picture, &why))
      return state.SkipWithError(("POV-Ray: " + why).c_str());
  }
}

template <class Floor, int Tenths>
void Pair(const std::string &stem) {
  static const std::string name = stem + ".lod_" + (Tenths == 5 ? "0.5" : std::to_string(Tenths / 10));
  const Measure m{name.c_str(), Unit::kItems, "point", ">= 1.0"};
  Compare(m, MakeData<At<Floor, Tenths>>(1), 1, Velum<Floor, Tenths>, Peer<Floor, Tenths>);
}

// Runs the three pairs named stem.lod_0.5, .lod_1, .lod_2 and prints the
// shadow tests per point; the benchmark library's status.
template <class Floor>
int Run(int argc, char **argv, const std::string &stem, const char *program) {
  Pair<Floor, 5>(stem);
  Pair<Floor, 10>(stem);
  Pair<Floor, 20>(stem);
  const int status = velum_bench::Run(argc, argv, program);
  for (int tenths : {5, 10, 20}) {
    Floor f(1, tenths / 10.0f);
    const long before = velum_test::area_scene::ShadowTests();
    if (f.ok) f.Frame();
    std::printf("lod %.1f: %.1f shadow tests per point\n", tenths / 10.0,
                double(velum_test::area_scene::ShadowTests() - before) / f.work);
  }
  return status;
}

}  // namespace velum_bench::area_floor

#endif
