// Standard primitive properties: list counts, bounds from the vertices
// (stored and through the default), identity words, tags, line width, and
// what destroying a primitive takes with it.
#include <array>
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

// Builds small primitives and reads their standard properties back through KiPrimitiveGetProperty,
// which hands out a pointer to the value rather than the value. Two tests run the same checks on a
// pair of primitives, one whose contents store the property under test and one whose contents lack
// it, so that the stored and the computed answer must agree. In those tests the vertex ring is
// hung first, then the stored value is made again by a reset, and only then is it read. What a
// test creates it also destroys, directly or through an owning primitive.
class StandardProperties : public GeometryTest {
 protected:
  static void *Value(KtPrim p, KtNat32 id, KtNat32 *type = nullptr) {
    KtData c{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u);
    if (type) *type = c.type;
    return c.value.ptr;
  }
  // Dereferences the answer at once, so it suits only ids whose answer is a non-null pointer to a
  // 32-bit word.
  static KtNat32 Nat(KtPrim p, KtNat32 id) { return *static_cast<KtNat32 *>(Value(p, id)); }
  // A ring of vertices at the points, hung under "verts".
  static void Vertices(KtPrim p, const std::vector<std::array<KtFloat, 3>> &points) {
    std::vector<KtVert> v;
    for (const auto &w : points) {
      v.push_back(KiVertexCreate(p));
      KtData c = Cell(const_cast<KtFloat *>(w.data()));
      KiVertexSetProperty(p, v.back(), KI_PROP_VERT_WORLD, &c);
    }
    // Linking waits for a second pass because a vertex can only name a successor that exists. By
    // then the vector has stopped growing, so the element addresses given to Cell stay put. The
    // modulo closes the ring: with three points the links run 0 to 1, 1 to 2, 2 to 0, and a single
    // point would lead to itself.
    for (size_t i = 0; i < v.size(); ++i) {
      KtData n = Cell(&v[(i + 1) % v.size()]);
      KiVertexSetProperty(p, v[i], KI_PROP_VERT_NEXT, &n);
    }
    // The list is named by its first vertex, so points must hold at least one entry.
    KtData first = Cell(&v[0]);
    KiPrimitiveSetProperty(p, KI_PROP_PRIM_VERTS, &first);
  }
};

TEST_F(StandardProperties, CountsAndBounds) {
  const KtNat32 ids[] = {KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_BOUNDS};
  KtPrim stored = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(1), 2, ids), KI_PRIM_KIND_POLYGON);
  KtPrim computed = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), KI_PRIM_KIND_POLYGON);
  ASSERT_EQ(KiContentsFindOffset(KiPrimitiveGetContents(computed), KI_PROP_PRIM_BOUNDS), -1);
  for (KtPrim p : {stored, computed}) {
    Vertices(p, {{1, -2, 3}, {-4, 5, 0.5f}, {2, 0, -6}});
    // Hanging vertices leaves the polygon count alone; the two lists are counted apart.
    EXPECT_EQ(Nat(p, KI_PROP_PRIM_NPOLYS), 0u);
    ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_NVERTS), 0u);
    EXPECT_EQ(Nat(p, KI_PROP_PRIM_NVERTS), 3u);
    // In computed the bounds have no place in the record, yet the reset still answers 0.
    ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_BOUNDS), 0u);
    KtFloat box[6];
    ASSERT_EQ(KiPrimitiveGetBounds(p, box), 0u);
    // Pairs of minimum and maximum, axis by axis: x over 1, -4, 2 gives -4 and 2, y over -2, 5, 0
    // gives -2 and 5, z over 3, 0.5, -6 gives -6 and 3. Each coordinate is exact in binary, so
    // plain equality will do.
    const KtFloat expected[6] = {-4, 2, -2, 5, -6, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], expected[i]) << i;
  }
  EXPECT_EQ(KiPrimitiveGetContents(computed), KiPrimTypeGetDefaultContents(1)) << "the default wrote no record";
  EXPECT_EQ(KiPrimitiveDestroy(stored) | KiPrimitiveDestroy(computed), 0u);  // the rings go with them (ASan)
}

TEST_F(StandardProperties, CountOfAVertexLayoutWithoutNext) {
  // Without "next" the list is its first vertex alone.
  KtContents c = KiContentsSubtract(KiContentsGetDefault(), 1, std::vector<KtNat32>{KI_PROP_VERT_NEXT}.data());
  ASSERT_EQ(KiContentsFindOffset(c, KI_PROP_VERT_NEXT), -1) << "\"next\" is mandatory but can be taken away";
  KtPrim p = KiPrimitiveCreate(c, KI_PRIM_KIND_MESH);
  KtVert v = KiVertexCreate(p);
  KtData first = Cell(&v);
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_VERTS, &first);
  EXPECT_EQ(Nat(p, KI_PROP_PRIM_NVERTS), 1u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// A vertex ring damaged so that a record leads back to one after the
// first: the count, stored (made again by a reset) or computed (asked),
// answers the fault instead of walking the loop for ever, and counts the
// ring again once it is mended.
TEST_F(StandardProperties, TheCountOfABrokenRingAnswersTheFault) {
  const KtNat32 ids[] = {KI_PROP_PRIM_NVERTS};
  KtPrim stored = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(1), 1, ids), KI_PRIM_KIND_POLYGON);
  KtPrim computed = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), KI_PRIM_KIND_POLYGON);
  // None of these loops leads back to record 0, so a walk that only watched for the first vertex
  // would not end: 3 to 1 gives 0, 1, 2, 3, 1, and so on; 1 to 1 sticks on one record; 2 to 1
  // alternates between two.
  struct Break {
    int from, to;  // the record whose "next" is bent, and where it now leads
  } breaks[] = {{3, 1}, {1, 1}, {2, 1}};
  for (KtPrim p : {stored, computed}) {
    Vertices(p, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    KtVert ring[4];
    // The handles are collected while the ring is still whole, since a bent ring could no longer
    // be walked to find them.
    ring[0] = *static_cast<KtVert *>(Value(p, KI_PROP_PRIM_VERTS));
    for (int k = 1; k < 4; ++k) {
      KtData next{};
      ASSERT_EQ(KiVertexGetProperty(p, ring[k - 1], KI_PROP_VERT_NEXT, &next), 0u);
      ring[k] = *static_cast<KtVert *>(next.value.ptr);
    }
    // The fault shows in a different call for each primitive. For the stored count the reset
    // reports it and the later get still succeeds, reading the 0 left behind; for the computed
    // count the get itself reports it. The odd filler value keeps a missing pointer from passing
    // as a count of 0.
    auto count = [&](KtNat32 *n) {
      if (p == stored) {
        const KtStatus reset = KiPrimitiveResetProperty(p, KI_PROP_PRIM_NVERTS);
        *n = Nat(p, KI_PROP_PRIM_NVERTS);
        return reset;
      }
      KtData c{};
      const KtStatus status = KiPrimitiveGetProperty(p, KI_PROP_PRIM_NVERTS, &c);
      *n = c.value.ptr ? *static_cast<KtNat32 *>(c.value.ptr) : 0xDEADu;
      return status;
    };
    for (const Break &b : breaks) {
      SCOPED_TRACE(::testing::Message() << (p == stored ? "stored " : "computed ") << b.from << " -> " << b.to);
      // The proper successor comes from the saved handles, so it is right whatever the record now
      // says: for record 3 it is (3 + 1) % 4, record 0.
      KtData bent = Cell(&ring[b.to]), kept = Cell(&ring[(b.from + 1) % 4]);
      ASSERT_EQ(KiVertexSetProperty(p, ring[b.from], KI_PROP_VERT_NEXT, &bent), 0u);
      KtNat32 n = 0;
      EXPECT_EQ(count(&n), KI_STATUS_FAIL);
      EXPECT_EQ(n, 0u);
      // Mending inside the loop gives each case a single bent link, and leaves a whole ring for
      // the destroy at the end.
      ASSERT_EQ(KiVertexSetProperty(p, ring[b.from], KI_PROP_VERT_NEXT, &kept), 0u);  // mended
      EXPECT_EQ(count(&n), 0u);
      EXPECT_EQ(n, 4u);
    }
  }
  EXPECT_EQ(KiPrimitiveDestroy(stored) | KiPrimitiveDestroy(computed), 0u);
}

TEST_F(StandardProperties, IdentityTagsAndLineWidth) {
  const KtNat32 ids[] = {KI_PROP_PRIM_ID, KI_PROP_PRIM_PARENT};
  KtPrim a = KiPrimitiveCreate(KiContentsUnion(KiContentsGetDefault(), 2, ids), 0);
  KtPrim b = KiPrimitiveCreate(nullptr, 0);
  EXPECT_EQ(*static_cast<KtPrim *>(Value(a, KI_PROP_PRIM_ID)), a);
  EXPECT_EQ(*static_cast<KtPrim *>(Value(b, KI_PROP_PRIM_ID)), b);
  // A primitive that has been put under no other is its own parent.
  EXPECT_EQ(*static_cast<KtPrim *>(Value(a, KI_PROP_PRIM_PARENT)), a);
  EXPECT_EQ(*static_cast<KtContents *>(Value(a, KI_PROP_PRIM_CONTENTS)), KiPrimitiveGetContents(a));
  EXPECT_EQ(*static_cast<KtNat32 *>(Value(a, KI_PROP_PRIM_FLAGS)), KiPrimitiveGetFlags(a));
  EXPECT_EQ(Nat(a, KI_PROP_PRIM_LINE_WIDTH), 1u);
  // Only the low 32 bits of the tags are compared, so these must be non-zero and distinct by
  // themselves.
  const KtNat32 ta = KtNat32(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(a)));
  const KtNat32 tb = KtNat32(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(b)));
  EXPECT_NE(ta, 0u);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(KiPrimitiveDestroy(a) | KiPrimitiveDestroy(b), 0u);
}

TEST_F(StandardProperties, RetainedListGoesOnlyWithItsFlag) {
  const KtNat32 retained = KI_PROP_PRIM_RETAINED;
  KtContents c = KiContentsUnion(KiContentsGetDefault(), 1, &retained);
  // One list serves both halves, so the holder without the flag has to go first: had it taken the
  // list, the read of list->primitive would touch freed memory. Neither member nor list has a
  // destroy of its own here; the flagged owner releases both.
  KtPrim member = KiPrimitiveCreate(nullptr, 0);
  KtPrimRef list = KiPrimitiveReferenceCreate(member);
  KtPrim holder = KiPrimitiveCreate(c, 0);
  KtData cell = Cell(&list);
  ASSERT_EQ(KiPrimitiveSetProperty(holder, retained, &cell), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(holder), 0u);
  EXPECT_EQ(list->primitive, member) << "without the flag the list is not the primitive's";
  KtPrim owner = KiPrimitiveCreate(c, KI_PRIM_FLAG_RETAINED);
  ASSERT_EQ(KiPrimitiveSetProperty(owner, retained, &cell), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(owner), 0u);  // takes the list and its member (ASan)
}

}  // namespace
