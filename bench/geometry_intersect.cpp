// Intersection of two triangle meshes (two spheres of the same size, one
// shifted by half its radius, so their surfaces cross along a circle)
// against CGAL's corefinement of the same meshes, at 10^3, 10^4 and 10^5
// triangles a mesh: velum cuts both primitives with KiPrimitiveReferenceIntersect
// (edges into both polygons), CGAL runs PMP::corefine on Surface_mesh copies.
// Target: within 10x at 10^4; ns per triangle within 2x across the sizes
// (the polygon pairs come from a grid of boxes, not from every pair).
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/geomops_ids.h"
#include "ki/geomops_intersect.h"
#include "ki/module.h"
#include "ki/poly.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

struct Sphere {
  Sphere(int rings, double shift) {
    for (int i = 0; i <= rings; ++i)
      for (int j = 0; j < 2 * rings; ++j) {
        const double th = M_PI * i / rings, ph = M_PI * j / rings + 0.37;
        world.insert(world.end(), {KtFloat(shift + std::sin(th) * std::cos(ph)), KtFloat(0.13 + std::sin(th) * std::sin(ph)),
                                   KtFloat(0.07 + std::cos(th))});
      }
    auto at = [&](int i, int j) { return KtNat32(i * 2 * rings + (j % (2 * rings))); };
    // Poles are single points: the rings next to them are fans.
    for (int i = 0; i < rings; ++i)
      for (int j = 0; j < 2 * rings; ++j) {
        if (i > 0) tris.insert(tris.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
        if (i + 1 < rings) tris.insert(tris.end(), {at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)});
      }
    for (int j = 0; j < 2 * rings; ++j) {  // fold the pole rings onto one vertex each
      const KtNat32 top = at(0, 0), bottom = at(rings, 0);
      for (KtNat32 &k : tris)
        if (k == at(0, j)) k = top;
        else if (k == at(rings, j)) k = bottom;
    }
  }
  KtPrim Primitive() const {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(world.data());
    std::vector<KtNat32> sizes(tris.size() / 3, 3);
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), tris.data(), 1, &id, &cell);
  }
  SurfaceMesh Surface() const {
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (size_t i = 0; i < world.size(); i += 3) v.push_back(m.add_vertex(K::Point_3(world[i], world[i + 1], world[i + 2])));
    for (size_t i = 0; i < tris.size(); i += 3) m.add_face(v[tris[i]], v[tris[i + 1]], v[tris[i + 2]]);
    return m;
  }
  std::vector<KtFloat> world;
  std::vector<KtNat32> tris;
};

struct Pair {
  explicit Pair(int scale) : a(Rings(scale), 0), b(Rings(scale), 0.5) { work = double(a.tris.size() + b.tris.size()) / 3; }
  static int Rings(int scale) { return int(std::lround(std::sqrt(250.0 * scale))) + 1; }  // ~4 r^2 triangles
  Sphere a, b;
  double work = 0;
};

void VelumIntersect(benchmark::State &state, Pair &p) {
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  on.value.n32 = 1;
  KiControlSet(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, &on);
  for (auto _ : state) {
    state.PauseTiming();
    KtPrim x = p.a.Primitive(), y = p.b.Primitive();
    KtPrimRef one = KiPrimitiveReferenceCreate(x), two = KiPrimitiveReferenceCreate(y);
    state.ResumeTiming();
    const KtStatus s = KiPrimitiveReferenceIntersect(one, two);
    state.PauseTiming();
    KtData count{};
    KiPrimitiveGetProperty(y, KI_PROP_PRIM_NPOLYS, &count);
    const bool cut = count.value.ptr && *static_cast<KtNat32 *>(count.value.ptr) > p.b.tris.size() / 3;
    KiPrimitiveReferenceDestroy(one, 1);
    KiPrimitiveReferenceDestroy(two, 1);
    state.ResumeTiming();
    if (s || !cut) return state.SkipWithError("intersection failed or cut nothing");
  }
}

void PeerCorefine(benchmark::State &state, Pair &p) {
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh x = p.a.Surface(), y = p.b.Surface();
    state.ResumeTiming();
    CGAL::Polygon_mesh_processing::corefine(x, y);
    benchmark::DoNotOptimize(x.number_of_faces() + y.number_of_faces());
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_GEOMOPS);
  if (!engine.ok()) return 1;
  const Measure cut{"geometry.intersect.spheres", Unit::kItems, "triangle",
                    ">= 0.1 at x10, within 10x of CGAL's corefine; ns/triangle within 2x across sizes"};
  for (int scale : velum_bench::kScales) Compare(cut, MakeData<Pair>(scale), scale, VelumIntersect, PeerCorefine);
  return velum_bench::Run(argc, argv, "Mesh intersection against CGAL's corefinement");
}
