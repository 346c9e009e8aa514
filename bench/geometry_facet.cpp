// Faceting one face: a torus (major radius 2, minor 0.5; the analytic test
// class) faceted through the face faceting at surface deviation d, against
// OpenCASCADE's BRepMesh_IncrementalMesh on its own torus at linear
// deflection d (angular deflection loose, so the chord rule decides), in
// the same run. Work is one surface faceted; our triangle count and
// measured chord error are printed once. The peer's triangulation cannot
// be read here: Debian's OCCT 7.6 headers lack NCollection_AliasedArray.hxx,
// which Poly_Triangulation.hxx needs, so its count is not compared.
// Target: >= 1.0.
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <gp_Ax3.hxx>
#include <BRepTools.hxx>
#include <TopoDS_Shape.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_surface_data.h"
#include "support/surfaces/analytic_surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr double kPi = 3.14159265358979323846;

double TorusDistance(double x, double y, double z) {
  return std::fabs(std::hypot(std::hypot(x, y) - 2, z) - 0.5);
}

struct Torus {
  explicit Torus(int scale) : deflection(1e-2 / scale) {
    ok = classes.Register() == 0;
    const double box[4] = {0, 2 * kPi, 0, 2 * kPi};
    surface = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kRing),
                                            velum_test::NewShape(velum_test::ShapeKind::kRing, {0, 0, 0, 2, 0.5}), box,
                                            KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED);
    ok = ok && surface && KiPrimitiveUpdateSurface(surface) == 0;
    KtStatus read = 0;
    face = ok ? kv_sf_prim_face(surface, &read) : nullptr;
    KtFacetRefinement *r = KiFacetRefinementCreate();
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = deflection;
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c);
    KvGetUseableFacetRefinement(r, &refinement);
    KiFacetRefinementDestroy(r);
    refinement.r.flags = KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MAX_LEVEL;
    refinement.r.min_level = 0;
    ok = ok && face;
    peer = BRepBuilderAPI_MakeFace(new Geom_ToroidalSurface(gp_Ax3(), 2, 0.5), 1e-7).Shape();
    work = 1;
    if (ok) Report();
  }
  ~Torus() {
    if (surface) KiPrimitiveDestroy(surface);
    classes.Unregister();
  }
  KtPrim Facet() {
    KtUseableFacetRefinement u = refinement;
    KtPrim facets = nullptr;
    KvPrimFaceCreateFacets(face, surface, nullptr, nullptr, nullptr, &u, nullptr, 0, KI_SURF_FLAG_SHARE, 1, nullptr,
                           &facets);
    return facets;
  }
  void Mesh() {
    BRepTools::Clean(peer);
    BRepMesh_IncrementalMesh(peer, deflection, false, 0.5, false);
  }
  // Our triangles and chord error at their centroids, once.
  void Report() {
    KtPrim facets = Facet();
    size_t ours = 0;
    double ours_error = 0;
    KtData cell{};
    if (facets && KiPrimitiveGetProperty(facets, KI_PROP_PRIM_POLYS, &cell) == 0 && cell.value.ptr) {
      const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
      for (KtPoly p = first; p;) {
        KtData v{}, n{};
        KiPolygonGetProperty(facets, p, KI_PROP_POLY_VREFS, &v);
        const KtVref ring = v.value.ptr ? *static_cast<KtVref *>(v.value.ptr) : nullptr;
        double sum[3] = {0, 0, 0};
        int k = 0;
        for (KtVref c = ring; c; c = c->next) {
          KtData w{};
          KiVertexGetProperty(facets, c->vertex, KI_PROP_VERT_WORLD, &w);
          const KtFloat *q = static_cast<const KtFloat *>(w.value.ptr);
          for (int i = 0; i < 3; ++i) sum[i] += q[i];
          ++k;
          if (c->next == ring) break;
        }
        ours += k >= 3 ? size_t(k - 2) : 0;
        if (k) ours_error = std::max(ours_error, TorusDistance(sum[0] / k, sum[1] / k, sum[2] / k));
        KiPolygonGetProperty(facets, p, KI_PROP_POLY_NEXT, &n);
        p = n.value.ptr ? *static_cast<KtPoly *>(n.value.ptr) : nullptr;
        if (p == first) break;
      }
    }
    KvPrimFaceDestroyFacets(face, facets);
    std::printf("torus at %g: velum %zu triangles, chord error at centroids %.3g\n", deflection, ours, ours_error);
  }
  double deflection;
  velum_test::AnalyticClasses classes;
  KtPrim surface = nullptr;
  KtPrimFace *face = nullptr;
  KtUseableFacetRefinement refinement{};
  TopoDS_Shape peer;
  bool ok = false;
  int work = 1;
};

void Velum(benchmark::State &state, Torus &t) {
  if (!t.ok) return state.SkipWithError("the torus could not be made");
  for (auto _ : state) KvPrimFaceDestroyFacets(t.face, t.Facet());
}

void Peer(benchmark::State &state, Torus &t) {
  for (auto _ : state) t.Mesh();
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure torus{"geometry.facet.torus_vs_occt_brepmesh", Unit::kItems, "surface", ">= 1.0"};
  for (int scale : {1, 10}) Compare(torus, MakeData<Torus>(scale), scale, Velum, Peer);
  return velum_bench::Run(argc, argv, "Faceting a face");
}
