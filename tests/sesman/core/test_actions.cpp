// Entity actions through the dispatcher: arguments (doubles and pointers)
// reaching the class intact, the typed variable shortcuts, the unchanged
// bit and the modified mark, rights, the inherited flag, the class default
// entity and the header-only refusal.
#include "gadget_class.h"

namespace {

using velum_test::Gadget;
using velum_test::GadgetClass;
using velum_test::GadgetTest;

class Actions : public GadgetTest {};

TEST_F(Actions, DoublesAndPointersReachTheClassIntact) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  int anchor = 0;
  ASSERT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x8001), 1.0 / 3.0, static_cast<void *>(&anchor), KtInt32{-7}),
            0u);
  EXPECT_EQ(data.got_real, 1.0 / 3.0);
  EXPECT_EQ(data.got_pointer, &anchor);
  EXPECT_EQ(data.got_number, -7);
  EXPECT_EQ(data.last_action & KI_ENTITY_ID_OWNER, 0u) << "user 0 may write";
}

TEST_F(Actions, TypedShortcutsReadAndWriteVariables) {
  Gadget data;
  data.number = 11;
  data.real = 0.25;
  data.pointer = &data;
  KtEntity e = Make("thing", &data);
  KtInt32 i = 0;
  double d = 0;
  void *p = nullptr;
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_GET_INT, GadgetClass::Id(0x8001), &i), 0u);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_GET_DOUBLE, GadgetClass::Id(0x8002), &d), 0u);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_GET_POINTER, GadgetClass::Id(0x8003), &p), 0u);
  EXPECT_EQ(i, 11);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(p, &data);
  EXPECT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_GET_INT, GadgetClass::Id(0x18001), nullptr), 0u)
      << "a probe needs no output";
  EXPECT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_GET_INT, GadgetClass::Id(0x8001), nullptr),
            KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_SET_DOUBLE, GadgetClass::Id(0x8002), 1.5), 0u);
  EXPECT_EQ(data.real, 1.5);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_SET_INT, GadgetClass::Id(0x8001), KtInt32{-3}), 0u);
  EXPECT_EQ(data.number, -3);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_SET_POINTER, GadgetClass::Id(0x8003), static_cast<void *>(&i)),
            0u);
  EXPECT_EQ(data.pointer, &i);
  EXPECT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_SET_INT, GadgetClass::Id(0x8002), KtInt32{1}),
            KI_STATUS_BAD_ARGUMENT)
      << "the variable expects a double";
}

TEST_F(Actions, UnchangedAnswersLeaveNoModifiedMark) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  kv_sn_entity_update_state(e, 0, nullptr);
  data.action_reply = KI_ENTITY_UNCHANGED;
  EXPECT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x8001), 0.0, nullptr, KtInt32{0}), 0u);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  data.action_reply = 0;
  EXPECT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x8001), 0.0, nullptr, KtInt32{0}), 0u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  kv_sn_entity_update_state(e, 0, nullptr);
  EXPECT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x0001), 0.0, nullptr, KtInt32{0}), 0u);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED) << "a reading action marks nothing";
}

TEST_F(Actions, RightsRefuseWritersAndProbesStayQuiet) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  kv_sn_entity_set_identity(9, 9);
  EXPECT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x8001), 0.0, nullptr, KtInt32{0}), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(Count(0, 100), 1u);
  EXPECT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x18001)), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(Count(0, 100), 1u);
  EXPECT_EQ(data.last_action, 0u);
  ASSERT_EQ(kv_sn_entity_action_call(e, GadgetClass::Id(0x0001), 0.0, nullptr, KtInt32{0}), 0u);
  EXPECT_EQ(data.last_action & KI_ENTITY_ID_OWNER, KI_ENTITY_ID_OWNER) << "the class learns the caller may not write";
  EXPECT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{1}), KI_STATUS_ACCESS_DENIED)
      << "the inherited flag needs write right";
  kv_sn_entity_set_identity(0, 0);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{1}), 0u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_INHERITED);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  ASSERT_EQ(kv_sn_entity_action_call(e, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{0}), 0u);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_INHERITED);
}

TEST_F(Actions, NullEntitiesAndHeaderOnlyItems) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  EXPECT_EQ(kv_sn_entity_action_call(nullptr, GadgetClass::Id(0x8001), 0.0, nullptr, KtInt32{0}), KI_STATUS_BAD_ARGUMENT)
      << "no default entity yet";
  GadgetClass::Default() = e;
  EXPECT_EQ(kv_sn_entity_action_call(nullptr, GadgetClass::Id(0x8001), 2.0, nullptr, KtInt32{5}), 0u);
  EXPECT_EQ(data.got_number, 5);
  EXPECT_EQ(kv_sn_entity_action_call(nullptr, KI_ENTITY_ACTION_ENABLE, KtNat32{1}), KI_STATUS_BAD_ARGUMENT)
      << "a common action has no default entity";
  EXPECT_EQ(kv_sn_entity_action_call(root, GadgetClass::Id(0x8001), 0.0, nullptr, KtInt32{0}), KI_STATUS_BAD_ARGUMENT)
      << "another type";
}

}  // namespace
