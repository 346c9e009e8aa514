// Entity update, enable, purge and tree-change notifications: stamps and
// update flags of new, static, modified and out-of-date entities, the
// update counter, notification 117, enable and disable with notification
// 133, purge answers, time records, templates, and notifications that a
// second thread does not send.
#include <thread>

#include "gadget_class.h"
#include "ki/entity.h"
#include "ki/sesman_session_view_ids.h"

namespace {

using velum_test::Gadget;
using velum_test::GadgetClass;
using velum_test::GadgetTest;

class EntityUpdate : public GadgetTest {
 protected:
  // Reads the stamp through the variable interface. EXPECT is used because ASSERT cannot return
  // from a function that has a value, and the zeroed cell gives the result a defined start.
  KtNat32 Stamp(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_STAMP, &cell), 0u);
    return cell.value.n32;
  }
};

// With no callback, the outcome depends only on the stamp and the second argument. An ordinary
// update (0) takes the entity from new to a real stamp and then finds it current, while a forced
// one (-1) on an unmodified entity makes it static.
TEST_F(EntityUpdate, ClassWithoutUpdateCallback) {
  KtEntityClassRecord *plain = kv_sn_entity_class_create("plain", 0);
  Gadget data;
  KtEntity e = kv_sn_entity_create("plain", plain, &data);
  ASSERT_EQ(kv_sn_entity_place(root, e), 0u);
  EXPECT_EQ(Stamp(e), KI_ENTITY_STAMP_NEW);
  KtNat32 flags = 0;
  const KtNat32 first = kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(flags, KI_ENTITY_UPDATE_DONE);
  EXPECT_GT(first, KI_ENTITY_STAMP_NEW);
  EXPECT_EQ(Stamp(e), first);
  // The update state is also the return value, so an entity that is already current gives back its
  // old stamp.
  EXPECT_EQ(kv_sn_entity_update_state(e, 0, &flags), first);
  EXPECT_EQ(flags, KI_ENTITY_UPDATE_CURRENT);
  kv_sn_entity_update_state(e, -1, &flags);  // forced while unmodified: static
  EXPECT_EQ(flags, KI_ENTITY_UPDATE_STATIC);
  EXPECT_EQ(Stamp(e), KI_ENTITY_STAMP_STATIC);
  kv_sn_entity_update_state(e, -1, &flags);
  EXPECT_EQ(flags, KI_ENTITY_UPDATE_CURRENT) << "static entities are skipped by every update";
}

// data.updates counts the callback's runs, so a step that should do nothing leaves the count as it
// was. The steps build on each other: each starts from the stamp and marks the previous one left.
TEST_F(EntityUpdate, StampsAndFlagsOfTheClassCallback) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  KtNat32 flags = 0;
  const KtNat32 s = kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(flags, KI_ENTITY_UPDATE_DONE);
  EXPECT_EQ(data.updates, 1);
  EXPECT_EQ(Count(1, 117), 1u);
  KtData updated{};
  ASSERT_EQ(kv_sn_entity_class_get_attrib(GadgetClass::Record(), KI_ENTITY_CLASS_ATTR_UPDATED_STAMP, &updated), 0u);
  // The class records the stamp of its latest update, here the one just returned for this entity.
  EXPECT_EQ(updated.value.n32, s);
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(data.updates, 1) << "up to date";
  // Modified: updated although its stamp is current; the marks are cleared.
  kv_sn_entity_set_modified(e);
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(data.updates, 2);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & (KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED));
  // A raised valid stamp makes it out of date.
  KtData valid = kv_cell_nat32(Stamp(e) + 1);
  // The valid stamp is one above the entity's own: with a stamp of 12 it would be 13. The entity
  // now counts as older than its class allows and is updated without being marked modified.
  ASSERT_EQ(kv_sn_entity_class_set_attrib(GadgetClass::Record(), KI_ENTITY_CLASS_ATTR_VALID_STAMP, &valid), 0u);
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(data.updates, 3);
  // Failed and incomplete outcomes.
  data.update_reply = KI_ENTITY_UPDATE_FAILED;
  // The entity is current at this point, so it has to be marked before the callback runs and can
  // give the failed reply.
  kv_sn_entity_set_modified(e);
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(Stamp(e), KI_ENTITY_STAMP_FAILED);
  data.update_reply = KI_ENTITY_UPDATE_INCOMPLETE;
  // No new mark is set here or before the static reply. An entity left failed or incomplete is
  // tried again by an ordinary update.
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(Stamp(e), KI_ENTITY_STAMP_INCOMPLETE);
  data.update_reply = KI_ENTITY_UPDATE_STATIC;
  kv_sn_entity_update_state(e, 0, &flags);
  EXPECT_EQ(Stamp(e), KI_ENTITY_STAMP_STATIC);
}

// A class's update callback and the release of type data run with the
// render queue held, and leave it as they found it. Holding is counted once
// the queue is enabled; a disabled queue renders in the caller's thread.
KtNat32 g_holds_in_destroy = 0;
// Notes the hold count while the callback runs. It has to be caught here, because the count is
// back at 0 once the destroying call returns.
KtStatus WatchDestroy(KtEntity, void *, KtNat32) {
  g_holds_in_destroy = kv_sn_render_queue_holds();
  return 0;
}

TEST_F(EntityUpdate, TheRenderQueueIsHeldWhileClassesUpdateOrRelease) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_ENABLE, nullptr), KI_STATUS_OK);
  // The count starts from 0, so the 1 seen inside a callback is exactly one hold.
  ASSERT_EQ(kv_sn_render_queue_holds(), 0u);
  // The flags pointer may be null when the caller does not need the outcome.
  kv_sn_entity_update_state(e, 0, nullptr);
  ASSERT_EQ(data.updates, 1);
  EXPECT_EQ(data.holds_in_update, 1u);
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  KtEntityClassRecord *watched = kv_sn_entity_class_create("watched", 0);
  kv_sn_entity_class_set_callback(watched, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&WatchDestroy));
  int payload = 0;
  g_holds_in_destroy = 0;
  // The entity was never placed in the tree, so the hold comes from releasing its type data and
  // not from taking it out of a parent.
  ASSERT_EQ(kv_sn_entity_handle_destroy(kv_sn_entity_create("gone", watched, &payload), 1), 0u);
  EXPECT_EQ(g_holds_in_destroy, 1u);
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  KtEntity changed = kv_sn_entity_create("changed", watched, &payload);
  // Reset so that the 1 checked below can only come from the change of type, not from the
  // destruction before it.
  g_holds_in_destroy = 0;
  ASSERT_EQ(kv_sn_entity_set_type_and_data(changed, GadgetClass::Type(), &data), 0u);
  EXPECT_EQ(g_holds_in_destroy, 1u) << "the old type data goes with the queue held";
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  kv_sn_entity_handle_destroy(changed, 1);
}

// Only the root is asked to update, yet both gadgets' callbacks run once. The result is tested as
// a bit because the flags of a whole subtree may hold more than one outcome.
TEST_F(EntityUpdate, ChildrenAreUpdatedWithTheirParent) {
  Gadget a, b;
  Make("a", &a);
  Make("b", &b);
  KtNat32 flags = 0;
  kv_sn_entity_update_state(root, -1, &flags);
  EXPECT_EQ(a.updates, 1);
  EXPECT_EQ(b.updates, 1);
  EXPECT_TRUE(flags & KI_ENTITY_UPDATE_DONE);
}

TEST_F(EntityUpdate, EnableAndDisableSendNotification133) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  EXPECT_EQ(kv_sn_entity_enable(e, KI_ENTITY_ENABLE_ON), 0u);
  EXPECT_EQ(Count(1, 133), 0u) << "already enabled";
  // With KI_ENTITY_ENABLE_QUERY the call only compares: 0 means the entity is already in the state
  // asked for, and a nonzero answer, as after the disable below, means it is not.
  EXPECT_EQ(kv_sn_entity_enable(e, KI_ENTITY_ENABLE_ON | KI_ENTITY_ENABLE_QUERY), 0u);
  EXPECT_EQ(kv_sn_entity_enable(e, 0), 0u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_DISABLED);
  EXPECT_EQ(Count(1, 133), 1u);
  EXPECT_NE(kv_sn_entity_enable(e, KI_ENTITY_ENABLE_ON | KI_ENTITY_ENABLE_QUERY), 0u);
  EXPECT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_ENABLE, KtNat32{KI_ENTITY_ENABLE_ON}), 0u);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_DISABLED);
  // One disable and one enable make two notifications. The queries and the enable that changed
  // nothing add none.
  EXPECT_EQ(Count(1, 133), 2u);
  // A class that does not serve enabling refuses a change.
  KtEntityClassRecord *plain = kv_sn_entity_class_create("plain", 0);
  KtEntity p = kv_sn_entity_create("plain", plain, &data);
  ASSERT_EQ(kv_sn_entity_place(root, p), 0u);
  EXPECT_EQ(kv_sn_entity_enable(p, 0), KI_STATUS_BAD_ARGUMENT);
  // The query still succeeds for this class, because the entity is already enabled and no change
  // is asked for.
  EXPECT_EQ(kv_sn_entity_enable(p, KI_ENTITY_ENABLE_ON | KI_ENTITY_ENABLE_QUERY), 0u);
}

TEST_F(EntityUpdate, PurgeAnswers) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  // Updating the root first clears the marks left by building the tree, so the flags read below
  // come from the purges alone.
  kv_sn_entity_update_state(root, 0, nullptr);
  data.purge_reply = KI_ENTITY_UNCHANGED;
  // An answer of plain KI_ENTITY_UNCHANGED comes back as 0 and marks neither the entity nor its
  // parent.
  EXPECT_EQ(kv_sn_entity_purge(e, 0), 0u);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(root) & KI_ENTITY_CHILD_MODIFIED);
  data.purge_reply = KI_ENTITY_UNCHANGED | 0x100u;
  // Here the answer has a further bit and the call passes 0x10000000. The caller gets the
  // callback's value bit for bit.
  EXPECT_EQ(kv_sn_entity_purge(e, 0x10000000u), KI_ENTITY_UNCHANGED | 0x100u) << "returned unchanged";
  data.purge_reply = 0;
  // The return value is 0 as in the first purge, but without KI_ENTITY_UNCHANGED the entity is
  // marked modified and its parent child-modified, so the two cases differ only in the marks.
  EXPECT_EQ(kv_sn_entity_purge(e, 0), 0u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(root) & KI_ENTITY_CHILD_MODIFIED);
}

// The record keeps what its owner last saw of the entity, and each call compares and brings it up
// to date. Starting from 0 the first call reports change 1, a repeat reports 0, and a modified
// entity reports 2.
TEST_F(EntityUpdate, TimeRecordsAndTemplates) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  KtEntityTimeRecord record{e, 0};
  // Starts at a value the call does not give, so a result that was not written would be noticed.
  KtNat32 change = 9;
  EXPECT_EQ(kv_sn_entity_time_update(&record, &change), 1);
  EXPECT_EQ(change, 1u);
  EXPECT_EQ(kv_sn_entity_time_update(&record, &change), 0);
  EXPECT_EQ(change, 0u);
  kv_sn_entity_set_modified(e);
  EXPECT_EQ(kv_sn_entity_time_update(&record, &change), 1);
  EXPECT_EQ(change, 2u);
  // Starts as a real entity, so the null found afterwards must have been written by the call.
  KtEntity found = e;
  EXPECT_EQ(kv_sn_entity_get_template(e, &found), 2u);
  EXPECT_EQ(found, nullptr);
}

TEST_F(EntityUpdate, ThreadsSeeNoTreeNotifications) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  // The same call from the test's own thread does notify, so the unchanged count below is due to
  // the thread and not to the arguments.
  kv_sn_entity_tree_notify(e, root, nullptr, 0, 105);
  EXPECT_EQ(Count(1, 105), 1u);
  std::thread other([&] { kv_sn_entity_tree_notify(e, root, nullptr, 0, 105); });
  // The join comes before the count is read, so the other thread's call has finished by then.
  other.join();
  EXPECT_EQ(Count(1, 105), 1u);
}

}  // namespace
