// The polygons module's frame and its one-call creators, checked against
// closed forms: corner counts, areas, bounds and flags of known shapes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "geometry/poly/poly_fixture.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

constexpr KtNat32 kCreatorArea = 521;

TEST_F(PolyTest, EntryAndControlsAnswerTheirStatedValues) {
  // The one cell serves all four queries, so each answer must overwrite the one before.
  KtData a{};
  KiEntryPolygons(13, &a);
  EXPECT_EQ(a.value.n32, 0x08039303u);
  KiEntryPolygons(15, &a);
  EXPECT_EQ(a.value.n32, 0x50AB82F1u);
  KiEntryPolygons(4, &a);
  EXPECT_EQ(a.value.n32, 3u);
  KiEntryPolygons(6, &a);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "kipoly");
  KtData c{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_POLY_TOLERANCE, &c), 0u);
  KtNat32 bits;
  // Copies the bits so that the default can be compared exactly. The pattern is that of the float
  // nearest to 1e-8.
  std::memcpy(&bits, &c.value.f32, 4);
  EXPECT_EQ(bits, 0x322BCC77u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_POLY_OPTIONS, &c), 0u);
  // These are the settings a newly started module has. The builder tests rely on them wherever
  // they don't set the control themselves.
  EXPECT_EQ(c.value.n32, 1u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_POLY_CHECKS, &c), 0u);
  EXPECT_EQ(c.value.n32, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_POLY_CREATE_MESH), reinterpret_cast<void *>(&KiPrimitiveCreateMesh));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_POLY_CREATE_POLY_LINE_SET),
            reinterpret_cast<void *>(&KiPrimitiveCreatePolyLineSet));
}

TEST_F(PolyTest, CoincidentCornersFollowTheRelativeTolerance) {
  // The next float above 1 is about 1.19e-7 away. That is well beyond a tolerance of 1e-8 scaled
  // by coordinates of size 1, so this corner is kept.
  const KtFloat near_one = std::nextafter(1.0f, 2.0f);
  struct Case {
    KtFloat second_x, base;
    // Four corners go in each time, so 3 means that the second was merged with the first.
    KtNat32 corners;
  } cases[] = {
      {5e-9f, 0, 3},  // within 1e-8 of the origin: dropped
      {2e-8f, 0, 4},  // beyond it: kept
      {1.0f, 1.0f, 3},  // identical
      {near_one, 1.0f, 4},  // the next float above 1 is beyond the allowance there
  };
  for (const Case &k : cases) {
    std::vector<Point> square = {{k.base, 0, 0}, {k.second_x, 0, 0}, {5, 0, 0}, {5, 5, 0}};
    if (k.base != 0) square = {{k.base, 0, 0}, {k.second_x, 0, 0}, {5, 0, 0}, {5, 5, 0}};
    KtPrim p = Polygon(square);
    ASSERT_NE(p, nullptr);
    const auto polys = Polygons(p);
    ASSERT_EQ(polys.size(), 1u);
    // Only the polygon's ring loses the corner. The vertex it pointed to is still stored and
    // counted, as the next checks show.
    EXPECT_EQ(Corners(p, polys[0]).size(), k.corners) << k.second_x;
    EXPECT_EQ(Vertices(p).size(), 4u);  // the vertex stays on the ring
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 4u);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, PolygonsAndLinesOfFewOrCollinearCorners) {
  // A right triangle with legs 4 and 3, so its area is 6.
  KtPrim tri = Polygon({{0, 0, 0}, {4, 0, 0}, {0, 3, 0}});
  ASSERT_NE(tri, nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(tri) & KI_PRIM_FLAG_TRIANGULATED);
  EXPECT_NEAR(PolygonFloat(tri, Polygons(tri)[0], kCreatorArea), 6.0f, 1e-6);
  KtData box{};
  KiPrimitiveGetProperty(tri, KI_PROP_PRIM_BOUNDS, &box);
  const auto *b = static_cast<const KtFloat *>(box.value.ptr);
  // The bounds property stores a minimum and a maximum per axis in turn: element 1 is the largest
  // x and element 3 the largest y.
  EXPECT_EQ(b[1], 4.0f);
  EXPECT_EQ(b[3], 3.0f);
  KiPrimitiveDestroy(tri);
  // Four points on one line span no area and so define no plane, and no polygon is made.
  EXPECT_EQ(Polygon({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), nullptr);
  const KtNat32 id = KI_PROP_VERT_WORLD;
  // A line needs two distinct points: a repeated point and a single one are both refused.
  // Collinear points are fine here, since a line needs no plane, and all three corners are kept.
  struct Line {
    std::vector<Point> points;
    bool made;
  } lines[] = {{{{1, 1, 1}, {1, 1, 1}}, false}, {{{1, 1, 1}}, false}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true}};
  for (const Line &l : lines) {
    KtData cell = Values(l.points.data());
    KtPrim p = KiPrimitiveCreatePolyLine(KtNat32(l.points.size()), 1, &id, &cell);
    EXPECT_EQ(p != nullptr, l.made) << l.points.size();
    if (!p) continue;
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_LINE);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_OPEN);
    EXPECT_EQ(Corners(p, Polygons(p)[0]).size(), 3u);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, BadArgumentsAreRefusedWithoutADiagnostic) {
  DiagnosticRecorder seen;
  const KtNat32 id = KI_PROP_VERT_WORLD;
  const Point pts[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Each call below takes this good cell or the null one and has one argument wrong, so a refusal
  // can be traced to that argument.
  KtData good = Values(pts), null_values = Values(nullptr);
  const KtNat32 three = 3, idx[3] = {0, 1, 2};
  EXPECT_EQ(KiPrimitiveCreatePolygon(3, 0, &id, &good), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(3, 1, nullptr, &good), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(3, 1, &id, &null_values), nullptr);
  EXPECT_EQ(KiPrimitiveCreateMesh(0, nullptr, &three, idx, 1, &id, &good), nullptr);
  EXPECT_EQ(KiPrimitiveCreateMesh(1, nullptr, nullptr, idx, 1, &id, &good), nullptr);
  EXPECT_EQ(KiPrimitiveCreateMesh(1, nullptr, &three, idx, 1, &id, &null_values), nullptr);
  // Unlike non-finite points or lack of memory, these refusals show only in the null result.
  EXPECT_TRUE(seen.Seen().empty());
}

TEST_F(PolyTest, MeshVerticesAreNumberedByTheLargestIndex) {
  // Ten points are given but only 0, 5 and 9 are used. The largest index, 9, sets the count, so
  // the seven unused points become vertices too.
  std::vector<Point> pts(10);
  pts[0] = {0, 0, 0}, pts[5] = {1, 0, 0}, pts[9] = {0, 1, 0};
  KtPrim p = Mesh(pts, {3}, {0, 5, 9});
  ASSERT_NE(p, nullptr);
  const auto verts = Vertices(p);
  ASSERT_EQ(verts.size(), 10u);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 10u);
  // Vertex i on the ring stands for index i, which is why the corners can be looked up by
  // position.
  EXPECT_EQ(Corners(p, Polygons(p)[0]), (std::vector<KtVert>{verts[0], verts[5], verts[9]}));
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, ShortPolygonsAreSkippedAndClearTheTriangulatedFlag) {
  // The indices divide into 0 1 2, then 0 1, then 0 2 3. The skipped polygon must still use up its
  // two indices, or the last one would begin at the wrong place.
  KtPrim p = Mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 2, 3}, {0, 1, 2, 0, 1, 0, 2, 3});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Polygons(p).size(), 2u);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NPOLYS), 2u);
  // Both polygons left are triangles, yet the flag is off because one of the given sizes was not
  // 3.
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  KiPrimitiveDestroy(p);
}

// A unit cube of six outward quads: six faces of area 1, bounds the unit box.
TEST_F(PolyTest, CubeMeshHasItsClosedFormAreasAndCounts) {
  const std::vector<Point> pts = CubePoints();
  const std::vector<KtNat32> &faces = kCubeFaces;
  KtPrim p = Mesh(pts, std::vector<KtNat32>(6, 4), faces);
  ASSERT_NE(p, nullptr);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 6u);
  for (KtPoly q : polys) {
    EXPECT_NEAR(PolygonFloat(q ? p : p, q, kCreatorArea), 1.0f, 1e-6);
    KtData c{};
    KiPolygonGetProperty(p, q, KI_PROP_POLY_PLANE, &c);
    // Three numbers for the normal and one for the offset. The top face has its normal along +z
    // and, at unit length, an offset of -1, so the cube's centre gives 0.5 - 1 = -0.5.
    const auto *n = static_cast<const KtFloat *>(c.value.ptr);
    // Outward: the centre of the cube lies behind every face.
    EXPECT_LT(n[0] * 0.5f + n[1] * 0.5f + n[2] * 0.5f + n[3], 0.0f);
  }
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 8u);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, SquareWithAHoleBecomesOneRingOfTenCorners) {
  const std::vector<Point> pts = {{0, 0, 0},  {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                                  {4, 4, 0},  {4, 6, 0},  {6, 6, 0},   {6, 4, 0}};
  // One polygon made of two loops: the outline runs counter-clockwise, the hole clockwise.
  const std::vector<KtNat32> loops = {2};
  KtPrim p = Mesh(pts, {4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, &loops);
  ASSERT_NE(p, nullptr);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 1u);
  const auto ring = Corners(p, polys[0]);
  ASSERT_EQ(ring.size(), 10u);
  const auto verts = Vertices(p);
  // The bridge joins (0,0) to the hole's leftmost-lowest corner (4,4): both appear twice.
  for (int v = 0; v < 8; ++v)
    EXPECT_EQ(std::count(ring.begin(), ring.end(), verts[v]), v == 0 || v == 4 ? 2 : 1) << v;
  EXPECT_NEAR(PolygonFloat(p, polys[0], kCreatorArea), 96.0f, 1e-4);  // 100 less the hole's 4
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_EDGES), 0);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NEDGES), 9u);  // built: the two rings' eight and the bridge, its two sides one polygon's
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  KiPrimitiveDestroy(p);
}

// A largest index of 0xFFFFFFFF names 2^32 vertices, more than a
// primitive counts: no table is made and the caller's arrays are never read past.
TEST_F(PolyTest, LargestIndexOfAllOnesIsOutOfMemory) {
  DiagnosticRecorder seen;
  const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // In 32 bits the largest index plus one wraps round to 0, so a vertex count worked out that way
  // would look tiny. The index has to be refused before any point is read through it.
  EXPECT_EQ(Mesh(pts, {3}, {0, 1, 0xFFFFFFFFu}), nullptr);
  const auto d = seen.With(KI_POLY_MSG_NO_MEMORY);
  // Exactly one message is expected, and its first text names the creator that gave up.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].module, KI_MODULE_POLYGONS);
  EXPECT_EQ(d[0].Text(0), "KiPrimitiveCreateMesh");
}

TEST_F(PolyTest, LineSetsAreOpenAndKeepTwoCornerLines) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  const Point pts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}};
  KtData cell = Values(pts);
  // The first line takes indices 0, 1, 2 and the second 2, 3, so the two share a vertex.
  const KtNat32 sizes[2] = {3, 2}, idx[5] = {0, 1, 2, 2, 3};
  KtPrim p = KiPrimitiveCreatePolyLineSet(2, sizes, idx, 1, &id, &cell);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_LINE_SET);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_OPEN);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  // Two corners are enough for a line, whereas a mesh skips polygons of that size.
  EXPECT_EQ(Corners(p, polys[1]).size(), 2u);
  KiPrimitiveDestroy(p);
}

// Points that are not a number or infinite are refused by every creator
// and by the builder (at the point, failing the build), each with one word
// naming the call and no primitive;
// the same shape with its points finite is made as before.
TEST_F(PolyTest, NonFinitePointsAreRefusedByEveryCreator) {
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN(), inf = std::numeric_limits<KtFloat>::infinity();
  const std::vector<Point> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  struct Spoil {
    const char *what;
    std::vector<Point> points;
  };
  // NaN compares false with everything, so a check built on plain comparisons could miss it.
  // Single bad values sit in different corners and axes, and one case has no finite point at all.
  const Spoil spoils[] = {{"one corner not a number", {{0, 0, 0}, {2, nan, 0}, {2, 2, 0}, {0, 2, 0}}},
                          {"one corner infinite", {{0, 0, 0}, {2, 0, 0}, {2, 2, inf}, {0, 2, 0}}},
                          {"every point not a number", std::vector<Point>(4, Point{nan, nan, nan})},
                          {"finite", square}};
  // The call name is both the label in the trace and the text expected in the message, so it must
  // match the function's name exactly. The lambdas capture nothing, which lets them convert to the
  // plain function pointer.
  struct Creator {
    const char *call;
    KtPrim (*make)(const std::vector<Point> &);
  };
  const Creator creators[] = {
      {"KiPrimitiveCreatePolygon", [](const std::vector<Point> &p) { return Polygon(p); }},
      {"KiPrimitiveCreatePolyLine",
       [](const std::vector<Point> &p) {
         KtData cell = Values(p.data());
         const KtNat32 world = KI_PROP_VERT_WORLD;
         return KiPrimitiveCreatePolyLine(KtNat32(p.size()), 1, &world, &cell);
       }},
      {"KiPrimitiveCreateMesh", [](const std::vector<Point> &p) { return Mesh(p, {4}, {0, 1, 2, 3}); }},
      {"KiPrimitiveCreatePolyLineSet",
       [](const std::vector<Point> &p) {
         KtData cell = Values(p.data());
         // Two lines of two corners each, so that all four points are referenced, including
         // whichever one is spoiled.
         const KtNat32 world = KI_PROP_VERT_WORLD, corners[] = {2, 2}, indices[] = {0, 1, 2, 3};
         return KiPrimitiveCreatePolyLineSet(2, corners, indices, 1, &world, &cell);
       }},
      {"KiPolygonalAddNewVertex",
       [](const std::vector<Point> &p) -> KtPrim {
         // The statuses of the calls below are dropped on purpose. Points go on being added after
         // a refused one, and the build must still report just one message, even when all four
         // points are bad.
         if (KiPrimitiveBeginPolygonal(0) != 0u) return nullptr;
         for (size_t i = 0; i < p.size(); ++i)
           KiPolygonalAddNewVertex(reinterpret_cast<void *>(i + 1), p[i].data(), nullptr);
         KiPolygonalEndPolygon();
         return KiPrimitiveEndPolygonal();
       }},
  };
  // Shared by all cases, so it is cleared before each one; otherwise the count of one message
  // would include earlier refusals.
  DiagnosticRecorder log;
  for (const Creator &c : creators)
    for (const Spoil &s : spoils) {
      SCOPED_TRACE(std::string(c.call) + ", " + s.what);
      log.Seen().clear();
      KtPrim p = c.make(s.points);
      const auto refused = log.With(KI_GEOMETRY_MSG_NON_FINITE_POINT);
      // The good case is recognised by its address, so it has to stay fourth in spoils and the
      // loop has to go by reference.
      if (&s == &spoils[3]) {  // finite
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(refused.empty());
        EXPECT_EQ(Vertices(p).size(), 4u);
        KiPrimitiveDestroy(p);
        continue;
      }
      EXPECT_EQ(p, nullptr);
      // One message per refused shape, however many of its points are bad.
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].status, KI_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(refused[0].Text(0), c.call);
    }
}

}  // namespace
}  // namespace velum_test
