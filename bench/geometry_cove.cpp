// The cove of one trimmed cell against CGAL's constrained Delaunay
// triangulation of the same region: the unit cell (eight leaves a side)
// with a star-shaped hole of 1,000, 10,000 and 100,000 corners, merged
// with the cell's boundary, bridged and triangulated
// (KvCoveSegmentsInCell, mode 3), against CGAL inserting the same points
// and constraints and marking the faces of the region. Target: within 3x
// (ratio >= 0.33). Times are per corner.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "bench_support.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_cove.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, CGAL::Triangulation_face_base_with_info_2<int, K>>;
using Tds = CGAL::Triangulation_data_structure_2<CGAL::Triangulation_vertex_base_2<K>, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

constexpr int kLeaves = 8;

long g_triangles = 0;
void Count(KtInt32, KtSurfaceVertex **, KtInt32) { ++g_triangles; }

struct Cell {
  explicit Cell(int scale) {
    const size_t n = 1000 * size_t(scale);
    std::mt19937_64 rng(scale);
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t i = 0; i < n; ++i) {  // clockwise: a hole
      const double a = -(i + 0.1 + 0.8 * u(rng)) * 2 * M_PI / n;
      const double r = 0.3 + 0.05 * std::sin(5 * a) + (u(rng) - 0.5) * 2 * M_PI / n * 0.3;
      hole.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
    }
    // The boundary: kLeaves leaves a side, counter-clockwise.
    for (int side = 0; side < 4; ++side)
      for (int k = 0; k < kLeaves; ++k) {
        const double f = double(k) / kLeaves;
        const double p[4][2] = {{f, 0}, {1, f}, {1 - f, 1}, {0, 1 - f}};
        outline.push_back({p[side][0], p[side][1]});
      }
    BuildQuad();
    work = double(n);
  }
  ~Cell() { KvDeallocateSegmentLoop(&loops, 1, nullptr); }
  KtQuadVertex *Vertex(double u, double v) {
    KtSurfaceVertex &p = points.emplace_back();
    p = KtSurfaceVertex{};
    p.u = u, p.v = v;
    KtQuadVertex &q = vertices.emplace_back();
    q = KtQuadVertex{&p, 0, 0};
    return &q;
  }
  KtQuadEdge *Tree(const std::vector<KtQuadVertex *> &ends, size_t lo, size_t hi) {
    KtQuadEdge &e = edges.emplace_back();
    e = KtQuadEdge{};
    e.start = ends[lo], e.end = ends[hi];
    if (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      e.first = Tree(ends, lo, mid), e.second = Tree(ends, mid, hi);
    }
    return &e;
  }
  void BuildQuad() {
    KtQuadVertex *c[4] = {Vertex(0, 0), Vertex(1, 0), Vertex(1, 1), Vertex(0, 1)};
    const int from[4] = {0, 1, 3, 0}, to[4] = {1, 2, 2, 3};
    for (int side = 0; side < 4; ++side) {
      std::vector<KtQuadVertex *> ends{c[from[side]]};
      for (int k = 1; k < kLeaves; ++k) {
        const double f = double(k) / kLeaves;
        ends.push_back(side % 2 == 0 ? Vertex(f, side == 0 ? 0 : 1) : Vertex(side == 1 ? 1 : 0, f));
      }
      ends.push_back(c[to[side]]);
      quad.edges[side] = Tree(ends, 0, ends.size() - 1);
    }
    KtSegment *first = nullptr, *last = nullptr;
    for (const auto &h : hole) {
      KtSurfaceVertex &v = points.emplace_back();
      v = KtSurfaceVertex{};
      v.u = h[0], v.v = h[1];
      const KtDouble xy[2] = {h[0], h[1]};
      KtSegment *s = KvCreateSegment(xy, &v, nullptr);
      if (last) last->next = s;
      else first = s;
      last = s;
    }
    last->next = first;
    loops = KvSegmentLoopCreate(KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_HOLE, first, last, nullptr);
    KvSetQuadData(&quad, loops);
  }
  std::vector<std::array<double, 2>> hole, outline;
  std::deque<KtSurfaceVertex> points;
  std::deque<KtQuadVertex> vertices;
  std::deque<KtQuadEdge> edges;
  KtQuad quad{};
  KtSegmentLoop *loops = nullptr;
  double work = 0;
};

void VelumCove(benchmark::State &state, Cell &c) {
  for (auto _ : state) {
    g_triangles = 0;
    if (KvCoveSegmentsInCell(&c.quad, 3, nullptr, Count, nullptr) != 0) return state.SkipWithError("cove failed");
  }
  benchmark::DoNotOptimize(g_triangles);
}

void PeerCdt(benchmark::State &state, Cell &c) {
  for (auto _ : state) {
    CDT cdt;
    for (const auto *ring : {&c.outline, &c.hole}) {
      std::vector<CDT::Vertex_handle> v;
      v.reserve(ring->size());
      for (const auto &p : *ring) v.push_back(cdt.insert(K::Point_2(p[0], p[1])));
      for (size_t i = 0; i < v.size(); ++i) cdt.insert_constraint(v[i], v[(i + 1) % v.size()]);
    }
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
    std::vector<std::pair<CDT::Face_handle, int>> stack{{cdt.infinite_face(), 0}};
    size_t inside = 0;
    while (!stack.empty()) {
      auto [f, level] = stack.back();
      stack.pop_back();
      if (f->info() != -1) continue;
      f->info() = level;
      inside += level % 2 == 1;
      for (int i = 0; i < 3; ++i)
        if (f->neighbor(i)->info() == -1) stack.push_back({f->neighbor(i), cdt.is_constrained({f, i}) ? level + 1 : level});
    }
    benchmark::DoNotOptimize(inside);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure cove{"faceter.cove.hole_cell_vs_cgal_cdt", Unit::kItems, "corner", ">= 0.33"};
  for (int scale : velum_bench::kScales) Compare(cove, MakeData<Cell>(scale), scale, VelumCove, PeerCdt);
  return velum_bench::Run(argc, argv, "cove");
}
