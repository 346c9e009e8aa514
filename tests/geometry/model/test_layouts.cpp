// Property declarations and record layouts: offsets checked against the
// layout rule worked out by hand (classes 8, 4, 2 in index order, size
// rounded to the largest class), with host pointer sizes.
#include <cstring>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::GeometryTest;

// Several tests expect exact ids or count the free indices, so each of them has to start with no
// property left declared by another test.
class Layouts : public GeometryTest {};

TEST_F(Layouts, ClassesInOrderAndSizeRounded) {
  // Declared in index order 16-bit, double, 3-float.
  const KtNat32 i16 = KiPrimitiveDeclareProperty("t:a", KI_TYPE_INT16, 1);
  // Declared between the two others so that the order of indices differs from the order of sizes,
  // and the offsets show which one decides.
  const KtNat32 dbl = KiPrimitiveDeclareProperty("t:b", KI_TYPE_DOUBLE, 1);
  const KtNat32 f3 = KiPrimitiveDeclareProperty("t:c", KI_TYPE_FLOAT, 3);
  ASSERT_TRUE(i16 && dbl && f3);
  EXPECT_EQ(i16 + 1, dbl);
  // Alone in a primitive layout (subtract the mandatory ones).
  const KtNat32 mandatory[] = {KI_PROP_PRIM_NEXT, KI_PROP_PRIM_TAG};
  // Null stands for the default layout here; taking out its two stored primitive properties leaves
  // the record to the three under test.
  KtContents base = KiContentsSubtract(nullptr, 2, mandatory);
  const KtNat32 ids[] = {i16, dbl, f3};
  KtContents c = KiContentsUnion(base, 3, ids);
  ASSERT_NE(c, nullptr);
  // The double takes bytes 0 to 7, the three floats 8 to 19 and the 16-bit value 20 and 21. The 22
  // bytes used are rounded up to a multiple of 8, which gives 24.
  EXPECT_EQ(KiContentsFindOffset(c, dbl), 0);
  EXPECT_EQ(KiContentsFindOffset(c, f3), 8);
  EXPECT_EQ(KiContentsFindOffset(c, i16), 20);
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_PRIMITIVE_RECORD), 24u);
}

TEST_F(Layouts, VertexAndPolygonRecordsOnThisHost) {
  KtContents d = KiContentsGetDefault();
  ASSERT_NE(d, nullptr);
  const KtNat32 screen = KI_PROP_VERT_SCREEN;
  KtContents c = KiContentsUnion(d, 1, &screen);
  const KtInt32 ptr = sizeof(void *);
  // next (a pointer, class 8) first, then world and screen (class 4).
  EXPECT_EQ(KiContentsFindOffset(c, KI_PROP_VERT_NEXT), 0);
  EXPECT_EQ(KiContentsFindOffset(c, KI_PROP_VERT_WORLD), ptr);
  EXPECT_EQ(KiContentsFindOffset(c, KI_PROP_VERT_SCREEN), ptr + 12);
  // With 8-byte pointers the fields end at 8 + 12 + 16 = 36, rounded up to 40; with 4-byte
  // pointers they end at 32 and need no rounding.
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX_RECORD), (KtNat32)((ptr + 28 + 7) / 8 * 8));
  // Listed out of index order on purpose: the three pointers still come first and the 16-byte
  // plane follows them, at 24 in a record of 40 bytes when pointers have 8.
  const KtNat32 poly[] = {KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED, KI_PROP_POLY_NEXT, KI_PROP_POLY_PLANE};
  KtContents p = KiContentsUnion(d, 4, poly);
  EXPECT_EQ(KiContentsFindOffset(p, KI_PROP_POLY_PLANE), 3 * ptr);
  EXPECT_EQ(KiContentsGetEntitySize(p, KI_CONTENTS_POLYGON_RECORD), (KtNat32)(3 * ptr + 16));
}

TEST_F(Layouts, Interning) {
  KtContents d = KiContentsGetDefault();
  const KtNat32 ab[] = {KI_PROP_VERT_NORMAL, KI_PROP_VERT_COLOUR}, ba[] = {KI_PROP_VERT_COLOUR, KI_PROP_VERT_NORMAL};
  KtContents x = KiContentsUnion(d, 2, ab);
  // Layouts are compared by pointer throughout: the same set of properties gives the same object,
  // whatever the order of the ids and whichever call built it.
  EXPECT_EQ(x, KiContentsUnion(d, 2, ba));
  EXPECT_EQ(x, KiContentsMatch(2, ab));
  EXPECT_NE(x, d);
  const KtNat32 absent = KI_PROP_VERT_TEXTURE;
  // Taking out a property that isn't there gives back the same layout, not a copy.
  EXPECT_EQ(KiContentsSubtract(x, 1, &absent), x);
  EXPECT_EQ(KiContentsSubtract(x, 2, ab), d);
  // The last argument selects the records to compare. With 15 the two extra vertex properties of x
  // count; with 0 nothing is compared, so even the larger layout passes as a subset.
  EXPECT_TRUE(KiContentsIsSubset(nullptr, x, 15));
  EXPECT_TRUE(KiContentsIsSubset(d, x, 15));
  EXPECT_FALSE(KiContentsIsSubset(x, d, 15));
  EXPECT_TRUE(KiContentsIsSubset(x, d, 0));
  EXPECT_FALSE(KiContentsIsSubset(x, nullptr, 15));
  EXPECT_EQ(KiContentsUnionContents(nullptr, x, 15), x);
  EXPECT_EQ(KiContentsUnionContents(d, x, KI_CONTENTS_VERTEX_RECORD), x);
  // x differs from d in vertex properties only, so a merge limited to polygon records adds nothing
  // and d itself comes back.
  EXPECT_EQ(KiContentsUnionContents(d, x, KI_CONTENTS_POLYGON_RECORD), d);
  EXPECT_GT(KiContentsGetId(x), KiContentsGetId(d));
  EXPECT_EQ(KiContentsGetId(nullptr), 0);
}

TEST_F(Layouts, PropertiesMatchListsStoredIdsByKind) {
  KtNat32 count = 0;
  KtNat32 *ids = nullptr;
  // With null for the layout the call lists what every layout has to store, in ascending order of
  // id.
  ASSERT_EQ(KiPropertiesMatch(nullptr, &count, &ids), 0u);
  // The stored mandatory properties: primitive next and tag (contents and
  // flags have no storage), polygon vrefs, the four edge ones, vertex world and next.
  const KtNat32 expected[] = {0x105, 0x145, 514, 769, 770, 771, 776, 1025, 1026};
  // Fatal, because the loop below indexes ids by count and would read past the expected table if
  // the two differed.
  ASSERT_EQ(count, std::size(expected));
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(ids[i], expected[i]) << i;
  EXPECT_EQ(KiContentsFindOffset(KiContentsGetDefault(), KI_PROP_PRIM_CONTENTS), -1);
}

// One declaration and the id it must return. A number after the second colon of the name asks for
// that very id; without one the next free index of the kind is taken.
struct DeclareCase {
  const char *what;
  KtNat32 (*declare)(const char *, KtNat32, KtNat32);
  const char *name;
  KtNat32 type, count, id;  // id 0: refused
};

// Ids come in blocks of 256 for each kind: 0x100 primitive, 0x200 polygon, 0x300 edge, 0x400
// vertex. Thus 300 lies in the primitive block and is refused for a vertex, and 896 is 0x300 +
// 128, one past the last index. 8192 doubles take 65,536 bytes, one too many. The automatic id
// must stay the first vertex row, or an earlier declaration could take its index.
const DeclareCase kDeclareCases[] = {
    {"first automatic vertex id", KiVertexDeclareProperty, "t:v", KI_TYPE_FLOAT, 1, 0x41E},
    {"fixed id", KiVertexDeclareProperty, "t:v:1100", KI_TYPE_FLOAT, 1, 1100},
    {"standard polygon next taken", KiPolygonDeclareProperty, "t:n:516", KI_TYPE_FLOAT, 1, 0},
    {"id of another kind", KiVertexDeclareProperty, "m:n:300", KI_TYPE_FLOAT, 1, 0},
    {"a point has no element size", KiPrimitiveDeclareProperty, "t:p", KI_TYPE_POINT, 1, 0},
    {"count 0 without the mark", KiPrimitiveDeclareProperty, "t:z", KI_TYPE_NAT32, 0, 0},
    {"index 128", KiEdgeDeclareProperty, "t:e:896", KI_TYPE_NAT32, 1, 0},
    {"past 65,535 bytes", KiEdgeDeclareProperty, "t:big", KI_TYPE_DOUBLE, 8192, 0},
    {"an array type", KiEdgeDeclareProperty, "t:arr", KI_TYPE_FLOAT_ARRAY, 1, 0},
};

TEST_F(Layouts, DeclarationCases) {
  for (const DeclareCase &c : kDeclareCases) EXPECT_EQ(c.declare(c.name, c.type, c.count), c.id) << c.what;
}

TEST_F(Layouts, AutomaticIndicesRunOut) {
  KtNat32 last = 0;
  // Repeating a name is no error: each call uses up another index. The 28 calls fill indices 100
  // to 127, so the next one finds none free and returns 0.
  for (int i = 0; i < 28; ++i) last = KiPrimitiveDeclareProperty("t:auto", KI_TYPE_NAT32, 1);
  EXPECT_EQ(last, 0x100u + 127);
  EXPECT_EQ(KiPrimitiveDeclareProperty("t:auto", KI_TYPE_NAT32, 1), 0u);
}

TEST_F(Layouts, EnquireAndSizes) {
  // The outputs start with values that no failure would leave, so the checks show that a refused
  // enquiry still clears each of them.
  const char *name = "x";
  KtNat32 type = 9, count = 9;
  KtNat16 size = 9;
  EXPECT_EQ(KiPropertyEnquire(0x27F, &name, &type, &count, &size), KI_STATUS_FAIL);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(type + count + size, 0u);
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_POLY_NEXT, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kigeom:next");
  EXPECT_EQ(type, (KtNat32)KI_TYPE_GENERIC_PTR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, sizeof(void *));
  // The size is the element size times the count: a colour is three floats, so two of them take 24
  // bytes, and strings are stored as pointers.
  struct { KtNat32 type, count, size; } sizes[] = {
      {KI_TYPE_COLOUR, 2, 24}, {KI_TYPE_DATA, 1, sizeof(KtData)}, {KI_TYPE_NAT16, 3, 6}, {KI_TYPE_STRING, 2, 2 * sizeof(void *)}};
  for (auto &s : sizes) {
    const KtNat32 id = KiEdgeDeclareProperty("t:s", s.type, s.count);
    ASSERT_NE(id, 0u);
    // Outputs that aren't wanted may be null; only the size is filled in.
    ASSERT_EQ(KiPropertyEnquire(id, nullptr, nullptr, nullptr, &size), 0u);
    EXPECT_EQ(size, s.size) << s.type;
  }
}

// An absent property reads as its default: zeros as large as any property.
TEST_F(Layouts, ZeroDefaultCoversLargeProperties) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_NE(p, nullptr);
  // Declared after the primitive was made and never added to its layout, so the read below has to
  // fall back on the default, here 4096 x 8 = 32,768 bytes.
  const KtNat32 big = KiPrimitiveDeclareProperty("t:big", KI_TYPE_DOUBLE, 4096);
  ASSERT_NE(big, 0u);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, big, &cell), 0u);
  EXPECT_EQ(cell.type, (KtNat32)KI_TYPE_NAT32_PTR);
  const auto *bytes = static_cast<const unsigned char *>(cell.value.ptr);
  unsigned char any = 0;
  // Gathers the bits of every byte, so one nonzero byte anywhere shows in the result, and the
  // whole length is proved readable.
  for (size_t i = 0; i < 4096 * sizeof(double); ++i) any |= bytes[i];
  EXPECT_EQ(any, 0);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Layouts, TooLargeLayoutRefused) {
  KtNat32 ids[3];
  // Two of them come to 64,000 bytes and still fit with the mandatory properties; three come to
  // 96,000, past the limit of 65,535, and the union returns null.
  for (KtNat32 &id : ids) id = KiPrimitiveDeclareProperty("t:big", KI_TYPE_DOUBLE, 4000);  // 32,000 bytes each
  EXPECT_NE(KiContentsUnion(nullptr, 2, ids), nullptr);
  EXPECT_EQ(KiContentsUnion(nullptr, 3, ids), nullptr);
}

TEST_F(Layouts, SetCallBackSlots) {
  // No property has been declared under this id, so there is nothing to set a call-back on.
  EXPECT_EQ(KiPropertySetCallBack(0x27F, 4, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiPropertySetCallBack(KI_PROP_PRIM_BOUNDS, 25, nullptr), 0u);
  // With slot 4 emptied, the bounds are read in the plain way and come back as an untyped pointer,
  // the same cell type that an absent property gives.
  EXPECT_EQ(KiPropertySetCallBack(KI_PROP_PRIM_BOUNDS, 4, nullptr), 0u);
  KtPrim p = KiPrimitiveCreate(nullptr, 0);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &cell), 0u);
  EXPECT_EQ(cell.type, (KtNat32)KI_TYPE_NAT32_PTR);
  KiPrimitiveDestroy(p);
}

int g_created = 0, g_destroyed = 0;
KtStatus CountedCreate(KtPrim, void *record, KtNat32, KtNat32) {
  // A create call without a record isn't counted, so the totals below also prove that the record
  // was passed.
  g_created += record != nullptr;
  return 0;
}
KtStatus CountedDestroy(KtPrim, void *, KtNat32, KtNat32) {
  ++g_destroyed;
  return 0;
}

// A record's create and destroy call-backs run once each for the records
// holding the property, for none other, and stop when cleared.
TEST_F(Layouts, CreateAndDestroyCallBacksRunForTheRecordsHoldingTheProperty) {
  const KtNat32 id = KiPrimitiveDeclareProperty("t:counted", KI_TYPE_NAT32, 1);
  ASSERT_NE(id, 0u);
  const KtContents with = KiContentsUnion(nullptr, 1, &id), without = KiContentsGetDefault();
  ASSERT_NE(with, nullptr);
  ASSERT_NE(with, without);
  // Slot 2 is called when a record is made and slot 5 when it is destroyed; each is cleared by
  // setting it to null.
  ASSERT_EQ(KiPropertySetCallBack(id, 2, reinterpret_cast<KtFunc>(&CountedCreate)), 0u);
  ASSERT_EQ(KiPropertySetCallBack(id, 5, reinterpret_cast<KtFunc>(&CountedDestroy)), 0u);
  // calls is the number expected for each primitive. The cleared row has to stay last, since the
  // call-backs are not put back afterwards.
  struct Case {
    KtContents contents;
    bool cleared;
    int calls;
  } cases[] = {{with, false, 1}, {without, false, 0}, {with, true, 0}};
  for (const Case &c : cases) {
    if (c.cleared) {
      ASSERT_EQ(KiPropertySetCallBack(id, 2, nullptr), 0u);
      ASSERT_EQ(KiPropertySetCallBack(id, 5, nullptr), 0u);
    }
    g_created = g_destroyed = 0;
    KtPrim p[3] = {};
    // Three primitives for each case, so that a call-back run once per layout instead of once per
    // record would be noticed.
    for (KtPrim &q : p) ASSERT_NE(q = KiPrimitiveCreate(c.contents, 0), nullptr);
    EXPECT_EQ(g_created, 3 * c.calls);
    // Checked before anything is destroyed: creation alone must not reach the destroy call-back.
    EXPECT_EQ(g_destroyed, 0);
    for (KtPrim q : p) EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
    EXPECT_EQ(g_destroyed, 3 * c.calls);
  }
}

// The call-back learns which property to read from here, so the id must be set before the first
// primitive is created with it.
KtNat32 g_read_id = 0;
void *g_read_at = nullptr;
// Ignores the record it is handed and goes through the primitive, keeping the address it finds for
// the test to compare.
KtStatus ReadingCreate(KtPrim p, void *, KtNat32, KtNat32) {
  KtData cell{};
  const KtStatus status = KiPrimitiveGetProperty(p, g_read_id, &cell);
  g_read_at = cell.value.ptr;
  return status;
}

// A primitive property's create call-back may read the property through
// the primitive it is given: the record is the primitive's by then.
TEST_F(Layouts, CreateCallBackReadsThePrimitivesOwnRecord) {
  g_read_id = KiPrimitiveDeclareProperty("t:reads", KI_TYPE_NAT32, 4);
  ASSERT_NE(g_read_id, 0u);
  ASSERT_EQ(KiPropertySetCallBack(g_read_id, 2, reinterpret_cast<KtFunc>(&ReadingCreate)), 0u);
  const KtContents with = KiContentsUnion(nullptr, 1, &g_read_id);
  KtPrim p = KiPrimitiveCreate(with, 0);
  ASSERT_NE(p, nullptr);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, g_read_id, &cell), 0u);
  // Equal addresses mean that the call-back saw the primitive's own storage; the shared zeros for
  // absent properties would lie elsewhere.
  EXPECT_EQ(g_read_at, cell.value.ptr);
  // And so when the layout gains it later.
  KtPrim q = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(q, nullptr);
  // Cleared so that the address kept from p can't stand in for a call-back that did not run for q.
  g_read_at = nullptr;
  // q began with the default layout, so its record for the property comes into being in this call,
  // and the create call-back runs within it.
  ASSERT_EQ(KiPrimitiveSetContents(q, with), 0u);
  ASSERT_EQ(KiPrimitiveGetProperty(q, g_read_id, &cell), 0u);
  EXPECT_EQ(g_read_at, cell.value.ptr);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
}

}  // namespace
