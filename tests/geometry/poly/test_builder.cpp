// The polygonal builder: shapes built call by call, checked against closed
// forms (counts, areas, corner orders) and against what the one-call mesh
// creator makes of the same faces; its sequence rules and fail-fast count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/poly/poly_fixture.h"
#include "support/allocation_failure.h"

namespace velum_test {
namespace {

constexpr KtNat32 kArea = 521;
constexpr KtStatus kFail = 0x40000002u, kOutOfSequence = 0x20000000u;

// Turns a number into an opaque vertex key that is compared but not dereferenced here. Numbers
// start at 1 in these tests, since 0 would become the null that is passed for vertices nobody
// names again.
void *Key(uintptr_t k) { return reinterpret_cast<void *>(k); }

class BuilderTest : public PolyTest {
 protected:
  // A failed ASSERT leaves only this helper, and the calling test carries on.
  void SetOption(KtNat32 id, KtNat32 bits) {
    KtData c{};
    c.type = KI_TYPE_BITFIELD;
    c.value.n32 = bits;
    ASSERT_EQ(KiControlSet(id, &c), 0u);
  }
  // Adds the points as new vertices keyed 1, 2, ... from first_key.
  void Add(const std::vector<Point> &points, uintptr_t first_key = 1) {
    // The streamed index tells which point was refused. The first refusal ends this helper, so
    // later points are not added.
    for (size_t i = 0; i < points.size(); ++i)
      ASSERT_EQ(KiPolygonalAddNewVertex(Key(first_key + i), points[i].data(), nullptr), 0u) << i;
  }
  // The float areas are summed in double, so that rounding does not build up over many polygons.
  double TotalArea(KtPrim p) {
    double sum = 0;
    for (KtPoly q : Polygons(p)) sum += PolygonFloat(p, q, kArea);
    return sum;
  }
  // Each polygon's corners as their positions, for comparing primitives.
  std::vector<std::vector<Point>> Faces(KtPrim p) {
    // Brings primitives to a form that can be compared with ==, using positions because vertex
    // handles differ from one primitive to the next.
    std::vector<std::vector<Point>> out;
    for (KtPoly q : Polygons(p)) {
      std::vector<Point> f;
      for (KtVert v : Corners(p, q)) f.push_back(World(p, v));
      // Starts each face at its smallest corner without changing its direction: (2,0), (2,2),
      // (0,2), (0,0) becomes (0,0), (2,0), (2,2), (0,2). The same face wound the other way would
      // still compare as different.
      std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
      out.push_back(f);
    }
    // Sorting the faces takes the order in which the polygons are linked out of the comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Counter-clockwise, of area 4. Add gives its corners the keys 1 to 4.
const std::vector<Point> kSquare = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};

TEST_F(BuilderTest, CallBacksAnswerTheBuilderFunctions) {
  // The addresses themselves are compared, so each call back must hand out the very function that
  // is linked here.
  const std::pair<KtNat32, void *> rows[] = {
      {KI_CALL_BACK_POLY_ADD_VERTEX_DATA, reinterpret_cast<void *>(&KiPolygonalAddVertexData)},
      {KI_CALL_BACK_POLY_ADD_NEW_VERTEX, reinterpret_cast<void *>(&KiPolygonalAddNewVertex)},
      {KI_CALL_BACK_POLY_END_LOOP, reinterpret_cast<void *>(&KiPolygonalEndLoop)},
      {KI_CALL_BACK_POLY_SET_PROPERTIES, reinterpret_cast<void *>(&KiPolygonalSetProperties)},
      {KI_CALL_BACK_POLY_END_POLYGONAL, reinterpret_cast<void *>(&KiPrimitiveEndPolygonal)},
      {KI_CALL_BACK_POLY_BEGIN_POLYGONAL, reinterpret_cast<void *>(&KiPrimitiveBeginPolygonal)},
  };
  for (const auto &[id, f] : rows) {
    EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  }
}

TEST_F(BuilderTest, QuadrilateralInModeZeroAndOnePolygonInModeOne) {
  for (KtNat32 mode : {0u, 1u}) {
    ASSERT_EQ(KiPrimitiveBeginPolygonal(mode), 0u);
    Add(kSquare);
    // In mode 0 the caller closes each polygon. In mode 1 all the vertices form one polygon, which
    // KiPrimitiveEndPolygonal closes by itself.
    if (mode == 0) {
      EXPECT_EQ(KiPolygonalEndPolygon(), 0u);
    }
    KtPrim p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr) << mode;
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), mode == 1 ? KI_PRIM_KIND_POLYGON : KI_PRIM_KIND_MESH);
    const auto polys = Polygons(p);
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(Corners(p, polys[0]).size(), 4u);
    EXPECT_NEAR(PolygonFloat(p, polys[0], kArea), 4.0f, 1e-6);
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 4u);
    KtFloat bounds[6];
    ASSERT_EQ(KiPrimitiveGetBounds(p, bounds), 0u);
    EXPECT_EQ(bounds[0], 0.0f);
    EXPECT_EQ(bounds[3], 2.0f);
    KiPrimitiveDestroy(p);
  }
}

// The cube given face by face through shared keys is the creator's cube:
// the same faces, eight shared vertices, total area 6.
TEST_F(BuilderTest, CubeByKeysMatchesTheMeshCreator) {
  const std::vector<Point> pts = CubePoints();
  const std::vector<KtNat32> &faces = kCubeFaces;
  KtPrim made = Mesh(pts, std::vector<KtNat32>(6, 4), faces);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  // Vertices given between this call and KiPolygonalEndAddVertices are stored under their keys
  // without becoming corners. The faces then name them by reference.
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  Add(pts, 100);
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  for (size_t f = 0; f < 6; ++f) {
    ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
    // Cube corner i has key 100 + i, so the first face names keys 100, 102, 103 and 101.
    for (size_t c = 0; c < 4; ++c) ASSERT_EQ(KiPolygonalAddVertexRef(Key(100 + faces[4 * f + c])), 0u);
    ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  }
  KtPrim built = KiPrimitiveEndPolygonal();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Vertices(built).size(), 8u);  // stored once, used three times each
  EXPECT_EQ(Count(built, KI_PROP_PRIM_NPOLYS), 6u);
  EXPECT_NEAR(TotalArea(built), 6.0, 1e-5);
  EXPECT_EQ(Faces(built), Faces(made));
  // Mode 0 heads the ring with the newest polygon, back to the first.
  const auto order = Polygons(built);
  EXPECT_EQ(World(built, Corners(built, order.back())[0])[2], 0.0f);  // the first face lies at z = 0
  KiPrimitiveDestroy(built);
  KiPrimitiveDestroy(made);
}

TEST_F(BuilderTest, SquareWithAHoleIsOneBridgedRingWithEdges) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  Add({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  ASSERT_EQ(KiPolygonalBeginLoop(), 0u);
  // The hole runs clockwise, against the outline, and its keys start at 5 so that they don't clash
  // with the outline's 1 to 4.
  Add({{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}, 5);
  ASSERT_EQ(KiPolygonalEndLoop(), 0u);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  KtPrim p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 1u);
  // Four corners of the outline, four of the hole, and the two ends of the bridge a second time.
  // The area is 100 less the hole's 4.
  EXPECT_EQ(Corners(p, polys[0]).size(), 10u);
  EXPECT_NEAR(PolygonFloat(p, polys[0], kArea), 96.0f, 1e-4);
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NEDGES), 9u);  // the same as the creator's ring: eight sides and the bridge
  KiPrimitiveDestroy(p);
}

// Strips and triangles: which faces come of vertices 0..n-1 in order.
TEST_F(BuilderTest, StripAndTriangleModesMakeTheirFaces) {
  // The last points serve the longest case: mode 2 uses the first five, and mode 4 takes all
  // seven.
  const std::vector<Point> zigzag = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}, {0, 3, 0}};
  const std::vector<Point> ladder = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}};
  struct Case {
    KtNat32 mode;
    std::vector<Point> pts;
    std::vector<std::vector<int>> faces;
    double area;
  } cases[] = {
      {2, {zigzag.begin(), zigzag.begin() + 5}, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}, 1.5},
      {3, ladder, {{0, 1, 2, 3}, {3, 2, 5, 4}}, 2.0},
      {4, zigzag, {{0, 1, 2}, {3, 4, 5}}, 1.0},  // the seventh is held
  };
  for (const Case &k : cases) {
    const std::vector<Point> &pts = k.pts;
    ASSERT_EQ(KiPrimitiveBeginPolygonal(k.mode), 0u);
    Add(pts);
    KtPrim p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr) << k.mode;
    const auto verts = Vertices(p);
    // Vertices are stored even when no face uses them, so mode 4 keeps seven vertices for its two
    // triangles.
    ASSERT_EQ(verts.size(), pts.size());
    EXPECT_NEAR(TotalArea(p), k.area, 1e-6);
    std::vector<std::vector<int>> got;
    for (KtPoly q : Polygons(p)) {
      std::vector<int> f;
      const auto ring = Corners(p, q);
      // Turns each corner's handle into the order in which the vertex was added. A handle not on
      // the vertex ring would give verts.size(), which matches no expected face.
      for (KtVert v : ring) f.push_back(int(std::find(verts.begin(), verts.end(), v) - verts.begin()));
      got.push_back(f);
    }
    // The ring runs first, newest, ..., second.
    std::vector<std::vector<int>> expected = {k.faces[0]};
    // The condition compares before it decrements, so i takes the values 2 and 1 for three faces,
    // and the expected order is face 0, face 2, face 1.
    for (size_t i = k.faces.size(); i-- > 1;) expected.push_back(k.faces[i]);
    EXPECT_EQ(got, expected) << k.mode;
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, UniqueKeysKeepTheFirstVertexElseTheLatestWins) {
  // The two settings differ in bit 0x2, which makes keys unique. With it, the second vertex given
  // under key 7 is not stored; without it, both are stored and the key moves to the later one.
  for (KtNat32 options : {1u, 3u}) {
    SetOption(KI_CONTROL_POLY_OPTIONS, options);
    ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
    ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
    const KtFloat a[3] = {0, 0, 0}, b[3] = {5, 5, 5};
    ASSERT_EQ(KiPolygonalAddNewVertex(Key(7), a, nullptr), 0u);
    ASSERT_EQ(KiPolygonalAddNewVertex(Key(7), b, nullptr), 0u);
    ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
    // These two are given outside the add-vertices section, so they become corners at once, and
    // the reference to key 7 supplies the third.
    Add({{1, 0, 0}, {0, 1, 0}});
    ASSERT_EQ(KiPolygonalAddVertexRef(Key(7)), 0u);
    ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
    KtPrim p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    // Two keyed vertices and two plain ones make four. With unique keys the repeated one is
    // missing, which leaves three.
    EXPECT_EQ(Vertices(p).size(), options == 3 ? 3u : 4u);
    const auto ring = Corners(p, Polygons(p)[0]);
    std::vector<Point> at;
    for (KtVert v : ring) at.push_back(World(p, v));
    const Point named = options == 3 ? Point{0, 0, 0} : Point{5, 5, 5};
    // Finding the named position exactly once among the corners shows which of the two vertices
    // key 7 stood for.
    EXPECT_EQ(std::count(at.begin(), at.end(), named), 1);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, TheFirstVertexDecidesWhetherVerticesCarryNormals) {
  const KtFloat n[3] = {1, 0, 0};
  for (bool with : {true, false}) {
    ASSERT_EQ(KiPrimitiveBeginPolygonal(1), 0u);
    // Only this first vertex follows the flag. The other three do the opposite, so the result
    // can't come from a later vertex.
    ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, kSquare[0].data(), with ? n : nullptr), 0u);
    for (int i = 1; i < 4; ++i) ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, kSquare[i].data(), with ? nullptr : n), 0u);
    KtPrim p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    // A non-negative offset means that the primitive's vertices have room for a normal. When the
    // first vertex gave none, the normals given later are left out.
    EXPECT_EQ(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_NORMAL) >= 0, with);
    if (with) {
      const auto verts = Vertices(p);
      KtData c{};
      KiVertexGetProperty(p, verts[0], KI_PROP_VERT_NORMAL, &c);
      EXPECT_EQ(static_cast<const KtFloat *>(c.value.ptr)[0], 1.0f);
      KiVertexGetProperty(p, verts[2], KI_PROP_VERT_NORMAL, &c);
      EXPECT_EQ(static_cast<const KtFloat *>(c.value.ptr)[2], 1.0f);  // none given: (0, 0, 1)
    }
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, DeclaredPropertiesAndEdgeFlags) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  const KtNat32 colour = KI_PROP_VERT_COLOUR, not_vertex = KI_PROP_POLY_PLANE;
  // Refused because the property belongs to polygons, not vertices. The refusal does not end the
  // build, as the next declaration is accepted.
  EXPECT_EQ(KiPolygonalSetProperties(1, &not_vertex), kFail);
  ASSERT_EQ(KiPolygonalSetProperties(1, &colour), 0u);
  EXPECT_EQ(KiPolygonalSetProperties(1, &colour), kOutOfSequence);  // declared once
  Add(kSquare);
  const KtFloat red[3] = {1, 0, 0};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(red);
  // Data can be set on a vertex already added, found by its key. Key 2 is the second vertex, read
  // back below as verts[1].
  ASSERT_EQ(KiPolygonalAddVertexData(Key(2), colour, &cell), 0u);
  EXPECT_EQ(KiPolygonalAddVertexData(Key(99), colour, &cell), kFail);  // unknown key, not counted
  EXPECT_EQ(KiPolygonalAddVertexData(Key(2), KI_PROP_VERT_NORMAL, &cell), kFail);  // not declared
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  // Edge flags come after the polygon is ended. An edge is named by the keys of its two ends.
  ASSERT_EQ(KiPolygonalBeginEdges(), 0u);
  EXPECT_EQ(KiPolygonalSetEdgeFlag(Key(3), Key(2), 0x40000u), 0u);  // either order
  EXPECT_EQ(KiPolygonalSetEdgeFlag(Key(1), Key(3), 0x40000u), 0u);  // a diagonal: no edge, no error
  ASSERT_EQ(KiPolygonalEndEdges(), 0u);
  KtPrim p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto verts = Vertices(p);
  KtData c{};
  KiVertexGetProperty(p, verts[1], colour, &c);
  EXPECT_EQ(static_cast<const KtFloat *>(c.value.ptr)[0], 1.0f);
  int flagged = 0, edges = 0;
  auto first = static_cast<KtEdge>(Word(p, KI_PROP_PRIM_EDGES));
  for (KtEdge e = first; e;) {
    ++edges;
    KtData f{}, v{}, n{};
    // Properties 770 and 771 are read here as the edge's flag word and as one of its corners.
    KiEdgeGetProperty(p, e, 770, &f);
    KiEdgeGetProperty(p, e, 771, &v);
    const KtNat32 bits = *static_cast<KtNat32 *>(f.value.ptr);
    if (bits & 0x40000u) {
      ++flagged;
      KtVref corner = *static_cast<KtVref *>(v.value.ptr);
      // The flag was set with the keys as (3, 2), but the edge runs from key 2 to key 3 in ring
      // order, so its corner is the vertex of key 2.
      EXPECT_EQ(corner->vertex, verts[1]);
      EXPECT_TRUE(bits & 0x2u);  // still the border it was built as
    }
    KiEdgeGetProperty(p, e, KI_PROP_EDGE_NEXT, &n);
    e = *static_cast<KtEdge *>(n.value.ptr);
    // Ends when the ring returns to its first edge, or after more than ten edges should it fail to
    // close.
    if (e == first || edges > 10) break;
  }
  EXPECT_EQ(edges, 4);
  // Only the side between keys 2 and 3 has the flag. The request for the diagonal from 1 to 3
  // marked nothing.
  EXPECT_EQ(flagged, 1);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, SequenceRulesAndFailFast) {
  // Nothing begun: the count becomes 1, and the end gives null.
  EXPECT_EQ(KiPolygonalAddVertexRef(Key(1)), kFail);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
  // An unknown mode starts no build, so the calls that follow behave as if nothing had been begun.
  EXPECT_EQ(KiPrimitiveBeginPolygonal(5), 0x40000012u);
  EXPECT_EQ(KiPolygonalEndPolygon(), kFail);  // left idle
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);

  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  Add({kSquare[0], kSquare[1]});
  EXPECT_EQ(KiPolygonalEndLoop(), kOutOfSequence);  // no loop begun
  EXPECT_EQ(KiPolygonalAddVertexRef(Key(42)), kFail);  // unknown key: not counted
  // Completes the square with keys 3 and 4. The two refusals above cost the build nothing, and the
  // polygon still closes.
  Add({kSquare[2], kSquare[3]}, 3);
  EXPECT_EQ(KiPolygonalEndPolygon(), 0u);
  KtPrim fine = KiPrimitiveEndPolygonal();
  ASSERT_NE(fine, nullptr);
  KiPrimitiveDestroy(fine);

  for (KtNat32 mode : {2u, 3u, 4u}) {
    // Each pass begins a new build without ending the last one, so a begin also has to accept an
    // unfinished build before it.
    ASSERT_EQ(KiPrimitiveBeginPolygonal(mode), 0u);
    EXPECT_EQ(KiPolygonalBeginLoop(), 0x20000010u);
    EXPECT_EQ(KiPolygonalBeginPolygon(), kOutOfSequence);
  }
  // Mode 1 refuses loops and counts an error when not tolerating; then
  // every call fails fast, and the next begin starts clean.
  SetOption(KI_CONTROL_POLY_OPTIONS, 0);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(1), 0u);
  Add(kSquare);
  EXPECT_EQ(KiPolygonalBeginLoop(), kFail);
  const KtFloat x[3] = {9, 9, 9};
  // The call has nothing wrong in itself. It fails because the refused loop was counted, and so
  // does the end below.
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, x, nullptr), kFail);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
  // The options are still 0 here, so it is the new begin that clears the error count, not a more
  // tolerant setting.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(1), 0u);
  Add(kSquare);
  KtPrim again = KiPrimitiveEndPolygonal();
  ASSERT_NE(again, nullptr);
  // Four corners show that neither the points of the failed build nor the extra (9, 9, 9) were
  // carried over.
  EXPECT_EQ(Corners(again, Polygons(again)[0]).size(), 4u);
  KiPrimitiveDestroy(again);
}

TEST_F(BuilderTest, CornersAtOnePointAreDroppedOrRefused) {
  // Bit 0x4 turns on the check for corners at one point. The checks are 0 by default, so without
  // this line the test would not exercise it.
  SetOption(KI_CONTROL_POLY_CHECKS, 0x4);
  const std::vector<Point> strip = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  for (KtNat32 options : {1u, 0u}) {
    SetOption(KI_CONTROL_POLY_OPTIONS, options);
    ASSERT_EQ(KiPrimitiveBeginPolygonal(4), 0u);
    Add({strip[0], strip[1], strip[2]});
    EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, strip[2].data(), nullptr), 0u);
    EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, strip[3].data(), nullptr), 0u);
    // In mode 4 this third vertex completes the second triangle, so the fault is reported here and
    // not at the two calls before it.
    EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, strip[4].data(), nullptr), kFail);  // all at (0, 1, 0)
    KtPrim p = KiPrimitiveEndPolygonal();
    // With option bit 0x1 the bad triangle is dropped and the first one, of area 0.5, survives.
    // With options 0 the counted error makes the whole build null.
    if (options == 1) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(Polygons(p).size(), 1u);
      EXPECT_NEAR(TotalArea(p), 0.5, 1e-6);
      KiPrimitiveDestroy(p);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

// Far more keys than the table's first buckets: each still names its own vertex.
TEST_F(BuilderTest, ManyKeysStayDistinct) {
  // A grid of 200 rows with 1000 points each. Point i lies at (i % 1000, i / 1000), so point 1234
  // is at (234, 1).
  constexpr KtNat32 n = 200000;
  ASSERT_EQ(KiPrimitiveBeginPolygonal(4), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  for (KtNat32 i = 0; i < n; ++i) {
    const KtFloat at[3] = {KtFloat(i % 1000), KtFloat(i / 1000), 0};
    // One is added to the index because key 0 would be the null pointer.
    ASSERT_EQ(KiPolygonalAddNewVertex(Key(i + 1), at, nullptr), 0u);
  }
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  // One triangle per row start: (i, i+1, i+1000).
  for (KtNat32 row = 0; row + 1 < n / 1000; ++row)
    for (KtNat32 k : {row * 1000, row * 1000 + 1, row * 1000 + 1000}) ASSERT_EQ(KiPolygonalAddVertexRef(Key(k + 1)), 0u);
  KtPrim p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  // Every row but the last starts one triangle, which makes 199, each of area 0.5 and 99.5 in
  // total. A key that found the wrong vertex would most likely change the area.
  EXPECT_EQ(Polygons(p).size(), n / 1000 - 1);
  EXPECT_NEAR(TotalArea(p), 0.5 * (n / 1000 - 1), 1e-3);
  KiPrimitiveDestroy(p);
}

// Out of memory at any point of a build: the build answers a failure and
// gives null, and the next begin frees what was made.
TEST_F(BuilderTest, EveryAllocationFailureEndsInNullAndFreesTheBuild) {
  const std::vector<Point> pts = CubePoints();
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    // Declared outside the armed call, so that the checks and the destroy further down run after
    // it has returned.
    KtPrim p = nullptr;
    run.Armed([&] {
      KtStatus status = KiPrimitiveBeginPolygonal(0) | KiPolygonalBeginAddVertices();
      // The statuses are gathered with OR instead of being asserted, so the calls after a failed
      // allocation still run and have to cope with a build that has already failed.
      for (size_t i = 0; i < pts.size(); ++i) status |= KiPolygonalAddNewVertex(Key(i + 1), pts[i].data(), nullptr);
      status |= KiPolygonalEndAddVertices();
      for (size_t f = 0; f < 6; ++f) {
        status |= KiPolygonalBeginPolygon();
        for (size_t c = 0; c < 4; ++c) status |= KiPolygonalAddVertexRef(Key(1 + kCubeFaces[4 * f + c]));
        status |= KiPolygonalEndPolygon();
      }
      p = KiPrimitiveEndPolygonal();
      // Counts as success only if there is a primitive and no call reported anything. Every other
      // outcome is passed on as out of memory.
      return p && status == KI_STATUS_OK ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (p) {
      // A primitive that does come out must be whole: all six faces, never part of a cube.
      EXPECT_EQ(Polygons(p).size(), 6u);
      KiPrimitiveDestroy(p);
    }
    // An empty build: the unfinished primitive goes, and nothing is left.
    ASSERT_EQ(KiPrimitiveBeginPolygonal(4), 0u);
    // No vertices were given, so there is no primitive to return and nothing for the test to
    // destroy.
    EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
  });
  // Guards against a sweep that met no allocation at all and so proved nothing.
  EXPECT_GT(points, 0u);
}

}  // namespace
}  // namespace velum_test
