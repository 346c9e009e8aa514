// The scene entity type: its slots as the "scene" shader publishes them,
// the flags that switch them off, the variables it answers and passes on,
// the "SceneEntity" element in its current and older forms and the icon
// action without session views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shading_ids.h"
#include "ki/data_object.h"
#include "ki/sesman_shader_types.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/types_fixture.h"
#include "support/kept_elements.h"

namespace {

// Drives scene entities through the entity calls and then looks behind them, at the scene's
// record, at the shader its descriptor holds and at the text or bytes written from it. The
// fixture's helpers build a scene, set its flag word and ask for a slot, and the tests combine
// them. The storage tests place a scene under a directory, write that directory, discard it and
// examine the copy read back, so nothing can come from the original. Two of them also cut the
// written text into the older form, and one swaps the writer of the scene's class for its own
// while it writes.
constexpr KtNat32 kSceneFlagsOwn = 0x80C001u, kQuiet = 0x40030000u;

class Scene : public velum_test::EntityTypesTest {
 protected:
  // Hides the fixture base's template of the same name, so the qualified call is needed to reach
  // it.
  static KtSceneData *Data(KtEntity e) { return EntityTypesTest::Data<KtSceneData>(e); }
  // An entity whose shader names it (from its creation), as the scene's
  // shader publishes it.
  static KtEntity Served(KtEntity (*create)(const char *, KtShader), const char *name, KtShader shader) {
    // With no shader the create function is skipped, so the failure is reported under the entity's
    // name and no null shader is passed on.
    KtEntity e = shader ? create(name, shader) : nullptr;
    EXPECT_NE(e, nullptr) << name;
    if (e) {
      // The link must also run from shader to entity, because a scene finds its parts through
      // shaders.
      EXPECT_EQ(KvShaderGetEntity(shader), e) << name;
    }
    return e;
  }
  static KtEntity Studio() {
    return Served(KiEntityCreateLightStudio, "studio", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  }
  static KtEntity Background() {
    return Served(KiEntityCreateBackground, "backdrop", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
  }
  // A scene with a light studio and a background below it.
  static KtEntity Filled(KtEntity parent = nullptr) {
    // A null shader asks for the default one, whose descriptor index is KI_SHADER_INDEX_SCENE.
    KtEntity scene = kv_sn_scene_create("scene", nullptr);
    EXPECT_NE(scene, nullptr);
    KtEntity studio = Studio(), background = Background();
    EXPECT_TRUE(studio && background);
    EXPECT_EQ(KiEntitySetEntity(scene, studio, nullptr, kQuiet), 0u);
    EXPECT_EQ(KiEntitySetEntity(scene, background, nullptr, kQuiet), 0u);
    // Without a parent the scene stays outside any directory and the caller must discard it. With
    // one, the tests discard the parent instead.
    if (parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, scene), 0u);
    }
    return scene;
  }
  static KtStatus SetFlags(KtEntity scene, KtNat32 flags) {
    // The cell has to be a bitfield. The same id refuses a plain number with
    // KI_STATUS_BAD_ARGUMENT. The value replaces the whole flag word.
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
    return KiEntitySetVariable(scene, kSceneFlagsOwn, &cell);
  }
  static KtEntity Get(KtEntity scene, KtNat32 kind) {
    // Starts as a non-null junk pointer, so a null result proves that the call wrote its answer
    // and did not merely leave the variable alone.
    KtEntity out = reinterpret_cast<KtEntity>(1);
    EXPECT_EQ(kv_sn_scene_get_entity(scene, kind, &out), 0u);
    return out;
  }
};

TEST_F(Scene, TheDefaultShaderAnswersTheSceneVariables) {
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  struct Case {
    KtNat32 id, type, value;
  };
  // Each row holds an id, the type its cell must have and the expected word. Two of the answers
  // can be had under two ids: 0x4F and 0x80000F both give 108, and 0x8045 and 0x80800C both give
  // the scene's table index. A new scene's flags are 0.
  for (const Case &c : {Case{0x4F, KI_TYPE_BITFIELD, 108}, Case{0x80000F, KI_TYPE_BITFIELD, 108},
                        Case{0x8045, KI_TYPE_NAT32, KI_SHADER_INDEX_SCENE},
                        Case{0x80800C, KI_TYPE_NAT32, KI_SHADER_INDEX_SCENE},
                        Case{0x47, KI_TYPE_BITFIELD, KI_SHADER_CLASS_INTERFACE}, Case{kSceneFlagsOwn, KI_TYPE_BITFIELD, 0}}) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(scene, c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    EXPECT_EQ(cell.value.n32, c.value) << std::hex << c.id;
  }
  // Flags go back to the shader's "flags"; a wrong type is refused.
  ASSERT_EQ(SetFlags(scene, 0x21), 0u);
  KtData flags{};
  // Reads the argument from the descriptor's shader and not from the scene, which shows that
  // setting the variable reached the shader.
  ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(Data(scene)->descriptor), "flags", &flags), 0u);
  EXPECT_EQ(flags.value.n32, 0x21u);
  KtData wrong = kv_cell_nat32(1);
  EXPECT_EQ(KiEntitySetVariable(scene, kSceneFlagsOwn, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // Nothing to pass on: typed nulls.
  KtData passed{};
  // The call succeeds with nothing to hand over, so a caller has to test the pointer, since
  // neither the status nor the type tells.
  ASSERT_EQ(KiEntityGetVariable(scene, 0x800005u, &passed), 0u);
  EXPECT_EQ(passed.type, KtNat32(KI_TYPE_SHADER));
  EXPECT_EQ(passed.value.ptr, nullptr);
  // No icon is made while images are not made on demand.
  KtData image{};
  ASSERT_EQ(KiEntityGetVariable(scene, KI_ENTITY_VAR_IMAGE, &image), 0u);
  EXPECT_EQ(image.value.ptr, nullptr);
  // Asking for the image must have no side effect on the record either.
  EXPECT_EQ(Data(scene)->image, nullptr);
  EXPECT_EQ(kv_sn_scene_can_own_entity_type(KI_ENTITY_TYPE_RADIOSITY_REF), 1);
  EXPECT_EQ(kv_sn_scene_can_own_entity_type(KI_ENTITY_TYPE_LIGHT), 0);
  kv_sn_entity_discard(scene);
}

TEST_F(Scene, SlotsComeFromTheShaderAndFlagsSwitchThemOff) {
  KtEntity scene = Filled();
  ASSERT_NE(scene, nullptr);
  // No update is asked for between building the scene and this call, so the getter has to bring
  // the slots up to date itself.
  KtEntity studio = Get(scene, KV_SN_SCENE_LIGHT_STUDIO);
  ASSERT_NE(studio, nullptr) << "published by the shader";
  EXPECT_EQ(kv_sn_entity_is_type(studio, KI_ENTITY_TYPE_LIGHT_STUDIO), 1);
  KtEntity background = Get(scene, KV_SN_SCENE_BACKGROUND);
  ASSERT_NE(background, nullptr);
  // Filled sets no scenery, and an unset slot is a success with a null entity, not an error.
  EXPECT_EQ(Get(scene, KV_SN_SCENE_SCENERY), nullptr);
  ASSERT_EQ(SetFlags(scene, KV_SN_SCENE_NO_LIGHT_STUDIO), 0u);
  EXPECT_EQ(Get(scene, KV_SN_SCENE_LIGHT_STUDIO), nullptr) << "flag 0x40 hides the studio";
  // The same pointer as before: switching one slot off leaves the other one's entity in place.
  EXPECT_EQ(Get(scene, KV_SN_SCENE_BACKGROUND), background);
  KtEntity out = nullptr;
  // KV_SN_SCENE_KINDS is not itself a kind, so it is refused as a bad argument.
  EXPECT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_KINDS, &out), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // A null scene is no error: the status is 0 and the entity null.
  EXPECT_EQ(kv_sn_scene_get_entity(nullptr, 0, &out), 0u);
  EXPECT_EQ(out, nullptr);
  kv_sn_entity_discard(scene);
}

TEST_F(Scene, AFailedIconRenderKeepsTheOldImage) {
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  KtImage *old = TestImage(2, 2);
  // The cell carries the bare pointer and the scene holds that same object, as the comparison at
  // the end of the test shows, so the test does not free it.
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, old);
  ASSERT_EQ(KiEntitySetVariable(scene, KI_ENTITY_VAR_IMAGE, &cell), 0u);
  EXPECT_EQ(Data(scene)->image_state, KV_SN_SCENE_IMAGE_GIVEN);
  // Nothing here can render (no drivers, no geometry).
  EXPECT_TRUE(KI_FAILED(KiEntityAction(scene, 0x8001u)));
  // With the probe bit added, the same action id answers 0 although the action itself has just
  // failed.
  EXPECT_EQ(KiEntityAction(scene, 0x8001u | KI_ENTITY_ID_PROBE), 0u);
  // Compares pointers, so an equal image made anew would not pass.
  EXPECT_EQ(Data(scene)->image, old);
  kv_sn_entity_discard(scene);
}

TEST_F(Scene, TheElementCarriesFlagsIconAndDescriptorInBothForms) {
  KtEntity top = Dir("top", nullptr);
  KtEntity scene = KiEntityCreateScene("scene", KiInterfaceCreate("scene"));
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, scene), 0u);
  // A value other than the default 0, so flags lost on the way would show.
  ASSERT_EQ(SetFlags(scene, 0x10), 0u);
  KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, TestImage(3, 1));
  ASSERT_EQ(KiEntitySetVariable(scene, KI_ENTITY_VAR_IMAGE, &image), 0u);
  const std::string xml = Xml(top);
  EXPECT_EQ(SchemaLint(xml), "") << xml;
  ASSERT_NE(xml.find("<SceneEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("user_image"), std::string::npos) << "a given icon says so";
  Discard(top);

  KtStatus status = 0;
  KtEntity back = ReadArchive(xml, true, &status);
  ASSERT_NE(back, nullptr) << std::hex << status << xml;
  KtEntity read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  KtSceneData *t = Data(read);
  EXPECT_EQ(t->flags, 0x10u);
  // No entities were set on this scene, so there are none to keep for later.
  EXPECT_EQ(t->kept, nullptr);
  ASSERT_NE(t->image, nullptr);
  EXPECT_EQ(t->image->Width, 3u);
  EXPECT_EQ(t->image_state, KV_SN_SCENE_IMAGE_GIVEN);
  EXPECT_EQ(kv_sn_shader_desc_get_index(t->descriptor), KI_SHADER_INDEX_SCENE);
  Discard(back);

  // The older form without "ShaderDesc" gets the default descriptor, and
  // the flags go into its shader.
  std::string old = xml;
  // If the opening tag is missing, from is npos, and a search starting at npos finds nothing, so
  // the one check on to covers both searches. The first closing tag is the right one because this
  // scene's shader holds no entities with descriptors of their own.
  const size_t from = old.find("<ShaderDesc"), to = old.find("</ShaderDesc>", from);
  ASSERT_NE(to, std::string::npos);
  // 13 is the length of the closing tag, which has to go along with the rest of the element.
  old.erase(from, to + 13 - from);
  back = ReadArchive(old, true, &status);
  ASSERT_NE(back, nullptr) << std::hex << status << old;
  read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  t = Data(read);
  ASSERT_NE(t->descriptor, nullptr);
  EXPECT_EQ(kv_sn_shader_desc_get_index(t->descriptor), KI_SHADER_INDEX_SCENE);
  KtData flags{};
  ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(t->descriptor), "flags", &flags), 0u);
  EXPECT_EQ(flags.value.n32, 0x10u);
  Discard(back);
}

TEST_F(Scene, LegacyRecordsKeepFlagsAtEveryRevisionAndTheIconFrom5) {
  struct Case {
    KtNat32 engine, revision;
  };
  // Pairs the engine version to write for with the stream revision it is expected to use. The
  // first row lies below revision 5 and the second exactly on it, which tests both sides of the
  // icon's limit.
  const Case cases[] = {{0x5000100u, 2},  {0x5050100u, 5},  {0x5061100u, 9}, {0x6000100u, 10},
                        {0x6062100u, 14}, {0x7000100u, 19}, {0x7030000u, 23}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << c.revision);
    KtEntity top = Dir("top", nullptr);
    KtEntity scene = KiEntityCreateScene("scene", KiInterfaceCreate("scene"));
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(kv_sn_entity_place(top, scene), 0u);
    ASSERT_EQ(SetFlags(scene, 0x21), 0u);
    KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, TestImage(4, 1));
    ASSERT_EQ(KiEntitySetVariable(scene, KI_ENTITY_VAR_IMAGE, &image), 0u);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, c.engine, &written);
    // Discarded ahead of the checks, because a failing ASSERT returns from the test at once.
    Discard(top);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(KiEntityGetType(read, nullptr), KtNat32(KI_ENTITY_TYPE_SCENE));
    KtSceneData *t = Data(read);
    EXPECT_EQ(t->flags, 0x21u);
    // An exact match in both directions: at revision 2 the image must be absent, and from 5 on it
    // must be present.
    EXPECT_EQ(t->image != nullptr, c.revision >= 5);
    EXPECT_EQ(kv_sn_shader_desc_get_index(t->descriptor), KI_SHADER_INDEX_SCENE) << "a default descriptor";
    KtData flags{};
    ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(t->descriptor), "flags", &flags), 0u);
    EXPECT_EQ(flags.value.n32, 0x21u) << "the flags pushed to it";
    Discard(back);
  }
}

TEST_F(Scene, TheDefaultSceneIsMadeAtAnUpdateOnce) {
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  KtEntity scene = kv_sn_scene_get_default();
  ASSERT_NE(scene, nullptr);
  KtData name{};
  ASSERT_EQ(KiEntityGetVariable(scene, KI_ENTITY_VAR_NAME, &name), 0u);
  ASSERT_EQ(name.type, KtNat32(KI_TYPE_STRING));
  EXPECT_STREQ(name.value.str, "Default scene");
  KiDeallocate(const_cast<char *>(name.value.str));  // the caller's copy
  EXPECT_EQ(kv_sn_shader_desc_get_index(Data(scene)->descriptor), KI_SHADER_INDEX_SCENE);
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  // The second update must leave the first scene in place, hence the comparison by pointer.
  EXPECT_EQ(kv_sn_scene_get_default(), scene) << "made once";
}

// The elements of a newer archive that a scene keeps are counted, also
// after a write and a read; a scene without any counts none, and other
// entities are refused.
TEST_F(Scene, KeptUnknownElementsAreCounted) {
  KtEntity top = Dir("top", nullptr);
  KtEntity scene = KiEntityCreateScene("scene", KiInterfaceCreate("scene"));
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, scene), 0u);
  // Starts at 7 so that the 0 expected next has to come from the call.
  KtNat32 count = 7;
  ASSERT_EQ(KvEntityGetUnknownElementsCount(scene, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KvEntityGetUnknownElementsCount(top, &count), 2u) << "not a scene";
  EXPECT_EQ(KvEntityGetUnknownElementsCount(scene, nullptr), 2u);
  // An element of a tag that no module declares, kept as a reader keeps it;
  // written with the scene and read back, it is kept again.
  constexpr KtNat32 kForeign = KI_ID(KI_MODULE_SESMAN, 0x7F2);
  // The test never takes its interpreter out again, so it adds one only when the tag is not yet
  // known.
  if (!KcTagManager::Find(kForeign)) {
    KcTagIntUnknown *foreign = new (std::nothrow) KcTagIntUnknown(kForeign, "Unknown-1509362", 0);
    ASSERT_NE(foreign, nullptr);
    // Attribute 1 as a string has to match the element built below, which stores its text under
    // attribute 1.
    ASSERT_EQ(foreign->DeclareAttribute(1, "UnknownArg-1", KI_TYPE_STRING, 1), 0u);
    ASSERT_EQ(KcTagManager::Instance()->AddInterpreter(foreign), 0u);
  }
  KcUnknownElement *kept = KcUnknownElement::Create();
  KcUnknownElement *sub = velum_test::KeptElementWithText(kForeign, 1, "from a newer engine");
  ASSERT_TRUE(kept && sub);
  // The scene's field takes a container and the foreign element is its child. The count of 1 is
  // therefore that of the children, without the container.
  ASSERT_EQ(velum_test::AddKeptChild(kept, sub, 0), 0u);
  Data(scene)->unknown = kept;  // the scene's destroy releases it
  ASSERT_EQ(KvEntityGetUnknownElementsCount(scene, &count), 0u);
  EXPECT_EQ(count, 1u);
  const std::string bytes = WriteBytes(top);
  Discard(top);
  KtEntity back = ReadArchive(bytes, false);
  KtEntity read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  KtData flags{};
  ASSERT_EQ(KiEntityGetVariable(read, kSceneFlagsOwn, &flags), 0u);  // completes a deferred read
  ASSERT_EQ(KvEntityGetUnknownElementsCount(read, &count), 0u);
  EXPECT_EQ(count, 1u);
  Discard(back);
}

// Read from the current form, the "Entity" children wait in the kept
// entities and the slots stay empty until the first update reads them
// from the shader; the older form without "ShaderDesc" puts its children
// of index 1 (background) and 4 (light studio) into the slots at once and
// gives them to the default descriptor as its arguments.
TEST_F(Scene, ArchivedEntitiesWaitForTheUpdateOrFillTheSlotsOfTheOlderForm) {
  KtEntity top = Dir("top", nullptr);
  KtEntity scene = Filled(top);
  ASSERT_NE(Get(scene, KV_SN_SCENE_LIGHT_STUDIO), nullptr);  // published: its children are written
  const std::string xml = Xml(top);
  Discard(top);
  ASSERT_NE(xml.find("_group_id=\"1\""), std::string::npos) << xml;
  ASSERT_NE(xml.find("_group_id=\"4\""), std::string::npos) << xml;

  KtEntity back = ReadArchive(xml, true);
  KtEntity read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  KtSceneData *t = Data(read);
  int kept = 0;
  for (KtEntityRef r = t->kept; r; r = r->next) ++kept;
  EXPECT_EQ(kept, 2);
  // Has to come before the first Get, since that call fills the slots.
  for (KtEntity slot : t->slots) EXPECT_EQ(slot, nullptr) << "nothing published before the first update";
  KtEntity studio = Get(read, KV_SN_SCENE_LIGHT_STUDIO);
  EXPECT_EQ(studio, kv_sn_shader_desc_get_entity_arg(t->descriptor, KI_SHADER_INDEX_SCENE_LIGHT_STUDIO));
  ASSERT_NE(studio, nullptr);
  for (KtEntityRef r = t->kept; r; r = r->next) EXPECT_NE(r->entity, studio) << "the argument, not a kept one";
  Discard(back);

  // The older form: no "ShaderDesc", the children carry their items whole.
  std::string old = xml;
  // Searching from the scene's element skips any descriptor written ahead of it.
  const size_t element = old.find("<SceneEntity");
  const size_t from = old.find("<ShaderDesc>", element);
  // Entities inside the scene's descriptor have descriptors too, so the first closing tag may
  // belong to one of them. The search runs backwards from the first child entity, group 1, and the
  // closing tag nearest before it ends the scene's own descriptor.
  const size_t to = old.rfind("</ShaderDesc>", old.find("_group_id=\"1\""));
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  std::string desc = old.substr(from, to - from);
  old.erase(from, to + std::strlen("</ShaderDesc>") - from);
  // The descriptor held these two items whole, and the child entities after it merely refer to
  // them by number. With the descriptor cut out those references would lead nowhere, so each whole
  // item is put where its reference stood. The numbers 7 and 9 hold for the tree that Filled
  // builds and may shift if that changes.
  for (const char *item : {"<EntityItem _ref=\"7\"", "<EntityItem _ref=\"9\""}) {
    const size_t at = desc.find(item);
    ASSERT_NE(at, std::string::npos) << item << xml;
    // Takes the first closing tag after the item's start, which works as long as no further item
    // is nested in it.
    const size_t end = desc.find("</EntityItem>", at) + std::strlen("</EntityItem>");
    const std::string linked = std::string(item) + "/>";
    const size_t place = old.find(linked);
    ASSERT_NE(place, std::string::npos) << linked;
    old.replace(place, linked.size(), desc.substr(at, end - at));
  }
  KtStatus status = 0;
  back = ReadArchive(old, true, &status);
  ASSERT_NE(back, nullptr) << std::hex << status << old;
  read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  t = Data(read);
  EXPECT_EQ(t->kept, nullptr);
  // Read straight from the record, because Get could fill the slot from the shader and hide that
  // the reader had left it empty.
  KtEntity background = t->slots[KV_SN_SCENE_BACKGROUND];
  studio = t->slots[KV_SN_SCENE_LIGHT_STUDIO];
  ASSERT_NE(background, nullptr);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(KiEntityGetType(background, nullptr), KtNat32(KI_ENTITY_TYPE_BACKGROUND));
  EXPECT_EQ(KiEntityGetType(studio, nullptr), KtNat32(KI_ENTITY_TYPE_LIGHT_STUDIO));
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(t->descriptor, KI_SHADER_INDEX_SCENE_BACKGROUND), background);
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(t->descriptor, KI_SHADER_INDEX_SCENE_LIGHT_STUDIO), studio);
  for (KtNat32 kind : {KV_SN_SCENE_SCENERY, KV_SN_SCENE_FOREGROUND, KV_SN_SCENE_ENVIRONMENT})
    EXPECT_EQ(t->slots[kind], nullptr) << kind;
  Discard(back);
}

// A record of revision 2 stored the background and foreground as two
// shaders; reading it makes each a shader entity, "Background" and
// "Foreground", in its slot. The scene's own writer wrote nulls there, so
// an older engine's record is written by hand.
TEST_F(Scene, ARevision2RecordTurnsItsTwoShadersIntoBackgroundAndForeground) {
  // Static because the writer below must be a plain function pointer. A lambda converts to one
  // only without captures, and it can use static variables without capturing them.
  static KtShader shaders[2] = {};
  auto old_save = [](KtEntity, void *, _KtStream *stream) -> KtStatus {
    constexpr KtNat32 kShader = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
    KtNat32 flags = 0x3;
    // The order is the record's layout: flags, two shaders, then two entities, here null. The
    // statuses are joined by OR, so a failure in any write gives a non-zero result, though not
    // necessarily one of the original codes.
    KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
    for (KtShader &shader : shaders) s |= KvDataObjectWrite(nullptr, kShader, &shader, stream);
    s |= kv_sn_entity_encode(nullptr, stream);  // light studio
    return s | kv_sn_entity_encode(nullptr, stream);  // scenery
  };
  shaders[0] = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  shaders[1] = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");  // the reader takes any class there
  ASSERT_TRUE(shaders[0] && shaders[1]);
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_SCENE);
  ASSERT_NE(c, nullptr);
  // The class record is shared by all scenes, so its own writer is saved here and has to be put
  // back.
  void *own_save = c->callbacks[KI_ENTITY_CALLBACK_SAVE];
  // The plus sign turns the lambda into a function pointer, which the cast needs, as a lambda
  // object cannot be cast to void *.
  ASSERT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_SAVE, reinterpret_cast<void *>(+old_save)), 0u);
  KtEntity top = Dir("top", nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, kv_sn_scene_create("scene", nullptr)), 0u);
  KtStatus written = 0;
  KtEntity back = ThroughFile(top, 0x5000100u, &written);
  // Put back before the checks on the result, since a failing one would return and leave the class
  // with the test's writer.
  ASSERT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_SAVE, own_save), 0u);
  // The read scene must not depend on these two. It has shaders made from the record.
  for (KtShader &shader : shaders) KiShaderDestroy(shader);
  Discard(top);
  ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
  KtEntity read = OnlyChild(back);
  ASSERT_NE(read, nullptr);
  KtSceneData *t = Data(read);
  EXPECT_EQ(t->flags, 0x3u);
  // The foreground's class is that of a background because the second shader was created so, and
  // the reader keeps the class it finds.
  const struct {
    KvSnSceneKind kind;
    KtNat32 arg, shader_class;
    const char *name;
  } made[] = {{KV_SN_SCENE_BACKGROUND, KI_SHADER_INDEX_SCENE_BACKGROUND, KI_SHADER_CLASS_BACKGROUND, "Background"},
              {KV_SN_SCENE_FOREGROUND, KI_SHADER_INDEX_SCENE_FOREGROUND, KI_SHADER_CLASS_BACKGROUND, "Foreground"}};
  for (const auto &m : made) {
    SCOPED_TRACE(m.name);
    KtEntity e = t->slots[m.kind];
    ASSERT_NE(e, nullptr);
    KtData name{};
    ASSERT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &name), 0u);
    EXPECT_STREQ(name.value.str, m.name);
    // The name variable hands out a copy that the caller has to free.
    KiDeallocate(const_cast<char *>(name.value.str));
    EXPECT_EQ(kv_sn_shader_entity_get_class(e), m.shader_class);
    EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(t->descriptor, m.arg), e) << "given to the default descriptor";
  }
  Discard(back);
}

}  // namespace
