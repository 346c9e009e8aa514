// The faceter's restricted quad tree against the same adaptive subdivision
// written over std::vector nodes (no restriction, no shared edges), on the
// test torus (R 1, r 0.4): a quad splits four ways while the torus point
// at its centre lies farther than a tolerance from its corners' mean. The
// tolerance of each scale is the one that gives the plain tree 10^3, 10^4
// and 10^5 leaves. One iteration builds the tree, walks it (the leaves'
// polygons, mode 3) and destroys it; the figure is ns per plain-tree leaf.
// Target: ratio >= 0.67 (within 1.5x).
//
// Vertex evaluation batches on the unit sphere (point, normal and first
// derivatives of each vertex, kept until the batch ends): eight engine
// threads, each in its own context copy and batch, make an eighth of the
// vertices; the peer is one thread making them all. The workers are a kept
// pool, started and copied once per run as a render farm's are, so an
// iteration times the batches and not thread start-up. The figure is ns per
// vertex. Target: ratio >= 6.4 (0.8 a thread) where eight cores are free.
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <deque>
#include <vector>

#include "bench_support.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/context.h"
#include "ki/faceter_quads.h"
#include "ki/faceter_vertices.h"
#include "ki/thread.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Pt {
  double u, v, p[3];
};
void Torus(double u, double v, double p[3]) {
  const double a = 2 * M_PI * u, b = 2 * M_PI * v, w = 1 + 0.4 * std::cos(b);
  p[0] = w * std::cos(a), p[1] = w * std::sin(a), p[2] = 0.4 * std::sin(b);
}
// The split test both trees use.
bool Deviates(double u0, double v0, double u1, double v1, const double *c[4], double tolerance) {
  double m[3];
  Torus((u0 + u1) / 2, (v0 + v1) / 2, m);
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    const double mean = (c[0][k] + c[1][k] + c[2][k] + c[3][k]) / 4 - m[k];
    d += mean * mean;
  }
  return d > tolerance * tolerance;
}

// The plain tree: nodes in one vector, children by index.
struct Node {
  double u0, v0, u1, v1;
  int child;  // first of four, -1 for a leaf
};
size_t PlainBuild(std::vector<Node> &nodes, double tolerance, size_t *triangles) {
  nodes.clear();
  nodes.push_back({0, 0, 1, 1, -1});
  size_t leaves = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node n = nodes[i];
    double c[4][3];
    Torus(n.u0, n.v0, c[0]), Torus(n.u1, n.v0, c[1]), Torus(n.u1, n.v1, c[2]), Torus(n.u0, n.v1, c[3]);
    const double *cs[4] = {c[0], c[1], c[2], c[3]};
    if (n.u1 - n.u0 > 1.0 / 4096 && Deviates(n.u0, n.v0, n.u1, n.v1, cs, tolerance)) {
      const double um = (n.u0 + n.u1) / 2, vm = (n.v0 + n.v1) / 2;
      nodes[i].child = int(nodes.size());
      nodes.push_back({n.u0, n.v0, um, vm, -1});
      nodes.push_back({um, n.v0, n.u1, vm, -1});
      nodes.push_back({um, vm, n.u1, n.v1, -1});
      nodes.push_back({n.u0, vm, um, n.v1, -1});
    } else {
      ++leaves;
    }
  }
  if (triangles)
    for (const Node &n : nodes) *triangles += n.child < 0 ? 2 : 0;  // the walk: two triangles a leaf
  return leaves;
}

struct Torus_ {
  explicit Torus_(int scale) {
    const size_t target = 1000 * size_t(scale);
    tolerance = 0.1;
    while (PlainBuild(nodes, tolerance, nullptr) < target) tolerance *= 0.9;
    work = double(PlainBuild(nodes, tolerance, nullptr));
  }
  double tolerance, work;
  std::vector<Node> nodes;
};

thread_local std::deque<Pt> *t_points;
thread_local double t_tolerance;
thread_local size_t t_emitted;
Pt *Make(double u, double v) {
  t_points->push_back({u, v, {}});
  Pt &p = t_points->back();
  Torus(u, v, p.p);
  return &p;
}
void *Mid(void *a, void *b) {
  const Pt *p = static_cast<Pt *>(a), *q = static_cast<Pt *>(b);
  return Make((p->u + q->u) / 2, (p->v + q->v) / 2);
}
KtNat8 Converged(KtQuad *q, KtQuad *) {
  if (KvRestrictedQuadSubdivision()) return KV_QUAD_LEAF;
  void *c[4];
  KvGetQuadCorners(q, c);
  const Pt *sw = static_cast<Pt *>(c[0]), *ne = static_cast<Pt *>(c[2]);
  const double *cs[4] = {sw->p, static_cast<Pt *>(c[1])->p, ne->p, static_cast<Pt *>(c[3])->p};
  return ne->u - sw->u > 1.0 / 4096 && Deviates(sw->u, sw->v, ne->u, ne->v, cs, t_tolerance) ? KV_QUAD_SPLIT_4
                                                                                              : KV_QUAD_LEAF;
}
void Emit(KtInt32, void **, void *) { ++t_emitted; }

void Velum(benchmark::State &state, Torus_ &t) {
  std::deque<Pt> points;
  t_points = &points;
  t_tolerance = t.tolerance;
  for (auto _ : state) {
    points.clear();
    void *corners[4] = {Make(0, 0), Make(1, 0), Make(1, 1), Make(0, 1)};
    KtQuad *root = KvRootQuadCreate(corners);
    if (!root) return state.SkipWithError("no root");
    KvSubdivideQuad(root, 1, 0, Converged, Mid, nullptr);
    t_emitted = 0;
    KvTesselateQuad(root, 3, Emit);
    benchmark::DoNotOptimize(t_emitted);
    KvQuadDestroy(root, nullptr, nullptr);
  }
}

void Plain(benchmark::State &state, Torus_ &t) {
  std::vector<Node> nodes;
  for (auto _ : state) {
    size_t triangles = 0;
    PlainBuild(nodes, t.tolerance, &triangles);
    benchmark::DoNotOptimize(triangles);
  }
}

void Sphere(const KtDouble uv[2], KtDouble p[3]) {
  p[0] = std::cos(uv[1]) * std::cos(uv[0]), p[1] = std::cos(uv[1]) * std::sin(uv[0]), p[2] = std::sin(uv[1]);
}
KtStatus SpherePoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) { return Sphere(uv, p), 0; }
KtStatus SphereNormal(KtSurface *, const KtDouble uv[2], KtDouble n[3]) { return Sphere(uv, n), 0; }
KtStatus SphereDerivs(KtSurface *, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  Sphere(uv, p);
  const double cu = std::cos(uv[0]), su = std::sin(uv[0]), cv = std::cos(uv[1]), sv = std::sin(uv[1]);
  du[0] = -cv * su, du[1] = cv * cu, du[2] = 0;
  dv[0] = -sv * cu, dv[1] = -sv * su, dv[2] = cv;
  return 0;
}

constexpr int kWorkers = 8;

// One batch making `count` vertices on a grid, all destroyed at its end.
// A cache line of its own: eight workers count into neighbouring batches.
struct alignas(64) Batch {
  size_t first = 0, count = 0, made = 0;
  void Make() {
    KtSurfaceOps ops{};
    ops.point = SpherePoint, ops.normal = SphereNormal, ops.derivs1 = SphereDerivs;
    _KtSurface surface{&ops, KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_NORMAL | KI_SURFACE_HAS_DERIVS1};
    KtSurfaceData sd{};
    sd.surface = &surface;
    sd.box[1] = 2 * M_PI, sd.box[2] = -M_PI / 2, sd.box[3] = M_PI / 2;
    sd.root = &sd;
    sd.facet_data.flags = KV_FA_NEEDS_PARAMETRIC | KV_FA_NEEDS_NORMALS | KV_FA_NEEDS_DERIVATIVES;
    made = 0;
    if (KvSurfaceVerticesBegin(&sd) != 0u) return;
    std::vector<KtSurfaceVertex *> kept(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t k = first + i;
      const double u = 2 * M_PI * double(k % 512) / 512, v = M_PI * (double(k / 512 % 256) / 256 - 0.5);
      kept[i] = KvSurfaceVertexCreate(&sd, u, v);
    }
    size_t n = 0;
    for (KtSurfaceVertex *x : kept) n += KvSurfaceVertexDestroy(x, nullptr, -1) == 0 ? 1 : 0;
    made = n;
    KvSurfaceVerticesEnd();
  }
};

// Eight engine threads, each with its context copy for the pool's life,
// making their batch once per round.
struct Pool {
  Batch batches[kWorkers];
  KtThread threads[kWorkers] = {};
  std::barrier<> ready{kWorkers + 1}, start{kWorkers + 1}, done{kWorkers + 1};
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  int started = 0;
  struct Worker {
    Pool *pool;
    int index;
  } workers[kWorkers];

  explicit Pool(size_t count) {
    for (int t = 0; t < kWorkers; ++t) {
      batches[t].first = count / kWorkers * t;
      batches[t].count = count / kWorkers;
      workers[t] = {this, t};
      threads[t] = KiThreadCreate(&Pool::Run, &workers[t], nullptr);
      if (!threads[t]) break;
      ++started;
    }
    for (int t = started; t < kWorkers; ++t) ready.arrive_and_drop();
    ready.arrive_and_wait();  // every copy made
  }
  ~Pool() {
    stop.store(true);
    for (int t = started; t < kWorkers; ++t) start.arrive_and_drop(), done.arrive_and_drop();
    start.arrive_and_wait();
    for (int t = 0; t < started; ++t) KiThreadJoin(threads[t], nullptr);
  }
  bool ok() const { return started == kWorkers && copies.load() == kWorkers; }
  // One round: every worker makes its batch; the vertices made.
  size_t Round() {
    start.arrive_and_wait();
    done.arrive_and_wait();
    size_t made = 0;
    for (const Batch &b : batches) made += b.made;
    return made;
  }
  static void *Run(void *self) {
    auto *w = static_cast<Worker *>(self);
    Pool &p = *w->pool;
    const bool copied = KiContextCopy() == 0u;
    if (copied) p.copies.fetch_add(1);
    p.ready.arrive_and_wait();
    for (;;) {
      p.start.arrive_and_wait();
      if (p.stop.load()) break;
      if (copied) p.batches[w->index].Make();
      p.done.arrive_and_wait();
    }
    if (copied) KiContextDestroy();
    return nullptr;
  }
};

struct Vertices {
  explicit Vertices(int scale) : count(size_t(20000) * scale), work(double(count)) {}
  size_t count;
  double work;
};

// The pool lives for one run only, so the peer runs with no worker threads
// about (no locked lists on the main record).
void Threaded(benchmark::State &state, Vertices &v) {
  Pool pool(v.count);
  if (!pool.ok()) return state.SkipWithError("no thread or no context copy");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const size_t made = pool.Round();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (made != v.count / kWorkers * kWorkers) return state.SkipWithError("vertices missing");
  }
}

void OneThread(benchmark::State &state, Vertices &v) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Batch all{0, v.count / kWorkers * kWorkers};
    all.Make();
    if (all.made != all.count) return state.SkipWithError("vertices missing");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure tree{"faceter.quadtree.torus_vs_vector_tree", Unit::kItems, "leaf", ">= 0.67"};
  for (int scale : velum_bench::kScales) Compare(tree, MakeData<Torus_>(scale), scale, Velum, Plain);
  Measure batches{"faceter.vertices.eight_threads_vs_one", Unit::kItems, "vertex", ">= 6.4"};
  batches.manual_time = true;
  for (int scale : velum_bench::kScales) Compare(batches, MakeData<Vertices>(scale), scale, Threaded, OneThread);
  return velum_bench::Run(argc, argv, "faceter quad tree");
}
