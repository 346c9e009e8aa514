// The real-time scene graph's default prioritised traversal against the
// plain way to the same frame:
//   a new frame over 10^5 visible leaves, each drawn by a fixed-cost fake
//     render, best first through the octree's item lists, against
//     computing the same screen-area priorities into a std::vector,
//     sorting it and walking it (at most 2 times slower: ratio >= 0.5);
//     once for cubes of nearly one size (half sizes 1.5-2) and once for
//     mixed sizes (0.5-4), where a node's bound comes from its largest
//     leaf and the walk climbs back far more often.
// Times are per leaf. Then, not a ratio: 100 new frames under the time
// condition with a real clock and a render of fixed wall time, and how
// many of them end within 10 % of the 40 ms target.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "bench_support.h"
#include "render/scenegraph/graph/spatial_traversal.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kLeaves = 100000;
volatile double g_sink = 0;

// A draw of fixed cost: a few dependent operations.
inline void FakeDraw(int id) {
  double v = id;
  for (int i = 0; i < 8; ++i) v = v * 1.0000001 + 0.5;
  g_sink = g_sink + v;
}

struct BenchGeometry : RcGeometry {
  explicit BenchGeometry(int id, double spinMicroseconds = 0) : id(id), spin(spinMicroseconds) {}
  void Render() override {
    if (spin > 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(spin);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    FakeDraw(id);
  }
  int id;
  double spin;
};

struct Scene {
  explicit Scene(int n, float smallest, float largest, double spin = 0) : view(1280, 720) {
    const double eye[3] = {500, 500, 2500}, target[3] = {500, 500, 500}, up[3] = {0, 1, 0};
    view.SetViewData(eye, target, up, 60, 0.1, 1280, 720, 10000, 1, RcView::kPerspective);
    context.SetView(&view);
    graph.BuildBegin();
    const float min[3] = {0, 0, 0}, max[3] = {1000, 1000, 1000};
    graph.SetBounds(min, max);
    std::mt19937 rng(79);
    std::uniform_real_distribution<float> pos(5, 995), half(smallest, largest);
    for (int i = 0; i < n; ++i) {
      float c[3] = {pos(rng), pos(rng), pos(rng)}, h = half(rng);
      float lo[3] = {c[0] - h, c[1] - h, c[2] - h}, hi[3] = {c[0] + h, c[1] + h, c[2] + h};
      auto *g = new BenchGeometry(i, spin);
      g->SetBounds(lo, hi);
      auto leaf = std::make_unique<RcLeaf>();
      leaf->SetGeometry(g);
      graph.AddLeaf(leaf.get(), false);
      leaves.push_back(std::move(leaf));
    }
    graph.UpdateGraph();
    context.m_statistics[2] = graph.GetNumLeaves();
    traversal.reset(static_cast<RcSpatialTraversalDefPrioritize *>(graph.CreateTraversal(kRcTravDefPrioritize)));
  }
  RcView view;
  RcTraversalContext context;
  RcSpatialGraph graph;
  std::vector<std::unique_ptr<RcLeaf>> leaves;
  std::unique_ptr<RcSpatialTraversalDefPrioritize> traversal;
};

template <int kMixed>
struct Frames {
  explicit Frames(int) : scene(kLeaves, kMixed ? 0.5f : 1.5f, kMixed ? 4.0f : 2.0f), work(kLeaves) {
    // Every leaf in every frame: a budget above the scene, data built once.
    scene.traversal->SetStopKind(RcSpatialTraversalPrioritize::kStopPrimitives);
    scene.context.m_statistics[2] = kLeaves * 40;
    NewFrame();
    scene.context.m_lastFrameDuration = 40;
  }
  void NewFrame() {
    ++scene.context.m_frameNumber;
    scene.traversal->Traverse(&scene.context, nullptr);
  }
  Scene scene;
  double work;
};

template <int kMixed>
void Velum(benchmark::State &state, Frames<kMixed> &f) {
  for (auto _ : state) f.NewFrame();
}

// The same priorities (pi r^2 cot^2(fov / 2) / d^2 x user priority),
// sorted best first, then drawn in that order.
template <int kMixed>
void Peer(benchmark::State &state, Frames<kMixed> &f) {
  std::vector<std::pair<double, RcLeaf *>> order(f.scene.leaves.size());
  double eye[3], fov;
  f.scene.view.GetViewData(eye, nullptr, nullptr, &fov);
  const double t = 1 / std::tan(fov * std::numbers::pi / 360), scale = t * t;
  for (auto _ : state) {
    for (size_t i = 0; i < f.scene.leaves.size(); ++i) {
      RcLeaf *leaf = f.scene.leaves[i].get();
      const float *c = leaf->GetCentre();
      double d2 = 0;
      for (int a = 0; a < 3; ++a) d2 += (eye[a] - c[a]) * (eye[a] - c[a]);
      double r = leaf->GetRadius();
      order[i] = {scale * std::numbers::pi * r * r / std::max(d2, 1e-5) * leaf->GetUserPriority(), leaf};
    }
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &entry : order) entry.second->GetGeometry()->Render();
  }
}

// 100 new frames with the real clock: each draw takes 20 us of wall time,
// so a 40 ms frame is about 2000 of the 10^5 leaves.
void TimeCondition() {
  Scene scene(kLeaves, 0.5f, 4.0f, 20);
  RcTimer *timer = scene.context.GetTimer();
  int within = 0, frames = 100;
  double sum = 0, worst = 0;
  for (int frame = 0; frame < frames; ++frame) {
    ++scene.context.m_frameNumber;
    scene.context.m_frameStart = timer->GetMiliseconds();
    scene.traversal->Traverse(&scene.context, nullptr);
    double ms = timer->GetMiliseconds() - scene.context.m_frameStart;
    scene.context.m_lastFrameDuration = ms;
    if (frame == 0) continue;  // the first frame also builds the traversal data
    sum += ms;
    worst = std::max(worst, std::fabs(ms - 40));
    within += std::fabs(ms - 40) <= 4;
  }
  std::printf("scenegraph.time_condition: %d of %d frames within 10 %% of 40 ms, mean %.1f ms, worst off by %.1f ms "
              "(target all)\n",
              within, frames - 1, sum / (frames - 1), worst);
}

}  // namespace

int main(int argc, char **argv) {
  const Measure even{"scenegraph.default_traversal_vs_sorted_vector.even_sizes", Unit::kItems, "leaf", ">= 0.5"};
  const Measure mixed{"scenegraph.default_traversal_vs_sorted_vector.mixed_sizes", Unit::kItems, "leaf", ">= 0.5"};
  Compare(even, MakeData<Frames<0>>(1), 1, Velum<0>, Peer<0>);
  Compare(mixed, MakeData<Frames<1>>(1), 1, Velum<1>, Peer<1>);
  int rc = velum_bench::Run(argc, argv, "scenegraph");
  TimeCondition();
  return rc;
}
