// Mesh simplification: the Part's cases (a square of two triangles, a 3 x 3
// grid, a cube of twelve triangles, a fold, a closed mesh with no feature
// edge, the triangulated flag), its failures, the copy form, and a vertex
// on a straight run where another polygon's edges meet (it stays, and
// every corner still names a live vertex). Areas are kept throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using namespace velum_test;

using Simplify = KeptPrimsTest;

double Area(KtPrim p) {
  double a = 0;
  for (KtPoly q : Polygons(p)) a += KiPolygonEvaluateArea(p, q);
  return a;
}

// Every corner names a vertex of the primitive's ring.
bool CornersLive(KtPrim p) {
  const auto v = Vertices(p);
  const std::set<KtVert> live(v.begin(), v.end());
  for (KtPoly q : Polygons(p))
    for (KtVert c : Corners(p, q))
      if (!live.count(c)) return false;
  return true;
}

KtPrim Grid(int n) {
  std::vector<Point> pts;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) pts.push_back({KtFloat(x), KtFloat(y), 0});
  std::vector<KtNat32> idx, sizes;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const KtNat32 a = y * (n + 1) + x;
      idx.insert(idx.end(), {a, a + 1, a + n + 2, a + n + 1});
      sizes.push_back(4);
    }
  return Mesh(pts, sizes, idx);
}

std::vector<KtNat32> CubeTriangles() {
  std::vector<KtNat32> t;
  for (size_t f = 0; f < 6; ++f) {
    const KtNat32 *q = &kCubeFaces[4 * f];
    t.insert(t.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  }
  return t;
}

TEST_F(Simplify, TwoTrianglesOfASquareBecomeOneQuad) {
  KtPrim p = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  ASSERT_EQ(Polygons(p).size(), 1u);
  EXPECT_EQ(Corners(p, Polygons(p)[0]).size(), 4u);
  EXPECT_EQ(Vertices(p).size(), 4u);
  EXPECT_FLOAT_EQ(Area(p), 1.0f);
}

TEST_F(Simplify, AGridBecomesOneQuadOfItsFourCorners) {
  KtPrim p = Keep(Grid(3));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  ASSERT_EQ(Polygons(p).size(), 1u);
  std::set<Point> corners;
  for (KtVert v : Corners(p, Polygons(p)[0])) corners.insert(World(p, v));
  EXPECT_EQ(corners, (std::set<Point>{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}));
  EXPECT_EQ(Vertices(p).size(), 4u);
  EXPECT_FLOAT_EQ(Area(p), 9.0f);
  EXPECT_TRUE(CornersLive(p));
}

TEST_F(Simplify, ACubeOfTrianglesBecomesSixSquaresAndLosesTheTriangulatedFlag) {
  KtPrim p = Keep(Mesh(CubePoints(), std::vector<KtNat32>(12, 3), CubeTriangles()));
  ASSERT_EQ(KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_TRIANGULATED), 0u);
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 6u);
  for (KtPoly q : polys) EXPECT_EQ(Corners(p, q).size(), 4u);
  EXPECT_EQ(Vertices(p).size(), 8u);
  EXPECT_FLOAT_EQ(Area(p), 6.0f);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  EXPECT_EQ(EdgeRing(p).size(), 12u);  // edges built again
}

TEST_F(Simplify, AFoldSharperThanTheAngleStays) {
  KtPrim p = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_EQ(Polygons(p).size(), 2u);
  EXPECT_EQ(Vertices(p).size(), 4u);
}

TEST_F(Simplify, AClosedMeshWithoutFeatureEdgesIsLeftAsItIs) {
  KtData wide = kv_cell(KI_TYPE_FLOAT);
  wide.value.f32 = 10;  // radians: every neighbour counts as in one plane
  ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, &wide)));
  KtPrim p = Keep(Mesh(CubePoints(), std::vector<KtNat32>(12, 3), CubeTriangles()));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_EQ(Polygons(p).size(), 12u);
  EXPECT_EQ(Vertices(p).size(), 8u);
}

TEST_F(Simplify, ACopyIsSimplifiedAndTheInputKept) {
  KtPrim p = Keep(Grid(2));
  KtPrim q = KiPrimitiveSimplifyMesh(p, 1);
  ASSERT_NE(q, nullptr);
  Keep(q);
  EXPECT_NE(q, p);
  EXPECT_EQ(Polygons(q).size(), 1u);
  EXPECT_EQ(Polygons(p).size(), 4u);
  EXPECT_EQ(Vertices(p).size(), 9u);

  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(p),
                                              KiPrimitiveReferenceCreate(Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))));
  KtPrimRef out = KiPrimitiveReferenceSimplifyMesh(list, 1);  // the polygon is not a mesh: one result
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->next, out);
  Keep(out->primitive);
  EXPECT_EQ(Polygons(out->primitive).size(), 1u);
  KiPrimitiveReferenceDestroy(out, 0);
  KiPrimitiveReferenceDestroy(list, 0);
  EXPECT_EQ(KiPrimitiveReferenceSimplifyMesh(nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveSimplifyMesh(nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveSimplifyMesh(Polygons(p).empty() ? nullptr : Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})), 0),
            nullptr);
}

TEST_F(Simplify, AVertexOnAStraightRunWhereOtherEdgesMeetStays) {
  // P's bottom edge runs (0,0)-(1,0)-(2,0) in line; R touches P at (1,0)
  // only, so two more edges meet there: the vertex is R's too.
  KtPrim p = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 2, 0}, {1.5f, -1, 0}, {0.5f, -1, 0}}, {4, 3},
                       {0, 1, 2, 3, 1, 5, 4}));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_EQ(Polygons(p).size(), 2u);
  EXPECT_EQ(Vertices(p).size(), 6u);
  EXPECT_EQ(Corners(p, Polygons(p)[0]).size(), 4u);
  EXPECT_TRUE(CornersLive(p));
  EXPECT_FLOAT_EQ(Area(p), 2.0f + 0.5f);
}

}  // namespace
