// Vertices and corner rings: standard defaults and create values, "covert",
// widening a layout by setting an absent property (every record moves and
// every link follows), ring destruction, assignment, and the corner-ring
// operations.
#include <array>
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

// Exercises vertex records and the circular lists that hold them, from creation through property
// access to release. Ring builds a linked primitive, and First and Link walk it by reading handles
// out of the records. Setting a property that the contents lack gives the primitive wider contents
// and moves its records, so handles taken before such a set must be fetched again from First.
// Corner rings are a separate list of nodes naming vertices; their handle is the last node, and
// the first is reached through its next.
class Vertices : public GeometryTest {
 protected:
  // A primitive of contents with a ring of n vertices at (i, 2i, 3i).
  KtPrim Ring(KtContents contents, int n) {
    KtPrim p = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
    std::vector<KtVert> v;
    for (int i = 0; i < n; ++i) {
      // Handles are gathered first and linked in a second loop, since each link names a vertex
      // that must already exist.
      v.push_back(KiVertexCreate(p));
      const KtFloat world[3] = {KtFloat(i), KtFloat(2 * i), KtFloat(3 * i)};
      KtData c = Cell(const_cast<KtFloat *>(world));
      EXPECT_EQ(KiVertexSetProperty(p, v.back(), KI_PROP_VERT_WORLD, &c), 0u);
    }
    for (int i = 0; i < n; ++i) {
      KtData c = Cell(&v[(i + 1) % n]);
      EXPECT_EQ(KiVertexSetProperty(p, v[i], KI_PROP_VERT_NEXT, &c), 0u);
    }
    // The ring hangs by its first vertex, so n must be at least 1.
    KtData first = Cell(&v[0]);
    EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_VERTS, &first), 0u);
    return p;
  }
  static KtVert First(KtPrim p) { return *static_cast<KtVert *>(Get(p, KI_PROP_PRIM_VERTS)); }
  static void *Get(KtPrim p, KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u);
    return c.value.ptr;
  }
  // For a stored property the pointer leads into the vertex record itself, so it shows later
  // changes and lasts only as long as the record stays where it is. For an absent one it leads to
  // a default value.
  static const KtFloat *Floats(KtPrim p, KtVert v, KtNat32 id, KtNat32 *type = nullptr) {
    KtData c{};
    EXPECT_EQ(KiVertexGetProperty(p, v, id, &c), 0u);
    if (type) *type = c.type;
    return static_cast<const KtFloat *>(c.value.ptr);
  }
  // A link property is stored as a handle, so the answer is the address of a handle and has to be
  // read through once more.
  static KtVert Link(KtPrim p, KtVert v, KtNat32 id) { return *reinterpret_cast<const KtVert *>(Floats(p, v, id)); }
};

TEST_F(Vertices, AbsentPropertiesAnswerThreadDefaults) {
  // The contents hold the position alone, so the three properties asked for below have no storage
  // in the record.
  const KtNat32 world = KI_PROP_VERT_WORLD;
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(1, &world), KI_PRIM_KIND_MESH);
  ASSERT_EQ(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_NORMAL), -1);
  KtVert v = KiVertexCreate(p);
  struct Row {
    KtNat32 id;
    std::array<KtFloat, 4> expected;
    int count;
  };
  for (const Row &r : {Row{KI_PROP_VERT_NORMAL, {0, 0, 1}, 3}, Row{KI_PROP_VERT_COLOUR, {0, 0, 0}, 3},
                       Row{KI_PROP_VERT_SCREEN, {0, 0, 0, 0}, 4}}) {
    KtNat32 type = 0;
    KtFloat *f = const_cast<KtFloat *>(Floats(p, v, r.id, &type));
    EXPECT_EQ(type, KtNat32(KI_TYPE_FLOAT_PTR)) << r.id;
    for (int i = 0; i < r.count; ++i) EXPECT_EQ(f[i], r.expected[i]) << r.id;
    f[0] = 42;  // a caller scribbling on the answer does not change the next one
    EXPECT_EQ(Floats(p, v, r.id)[0], r.expected[0]);
  }
  // This vertex was not hung under the primitive, so the test releases it itself.
  EXPECT_EQ(KiVertexDestroy(p, v), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Vertices, CreateValuesAndCovert) {
  const KtNat32 ids[] = {KI_PROP_VERT_NORMAL, KI_PROP_VERT_COLOUR, 1029};
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(3, ids), KI_PRIM_KIND_MESH);
  KtVert v = KiVertexCreate(p);
  ASSERT_NE(v, nullptr);
  // A new vertex has 1029 pointing at itself.
  EXPECT_EQ(Link(p, v, 1029), v);
  const KtFloat *n = Floats(p, v, KI_PROP_VERT_NORMAL);
  // The answer is the record address plus the offset from the contents, not a copy. The checks
  // after the reset rely on this when they read through n again without another get.
  EXPECT_EQ(n, reinterpret_cast<const KtFloat *>(reinterpret_cast<char *>(v) +
                                                 KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_NORMAL)));
  EXPECT_EQ(n[2], 1.0f);
  // Reset re-runs the create call-backs: one property, then all of them.
  const KtFloat tilted[3] = {1, 0, 0};
  KtData c = Cell(const_cast<KtFloat *>(tilted));
  // Normal and colour both get (1, 0, 0), so the reset of the normal alone can be told apart: the
  // colour keeps its 1 until the reset with id 0, which covers all properties.
  ASSERT_EQ(KiVertexSetProperty(p, v, KI_PROP_VERT_NORMAL, &c), 0u);
  ASSERT_EQ(KiVertexSetProperty(p, v, KI_PROP_VERT_COLOUR, &c), 0u);
  EXPECT_EQ(KiVertexResetProperty(p, v, KI_PROP_VERT_NORMAL), 0u);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[2], 1.0f);
  EXPECT_EQ(Floats(p, v, KI_PROP_VERT_COLOUR)[0], 1.0f);
  EXPECT_EQ(KiVertexResetProperty(p, v, 0), 0u);
  EXPECT_EQ(Floats(p, v, KI_PROP_VERT_COLOUR)[0], 0.0f);
  // Assign copies the whole record, pointers included; a null source changes nothing.
  KtVert w = KiVertexCreate(p);
  EXPECT_EQ(KiVertexAssign(p, w, nullptr), nullptr);
  EXPECT_EQ(Link(p, w, 1029), w);
  KiVertexAssign(p, w, v);
  // The handle is copied as it stands and not turned to the new owner, so w now names v.
  EXPECT_EQ(Link(p, w, 1029), v);
  // Bad values.
  KtData empty = Cell(nullptr);
  EXPECT_EQ(KiVertexSetProperty(p, v, KI_PROP_VERT_NORMAL, &empty), KI_STATUS_FAIL);
  // A polygon property given to a vertex is a bad argument, a different status from the failure
  // for a null value. A null primitive, by contrast, answers 0.
  EXPECT_EQ(KiVertexSetProperty(p, v, KI_PROP_POLY_PLANE, &c), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiVertexSetProperty(nullptr, v, KI_PROP_VERT_NORMAL, &c), 0u);
  EXPECT_EQ(KiVertexDestroy(p, v) | KiVertexDestroy(p, w), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Vertices, SettingAnAbsentPropertyMovesEveryRecord) {
  const KtNat32 covert = 1029;
  KtPrim p = Ring(KiContentsUnion(KiContentsGetDefault(), 1, &covert), 4);
  KtContents before = KiPrimitiveGetContents(p);
  ASSERT_EQ(KiContentsFindOffset(before, KI_PROP_VERT_COLOUR), -1);
  // Taken before the contents change and used only for the set that changes them; the record it
  // names has moved afterwards.
  KtVert second = Link(p, First(p), KI_PROP_VERT_NEXT);
  const KtFloat red[3] = {1, 0, 0};
  KtData c = Cell(const_cast<KtFloat *>(red));
  ASSERT_EQ(KiVertexSetProperty(p, second, KI_PROP_VERT_COLOUR, &c), 0u);
  KtContents after = KiPrimitiveGetContents(p);
  ASSERT_NE(after, before);
  EXPECT_GE(KiContentsFindOffset(after, KI_PROP_VERT_COLOUR), 0);
  // The new contents still hold all that the old ones did, across all kinds of record.
  EXPECT_EQ(KiContentsIsSubset(before, after, KI_CONTENTS_ALL_RECORDS), 1);

  // The ring is whole, in order, with every position kept, the colour on
  // the second, and each "covert" naming its own moved record.
  KtVert v = First(p);
  for (int i = 0; i < 4; ++i) {
    const KtFloat *w = Floats(p, v, KI_PROP_VERT_WORLD);
    EXPECT_EQ(w[0], KtFloat(i));
    EXPECT_EQ(w[2], KtFloat(3 * i));
    EXPECT_EQ(Floats(p, v, KI_PROP_VERT_COLOUR)[0], i == 1 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(Link(p, v, covert), v) << i;
    v = Link(p, v, KI_PROP_VERT_NEXT);
  }
  // Four links lead back to the start, so no record was lost or added.
  EXPECT_EQ(v, First(p));
  EXPECT_EQ(KiVertexDestroy(p, nullptr), 0u);
  // After the destroy with a null vertex the list is set to a null handle, so that
  // KiPrimitiveDestroy has no ring left to follow.
  KtVert null_vertex = nullptr;
  KtData nv = Cell(&null_vertex);
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_VERTS, &nv), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Vertices, DestroyWithoutVerticesAndNullArguments) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  EXPECT_EQ(KiVertexDestroy(p, nullptr), 0u);
  EXPECT_EQ(KiVertexDestroy(nullptr, nullptr), 0u);
  EXPECT_EQ(KiVertexCreate(nullptr), nullptr);
  KtData c{};
  // A null vertex is not an error: the status is 0 and the cell stays as it was, which the type of
  // 0 shows.
  EXPECT_EQ(KiVertexGetProperty(p, nullptr, KI_PROP_VERT_WORLD, &c), 0u);
  EXPECT_EQ(c.type, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Vertices, CornerRings) {
  // Only the addresses of these ints serve as vertex handles. Nothing may follow them, which is
  // why the destroys below pass 0 and no primitive: that releases the nodes and leaves the
  // vertices alone.
  int a, b, c, d;
  KtVref ring = KiVertexReferenceCreate(reinterpret_cast<KtVert>(&a));
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->next, ring);
  // Removing from a one-node list: null, and the node back pointing at itself.
  KtVref removed = nullptr;
  EXPECT_EQ(KiVertexReferenceRemove(ring, &removed), nullptr);
  EXPECT_EQ(removed, ring);
  EXPECT_EQ(removed->next, removed);
  // Three nodes, then a fourth: the first stays first.
  ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(reinterpret_cast<KtVert>(&b)));
  ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(reinterpret_cast<KtVert>(&c)));
  ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(reinterpret_cast<KtVert>(&d)));
  const void *order[] = {&a, &b, &c, &d};
  // The handle is the last node, so the walk begins at its next. This is how an append can put a
  // node at the end and keep the first in place without walking the list.
  KtVref n = ring->next;
  for (const void *item : order) {
    EXPECT_EQ(static_cast<void *>(n->vertex), item);
    n = n->next;
  }
  EXPECT_EQ(n, ring->next);
  // With a null on either side the append returns the other argument unchanged.
  EXPECT_EQ(KiVertexReferenceAppend(nullptr, ring), ring);
  EXPECT_EQ(KiVertexReferenceAppend(ring, nullptr), ring);
  // Removing takes the first.
  ring = KiVertexReferenceRemove(ring, &removed);
  EXPECT_EQ(static_cast<void *>(removed->vertex), &a);
  EXPECT_EQ(static_cast<void *>(ring->next->vertex), &b);
  EXPECT_EQ(KiVertexReferenceDestroy(nullptr, removed, 0), 0u);
  EXPECT_EQ(KiVertexReferenceDestroy(nullptr, ring, 0), 0u);
  EXPECT_EQ(KiVertexReferenceRemove(nullptr, &removed), nullptr);
  // Removing from a null list also clears the output, which until now held the node destroyed
  // above.
  EXPECT_EQ(removed, nullptr);
}

TEST_F(Vertices, CornerRingDestroyTakesEachVertexOnce) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  // Neither vertex is hung under the primitive, so the destroy of the corner ring with its last
  // argument 1 is their only release.
  KtVert v = KiVertexCreate(p), w = KiVertexCreate(p);
  KtVref ring = KiVertexReferenceCreate(v);
  ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(w));
  ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));  // named twice: freed once (ASan)
  EXPECT_EQ(KiVertexReferenceDestroy(p, ring, 1), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
