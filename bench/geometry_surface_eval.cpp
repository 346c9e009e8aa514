// Surface evaluation against the closed forms called directly:
//   KiPrimitiveSurfacePoint and KiSurfaceGetNormal on the sphere and torus
//     test classes (tests/support/surfaces) at 1,000, 10,000 and 100,000
//     parameter pairs, against ShapeEvaluate of the same shapes at the same
//     pairs (at most 1.3 times slower: ratio >= 0.77). No allocation per
//     call: the heap in use is the same before and after every loop.
// Times are per pair.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/surfaces.h"
#include "support/surfaces/analytic_surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::ShapeKind;

constexpr size_t kBasePairs = 1000;

// One shape as a primitive, its evaluated surface and a set of pairs.
template <ShapeKind kind, int torus>
struct Shape {
  explicit Shape(int scale) : pairs(2 * kBasePairs * size_t(scale)) {
    ok = classes.Register() == 0;
    data = velum_test::NewShape(kind, {0, 0, 0, torus ? 3.0 : 0.0, torus ? 1.0 : 2.0});
    const double box[4] = {0, 6.3, torus ? 0 : -1.5, torus ? 6.3 : 1.5};
    prim = ok ? velum_test::NewShapePrimitive(classes.Full(kind), data, box, 0) : nullptr;
    surface = KvEvalSurfaceInstCreate();
    ok = prim && surface && KvEvalSurfaceInstUpdate(surface, classes.Full(kind), prim, data) == 1;
    for (size_t i = 0; i < pairs.size() / 2; ++i) {
      pairs[2 * i] = std::fmod(i * 0.61803398875, 1.0) * 6.3;
      pairs[2 * i + 1] = box[2] + std::fmod(i * 0.41421356237, 1.0) * (box[3] - box[2]);
    }
    work = double(pairs.size() / 2);
  }
  ~Shape() {
    if (surface) KvEvalSurfaceInstDelete(surface);
    if (prim) KiPrimitiveDestroy(prim);
    classes.Unregister();
  }
  velum_test::AnalyticClasses classes;
  velum_test::ShapeData *data = nullptr;
  KtPrim prim = nullptr;
  KtSurface *surface = nullptr;
  std::vector<double> pairs;
  bool ok = false;
  double work;
};
using Sphere = Shape<ShapeKind::kRing, 0>;
using Torus = Shape<ShapeKind::kRing, 1>;

// Runs body over every pair and stops the run if the heap grew.
template <class S, class Body>
void Loop(benchmark::State &state, S &s, Body body) {
  if (!s.ok) return state.SkipWithError("the surface could not be made");
  double sum = 0;
  const size_t before = velum_bench::HeapInUse();
  for (auto _ : state) {
    for (size_t i = 0; i < s.pairs.size(); i += 2) sum += body(&s.pairs[i]);
    benchmark::DoNotOptimize(sum);
  }
  if (velum_bench::HeapInUse() != before) state.SkipWithError("the heap grew over the loop");
}

template <class S>
void VelumPoint(benchmark::State &state, S &s) {
  Loop(state, s, [&](const double *uv) {
    double p[3];
    KiPrimitiveSurfacePoint(s.prim, uv, p);
    return p[0];
  });
}
template <class S>
void VelumNormal(benchmark::State &state, S &s) {
  Loop(state, s, [&](const double *uv) {
    double n[3];
    KiSurfaceGetNormal(s.surface, uv, nullptr, n);
    return n[2];
  });
}
// The closed form, as the class call-backs compute it.
template <class S>
void PlainPoint(benchmark::State &state, S &s) {
  Loop(state, s, [&](const double *uv) {
    velum_test::ShapeJet j;
    velum_test::ShapeEvaluate(*s.data, uv[0], uv[1], j);
    return j.p[0];
  });
}
template <class S>
void PlainNormal(benchmark::State &state, S &s) {
  Loop(state, s, [&](const double *uv) {
    velum_test::ShapeJet j;
    velum_test::ShapeEvaluate(*s.data, uv[0], uv[1], j);
    return j.n[2];
  });
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SURFACES);
  if (!engine.ok()) return 1;
  const Measure sphere_point{"surfaces.sphere.point_vs_closed_form", Unit::kItems, "pair", ">= 0.77"};
  const Measure sphere_normal{"surfaces.sphere.normal_vs_closed_form", Unit::kItems, "pair", ">= 0.77"};
  const Measure torus_point{"surfaces.torus.point_vs_closed_form", Unit::kItems, "pair", ">= 0.77"};
  const Measure torus_normal{"surfaces.torus.normal_vs_closed_form", Unit::kItems, "pair", ">= 0.77"};
  for (int scale : velum_bench::kScales) {
    Compare(sphere_point, MakeData<Sphere>(scale), scale, VelumPoint<Sphere>, PlainPoint<Sphere>);
    Compare(sphere_normal, MakeData<Sphere>(scale), scale, VelumNormal<Sphere>, PlainNormal<Sphere>);
    Compare(torus_point, MakeData<Torus>(scale), scale, VelumPoint<Torus>, PlainPoint<Torus>);
    Compare(torus_normal, MakeData<Torus>(scale), scale, VelumNormal<Torus>, PlainNormal<Torus>);
  }
  return velum_bench::Run(argc, argv, "surface evaluation");
}
