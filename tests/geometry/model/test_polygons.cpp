// Polygons: plane, area, square root of area, corner count and angle from
// the corner ring (closed forms), computed defaults, the owner word behind
// a polygon read without its primitive, and the clipped-ring destroy rule.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

// The address of a P3 is handed to the vertex setters as a position or a normal, as a KtFloat[3]
// would be, so x, y and z must stay first and in this order.
struct P3 {
  KtFloat x, y, z;
};

// The helpers pair up: what Make builds, Drop takes apart, and both need the primitive the polygon
// was made for.
class Polygons : public GeometryTest {
 protected:
  // A polygon over new vertices at the points (with normals when given).
  KtPoly Make(KtPrim p, const std::vector<P3> &points, const std::vector<P3> &normals = {}) {
    KtPoly poly = KiPolygonCreate(p);
    KtVref ring = nullptr;
    // normals is either empty or runs parallel to points; a shorter, non-empty list would be
    // indexed past its end.
    for (size_t i = 0; i < points.size(); ++i) {
      KtVert v = KiVertexCreate(p);
      KtData c = Cell(const_cast<P3 *>(&points[i]));
      EXPECT_EQ(KiVertexSetProperty(p, v, KI_PROP_VERT_WORLD, &c), 0u);
      if (!normals.empty()) {
        KtData n = Cell(const_cast<P3 *>(&normals[i]));
        EXPECT_EQ(KiVertexSetProperty(p, v, KI_PROP_VERT_NORMAL, &n), 0u);
      }
      // Append answers with the ring to carry on with, starting from null, so its result has to be
      // kept for the next corner.
      ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));
    }
    // The cell carries the address of the ring link, not the ring itself. Value hands back the
    // same kind of pointer.
    KtData r = Cell(&ring);
    EXPECT_EQ(KiPolygonSetProperty(p, poly, KI_PROP_POLY_VREFS, &r), 0u);
    return poly;
  }
  // Frees the polygon with the vertices its corners name.
  void Drop(KtPrim p, KtPoly poly) {
    // The vertices go before the polygon because the ring is reached through it. Each vertex may
    // stand at one corner only, or it would be destroyed twice.
    KtVref ring = *static_cast<KtVref *>(Value(p, poly, KI_PROP_POLY_VREFS));
    for (KtVref n = ring; n;) {
      KiVertexDestroy(p, n->vertex);
      n = n->next;
      // Tested after the step, since the walk begins at the ring's own first node. The loop
      // condition ends a list that closes with null instead.
      if (n == ring) break;
    }
    EXPECT_EQ(KiPolygonDestroy(p, poly), 0u);
  }
  // Answers a pointer to the value, so a property that is itself a link needs one more level: the
  // next polygon is read through a KtPoly *. p may be null, which the owner word test relies on.
  static void *Value(KtPrim p, KtPoly poly, KtNat32 id, KtNat32 *type = nullptr) {
    KtData c{};
    EXPECT_EQ(KiPolygonGetProperty(p, poly, id, &c), 0u);
    if (type) *type = c.type;
    return c.value.ptr;
  }
  // Reads without a null check, so use it only for properties that answer with floats: i runs from
  // 0 to 3 for the plane and stays 0 for a single value.
  static KtFloat F(KtPrim p, KtPoly poly, KtNat32 id, int i = 0) { return static_cast<KtFloat *>(Value(p, poly, id))[i]; }
  static KtPrim Prim(KtNat32 kind, std::initializer_list<KtNat32> extra) {
    std::vector<KtNat32> ids(extra);
    return KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(kind), KtNat32(ids.size()), ids.data()), kind);
  }
};

TEST_F(Polygons, PlaneAreaAndCornerCount) {
  KtPrim p = Prim(KI_PRIM_KIND_POLYGON, {KI_PROP_POLY_NEXT, 517, 521, 533});
  // The plane is the unit normal followed by the offset d in n.p + d = 0. The triangle at z = 2
  // has normal (0, 0, 1), hence d = -2, and legs 3 and 4, hence area 6. The second row is the
  // first with its corners reversed, which turns the normal to -z and leaves the area at 1.
  struct Row {
    std::vector<P3> corners;
    KtFloat plane[4], area;
  } rows[] = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1, 0}, 1},
      {{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {0, 0, -1, 0}, 1},
      {{{0, 0, 2}, {3, 0, 2}, {0, 4, 2}}, {0, 0, 1, -2}, 6},
      {{{0, 0, 0}, {0, 2, 0}, {0, 2, 2}}, {1, 0, 0, 0}, 2},
  };
  for (const Row &r : rows) {
    KtPoly poly = Make(p, r.corners);
    ASSERT_EQ(KiPolygonResetProperty(p, poly, 0), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(F(p, poly, KI_PROP_POLY_PLANE, i), r.plane[i], 1e-6) << i;
    EXPECT_NEAR(F(p, poly, 521), r.area, 1e-6);
    EXPECT_NEAR(F(p, poly, 533), std::sqrt(r.area), 1e-6);
    EXPECT_EQ(*static_cast<KtNat32 *>(Value(p, poly, 517)), r.corners.size());
    Drop(p, poly);
  }
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// 1,000 random planar polygons, convex and concave, both windings, against
// planes and areas numpy computed (data/make_polygon_planes.py).
TEST_F(Polygons, PlanesAndAreasAgainstNumpy) {
  std::ifstream table(VELUM_GEOMETRY_DATA "/polygon_planes.txt");
  ASSERT_TRUE(table) << "polygon_planes.txt";
  KtPrim p = Prim(KI_PRIM_KIND_POLYGON, {521});
  int rows = 0;
  // Each line holds the corner count, three coordinates per corner, four plane values and the
  // area. rows is the zero-based line number in failure messages and the total after the loop.
  for (std::string line; std::getline(table, line); ++rows) {
    std::istringstream in(line);
    size_t n = 0;
    in >> n;
    std::vector<P3> corners(n);
    for (P3 &c : corners) in >> c.x >> c.y >> c.z;
    double plane[4], area;
    in >> plane[0] >> plane[1] >> plane[2] >> plane[3] >> area;
    // One check covers the whole line, because once an extraction fails the later ones fail too.
    ASSERT_TRUE(in) << rows;
    KtPoly poly = Make(p, corners);
    ASSERT_EQ(KiPolygonResetProperty(p, poly, 0), 0u) << rows;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(F(p, poly, KI_PROP_POLY_PLANE, i), plane[i], 2e-6) << rows;
    // The offset grows with the distance from the origin and float rounding with it, so the
    // tolerance scales: at d = 99 it is 2e-4.
    EXPECT_NEAR(F(p, poly, KI_PROP_POLY_PLANE, 3), plane[3], 2e-6 * (1 + std::fabs(plane[3]))) << rows;
    EXPECT_NEAR(F(p, poly, 521), area, 1e-5 * area) << rows;
    Drop(p, poly);
  }
  // Without this count an empty or shortened table would pass.
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Polygons, DegenerateKeepsThePreviousPlane) {
  KtPrim p = Prim(KI_PRIM_KIND_POLYGON, {});
  // The corners lie on one line, so the ring spans no area and has no normal.
  KtPoly poly = Make(p, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  const KtFloat previous[4] = {0, 1, 0, 5};
  KtData c = Cell(const_cast<KtFloat *>(previous));
  ASSERT_EQ(KiPolygonSetProperty(p, poly, KI_PROP_POLY_PLANE, &c), 0u);
  EXPECT_EQ(KiPolygonResetProperty(p, poly, KI_PROP_POLY_PLANE), KI_STATUS_FAIL);
  // Compared exactly: the failed reset must leave the stored values untouched, not recompute
  // something close.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(F(p, poly, KI_PROP_POLY_PLANE, i), previous[i]);
  Drop(p, poly);
  // Other kinds get no plane.
  KtPrim group = Prim(KI_PRIM_KIND_LINE, {});
  // These corners do span a plane, so the zeros below come from the primitive's kind and not from
  // the shape.
  KtPoly line = Make(group, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  EXPECT_EQ(KiPolygonResetProperty(group, line, KI_PROP_POLY_PLANE), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(F(group, line, KI_PROP_POLY_PLANE, i), 0.0f);  // kind 5 has no plane
  Drop(group, line);
  EXPECT_EQ(KiPrimitiveDestroy(p) | KiPrimitiveDestroy(group), 0u);
}

TEST_F(Polygons, AngleFromCornerNormals) {
  KtPrim p = Prim(KI_PRIM_KIND_MESH, {534, KI_PROP_VERT_NORMAL});
  const std::vector<P3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The sine of 60 degrees: (s, 0, 0.5) is a unit normal tilted 60 degrees from +z.
  const KtFloat s = std::sqrt(3.0f) / 2;
  struct Row {
    std::vector<P3> normals;
    // In radians. The second row expects 120 degrees, the angle between the tilted normal and -z
    // (dot product -0.5), and not the 180 degrees between +z and -z.
    double angle;
  } rows[] = {
      {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, 0},
      {{{0, 0, 1}, {s, 0, 0.5f}, {0, 0, 1}, {0, 0, -1}}, 2 * M_PI / 3},
  };
  for (const Row &r : rows) {
    KtPoly poly = Make(p, square, r.normals);
    ASSERT_EQ(KiPolygonResetProperty(p, poly, 0), 0u);
    EXPECT_NEAR(F(p, poly, 534), r.angle, 1e-5);
    Drop(p, poly);
  }
  // Without vertex normals the angle is 0.
  KtPrim bare = Prim(KI_PRIM_KIND_MESH, {534});
  KtPoly poly = Make(bare, square);
  EXPECT_EQ(F(bare, poly, 534), 0.0f);
  Drop(bare, poly);
  EXPECT_EQ(KiPrimitiveDestroy(p) | KiPrimitiveDestroy(bare), 0u);
}

TEST_F(Polygons, ComputedDefaults) {
  KtPrim p = Prim(KI_PRIM_KIND_POLYGON, {});  // no "next", "area", "nverts", "prim"
  KtPoly poly = Make(p, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  ASSERT_EQ(KiPolygonResetProperty(p, poly, KI_PROP_POLY_PLANE), 0u);  // the area reads the stored plane
  KtNat32 type = 0;
  // A polygon that was never linked to another is its own successor.
  EXPECT_EQ(*static_cast<KtPoly *>(Value(p, poly, KI_PROP_POLY_NEXT, &type)), poly);
  EXPECT_EQ(type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(*static_cast<KtPrim *>(Value(p, poly, 513)), p);
  EXPECT_EQ(*static_cast<KtNat32 *>(Value(p, poly, 517, &type)), 4u);
  EXPECT_EQ(type, KtNat32(KI_TYPE_NAT32_PTR));
  EXPECT_NEAR(F(p, poly, 521), 4.0f, 1e-6);
  EXPECT_NEAR(F(p, poly, 533), 2.0f, 1e-6);
  Drop(p, poly);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Polygons, OwnerWordAnswersWithoutThePrimitive) {
  for (KtNat32 kind : {KI_PRIM_KIND_MESH, KI_PRIM_KIND_POLYGON, KI_PRIM_KIND_LINE}) {
    KtPrim p = Prim(kind, {});
    KtContents c = KiPrimitiveGetContents(p);
    // With no stored field for the owner, the answers below cannot come from the layout.
    ASSERT_EQ(KiContentsFindOffset(c, 513), -1) << "the layouts hold no \"prim\"";
    KtPoly poly = Make(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(*static_cast<KtPrim *>(Value(nullptr, poly, 513)), p) << kind;
    // The pointers themselves are compared: both reads must reach the same storage.
    EXPECT_EQ(Value(nullptr, poly, KI_PROP_POLY_VREFS), Value(p, poly, KI_PROP_POLY_VREFS));
    EXPECT_EQ(*static_cast<KtNat32 *>(Value(nullptr, poly, 517)), 3u);
    // The owner word lies outside the size the layout reports: the record
    // ends with its last field, rounded to the 8-byte class.
    KtNat32 end = 0;
    for (KtNat32 id = 513; id < 542; ++id) {
      const KtInt32 at = KiContentsFindOffset(c, id);
      KtNat16 size = 0;
      // Properties the layout lacks have a negative offset and are skipped; the furthest end of
      // the others is kept.
      if (at >= 0 && KiPropertyEnquire(id, nullptr, nullptr, nullptr, &size) == 0) end = std::max(end, KtNat32(at) + size);
    }
    // Rounds up to a multiple of 8: an end of 60 gives 64, and 64 stays 64.
    EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_POLYGON_RECORD), (end + 7) / 8 * 8);
    Drop(p, poly);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
  KtData out{};
  // With neither primitive nor polygon the read still succeeds and answers null.
  EXPECT_EQ(KiPolygonGetProperty(nullptr, nullptr, 513, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr);
}

TEST_F(Polygons, ClippedRingDestroyRule) {
  KtPrim p = Prim(KI_PRIM_KIND_POLYGON, {});
  // The clipped ring is the corner ring itself: freed once (ASan).
  KtPoly same = Make(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Value already gives the address of the stored link, so the clipped property receives the
  // corner ring itself.
  KtData r = Cell(Value(p, same, KI_PROP_POLY_VREFS));
  ASSERT_EQ(KiPolygonSetProperty(p, same, KI_PROP_POLY_CLIPPED, &r), 0u);
  Drop(p, same);
  // A ring of its own with a vertex that clipping made ("next" null): both go (ASan).
  KtPoly own = Make(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Drop walks the corner ring only, so this vertex and its reference are left for
  // KiPolygonDestroy to free.
  KtVref clipped = KiVertexReferenceCreate(KiVertexCreate(p));
  KtData c = Cell(&clipped);
  ASSERT_EQ(KiPolygonSetProperty(p, own, KI_PROP_POLY_CLIPPED, &c), 0u);
  Drop(p, own);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
