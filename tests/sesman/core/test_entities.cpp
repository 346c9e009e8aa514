// Entity classes, handles and items of the session manager's entity core:
// the class tables, linked handles, the use count, references and loops,
// and the directory type's children.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/entity_core.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"

namespace {

// Exercises the entity core of the session manager through its C interface, first the class
// records and then the entities made from them. Class tests work on the built-in type numbers 1 to
// 29 and on user types, which start at 512. Entity tests create two small classes in their
// fixture, one whose type data is the entity it refers to and one that counts destroy callbacks.
// Those callbacks are plain functions, so they report through globals that are reset before use. A
// further fixture records notifications, and one test shuts the whole system down and starts it
// again for the tear-down.
class EntityClasses : public velum_test::SesmanTest {};

TEST_F(EntityClasses, BuiltInTypesHaveTheirNames) {
  const struct {
    KtNat32 type;
    const char *name;
  } cases[] = {{1, "directory"},  {2, "reference"},   {3, "material"},     {4, "shader"},
               {6, "light-studio"}, {7, "light"},     {8, "scene"},        {9, "scenery"},
               {10, "primitive"}, {11, "view"},       {12, "session"},     {13, "texture-space"},
               {14, "environment"}, {15, "decal"},    {16, "radiosity-ref"}, {17, "render-style"},
               {18, "foreground"}, {19, "background"}, {20, "radiosity-control"}, {21, "scheme"},
               {22, "rpc-object"}, {23, "view-config"}, {24, "plug-in"},   {25, "procedural-geometry"},
               {26, "post-process"}, {27, "tone-map"}, {28, "control-interface"}, {29, "unknown"}};
  // Checks the table in both directions: number to name, then name to class record and back to the
  // number. A class stored in the wrong slot would fail on the second way even if its name were
  // right. Number 5 is not among the cases.
  for (const auto &c : cases) {
    ASSERT_NE(kv_sn_entity_type_get_name(c.type), nullptr) << c.type;
    EXPECT_STREQ(kv_sn_entity_type_get_name(c.type), c.name);
    EXPECT_EQ(kv_sn_entity_class_get_type(kv_sn_entity_class_lookup(c.name)), c.type);
  }
  // Zero names no type. Elsewhere it doubles as the "no type" answer and as the index that asks
  // for a user slot.
  EXPECT_EQ(kv_sn_entity_type_get_name(0), nullptr);
}

TEST_F(EntityClasses, RefusesIndicesPastTheBuiltInTable) {
  const KtNat32 *indices = nullptr;
  // With no flags asked for, the find matches every class, so its result is the total number of
  // classes. Comparing it before and after shows that a refused creation leaves nothing behind in
  // the tables.
  const KtInt32 before = kv_sn_entity_class_find(0, &indices);
  // 30 is the first index after the last built-in type, 511 the last one below the user range and
  // 512 the first user type. Even 512 is refused, since a user class is requested with index 0 and
  // its number is assigned.
  for (KtNat32 index : {30u, 31u, 511u, 512u}) EXPECT_EQ(kv_sn_entity_class_create("too far", index), nullptr);
  EXPECT_EQ(kv_sn_entity_class_find(0, &indices), before);
  EXPECT_EQ(kv_sn_entity_class_lookup("too far"), nullptr);
}

TEST_F(EntityClasses, ABuiltInSlotTakesItsNewClass) {
  // The old record has to be fetched before the replacement is created, because afterwards slot 7
  // leads to the new record and nothing here would still reach the old one.
  KtEntityClassRecord *old = kv_sn_entity_type_get_class(7);
  KtEntityClassRecord *replacement = kv_sn_entity_class_create("lamp", 7);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(kv_sn_entity_type_get_class(7), replacement);
  KtData name{};
  EXPECT_EQ(kv_sn_entity_class_get_attrib(old, KI_ENTITY_CLASS_ATTR_NAME, &name), 0u) << "the old record lives";
  EXPECT_STREQ(name.value.str, "light");
  // Both records carry type 7. Destroying the old one may empty the slot only if the slot still
  // points to it, or the replacement would vanish from the table.
  kv_sn_entity_class_destroy(old);
  EXPECT_EQ(kv_sn_entity_type_get_class(7), replacement) << "destroying the old record leaves the slot";
}

TEST_F(EntityClasses, UserClassesTakeFreedSlotsAndGrowBySixteen) {
  KtEntityClassRecord *a = kv_sn_entity_class_create("a", 0);
  KtEntityClassRecord *b = kv_sn_entity_class_create("b", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A user type is 512 plus the slot number, so the first two classes get slots 0 and 1.
  EXPECT_EQ(kv_sn_entity_class_get_type(a), 512u);
  EXPECT_EQ(kv_sn_entity_class_get_type(b), 513u);
  EXPECT_EQ(kv_sn_entity_type_get_user_class(513), b);
  EXPECT_EQ(kv_sn_entity_class_lookup("b"), b);
  kv_sn_entity_class_destroy(a);
  EXPECT_EQ(kv_sn_entity_type_get_user_class(512), nullptr);
  // The search for a free slot starts from the front: slot 0, emptied by destroying "a", is used
  // before slot 2.
  KtEntityClassRecord *c = kv_sn_entity_class_create("c", 0);
  EXPECT_EQ(kv_sn_entity_class_get_type(c), 512u);
  // Three placements so far (the count is not lowered by a destroy), so
  // 13 more reach the count of 16 with slot 15 still empty.
  std::vector<KtEntityClassRecord *> more;
  // "c" and "b" occupy slots 0 and 1, so these 13 fill slots 2 to 14, and the last one gets 512 +
  // 14 = 526.
  for (int i = 0; i < 13; ++i) more.push_back(kv_sn_entity_class_create(("u" + std::to_string(i)).c_str(), 0));
  EXPECT_EQ(kv_sn_entity_class_get_type(more.back()), 526u);
  EXPECT_EQ(kv_sn_entity_type_get_user_class(527), nullptr);
  // The table grows because the placement count has reached 16, although slot 15 is free. The new
  // class goes to the first slot of the added part, 512 + 16 = 528, and 527 is passed over.
  KtEntityClassRecord *seventeenth = kv_sn_entity_class_create("seventeenth", 0);
  EXPECT_EQ(kv_sn_entity_class_get_type(seventeenth), 528u);
  EXPECT_EQ(kv_sn_entity_type_get_user_class(528), seventeenth);
  EXPECT_EQ(kv_sn_entity_class_lookup("seventeenth"), seventeenth);
  // After one growth the table has 32 slots, types 512 to 543, so 544 is the first number beyond
  // it. Lookups there must answer null and not read past the end.
  EXPECT_EQ(kv_sn_entity_type_get_user_class(544), nullptr);
  EXPECT_EQ(kv_sn_entity_type_get_name(100), nullptr);
}

TEST_F(EntityClasses, AttributesFollowTheirKinds) {
  KtEntityClassRecord *c = kv_sn_entity_class_create_user("wrapped", "plastic");
  ASSERT_NE(c, nullptr);
  KtData v{};
  EXPECT_EQ(kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_BITFIELD);
  EXPECT_EQ(v.value.n32, 0x24u) << "deferred reads and user class";
  // A flags value needs one of the two top bits to say what to do with the rest. A bare 0x20 has
  // neither and is refused, even though the class already holds that flag.
  KtData plain = kv_cell_word(KI_TYPE_BITFIELD, 0x20);
  EXPECT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &plain), KI_STATUS_BAD_ARGUMENT);
  // Bit 0x40000000 adds the remaining bits to those held: 0x24 with 0x08 gives 0x2C. The command
  // bit itself is not stored. Bit 0x80000000, used in the find test below, removes them.
  KtData add = kv_cell_word(KI_TYPE_BITFIELD, 0x40000008u);
  EXPECT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &add), 0u);
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  EXPECT_EQ(v.value.n32, 0x2Cu);
  KtData stamp = kv_cell_nat32(9);
  EXPECT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_VALID_STAMP, &stamp), 0u);
  // Setting the valid stamp moves the modified stamp along with it. The modified stamp cannot be
  // set directly, as the loop further down shows.
  for (KtNat32 kind : {KI_ENTITY_CLASS_ATTR_VALID_STAMP, KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP}) {
    kv_sn_entity_class_get_attrib(c, kind, &v);
    EXPECT_EQ(v.value.n32, 9u) << kind;
  }
  // The updated stamp stays apart from the other two and still reads 3 after they became 9.
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_UPDATED_STAMP, &v);
  EXPECT_EQ(v.value.n32, 3u);
  for (KtNat32 kind : {KI_ENTITY_CLASS_ATTR_NAME, KI_ENTITY_CLASS_ATTR_UPDATED_STAMP,
                       KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP, 8u, 31u})
    EXPECT_EQ(kv_sn_entity_class_set_attrib(c, kind, &stamp), KI_STATUS_BAD_ARGUMENT) << kind;
  // The free list cannot even be read through the attribute call, unlike the name and the stamps,
  // which are readable but refuse to be set.
  EXPECT_EQ(kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_FREE_LIST, &v), KI_STATUS_BAD_ARGUMENT);
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG, &v);
  EXPECT_EQ(v.value.n32, KI_TAG_SESMAN_SHADER_DESC);
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_NAME, &v);
  EXPECT_STREQ(v.value.str, "wrapped");
  EXPECT_EQ(kv_sn_entity_class_set_callback(c, 15, nullptr), KI_STATUS_BAD_ARGUMENT);
  // 600 lies in the user range but has no class, so the call must fail before it looks for a
  // record.
  EXPECT_EQ(kv_sn_entity_type_get_attrib(600, KI_ENTITY_CLASS_ATTR_FLAGS, &v), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(EntityClasses, FindListsTheClassesHoldingTheFlags) {
  const KtNat32 *indices = nullptr;
  // Created before the find, so that the list has a user class to end with. It gets type 512 as
  // the first user class of the test.
  KtEntityClassRecord *u = kv_sn_entity_class_create("user", 0);
  const KtInt32 all = kv_sn_entity_class_find(KI_ENTITY_CLASS_DEFERRED, &indices);
  ASSERT_GT(all, 22);
  // These types do not carry the deferred flag, so a find for that flag must leave them out.
  for (KtNat32 whole : {KI_ENTITY_TYPE_DIRECTORY, KI_ENTITY_TYPE_SCHEME, KI_ENTITY_TYPE_UNKNOWN, KI_ENTITY_TYPE_PLUG_IN,
                        KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_SESSION})
    EXPECT_EQ(std::count(indices, indices + all, whole), 0) << whole << " is read whole";
  EXPECT_EQ(std::count(indices, indices + all, 3u), 1);
  EXPECT_EQ(indices[all - 1], 512u) << "user classes after built-in ones";
  // Clears 0x20, the deferred flag, from class 3. The next find must then return exactly one entry
  // less.
  KtData clear = kv_cell_word(KI_TYPE_BITFIELD, 0x80000020u);
  kv_sn_entity_class_set_attrib(kv_sn_entity_type_get_class(3), KI_ENTITY_CLASS_ATTR_FLAGS, &clear);
  const KtInt32 n = kv_sn_entity_class_find(KI_ENTITY_CLASS_DEFERRED, &indices);
  EXPECT_EQ(n, all - 1);
  for (KtInt32 i = 0; i < n; ++i) EXPECT_NE(indices[i], 3u);
  EXPECT_EQ(kv_sn_kva_tag_get_entity_type(0xFFFFFFFFu), nullptr) << "no tag matches -1";
  // Once a class has been given a tag, the search by tag has to lead back to that same class.
  KtData tag = kv_cell_nat32(KI_TAG_SESMAN_UNKNOWN_ENTITY);
  kv_sn_entity_class_set_attrib(kv_sn_entity_type_get_class(29), KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG, &tag);
  EXPECT_EQ(kv_sn_kva_tag_get_entity_type(KI_TAG_SESMAN_UNKNOWN_ENTITY), kv_sn_entity_type_get_class(29));
  kv_sn_entity_class_destroy(u);
}

TEST_F(EntityClasses, ClassImagesAreCopies) {
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  image->Width = 3;
  image->Height = 2;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  // One marked byte lets the test tell a real copy of the data from a fresh, unfilled block of the
  // same size.
  static_cast<unsigned char *>(image->Data)[5] = 0xAB;
  KtData name = kv_cell_string("icon");
  ASSERT_EQ(KiImageSetAttribute(image, "name", &name), 0u);
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(3);
  KtData given = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  EXPECT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_IMAGE, &given), 0u);
  KtData held{};
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_IMAGE, &held);
  auto *copy = static_cast<KtImage *>(held.value.ptr);
  ASSERT_NE(copy, nullptr);
  // Different image and data pointers with equal content prove a deep copy: the class depends
  // neither on the caller's image nor on its pixel block.
  EXPECT_NE(copy, image);
  EXPECT_NE(copy->Data, image->Data);
  EXPECT_EQ(copy->Width, 3u);
  EXPECT_EQ(copy->RowOffset, image->RowOffset);
  EXPECT_EQ(static_cast<unsigned char *>(copy->Data)[5], 0xAB);
  KtData copied_name{};
  EXPECT_EQ(KiImageGetAttribute(copy, "name", &copied_name), 0u);
  EXPECT_STREQ(copied_name.value.str, "icon");
  EXPECT_NE(copied_name.value.str, name.value.str);
  // The caller still owns the image it passed in and releases it here. The class keeps its own
  // copy.
  KiImageDestroy(image);
  // A null pointer is a valid value for this attribute and removes the held image.
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  EXPECT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_IMAGE, &none), 0u);
  kv_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_IMAGE, &held);
  EXPECT_EQ(held.value.ptr, nullptr);
  KtImage *out = image;
  EXPECT_EQ(KiImageDup(nullptr, &out), KI_STATUS_BAD_ARGUMENT);
}

// ---- handles and items ----

// A test class whose entities refer to the entity held as their type data.
struct Probe {
  // Number of destroy callbacks since the last reset. It stays 0 while another handle still shares
  // the item.
  int destroyed = 0;
  // Flag passed to the latest destroy callback. It carries the second argument of the handle
  // destroy that ended the item.
  KtNat32 flag = 0;
};
// Global because the callbacks are plain functions and receive no pointer to the fixture.
Probe g_probe;

// The type data is itself the target handle, so an entity of this class created with null data
// refers to nothing yet.
KtEntity follow_data(KtEntity, void *data) { return static_cast<KtEntity>(data); }
KtStatus count_destroy(KtEntity, void *, KtNat32 flag) {
  ++g_probe.destroyed;
  g_probe.flag = flag;
  return 0;
}

class Entities : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    velum_test::SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    // The probe outlives a single test, so counts from an earlier one have to be dropped here.
    g_probe = {};
    link_class = kv_sn_entity_class_create("pointer", 0);
    ASSERT_NE(link_class, nullptr);
    // Callbacks are handed over as untyped pointers. The compiler cannot check that the signature
    // fits the callback kind, so a change to either function has to be matched by hand.
    kv_sn_entity_class_set_callback(link_class, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&follow_data));
    data_class = kv_sn_entity_class_create("counted", 0);
    kv_sn_entity_class_set_callback(data_class, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&count_destroy));
  }
  // Class of reference entities: following one yields the entity held as its data.
  KtEntityClassRecord *link_class = nullptr;
  // Class of plain entities, not references, whose destruction is counted in the probe.
  KtEntityClassRecord *data_class = nullptr;
};

TEST_F(Entities, LinkedHandlesShareOneItemUntilTheLast) {
  // May live on the stack, since the destroy callback only counts and does not free the data.
  int payload = 7;
  KtEntity a = kv_sn_entity_create("a", data_class, &payload);
  ASSERT_NE(a, nullptr);
  // No class is given, because the new handle joins the item of "a" and takes class and data from
  // there.
  KtEntity b = kv_sn_entity_create_linked("b", nullptr, a);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(kv_sn_entities_are_linked(a, b));
  EXPECT_EQ(kv_sn_entity_linked_count(a), 2);
  EXPECT_FALSE(kv_sn_entities_are_linked(a, nullptr));
  // Ends one handle only. The item, its data and the callback wait for the last handle.
  EXPECT_EQ(kv_sn_entity_handle_destroy(a, 1), 0u);
  EXPECT_EQ(g_probe.destroyed, 0);
  void *data = nullptr;
  EXPECT_EQ(kv_sn_entity_get_data(b, &data), 0u);
  EXPECT_EQ(data, &payload);
  EXPECT_EQ(kv_sn_entity_linked_count(b), 1);
  EXPECT_EQ(kv_sn_entity_handle_destroy(b, 1), 0u);
  EXPECT_EQ(g_probe.destroyed, 1);
  EXPECT_EQ(g_probe.flag, 1u);
}

// A user class may answer every variable, the shader's table index
// included, and hold what data it likes: its data is never read as a
// shader descriptor (creating the entity and a second handle once crashed).
KtStatus answer_everything(KtEntity, void *data, KtNat32, KtData *cell) {
  // The cell may be null, so it is tested before it is filled. Whatever variable is asked for, the
  // answer is the number the data points to.
  if (cell) *cell = kv_cell_nat32(*static_cast<KtNat32 *>(data));
  return KI_STATUS_OK;
}

TEST_F(Entities, AUserClassAnsweringEveryVariableKeepsItsDataItsOwn) {
  KtEntityClassRecord *plain = kv_sn_entity_class_create("answers everything", 0);
  ASSERT_NE(plain, nullptr);
  kv_sn_entity_class_set_callback(plain, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&answer_everything));
  // The data is one plain number. Code that took it for a larger structure would read beyond it.
  KtNat32 value = 0x12345u;
  KtEntity e = kv_sn_entity_create("number", plain, &value);
  ASSERT_NE(e, nullptr);
  KtEntity second = kv_sn_entity_create_linked("again", nullptr, e);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(value, 0x12345u);
  EXPECT_EQ(kv_sn_entity_handle_destroy(second, 1), 0u);
  EXPECT_EQ(kv_sn_entity_handle_destroy(e, 1), 0u);
  // The class goes last, after both handles, because the item's callbacks are found through it.
  kv_sn_entity_class_destroy(plain);
}

TEST_F(Entities, ChildrenMoveToTheRemainingLinkedHandle) {
  KtEntity root = kv_sn_entity_get_root();
  // A second handle on the root's own item, so whatever is placed under it belongs to that shared
  // item and not to the handle alone.
  KtEntity folder = kv_sn_entity_create_linked("folder", nullptr, root);
  ASSERT_NE(folder, nullptr);
  KtEntity child = kv_sn_entity_create("child", data_class, nullptr);
  ASSERT_EQ(kv_sn_entity_place(folder, child), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(child), folder);
  EXPECT_EQ(kv_sn_entity_handle_destroy(folder, 1), 0u);
  // The child survives the loss of its parent handle: its parent pointer is moved to the root, the
  // handle that still holds the item.
  EXPECT_EQ(kv_sn_entity_get_parent(child), root);
  EXPECT_EQ(kv_sn_entity_get_ancestor(child, 0), root);
  EXPECT_EQ(kv_sn_entity_get_ancestor(root, 0), root);
  // For a child directly below the root, levels 0 and 1 both lead to the root.
  EXPECT_EQ(kv_sn_entity_get_ancestor(child, 1), root);
}

TEST_F(Entities, DirectoriesListTheirChildrenInOrder) {
  KtEntity root = kv_sn_entity_get_root();
  ASSERT_FALSE(kv_sn_entity_is_leaf(root));
  const char *names[] = {"one", "two", "three"};
  for (const char *n : names) ASSERT_EQ(kv_sn_entity_place(root, kv_sn_entity_create(n, data_class, nullptr)), 0u);
  KtEntityRef list = nullptr;
  ASSERT_EQ(kv_sn_entity_get_children(root, 0, &list), 3);
  int i = 0;
  for (KtEntityRef r = list; r; r = r->next, ++i) {
    char name[8];
    kv_sn_entity_get_raw_name(r->entity, name, sizeof name);
    EXPECT_STREQ(name, names[i]);
    EXPECT_TRUE(kv_sn_entity_is_leaf(r->entity));
  }
  // The returned list is the caller's and is released here. The entities it names remain in the
  // directory.
  kv_sn_entity_ref_destroy(list);
  KtEntity placed = kv_sn_entity_create("again", data_class, nullptr);
  kv_sn_entity_place(root, placed);
  EXPECT_EQ(kv_sn_entity_place(root, placed), KI_STATUS_BAD_ARGUMENT) << "an entity has one parent";
}

// A use past 65535 would wrap the 16-bit count and free the item early.
TEST_F(Entities, UseCountRefusesToWrap) {
  KtEntity e = kv_sn_entity_create("used", data_class, nullptr);
  // A new entity starts with no uses, so there is nothing to drop and the count must not go below
  // zero.
  EXPECT_EQ(kv_sn_entity_unreference(e), KI_STATUS_BAD_ARGUMENT);
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(kv_sn_entity_reference(e), 0u);
  EXPECT_EQ(kv_sn_entity_is_referenced(e), 65535);
  // 65535 is the largest 16-bit value. The refused call must also leave the count as it is, which
  // the next line checks.
  EXPECT_EQ(kv_sn_entity_reference(e), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_is_referenced(e), 65535);
  EXPECT_EQ(kv_sn_entity_unreference(e), 0u);
  EXPECT_EQ(kv_sn_entity_is_referenced(e), 65534);
  kv_sn_entity_handle_destroy(e, 1);
}

TEST_F(Entities, ReferencesAreFollowedToTheirEnd) {
  // Builds the chain far -> near -> material. The material is no reference, so following stops
  // there.
  KtEntity material = kv_sn_entity_create("mat", kv_sn_entity_type_get_class(3), nullptr);
  KtEntity near = kv_sn_entity_create("near", link_class, material);
  KtEntity far = kv_sn_entity_create("far", link_class, near);
  // The third argument chooses between the whole chain and a single step: 1 gives the material, 0
  // gives "near".
  EXPECT_EQ(kv_sn_entity_follow(nullptr, far, 1, nullptr), material);
  EXPECT_EQ(kv_sn_entity_follow(nullptr, far, 0, nullptr), near);
  // The result is the type at the end of the chain, while this output receives the type of the
  // reference itself. For an entity that is no reference it is set to 0, which overwrites the
  // value left by the call before.
  KtNat32 own = 0;
  EXPECT_EQ(kv_sn_entity_get_type(far, &own), 3u);
  EXPECT_EQ(own, kv_sn_entity_class_get_type(link_class));
  EXPECT_EQ(kv_sn_entity_get_type(material, &own), 3u);
  EXPECT_EQ(own, 0u);
  EXPECT_TRUE(kv_sn_entity_is_type(far, 3));
  EXPECT_FALSE(kv_sn_entity_is_type(far, 1));
  // References are destroyed before the entities they point to.
  for (KtEntity e : {far, near, material}) kv_sn_entity_handle_destroy(e, 1);
}

// A -> B -> A: no result, and no loop mark stays on either item.
TEST_F(Entities, AReferenceLoopGivesNullAndClearsItsMarks) {
  // A loop cannot be made by creation alone, since each entity would need the other first. "A"
  // therefore starts without data and gets its target once "B" exists.
  KtEntity a = kv_sn_entity_create("A", link_class, nullptr);
  KtEntity b = kv_sn_entity_create("B", link_class, a);
  ASSERT_EQ(kv_sn_entity_attach_item_data(a, b), 0u);
  EXPECT_EQ(kv_sn_entity_attach_item_data(a, b), KI_STATUS_BAD_ARGUMENT) << "the item has its data";
  // Starting from either side shows that the result does not depend on where the loop is entered.
  for (KtEntity start : {a, b}) {
    KtNat32 stamp = 0;
    EXPECT_EQ(kv_sn_entity_follow(nullptr, start, 1, &stamp), nullptr);
    // The stamp is written even when no entity is found; it was preset to 0 to make that visible.
    EXPECT_EQ(stamp, 3u);
    EXPECT_EQ(kv_sn_entity_get_item_flags(a) & KI_ENTITY_INTERNAL_13, 0u);
    EXPECT_EQ(kv_sn_entity_get_item_flags(b) & KI_ENTITY_INTERNAL_13, 0u);
  }
  // Type and leaf queries also follow references. On a loop they have to come to an end, with type
  // 0 and a leaf.
  EXPECT_EQ(kv_sn_entity_get_type(a, nullptr), 0u);
  EXPECT_TRUE(kv_sn_entity_is_leaf(a));
  EXPECT_EQ(kv_sn_entity_follow(nullptr, a, 0, nullptr), b) << "one step is no loop";
  kv_sn_entity_handle_destroy(a, 1);
  kv_sn_entity_handle_destroy(b, 1);
}

TEST_F(Entities, AnEntityInNoArchiveAnswersTheNumberOne) {
  KtEntity root = kv_sn_entity_get_root();
  EXPECT_EQ(kv_sn_entity_get_archive(root, 0), KI_ENTITY_NO_ARCHIVE);
  EXPECT_EQ(kv_sn_entity_get_archive(nullptr, 0), 0u);
  EXPECT_EQ(kv_sn_entity_get_item_flags(root) & 0x1C0u, 0x1C0u) << "everybody may read, write and expand the root";
  KtEntity unnamed = kv_sn_entity_create("", data_class, nullptr);
  char name[32];
  // An empty name is replaced by a default one. A size of 4 leaves room for three characters and
  // the terminator, hence "New".
  kv_sn_entity_get_raw_name(unnamed, name, 4);
  EXPECT_STREQ(name, "New") << "cut to the buffer";
  // Of the three permission bits 0x1C0 that the root has, a new entity holds 0x100 and 0x40 but
  // not 0x80.
  EXPECT_EQ(kv_sn_entity_get_item_flags(unnamed), 0x2017Fu);
  kv_sn_entity_handle_destroy(unnamed, 1);
}

}  // namespace

namespace {

// Notifications reach the test through the session manager's handler.
class EntityNotices : public Entities {
 protected:
  void SetUp() override {
    Entities::SetUp();
    // Installed after the base set-up, so notices from the set-up itself are not recorded and the
    // counts start at zero.
    recorder.Install();
  }
  void TearDown() override {
    // The handler is global while the recorder is a member of this fixture. It is taken out first,
    // so the base tear-down cannot report to it.
    kv_sn_notify_set_handler(nullptr, nullptr);
    Entities::TearDown();
  }
  velum_test::NotifyRecorder recorder;
};

TEST_F(EntityNotices, AReferenceLoopIsAnnounced) {
  KtEntity a = kv_sn_entity_create("A", link_class, nullptr);
  KtEntity b = kv_sn_entity_create("B", link_class, a);
  kv_sn_entity_attach_item_data(a, b);
  EXPECT_EQ(kv_sn_entity_follow(nullptr, a, 1, nullptr), nullptr);
  EXPECT_EQ(recorder.Messages(2), std::vector<KtNat32>{108});  // once, from the loop's first repeat
  // The total over all kinds is also one, so the loop raised no second notice of another kind.
  EXPECT_EQ(recorder.seen.size(), 1u);
  for (KtEntity e : {a, b}) EXPECT_EQ(kv_sn_entity_get_item_flags(e) & KI_ENTITY_INTERNAL_13, 0u);
  recorder.seen.clear();
  // A reference that ends properly at the root is the counter-check: following it must record
  // nothing.
  KtEntity ok = kv_sn_entity_create("C", link_class, kv_sn_entity_get_root());
  EXPECT_EQ(kv_sn_entity_follow(nullptr, ok, 1, nullptr), kv_sn_entity_get_root());
  EXPECT_TRUE(recorder.seen.empty());
  for (KtEntity e : {a, b, ok}) kv_sn_entity_handle_destroy(e, 1);
}

// The tree's shut-down destroys what is left under the root; a use dropped
// meanwhile changes nothing and is no error.
KtStatus g_unreference_status = 1;
int g_torn_down = 0;
KtStatus unreference_on_destroy(KtEntity e, void *, KtNat32) {
  // Drops a use from within the destruction of the entity, while the tree is being taken down.
  g_unreference_status = kv_sn_entity_unreference(e);
  ++g_torn_down;
  return 0;
}

TEST_F(Entities, ShutDownDestroysTheTreeAndIgnoresDroppedUses) {
  KtEntityClassRecord *c = kv_sn_entity_class_create("dropping", 0);
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&unreference_on_destroy));
  int data = 0;
  KtEntity e = kv_sn_entity_create("left", c, &data);
  ASSERT_EQ(kv_sn_entity_unreference(e), KI_STATUS_BAD_ARGUMENT) << "no use to drop while running";
  // Placing the entity under the root is what lets the shut-down find it. The test does not
  // destroy the handle itself.
  ASSERT_EQ(kv_sn_entity_place(kv_sn_entity_get_root(), e), 0u);
  g_torn_down = 0;
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(g_torn_down, 1);
  // The same call on the same unused entity was refused while the system ran; during shut-down it
  // succeeds without effect.
  EXPECT_EQ(g_unreference_status, 0u);
  ASSERT_EQ(KiSystemInitialise(), 0u);  // the fixture's tear-down terminates again
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
}

TEST_F(EntityClasses, InitImageKeepsTheImageOfANamedClass) {
  KtImage *image = KiImageCreate();
  // A refused call leaves the image with the caller, so the same one can be passed again below.
  EXPECT_EQ(kv_sn_entity_class_init_image("no such class", image), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_class_init_image("scene", nullptr), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(kv_sn_entity_class_init_image("scene", image), 0u);
  KtData held{};
  kv_sn_entity_type_get_attrib(8, KI_ENTITY_CLASS_ATTR_IMAGE, &held);
  // The class holds the very pointer it was given, unlike the image attribute, which is set by
  // copy. After success the test must not destroy the image.
  EXPECT_EQ(held.value.ptr, image);
}

TEST_F(Entities, MasksAreNumbersUntilTheyAreRecords) {
  KtEntity e = kv_sn_entity_create("e", data_class, nullptr);
  // A null mask means no restriction.
  EXPECT_TRUE(kv_sn_entity_in_mask(e, nullptr));
  // The pointer argument also accepts small constants cast to a pointer. They have to be compared
  // as numbers before anything is read through them.
  EXPECT_TRUE(kv_sn_entity_in_mask(e, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL)));
  EXPECT_FALSE(kv_sn_entity_in_mask(e, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_NONE)));
  KtEntityRef list = nullptr;
  KtInt32 count = 0;
  // An entity outside the mask is no error: the call succeeds, adds nothing and leaves no list to
  // release.
  EXPECT_EQ(kv_sn_entity_expand_prepend(&list, e, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_NONE), 0, &count),
            0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
  kv_sn_entity_handle_destroy(e, 1);
}

}  // namespace

namespace {

// The driver slots of the session manager start from this list.
TEST_F(EntityClasses, DriverListNamesEveryRegisteredDriver) {
  const char **names = nullptr;
  KtNat32 count = 0;
  ASSERT_EQ(KiDriverGetList(&names, &count), 0u);
  ASSERT_GT(count, 0u);
  // Copies the names into strings, so the checks below no longer need the array once it is freed.
  std::vector<std::string> listed(names, names + count);
  // The array belongs to the caller and is returned to the library's own allocator.
  KiDeallocate(names);
  // Every listed name must be usable as a key for the lookup, so list and registry agree.
  for (const std::string &n : listed) EXPECT_NE(KiDriverFindFromName(n.c_str()), nullptr) << n;
  EXPECT_NE(std::find(listed.begin(), listed.end(), "kidrvnul"), listed.end());
  EXPECT_EQ(KiDriverGetList(nullptr, &count), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
