// Faceting a primitive list on the render farm's workers (the surfaces
// module's list faceting, as execute 0xE0001 runs it) on 2 and 8 workers
// against the same 256 surfaces on one worker: the ratio is the speed-up.
// Target: 0.8 per worker (>= 1.6 on 2, >= 6.4 on 8). The faceter stands in
// (tests/support/fakes) with a fixed evaluation load per surface: 64 x 64
// points and normals of a torus test class, then an empty facets primitive.
// Times are per surface.
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/multi_thread_ids.h"
#include "ki/surfaces.h"
#include "support/fakes/fake_faceter.h"
#include "support/surfaces/analytic_surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kSurfaces = 256, kGrid = 64;

KtStatus LoadedFaceter(KtPrim p, KtContents contents) noexcept {
  double sum = 0;
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      const double uv[2] = {6.28 * i / kGrid, 6.28 * j / kGrid};
      double point[3], normal[3];
      KiPrimitiveSurfacePoint(p, uv, point);
      KiPrimitiveSurfaceNormal(p, uv, normal);
      sum += point[0] + normal[2];
    }
  benchmark::DoNotOptimize(sum);
  return fake_faceter::CreateFacets(p, contents);
}

struct Surfaces {
  explicit Surfaces(int) {
    ok = classes.Register() == 0;
    const double box[4] = {0, 6.3, 0, 6.3};
    for (int i = 0; ok && i < kSurfaces; ++i) {
      KtPrim p = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kRing),
                                               velum_test::NewShape(velum_test::ShapeKind::kRing, {0, 0, 0, 3, 1}),
                                               box, 0);
      ok = p != nullptr;
      if (ok) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    }
    work = kSurfaces;
  }
  ~Surfaces() {
    if (list) KiPrimitiveReferenceDestroy(list, 1);
    classes.Unregister();
  }
  velum_test::AnalyticClasses classes;
  KtPrimRef list = nullptr;
  bool ok = false;
  double work;
};

void Workers(KtInt32 n) {
  KtData cell{};
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = n;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell);
}

template <int workers>
void Farm(benchmark::State &state, Surfaces &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made");
  Workers(workers);
  for (auto _ : state)
    if (KI_FAILED(KvSurfaceFacetPrimitiveList(s.list, LoadedFaceter))) return state.SkipWithError("faceting failed");
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);  // its layer declares the facets property
  if (!engine.ok()) return 1;
  const Measure two{"surfaces.facet_list.2_workers_vs_1", Unit::kItems, "surface", ">= 1.6"};
  const Measure eight{"surfaces.facet_list.8_workers_vs_1", Unit::kItems, "surface", ">= 6.4"};
  Compare(two, MakeData<Surfaces>(1), 1, Farm<2>, Farm<1>);
  Compare(eight, MakeData<Surfaces>(1), 1, Farm<8>, Farm<1>);
  return velum_bench::Run(argc, argv, "facet-list threads");
}
