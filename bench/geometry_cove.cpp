// The cove of one trimmed cell against CGAL's constrained Delaunay
// triangulation of the same region: the unit cell (eight leaves a side)
// with a star-shaped hole of 1,000, 10,000 and 100,000 corners, merged
// with the cell's boundary, bridged and triangulated
// (KvCoveSegmentsInCell, mode 3), against CGAL inserting the same points
// and constraints and marking the faces of the region. Target: within 3x
// (ratio >= 0.33). Times are per corner.

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cgal_cdt_peer.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_cove.h"
#include "support/faceter/hand_cell.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using K = velum_bench::CdtKernel;
using CDT = velum_bench::Cdt;

constexpr int kLeaves = 8;

long g_triangles = 0;
void Count(KtInt32, KtSurfaceVertex **, KtInt32) { ++g_triangles; }

// Every side split into kLeaves leaves.
std::vector<double> *LeafSplits() {
  static std::vector<double> splits[4];
  if (splits[0].empty())
    for (auto &side : splits)
      for (int k = 1; k < kLeaves; ++k) side.push_back(double(k) / kLeaves);
  return splits;
}

struct Cell : velum_test::HandCell {
  explicit Cell(int scale) : HandCell(LeafSplits()) {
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
    HoleLoop();
    work = double(n);
  }
  ~Cell() { KvDeallocateSegmentLoop(&loops, 1, nullptr); }
  void HoleLoop() {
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
    benchmark::DoNotOptimize(velum_bench::CdtInsideFaces(cdt));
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
