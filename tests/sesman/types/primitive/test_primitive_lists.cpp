// Primitive-list sets, key numbering and list edits on the real geometry
// model: member lists spliced into and cut out of one chain in slot
// order, growth, transfer with the list-0 word, the invalidate hook, the
// four edit operations, the protection of what a replace keeps, and the
// destruction of a group that holds one primitive twice.
#include <gtest/gtest.h>

#include <vector>

#include "sesman/core/sesman_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/primitive_list/plist_sets.h"

namespace {

// Walks the chain through its references and keeps the bare primitive pointers, so comparing the
// result with Of() checks membership and order at once. A null list gives an empty vector, which
// the case that removes the last member relies on.
std::vector<KtPrim> Order(KtPrimRef list) {
  std::vector<KtPrim> out;
  kv_sn_prim_each(list, [&](KtPrimRef n) { out.push_back(n->primitive); });
  return out;
}

// All six primitives are made with the same arguments, so only their addresses tell them apart,
// and every order check below compares pointers rather than shapes.
class PrimitiveLists : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    for (auto &p : prims) p = Polygon();
  }
  // The hook outlives a test, and RecordChange writes through g_list_calls into a vector local to
  // one test, so it is taken out here before the next test runs. The fixture then destroys each
  // primitive still in prims. A test whose calls already destroyed some must set those entries to
  // null first, or they would be destroyed a second time.
  void TearDown() override {
    kv_sn_primitive_set_invalidate_hook(nullptr);
    for (KtPrim p : prims)
      if (p) KiPrimitiveDestroy(p);
    SesmanTest::TearDown();
  }
  static KtPrim Polygon() { return kv_sn_geometry_create(KI_GEOMETRY_KIND_RECTANGLE, 0, 1, 1, 0, 0, nullptr); }
  // Makes new references on each call, so one primitive can stand in several lists, or twice in
  // one. No indices give a null list.
  KtPrimRef List(std::initializer_list<int> which) {
    KtPrimRef list = nullptr;
    for (int k : which) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims[k]));
    return list;
  }
  std::vector<KtPrim> Of(std::initializer_list<int> which) {
    std::vector<KtPrim> out;
    for (int k : which) out.push_back(prims[k]);
    return out;
  }
  KtPrim prims[6]{};
};

TEST_F(PrimitiveLists, MembersFollowInSlotOrderInTheCombinedList) {
  KvSnPlistSet set{};
  KtInt32 changed = -1;
  // The set starts with no slots, and placing a list in slot 3 makes five of them.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 3, List({0, 1}), &changed), 0u);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(set.count, 5u);
  EXPECT_EQ(Order(set.combined), Of({0, 1}));
  // Slot 1 lies below slot 3, so its member is spliced in ahead of 0 and 1 although it came later.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 1, List({2}), &changed), 0u);
  EXPECT_EQ(Order(set.combined), Of({2, 0, 1}));
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 4, List({3}), &changed), 0u);
  EXPECT_EQ(Order(set.combined), Of({2, 0, 1, 3}));
  // An equal list changes nothing; a different one takes the slot's place.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 3, List({0, 1}), &changed), 0u);
  EXPECT_EQ(changed, 0);
  // The pair 0, 1 is cut out and 4 takes its place between the members of slots 1 and 4, giving 2,
  // 4, 3.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 3, List({4}), &changed), 0u);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Order(set.combined), Of({2, 4, 3}));
  // Slot 12 grows the array to 15.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 12, List({5}), nullptr), 0u);
  EXPECT_EQ(set.count, 15u);
  EXPECT_EQ(Order(set.combined), Of({2, 4, 3, 5}));
  // The member comes out of the middle of the chain, so 2 and 3 have to be joined again behind it.
  // The extracted list now belongs to the caller. Destroying it with 0 frees the references only,
  // as TearDown still destroys the primitives.
  KtPrimRef middle = kv_sn_plist_extract_list(&set, 3);
  EXPECT_EQ(Order(middle), Of({4}));
  EXPECT_EQ(Order(set.combined), Of({2, 3, 5}));
  KiPrimitiveReferenceDestroy(middle, 0);
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 1, nullptr, &changed), 0u);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(set.slots[1], nullptr);
  EXPECT_EQ(kv_sn_plist_extract_list(&set, 1), nullptr);
  // A slot past the 15 in the array answers null, just like the emptied slot 1 above.
  EXPECT_EQ(kv_sn_plist_extract_list(&set, 99), nullptr);
  EXPECT_EQ(kv_sn_plist_set_clear(&set), 0u);
}

TEST_F(PrimitiveLists, TheOnlyMemberComesOutWhole) {
  KvSnPlistSet set{};
  // One member makes up the whole chain, so there is no neighbour on either side to join when it
  // is cut out, and the head itself has to become null.
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 0, List({0, 1, 2}), nullptr), 0u);
  KtPrimRef all = kv_sn_plist_extract_list(&set, 0);
  EXPECT_EQ(set.combined, nullptr);
  EXPECT_EQ(Order(all), Of({0, 1, 2}));
  KiPrimitiveReferenceDestroy(all, 0);
  EXPECT_EQ(kv_sn_plist_set_clear(&set), 0u);
}

TEST_F(PrimitiveLists, TransferMovesAMemberAndSlotZerosWord) {
  KvSnPlistSet a{}, b{};
  int word = 0;
  ASSERT_EQ(kv_sn_plist_replace_list(&a, 0, List({0}), nullptr), 0u);
  a.list0_word = &word;
  ASSERT_EQ(kv_sn_plist_replace_list(&b, 2, List({1}), nullptr), 0u);
  // A set cannot be both source and destination; the call is refused and the member stays for the
  // real transfer that follows.
  EXPECT_EQ(kv_sn_plist_transfer_list(&a, &a, 0), KI_STATUS_BAD_ARGUMENT);
  // Slot 0 comes before slot 2, so the moved primitive 0 lands ahead of 1 in the combined list of
  // b. The word pointer goes along, leaving null in a.
  ASSERT_EQ(kv_sn_plist_transfer_list(&a, &b, 0), 0u);
  EXPECT_EQ(a.combined, nullptr);
  EXPECT_EQ(a.list0_word, nullptr);
  EXPECT_EQ(b.list0_word, &word);
  EXPECT_EQ(Order(b.combined), Of({0, 1}));
  // With no source set the destination slot is emptied: 0, 1 loses the member of slot 2 and
  // becomes 0.
  ASSERT_EQ(kv_sn_plist_transfer_list(nullptr, &b, 2), 0u);
  EXPECT_EQ(Order(b.combined), Of({0}));
  EXPECT_EQ(kv_sn_plist_set_clear(&a), 0u);
  EXPECT_EQ(kv_sn_plist_set_clear(&b), 0u);
}

// The hook's signature has no room for caller data, so RecordChange finds the test's vector
// through this pointer. It must be set before an invalidate can reach the hook.
std::vector<std::pair<KtPrim, KtNat32>> *g_list_calls = nullptr;
KtStatus RecordChange(KtPrim p, KtNat32 changes) {
  g_list_calls->push_back({p, changes});
  return 0;
}

TEST_F(PrimitiveLists, InvalidateReachesTheHookForEachPrimitiveOfTheMember) {
  std::vector<std::pair<KtPrim, KtNat32>> calls;
  g_list_calls = &calls;
  KvSnPlistSet set{};
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 1, List({0, 1}), nullptr), 0u);
  ASSERT_EQ(kv_sn_plist_replace_list(&set, 2, List({2}), nullptr), 0u);
  EXPECT_EQ(kv_sn_plist_invalidate(&set, 1, 7), 0u);  // no hook: nothing to tell
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(kv_sn_primitive_set_invalidate_hook(RecordChange), 0u);
  // Only slot 1 is named, so primitive 2 in slot 2 must not turn up among the calls.
  EXPECT_EQ(kv_sn_plist_invalidate(&set, 1, 7), 0u);
  EXPECT_EQ(calls, (std::vector<std::pair<KtPrim, KtNat32>>{{prims[0], 7}, {prims[1], 7}}));
  // Slot 3 holds no list, and that is an error here, whereas a missing hook above was not.
  EXPECT_EQ(kv_sn_plist_invalidate(&set, 3, 7), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_primitive_invalidate(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_plist_set_clear(&set), 0u);
}

TEST_F(PrimitiveLists, KeysAreNumberedFromFiveForGood) {
  EXPECT_EQ(kv_sn_plist_convert_index_to_id(0x1000), 5u);
  EXPECT_EQ(kv_sn_plist_convert_index_to_id(0x2000), 6u);
  EXPECT_EQ(kv_sn_plist_convert_index_to_id(0x3000), 7u);
  EXPECT_EQ(kv_sn_plist_convert_index_to_id(0x1000), 5u);
}

TEST_F(PrimitiveLists, EditsReplaceAddRemoveAndToggle) {
  // Each row gives the cell before, the list handed in, the operation and the cell after. Toggling
  // 0, 1 with 1, 3 takes out 1, which is in both, and appends 3, giving 0, 3. Adding 1, 2, 3 to 0,
  // 1 skips the 1 already there. Adding only members already present is refused with nothing
  // changed.
  struct Case {
    std::initializer_list<int> cell, given;
    KtNat32 operation;
    std::initializer_list<int> after;
    KtStatus status;
    KtInt32 changed;
  } const cases[] = {
      {{}, {0, 1}, KV_SN_EDIT_REPLACE, {0, 1}, 0, 1},
      {{0, 1}, {0, 1}, KV_SN_EDIT_REPLACE, {0, 1}, 0, 0},
      {{0, 1}, {2}, KV_SN_EDIT_REPLACE, {2}, 0, 1},
      {{0, 1}, {1, 2, 3}, KV_SN_EDIT_ADD, {0, 1, 2, 3}, 0, 1},
      {{0, 1}, {1, 0}, KV_SN_EDIT_ADD, {0, 1}, KI_STATUS_BAD_ARGUMENT, 0},
      {{0, 1, 2}, {2, 0}, KV_SN_EDIT_REMOVE, {1}, 0, 1},
      {{0, 1, 2}, {2}, KV_SN_EDIT_REMOVE, {0, 1}, 0, 1},
      {{0}, {0}, KV_SN_EDIT_REMOVE, {}, 0, 1},
      {{0, 1}, {1, 3}, KV_SN_EDIT_TOGGLE, {0, 3}, 0, 1},
      {{0}, {0, 3}, KV_SN_EDIT_TOGGLE, {3}, 0, 1},
  };
  for (const Case &c : cases) {
    KtPrimRef cell = List(c.cell);
    // Starts at -1, which no row expects, so a call that never writes the flag fails the check.
    KtInt32 changed = -1;
    // The given list is handed over to the edit: nothing here destroys it afterwards, unlike the
    // filter list in the filtering test.
    EXPECT_EQ(kv_sn_prim_list_edit_list(&cell, c.operation, List(c.given), nullptr, &changed), c.status);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(Order(cell), Of(c.after));
    KiPrimitiveReferenceDestroy(cell, 0);
  }
  // No list empties the cell on a replace only.
  KtPrimRef cell = List({0});
  KtInt32 changed = -1;
  EXPECT_EQ(kv_sn_prim_list_edit_list(&cell, KV_SN_EDIT_ADD, nullptr, nullptr, &changed), 0u);
  EXPECT_EQ(Order(cell), Of({0}));
  EXPECT_EQ(kv_sn_prim_list_edit_list(&cell, KV_SN_EDIT_REPLACE, nullptr, nullptr, &changed), 0u);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(changed, 1);
}

TEST_F(PrimitiveLists, AReplaceThatDestroysKeepsWhatTheNewListHolds) {
  KtPrimRef cell = List({0, 1});
  // Primitive 0 is only in the old list and goes with it, while 1 is in both and must survive the
  // destruction of the old list.
  ASSERT_EQ(kv_sn_prim_list_edit_list(&cell, KV_SN_EDIT_REPLACE | KV_SN_EDIT_DESTROY, List({1, 2}), nullptr, nullptr),
            0u);
  prims[0] = nullptr;  // destroyed with the old list
  EXPECT_EQ(Order(cell), Of({1, 2}));
  // The kept one is alive and unprotected: it can be destroyed now.
  EXPECT_FALSE(KiPrimitiveGetFlags(prims[1]) & KI_PRIM_FLAG_PROTECTED);
  KtFloat b[6];
  EXPECT_EQ(KiPrimitiveGetBounds(prims[1], b), 0u);
  KiPrimitiveReferenceDestroy(cell, 0);
}

TEST_F(PrimitiveLists, FilteringDropsWhatTheFilterHolds) {
  // The cell is edited in place, but the filter stays the caller's, so both are destroyed at the
  // end.
  KtPrimRef cell = List({0, 1, 2});
  KtPrimRef filter = List({1});
  KtInt32 removed = -1;
  EXPECT_EQ(kv_sn_prim_list_filter_selection(&cell, filter, &removed), 0u);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(Order(cell), Of({0, 2}));
  KiPrimitiveReferenceDestroy(cell, 0);
  KiPrimitiveReferenceDestroy(filter, 0);
}

TEST_F(PrimitiveLists, AGroupHoldingAPrimitiveTwiceDestroysItOnce) {
  // Primitive 0 is reached through two references of the group, so a walk that destroyed one
  // primitive per reference would free it twice.
  KtPrim group = KiPrimitiveCreateGroup(List({0, 0, 1}));
  ASSERT_NE(group, nullptr);
  KtPrimRef outer = List({2});
  outer = KiPrimitiveReferenceAppend(outer, KiPrimitiveReferenceCreate(group));
  EXPECT_EQ(kv_sn_prim_list_destroy_all(outer), 0u);  // ASan tells of a second destroy
  // The group and the plain member 2 are both gone with the outer list, so TearDown must find null
  // for all three.
  prims[0] = prims[1] = prims[2] = nullptr;
}

TEST_F(PrimitiveLists, BoundsJoinTheListsPrimitives) {
  KtPrimRef list = List({0, 1});
  KtBounds b{};
  ASSERT_EQ(kv_sn_prim_list_get_bounds(list, &b), 0u);
  // The plane x = 0 makes this index telling: 0.5 is half the side in y, so the bounds hold a low
  // and high pair per axis. Three lows followed by three highs would give 0 here.
  EXPECT_FLOAT_EQ(b.v[3], 0.5);  // the unit square in the plane x = 0
  EXPECT_EQ(kv_sn_prim_list_get_bounds(nullptr, &b), KI_STATUS_BAD_ARGUMENT);
  // The list itself is not null, but its one reference holds no primitive, so there are no bounds
  // to join and the call fails.
  KtPrimRef nothing = KiPrimitiveReferenceCreate(nullptr);
  EXPECT_TRUE(KI_FAILED(kv_sn_prim_list_get_bounds(nothing, &b)));
  KiPrimitiveReferenceDestroy(nothing, 0);
  KiPrimitiveReferenceDestroy(list, 0);
}

}  // namespace
