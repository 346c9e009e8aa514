// Access rights of the current user on entities: owner, group and other
// users, with and without the override word and the owner shortcut, the
// derived rights and destroy, and the quiet and reported refusals.
#include "gadget_class.h"

namespace {

using velum_test::Gadget;
using velum_test::GadgetTest;

// Both differ from 9, which the tables use for a user or group unrelated to the entity, and from
// 0, the user with special rights.
constexpr KtNat32 kOwner = 7, kGroup = 3;  // the entity's owner user and group

class Rights : public GadgetTest {};

TEST_F(Rights, TableOfUsersRightsAndModes) {
  const struct Case {
    const char *what;
    // Three bits each for owner (0x7), group (0x38) and everybody (0x1C0), in the order read,
    // write, expand. For another user 0x40 >> 6 is 0x1, so a request of 0x3 is answered with 0x1:
    // a partial grant is a normal answer, not an error.
    KtNat32 rights;       // the item's nine right bits
    // Matters to destroy (0x8) only. With rights 0x40 a stranger may destroy the unmodified
    // entity, thanks to the writable parent, but not the modified one; with 0xC0 he can write it
    // and so may destroy it even when modified.
    bool modified;
    KtNat32 user, group;  // the current identity
    // Joined to the item's bits before the check: 0x0 with an override of 0x40 answers like an
    // item with 0x40.
    KtNat32 override_word;
    KtNat32 requested, mode;
    KtNat32 granted;
  } cases[] = {
      {"everybody read only: read of read and write", 0x40, false, 9, 9, 0, 0x3, 0, 0x1},
      {"owner of an owner-only entity", 0x7, false, kOwner, 9, 0, 0x1F, 0, 0x1F},
      {"group member of an owner-only entity", 0x7, false, 9, kGroup, 0, 0x37, 0, 0},
      {"group member with group rights", 0x38, false, 9, kGroup, 0, 0x7, 0, 0x7},
      {"private arguments: the owner", 0x7, false, kOwner, 9, 0, 0x20, 0, 0x20},
      {"private arguments: not another user", 0x1FF, false, 9, 9, 0, 0x20, 0, 0},
      {"private arguments: user 0", 0x0, false, 0, 9, 0, 0x20, 0, 0x20},
      {"owner right: user 0 without any bit", 0x0, false, 0, 9, 0, 0x10, 0, 0x10},
      {"owner right: not another user", 0x1FF, false, 9, 9, 0, 0x10, 0, 0},
      {"destroy of a modified entity the caller cannot write", 0x40, true, 9, 9, 0, 0x8, 0, 0},
      {"destroy of an unmodified entity under a writable parent", 0x40, false, 9, 9, 0, 0x8, 0, 0x8},
      {"destroy of a modified writable entity", 0xC0, true, 9, 9, 0, 0x8, 0, 0x8},
      {"read derived with read", 0x40, false, 9, 9, 0, 0x81, 0, 0x81},
      {"read derived without read", 0x100, false, 9, 9, 0, 0x80, 0, 0},
      {"read under a writable parent", 0x40, false, 9, 9, 0, 0x100, 0, 0x100},
      {"override word joins every item", 0x0, false, 9, 9, 0x1FF, 0x7, 0, 0x7},
      {"override word's everybody bits only", 0x0, false, 9, 9, 0x40, 0x3, 0, 0x1},
      {"owner shortcut of user 0", 0x0, false, 0, 9, 0, KI_ENTITY_RIGHTS_ALL, KI_ENTITY_ACCESS_OWNER,
       KI_ENTITY_RIGHTS_ALL},
      {"owner shortcut of the owner", 0x0, false, kOwner, 9, 0, 0x3, KI_ENTITY_ACCESS_OWNER, 0x3},
      {"owner shortcut does nothing for others", 0x0, false, 9, 9, 0, 0x3, KI_ENTITY_ACCESS_OWNER, 0},
      {"the quiet mode changes no answer", 0x40, false, 9, 9, 0, 0x3, KI_ENTITY_ACCESS_QUIET, 0x1},
      {"administrator right is never requested", 0x1FF, false, 0, 0, 0, 0x40, 0, 0},
      {"empty request", 0x1FF, false, 0, 0, 0, 0, 0, 0},
  };
  Gadget data;
  KtEntity e = Make("thing", &data);
  // The parent is the root, which everybody may write.
  for (const Case &c : cases) {
    // The previous case may have left an identity that cannot change the owner, group or rights,
    // so each case goes back to user 0 before it prepares the entity.
    ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
    KtData owner = kv_cell_nat32(kOwner), group = kv_cell_nat32(kGroup);
    ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_OWNER, &owner), 0u);
    ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_GROUP, &group), 0u);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, c.rights);
    ASSERT_EQ(kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &flags), 0u);
    // The replacing write keeps the modified mark; an update clears it.
    kv_sn_entity_update_state(e, 0, nullptr);
    // Has to follow the update, which would clear the mark again.
    if (c.modified) kv_sn_entity_set_modified(e);
    ASSERT_EQ(!!(kv_sn_entity_get_item_flags(e) & KI_ENTITY_MODIFIED), c.modified) << c.what;
    // The override takes no entity and applies to every item, so it is set after the preparation
    // and cleared at the end of the case; otherwise it would widen the rights of the next one.
    kv_sn_entity_set_access_override(c.override_word);
    ASSERT_EQ(kv_sn_entity_set_identity(c.user, c.group), 0u);
    EXPECT_EQ(kv_sn_entity_get_access(e, c.requested, c.mode), c.granted) << c.what;
    kv_sn_entity_set_access_override(0);
  }
  EXPECT_EQ(kv_sn_entity_get_access(nullptr, 0x1, 0), 0u);
}

// A new entity belongs to the identity that made it, and the default
// rights (owner and group all, everybody read and expand) answer for it.
TEST_F(Rights, NewEntitiesBelongToTheirMaker) {
  // Ownership is taken from the identity at the moment of creation, so it must be set before Make.
  ASSERT_EQ(kv_sn_entity_set_identity(5, 3), 0u);
  Gadget data;
  KtEntity e = Make("made by 5", &data);
  KtData owner{}, group{};
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_OWNER, &owner), 0u);
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_GROUP, &group), 0u);
  EXPECT_EQ(owner.value.n32, 5u);
  EXPECT_EQ(group.value.n32, 3u);
  // The last row shows that user 0 is not all-powerful without the owner shortcut. Of 0x17 he gets
  // read and expand (0x5) from everybody's bits and the owner right (0x10) for being user 0, but
  // write (0x2) is missing, which leaves 0x15.
  const struct Case {
    const char *what;
    KtNat32 user, group, requested, granted;
  } cases[] = {
      {"the maker", 5, 3, 0x1F, 0x1F},
      {"the maker in another group", 5, 9, 0x17, 0x17},
      {"a member of the group", 8, 3, 0x7, 0x7},
      {"a member of the group is no owner", 8, 3, 0x10, 0},
      {"a member of the group sees no private arguments", 8, 3, 0x20, 0},
      {"another user reads and expands", 9, 9, 0x7, 0x5},
      {"user 0 is owner of everything", 0, 0, 0x17, 0x15},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(kv_sn_entity_set_identity(c.user, c.group), 0u);
    EXPECT_EQ(kv_sn_entity_get_access(e, c.requested, 0), c.granted) << c.what;
  }
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  Gadget other;
  KtEntity mine = Make("made by 0", &other);
  kv_sn_entity_get_variable(mine, KI_ENTITY_VAR_OWNER, &owner);
  EXPECT_EQ(owner.value.n32, 0u);
  kv_sn_entity_get_variable(root, KI_ENTITY_VAR_OWNER, &owner);
  EXPECT_EQ(owner.value.n32, 0u) << "the root stays user 0's";
}

TEST_F(Rights, RefusalsAreReportedUnlessQuiet) {
  Gadget data;
  KtEntity e = Make("thing", &data);
  kv_sn_entity_set_identity(9, 9);
  KtData cell = kv_cell_int32(5);
  EXPECT_EQ(kv_sn_entity_set_variable(e, velum_test::GadgetClass::Id(0x8001), &cell), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(Count(0, 100), 1u);
  // This id is the one above plus the probe bit 0x10000. No value is needed, as nothing would be
  // stored; the status is the same and only the report is left out.
  EXPECT_EQ(kv_sn_entity_set_variable(e, velum_test::GadgetClass::Id(0x18001), nullptr), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(Count(0, 100), 1u) << "a probe stays quiet";
  EXPECT_EQ(data.number, 0);
  KtData rights{};
  ASSERT_EQ(kv_sn_entity_get_variable(e, KI_ENTITY_VAR_RIGHTS, &rights), 0u);
  EXPECT_EQ(rights.type, KtNat32{KI_TYPE_BITFIELD});
  // Destroy (0x8) and 0x100 come from the writable parent and 0x80 follows from read. Write (0x2),
  // the owner right (0x10) and private arguments (0x20) are absent, and asking for the rights
  // reports none of them as a refusal.
  EXPECT_EQ(rights.value.n32, 0x1u | 0x4u | 0x8u | 0x80u | 0x100u) << "everybody reads and expands";
  EXPECT_EQ(Count(0, 100), 1u);
}

}  // namespace
