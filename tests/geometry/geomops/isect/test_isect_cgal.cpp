// Intersection of closed meshes against CGAL: after a sphere mesh and a
// torus mesh are cut (edges into both), the vertices the cut made lie on
// CGAL's intersection polylines of the input meshes (within 1e-4 of the
// scene's size) and every polyline point has a vertex near it (within the
// snapping fraction of an edge); the cut leaves each mesh its area.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include <set>

#include "geometry/geomops/mesh_shapes.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/control.h"
#include "ki/geomops.h"
#include "ki/geomops_ids.h"
#include "ki/geomops_intersect.h"
#include "ki/geomops_utils.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using namespace velum_test;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

SurfaceMesh Surface(const TriMesh &t) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const auto &p : t.points) v.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
  for (size_t i = 0; i < t.corners.size(); i += 3) m.add_face(v[t.corners[i]], v[t.corners[i + 1]], v[t.corners[i + 2]]);
  return m;
}

double Distance(const Point &p, const K::Point_3 &q) {
  return std::sqrt(CGAL::to_double(CGAL::squared_distance(K::Point_3(p[0], p[1], p[2]), q)));
}

class CutAgainstCgal : public WholeEngineTest {};

TEST_F(CutAgainstCgal, SphereThroughTorusMeetsCgalsPolylines) {
  KtData on = kv_cell_boolean(true);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, &on), 0u);
  const TriMesh sphere = UvSphere(0.8, 2.0, 0.1, 0.05, 24), torus = Torus(2.0, 0.5, 32);
  std::vector<std::vector<K::Point_3>> polylines;
  CGAL::Polygon_mesh_processing::surface_intersection(Surface(sphere), Surface(torus), std::back_inserter(polylines));
  ASSERT_FALSE(polylines.empty());
  KtPrim s = sphere.Primitive(), t = torus.Primitive();
  KtPrimRef one = KiPrimitiveReferenceCreate(s), two = KiPrimitiveReferenceCreate(t);
  double area[2] = {0, 0};
  for (int k = 0; k < 2; ++k)
    for (KtPoly q : Polygons(k ? t : s)) area[k] += KiPolygonEvaluateArea(k ? t : s, q);
  ASSERT_EQ(KiPrimitiveReferenceIntersect(one, two), 0u);
  const double tolerance = 1e-4 * 5;  // the scene is about 5 across
  for (int k = 0; k < 2; ++k) {
    KtPrim p = k ? t : s;
    const TriMesh &in = k ? torus : sphere;
    std::set<Point> old(in.points.begin(), in.points.end());
    std::vector<Point> made;
    for (KtVert v : Vertices(p))
      if (!old.count(World(p, v))) made.push_back(World(p, v));
    ASSERT_FALSE(made.empty());
    double worst = 0;
    for (const Point &m : made) {  // ours onto CGAL's polylines
      double best = HUGE_VAL;
      for (const auto &line : polylines)
        for (size_t i = 0; i + 1 < line.size(); ++i)
          best = std::min(best, std::sqrt(CGAL::to_double(CGAL::squared_distance(
                                    K::Point_3(m[0], m[1], m[2]), K::Segment_3(line[i], line[i + 1])))));
      worst = std::max(worst, best);
    }
    EXPECT_LT(worst, tolerance) << (k ? "torus" : "sphere");
    // CGAL's onto ours: a crossing within the snapping fraction (0.005)
    // of an edge's end takes that corner instead of a new vertex.
    double longest = 0;
    for (size_t i = 0; i < in.corners.size(); ++i) {
      const Point &a = in.points[in.corners[i]], &b = in.points[in.corners[i % 3 == 2 ? i - 2 : i + 1]];
      longest = std::max(longest, std::hypot(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]));
    }
    std::vector<Point> all;
    for (KtVert v : Vertices(p)) all.push_back(World(p, v));
    worst = 0;
    for (const auto &line : polylines)
      for (const auto &q : line) {
        double best = HUGE_VAL;
        for (const Point &m : all) best = std::min(best, Distance(m, q));
        worst = std::max(worst, best);
      }
    EXPECT_LT(worst, std::max(tolerance, 0.005 * longest)) << (k ? "torus" : "sphere");
    double now = 0;
    for (KtPoly q : Polygons(p)) now += KiPolygonEvaluateArea(p, q);
    EXPECT_NEAR(now, area[k], 1e-4 * area[k]);
  }
  KiPrimitiveReferenceDestroy(one, 1);
  KiPrimitiveReferenceDestroy(two, 1);
}

}  // namespace
