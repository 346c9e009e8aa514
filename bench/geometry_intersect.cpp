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
#include "geometry/geomops/mesh_shapes.h"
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

// A mesh's records for both sides.
struct Sphere {
  Sphere(int rings, double shift) : mesh(velum_test::UvSphere(1, shift, 0.13, 0.07, rings)) {}
  KtPrim Primitive() const { return mesh.Primitive(); }
  SurfaceMesh Surface() const {
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (const auto &p : mesh.points) v.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    for (size_t i = 0; i < mesh.corners.size(); i += 3)
      m.add_face(v[mesh.corners[i]], v[mesh.corners[i + 1]], v[mesh.corners[i + 2]]);
    return m;
  }
  velum_test::TriMesh mesh;
};

struct Pair {
  explicit Pair(int scale) : a(Rings(scale), 0), b(Rings(scale), 0.5) { work = double(a.mesh.triangles() + b.mesh.triangles()); }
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
    const bool cut = count.value.ptr && *static_cast<KtNat32 *>(count.value.ptr) > p.b.mesh.triangles();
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
