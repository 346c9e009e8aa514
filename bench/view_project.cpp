// The views' per-point work against plain peers:
//   KiViewProjectWorldToScreen of 1,000,000 points through the current view
//     against the same points through the same matrix as Eigen Matrix4d
//     products over blocks of points, float points in and homogeneous float points out
//     (at most 3 times slower: ratio >= 0.33);
//   KiViewEvaluate of a view that has not changed against a call that does
//     nothing (at most 3 times slower: ratio >= 0.33).
// Times are per point and per call.
#include <Eigen/Dense>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/view.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kPoints = 1000000;
constexpr size_t kCalls = 1000;

// A perspective view current on the thread that runs the benchmarks, its
// world-to-screen matrix and the points to map.
struct Points {
  explicit Points(int) : n(kPoints) {
    const KtPoint from = {1.0f, 2.0f, -8.0f}, to = {0.5f, 0.0f, 0.0f};
    const KtVector up = {0.0f, 1.0f, 0.0f};
    ok = KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0) == 0 &&
         KiViewSetResolution(nullptr, 640, 480, 1.0) == 0 && !KI_FAILED(KiViewEvaluate(nullptr)) &&
         KiViewGetMatrices(nullptr, matrix, nullptr) == 0;
    world.resize(3 * n);
    screen.resize(4 * n);
    for (size_t i = 0; i < n; ++i) {
      world[3 * i] = float(i % 1000) * 0.01f - 5.0f;
      world[3 * i + 1] = float((i / 1000) % 1000) * 0.01f - 5.0f;
      world[3 * i + 2] = float(i % 7) * 0.5f;
    }
    work = double(n);
  }
  size_t n;
  bool ok = false;
  KtMatrix matrix = {};
  std::vector<float> world, screen;
  double work;
};

void VelumProject(benchmark::State &state, Points &p) {
  if (!p.ok) return state.SkipWithError("the view could not be set up");
  for (auto _ : state) {
    for (size_t i = 0; i < p.n; ++i) KiViewProjectWorldToScreen(&p.world[3 * i], &p.screen[4 * i]);
    benchmark::DoNotOptimize(p.screen.data());
    benchmark::ClobberMemory();
  }
}

// Row vectors times a row-order matrix are, column-wise, the transposed
// matrix times column vectors: screen = M^T (x y z 1)^T, taken a block of
// points at a time through one Matrix4d product.
void EigenProject(benchmark::State &state, Points &p) {
  if (!p.ok) return state.SkipWithError("the view could not be set up");
  constexpr Eigen::Index kBlock = 256;
  const Eigen::Matrix4d t = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(p.matrix).transpose();
  Eigen::Matrix<double, 4, kBlock> in, out;
  in.row(3).setOnes();
  for (auto _ : state) {
    for (size_t first = 0; first < p.n; first += kBlock) {
      const Eigen::Index count = std::min<Eigen::Index>(kBlock, Eigen::Index(p.n - first));
      in.topLeftCorner(3, count) =
          Eigen::Map<const Eigen::Matrix<float, 3, Eigen::Dynamic>>(&p.world[3 * first], 3, count).cast<double>();
      out.leftCols(count).noalias() = t * in.leftCols(count);
      Eigen::Map<Eigen::Matrix<float, 4, Eigen::Dynamic>>(&p.screen[4 * first], 4, count) =
          out.leftCols(count).cast<float>();
    }
    benchmark::DoNotOptimize(p.screen.data());
    benchmark::ClobberMemory();
  }
}

struct Calls {
  explicit Calls(int) {
    view = KiViewCreate();
    ok = view && !KI_FAILED(KiViewEvaluate(view));
  }
  ~Calls() {
    if (view) KiViewDestroy(view);
  }
  KtView view = nullptr;
  bool ok = false;
  double work = double(kCalls);
};

// The peer: a call through the same kind of pointer that does nothing.
__attribute__((noinline)) KtStatus Nothing(KtView view) noexcept {
  benchmark::DoNotOptimize(view);
  return 0;
}

void Calls_(benchmark::State &state, Calls &c, KtStatus (*call)(KtView) noexcept) {
  if (!c.ok) return state.SkipWithError("the view could not be evaluated");
  KtStatus (*volatile target)(KtView) noexcept = call;
  for (auto _ : state)
    for (size_t i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(target(c.view));
}

void VelumEvaluate(benchmark::State &state, Calls &c) { Calls_(state, c, KiViewEvaluate); }
void EmptyCall(benchmark::State &state, Calls &c) { Calls_(state, c, Nothing); }

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure project{"view.project.world_to_screen_vs_eigen", Unit::kItems, "point", ">= 0.33"};
  const Measure evaluate{"view.evaluate.unchanged_vs_empty_call", Unit::kItems, "call", ">= 0.33"};
  Compare(project, MakeData<Points>(1), 1, VelumProject, EigenProject);
  Compare(evaluate, MakeData<Calls>(1), 1, VelumEvaluate, EmptyCall);
  return velum_bench::Run(argc, argv, "views");
}
