// Triangulation against CGAL's constrained Delaunay triangulation of the
// same outline, on random star-shaped polygons of 10^3, 10^4 and 10^5
// corners of one shape: a smooth random radius (eight harmonics) with a
// jitter of the order of the corners' spacing, so that about half the
// corners are reflex and the corner triangles look alike at every size:
//   loop: the segment loop of the outline triangulated by ear clipping
//     (KiSegmentLoopTriangulate, default quick search) against CGAL
//     inserting the points and the outline's constraints and marking the
//     faces inside (target: within 10x, ratio >= 0.1; the ns per corner
//     should hold within 2x across the sizes);
//   cdt: a polygon primitive of the outline triangulated in place with
//     every diagonal swap allowed (KiPrimitiveTriangulate, swap mode all),
//     which ends at the same constrained Delaunay triangulation, against
//     the same CGAL work (target: within 10x; within 2x across sizes).

#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cgal_cdt_peer.h"
#include "ki/geomops_triangulate.h"
#include "ki/module.h"
#include "ki/poly.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using K = velum_bench::CdtKernel;
using CDT = velum_bench::Cdt;

struct Outline {
  explicit Outline(int scale) {
    const size_t n = 1000 * size_t(scale);
    std::mt19937_64 rng(scale);
    std::uniform_real_distribution<double> u(0, 1);
    double amplitude[8], phase[8];
    for (int k = 0; k < 8; ++k) amplitude[k] = 0.05 * u(rng), phase[k] = 2 * M_PI * u(rng);
    for (size_t i = 0; i < n; ++i) {
      const double a = (i + 0.1 + 0.8 * u(rng)) * 2 * M_PI / n;
      double r = 0.75 + (u(rng) - 0.5) * 2 * M_PI / n;
      for (int k = 0; k < 8; ++k) r += amplitude[k] * std::sin((k + 1) * a + phase[k]);
      world.insert(world.end(), {KtFloat(r * std::cos(a)), KtFloat(r * std::sin(a)), 0});
    }
    work = double(n);
    KtSegment *first = nullptr, *last = nullptr;
    for (size_t i = n; i-- > 0;) {
      const double xy[2] = {world[3 * i], world[3 * i + 1]};
      first = KiSegmentCreate(xy, reinterpret_cast<void *>(i + 1), first);
      if (!last) last = first;
    }
    last->next = first;
    loop = KiSegmentLoopCreate(KI_SEGMENT_LOOP_CLOSED, first, last, nullptr);
    refinement = KiMeshingRefinementCreate();
    KtData all{};
    all.type = KI_TYPE_ENUM;
    all.value.n32 = KI_EDGE_SWAP_ALL;
    KiMeshingRefinementSetCriterion(refinement, KI_MESHING_CRITERION_EDGE_SWAP, &all);
  }
  ~Outline() {
    KiSegmentLoopDestroy(loop, nullptr);
    KiMeshingRefinementDestroy(refinement);
  }
  KtPrim Polygon() const {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(world.data());
    return KiPrimitiveCreatePolygon(KtNat32(world.size() / 3), 1, &id, &cell);
  }
  std::vector<KtFloat> world;
  KtSegmentLoop *loop = nullptr;
  KtMeshingRefinement *refinement = nullptr;
  double work = 0;
};

KtStatus Count(void *, void *, void *) { return 0; }

void VelumLoop(benchmark::State &state, Outline &o) {
  for (auto _ : state)
    if (KiSegmentLoopTriangulate(o.loop, Count, nullptr)) return state.SkipWithError("loop triangulation failed");
}

void VelumCdt(benchmark::State &state, Outline &o) {
  for (auto _ : state) {
    state.PauseTiming();
    KtPrim p = o.Polygon();
    KiPrimitiveSetMeshingRefinement(p, o.refinement);
    state.ResumeTiming();
    const KtStatus s = KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY);
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
    if (s) return state.SkipWithError("triangulation failed");
  }
}

void PeerCdt(benchmark::State &state, Outline &o) {
  const size_t n = o.world.size() / 3;
  for (auto _ : state) {
    CDT cdt;
    std::vector<CDT::Vertex_handle> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) v.push_back(cdt.insert(K::Point_2(o.world[3 * i], o.world[3 * i + 1])));
    for (size_t i = 0; i < n; ++i) cdt.insert_constraint(v[i], v[(i + 1) % n]);
    benchmark::DoNotOptimize(velum_bench::CdtInsideFaces(cdt));
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_GEOMOPS);
  if (!engine.ok()) return 1;
  const Measure loop{"geometry.triangulate.loop", Unit::kItems, "corner",
                     ">= 0.1, within 10x of CGAL's CDT; ns/corner within 2x across sizes"};
  const Measure cdt{"geometry.triangulate.cdt", Unit::kItems, "corner",
                    ">= 0.1, within 10x of CGAL's CDT; ns/corner within 2x across sizes"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Outline>(scale);
    Compare(loop, data, scale, VelumLoop, PeerCdt);
    Compare(cdt, data, scale, VelumCdt, PeerCdt);
  }
  return velum_bench::Run(argc, argv, "Triangulation against CGAL's constrained Delaunay triangulation");
}
