// Mesh simplification: a square of two triangles, a 3 x 3
// grid, a cube of twelve triangles, a fold, a closed mesh with no feature
// edge, the triangulated flag, its failures, the copy form, and a vertex
// on a straight run where another polygon's edges meet (it stays, and
// every corner still names a live vertex), an edge two polygons run the
// same way (never merged across), a flat frame round a hole (never one
// polygon that meets itself), running out of memory anywhere in a copy.
// Areas are kept, and the winged edges
// still describe the corner rings.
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

template <class T>
T Field(KtPrim p, KtEdge e, KtNat32 id, int i = 0) {
  KtData c{};
  KiEdgeGetProperty(p, e, id, &c);
  return c.value.ptr ? static_cast<T *>(c.value.ptr)[i] : T{};
}
KtEdge PolyEdge(KtPrim p, KtPoly q) {
  KtData c{};
  KiPolygonGetProperty(p, q, KI_PROP_POLY_EDGES, &c);
  return c.value.ptr ? *static_cast<KtEdge *>(c.value.ptr) : nullptr;
}

// The winged edges still describe the corner rings: every edge's polygons
// are live and run it (the first from its start, the second back), every
// side of every ring is one edge, and each polygon's edge pointer borders it.
void ExpectWingsMatchCorners(KtPrim p) {
  const auto polys = Polygons(p);
  const std::set<KtPoly> live(polys.begin(), polys.end());
  std::multiset<std::pair<KtVert, KtVert>> sides, runs;
  for (KtPoly q : polys) {
    const auto c = Corners(p, q);
    for (size_t k = 0; k < c.size(); ++k) sides.insert({c[k], c[(k + 1) % c.size()]});
  }
  const auto edges = EdgeRing(p);
  const std::set<KtEdge> ring(edges.begin(), edges.end());
  for (KtEdge e : edges) {
    const KtVref v = Field<KtVref>(p, e, KI_PROP_EDGE_VREFS);
    ASSERT_TRUE(v && v->next);
    const KtPoly a = Field<KtPoly>(p, e, KI_PROP_EDGE_POLYS, 0), b = Field<KtPoly>(p, e, KI_PROP_EDGE_POLYS, 1);
    ASSERT_TRUE(live.count(a));
    runs.insert({v->vertex, v->next->vertex});
    if (b) {
      ASSERT_TRUE(live.count(b));
      runs.insert({v->next->vertex, v->vertex});
    }
    for (int s : {0, 1}) EXPECT_TRUE(ring.count(Field<KtEdge>(p, e, KI_PROP_EDGE_EDGES, s)) || (s == 1 && !b));
  }
  EXPECT_EQ(sides, runs);
  for (KtPoly q : polys) {
    const KtEdge e = PolyEdge(p, q);
    ASSERT_TRUE(ring.count(e));
    EXPECT_TRUE(Field<KtPoly>(p, e, KI_PROP_EDGE_POLYS, 0) == q || Field<KtPoly>(p, e, KI_PROP_EDGE_POLYS, 1) == q);
  }
}

KtPrim SimplifyGrid(int n) {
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
  ExpectWingsMatchCorners(p);
}

TEST_F(Simplify, AGridBecomesOneQuadOfItsFourCorners) {
  KtPrim p = Keep(SimplifyGrid(3));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  ASSERT_EQ(Polygons(p).size(), 1u);
  std::set<Point> corners;
  for (KtVert v : Corners(p, Polygons(p)[0])) corners.insert(World(p, v));
  EXPECT_EQ(corners, (std::set<Point>{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}));
  EXPECT_EQ(Vertices(p).size(), 4u);
  EXPECT_FLOAT_EQ(Area(p), 9.0f);
  EXPECT_TRUE(CornersLive(p));
  ExpectWingsMatchCorners(p);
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
  EXPECT_EQ(EdgeRing(p).size(), 12u);  // the six diagonals are gone
  ExpectWingsMatchCorners(p);
}

TEST_F(Simplify, NoMergeAcrossAnEdgeBothPolygonsRunTheSameWay) {
  // The second triangle is wound against the first: its side 0-2 runs the
  // same way, so the two are two open edges and the polygons stay apart.
  KtPrim p = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3}));
  KtPrim q = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 3, 2}));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  ASSERT_EQ(KiPrimitiveSimplifyMesh(q, 0), q);
  EXPECT_EQ(Polygons(p).size(), 1u);
  EXPECT_EQ(Polygons(q).size(), 2u);
  for (KtPoly x : Polygons(q)) EXPECT_EQ(Corners(q, x).size(), 3u);
  EXPECT_EQ(Vertices(q).size(), 4u);
  EXPECT_FLOAT_EQ(Area(q), 1.0f);
  ExpectWingsMatchCorners(q);
}

TEST_F(Simplify, AFoldSharperThanTheAngleStays) {
  KtPrim p = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_EQ(Polygons(p).size(), 2u);
  EXPECT_EQ(Vertices(p).size(), 4u);
  ExpectWingsMatchCorners(p);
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
  KtPrim p = Keep(SimplifyGrid(2));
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

TEST_F(Simplify, AFlatFrameRoundAHoleIsNeverOnePolygonThatMeetsItself) {
  // The 3 x 3 grid without its middle square: one polygon of the eight
  // would have to run along a bridge to the hole and back.
  std::vector<Point> pts;
  for (int y = 0; y <= 3; ++y)
    for (int x = 0; x <= 3; ++x) pts.push_back({KtFloat(x), KtFloat(y), 0});
  std::vector<KtNat32> idx;
  for (KtNat32 y = 0; y < 3; ++y)
    for (KtNat32 x = 0; x < 3; ++x)
      if (x != 1 || y != 1) idx.insert(idx.end(), {y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4});
  KtPrim p = Keep(Mesh(pts, std::vector<KtNat32>(8, 4), idx));
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_GE(Polygons(p).size(), 2u);
  EXPECT_LT(Polygons(p).size(), 8u);
  for (KtPoly q : Polygons(p)) {
    const auto c = Corners(p, q);
    EXPECT_GE(c.size(), 3u);
    EXPECT_EQ(std::set<KtVert>(c.begin(), c.end()).size(), c.size()) << "a corner ring meets itself";
  }
  EXPECT_FLOAT_EQ(Area(p), 8.0f);
  EXPECT_TRUE(CornersLive(p));
  ExpectWingsMatchCorners(p);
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
  ExpectWingsMatchCorners(p);
}

}  // namespace

#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"

namespace {

using namespace velum_test;

// The module's own diagnostics so far, by number.
std::vector<KtInt32> Ours() {
  std::vector<KtInt32> n;
  for (const Diagnostic &d : DiagnosticRecorder::Seen())
    if (d.module == KI_MODULE_GEOMOPS) n.push_back(d.number);
  return n;
}

TEST_F(Simplify, FailuresAreReported) {
  DiagnosticRecorder recorder;
  EXPECT_EQ(KiPrimitiveSimplifyMesh(nullptr, 0), nullptr);
  KtPrim polygon = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(KiPrimitiveSimplifyMesh(polygon, 0), nullptr);
  EXPECT_EQ(Ours(), (std::vector<KtInt32>{1139, 1138, 1140}));
  DiagnosticLog::Clear();
  KtPrimRef list = KiPrimitiveReferenceCreate(polygon);
  EXPECT_EQ(KiPrimitiveReferenceSimplifyMesh(list, 0), nullptr);  // nothing made: 1143, no per-call reports
  EXPECT_EQ(Ours(), (std::vector<KtInt32>{1143}));
  DiagnosticLog::Clear();
  KtPrim grid = Keep(SimplifyGrid(2));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(grid));
  KtPrimRef out = KiPrimitiveReferenceSimplifyMesh(list, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->primitive, grid);
  const auto some = recorder.With(1142);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].Nat(0), 1u);
  KiPrimitiveReferenceDestroy(out, 0);
  KiPrimitiveReferenceDestroy(list, 0);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiPrimitiveReferenceSimplifyMesh(nullptr, 0), nullptr);
  EXPECT_EQ(Ours(), (std::vector<KtInt32>{1144}));
}

TEST_F(Simplify, AFailureAtAnyPointLeavesTheInputOfACopyAsItWas) {
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim grid = SimplifyGrid(3);
    ASSERT_NE(grid, nullptr);
    // The layout the operation asks for, made first: widening a layout can
    // succeed past a refused allocation (its own affair), so it is not swept.
    const KtNat32 wide[10] = {523, 529, 775, 772, 771, 770, 773, 769, 269, 268};
    ASSERT_EQ(KiPrimitiveSetContents(grid, KiContentsUnion(KiPrimitiveGetContents(grid), 10, wide)), 0u);
    std::vector<std::vector<KtVert>> before;
    for (KtPoly q : Polygons(grid)) before.push_back(Corners(grid, q));
    KtPrim out = nullptr;
    run.Armed([&] {
      out = KiPrimitiveSimplifyMesh(grid, 1);
      return out ? KI_STATUS_OK : KtStatus(KI_STATUS_NO_MEMORY);
    });
    std::vector<std::vector<KtVert>> after;
    for (KtPoly q : Polygons(grid)) after.push_back(Corners(grid, q));
    EXPECT_EQ(after, before) << run.point();
    EXPECT_EQ(Vertices(grid).size(), 16u) << run.point();
    if (out) {
      ASSERT_EQ(Polygons(out).size(), 1u) << run.point();
      EXPECT_EQ(Corners(out, Polygons(out)[0]).size(), 4u) << run.point();
      KiPrimitiveDestroy(out);
    }
    KiPrimitiveDestroy(grid);
  });
  EXPECT_GT(points, 9u) << "the copy's polygons, vertices and edges";
}

}  // namespace
