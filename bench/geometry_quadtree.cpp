// The faceter's restricted quad tree against the same adaptive subdivision
// written over std::vector nodes (no restriction, no shared edges), on the
// test torus (R 1, r 0.4): a quad splits four ways while the torus point
// at its centre lies farther than a tolerance from its corners' mean. The
// tolerance of each scale is the one that gives the plain tree 10^3, 10^4
// and 10^5 leaves. One iteration builds the tree, walks it (the leaves'
// polygons, mode 3) and destroys it; the figure is ns per plain-tree leaf.
// Target: ratio >= 0.67 (within 1.5x).
#include <cmath>
#include <deque>
#include <vector>

#include "bench_support.h"
#include "ki/faceter_quads.h"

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

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure tree{"faceter.quadtree.torus_vs_vector_tree", Unit::kItems, "leaf", ">= 0.67"};
  for (int scale : velum_bench::kScales) Compare(tree, MakeData<Torus_>(scale), scale, Velum, Plain);
  return velum_bench::Run(argc, argv, "faceter quad tree");
}
