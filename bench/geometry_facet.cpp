// Faceting: a torus (major radius 2, minor 0.5; the analytic test class)
// faceted through the face faceting at surface deviation d, against
// OpenCASCADE's BRepMesh_IncrementalMesh on its own torus at linear
// deflection d (angular deflection loose, so the chord rule decides), in
// the same run; then the same torus as 1000 trimmed faces through the
// public call, against the peer on the same 1000 bounded faces. Work is
// one surface or face faceted; our triangle count and measured chord
// error are printed once. The peer's triangulation cannot
// be read here: Debian's OCCT 7.6 headers lack NCollection_AliasedArray.hxx,
// which Poly_Triangulation.hxx needs, so its count is not compared.
// Targets: >= 1.0 for the torus, >= 0.67 (time within 1.5x) for the trimmed model.
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <gp_Ax3.hxx>
#include <BRepTools.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_surface_data.h"
#include "ki/faceter.h"
#include "ki/surfaces.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr double kPi = 3.14159265358979323846;

double TorusDistance(double x, double y, double z) {
  return std::fabs(std::hypot(std::hypot(x, y) - 2, z) - 0.5);
}

// The triangles of a facets primitive (fans of its polygons), and the
// largest distance of a polygon's centroid from the torus into *error.
size_t CountTriangles(KtPrim facets, double *error) {
  size_t ours = 0;
  KtData cell{};
  if (!facets || KiPrimitiveGetProperty(facets, KI_PROP_PRIM_POLYS, &cell) != 0 || !cell.value.ptr) return 0;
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
    if (k) *error = std::max(*error, TorusDistance(sum[0] / k, sum[1] / k, sum[2] / k));
    KiPolygonGetProperty(facets, p, KI_PROP_POLY_NEXT, &n);
    p = n.value.ptr ? *static_cast<KtPoly *>(n.value.ptr) : nullptr;
    if (p == first) break;
  }
  return ours;
}

// The surface deviation alone decides (no view-dependent criterion, so no culling).
KtFacetRefinement *NewRefinement(double deviation) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = deviation;
  KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c);
  c.value.f64 = 0;
  for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO, KI_FACET_CRITERION_NORMAL_DEVIATION,
                    KI_FACET_CRITERION_MIN_FACET_SIZE})
    KiFacetRefinementSetCriterion(r, k, &c);
  return r;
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
    KtFacetRefinement *r = NewRefinement(deflection);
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
    double ours_error = 0;
    const size_t ours = CountTriangles(facets, &ours_error);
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

// The same torus as 1000 trimmed faces: a 40 x 25 grid of parameter
// boxes, each face trimmed by the loop of straight uv segments round its
// box and faceted through the public call; the peer meshes the same 1000
// bounded faces of its torus as one compound. Work is one face.
struct TrimmedTorus {
  static constexpr int kNu = 40, kNv = 25;
  explicit TrimmedTorus(int) {
    ok = classes.Register() == 0;
    lines = velum_test::NewUvSegmentClass("bench:trimmed-torus");
    refinement = NewRefinement(kDeflection);
    ok = ok && lines && refinement;
    Handle(Geom_ToroidalSurface) torus = new Geom_ToroidalSurface(gp_Ax3(), 2, 0.5);
    TopoDS_Builder builder;
    builder.MakeCompound(peer);
    for (int j = 0; ok && j < kNv; ++j)
      for (int i = 0; ok && i < kNu; ++i) {
        const double box[4] = {2 * kPi * i / kNu, 2 * kPi * (i + 1) / kNu, 2 * kPi * j / kNv, 2 * kPi * (j + 1) / kNv};
        KtPrim p = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kRing),
                                                 velum_test::NewShape(velum_test::ShapeKind::kRing, {0, 0, 0, 2, 0.5}),
                                                 box, 0);
        KtFaceLoop *l = p ? velum_test::NewUvSegmentLoop(
                                lines, {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}})
                          : nullptr;
        ok = p && l && KiPrimitiveAddFaceLoop(p, l) == 0 && KiPrimitiveSetFacetRefinement(p, refinement) == 0;
        if (p) faces.push_back(p);
        builder.Add(peer, BRepBuilderAPI_MakeFace(torus, box[0], box[1], box[2], box[3], 1e-7).Face());
      }
    work = double(faces.size());
    if (ok) Report();
  }
  ~TrimmedTorus() {
    for (KtPrim p : faces) KiPrimitiveDestroy(p);
    if (refinement) KiFacetRefinementDestroy(refinement);
    if (lines) KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
  }
  bool Facet() {
    for (KtPrim p : faces)
      if (KiPrimitiveCreateFacets(p, nullptr) != 0) return false;
    return true;
  }
  void Report() {
    ok = Facet();
    size_t ours = 0;
    double error = 0;
    for (KtPrim p : faces) {
      KtData cell{};
      if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr)
        ours += CountTriangles(*static_cast<KtPrim *>(cell.value.ptr), &error);
    }
    std::printf("trimmed torus of %zu faces at %g: velum %zu triangles, chord error at centroids %.3g\n", faces.size(),
                kDeflection, ours, error);
  }
  void Mesh() {
    BRepTools::Clean(peer);
    BRepMesh_IncrementalMesh(peer, kDeflection, false, 0.5, false);
  }
  static constexpr double kDeflection = 1e-3;
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *lines = nullptr;
  KtFacetRefinement *refinement = nullptr;
  std::vector<KtPrim> faces;
  TopoDS_Compound peer;
  bool ok = false;
  double work = 1;
};

void VelumTrimmed(benchmark::State &state, TrimmedTorus &t) {
  if (!t.ok) return state.SkipWithError("the trimmed torus could not be made or faceted");
  for (auto _ : state)
    if (!t.Facet()) return state.SkipWithError("a face could not be faceted");
}

void PeerTrimmed(benchmark::State &state, TrimmedTorus &t) {
  for (auto _ : state) t.Mesh();
}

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
  const Measure trimmed{"geometry.facet.trimmed_torus_vs_occt_brepmesh", Unit::kItems, "face", ">= 0.67"};
  Compare(trimmed, MakeData<TrimmedTorus>(1), 1, VelumTrimmed, PeerTrimmed);
  const int rc = velum_bench::Run(argc, argv, "Faceting a face");
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) std::printf("peak RSS %ld kB (both sides)\n", usage.ru_maxrss);
  return rc;
}
