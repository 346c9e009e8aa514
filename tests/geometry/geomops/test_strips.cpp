// Triangle strips and fans of a mesh: decoded back into triangles they
// give exactly the mesh's triangles, each once and with its winding, under
// every strip setting; the small cases of the setting bits; a copy's
// strips over its own vertices, and a second conversion replacing the first.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ki/control.h"
#include "ki/geomops.h"
#include "support/engine_fixture.h"
#include "support/model_records.h"
#include "geometry/geomops/strip_support.h"

namespace velum_test {
namespace {

// Each test builds a mesh, converts it with KiPrimitiveTriMesh and reads the strips back, either
// through Decode, whose triangles are compared with the source mesh, or by walking the vertex
// rings directly. Settings writes engine controls that the next conversion reads, so it has to run
// before that conversion and stays in force for later ones. MeshOf fetches the strip header a
// primitive holds, and null there means that it has none at the moment. Primitives passed to Keep
// are destroyed in TearDown, while the engine is still running.
class Strips : public WholeEngineTest {
 protected:
  void TearDown() override {
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    WholeEngineTest::TearDown();
  }
  // Hands its argument back so that it can wrap a create call. A null is reported as a failure but
  // not stored, so TearDown destroys only real primitives.
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    if (p) made_.push_back(p);
    return p;
  }
  static void Settings(KtNat32 bits, bool swaps) {
    // A failed ASSERT returns from this helper only; the calling test carries on with whatever
    // settings were in force.
    KtData s = kv_cell_word(KI_TYPE_BITFIELD, bits), w = kv_cell_boolean(swaps);
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_STRIP_SETTINGS, &s), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_STRIP_SWAPS, &w), 0u);
  }
  // The property cell points at the slot inside the primitive that holds the header, hence the
  // double indirection. The result is null both when there is no slot and when the slot is empty.
  static KtTriMesh *MeshOf(KtPrim p) {
    KtData cell = kv_cell(KI_TYPE_NULL);
    EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRI_MESH, &cell), 0u);
    return cell.value.ptr ? *static_cast<KtTriMesh **>(cell.value.ptr) : nullptr;
  }
  std::vector<KtPrim> made_;
};

TEST_F(Strips, DecodedStripsGiveBackEveryTriangleOnceWithItsWinding) {
  const struct {
    const char *name;
    TriangleMesh mesh;
  } meshes[] = {{"two triangles", Grid(1, 1)}, {"grid 9 x 7", Grid(9, 7)}, {"sphere 12 x 20", Sphere(12, 20)}};
  // Bit 1 asks for strips rather than fans, bit 4 allows direction 0 and bit 8 direction 0x10. So
  // 13 is 1 + 4 + 8, strips in either direction, and 12 leaves out the strip bit and gives fans.
  const struct {
    const char *name;
    KtNat32 bits;
    bool swaps;
  } settings[] = {{"strips", 13, false}, {"fans", 12, false}, {"direction 0 only", 5, false},
                  {"direction 0x10 only", 9, false}, {"swaps", 13, true}, {"swaps, direction 0x10", 9, true}};
  for (const auto &m : meshes)
    for (const auto &s : settings) {
      SCOPED_TRACE(std::string(m.name) + ", " + s.name);
      Settings(s.bits, s.swaps);
      KtPrim p = Keep(MakeMesh(m.mesh));
      ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
      const auto strips = Decode(p, m.mesh);
      EXPECT_EQ(Triangles(strips), Triangles(m.mesh));
      for (const DecodedStrip &d : strips) {
        EXPECT_EQ(d.flags & 3u, (s.bits & 1u) ? KI_TRI_STRIP : KI_TRI_FAN);
        // The direction is checked only where one is allowed: 5 & 12 is 4 and the flag must be
        // clear, 9 & 12 is 8 and it must be set. With 13 the mask gives 12, and both directions
        // are accepted.
        if ((s.bits & 1u) && (s.bits & 12u) == 4u) {
          EXPECT_EQ(d.flags & KI_TRI_STRIP_DIRECTION, 0u);
        }
        if ((s.bits & 1u) && (s.bits & 12u) == 8u) {
          EXPECT_EQ(d.flags & KI_TRI_STRIP_DIRECTION, KI_TRI_STRIP_DIRECTION);
        }
      }
    }
}

TEST_F(Strips, TwoTrianglesMakeOneStripOrFanOfFourAndOneTriangleAStripOfThree) {
  const TriangleMesh pair = Grid(1, 1);
  KtPrim p = Keep(MakeMesh(pair));
  // No Settings call comes first, so this also checks that the engine starts out making strips.
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  auto strips = Decode(p, pair);
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].flags & 3u, KI_TRI_STRIP);
  // A strip or fan of n triangles names n + 2 vertices, so the two halves of the quad need 4.
  EXPECT_EQ(strips[0].vertices.size(), 4u);

  Settings(12, false);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  strips = Decode(p, pair);
  ASSERT_EQ(strips.size(), 1u);
  // The whole flag word is compared here, so a fan must not carry the direction flag either.
  EXPECT_EQ(strips[0].flags, KI_TRI_FAN);
  EXPECT_EQ(strips[0].vertices.size(), 4u);

  // The fan setting from above would otherwise still apply to the single triangle.
  Settings(13, false);
  TriangleMesh one;
  one.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.triangles = {{0, 1, 2}};
  KtPrim q = Keep(MakeMesh(one));
  ASSERT_EQ(KiPrimitiveTriMesh(q), 0u);
  strips = Decode(q, one);
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].vertices.size(), 3u);
  EXPECT_EQ(Triangles(strips), Triangles(one));
}

TEST_F(Strips, AGridStripsAlongItsRows) {
  const TriangleMesh grid = Grid(20, 10);
  KtPrim p = Keep(MakeMesh(grid));
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  // One strip for each of the 10 rows would be ideal, each covering 40 triangles; two more are
  // tolerated. Without joining along rows the 400 triangles would need far more.
  EXPECT_LE(Decode(p, grid).size(), 10u + 2u);
}

// The covered mesh keeps an edge list for its renderers: every edge of the
// grid once, the inner ones between two polygons (a 3 x 2 grid of cut
// quads has 9 + 8 + 6 edges, 10 on the border).
TEST_F(Strips, ACoveredMeshKnowsItsEdgesAndTheirPolygons) {
  const TriangleMesh grid = Grid(3, 2);
  KtPrim p = Keep(MakeMesh(grid));
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  const KtContents layout = KiPrimitiveGetContents(p);
  // A negative offset means that the layout lacks the property. The walk below adds two of these
  // offsets to raw record addresses, so they have to exist.
  for (KtNat32 id : {KI_PROP_POLY_FLAGS, KI_PROP_POLY_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_FLAGS, KI_PROP_EDGE_VREFS,
                     KI_PROP_EDGE_POLYS, KI_PROP_EDGE_EDGES, KI_PROP_PRIM_EDGES, KI_PROP_VERT_SCREEN})
    EXPECT_GE(KiContentsFindOffset(layout, id), 0) << id;
  KtData cell = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_EDGES, &cell), 0u);
  const KtEdge first = *static_cast<KtEdge *>(cell.value.ptr);
  ASSERT_NE(first, nullptr);
  const KtInt32 next = KiContentsFindOffset(layout, KI_PROP_EDGE_NEXT), polys = KiContentsFindOffset(layout, KI_PROP_EDGE_POLYS);
  int edges = 0, inner = 0;
  KtEdge e = first;
  // The edges form a ring that leads back to the first one. The limit of 100 only keeps a badly
  // linked ring from looping forever, since 23 edges are expected.
  do {
    KtPoly two[2];
    std::memcpy(two, reinterpret_cast<const char *>(e) + polys, sizeof two);
    ++edges;
    inner += two[0] && two[1];
    std::memcpy(&e, reinterpret_cast<const char *>(e) + next, sizeof e);
  } while (e && e != first && edges < 100);
  EXPECT_EQ(edges, 23);
  // The 12 triangles have 36 sides: 13 inner edges used twice and 10 border edges used once.
  EXPECT_EQ(inner, 13);
}

// Strips name the vertices they were built on. A copy has vertices of its
// own, so it starts without strips (shared ones would name the original's,
// freed with it) and converts for strips over its own vertices.
TEST_F(Strips, ACopyConvertsForStripsOverItsOwnVertices) {
  const TriangleMesh grid = Grid(3, 3);
  // This one does not go through Keep because the test destroys it itself, and TearDown would
  // destroy it a second time.
  KtPrim p = MakeMesh(grid);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  KtTriMesh *mesh = MeshOf(p);
  ASSERT_NE(mesh, nullptr);
  KtPrim copy = Keep(KiPrimitiveCopy(p, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(MeshOf(copy), nullptr);
  // A count still at 1 shows that the copy took no share in the original's header.
  EXPECT_EQ(mesh->references, 1u);
  ASSERT_EQ(KiPrimitiveDestroy(p), 0u);

  ASSERT_EQ(KiPrimitiveTriMesh(copy), 0u);
  EXPECT_EQ(Triangles(Decode(copy, grid)), Triangles(grid));
  const std::vector<void *> own = velum_test::RingOf(copy, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  const std::set<void *> owned(own.begin(), own.end());
  size_t named = 0;
  for (KtTriStrip *s = KiTriMeshGetTriStrip(MeshOf(copy)); s; s = KiTriStripGetNext(s)) {
    // The count runs on across all strips, so the limit of 1000 bounds the whole walk and not each
    // ring.
    KtVref ring = KiTriStripGetFirstVertex(s), r = ring;
    do {
      EXPECT_TRUE(owned.count(r->vertex)) << "a strip names a vertex of another primitive";
      ++named;
      r = r->next;
    } while (r && r != ring && named < 1000);
  }
  // Strips that cover the grid name each vertex at least once. This also keeps the ownership loop
  // from passing merely because there were no strips to visit.
  EXPECT_GE(named, own.size());

  KtPrim second = Keep(KiPrimitiveCopy(copy, nullptr));
  EXPECT_EQ(MeshOf(second), nullptr);
  EXPECT_NE(MeshOf(copy), nullptr) << "the copy keeps its own";
  ASSERT_EQ(KiPrimitiveTriMesh(copy), 0u) << "a second conversion replaces the first";
  EXPECT_EQ(MeshOf(copy)->references, 1u);
  EXPECT_EQ(Triangles(Decode(copy, grid)), Triangles(grid));
}

// Widening the vertex layout moves the vertices to new records: strips
// built on the old ones are given back, never left naming freed vertices,
// and converting again covers the mesh over the vertices it has now.
TEST_F(Strips, WideningTheVerticesGivesTheStripsBack) {
  const TriangleMesh grid = Grid(3, 3);
  KtPrim p = Keep(MakeMesh(grid));
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  ASSERT_NE(MeshOf(p), nullptr);
  const KtNat32 colour[] = {KI_PROP_VERT_COLOUR};
  KtContents wider = KiContentsUnion(KiPrimitiveGetContents(p), 1, colour);
  ASSERT_NE(wider, nullptr);
  // These addresses are only compared, never followed, because the records behind them may be gone
  // after the layout change.
  const std::vector<void *> before = velum_test::RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  ASSERT_EQ(KiPrimitiveSetContents(p, wider), 0u);
  const std::vector<void *> own = velum_test::RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  ASSERT_NE(own, before) << "the vertices moved to records of the wider layout";
  const std::set<void *> owned(own.begin(), own.end());
  // Also true when there are no strips at all, which is the expected state right after widening.
  // The triangle comparison at the end is what proves that strips exist again.
  const auto strips_name_own = [&] {
    size_t named = 0;
    for (KtTriStrip *s = KiTriMeshGetTriStrip(MeshOf(p)); s; s = KiTriStripGetNext(s)) {
      KtVref ring = KiTriStripGetFirstVertex(s), r = ring;
      do {
        if (!owned.count(r->vertex)) return false;
        ++named;
        r = r->next;
      } while (r && r != ring && named < 1000);
    }
    return true;
  };
  EXPECT_TRUE(strips_name_own()) << "a strip names a vertex the widening freed";
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  EXPECT_TRUE(strips_name_own());
  EXPECT_EQ(Triangles(Decode(p, grid)), Triangles(grid));
}

TEST_F(Strips, OtherKindsAreLeftAloneAndAMeshWithoutPolygonsGetsAnEmptyHeader) {
  EXPECT_EQ(KiPrimitiveTriMesh(nullptr), 0u);
  const KtFloat points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, points);
  KtPrim polygon = Keep(KiPrimitiveCreatePolygon(4, 1, &id, &cell));
  EXPECT_EQ(KiPrimitiveTriMesh(polygon), 0u);
  KtPrim empty = Keep(KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), KI_PRIM_KIND_MESH));
  // The call reports an error yet still leaves a header behind, so a failure status does not mean
  // that the primitive has none.
  EXPECT_EQ(KiPrimitiveTriMesh(empty), KI_STATUS_BAD_ARGUMENT);
  KtTriMesh *mesh = MeshOf(empty);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(KiTriMeshGetTriStrip(mesh), nullptr);
  // The accessors answer null with zero or null, so a loop over strips can end on the null that
  // follows the last one.
  EXPECT_EQ(KiTriStripGetFlags(nullptr), 0u);
  EXPECT_EQ(KiTriStripGetNext(nullptr), nullptr);
  EXPECT_EQ(KiTriStripGetFirstVertex(nullptr), nullptr);
  EXPECT_EQ(KiTriStripGetPolygonDirection(nullptr), 0u);
}

}  // namespace
}  // namespace velum_test
