// Faceting and connection against OpenCASCADE on the same surfaces (a peer
// only, linked into this program alone). Areas: a torus and a plane
// trimmed by a polygon with a polygonal hole, faceted under a surface
// deviation, against BRepGProp's surface area of the same faces: the
// trimmed plane exactly, the torus within the deviation's first-order
// bound. Sewing: k x k grids of bilinear patches, and of bicubic B-spline
// patches over the same surfaces, cut from one plane and from one sphere,
// each patch's corners moved by up to 1e-3 on their own, connected at
// tolerance 0.01: every interior edge linked, nothing split, one vertex
// at every corner the links reach, and as many free edges as
// BRepBuilderAPI_Sewing leaves on the same patches at the same tolerance.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pln.hxx>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/patches.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

namespace {

constexpr double kPi = std::numbers::pi;
using velum_test::ShapeKind;
using velum_test::UvPoint;

class FacetsSewingOcct : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_DRIVER, KI_MODULE_GEOMETRY,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SURFACES, KI_MODULE_FACETER,
                                                KI_MODULE_GEOMOPS, KI_MODULE_PATCH}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
    lines = velum_test::NewUvSegmentClass("test:occt-trim");
    ASSERT_NE(lines, nullptr);
  }
  void TearDown() override {
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    if (refinement) KiFacetRefinementDestroy(refinement);
    KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
    EngineTest::TearDown();
  }
  // The facets' area under the surface deviation alone.
  double FacetArea(KtPrim p, double deviation) {
    if (!refinement) refinement = KiFacetRefinementCreate();
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = deviation;
    EXPECT_EQ(KiFacetRefinementSetCriterion(refinement, KI_FACET_CRITERION_SURF_DEV, &c), 0u);
    c.value.f64 = 0;
    for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO,
                      KI_FACET_CRITERION_NORMAL_DEVIATION, KI_FACET_CRITERION_MIN_FACET_SIZE})
      EXPECT_EQ(KiFacetRefinementSetCriterion(refinement, k, &c), 0u);
    EXPECT_EQ(KiPrimitiveSetFacetRefinement(p, refinement), 0u);
    EXPECT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) != 0 || !cell.value.ptr) return -1;
    const KtPrim facets = *static_cast<KtPrim *>(cell.value.ptr);
    double area = 0;
    if (KiPrimitiveGetProperty(facets, KI_PROP_PRIM_POLYS, &cell) != 0 || !cell.value.ptr) return -1;
    const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
    for (KtPoly poly = first; poly;) {
      std::vector<std::array<double, 3>> q;
      KtData v{};
      if (KiPolygonGetProperty(facets, poly, KI_PROP_POLY_VREFS, &v) != 0 || !v.value.ptr) break;
      const KtVref start = *static_cast<KtVref *>(v.value.ptr);
      for (KtVref r = start; r && q.size() < 1000; r = r->next) {
        KtData w{};
        std::array<double, 3> x{};
        if (KiVertexGetProperty(facets, r->vertex, KI_PROP_VERT_WORLD, &w) == 0 && w.value.ptr)
          for (int k = 0; k < 3; ++k) x[k] = static_cast<const KtFloat *>(w.value.ptr)[k];
        q.push_back(x);
        if (r->next == start) break;
      }
      std::array<double, 3> n{};  // a polygon's vector area
      for (size_t i = 0; i < q.size(); ++i) {
        const auto &a = q[i], &b = q[(i + 1) % q.size()];
        n[0] += a[1] * b[2] - a[2] * b[1], n[1] += a[2] * b[0] - a[0] * b[2], n[2] += a[0] * b[1] - a[1] * b[0];
      }
      area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      KtData next{};
      if (KiPolygonGetProperty(facets, poly, KI_PROP_POLY_NEXT, &next) != 0 || !next.value.ptr) break;
      poly = *static_cast<KtPoly *>(next.value.ptr);
      if (poly == first) break;
    }
    return area;
  }
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    if (p) made.push_back(p);
    return p;
  }
  void Add(KtPrim p) {
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
  }
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *lines = nullptr;
  KtFacetRefinement *refinement = nullptr;
  KtPrimRef list = nullptr;
  std::vector<KtPrim> made;
};

double OcctArea(const TopoDS_Shape &s) {
  GProp_GProps props;
  BRepGProp::SurfaceProperties(s, props);
  return props.Mass();
}

TEST_F(FacetsSewingOcct, TorusAreaAgreesWithinTheDeviation) {
  constexpr double R = 2, r = 0.5;
  const double box[4] = {0, 2 * kPi, 0, 2 * kPi};
  const double peer = OcctArea(BRepBuilderAPI_MakeFace(new Geom_ToroidalSurface(gp_Ax3(), R, r), 1e-7).Face());
  ASSERT_NEAR(peer, 4 * kPi * kPi * R * r, 1e-6 * peer);  // the peer itself against the closed form
  for (double d : {1e-2, 2e-3}) {
    SCOPED_TRACE(d);
    KtPrim p = Keep(velum_test::NewShapePrimitive(classes.Full(ShapeKind::kRing),
                                                  velum_test::NewShape(ShapeKind::kRing, {0, 0, 0, R, r}), box,
                                                  KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED));
    const double a = FacetArea(p, d);
    // inscribed within d: no closer than the surface moved in by d, whose
    // area shrinks by d times the integral of twice the mean curvature
    // (4 pi^2 R here; the Steiner formula), and no larger than the surface
    EXPECT_LE(a, peer * (1 + 1e-9));
    EXPECT_GE(a, peer - d * 4 * kPi * kPi * R);
  }
}

TEST_F(FacetsSewingOcct, TrimmedPlaneAreaIsThePeersExactly) {
  // the square [0, 1]^2 less a hexagonal notch at its left side and a pentagonal hole
  const std::vector<UvPoint> outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.7}, {0.3, 0.55}, {0, 0.4}};
  std::vector<UvPoint> hole;
  for (int i = 0; i < 5; ++i) {  // clockwise
    const double t = -2 * kPi * i / 5 + 0.3;
    hole.push_back({0.65 + 0.2 * std::cos(t), 0.45 + 0.2 * std::sin(t)});
  }
  const double box[4] = {0, 1, 0, 1};
  KtPrim p = Keep(velum_test::NewShapePrimitive(classes.Full(ShapeKind::kPlane),
                                                velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                                box, KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR));
  for (const std::vector<UvPoint> *loop : {&outer, static_cast<const std::vector<UvPoint> *>(&hole)}) {
    KtFaceLoop *l = velum_test::NewUvSegmentLoop(lines, *loop);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  }
  const auto wire = [](const std::vector<UvPoint> &pts) {
    BRepBuilderAPI_MakePolygon w;
    for (const UvPoint &q : pts) w.Add(gp_Pnt(q[0], q[1], 0));
    w.Close();
    return w.Wire();
  };
  BRepBuilderAPI_MakeFace face(gp_Pln(), wire(outer), Standard_True);
  face.Add(wire(hole));
  ASSERT_TRUE(face.IsDone());
  const double peer = OcctArea(face.Face());
  EXPECT_NEAR(FacetArea(p, 1e-3), peer, 1e-6);
}

// The free edges of a k x k grid of bilinear patches over the corner
// points, ours after connection and the peer's after sewing.
struct GridCounts {
  int ours = 0, linked_interior = 0, split = 0, peer = 0;
  size_t vertices = 0;  // distinct topology vertices at the ends of linked edges
};

class GridSewing : public FacetsSewingOcct {
 protected:
  // Bilinear patches, or (bspline) clamped bicubic B-spline patches over
  // the same bilinear surfaces, their nets the corners' bilinear blends.
  template <typename Corner>
  GridCounts Sew(int k, Corner corner, bool bspline) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
    KvSetSurfaceConnectTolerance(0.01);
    KvSetSurfaceAddTrimBoundary(1);
    BRepBuilderAPI_Sewing sewing(0.01);
    std::vector<KtPrim> grid;
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        double c[4][3];
        const int at[4][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
        TColgp_Array2OfPnt poles(1, 2, 1, 2);
        for (int n = 0; n < 4; ++n) {
          const std::array<double, 3> x = corner(at[n][0], at[n][1]);
          for (int a = 0; a < 3; ++a) c[n][a] = x[a] + jitter(random);
          poles(1 + n % 2, 1 + n / 2) = gp_Pnt(c[n][0], c[n][1], c[n][2]);
        }
        KtPrim p = nullptr;
        if (bspline) {
          std::vector<double> net;
          TColgp_Array2OfPnt cubic(1, 4, 1, 4);
          for (int b = 0; b < 4; ++b)
            for (int a = 0; a < 4; ++a) {
              const double s = a / 3.0, t = b / 3.0;
              double x[3];
              for (int n = 0; n < 3; ++n)
                x[n] = (1 - s) * (1 - t) * c[0][n] + s * (1 - t) * c[1][n] + (1 - s) * t * c[2][n] + s * t * c[3][n];
              net.insert(net.end(), x, x + 3);
              cubic(a + 1, b + 1) = gp_Pnt(x[0], x[1], x[2]);
            }
          const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
          p = Keep(KiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, net.data()));
          TColStd_Array1OfReal values(1, 2);
          TColStd_Array1OfInteger mults(1, 2);
          values(1) = 0, values(2) = 1, mults(1) = mults(2) = 4;
          sewing.Add(BRepBuilderAPI_MakeFace(new Geom_BSplineSurface(cubic, values, values, mults, mults, 3, 3), 1e-7)
                         .Face());
        } else {
          p = Keep(KiPrimitiveCreateBezierPatch(0, 2, 2, &c[0][0]));
          sewing.Add(BRepBuilderAPI_MakeFace(new Geom_BezierSurface(poles), 1e-7).Face());
        }
        if (!p) return {};
        grid.push_back(p);
        Add(p);
      }
    GridCounts out;
    std::set<const void *> vertices;
    EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    for (KtPrim p : grid) {
      KtStatus status = 0;
      KtPrimFace *face = kv_sf_prim_face(p, &status);
      int edges = 0;
      for (KtFaceLoop *l = face ? face->loops : nullptr; l; l = l->next == face->loops ? nullptr : l->next) {
        KtFaceEdge *last = kv_get_last_face_edge(l);
        for (KtFaceEdge *f = kv_get_first_face_edge(l); f && edges < 100; f = kv_get_next_face_edge(f)) {
          ++edges;
          if (const KtEdgeEntity *e = kv_sf_edge_of(f)) vertices.insert({e->start, e->end});
          if (KvFaceEdgeNumberOfCompanions(f) < 2) ++out.ours;
          else out.linked_interior += KvFaceEdgeNumberOfCompanions(f) == 2;
          if (f == last) break;
        }
      }
      out.split += edges != 4;
    }
    vertices.erase(nullptr);
    out.vertices = vertices.size();
    sewing.Perform();
    out.peer = sewing.NbFreeEdges();
    return out;
  }
};

TEST_F(GridSewing, PlaneAndSphereGridsOfBothKindsLeaveThePeersFreeEdges) {
  constexpr int k = 4;
  const auto plane = [](int i, int j) { return std::array<double, 3>{double(i), double(j), 0}; };
  const auto sphere = [](int i, int j) {  // longitudes 0-90 degrees, latitudes -45-45, radius 3
    const double lon = kPi / 2 * i / k, lat = kPi / 2 * j / k - kPi / 4;
    return std::array<double, 3>{3 * std::cos(lat) * std::cos(lon), 3 * std::cos(lat) * std::sin(lon),
                                 3 * std::sin(lat)};
  };
  for (int shape = 0; shape < 4; ++shape) {
    const bool on_sphere = shape & 1, bspline = shape & 2;
    SCOPED_TRACE(testing::Message() << (on_sphere ? "sphere" : "plane") << (bspline ? ", B-spline" : ", bilinear"));
    const GridCounts g = on_sphere ? Sew(k, sphere, bspline) : Sew(k, plane, bspline);
    EXPECT_EQ(g.ours, 4 * k);
    EXPECT_EQ(g.linked_interior, 2 * 2 * k * (k - 1));  // each interior edge from both sides
    EXPECT_EQ(g.split, 0);
    // one per grid corner that a linked edge reaches: all but the outer four
    EXPECT_EQ(g.vertices, size_t((k + 1) * (k + 1) - 4));
    EXPECT_EQ(g.ours, g.peer);
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
  }
}

}  // namespace
