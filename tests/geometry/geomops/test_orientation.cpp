// Orientation: reversal (twice gives the primitive back; a surface only
// toggles its Reversed flag), consistent parts (a cube with faces turned
// inside out comes back outward, a mesh of two cubes splits into two
// consistent primitives, a long strip floods without a deep call stack),
// orientation by vertex normals and by a chosen polygon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops.h"
#include "ki/transform.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"

namespace {

using namespace velum_test;

class Orientation : public KeptPrimsTest {
 protected:
  void TearDown() override {
    for (KtMeshingRefinement *r : refinements_) KiMeshingRefinementDestroy(r);
    KeptPrimsTest::TearDown();
  }
  std::vector<KtMeshingRefinement *> refinements_;
};


// Corner rings as vertex lists, rotated to start at their smallest vertex
// (rings compare up to their first corner).
std::vector<std::vector<KtVert>> Rings(KtPrim p) {
  std::vector<std::vector<KtVert>> out;
  for (KtPoly q : Polygons(p)) {
    auto c = Corners(p, q);
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    out.push_back(c);
  }
  return out;
}

// Each polygon faces away from the centre of the points it spans (a convex part).
int OutwardFaces(KtPrim p) {
  Point centre{0, 0, 0};
  const auto verts = Vertices(p);
  for (KtVert v : verts)
    for (int k = 0; k < 3; ++k) centre[k] += World(p, v)[k] / verts.size();
  int outward = 0;
  for (KtPoly q : Polygons(p)) {
    const auto e = PlaneOf(p, q);
    const Point c = World(p, Corners(p, q)[0]);
    outward += e[0] * (c[0] - centre[0]) + e[1] * (c[1] - centre[1]) + e[2] * (c[2] - centre[2]) > 0;
  }
  return outward;
}

// Vertex normals pointing away from the unit cube's centre.
void GiveOutwardNormals(KtPrim cube) {
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  ASSERT_EQ(KiPrimitiveSetContents(cube, KiContentsUnion(KiPrimitiveGetContents(cube), 1, &normal)), 0u);
  for (KtVert v : Vertices(cube)) {
    const Point w = World(cube, v), n = {w[0] - 0.5f, w[1] - 0.5f, w[2] - 0.5f};
    KtData cell = Values(n.data());
    ASSERT_EQ(KiVertexSetProperty(cube, v, KI_PROP_VERT_NORMAL, &cell), 0u);
  }
}

std::vector<KtNat32> CubeWithTurnedFaces(std::initializer_list<int> turned, KtNat32 base = 0) {
  std::vector<KtNat32> idx;
  for (int f = 0; f < 6; ++f) {
    std::vector<KtNat32> q(kCubeFaces.begin() + 4 * f, kCubeFaces.begin() + 4 * f + 4);
    if (std::find(turned.begin(), turned.end(), f) != turned.end()) std::reverse(q.begin(), q.end());
    for (KtNat32 i : q) idx.push_back(i + base);
  }
  return idx;
}

// Each edge as its corner's vertex, its two polygons and the polygons of
// its two wings, sorted: the edge records themselves are rebuilt and
// reused in any order.
using EdgeShape = std::array<void *, 7>;
std::vector<EdgeShape> EdgeShapes(KtPrim p) {
  const auto words = [&](KtEdge e, KtNat32 id, void **out, size_t n) {
    KtData c{};
    KiEdgeGetProperty(p, e, id, &c);
    std::memcpy(out, c.value.ptr, n * sizeof(void *));
  };
  std::vector<EdgeShape> out;
  for (KtEdge e : EdgeRing(p)) {
    EdgeShape w{};
    void *vref = nullptr, *wings[2];
    words(e, KI_PROP_EDGE_VREFS, &vref, 1);
    w[0] = static_cast<KtVref>(vref)->vertex;
    words(e, KI_PROP_EDGE_POLYS, &w[1], 2);
    words(e, KI_PROP_EDGE_EDGES, wings, 2);
    words(static_cast<KtEdge>(wings[0]), KI_PROP_EDGE_POLYS, &w[3], 2);
    words(static_cast<KtEdge>(wings[1]), KI_PROP_EDGE_POLYS, &w[5], 2);
    out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Orientation, ReversingTwiceGivesThePrimitiveBack) {
  KtPrim cube = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, kCubeFaces));
  ASSERT_NO_FATAL_FAILURE(GiveOutwardNormals(cube));
  const KtNat32 edges[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS, KI_PROP_EDGE_POLYS,
                           KI_PROP_EDGE_EDGES, KI_PROP_EDGE_FLAGS};
  ASSERT_EQ(KiPrimitiveSetContents(cube, KiContentsUnion(KiPrimitiveGetContents(cube), 6, edges)), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(cube, KI_PROP_PRIM_EDGES), 0u);
  const auto edge_shapes = EdgeShapes(cube);
  ASSERT_EQ(edge_shapes.size(), 12u);
  const auto rings = Rings(cube);
  std::vector<std::array<KtFloat, 4>> planes;
  for (KtPoly q : Polygons(cube)) planes.push_back(PlaneOf(cube, q));
  ASSERT_EQ(OutwardFaces(cube), 6);

  ASSERT_EQ(KiPrimitiveReverse(cube), 0u);
  EXPECT_EQ(OutwardFaces(cube), 0);
  const auto polys = Polygons(cube);
  for (size_t i = 0; i < polys.size(); ++i) {
    const auto e = PlaneOf(cube, polys[i]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e[k], -planes[i][k]);
    auto back = Corners(cube, polys[i]);
    std::reverse(back.begin(), back.end());
    std::rotate(back.begin(), std::min_element(back.begin(), back.end()), back.end());
    EXPECT_EQ(back, rings[i]);
  }
  KtData n{};
  ASSERT_EQ(KiVertexGetProperty(cube, Vertices(cube)[0], KI_PROP_VERT_NORMAL, &n), 0u);
  const Point w0 = World(cube, Vertices(cube)[0]);
  EXPECT_EQ(static_cast<const KtFloat *>(n.value.ptr)[0], -(w0[0] - 0.5f));

  // The edges fit the reversed polygons: each runs from its corner in its
  // first polygon, and the second polygon runs it the other way.
  const auto runs = [&](KtPoly q, KtVert x, KtVert y) {
    const auto c = Corners(cube, q);
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == x && c[(i + 1) % c.size()] == y) return true;
    return false;
  };
  for (KtEdge e : EdgeRing(cube)) {
    KtData c{};
    KiEdgeGetProperty(cube, e, KI_PROP_EDGE_VREFS, &c);
    const KtVref v = *static_cast<KtVref *>(c.value.ptr);
    KiEdgeGetProperty(cube, e, KI_PROP_EDGE_POLYS, &c);
    const auto *sides = static_cast<KtPoly *>(c.value.ptr);
    EXPECT_TRUE(runs(sides[0], v->vertex, v->next->vertex));
    EXPECT_TRUE(runs(sides[1], v->next->vertex, v->vertex));
  }

  ASSERT_EQ(KiPrimitiveReverse(cube), 0u);
  EXPECT_EQ(Rings(cube), rings);
  EXPECT_EQ(EdgeShapes(cube), edge_shapes);
  for (size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(PlaneOf(cube, polys[i]), planes[i]);
  ASSERT_EQ(KiVertexGetProperty(cube, Vertices(cube)[0], KI_PROP_VERT_NORMAL, &n), 0u);
  EXPECT_EQ(static_cast<const KtFloat *>(n.value.ptr)[0], w0[0] - 0.5f);
}

TEST_F(Orientation, ASurfaceTogglesOnlyItsReversedFlag) {
  const KtNat32 id = 279;  // the surfaces module's flags, declared at its start
  ASSERT_EQ(KiPropertyEnquire(id, nullptr, nullptr, nullptr, nullptr), 0u);
  KtPrim surface = Keep(KiPrimitiveCreate(KiContentsUnion(KiContentsGetDefault(), 1, &id), KI_PRIM_KIND_SURFACE));
  KtData c = kv_cell(KI_TYPE_BITFIELD);
  c.value.n32 = 0x5;
  KtNat32 word = 0x5;
  c.value.ptr = &word;
  ASSERT_EQ(KiPrimitiveSetProperty(surface, id, &c), 0u);
  const auto flags = [&] {
    KtData out{};
    KiPrimitiveGetProperty(surface, id, &out);
    return *static_cast<const KtNat32 *>(out.value.ptr);
  };
  ASSERT_EQ(flags(), 0x5u);
  EXPECT_EQ(KiPrimitiveReverse(surface), 0u);
  EXPECT_EQ(flags(), 0x405u);
  EXPECT_EQ(KiPrimitiveReverse(surface), 0u);
  EXPECT_EQ(flags(), 0x5u);

  KtPrim bare = Keep(KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_KIND_SURFACE));
  EXPECT_EQ(KiPrimitiveReverse(bare), KI_STATUS_FAIL);
  const KtNat32 line_id = KI_PROP_VERT_WORLD;
  const std::vector<Point> line = {{0, 0, 0}, {1, 1, 1}};
  KtData cell = Values(line.data());
  EXPECT_EQ(KiPrimitiveReverse(Keep(KiPrimitiveCreatePolyLine(2, 1, &line_id, &cell))), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KiPrimitiveReverse(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(Orientation, ACubeWithTurnedFacesComesBackOutward) {
  for (auto turned : {std::vector<int>{2}, std::vector<int>{0}, std::vector<int>{1, 3, 4}}) {
    const auto idx = turned.size() == 1 ? CubeWithTurnedFaces({turned[0]}) : CubeWithTurnedFaces({1, 3, 4});
    KtPrim cube = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, idx));
    const bool seed_turned = turned[0] == 0;
    KtPrimRef parts = KiPrimitiveConsistentParts(cube);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->next, parts);
    EXPECT_EQ(parts->primitive, cube);
    EXPECT_TRUE(KiPrimitiveGetFlags(cube) & KI_PRIM_FLAG_CONSISTENT);
    // The seed (first polygon) keeps its side: all face its way.
    EXPECT_EQ(OutwardFaces(cube), seed_turned ? 0 : 6) << turned[0];
    KiPrimitiveReferenceDestroy(parts, 0);
    // Flagged: not examined again.
    ASSERT_EQ(KiPrimitiveReverse(cube), 0u);
    parts = KiPrimitiveConsistentParts(cube);
    EXPECT_EQ(OutwardFaces(cube), seed_turned ? 6 : 0);
    KiPrimitiveReferenceDestroy(parts, 0);
  }
}

TEST_F(Orientation, TwoCubesInOneMeshBecomeTwoConsistentPrimitives) {
  auto pts = CubePoints();
  for (const Point &p : CubePoints()) pts.push_back({p[0] + 3, p[1], p[2]});
  auto idx = CubeWithTurnedFaces({});
  for (KtNat32 i : CubeWithTurnedFaces({1, 5}, 8)) idx.push_back(i);
  const std::vector<KtNat32> sizes(12, 4);
  KtPrim two = Keep(Mesh(pts, sizes, idx));
  KtTransform moved = KiTransformCreate();
  const KtDouble shift[3] = {0, 0, 7};
  ASSERT_EQ(KiTransformTranslate(moved, shift), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(two, moved), 0u);
  ASSERT_TRUE(KiPrimitiveGetFlags(two) & KI_PRIM_FLAG_TRANSFORMED);
  EXPECT_EQ(KiPrimitiveConsistentPolygon(two, Polygons(two)[0], 1), KI_SEVERITY_ERROR | KI_STATUS_FAIL);
  EXPECT_EQ(Polygons(two).size(), 12u);

  KtPrimRef parts = KiPrimitiveConsistentParts(two);
  ASSERT_NE(parts, nullptr);
  ASSERT_NE(parts->next, parts);
  ASSERT_EQ(parts->next->next, parts);
  KtPrim first = parts->next->primitive, second = parts->primitive;
  Keep(second);
  EXPECT_EQ(first, two);
  EXPECT_EQ(OutwardFaces(first), 6);
  for (KtPrim p : {first, second}) {
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_CONSISTENT);
    EXPECT_EQ(Polygons(p).size(), 6u);
    EXPECT_EQ(Vertices(p).size(), 8u);
    // Each faces its own seed's way (the new part's first polygon is the builder's).
    EXPECT_TRUE(OutwardFaces(p) == 6 || OutwardFaces(p) == 0) << OutwardFaces(p);
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NPOLYS), 6u);
  }
  for (KtVert v : Vertices(second)) EXPECT_GT(World(second, v)[0], 2.5f);
  EXPECT_EQ(KiPrimitiveGetTransform(second), moved);  // placed as its source
  EXPECT_TRUE(KiPrimitiveGetFlags(second) & KI_PRIM_FLAG_TRANSFORMED);
  KiTransformDestroy(moved);
  for (KtVert v : Vertices(first)) EXPECT_LT(World(first, v)[0], 1.5f);
  KiPrimitiveReferenceDestroy(parts, 0);
}

TEST_F(Orientation, ALongStripFloodsWithoutADeepCallStack) {
  // 100,000 quads in a row, every other one turned.
  // As many as the fixture's ring reader walks; the sanitizers' larger
  // frames overflow a recursive flood at under a third of that.
  const size_t n = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 30000 : 100000;
  std::vector<Point> pts;
  for (size_t i = 0; i <= n; ++i) pts.push_back({KtFloat(i), 0, 0}), pts.push_back({KtFloat(i), 1, 0});
  std::vector<KtNat32> idx, sizes(n, 4);
  for (size_t i = 0; i < n; ++i) {
    const KtNat32 a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    if (i % 2) idx.insert(idx.end(), {d, c, b, a});
    else idx.insert(idx.end(), {a, b, c, d});
  }
  KtPrim strip = Keep(Mesh(pts, sizes, idx));
  KtPrimRef parts = KiPrimitiveConsistentParts(strip);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->next, parts);
  size_t up = 0;
  for (KtPoly q : Polygons(strip)) up += PlaneOf(strip, q)[2] > 0;
  EXPECT_EQ(up, n);
  KiPrimitiveReferenceDestroy(parts, 0);
}

TEST_F(Orientation, ByVertexNormalsEachPolygonFollowsItsCorners) {
  // Two quads of a cube turned; vertex normals point outward; the
  // refinement's criterion 7 at 1 turns each by its own corners.
  KtPrim cube = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, CubeWithTurnedFaces({0, 3})));
  ASSERT_NO_FATAL_FAILURE(GiveOutwardNormals(cube));
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  refinements_.push_back(r);
  KtData orient = kv_cell(KI_TYPE_ENUM);
  orient.value.n32 = 1;
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, KI_MESHING_CRITERION_ORIENT, &orient), 0u);
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(cube, r), 0u);
  ASSERT_EQ(OutwardFaces(cube), 4);
  KtPrimRef parts = KiPrimitiveConsistentParts(cube);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(OutwardFaces(cube), 6);  // the seed was turned too: its neighbours do not decide
  KiPrimitiveReferenceDestroy(parts, 0);
}

TEST_F(Orientation, AChosenPolygonDecidesTheSide) {
  for (KtInt32 keep : {1, 0}) {
    KtPrim cube = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, CubeWithTurnedFaces({0, 2})));
    const KtPoly chosen = Polygons(cube)[3];  // an outward face; the seed is turned
    const auto before = PlaneOf(cube, chosen);
    ASSERT_EQ(KiPrimitiveConsistentPolygon(cube, chosen, keep), 0u);
    const auto after = PlaneOf(cube, chosen);
    EXPECT_EQ(after[2] * before[2] + after[1] * before[1] + after[0] * before[0] > 0, bool(keep));
    EXPECT_EQ(OutwardFaces(cube), keep ? 6 : 0);
    EXPECT_FALSE(KiPrimitiveGetFlags(cube) & KI_PRIM_FLAG_CONSISTENT);
  }
  KtPrim cube = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, kCubeFaces));
  KtPrim other = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(KiPrimitiveConsistentPolygon(cube, Polygons(other)[0], 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveConsistentPolygon(other, Polygons(other)[0], 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveConsistentPolygon(nullptr, nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
}

}  // namespace

namespace {

using namespace velum_test;

TEST_F(Orientation, ListsReverseAndSplitEachMemberAndPassFailuresBy) {
  KtPrim a = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, kCubeFaces));
  KtPrim b = Keep(Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, CubeWithTurnedFaces({4})));
  const KtNat32 id = KI_PROP_VERT_WORLD;
  const std::vector<Point> line = {{0, 0, 0}, {1, 1, 1}};
  KtData cell = Values(line.data());
  KtPrim polyline = Keep(KiPrimitiveCreatePolyLine(2, 1, &id, &cell));
  KtPrimRef list = KiPrimitiveReferenceCreate(a);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(polyline));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(b));
  EXPECT_EQ(KiPrimitiveReferenceReverse(list), 0u);  // the line fails and is only counted
  EXPECT_EQ(OutwardFaces(a), 0);
  EXPECT_EQ(OutwardFaces(b), 1);

  KtPrimRef parts = KiPrimitiveReferenceConsistentParts(list);
  ASSERT_NE(parts, nullptr);
  std::vector<KtPrim> got;
  for (KtPrimRef r = parts->next;; r = r->next) {
    got.push_back(r->primitive);
    if (r == parts) break;
  }
  EXPECT_EQ(got, (std::vector<KtPrim>{a, b}));
  EXPECT_EQ(OutwardFaces(b), 0);  // its seed faced inward after the reversal
  KiPrimitiveReferenceDestroy(parts, 0);
  KiPrimitiveReferenceDestroy(list, 0);
  EXPECT_EQ(KiPrimitiveReferenceReverse(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveReferenceConsistentParts(nullptr), nullptr);
}

}  // namespace
