// Triangulation of polygon and mesh primitives: the polygons it replaces
// and keeps, the flags it sets, the diagonal swaps of each swap mode, the
// refinements (midpoint splits, lengths, counts, pre-split pieces), a
// failing triangle maker and the hierarchical passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "geometry/poly/poly_fixture.h"
#include "ki/geomops_triangulate.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using namespace velum_test;

// Builds small polygons and meshes, gives some of them a meshing refinement, triangulates them and
// checks the polygons, edges, normals and status that result. The fixture owns what the tests
// create: Keep registers primitives, Refinement builds and registers criteria sets, and TearDown
// releases both before the engine stops. Free helpers read a primitive back as positions, vertex
// pairs or normals. Some tests install meshing calls of their own that report through the globals
// g_splits and g_made, which are reset just before the run they measure.
class Triangulation : public WholeEngineTest {
 protected:
  void TearDown() override {
    for (KtMeshingRefinement *r : refinements_) KiMeshingRefinementDestroy(r);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    WholeEngineTest::TearDown();
  }
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    prims_.push_back(p);
    return p;
  }
  // A refinement with the given criteria (criterion -> cell).
  KtMeshingRefinement *Refinement(std::vector<std::pair<KtNat32, KtData>> criteria,
                                  KtMeshingCallBacks *calls = nullptr) {
    KtMeshingRefinement *r = KiMeshingRefinementCreate();
    refinements_.push_back(r);
    for (auto &[c, v] : criteria) EXPECT_EQ(KiMeshingRefinementSetCriterion(r, c, &v), 0u) << c;
    if (calls) {
      KtData cell = kv_cell(KI_TYPE_GENERIC_PTR);
      cell.value.ptr = calls;
      EXPECT_EQ(KiMeshingRefinementSetCriterion(r, KI_MESHING_CRITERION_CALL_BACKS, &cell), 0u);
      // The refinement has been given the set by now, so this helper drops it. A caller hands its
      // set over and must neither use nor destroy it afterwards.
      KiMeshingCallBacksDestroy(calls);
    }
    return r;
  }
  std::vector<KtPrim> prims_;
  std::vector<KtMeshingRefinement *> refinements_;
};

KtData Enum(KtNat32 v) {
  KtData c = kv_cell(KI_TYPE_ENUM);
  c.value.n32 = v;
  return c;
}
KtData Bool(bool v) {
  KtData c = kv_cell(KI_TYPE_BOOLEAN);
  c.value.n32 = v;
  return c;
}

double Length(const Point &a, const Point &b) {
  return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                   double(a[2] - b[2]) * (a[2] - b[2]));
}

// Every polygon's corners, as positions.
std::vector<std::vector<Point>> Shapes(KtPrim p) {
  std::vector<std::vector<Point>> out;
  for (KtPoly q : Polygons(p)) {
    out.emplace_back();
    for (KtVert v : Corners(p, q)) out.back().push_back(World(p, v));
  }
  return out;
}

double LongestEdge(KtPrim p) {
  double longest = 0;
  // The modulo closes each polygon by joining its last corner to its first. Shared edges are
  // measured twice, which does not matter for a maximum, and a primitive without polygons gives 0.
  for (const auto &s : Shapes(p))
    for (size_t i = 0; i < s.size(); ++i) longest = std::max(longest, Length(s[i], s[(i + 1) % s.size()]));
  return longest;
}

// The unordered edges of the triangles, by vertex.
std::set<std::pair<KtVert, KtVert>> Edges(KtPrim p) {
  std::set<std::pair<KtVert, KtVert>> out;
  for (KtPoly q : Polygons(p)) {
    const auto c = Corners(p, q);
    // Ordering the two handles makes an edge the same pair from either side, so the set keeps it
    // once: two triangles sharing a diagonal give 5 entries, not 6.
    for (size_t i = 0; i < c.size(); ++i) out.insert(std::minmax(c[i], c[(i + 1) % c.size()]));
  }
  return out;
}

// The third coefficient of the polygon's plane. For shapes drawn in the xy plane it is near 1 when
// the corners run counter-clockwise seen from +z and near -1 when the winding is reversed.
double NormalZ(KtPrim p, KtPoly q) {
  KtData c{};
  KiPolygonGetProperty(p, q, KI_PROP_POLY_PLANE, &c);
  return double(static_cast<const KtFloat *>(c.value.ptr)[2]);
}

TEST_F(Triangulation, ASquareBecomesTwoTrianglesOfItsOwnVertices) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  const auto before = Vertices(p);
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY), 0u);
  // The primitive changes kind in place, from polygon to mesh, and the caller's handle stays
  // valid.
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  for (KtPoly q : polys) {
    const auto c = Corners(p, q);
    ASSERT_EQ(c.size(), 3u);
    // Comparing handles and not positions shows that the triangles reuse the square's vertices; a
    // duplicate at the same place would fail.
    for (KtVert v : c) EXPECT_NE(std::find(before.begin(), before.end(), v), before.end());
    EXPECT_GT(NormalZ(p, q), 0.99);  // the square's winding
  }
  EXPECT_EQ(Vertices(p).size(), 4u);
}

TEST_F(Triangulation, TrianglesKeepTheirRecordsAndAMarkedMeshIsLeftAlone) {
  KtPrim m = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3}));
  const auto before = Polygons(m);
  ASSERT_EQ(KiPrimitiveTriangulate(m, KI_TRIANGULATE_ONLY), 0u);
  // The same handles in the same order: polygons that are already triangles are not rebuilt.
  EXPECT_EQ(Polygons(m), before);
  EXPECT_TRUE(KiPrimitiveGetFlags(m) & KI_PRIM_FLAG_TRIANGULATED);

  KtPrim q = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // The flag alone decides. This square is marked although it has four corners, so the call
  // returns success and leaves it whole.
  KiPrimitiveSetFlags(q, KiPrimitiveGetFlags(q) | KI_PRIM_FLAG_TRIANGULATED);
  ASSERT_EQ(KiPrimitiveTriangulate(q, KI_TRIANGULATE_ONLY), 0u);
  ASSERT_EQ(Polygons(q).size(), 1u);
  EXPECT_EQ(Corners(q, Polygons(q)[0]).size(), 4u);
  EXPECT_EQ(KiPrimitiveTriangulate(nullptr, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(Triangulation, EdgesBuiltBeforeAreBuiltAgainForTheTriangles) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_FLAGS, KI_PROP_EDGE_VREFS,
                         KI_PROP_EDGE_POLYS, KI_PROP_EDGE_EDGES, KI_PROP_POLY_EDGES};
  // The layout needs room for the edge properties before the reset below can build the edge ring
  // in it.
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), KtNat32(std::size(ids)), ids)), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES), 0u);
  ASSERT_EQ(EdgeRing(p).size(), 4u);
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY), 0u);
  EXPECT_EQ(Polygons(p).size(), 2u);
  EXPECT_EQ(EdgeRing(p).size(), 5u);  // the square's four and the diagonal
}

TEST_F(Triangulation, APolygonCountIsWrittenAndAConcavePolygonStaysInside) {
  // An arrow head: 5 corners, concave at (1, 0.5).
  KtPrim p = Keep(Polygon({{0, 0, 0}, {2, 0, 0}, {1, 0.5f, 0}, {2, 1, 0}, {0, 1, 0}}));
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY), 0u);
  const auto shapes = Shapes(p);
  // A simple polygon of n corners gives n - 2 triangles, so 5 corners give 3, concave or not.
  ASSERT_EQ(shapes.size(), 3u);
  double area = 0;
  for (const auto &s : shapes)
    area += 0.5 * ((s[1][0] - s[0][0]) * (s[2][1] - s[0][1]) - (s[1][1] - s[0][1]) * (s[2][0] - s[0][0]));
  // The arrow head is a 2 x 1 rectangle less a notch of base 1 and height 1: 2 - 0.5 = 1.5. The
  // areas are signed, so a triangle wound the wrong way would subtract.
  EXPECT_NEAR(area, 1.5, 1e-6);
  // Not every layout stores a polygon count, and it can be checked only where it does.
  if (KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_NPOLYS) >= 0) {
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NPOLYS), 3u);
  }
}

TEST_F(Triangulation, SwapModesDecideWhichDiagonalsMove) {
  // Two coplanar triangles on the long diagonal of a thin rhombus.
  const std::vector<Point> rhombus = {{0, 0, 0}, {10, -1, 0}, {20, 0, 0}, {10, 1, 0}};
  struct Case {
    const char *what;
    KtNat32 mode;
    bool short_diagonal;
  } cases[] = {{"none", KI_EDGE_SWAP_NONE, false}, {"all", KI_EDGE_SWAP_ALL, true}, {"new", KI_EDGE_SWAP_NEW, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrim m = Keep(Mesh(rhombus, {3, 3}, {0, 1, 2, 0, 2, 3}));
    // Taken before triangulating, so that the indices below still stand for the corners as listed
    // in the rhombus.
    const auto v = Vertices(m);
    ASSERT_EQ(KiPrimitiveSetMeshingRefinement(m, Refinement({{KI_MESHING_CRITERION_EDGE_SWAP, Enum(c.mode)}})), 0u);
    ASSERT_EQ(KiPrimitiveTriangulate(m, KI_TRIANGULATE_ONLY), 0u);
    const auto e = Edges(m);
    EXPECT_EQ(e.count(std::minmax(v[1], v[3])) == 1, c.short_diagonal);
    EXPECT_EQ(e.count(std::minmax(v[0], v[2])) == 1, !c.short_diagonal);
    for (KtPoly q : Polygons(m)) EXPECT_GT(NormalZ(m, q), 0.99);
  }
  // Cocircular corners (equal costs) and a fold of more than 0.1 degree keep their diagonal.
  for (const auto &pts : {std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                          std::vector<Point>{{0, 0, 0}, {10, -1, 0.1f}, {20, 0, 0}, {10, 1, 0}}}) {
    // The square's diagonals are equally long, so a swap gains nothing. In the other shape corner
    // 1 is raised by 0.1 at a distance of 1 from the long diagonal, which tilts its triangle by
    // about 5.7 degrees, and swapping would change the surface.
    KtPrim m = Keep(Mesh(pts, {3, 3}, {0, 1, 2, 0, 2, 3}));
    const auto v = Vertices(m);
    ASSERT_EQ(KiPrimitiveSetMeshingRefinement(m, Refinement({{KI_MESHING_CRITERION_EDGE_SWAP, Enum(1)}})), 0u);
    ASSERT_EQ(KiPrimitiveTriangulate(m, KI_TRIANGULATE_ONLY), 0u);
    EXPECT_EQ(Edges(m).count(std::minmax(v[0], v[2])), 1u);
  }
}

// Splits seen by the edge-split call, which then makes them as the default does.
std::vector<double> g_splits;
// Passes every argument on unchanged, so recording does not alter the mesh that results.
KtVert RecordSplit(KtPrim p, KtPoly poly, KtVref vref, KtPoly other, KtVref other_vref, KtDouble t) {
  g_splits.push_back(t);
  return KiMeshingEdgeSplit(p, poly, vref, other, other_vref, t);
}
KtMeshingCallBacks *Recording() {
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  // The cast hides the signature from the compiler, so RecordSplit has to match what the engine
  // calls for an edge split.
  EXPECT_EQ(KiMeshingCallBacksSetCall(set, KI_MESHING_CALL_EDGE_SPLIT, reinterpret_cast<KtFunc>(&RecordSplit)), 0u);
  return set;
}

TEST_F(Triangulation, RefiningToALengthBisectsAtMidpointsUntilEveryEdgeIsShort) {
  // The sides are about 2, 2.2 and 1.43 long, so every one of them has to be split more than once
  // to get down to 0.5.
  KtPrim p = Keep(Polygon({{0, 0, 0}, {2, 0, 0}, {0.3f, 1.4f, 0}}));
  KtData length = kv_cell(KI_TYPE_DOUBLE);
  length.value.f64 = 0.5;
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, Refinement({{KI_MESHING_CRITERION_EDGE_LENGTH, length}}, Recording())),
            0u);
  g_splits.clear();
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_TO_LENGTH), 0u);
  EXPECT_FALSE(g_splits.empty());
  for (double t : g_splits) EXPECT_EQ(t, 0.5);
  // The slack of 0.1 percent allows for the rounding of float positions.
  EXPECT_LE(LongestEdge(p), 0.5 * 1.001);
  for (KtPoly q : Polygons(p)) {
    EXPECT_EQ(Corners(p, q).size(), 3u);
    EXPECT_GT(NormalZ(p, q), 0.99);
  }
  // Each split adds a vertex, and a border split one triangle.
  EXPECT_EQ(Vertices(p).size(), 3 + g_splits.size());
}

TEST_F(Triangulation, RefiningToACountStopsOnceItIsReached) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  KtData count = kv_cell_nat32(10);
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, Refinement({{KI_MESHING_CRITERION_POLYGON_COUNT, count},
                                                            {KI_MESHING_CRITERION_EDGE_SWAP, Enum(1)}})),
            0u);
  // The square starts as 2 triangles. A border split adds one and an inner split two, so the last
  // step may go from 9 to 11 and overshoot by one. Swaps leave the number unchanged.
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_TO_COUNT), 0u);
  const size_t n = Polygons(p).size();
  EXPECT_GE(n, 10u);
  EXPECT_LE(n, 11u);  // one split adds at most two triangles
}

TEST_F(Triangulation, PreSplittingCutsEdgesIntoEqualPieces) {
  // Edges of 3.5 give 4 pieces of 0.875, edges of 1.2 give 2.
  KtPrim p = Keep(Polygon({{0, 0, 0}, {3.5f, 0, 0}, {3.5f, 1.2f, 0}, {0, 1.2f, 0}}));
  KtData length = kv_cell(KI_TYPE_DOUBLE);
  length.value.f64 = 1.0;
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, Refinement({{KI_MESHING_CRITERION_EDGE_LENGTH, length},
                                                            {KI_MESHING_CRITERION_PRESPLIT, Bool(true)}},
                                                           Recording())),
            0u);
  g_splits.clear();
  // The plain mode adds no refinement of its own, so the splits recorded here come from the
  // pre-split criterion.
  ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY), 0u);
  std::multiset<double> seen(g_splits.begin(), g_splits.end());
  // Equal pieces are cut off one at a time: 3.5 is split at 1/4, the remaining 2.625 at 1/3 and
  // the remaining 1.75 at 1/2, each piece being 0.875. An edge of 1.2 needs a single split at 1/2.
  // Two edges of each kind give these eight values.
  EXPECT_EQ(seen, (std::multiset<double>{0.25, 0.25, 1.0 / 3, 1.0 / 3, 0.5, 0.5, 0.5, 0.5}));
  // Four corners and eight splits make 12 vertices on the border, and a polygon of 12 corners
  // gives 10 triangles.
  EXPECT_EQ(Vertices(p).size(), 12u);
  EXPECT_EQ(Polygons(p).size(), 10u);
  EXPECT_LE(LongestEdge(p), 3.5);
}

// A triangle-properties call that refuses its second triangle.
int g_made;
// Only the second call is refused; the count moves on, so the third and later ones reach the
// default.
KtStatus RefuseSecond(KtPrim p, KtPoly q) { return ++g_made == 2 ? KI_STATUS_ERROR_BAD_ARGUMENT : KiMeshingTriProperties(p, q); }

TEST_F(Triangulation, APolygonWhoseTrianglesCannotAllBeMadeStaysWhole) {
  KtPrim m = Keep(Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {4, 4},
                       {0, 1, 2, 3, 1, 4, 5, 2}));
  const auto quads = Polygons(m);
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  ASSERT_EQ(KiMeshingCallBacksSetCall(set, KI_MESHING_CALL_TRI_PROPERTIES, reinterpret_cast<KtFunc>(&RefuseSecond)), 0u);
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(m, Refinement({}, set)), 0u);
  g_made = 0;
  // The first quad uses calls 1 and 2 and is given up at the second, so its finished triangle must
  // be dropped again. The second quad uses calls 3 and 4 and succeeds. An error status therefore
  // does not mean that the mesh is unchanged.
  const KtStatus s = KiPrimitiveTriangulate(m, KI_TRIANGULATE_ONLY);
  EXPECT_TRUE(KI_FAILED(s));
  const auto polys = Polygons(m);
  ASSERT_EQ(polys.size(), 3u);  // the first quad as it was, the second's two triangles
  // The same record as before, not a quad built anew in its place.
  EXPECT_EQ(polys[0], quads[0]);
  EXPECT_EQ(Corners(m, polys[0]).size(), 4u);
  EXPECT_EQ(Corners(m, polys[1]).size(), 3u);
  EXPECT_EQ(Corners(m, polys[2]).size(), 3u);
}

TEST_F(Triangulation, HierarchicalPassesNeedTwoRefinementsAndLeaveTheHeadsAttached) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  KtMeshingRefinement *a = Refinement({{KI_MESHING_CRITERION_EDGE_SWAP, Enum(1)}});
  KtData count = kv_cell_nat32(8);
  KtMeshingRefinement *b = Refinement({{KI_MESHING_CRITERION_POLYGON_COUNT, count},
                                       {KI_MESHING_CRITERION_METHOD, Enum(1)},
                                       {KI_MESHING_CRITERION_EDGE_SWAP, Enum(1)}});
  _gref *one = KiGenericReferenceCreate(a);
  // A list of one refinement is refused before any work is done, as the single polygon below
  // shows.
  EXPECT_EQ(KiPrimitiveHierarchicalTriangulate(p, one), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(Polygons(p).size(), 1u);
  _gref *two = KiGenericReferenceAppend(one, KiGenericReferenceCreate(b));  // head b, first a
  // The refinement a only swaps edges, while b asks for 8 polygons, so the count checked below can
  // come only from the pass with b.
  ASSERT_EQ(KiPrimitiveHierarchicalTriangulate(p, two), 0u);
  EXPECT_GE(Polygons(p).size(), 8u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(p), b);
  // Appending joined both references into one list, so destroying its head covers them both. The
  // refinements themselves are released in TearDown.
  KiGenericReferenceDestroy(two, nullptr);
}

}  // namespace
