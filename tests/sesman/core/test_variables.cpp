// Entity variables through a directory and the gadget class: the common
// variables, reference following and its modifier, flag-word writes, the
// owner and group, the class's own variables with notification 114, the
// derived geometric variables and renaming; the tree's shut-down with
// references and linked items.
#include <cmath>
#include <cstring>
#include <string>

#include "gadget_class.h"
#include "ki/memory.h"
#include "ki/sesman_application.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"

namespace {

using velum_test::Gadget;
using velum_test::GadgetClass;
using velum_test::GadgetTest;

// Adds nothing to GadgetTest and only gives the suite its name; root, recorder and boxes, used
// below without a declaration here, come from the base.
class Variables : public GadgetTest {};

using velum_test::FollowData;

// Takes over the cell's string: the text is copied before the block is freed, so call this once
// per read and leave the cell's pointer alone afterwards. A class name is compared in place
// instead and must not go through here.
std::string TakeString(KtData &cell) {
  // A std::string cannot be built from a null pointer, so a null value turns into a visible marker
  // that fails the comparison instead of crashing the test.
  std::string s = cell.value.str ? cell.value.str : "<null>";
  KiDeallocate(const_cast<char *>(cell.value.str));
  return s;
}

// Reads the common variables of a freshly placed gadget. Pointers and 32-bit words share one table
// because each expected value is widened to uintptr_t.
TEST_F(Variables, CommonVariablesOfAGadget) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  const struct {
    KtNat32 id;
    KtNat32 type;
    uintptr_t value;
  } words[] = {
      {KI_ENTITY_VAR_PARENT, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(root)},
      {KI_ENTITY_VAR_FOLLOW_ONCE, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(e)},
      {KI_ENTITY_VAR_FINAL_TARGET, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(e)},
      {KI_ENTITY_VAR_TYPE_DATA, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(&data)},
      {KI_ENTITY_VAR_ROOT, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(root)},
      {KI_ENTITY_VAR_USER_CLASS, KI_TYPE_GENERIC_PTR, reinterpret_cast<uintptr_t>(GadgetClass::Record())},
      {KI_ENTITY_VAR_TYPE, KI_TYPE_NAT32, GadgetClass::Type()},
      {KI_ENTITY_VAR_LINKS, KI_TYPE_NAT32, 1},
      {KI_ENTITY_VAR_USES, KI_TYPE_NAT32, 0},
      {KI_ENTITY_VAR_OWNER, KI_TYPE_NAT32, 0},
      {KI_ENTITY_VAR_GROUP, KI_TYPE_NAT32, 0},
      {KI_ENTITY_VAR_ID, KI_TYPE_NAT32, 0},
      {KI_ENTITY_VAR_ARCHIVE_FLAGS, KI_TYPE_BITFIELD, 0},
      {KI_ENTITY_VAR_STATE, KI_TYPE_GENERIC_PTR, 0},
  };
  for (const auto &w : words) {
    KtData cell{};
    ASSERT_EQ(kv_sn_entity_get_variable(e, w.id, &cell), 0u) << std::hex << w.id;
    EXPECT_EQ(cell.type, w.type) << std::hex << w.id;
    // The row's type picks the union member to read: ptr for the generic pointers, n32 for both
    // the NAT32 and the BITFIELD rows.
    EXPECT_EQ(w.type == KI_TYPE_GENERIC_PTR ? reinterpret_cast<uintptr_t>(cell.value.ptr) : cell.value.n32, w.value)
        << std::hex << w.id;
    EXPECT_EQ(kv_sn_entity_get_variable(e, w.id | KI_ENTITY_ID_PROBE, nullptr), 0u) << "a probe needs no cell";
  }
  KtData parent{};
  ASSERT_EQ(kv_sn_entity_get_variable(root, KI_ENTITY_VAR_PARENT, &parent), 0u);
  EXPECT_EQ(parent.value.ptr, nullptr) << "a root has no parent";
  const struct {
    KtNat32 id;
    const char *text;
  } texts[] = {{KI_ENTITY_VARIABLE_NAME, "thing"}, {KI_ENTITY_VAR_PATH, "$Root/thing"}, {KI_ENTITY_VAR_PATH_2, "$Root/thing"}};
  // Each of these reads hands out a string that the caller must free, which TakeString does. Both
  // path ids give the same text, starting at the root's name.
  for (const auto &t : texts) {
    KtData cell{};
    ASSERT_EQ(kv_sn_entity_get_variable(e, t.id, &cell), 0u);
    EXPECT_EQ(TakeString(cell), t.text);
  }
  KtData name{};
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_CLASS_NAME, &name), 0u);
  EXPECT_STREQ(name.value.str, "gadget");
  // These ids are refused although the cell is a valid one, so the id alone decides the status.
  for (KtNat32 refused : {0x0001u, 0x0003u, 0x003Fu, 0x8030u})
    EXPECT_EQ(kv_sn_entity_get_variable(e, refused, &name), KI_STATUS_BAD_ARGUMENT) << std::hex << refused;
}

// Reads and writes through a reference reach the target unless KI_ENTITY_ID_NO_FOLLOW is set in
// the id.
TEST_F(Variables, ReferencesAreFollowedUnlessTheIdSaysNot) {
  KtEntityClassRecord *pointer = kv_sn_entity_class_create("pointer", 0);
  kv_sn_entity_class_set_callback(pointer, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&FollowData));
  Gadget data;
  data.number = 42;
  // The reference comes after its target, so the shut-down destroys the
  // target first.
  KtEntity target = Make("target", &data);
  // The reference's type data is the target handle itself, and reading KI_ENTITY_VAR_FOLLOW_ONCE
  // below gives that handle back.
  KtEntity ref = kv_sn_entity_create("ref", pointer, target);
  ASSERT_EQ(kv_sn_entity_place(root, ref), 0u);
  KtData cell{};
  // The id belongs to the gadget class, not to "pointer", so 42 can only have come from
  // data.number by way of the target.
  ASSERT_EQ(kv_sn_entity_get_variable(ref, GadgetClass::Id(0x8001), &cell), 0u);
  EXPECT_EQ(cell.value.i32, 42);
  // Without following, the question goes to the reference's own class, which has no such variable.
  EXPECT_EQ(kv_sn_entity_get_variable(ref, GadgetClass::Id(0x8001) | KI_ENTITY_ID_NO_FOLLOW, &cell),
            KI_STATUS_BAD_ARGUMENT);
  // One common id, two answers: followed it gives the gadget type, not followed the type of the
  // reference's class.
  ASSERT_EQ(kv_sn_entity_get_variable(ref, KI_ENTITY_VAR_TYPE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, GadgetClass::Type());
  ASSERT_EQ(kv_sn_entity_get_variable(ref, KI_ENTITY_VAR_TYPE | KI_ENTITY_ID_NO_FOLLOW, &cell), 0u);
  EXPECT_EQ(cell.value.n32, kv_sn_entity_class_get_type(pointer));
  ASSERT_EQ(kv_sn_entity_get_variable(ref, KI_ENTITY_VAR_FOLLOW_ONCE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, target);
  KtData seven = kv_cell_int32(7);
  // Writes follow as well: the 7 lands in the target's data, and the modified mark is checked on
  // the target.
  ASSERT_EQ(kv_sn_entity_set_variable(ref, GadgetClass::Id(0x8001), &seven), 0u);
  EXPECT_EQ(data.number, 7);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(target) & KI_ENTITY_MODIFIED);
}

// The tree's shut-down destroys every item once: a reference after its
// target is not followed, and an item with two handles is emptied at the
// first of them.
int g_destroyed = 0;
// Counts the call and frees nothing, because the type data is either a local int shared by two
// items or another entity's handle. The counter is global, so a test resets it before the step it
// measures.
KtStatus CountDestroy(KtEntity, void *, KtNat32) {
  ++g_destroyed;
  return 0;
}

// Three items carry the counting callback: target, ref and inside. The box has a class of its own
// and adds nothing to the count.
TEST_F(Variables, ShutDownDestroysEveryItemOnce) {
  KtEntityClassRecord *counted = kv_sn_entity_class_create("counted", 0);
  KtEntityClassRecord *pointer = kv_sn_entity_class_create("pointer", 0);
  kv_sn_entity_class_set_callback(counted, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&CountDestroy));
  kv_sn_entity_class_set_callback(pointer, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&CountDestroy));
  kv_sn_entity_class_set_callback(pointer, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&FollowData));
  int payload = 0;
  KtEntity target = kv_sn_entity_create("target", counted, &payload);
  ASSERT_EQ(kv_sn_entity_place(root, target), 0u);
  ASSERT_EQ(kv_sn_entity_place(root, kv_sn_entity_create("ref", pointer, target)), 0u);
  KtEntity box = MakeBox("box");
  ASSERT_EQ(kv_sn_entity_place(box, kv_sn_entity_create("inside", counted, &payload)), 0u);
  // A second handle on the box's item, which makes "inside" reachable by two ways. If both were
  // walked, it would be counted twice and the total would be 4.
  ASSERT_EQ(kv_sn_entity_place(root, kv_sn_entity_create_linked("box again", nullptr, box)), 0u);
  // Reset right before the shut-down, so that only destructions caused by it are counted.
  g_destroyed = 0;
  // Tests for failure and not for 0, so a status that is neither zero nor a failure passes too.
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(g_destroyed, 3);
  ASSERT_EQ(KiSystemInitialise(), 0u);  // the fixture's tear-down terminates again
  // The modules go in after initialising and before the start. Handles made before the shut-down,
  // root included, belong to the old tree and are not used from here on.
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
}

// Follows one flag word through replace, remove and toggle, then repeats writes as a user without
// write right, and ends with the owner and group.
TEST_F(Variables, FlagWordWrites) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  KtData value = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_ENTITY_DISABLED);
  kv_sn_entity_enable(e, 0);  // disabled through the enable logic
  kv_sn_entity_action_call(e, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{1});
  kv_sn_entity_set_modified(e);
  // Three bits that a replacing write may not touch. The check below makes sure all of them are
  // set first, otherwise their survival would prove nothing.
  const KtNat32 kept = KI_ENTITY_MODIFIED | KI_ENTITY_INHERITED | KI_ENTITY_DISABLED;
  ASSERT_EQ(kv_sn_entity_get_item_flags(e) & kept, kept);
  value = kv_cell_word(KI_TYPE_BITFIELD, 0x41u);  // replace: everybody read, owner read
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &value), 0u);
  EXPECT_EQ(kv_sn_entity_get_item_flags(e), kept | 0x41u) << "the replacing write keeps the read-only bits";
  // Only the named bit goes: 0x41 without 0x1 leaves 0x40.
  value = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | 0x1u);
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &value), 0u);
  value = kv_cell_word(KI_TYPE_BITFIELD, 0xC0000000u | 0x200u);  // toggle
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &value), 0u);
  // The toggle found 0x200 clear and set it, so 0x40 became 0x240, and the three kept bits came
  // through all the writes.
  EXPECT_EQ(kv_sn_entity_get_item_flags(e), kept | 0x240u);

  kv_sn_entity_update_state(e, 0, nullptr);  // clears the modified mark
  // Together with the cleared mark this gives a clean start: a modified flag or a notice seen
  // below must come from the writes of user 9.
  recorder.seen.clear();
  kv_sn_entity_set_identity(9, 9);  // no right at all on e but read
  // The marked flag is open to a user who may only read, and setting it counts as no change: no
  // modified mark and no notification 114.
  value = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_ENTITY_MARKED);
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &value), 0u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MARKED);
  EXPECT_FALSE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  EXPECT_EQ(Count(1, 114), 0u);
  // The protected flag does need the right. The refusal is also announced, by one notification
  // 100.
  value = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_ENTITY_PROTECTED);
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &value), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(Count(0, 100), 1u);
  value = kv_cell_nat32(1);
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_OWNER, &value), KI_STATUS_ACCESS_DENIED)
      << "only user 0 changes the owner";
  // The cell still holds a NAT32 while the state is a pointer. The same user gets ACCESS_DENIED
  // with a pointer cell, so the type is checked before the right.
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_STATE, &value), KI_STATUS_BAD_ARGUMENT) << "bad type";
  KtData state = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(uintptr_t{KI_ENTITY_STATE_DESTROYING}));
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_STATE, &state), KI_STATUS_ACCESS_DENIED)
      << "the handle state needs write right";
  kv_sn_entity_set_identity(0, 0);
  // The cell still holds the 1 that was refused for user 9; as user 0 the same write goes through.
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_OWNER, &value), 0u);
  value = kv_cell_nat32(5);
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_GROUP, &value), 0u);
  KtData owner{}, group{};
  kv_sn_entity_get_variable(e, KI_ENTITY_VAR_OWNER, &owner);
  kv_sn_entity_get_variable(e, KI_ENTITY_VAR_GROUP, &group);
  EXPECT_EQ(owner.value.n32, 1u);
  EXPECT_EQ(group.value.n32, 5u);
  // ids the owner word cannot hold would come out as others (1026 as 2)
  value = kv_cell_nat32(1026);
  // 1026 is 1024 + 2, so keeping just the low ten bits would silently store group 2. The write is
  // refused instead of cut.
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_GROUP, &value), KI_STATUS_BAD_ARGUMENT);
  value = kv_cell_nat32(0x400001u);
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_OWNER, &value), KI_STATUS_BAD_ARGUMENT);
  // Both are read back to show that a refused write leaves neither id changed.
  kv_sn_entity_get_variable(e, KI_ENTITY_VAR_OWNER, &owner);
  kv_sn_entity_get_variable(e, KI_ENTITY_VAR_GROUP, &group);
  EXPECT_EQ(owner.value.n32, 1u);
  EXPECT_EQ(group.value.n32, 5u);
}

TEST_F(Variables, ClassVariablesMarkAndNotify) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  // Clears the modified mark first, so that the marks checked below come from the write.
  kv_sn_entity_update_state(e, 0, nullptr);
  KtData cell = kv_cell_double(2.5);
  ASSERT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0x8002), &cell), 0u);
  EXPECT_EQ(data.real, 2.5);
  EXPECT_EQ(Count(1, 114), 1u);
  EXPECT_TRUE(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED);
  // The mark also travels upwards: the entity itself is modified, its parent has a modified child.
  EXPECT_TRUE(kv_sn_entity_get_item_flags(root) & KI_ENTITY_CHILD_MODIFIED);
  // An int32 cell is not converted for a variable of type double; the types must match.
  KtData wrong = kv_cell_int32(1);
  EXPECT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0x8002), &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0x0002), &cell), KI_STATUS_BAD_ARGUMENT)
      << "an id without the writable bit";
  // The id is 0x8002 with one more bit, which makes it a probe of the same variable, so a null
  // cell is accepted.
  EXPECT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0x18002), nullptr), 0u);
  // The count stays at 1 over the wrong type and the unwritable id too, so refused writes notify
  // nobody.
  EXPECT_EQ(Count(1, 114), 1u) << "a probe writes and tells nothing";
  // Flag operation on a bit-field variable: the combined word comes back.
  data.number = 0x5;
  // 0x5 with 0x2 added gives 0x7. The result replaces the operation in the caller's cell, so the
  // cell must be filled again before the operation is repeated.
  KtData op = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | 0x2u);
  ASSERT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0xC004), &op), 0u);
  EXPECT_EQ(op.value.n32, 0x7u);
  EXPECT_EQ(data.number, 0x7);
  // A null entity stands for the class default entity.
  velum_test::GadgetClass::Default() = e;
  KtData got{};
  ASSERT_EQ(kv_sn_entity_get_variable(nullptr, GadgetClass::Id(0x8002), &got), 0u);
  EXPECT_EQ(got.value.f64, 2.5);
  // A common variable belongs to no single class, so there is no default entity to stand in for
  // the null.
  EXPECT_EQ(kv_sn_entity_get_variable(nullptr, KI_ENTITY_VAR_TYPE, &got), KI_STATUS_BAD_ARGUMENT);
}

// The class stores a position and a target; direction, unit direction and centre are worked out
// from these two.
TEST_F(Variables, DerivedDirectionTargetAndCentre) {
  Gadget data;
  // Chosen for round results: target minus position is (3, 4, 0) with length 5, which makes the
  // unit direction (0.6, 0.8, 0).
  const double p[3] = {1, 2, 3}, t[3] = {4, 6, 3};
  std::memcpy(data.position, p, sizeof p);
  std::memcpy(data.target, t, sizeof t);
  KtEntity e = Make("light", &data);
  KtData d{};
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_DIRECTION, &d), 0u);
  EXPECT_EQ(d.type, KtNat32{KI_TYPE_DOUBLE_VECTOR});
  EXPECT_EQ(d.value.d[0], 3.0);
  EXPECT_EQ(d.value.d[1], 4.0);
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION, &d), 0u);
  EXPECT_DOUBLE_EQ(d.value.d[0], 0.6);
  EXPECT_DOUBLE_EQ(d.value.d[1], 0.8);
  EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION | KI_ENTITY_ID_PROBE, nullptr), 0u);
  // Writing the direction moves the target; a zero direction changes nothing.
  KtData v = GadgetClass::Point(KI_TYPE_DOUBLE_VECTOR, t);
  // The position stays and the target becomes position plus vector: (1, 2, 3) + (4, 6, 3) = (5, 8,
  // 6).
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_DIRECTION, &v), 0u);
  EXPECT_EQ(data.target[0], 5.0);
  EXPECT_EQ(data.target[1], 8.0);
  const double zero[3] = {0, 0, 0};
  v = GadgetClass::Point(KI_TYPE_DOUBLE_VECTOR, zero);
  EXPECT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_DIRECTION, &v), KI_STATUS_FAIL);
  EXPECT_EQ(data.target[0], 5.0);
  // The centre moves both by one vector: their distance stays.
  const double c[3] = {0, 0, 0};
  v = GadgetClass::Point(KI_TYPE_DOUBLE_POINT, c);
  // The old centre is (3, 5, 4.5), so both points move by (-3, -5, -4.5): the position to (-2, -3,
  // -1.5), the target to (2, 3, 1.5).
  ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_CENTRE, &v), 0u);
  EXPECT_EQ(data.position[0] + data.target[0], 0.0);
  EXPECT_EQ(data.target[0] - data.position[0], 4.0);
  EXPECT_EQ(data.target[1] - data.position[1], 6.0);
  // Position equal to target: no unit direction; lengths just below the
  // single-precision 1e-5 count as zero too.
  std::memcpy(data.target, data.position, sizeof p);
  EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION, &d), KI_STATUS_BAD_ARGUMENT);
  data.target[2] = data.position[2] + 9.9e-6;
  EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION, &d), KI_STATUS_BAD_ARGUMENT);
  // The double 1e-5 is slightly larger than the float nearest to it, about 9.9999997e-6, so this
  // length lies just above the limit and has a direction.
  data.target[2] = data.position[2] + 1e-5;
  EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION, &d), 0u);
  // Without a target the class serves position only: nothing is derived.
  data.has_target = false;
  // The status differs from the zero-length case above: FAIL for a missing target, BAD_ARGUMENT
  // for a length that has no unit direction.
  EXPECT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_DIRECTION, &d), KI_STATUS_FAIL);
}

TEST_F(Variables, RenameToASiblingsNameAppendsAVersion) {
  Gadget a, b;
  KtEntity first = Make("lamp", &a);
  KtEntity second = Make("other", &b);
  (void)first;
  KtData name = kv_cell_string("lamp");
  // The write succeeds although the name is taken, so a caller who needs the final name has to
  // read it back.
  ASSERT_EQ(kv_sn_entity_set_variable(second, KI_ENTITY_VARIABLE_NAME, &name), 0u);
  KtData got{};
  ASSERT_EQ(kv_sn_entity_get_variable(second, KI_ENTITY_VARIABLE_NAME, &got), 0u);
  EXPECT_EQ(TakeString(got), "lamp (2)");
  // One rename sends one notification 116, although the stored name differs from the one asked
  // for.
  EXPECT_EQ(Count(1, 116), 1u);
  KtData empty = kv_cell_string("");
  EXPECT_EQ(kv_sn_entity_set_variable(second, KI_ENTITY_VARIABLE_NAME, &empty), KI_STATUS_BAD_ARGUMENT);
}

// Names that stand for messages: the name id reads and writes them, and a
// name write keeps the message form when the text does not change.
TEST_F(Variables, NameIdsAndMessageIdNames) {
  // The macro must expand to a string literal, since it is joined with the literal after it.
  const std::string data = VELUM_SESMAN_DATA "/data_messages";
  ASSERT_EQ(kv_sn_file_context_modify_path(0, data.c_str(), 1, nullptr), 0u);
  // Names read the main catalogue: a locale whose files hold the names reloads it.
  const std::string locale = data + "/names_locale";
  ASSERT_EQ(kv_sn_appl_set_locale(locale.c_str()), 0u);
  Gadget a, b;
  KtEntity e = Make("lamp", &a);
  // Gives the name as stored, with its \x01 form for messages, whereas KI_ENTITY_VARIABLE_NAME
  // gives the text that is shown.
  auto raw = [](KtEntity x) {
    char name[64];
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns one.
    EXPECT_EQ(kv_sn_entity_get_raw_name(x, name, sizeof name), 0u);
    return std::string(name);
  };
  auto name_id = [](KtEntity x) {
    KtData cell{};
    EXPECT_EQ(kv_sn_entity_get_variable(x, KI_ENTITY_VAR_NAME_ID, &cell), 0u);
    EXPECT_EQ(cell.type, KtNat32{KI_TYPE_NAT32});
    return cell.value.n32;
  };
  // Takes the cell by value: the setter wants a pointer it may write through, and the table of
  // steps is const.
  auto write = [](KtEntity x, KtNat32 id, KtData cell) { return kv_sn_entity_set_variable(x, id, &cell); };
  EXPECT_EQ(name_id(e), 0u);
  // The steps run in order on one entity, and each starts from the name the one before left
  // behind, so they cannot be reordered or taken out singly.
  const struct Step {
    const char *what;
    KtNat32 id;
    KtData value;
    // Literals such as "\x01" "42" are split because a hex escape takes in every hex digit that
    // follows; "\x01u0" needs no split, as u is not one.
    const char *stored;
    KtNat32 name_id;
    // A running total that grows only when the shown text changes. Going between message 42 and
    // the plain "Antwort" leaves it at 1.
    size_t renames;  // notifications 116 so far
  } steps[] = {
      {"a name id gives the message's name", KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(42), "\x01" "42", 42, 1},
      {"the same text keeps the message form", KI_ENTITY_VARIABLE_NAME, kv_cell_string("Antwort"), "\x01" "42", 42, 1},
      {"the user name of id 0 asks for the text", KI_ENTITY_VARIABLE_NAME, kv_cell_string("\x01u0"), "Antwort", 0, 1},
      {"the message form again, silently", KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(42), "\x01" "42", 42, 1},
      {"name id 0 asks for the text", KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(0), "Antwort", 0, 1},
      {"a user message", KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(0xE00C), "\x01u12", 0xE00C, 2},
      {"another text renames", KI_ENTITY_VARIABLE_NAME, kv_cell_string("lamp"), "lamp", 0, 3},
  };
  for (const Step &st : steps) {
    ASSERT_EQ(write(e, st.id, st.value), 0u) << st.what;
    EXPECT_EQ(raw(e), st.stored) << st.what;
    EXPECT_EQ(name_id(e), st.name_id) << st.what;
    EXPECT_EQ(Count(1, 116), st.renames) << st.what;
  }
  // Four of the seven steps write the name id, and each sends 114 even where the text stays the
  // same. The name writes add none.
  EXPECT_EQ(Count(1, 114), 4u) << "every name-id write";

  // A sibling already called so: the message's text with a version.
  KtEntity other = Make("Antwort", &b);
  // With "Antwort" taken, the version has to be part of the name, so the plain text is stored and
  // the message form is lost.
  ASSERT_EQ(write(e, KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(42)), 0u);
  EXPECT_EQ(raw(e), "Antwort (2)");
  // A name of another catalogue keeps its form: the plain form would name
  // another message of the main catalogue.
  const char *qualified = "\x01" "fnamed.msg\x01" "3";
  ASSERT_EQ(kv_sn_entity_assign_name(other, qualified), 0u);
  KtData text{};
  ASSERT_EQ(kv_sn_entity_get_variable(other, KI_ENTITY_VARIABLE_NAME, &text), 0u);
  const std::string shown = TakeString(text);
  EXPECT_EQ(shown, "named three\n");
  // The shown text is written back unchanged, its newline included, so it matches and the
  // qualified form stays.
  ASSERT_EQ(write(other, KI_ENTITY_VARIABLE_NAME, kv_cell_string(shown.c_str())), 0u);
  EXPECT_EQ(raw(other), qualified);
  // The id alone does not tell the catalogue: this 3 belongs to the named file, not to the main
  // one.
  EXPECT_EQ(name_id(other), 3u);

  EXPECT_EQ(write(e, KI_ENTITY_VAR_NAME_ID, kv_cell_string("42")), KI_STATUS_BAD_ARGUMENT) << "bad type";
  kv_sn_entity_set_identity(9, 9);
  EXPECT_EQ(write(e, KI_ENTITY_VAR_NAME_ID, kv_cell_nat32(42)), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(raw(e), "Antwort (2)");
}

// The first write to an inherited item makes it private through the
// parent; the entity it was inherited from keeps its value.
TEST_F(Variables, AnInheritedItemIsMadePrivateThroughItsParent) {
  Gadget shared;
  shared.number = 42;
  KtEntity source = Make("source", &shared);
  KtEntity box = MakeBox("box");
  // Created by hand and not with Make, because the child has to lie in the box. It shares its type
  // data with source, as an inherited item does.
  KtEntity child = kv_sn_entity_create("child", GadgetClass::Record(), &shared);
  ASSERT_EQ(kv_sn_entity_place(box, child), 0u);
  ASSERT_EQ(kv_sn_entity_action_call(child, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{1}), 0u);
  kv_sn_entity_update_state(root, 0, nullptr);
  recorder.seen.clear();
  KtData cell = kv_cell_int32(7);
  ASSERT_EQ(kv_sn_entity_set_variable(child, GadgetClass::Id(0x8001), &cell), 0u);
  // The box records which child it was asked to make private, so this shows that the write went
  // through the parent.
  EXPECT_EQ(boxes.back().asked, child);
  // One comparison for two facts: the inherited bit is gone and the modified bit is set.
  EXPECT_EQ(kv_sn_entity_get_item_flags(child) & (KI_ENTITY_INHERITED | KI_ENTITY_MODIFIED), KI_ENTITY_MODIFIED);
  EXPECT_EQ(Count(1, 114), 1u);
  EXPECT_EQ(shared.number, 42) << "the source keeps its value";
  ASSERT_EQ(boxes.back().privates.size(), 1u);
  // The 7 went into the box's private copy, while the shared gadget still holds 42.
  EXPECT_EQ(boxes.back().privates.front().number, 7);
  KtData got{};
  ASSERT_EQ(kv_sn_entity_get_variable(source, GadgetClass::Id(0x8001), &got), 0u);
  EXPECT_EQ(got.value.i32, 42);
  ASSERT_EQ(kv_sn_entity_get_variable(child, GadgetClass::Id(0x8001), &got), 0u);
  EXPECT_EQ(got.value.i32, 7);
  ASSERT_EQ(kv_sn_entity_set_variable(child, GadgetClass::Id(0x8001), &cell), 0u);
  EXPECT_EQ(boxes.back().privates.size(), 1u) << "a private item is not copied again";

  // Without a parent, under a parent that serves no private items, or one
  // that answers but leaves the item shared, the write is refused and
  // nothing changes.
  KtEntity orphan = kv_sn_entity_create("orphan", GadgetClass::Record(), &shared);
  KtEntity placed = Make("placed", &shared);
  KtEntity careless = MakeBox("careless");
  // This box still answers the request but makes no copy, so the item stays shared.
  boxes.back().copies = false;
  KtEntity kept = kv_sn_entity_create("kept", GadgetClass::Record(), &shared);
  ASSERT_EQ(kv_sn_entity_place(careless, kept), 0u);
  // The three cases in turn: no parent at all, the root as parent, and the box that does not copy.
  // In each the shared 42 must survive.
  for (KtEntity e : {orphan, placed, kept}) {
    kv_sn_entity_action_call(e, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{1});
    EXPECT_EQ(kv_sn_entity_set_variable(e, GadgetClass::Id(0x8001), &cell), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(shared.number, 42);
  }
  // The box was asked about the item, so the refusal came after its answer and not for want of a
  // parent to ask.
  EXPECT_EQ(boxes.back().asked, kept);
  // The orphan was never placed in the tree, so the tree's shut-down does not reach it and the
  // test destroys it itself.
  kv_sn_entity_handle_destroy(orphan, 1);
}

}  // namespace
