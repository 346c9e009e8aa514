// Edges: create values of the standard properties, the rule by which an
// edge's corner goes with it, ring destruction and
// edge reference lists.
#include "geometry/model/geometry_fixture.h"
#include "ki/containers.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

class Edges : public GeometryTest {
 protected:
  static void *Word(KtPrim p, KtEdge e, KtNat32 id, int i = 0) {
    KtData c{};
    EXPECT_EQ(KiEdgeGetProperty(p, e, id, &c), 0u);
    return static_cast<void **>(c.value.ptr)[i];
  }
  static KtPrim Mesh() {
    const KtNat32 ids[] = {772, 775};
    return KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), 2, ids),
                             KI_PRIM_KIND_MESH);
  }
};

TEST_F(Edges, NewEdgeLinks) {
  KtPrim p = Mesh();
  KtEdge e = KiEdgeCreate(p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Word(p, e, KI_PROP_EDGE_NEXT), nullptr);
  EXPECT_EQ(Word(p, e, 772, 0), nullptr);
  EXPECT_EQ(Word(p, e, 772, 1), nullptr);
  EXPECT_EQ(Word(p, e, 775, 0), e);
  EXPECT_EQ(Word(p, e, 775, 1), e);
  EXPECT_EQ(KiEdgeDestroy(p, e), 0u);
  EXPECT_EQ(KiEdgeCreate(nullptr), nullptr);
  EXPECT_EQ(KiEdgeDestroy(p, nullptr), 0u);  // no edges
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Edges, CornerOfItsOwnGoesWithTheEdge) {
  KtPrim p = Mesh();
  int a, b, c;
  // A corner inside a three-corner ring belongs to the polygon: it stays.
  KtVref triangle = KiVertexReferenceCreate(reinterpret_cast<KtVert>(&a));
  triangle = KiVertexReferenceAppend(triangle, KiVertexReferenceCreate(reinterpret_cast<KtVert>(&b)));
  triangle = KiVertexReferenceAppend(triangle, KiVertexReferenceCreate(reinterpret_cast<KtVert>(&c)));
  // Rings of one and two nodes are the edge's own: freed with it (ASan would see a leak or a double free).
  KtVref one = KiVertexReferenceCreate(reinterpret_cast<KtVert>(&a));
  KtVref two = KiVertexReferenceAppend(KiVertexReferenceCreate(reinterpret_cast<KtVert>(&a)),
                                       KiVertexReferenceCreate(reinterpret_cast<KtVert>(&b)));
  KtEdge ring[3];
  KtVref corners[3] = {triangle->next, one, two};
  for (int i = 0; i < 3; ++i) {
    ring[i] = KiEdgeCreate(p);
    KtData v = Cell(&corners[i]);
    ASSERT_EQ(KiEdgeSetProperty(p, ring[i], 771, &v), 0u);
  }
  for (int i = 0; i < 3; ++i) {
    KtData n = Cell(&ring[(i + 1) % 3]);
    ASSERT_EQ(KiEdgeSetProperty(p, ring[i], KI_PROP_EDGE_NEXT, &n), 0u);
  }
  KtData first = Cell(&ring[0]);
  ASSERT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_EDGES, &first), 0u);
  EXPECT_EQ(KiEdgeDestroy(p, nullptr), 0u);
  // The triangle is whole.
  EXPECT_EQ(static_cast<void *>(triangle->next->vertex), &a);
  EXPECT_EQ(static_cast<void *>(triangle->next->next->vertex), &b);
  EXPECT_EQ(triangle->next->next->next, triangle);
  EXPECT_EQ(KiVertexReferenceDestroy(p, triangle, 0), 0u);
  KtEdge none = nullptr;
  KtData clear = Cell(&none);
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_EDGES, &clear);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Edges, ReferenceListsDestroyEachEdgeOnce) {
  KtPrim p = Mesh();
  KtEdge e = KiEdgeCreate(p), f = KiEdgeCreate(p);
  _gref *list = KiEdgeReferenceCreate(e);
  list = KiGenericReferenceAppend(list, KiEdgeReferenceCreate(f));
  list = KiGenericReferenceAppend(list, KiEdgeReferenceCreate(e));
  EXPECT_EQ(KiEdgeReferenceDestroy(p, list, 1), 0u);
  EXPECT_EQ(KiEdgeReferenceDestroy(p, nullptr, 1), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
