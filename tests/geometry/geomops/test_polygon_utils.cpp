// The polygon utilities: areas by closed form (with and without a plane,
// above 65535 corners), the offsets cache (one record per layout, records
// that keep their address while the cache grows), the working layout and
// the reduction of an input list.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops.h"
#include "ki/geomops_utils.h"
#include "support/engine_fixture.h"
#include "support/model_records.h"

namespace {

using namespace velum_test;

using PolygonUtils = KeptPrimsTest;

// Drops the plane property from the layout of p and hands the same primitive back, so a call can
// be wrapped straight in Keep. The checks are EXPECT because gtest's ASSERT macros need a function
// that returns void.
KtPrim WithoutPlane(KtPrim p) {
  const KtNat32 id = KI_PROP_POLY_PLANE;
  EXPECT_EQ(KiPrimitiveSetContents(p, KiContentsSubtract(KiPrimitiveGetContents(p), 1, &id)), 0u);
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_POLY_PLANE), 0);
  return p;
}

TEST_F(PolygonUtils, AreasOfTheClosedForms) {
  KtPrim square = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // Proves that this square does carry a plane; the bare one below lacks it, so the two areas
  // really come from different inputs.
  ASSERT_GE(KiContentsFindOffset(KiPrimitiveGetContents(square), KI_PROP_POLY_PLANE), 0);
  EXPECT_FLOAT_EQ(KiPolygonEvaluateArea(square, Polygons(square)[0]), 1.0f);
  KtPrim bare = Keep(WithoutPlane(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})));
  EXPECT_FLOAT_EQ(KiPolygonEvaluateArea(bare, Polygons(bare)[0]), 1.0f);
  // Legs of 2 and 1 give 2 * 1 / 2 = 1.
  KtPrim triangle = Keep(Polygon({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}));
  EXPECT_FLOAT_EQ(KiPolygonEvaluateArea(triangle, Polygons(triangle)[0]), 1.0f);
  // Clockwise, away from the origin, in a tilted plane: |n . S| / 2 all the same.
  KtPrim tilted = Keep(WithoutPlane(Polygon({{3, 5, 7}, {3, 5 + 0.6f * 2, 7 + 0.8f * 2}, {3 + 3, 5 + 1.2f, 8.6f},
                                             {3 + 3, 5, 7}})));
  // The sides are (0, 1.2, 1.6), of length 2, and (3, 0, 0), of length 3, hence 6. The tolerance
  // is there because 0.6f and 0.8f are rounded.
  EXPECT_NEAR(KiPolygonEvaluateArea(tilted, Polygons(tilted)[0]), 6.0, 1e-4);
  // A missing primitive or polygon answers -1, which no area can equal, so callers can tell it
  // from a degenerate polygon of area 0.
  EXPECT_EQ(KiPolygonEvaluateArea(nullptr, Polygons(square)[0]), -1.0f);
  EXPECT_EQ(KiPolygonEvaluateArea(square, nullptr), -1.0f);
}

TEST_F(PolygonUtils, AreaCountsEveryCornerAbove65535) {
  // A regular 70,000-gon of radius 1: n/2 sin(2 pi / n). A 16-bit count
  // would have measured 4464 of its corners.
  const size_t n = 70000;
  std::vector<Point> pts;
  for (size_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * double(i) / n;
    pts.push_back({KtFloat(std::cos(a)), KtFloat(std::sin(a)), 0});
  }
  KtPrim p = Keep(Polygon(pts));
  // The corner count is checked first, so a wrong area below cannot be blamed on how the polygon
  // was built.
  ASSERT_EQ(Corners(p, Polygons(p)[0]).size(), n);
  // The expected area is just under pi. The first 4464 corners alone enclose only about 0.005, far
  // outside the tolerance.
  EXPECT_NEAR(KiPolygonEvaluateArea(p, Polygons(p)[0]), n / 2.0 * std::sin(2 * M_PI / n), 1e-5);
}

TEST_F(PolygonUtils, OneOffsetsRecordPerLayoutThatKeepsItsAddress) {
  KtPrim a = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  KtPrim b = Keep(Polygon({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}));
  // Two separately made triangles share one layout pointer. Without that, the expectation of a
  // single offsets record for both would not hold.
  ASSERT_EQ(KiPrimitiveGetContents(a), KiPrimitiveGetContents(b));
  KtGeomOffsets *held = kv_go_get_offsets(a);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(kv_go_get_offsets(b), held);
  EXPECT_EQ(held->contents, KiPrimitiveGetContents(a));
  // The record holds the same offsets as KiContentsFindOffset gives, so a negative entry means
  // that the property is absent and must not be added to an address.
  EXPECT_EQ(held->poly_corners, KiContentsFindOffset(held->contents, KI_PROP_POLY_VREFS));
  EXPECT_EQ(held->vert_position, KiContentsFindOffset(held->contents, KI_PROP_VERT_WORLD));
  EXPECT_EQ(held->poly_loops, -1);  // not yet in this layout
  // Taken by value, so that the record's bytes can be compared once the cache has grown.
  const KtGeomOffsets copy = *held;
  // Eleven more layouts: the cache grows past two blocks of five while the
  // first record is held, and stays where it was, unchanged.
  const KtNat32 extra[] = {KI_PROP_POLY_FLAGS, 521, KI_PROP_EDGE_FLAGS, KI_PROP_VERT_SCREEN, KI_PROP_VERT_COLOUR,
                           KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE, KI_PROP_VERT_TRANSPARENCY, 522, 533, 534, 517,
                           KI_PROP_VERT_PARAMETRIC, KI_PROP_POLY_EDGES, KI_PROP_EDGE_POLYS, KI_PROP_EDGE_EDGES};
  // Starts with the first record, so a new layout that was given that one again fails the
  // insertion below as well.
  std::set<KtGeomOffsets *> seen{held};
  int made = 0;
  for (KtNat32 id : extra) {
    // An id already in the triangle's layout leaves the union unchanged and would return the held
    // record, which the uniqueness check would count as a failure.
    if (KiContentsFindOffset(KiPrimitiveGetContents(a), id) >= 0) continue;  // no new layout
    ++made;
    KtPrim c = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // Every pass starts from a fresh triangle and adds one id, so the layouts differ from each
    // other instead of piling up properties.
    ASSERT_EQ(KiPrimitiveSetContents(c, KiContentsUnion(KiPrimitiveGetContents(c), 1, &id)), 0u);
    KtGeomOffsets *r = kv_go_get_offsets(c);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(seen.insert(r).second) << id;
    EXPECT_EQ(r->contents, KiPrimitiveGetContents(c));
  }
  // Guards the skip above: at most 5 of the 16 ids may already be present. With the first record,
  // 11 new ones make 12, more than the ten that two blocks hold.
  EXPECT_GE(made, 11);
  EXPECT_EQ(kv_go_get_offsets(a), held);
  EXPECT_EQ(std::memcmp(held, &copy, sizeof copy), 0);
  EXPECT_EQ(kv_go_get_offsets(nullptr), nullptr);
}

TEST_F(PolygonUtils, PreparingAPolygonGivesTheWorkingLayoutOnce) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // The polygon is converted in place: the same handle is a mesh afterwards.
  ASSERT_EQ(kv_go_init_contents(p), 0u);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH);
  const KtContents c = KiPrimitiveGetContents(p);
  for (KtNat32 id : {267u, 268u, 529u, 531u, 518u, 521u, 523u, 516u, 769u, 770u, 771u, 772u, 775u, 1027u})
    EXPECT_GE(KiContentsFindOffset(c, id), 0) << id;
  // A closed polygon of four corners has four edges.
  EXPECT_EQ(EdgeRing(p).size(), 4u);  // the edges were evaluated
  KtData bounds{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &bounds), 0u);
  const auto *b = static_cast<const KtFloat *>(bounds.value.ptr);
  // Entries 1 and 3 are upper limits, both 1 for this square. The 2 by 3 triangle of the next test
  // shows that entry 3 belongs to y.
  EXPECT_EQ(b[1], 1.0f);
  EXPECT_EQ(b[3], 1.0f);
  // The loops pointer is cleared every time.
  const KtGeomOffsets *o = kv_go_get_offsets(p);
  // With an offset of -1, as in the plain layout, the write below would land in front of the
  // polygon.
  ASSERT_GE(o->poly_loops, 0);
  KtPoly q = Polygons(p)[0];
  // The variable's own address serves as a value that is certainly not null. It is stored and
  // overwritten, never followed.
  void *junk = &junk;
  std::memcpy(reinterpret_cast<unsigned char *>(q) + o->poly_loops, &junk, sizeof junk);
  // Noted before the second call, so the comparison shows that the existing edges are kept and not
  // evaluated again.
  const auto edges = EdgeRing(p);
  ASSERT_EQ(kv_go_init_contents(p), 0u);
  EXPECT_EQ(KiPrimitiveGetContents(p), c);
  EXPECT_EQ(EdgeRing(p), edges);
  void *loops;
  std::memcpy(&loops, reinterpret_cast<unsigned char *>(q) + o->poly_loops, sizeof loops);
  EXPECT_EQ(loops, nullptr);
}

TEST_F(PolygonUtils, BoundsAreAddedOnlyWhenMissing) {
  KtPrim p = Keep(Polygon({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}));
  const KtNat32 id = KI_PROP_PRIM_BOUNDS;
  // The bounds are taken out first, so the call below has something to add.
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsSubtract(KiPrimitiveGetContents(p), 1, &id)), 0u);
  ASSERT_EQ(kv_go_init_bounds_contents(p), 0u);
  const KtContents c = KiPrimitiveGetContents(p);
  KtData bounds{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &bounds), 0u);
  EXPECT_EQ(static_cast<const KtFloat *>(bounds.value.ptr)[3], 3.0f);
  // With the bounds present the call still succeeds, and the layout pointer stays the same.
  EXPECT_EQ(kv_go_init_bounds_contents(p), 0u);
  EXPECT_EQ(KiPrimitiveGetContents(p), c);
}

// A result ring's primitives from its first node (the one after the last).
std::vector<KtPrim> Members(KtPrimRef list) { return Primitives(list ? list->next : nullptr); }

// Builds a ring in argument order, carrying on with the handle that each append returns; no
// arguments give null. The caller destroys the ring, while the primitives stay usable, as the
// group does below after its first input list is gone.
KtPrimRef List(std::initializer_list<KtPrim> prims) {
  KtPrimRef list = nullptr;
  for (KtPrim p : prims) {
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
  }
  return list;
}

TEST_F(PolygonUtils, AnInputListReducesToItsPolygonsAndMeshesInOrder) {
  const auto cube = CubePoints();
  KtPrim m1 = Keep(Mesh(cube, {4, 4, 4, 4, 4, 4}, kCubeFaces));
  KtPrim m2 = Keep(Mesh(cube, {4, 4, 4, 4, 4, 4}, kCubeFaces));
  const KtNat32 id = KI_PROP_VERT_WORLD;
  const std::vector<Point> line = {{0, 0, 0}, {1, 1, 1}};
  KtData cell = Values(line.data());
  KtPrim polyline = Keep(KiPrimitiveCreatePolyLine(2, 1, &id, &cell));
  // The polyline sits between the two meshes, so the reduction has to step over a member and carry
  // on.
  KtPrimRef members = List({m1, polyline, m2});
  KtPrim group = Keep(KiPrimitiveCreateGroup(members));
  // The group still yields both meshes below, so it does not depend on these nodes.
  KiPrimitiveReferenceDestroy(members, 0);
  KtPrim polygon = Keep(Polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));

  KtPrimRef input = List({group});
  KtPrimRef out = reinterpret_cast<KtPrimRef>(&out);
  ASSERT_EQ(kv_go_prune_input(input, &out), 0u);
  // A group's members from the node its member property names (its last).
  EXPECT_EQ(Members(out), (std::vector<KtPrim>{m2, m1}));
  KiPrimitiveReferenceDestroy(out, 0);
  KiPrimitiveReferenceDestroy(input, 0);

  input = List({polygon, polyline, group, polygon});
  ASSERT_EQ(kv_go_prune_input(input, &out), 0u);
  // The group is replaced by its meshes at its own place, the polyline is dropped at both levels,
  // and the polygon listed twice stays twice.
  EXPECT_EQ(Members(out), (std::vector<KtPrim>{polygon, m2, m1, polygon}));
  KiPrimitiveReferenceDestroy(out, 0);
  KiPrimitiveReferenceDestroy(input, 0);

  input = List({polyline});
  ASSERT_EQ(kv_go_prune_input(input, &out), 0u);
  // Until this call out still held the ring destroyed above, so null shows that the result is
  // written even when nothing qualifies.
  EXPECT_EQ(out, nullptr);
  KiPrimitiveReferenceDestroy(input, 0);

  EXPECT_EQ(kv_go_prune_input(nullptr, &out), 16u);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
