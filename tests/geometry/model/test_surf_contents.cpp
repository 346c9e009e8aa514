// Surface contents: face-edge and face-loop layouts by the entity layout
// rule, interning, and surface-object records of a surface primitive.
#include <array>
#include <cstring>
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::GeometryTest;

// Follows surface properties from declaration to storage: a declaration yields an id, a set of ids
// yields interned contents with an offset for each stored property, and a record is laid out by
// the contents set on its primitive. When those contents change, the record does not follow by
// itself; KiSurfObjCreate converts it, given the contents it was laid out by before. Face-edge ids
// lie at 0x100 plus an index and face-loop ids at 0x200 plus an index, with a separate layout for
// each kind. The call-backs are free functions, so they report through globals.
class SurfContents : public GeometryTest {};

TEST_F(SurfContents, DeclarationsStartAtTwentyAndRefuseTypedCells) {
  struct Case { KtNat32 (*declare)(const char *, KtNat32, KtNat32); const char *name; KtNat32 type, count, id; };
  // The order of the rows matters. A name without a number gets the next index from 20, so 0x100 +
  // 20 is 0x114, while a trailing number asks for that very id: 517 is 0x205, face-loop index 5.
  // The last row is refused only because the third has already taken 517. An expected id of 0
  // means refused.
  const Case cases[] = {
      {KiFaceEdgeDeclareSurfProperty, "t:a", KI_TYPE_FLOAT, 1, 0x114},
      {KiFaceLoopDeclareSurfProperty, "t:b", KI_TYPE_FLOAT, 1, 0x214},
      {KiFaceLoopDeclareSurfProperty, "t:c:517", KI_TYPE_INT16, 2, 0x205},
      {KiFaceLoopDeclareSurfProperty, "t:d", KI_TYPE_DATA, 1, 0},       // no element size
      {KiFaceEdgeDeclareSurfProperty, "t:e:517", KI_TYPE_FLOAT, 1, 0},  // an id of the other kind
      {KiFaceLoopDeclareSurfProperty, "t:f:517", KI_TYPE_FLOAT, 1, 0},  // taken
  };
  for (const Case &c : cases) EXPECT_EQ(c.declare(c.name, c.type, c.count), c.id) << c.name;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  EXPECT_EQ(KiSurfPropertyEnquire(0x205, nullptr, &type, &count, &size), KI_STATUS_OK);
  // Two 16-bit elements of 2 bytes each.
  EXPECT_EQ(size, 4u);
  EXPECT_NE(KiSurfPropertyEnquire(0x206, nullptr, nullptr, nullptr, nullptr), KI_STATUS_OK);
}

TEST_F(SurfContents, LayoutsInternedAndKindsNeedALowIndex) {
  // Face loop: 16-bit index 1, double index 2, 3-float index 40.
  ASSERT_EQ(KiFaceLoopDeclareSurfProperty("t:a:513", KI_TYPE_INT16, 1), 0x201u);
  ASSERT_EQ(KiFaceLoopDeclareSurfProperty("t:b:514", KI_TYPE_DOUBLE, 1), 0x202u);
  // 552 is 0x228, that is 0x200 plus index 40.
  ASSERT_EQ(KiFaceLoopDeclareSurfProperty("t:c:552", KI_TYPE_FLOAT, 3), 0x228u);
  ASSERT_EQ(KiFaceEdgeDeclareSurfProperty("t:d:257", KI_TYPE_GENERIC_PTR, 1), 0x101u);
  const KtNat32 all[] = {0x201, 0x202, 0x228};
  KtSurfContents *c = KiSurfContentsMatch(3, all);
  ASSERT_NE(c, nullptr);
  // Interning gives equal sets the same pointer, which is why the tests compare contents by
  // address.
  EXPECT_EQ(KiSurfContentsMatch(3, all), c);
  struct Case { KtNat32 id; KtInt32 offset; };
  // The double comes first at 0 and takes 8 bytes, the three floats follow at 8 and take 12, and
  // the 16-bit value lands at 20, although it has the lowest index. The answer is -1 both for a
  // property of the other kind and for an id that was not declared.
  for (const Case &k : {Case{0x202, 0}, Case{0x228, 8}, Case{0x201, 20}, Case{0x101, -1}, Case{0x203, -1}})
    EXPECT_EQ(KiSurfContentsFindOffset(c, k.id), k.offset) << k.id;
  // Only index 40 set: no face-loop layout at all, the empty contents.
  const KtNat32 high = 0x228;
  KtSurfContents *empty = KiSurfContentsMatch(1, &high);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiSurfContentsFindOffset(empty, high), -1);
  EXPECT_EQ(KiSurfContentsMatch(0, nullptr), empty);
  // Starts at a wrong count, so that the 0 expected below must have been written by the call.
  KtNat32 n = 9, *ids = nullptr;
  EXPECT_EQ(KiSurfPropertiesMatch(empty, &n, &ids), KI_STATUS_OK);
  EXPECT_EQ(n, 0u);
  // Uniting a face-edge property keeps every face-loop one.
  const KtNat32 edge = 0x101;
  KtSurfContents *u = KiSurfContentsUnion(c, 1, &edge);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(KiSurfContentsFindOffset(u, 0x228), 8);
  // The face-edge layout has its own origin: its property sits at 0 even though the face-loop
  // double is at 0 too.
  EXPECT_EQ(KiSurfContentsFindOffset(u, edge), 0);
  ASSERT_EQ(KiSurfPropertiesMatch(u, &n, &ids), KI_STATUS_OK);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(ids[0], 0x101u);  // kinds in order, indices in order
  EXPECT_EQ(ids[3], 0x228u);
  // Taking the edge away again must lead to the very pointer c, not merely to an equal layout.
  EXPECT_EQ(KiSurfContentsSubtract(u, 1, &edge), c);
}

// The totals run on from program start, so the numbers expected below hold while one test alone
// registers these call-backs.
int g_creates = 0, g_destroys = 0;
KtStatus CountCreate(KtPrim, void *, KtNat32, KtNat32) { return ++g_creates, KI_STATUS_OK; }
KtStatus CountDestroy(KtPrim, void *, KtNat32, KtNat32) { return ++g_destroys, KI_STATUS_OK; }

TEST_F(SurfContents, ObjectsConvertBetweenContents) {
  const KtNat32 a = KiFaceLoopDeclareSurfProperty("t:a:513", KI_TYPE_FLOAT, 1);
  const KtNat32 b = KiFaceLoopDeclareSurfProperty("t:b:514", KI_TYPE_DOUBLE, 1);
  ASSERT_TRUE(a && b);
  // The counters go on both properties, under 23 for create and 26 for destroy, before any record
  // exists, so the first record is counted as well.
  for (KtNat32 id : {a, b}) {
    ASSERT_EQ(KiSurfPropertySetCallBack(id, 23, reinterpret_cast<KtFunc>(CountCreate)), KI_STATUS_OK);
    ASSERT_EQ(KiSurfPropertySetCallBack(id, 26, reinterpret_cast<KtFunc>(CountDestroy)), KI_STATUS_OK);
  }
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(p, nullptr);
  KtSurfContents *one = KiSurfContentsMatch(1, &a);
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, one), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), one);
  // Only the address of this int is used, to stand for the entity that owns the record.
  int owner = 0;
  void *record = nullptr;
  // Without a place to return the record the create is refused, and the count of 1 below shows
  // that no call-back ran for it.
  EXPECT_EQ(KiSurfObjCreate(p, &owner, nullptr, a, nullptr), KI_STATUS_FAIL);
  ASSERT_EQ(KiSurfObjCreate(p, &owner, &record, a, nullptr), KI_STATUS_OK);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(g_creates, 1);
  const float value = 2.5f;
  // Values go in and out by memcpy at the offset the contents report, so no typed pointer into the
  // raw record is needed.
  std::memcpy(static_cast<char *>(record) + KiSurfContentsFindOffset(one, a), &value, sizeof value);
  // Grow to both: a moves from 0 to 8, b is created, nothing destroyed.
  KtSurfContents *two = KiSurfContentsUnion(one, 1, &b);
  // The primitive gets its new contents first, and the record is converted after that with the old
  // contents named. Until the conversion the record still has the old layout, so offsets from two
  // do not apply to it.
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, two), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), two);
  ASSERT_EQ(KiSurfObjCreate(p, &owner, &record, a, one), KI_STATUS_OK);
  // One create from the first record plus two from the conversion, which matches one for each
  // property of the new layout. The value of a still survives, as the read below shows.
  EXPECT_EQ(g_creates, 3);
  EXPECT_EQ(g_destroys, 0);
  float read = 0;
  std::memcpy(&read, static_cast<char *>(record) + KiSurfContentsFindOffset(two, a), sizeof read);
  EXPECT_EQ(read, value);
  EXPECT_EQ(KiSurfContentsFindOffset(two, a), 8);
  // Shrink back: b is destroyed on the old record.
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, one), KI_STATUS_OK);
  ASSERT_EQ(KiSurfObjCreate(p, &owner, &record, a, two), KI_STATUS_OK);
  EXPECT_EQ(g_destroys, 1);
  // The empty contents have no face-loop layout, and naming them as the previous contents of a
  // face-loop record fails.
  EXPECT_EQ(KiSurfObjCreate(p, &owner, &record, a, KiSurfContentsMatch(0, nullptr)), KI_STATUS_FAIL);
  // The destroy takes the address of the pointer so that it can clear it; the return value is null
  // as well.
  EXPECT_EQ(KiSurfObjDestroy(p, &record, a), nullptr);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(KiPrimitiveSetSurfContents(p, nullptr), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), nullptr);
  KiPrimitiveDestroy(p);
}


// A stand-in for the surfaces module: the conversion call-back gives the
// one face-edge entity its record, or takes it away, and logs each call.
struct Convert { KtNat32 id; KtSurfContents *previous; KtNat32 remove; };
std::vector<Convert> g_converts;
void *g_edge_record = nullptr;
int g_edge_owner = 0;
// Ignores the entity arguments, since there is just one edge record and it lives in a global. The
// previous contents are passed straight on, so an existing record is converted and a null one is
// created. On removal the result of the destroy is dropped and OK returned.
KtStatus EdgeConvert(KtPrim p, void *, void *, KtNat32 id, KtSurfContents *previous, KtNat32 remove) {
  g_converts.push_back({id, previous, remove});
  if (remove) return KiSurfObjDestroy(p, &g_edge_record, id), KI_STATUS_OK;
  return KiSurfObjCreate(p, &g_edge_owner, &g_edge_record, id, previous);
}
KtStatus SetSeven(KtPrim, void *record, KtNat32, KtNat32) {
  const float seven = 7.0f;
  std::memcpy(record, &seven, sizeof seven);  // the property sits at offset 0 below
  return KI_STATUS_OK;
}

// Copies the bytes out, so the offset need not suit a float's alignment.
float FloatAt(const void *record, KtInt32 offset) {
  float f = 0;
  std::memcpy(&f, static_cast<const char *>(record) + offset, sizeof f);
  return f;
}

// Starts each test with p storing a alone and with one record laid out to match. The other
// declared properties, b of the same kind and e of the face-edge kind, have no storage yet, which
// lets the tests reach the paths for an absent property and for an absent kind.
class SurfObjects : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // These globals outlive a test, so they are cleared before each one.
    g_converts.clear();
    g_edge_record = nullptr;
    a = KiFaceLoopDeclareSurfProperty("t:a:513", KI_TYPE_FLOAT, 1);
    b = KiFaceLoopDeclareSurfProperty("t:b:514", KI_TYPE_DOUBLE, 1);
    e = KiFaceEdgeDeclareSurfProperty("t:e:257", KI_TYPE_FLOAT, 1);
    ASSERT_TRUE(a && b && e);
    p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
    bare = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
    ASSERT_TRUE(p && bare);
    one = KiSurfContentsMatch(1, &a);
    ASSERT_EQ(KiPrimitiveSetSurfContents(p, one), KI_STATUS_OK);
    // The contents must already be on p, because they decide the layout of the record. Null
    // previous contents go with a new record, which has nothing to convert.
    ASSERT_EQ(KiSurfObjCreate(p, &owner, &record, a, nullptr), KI_STATUS_OK);
    ASSERT_NE(record, nullptr);
  }
  // The record goes before the primitive that the call needs. A test that changes the contents of
  // p has to leave the record converted to whatever p then has.
  void TearDown() override {
    KiSurfObjDestroy(p, &record, a);
    KiPrimitiveDestroy(p);
    KiPrimitiveDestroy(bare);
    GeometryTest::TearDown();
  }
  KtNat32 a = 0, b = 0, e = 0;
  KtPrim p = nullptr, bare = nullptr;  // bare has no surface contents
  KtSurfContents *one = nullptr;
  int owner = 0;
  void *record = nullptr;
};

TEST_F(SurfObjects, GetAndResetFollowTheRecordsLayout) {
  ASSERT_EQ(KiSurfPropertySetCallBack(a, 23, reinterpret_cast<KtFunc>(SetSeven)), KI_STATUS_OK);
  // A cell pointing at owner marks an answer that was not written: if the get leaves the cell
  // alone, both type and pointer still match this one.
  const KtData untouched = velum_test::Cell(&owner);
  struct Case { KtPrim prim; KtNat32 id; KtStatus get, reset; KtNat32 type; const void *ptr; };
  const Case cases[] = {
      {p, a, KI_STATUS_OK, KI_STATUS_OK, KI_TYPE_GENERIC_PTR, record},  // stored at offset 0
      {p, b, KI_STATUS_OK, KI_STATUS_OK, KI_TYPE_NAT32_PTR, nullptr},   // the zero default
      {p, 0x27F, KI_STATUS_OK, KI_STATUS_OK, KI_TYPE_NAT32_PTR, nullptr},  // undeclared: the same
      {p, e, KI_STATUS_OK, KI_STATUS_FAIL, untouched.type, &owner},     // no face-edge layout
      {bare, a, KI_STATUS_OK, KI_STATUS_OK, untouched.type, &owner},    // no surface contents
  };
  // Each row starts from a fresh copy of the marked cell. A null ptr in a row means that the
  // answer must be eight zero bytes, wherever they are kept.
  for (const Case &c : cases) {
    KtData cell = untouched;
    EXPECT_EQ(KiSurfObjGetEntityProperty(c.prim, record, c.id, &cell), c.get) << c.id;
    EXPECT_EQ(cell.type, c.type) << c.id;
    if (c.ptr) EXPECT_EQ(cell.value.ptr, c.ptr) << c.id;
    else EXPECT_EQ(std::memcmp(cell.value.ptr, std::array<char, 8>{}.data(), 8), 0) << c.id;
    EXPECT_EQ(KiSurfObjResetSurfProperty(c.prim, record, c.id), c.reset) << c.id;
  }
  // The call-back was registered after the fixture had made the record, so the 7 can only come
  // from a reset.
  EXPECT_EQ(FloatAt(record, 0), 7.0f);  // only the reset of the stored a ran the create
}

TEST_F(SurfObjects, SetUnitesConvertsAndDestroySubtracts) {
  const float v = 3.5f;
  const double w = -0.25;
  const KtData fv = velum_test::Cell(const_cast<float *>(&v)), dw = velum_test::Cell(const_cast<double *>(&w));
  // A cell that is present but holds a null pointer, as opposed to no cell at all.
  const KtData none = velum_test::Cell(nullptr);
  EXPECT_EQ(KiSurfObjSetEntityProperty(nullptr, &owner, &record, a, &fv), KI_STATUS_FAIL);
  EXPECT_EQ(KiSurfObjSetEntityProperty(p, &owner, &record, a, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiSurfObjSetEntityProperty(p, &owner, &record, a, &none), KI_STATUS_FAIL);
  EXPECT_EQ(KiSurfObjSetEntityProperty(p, &owner, &record, e, &none), KI_STATUS_FAIL);
  // Setting b would need a conversion, unlike setting a, which is already stored.
  EXPECT_EQ(KiSurfObjSetEntityProperty(p, nullptr, &record, b, &dw), KI_STATUS_FAIL);  // no owner to convert for
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), one);  // refusals change nothing
  // A primitive without surface contents accepts the set and stays without them: no union is begun
  // for it.
  EXPECT_EQ(KiSurfObjSetEntityProperty(bare, &owner, &record, a, &fv), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveGetSurfContents(bare), nullptr);
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &owner, &record, a, &fv), KI_STATUS_OK);
  EXPECT_EQ(FloatAt(record, 0), v);
  // b has no storage yet: the contents grow, the record converts, a moves to 8.
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &owner, &record, b, &dw), KI_STATUS_OK);
  const KtNat32 both[] = {a, b};
  KtSurfContents *two = KiSurfContentsMatch(2, both);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), two);
  EXPECT_EQ(FloatAt(record, KiSurfContentsFindOffset(two, a)), v);
  double read = 0;
  std::memcpy(&read, static_cast<char *>(record) + KiSurfContentsFindOffset(two, b), sizeof read);
  EXPECT_EQ(read, w);
  // The face-edge kind enters through the conversion call-back of its property 1.
  ASSERT_EQ(KiSurfPropertySetCallBack(e, 27, reinterpret_cast<KtFunc>(EdgeConvert)), KI_STATUS_OK);
  // The edge record is still null here. The set adds e to the contents, the call-back makes the
  // record, and the value is then written into it.
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &g_edge_owner, &g_edge_record, e, &fv), KI_STATUS_OK);
  ASSERT_NE(g_edge_record, nullptr);
  EXPECT_EQ(FloatAt(g_edge_record, KiSurfContentsFindOffset(KiPrimitiveGetSurfContents(p), e)), v);
  ASSERT_EQ(g_converts.size(), 1u);
  EXPECT_EQ(g_converts[0].id, e);
  EXPECT_EQ(g_converts[0].remove, 0u);
  // With all, only the conversion call-back runs; without, the property leaves.
  g_converts.clear();
  KtSurfContents *three = KiPrimitiveGetSurfContents(p);
  EXPECT_EQ(KiSurfObjDestroyEntityProperty(p, e, 1), KI_STATUS_OK);
  // The same pointer as before, so e is still part of the contents.
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), three);
  ASSERT_EQ(g_converts.size(), 1u);
  EXPECT_EQ(g_converts[0].id, e);
  g_converts.clear();
  EXPECT_EQ(KiSurfObjDestroyEntityProperty(p, e, 0), KI_STATUS_OK);
  // Interned contents again: without e the set is a and b, hence the same pointer as two.
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), two);
  ASSERT_EQ(g_converts.size(), 1u);
  EXPECT_EQ(g_converts[0].remove, 1u);
  EXPECT_EQ(g_edge_record, nullptr);
  // Declared but not part of the contents, so destroying it succeeds and changes nothing.
  const KtNat32 unstored = KiFaceLoopDeclareSurfProperty("t:c", KI_TYPE_FLOAT, 1);
  EXPECT_EQ(KiSurfObjDestroyEntityProperty(p, unstored, 0), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), two);
  EXPECT_EQ(KiSurfObjDestroyEntityProperty(nullptr, a, 0), KI_STATUS_FAIL);
  // Contents first, then the record converted from two, so that TearDown finds the two in step.
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, one), KI_STATUS_OK);
  EXPECT_EQ(KiSurfObjCreate(p, &owner, &record, a, two), KI_STATUS_OK);  // back to the fixture's layout
}

}  // namespace
