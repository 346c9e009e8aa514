// The module's entry and call-backs, intersection records and lists, and
// the ray pick's tests against hand-placed squares: ordering, the
// parallel and edge tolerances, sidedness, ties, the status word and the
// hit call-backs of processing.
#include <cstring>

#include "ki/transform.h"
#include "select_fixture.h"

namespace select_test {
namespace {

TEST(SelectEntry, AnswersTheModuleQueries) {
  KtData a{};
  ASSERT_EQ(KiEntryGeometrySelection(3, &a), 0u);
  EXPECT_EQ(a.value.i32, 4);
  ASSERT_EQ(KiEntryGeometrySelection(4, &a), 0u);
  EXPECT_EQ(a.value.n32, 16u);
  ASSERT_EQ(KiEntryGeometrySelection(6, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiselect");
  ASSERT_EQ(KiEntryGeometrySelection(16, &a), 0u);
  EXPECT_EQ(a.value.boolean, 1);
  for (KtNat32 query : {1u, 2u, 7u, 8u}) {  // control set and get, purge, execute
    // The cell goes in with a type of 99, so the zero type read back proves that the entry clears
    // the cell for these queries and does not merely leave it alone.
    a = Cell(99);
    EXPECT_EQ(KiEntryGeometrySelection(query, &a), 0u);
    EXPECT_EQ(a.type, 0u) << query;
  }
}

TEST_F(SelectTest, CallBacksAnswerTheirFunctions) {
  const struct {
    KtNat32 id;
    void *function;
  } rows[] = {
      {0x100400u, reinterpret_cast<void *>(&KiIntersectionProcess)},
      {0x100401u, reinterpret_cast<void *>(&KiIntersectionPickRay)},
      {0x100402u, reinterpret_cast<void *>(&KiIntersectionSetData)},
      {0x100403u, reinterpret_cast<void *>(&KiIntersectionGetData)},
      {0x100404u, reinterpret_cast<void *>(&KiIntersectionDestroy)},
      {0x100405u, reinterpret_cast<void *>(&KiIntersectionCreate)},
      {0x100406u, reinterpret_cast<void *>(&KiIntersectionReferenceRemove)},
      {0x100407u, reinterpret_cast<void *>(&KiIntersectionReferenceDestroy)},
      {0x100408u, reinterpret_cast<void *>(&KiIntersectionReferenceCreate)},
      {0x100409u, reinterpret_cast<void *>(&KiIntersectionReferenceAppend)},
      {0x10040Au, reinterpret_cast<void *>(&KiPrimitivePick)},
  };
  // Getting a call-back by its id must give the very address the linked function has.
  for (const auto &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // One past the last id of the table: an id with no function answers null.
  EXPECT_EQ(KiCallBackGet(0x10040Bu), nullptr);
  // A call-back already bound here cannot be replaced. The get that follows shows that the refused
  // set left the binding as it was.
  EXPECT_EQ(KiCallBackSet(0x100401u, reinterpret_cast<void *>(&KiPrimitivePick)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(0x100401u), reinterpret_cast<void *>(&KiIntersectionPickRay));
}

// Each kind: what a set stores and what a get answers, by the kind table.
TEST_F(SelectTest, DataKindsWidenAndNarrow) {
  KtIntersection *r = KiIntersectionCreate();
  ASSERT_NE(r, nullptr);
  KtIntersection zero{};
  // A new record is zero in all its bytes, so its primitive, its destroy call-back and its user
  // cell start out null. Code that fills a record may rely on this and set only what it has.
  EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0);
  KtData v = Cell(0);  // the set does not look at the type
  // One third has no exact float, so the two gets below tell the paths apart: the double kind must
  // return the stored value bit for bit, the float kind the same value narrowed.
  v.value.d[0] = 1.0 / 3, v.value.d[1] = -2.5, v.value.d[2] = 1e10;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_POINT_DOUBLE, &v), 0u);
  KtData g{};
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_POINT_DOUBLE, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_DOUBLE_POINT));
  EXPECT_EQ(g.value.d[0], 1.0 / 3);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_POINT, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_POINT));
  EXPECT_EQ(g.value.f[0], KtFloat(1.0 / 3));
  EXPECT_EQ(g.value.f[2], 1e10f);
  v.value.f[0] = 0.1f, v.value.f[1] = 0.2f, v.value.f[2] = 0.3f;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_POINT, &v), 0u);
  EXPECT_EQ(r->point[0], double(0.1f));  // widened, not rounded to 0.1
  v.value.f32 = 0.7f;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_DISTANCE, &v), 0u);
  EXPECT_EQ(r->distance, double(0.7f));
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_DISTANCE, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(g.value.f32, 0.7f);
  // The normal is kept in float, unlike the point and the distance. 0.6 set as a double comes back
  // through the double kind as double(0.6f), which differs from 0.6, so precision lost in the set
  // does not return.
  v.value.d[0] = 0.6, v.value.d[1] = 0, v.value.d[2] = -0.8;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_NORMAL_DOUBLE, &v), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_NORMAL, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_VECTOR));
  EXPECT_EQ(g.value.f[0], 0.6f);
  EXPECT_EQ(g.value.f[2], -0.8f);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_NORMAL_DOUBLE, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_DOUBLE_VECTOR));
  EXPECT_EQ(g.value.d[0], double(0.6f));
  KtData user = Cell(KI_TYPE_COLOUR);
  // User data is held as a whole cell with its own type. The reserved word is filled too, because
  // the memcmp below compares the entire cell and would show a set that copied only type and
  // value.
  user.reserved = 5, user.value.f[0] = 0.25f, user.value.f[2] = 4;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_USER_DATA, &user), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_USER_DATA, &g), 0u);
  EXPECT_EQ(std::memcmp(&g, &user, sizeof g), 0);
  v.value.ptr = &user;
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_PRIMITIVE, &v), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_PRIMITIVE, &g), 0u);
  EXPECT_EQ(g.type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(g.value.ptr, &user);
  // The pointer stored above is the address of a cell and no real primitive, so it is taken out
  // before the record goes on to be destroyed.
  r->primitive = nullptr;

  // The type is made nonzero first, so that the check after the refused get shows the type being
  // reset to 0. A caller that ignores the status then does not find a stale type.
  g = Cell(KI_TYPE_FLOAT);
  EXPECT_EQ(KiIntersectionGetData(r, 7, &g), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(g.type, 0u);
  EXPECT_EQ(KiIntersectionSetData(r, 7, &v), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiIntersectionGetData(nullptr, 0, &g), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiIntersectionGetData(r, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiIntersectionSetData(nullptr, 0, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiIntersectionDestroy(r), 0u);
  EXPECT_EQ(KiIntersectionDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

int g_destroyed = 0;
// Counts the call and leaves the record alone. The counter is shared by several tests, so each
// sets it to 0 before the part it measures.
KtStatus CountDestroy(KtIntersection *) {
  ++g_destroyed;
  return KI_STATUS_OK;
}

TEST_F(SelectTest, ListsDestroyTheirRecordsOnlyWhenAsked) {
  KtIntersection *r[3];
  _gref *list = nullptr;
  for (auto &x : r) {
    x = KiIntersectionCreate();
    ASSERT_NE(x, nullptr);
    x->destroy = CountDestroy;
    // Append returns the head of the list, which must be kept: the first append starts from null.
    list = KiIntersectionReferenceAppend(list, KiIntersectionReferenceCreate(x));
  }
  _gref *first = nullptr;
  // Remove takes the head off, hands it out through the second argument and returns what is left,
  // here the nodes of r[1] and r[2].
  list = KiIntersectionReferenceRemove(list, &first);  // the first appended
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->item, r[0]);
  g_destroyed = 0;
  // With 0 only the list node goes and the record lives on, still owned by the caller. With 1 the
  // records go with their nodes, which gives the count of 2. r[0] is therefore destroyed by hand
  // at the end, making 3.
  EXPECT_EQ(KiIntersectionReferenceDestroy(first, 0), 0u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(KiIntersectionReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(KiIntersectionDestroy(r[0]), 0u);
  EXPECT_EQ(g_destroyed, 3);
}

TEST_F(SelectTest, RayPickSortsHitsWithPointsAndNormals) {
  KtPrim low = Add(Square(1)), high = Add(Square(2));
  const KtDouble o[3] = {0.25, -0.5, 5}, d[3] = {0, 0, -2};  // not unit: t in its lengths
  const auto hits = PickRay(o, d);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].primitive, high);
  EXPECT_EQ(hits[1].primitive, low);
  // Distances are in multiples of d, whose length is 2. From z = 5 the square at z = 2 is 3 away,
  // 3 / 2 = 1.5, and the one at z = 1 is 4 away, 4 / 2 = 2. The point is origin + t * d: 5 - 2 * 2
  // = 1.
  EXPECT_DOUBLE_EQ(hits[0].distance, 1.5);
  EXPECT_DOUBLE_EQ(hits[1].distance, 2.0);
  EXPECT_DOUBLE_EQ(hits[1].point[0], 0.25);
  EXPECT_DOUBLE_EQ(hits[1].point[1], -0.5);
  EXPECT_DOUBLE_EQ(hits[1].point[2], 1.0);
  // Only the size of z is checked, so the normal may point to either side of the square.
  EXPECT_FLOAT_EQ(std::fabs(hits[0].normal[2]), 1.0f);
  EXPECT_FLOAT_EQ(hits[0].normal[0], 0.0f);
  // From z = 5 upwards both squares lie behind the origin, and crossings at negative t are no
  // hits.
  const KtDouble away[3] = {0, 0, 1};
  EXPECT_TRUE(PickRay(o, away).empty());
}

// Rays at the square z = 1 from just above it: the parallel limit is on
// n . d (1e-4), the edge tolerance relative (1e-5) on the crossing.
TEST_F(SelectTest, ParallelAndEdgeTolerances) {
  Soup s = Square(1);  // and a far triangle, so the mesh's box reaches past the edge x = 1
  s.vertices.insert(s.vertices.end(), {{3, -2, 1}, {4, -2, 1}, {4, 2, 1}});
  // The added vertices follow the square's own four, so their indices start at 4.
  s.indices.insert(s.indices.end(), {4, 5, 6});
  Add(s);
  // Both slanted rays would cross the plane at t = 0.5 and x = 0, well inside the square: 2.5e-5 /
  // 5e-5 and 1e-4 / 2e-4 are both 0.5. They differ only in n . d, on either side of the 1e-4
  // limit, so nothing but the parallel test can decide between them.
  const struct {
    const char *what;
    KtDouble o[3], d[3];
    bool hit;
  } cases[] = {
      {"in the plane", {0, 0, 1}, {1, 0, 0}, false},
      {"n.d 5e-5", {-0.5, 0, 1 + 2.5e-5}, {1, 0, -5e-5}, false},
      {"n.d 2e-4", {-0.5, 0, 1 + 1e-4}, {1, 0, -2e-4}, true},
      {"on the edge x = 1", {1, 0.3, 3}, {0, 0, -1}, true},
      {"1e-6 past the edge", {1 + 1e-6, 0.3, 3}, {0, 0, -1}, true},
      {"on a corner", {-1, -1, 3}, {0, 0, -1}, true},
      {"1e-3 past the edge", {1.001, 0.3, 3}, {0, 0, -1}, false},
  };
  // The count is compared exactly, so a crossing on an edge or corner must give one record and not
  // one per triangle touching it. The far triangle begins at x = 3 and is met by none of these
  // rays.
  for (const auto &c : cases) EXPECT_EQ(PickRay(c.o, c.d).size(), c.hit ? 1u : 0u) << c.what;
}

TEST_F(SelectTest, SingleSidedPolygonsAreHitFromTheFrontOnly) {
  Add(Square(1), false);  // faces +z
  const KtDouble down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
  const KtDouble above[3] = {0.1, 0.1, 3}, below[3] = {0.1, 0.1, -3}, in_plane[3] = {0.1, 0.1, 1};
  EXPECT_EQ(PickRay(above, down).size(), 1u);
  EXPECT_TRUE(PickRay(below, up).empty());
  // An origin lying in the plane itself, at distance 0, gives no hit on a single-sided square.
  EXPECT_TRUE(PickRay(in_plane, down).empty());
  Add(Square(-1), true);
  // Going up from z = -3 the ray meets both squares from behind. The one at z = -1 is 2 away and
  // counts; the single-sided one at z = 1 is passed over.
  const auto hits = PickRay(below, up);  // the two-sided one, from behind
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hits[0].distance, 2.0);
}

TEST_F(SelectTest, OfEqualDistancesTheLaterPrimitiveComesFirst) {
  KtPrim a = Add(Square(1)), b = Add(Square(1)), c = Add(Square(0));
  const KtDouble o[3] = {0, 0, 4}, d[3] = {0, 0, -1};
  const auto hits = PickRay(o, d);
  ASSERT_EQ(hits.size(), 3u);
  // a and b coincide at distance 3 and come out in the reverse of the order they were added; c, at
  // distance 4, follows. Sorting is by distance first, and the order of adding matters only in a
  // tie.
  EXPECT_EQ(hits[0].primitive, b);
  EXPECT_EQ(hits[1].primitive, a);
  EXPECT_EQ(hits[2].primitive, c);
}

TEST_F(SelectTest, PickRayRefusesBadArguments) {
  Add(Square(1));
  const KtDouble o[3] = {0, 0, 4}, d[3] = {0, 0, -1};
  // The output starts at a sentinel, so it shows whether a call wrote to it: a refused pick leaves
  // it alone, while a pick that succeeds without hits stores null.
  _gref sentinel{}, *list = &sentinel;
  int reserved = 0;
  EXPECT_EQ(KiIntersectionPickRay(o, d, &reserved, &list), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(list, &sentinel);
  EXPECT_EQ(KiIntersectionPickRay(o, d, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  KiPrimitiveListSet(nullptr);  // no input list: no hits, no failure
  EXPECT_EQ(KiIntersectionPickRay(o, d, nullptr, &list), 0u);
  EXPECT_EQ(list, nullptr);
  // The pick reads its primitives from the list set here and not from an argument, so the
  // fixture's own list has to be put back.
  KiPrimitiveListSet(list_);
}

// A transformed primitive is tested through its expansion, where it is.
TEST_F(SelectTest, TransformedPrimitivesAreHitWhereTheyAre) {
  KtPrim p = Add(Square(1));
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  const KtDouble move[3] = {5, 0, 0};
  ASSERT_EQ(KiTransformTranslate(t, move), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  // The flag is or-ed in so that the primitive's other flags are kept.
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_TRANSFORMED);
  // Moved by 5, the square covers x from 4 to 6. The ray at 5.5 meets it there, and the ray at 0
  // would meet only the place it was moved from.
  const KtDouble d[3] = {0, 0, -1}, there[3] = {5.5, 0, 3}, here[3] = {0, 0, 3};
  const auto hits = PickRay(there, d);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].primitive, p);
  EXPECT_DOUBLE_EQ(hits[0].distance, 2.0);
  EXPECT_TRUE(PickRay(here, d).empty());
}

// Picks never clear the status word: an interrupt another thread set stops
// the pick after the primitive in hand and is still there after it.
TEST_F(SelectTest, AnInterruptStopsThePickAndSurvivesIt) {
  // The ray crosses all three squares, so the number of hits tells how many primitives the pick
  // got through.
  for (int i = 0; i < 3; ++i) Add(Square(KtFloat(i)));
  const KtDouble o[3] = {0, 0, 4}, d[3] = {0, 0, -1};
  KtNat32 *word = StatusWord();
  ASSERT_NE(word, nullptr);
  *word = 0x1;  // another bit: the pick runs whole and leaves it
  EXPECT_EQ(PickRay(o, d).size(), 3u);
  EXPECT_EQ(*word, 0x1u);
  *word = KI_SELECT_INTERRUPTED;
  // The bit is set before the pick starts, yet one hit comes back: the first primitive is still
  // tested before the pick stops.
  EXPECT_EQ(PickRay(o, d).size(), 1u);
  EXPECT_EQ(*word, KI_SELECT_INTERRUPTED);
}

struct Seen {
  int calls = 0;
  KtPrim primitive = nullptr;
  bool vertex = false;
  double origin_z = 0;
};
Seen g_seen;
bool g_interrupt_on_hit = false;

// Notes what Process passed in and writes a colour into the record's user data, so the test can
// see that the call-back received the listed record itself. The interrupt is or-ed in to keep the
// other bits of the status word.
KtStatus RecordHit(KtIntersection *record, const KtDouble origin[3], const KtDouble[3], KtPrim primitive, KtVert vertex) {
  ++g_seen.calls;
  g_seen.primitive = primitive;
  g_seen.vertex = vertex != nullptr;
  g_seen.origin_z = origin[2];
  KtData colour = Cell(KI_TYPE_COLOUR);
  colour.value.f[0] = 0.5f;
  KiIntersectionSetData(record, KI_INTERSECTION_USER_DATA, &colour);
  if (g_interrupt_on_hit) *StatusWord() |= KI_SELECT_INTERRUPTED;
  return KI_STATUS_OK;
}

TEST_F(SelectTest, ProcessCallsTheHitCallBackOnEachRecordsPrimitive) {
  KtPrim a = Add(Square(1));
  Add(Square(0));
  Add(Square(-1));
  const KtDouble o[3] = {0.3, 0.3, 4}, d[3] = {0, 0, -1};
  _gref *list = nullptr;
  ASSERT_EQ(KiIntersectionPickRay(o, d, nullptr, &list), 0u);
  ASSERT_EQ(Records(list).size(), 3u);
  g_seen = {};
  g_interrupt_on_hit = false;
  // Process also puts CountDestroy into the records, which did not have it from the pick. It takes
  // effect only when the list is destroyed at the end.
  EXPECT_EQ(KiIntersectionProcess(o, d, list, RecordHit, CountDestroy), 0u);
  EXPECT_EQ(g_seen.calls, 3);
  EXPECT_TRUE(g_seen.vertex);
  EXPECT_EQ(g_seen.origin_z, 4.0);
  KtIntersection *nearest = Records(list)[0];
  EXPECT_EQ(nearest->primitive, a);
  EXPECT_EQ(nearest->user.type, KtNat32(KI_TYPE_COLOUR));
  EXPECT_EQ(nearest->user.value.f[0], 0.5f);
  // the interrupt a call-back sets stops the walk and stays set
  g_seen = {};
  g_interrupt_on_hit = true;
  // The same list is processed a second time. Being interrupted is not a failure: the status is
  // still 0, and only the count of 1 shows that the walk ended early.
  EXPECT_EQ(KiIntersectionProcess(o, d, list, RecordHit, CountDestroy), 0u);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(*StatusWord() & KI_SELECT_INTERRUPTED, KI_SELECT_INTERRUPTED);
  g_interrupt_on_hit = false;
  g_destroyed = 0;
  EXPECT_EQ(KiIntersectionReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(g_destroyed, 3);  // the destroy call-back Process installed
  // An empty list is a success with nothing to call, and the destroy call-back may be null.
  EXPECT_EQ(KiIntersectionProcess(o, d, nullptr, RecordHit, nullptr), 0u);
}

// Does nothing but fail, so the status Process returns can be traced to it.
KtStatus FailingHit(KtIntersection *, const KtDouble[3], const KtDouble[3], KtPrim, KtVert) {
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}

// A hit call-back that fails (a probe without its solution) is not
// reported as success.
TEST_F(SelectTest, ProcessReportsAFailingHitCallBack) {
  Add(Square(1));
  const KtDouble o[3] = {0.3, 0.3, 4}, d[3] = {0, 0, -1};
  _gref *list = nullptr;
  ASSERT_EQ(KiIntersectionPickRay(o, d, nullptr, &list), 0u);
  EXPECT_EQ(KiIntersectionProcess(o, d, list, FailingHit, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A failed Process leaves the list with the caller, who still has to destroy it together with
  // its records.
  EXPECT_EQ(KiIntersectionReferenceDestroy(list, 1), 0u);
}

}  // namespace
}  // namespace select_test
