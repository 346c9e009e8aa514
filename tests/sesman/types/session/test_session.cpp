// The session entity: unnamed sessions and their standard children, the
// first session made current, kept controls and call-backs against the
// engine's own values when sessions switch (length scale, session-manager
// controls, the none marker, an engine value changed while no session held
// it), the use view, its variables and their modifier bits, model bounds,
// user flags, list ids, repositories, the current scene and the types it
// owns, and a destroyed selected primitive's entity leaving the selection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/geometry_ids.h"
#include "ki/interfaces.h"
#include "ki/standard_renderer_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/shader.h"
#include "ki/sesman_application.h"
#include "sesman/core/public_api.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "sesman/types/types_fixture.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

constexpr KtNat32 kKeepControl = KI_SESSION_ACTION_KEEP_CONTROL, kKeepCallBack = KI_SESSION_ACTION_KEEP_CALL_BACK;
constexpr KtNat32 kEdit = KI_SESSION_ACTION_TAKE_PRIMITIVES;
constexpr KtNat32 kOwnerBit = KI_ENTITY_ID_OWNER;

KtStatus Probe(KtNat32, KtData *) { return 0; }

class SessionType : public EntityTypesTest {
 protected:
  void TearDown() override {
    KiSessionSet(nullptr);
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiEntityDestroy(*it);
    KtData one = kv_cell_float(1.0f);
    KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &one);
    EntityTypesTest::TearDown();
  }
  KtEntity Make(const char *name = nullptr) {
    KtEntity s = KiEntityCreateSession(name, nullptr);
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  static KtSessionData *DataOf(KtEntity s) { return kv_sn_session_from_entity(s); }
  static std::string Raw(KtEntity e) {
    char name[256] = {};
    EXPECT_EQ(kv_sn_entity_get_raw_name(e, name, sizeof name), 0u);
    return name;
  }
  static KtData Get(KtEntity e, KtNat32 id, KtStatus expected = 0) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), expected) << std::hex << id;
    return cell;
  }
  static KtStatus SetPointer(KtEntity e, KtNat32 id, const void *p) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p);
    return KiEntitySetVariable(e, id, &cell);
  }
  static KtFloat LengthScale() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell), 0u);
    return cell.value.f32;
  }
  static KtStatus KeepLength(KtEntity s, KtFloat value) {
    KtData cell = kv_cell_float(value);
    return KiEntityAction(s, kKeepControl, KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell);
  }
  static std::string Std(KtNat32 id) { return std::string("\x01") + std::to_string(id); }
  static KtEntity Box(KtDouble size) {
    KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, size, size, size, 0, nullptr);
    EXPECT_NE(p, nullptr);
    return KiEntityCreatePrimitive("box", KI_PRIMITIVE_ENTITY_PRIMITIVE, p);
  }
  std::vector<KtEntity> made;
};

TEST_F(SessionType, UnnamedSessionsAreNumberedAndTheFirstBecomesCurrent) {
  ASSERT_EQ(KiSessionGet(), nullptr);
  KtEntity first = Make(), second = Make();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Raw(first), "Untitled [0]");
  EXPECT_EQ(Raw(second), "Untitled [1]");
  EXPECT_TRUE(DataOf(first)->flags & KI_SESSION_FLAG_UNTITLED);
  EXPECT_TRUE(DataOf(second)->flags & KI_SESSION_FLAG_UNTITLED);
  EXPECT_EQ(KiSessionGet(), first) << "the first made while none is current";
  EXPECT_EQ(KiSessionLookup("Untitled [1]"), second);
  EXPECT_EQ(KiSessionLookup("Untitled [2]"), nullptr);
  // The standard children, each its own standard name.
  KtSessionData *d = DataOf(first);
  const struct {
    KtEntity e;
    KtNat32 name;
  } children[] = {{d->root, KI_SESSION_NAME_ROOT},
                  {d->scene, KI_SESSION_NAME_SCENE},
                  {d->primitive_attributes, KI_SESSION_NAME_PRIMITIVE_ATTRIBUTES},
                  {d->rendering_controller, KI_SESSION_NAME_RENDERING_CONTROLLER},
                  {d->session_directory, KI_SESSION_NAME_SESSION_DIRECTORY}};
  for (const auto &c : children) {
    ASSERT_NE(c.e, nullptr) << c.name;
    EXPECT_EQ(Raw(c.e), Std(c.name));
    EXPECT_EQ(kv_sn_entity_get_parent(c.e), first);
  }
  EXPECT_EQ(Get(first, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_SCENE).value.ptr, d->scene);
  EXPECT_EQ(Get(first, KI_SESSION_VAR_PRIMITIVE_ATTRIBUTES).value.ptr, d->primitive_attributes);
  EXPECT_EQ(Get(first, KI_SESSION_VAR_RENDERING_CONTROLLER).value.ptr, d->rendering_controller);
  // Destroying the current session leaves none current.
  ASSERT_EQ(KiEntityDestroy(first), 0u);
  made.erase(made.begin());
  EXPECT_EQ(KiSessionGet(), nullptr);
  EXPECT_EQ(KiSessionLookup("Untitled [0]"), nullptr) << "off the session list";
}

// A session keeping the length scale sets it while current; another
// session without it gets the engine's value back, and the scale follows.
TEST_F(SessionType, KeptControlsFollowTheCurrentSession) {
  KtEntity a = Make("a"), b = Make("b");
  ASSERT_EQ(KiSessionGet(), a);
  const KtFloat engine = LengthScale();
  recorder.seen.clear();
  ASSERT_EQ(KeepLength(a, 2.5f), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), 2.5f);
  EXPECT_FLOAT_EQ(kv_sn_session_length_scale(), 2.5f);
  EXPECT_EQ(Count(KI_NOTIFY_EVENT, KI_SESSION_MSG_LENGTH_SCALE), 1u);
  ASSERT_EQ(KiSessionSet(b), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), engine) << "the engine's own value is back";
  EXPECT_FLOAT_EQ(kv_sn_session_length_scale(), engine);
  ASSERT_EQ(KiSessionSet(a), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), 2.5f);
  // The session reads a control as it sees it.
  KtData seen{};
  ASSERT_EQ(KiEntityAction(b, KI_SESSION_ACTION_GET_CONTROL, KI_CONTROL_GEOMETRY_LENGTH_SCALE, &seen), 0u);
  EXPECT_FLOAT_EQ(seen.value.f32, engine) << "b holds none: the saved engine value";
  ASSERT_EQ(KiEntityAction(a, KI_SESSION_ACTION_GET_CONTROL, KI_CONTROL_GEOMETRY_LENGTH_SCALE, &seen), 0u);
  EXPECT_FLOAT_EQ(seen.value.f32, 2.5f);
  // A session-manager control numbered below 50 is set at once and kept by nobody.
  KtData on = kv_cell_boolean(0);
  ASSERT_EQ(KiEntityAction(a, kKeepControl, KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, &on), 0u);
  ASSERT_EQ(KiSessionSet(b), 0u);
  KtData now{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, &now), 0u);
  EXPECT_EQ(now.value.n32, 0u) << "not put back when the session goes";
  // An unknown control is refused with the engine's status.
  KtData any = kv_cell_nat32(1);
  EXPECT_TRUE(KI_FAILED(KiEntityAction(a, kKeepControl, KtNat32{0xEE0001u}, &any)));
}

// The engine's own value is read again when a session overrides a control
// the previous one left alone, so a value changed meanwhile is not lost.
TEST_F(SessionType, AnEngineValueChangedWhileNoSessionHeldItIsKept) {
  KtEntity a = Make("a");
  ASSERT_EQ(KeepLength(a, 2.5f), 0u);
  ASSERT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), 1.0f);
  KtData three = kv_cell_float(3.0f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &three), 0u);
  ASSERT_EQ(KiSessionSet(a), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), 2.5f);
  ASSERT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_FLOAT_EQ(LengthScale(), 3.0f) << "not the value saved before";
}

void EngineCallBack() {}

// A call-back a session clears is kept as the none marker: the engine has
// none while the session is current and its own again afterwards.
TEST_F(SessionType, AClearedCallBackIsKeptAsNone) {
  KtEntity a = Make("a"), b = Make("b");
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&EngineCallBack)), 0u);
  ASSERT_EQ(KiEntityAction(a, kKeepCallBack, KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), nullptr) << "a is current";
  void *seen = reinterpret_cast<void *>(&Probe);
  ASSERT_EQ(KiEntityAction(a, KI_SESSION_ACTION_GET_CALL_BACK, KI_CALL_BACK_SCAN_LINE_SCAN_OUT, &seen), 0u);
  EXPECT_EQ(seen, nullptr) << "the none marker reads as null";
  ASSERT_EQ(KiSessionSet(b), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), reinterpret_cast<void *>(&EngineCallBack));
  ASSERT_EQ(KiSessionSet(a), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), nullptr);
  ASSERT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), reinterpret_cast<void *>(&EngineCallBack));
  KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
}

TEST_F(SessionType, TheUseViewIsOneCopyOfTheDefaultView) {
  KtEntity s = Make("s");
  KtView first = kv_sn_session_get_use_view(DataOf(s));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(kv_sn_session_get_use_view(DataOf(s)), first);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_USE_VIEW).value.ptr, nullptr) << "the session has no view of its own";
}

// Fixed ids are matched whole: a modifier bit makes them unknown, while the
// table variables answer whatever bits they carry.
TEST_F(SessionType, FixedIdsWithModifierBitsAreUnknownTableIdsAreNot) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  auto get = kv_sn_callback<KtEntityVarFunc>(s->item->entity_class, kGetVar);
  KtData cell{};
  EXPECT_EQ(get(s, d, KI_SESSION_VAR_USE_VIEW | kOwnerBit, &cell), 2u);
  ASSERT_EQ(get(s, d, (KI_SESSION_VAR_USER_REPOSITORY + 3) | kOwnerBit, &cell), 0u);
  KtEntity materials = static_cast<KtEntity>(cell.value.ptr);
  ASSERT_NE(materials, nullptr);
  EXPECT_EQ(Raw(materials), Std(KI_SESSION_NAME_REPOSITORY + 3));
  EXPECT_EQ(kv_sn_entity_get_parent(materials), d->root);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_REPOSITORY + 3).value.ptr, materials) << "made once";
  // A material placed into the session lands in that repository.
  KtEntity m = KiEntityCreateMaterial("m", KiMaterialCreate());
  ASSERT_EQ(KiEntitySetEntity(s, m, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(m), materials);
  // A write of the wrong type is refused with the text.
  KtData wrong = kv_cell_nat32(1);
  EXPECT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_USER_FLAGS, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
}

TEST_F(SessionType, UserFlagsReplaceOnlyBits8To23) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  d->flags |= 0xFF0000FFu & ~(KI_SESSION_FLAG_MOVING_CHILD | KI_SESSION_FLAG_OWNS_LIST);
  const KtNat32 kept = d->flags & 0xFF0000FFu;
  d->flags |= 0x00FF0000u;
  KtData bits = kv_cell_word(KI_TYPE_BITFIELD, 0x300);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_USER_FLAGS, &bits), 0u);
  EXPECT_EQ(d->flags, kept | 0x300u);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_USER_FLAGS).value.n32, 0x300u);
  d->flags &= ~0xFF0000FFu | KI_SESSION_FLAG_UNTITLED;
}

// The model bounds: the empty box without primitives, computed once until
// an edit; recomputed bounds replace the old ones, so they can shrink;
// fixed bounds stay until freed.
TEST_F(SessionType, ModelBoundsAreComputedWhenOutOfDateAndCanShrink) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  KtData b = Get(s, KI_SESSION_VAR_MODEL_BOUNDS);
  ASSERT_EQ(b.type, KtNat32(KI_TYPE_BOUNDS));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(b.value.f[k], k % 2 ? -1e20f : 1e20f) << k;
  EXPECT_TRUE(d->flags & KI_SESSION_FLAG_BOUNDS_VALID);
  KtPrim big = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 4, 4, 4, 0, nullptr);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_PRIMITIVES | KI_SESSION_EDIT_OWN}, KtNat32{0},
                           KiPrimitiveReferenceCreate(big)),
            0u);
  EXPECT_FALSE(d->flags & KI_SESSION_FLAG_BOUNDS_VALID) << "an edit puts them out of date";
  b = Get(s, KI_SESSION_VAR_MODEL_BOUNDS);
  EXPECT_FLOAT_EQ(b.value.f[1] - b.value.f[0], 4.0f);
  KtPrim small = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 1, 1, 0, nullptr);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_PRIMITIVES | KI_SESSION_EDIT_OWN}, KtNat32{0},
                           KiPrimitiveReferenceCreate(small)),
            0u);
  b = Get(s, KI_SESSION_VAR_MODEL_BOUNDS);
  EXPECT_FLOAT_EQ(b.value.f[1] - b.value.f[0], 1.0f) << "the big box is gone from the bounds";
  KtData fixed = kv_cell(KI_TYPE_BOUNDS);
  const KtFloat box[6] = {-9, 9, -9, 9, -9, 9};
  std::memcpy(fixed.value.f, box, sizeof box);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_MODEL_BOUNDS, &fixed), 0u);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_MODEL_BOUNDS).value.f[1], 9.0f);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_MODEL_BOUNDS, &off), 0u);
  d->flags &= ~KI_SESSION_FLAG_BOUNDS_VALID;
  EXPECT_FLOAT_EQ(Get(s, KI_SESSION_VAR_MODEL_BOUNDS).value.f[1], 0.5f) << "freed, computed again";
}

// List ids 1-254 are reserved; 0 asks for a new one (the counter less one
// with bit 31), which wraps to 0x80000000 once the counter turns negative.
TEST_F(SessionType, ListIdsAreReservedNewOrGivenAndWrap) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  for (KtNat32 id : {1u, 7u, 254u})
    EXPECT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_SELECTION}, id, nullptr),
              KtStatus(KI_STATUS_BAD_ARGUMENT))
        << id;
  KtSessionState *state = kv_sn_session_state();
  state->list_ids = 41;
  KtData zero = kv_cell_nat32(0);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_LIST_ID, &zero), 0u);
  EXPECT_EQ(d->primitives_id, 0x80000000u | 41u);
  KtData given = kv_cell_nat32(300);
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_LIST_ID, &given), 0u);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_LIST_ID).value.n32, 300u);
  state->list_ids = 0x7FFFFFFFu;
  ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_LIST_ID, &zero), 0u);
  EXPECT_EQ(d->primitives_id, 0x80000000u);
  EXPECT_EQ(state->list_ids, 0x80000000u);
}

// The selection: replaced, cleared by list id 0 without data, and left by
// the primitive of a primitive entity that is destroyed.
TEST_F(SessionType, ADestroyedEntityLeavesTheSelection) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  KtEntity box = Box(1);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(KiEntitySetEntity(s, box, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(box), Get(s, KI_SESSION_VAR_REPOSITORY + KI_ENTITY_TYPE_PRIMITIVE).value.ptr);
  KtEntityRef listed = kv_sn_entity_ref_prepend(nullptr, box);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_SELECTION | KI_SESSION_EDIT_ENTITIES}, KtNat32{300},
                           listed),
            0u);
  ASSERT_NE(d->selection, nullptr);
  EXPECT_EQ(d->selection_id, 300u);
  ASSERT_EQ(KiEntityDestroy(box), 0u);
  EXPECT_EQ(d->selection, nullptr) << "its primitive left the selection";
  // List id 0 without data clears the selection.
  KtEntity other = Box(2);
  ASSERT_EQ(KiEntitySetEntity(s, other, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_SELECTION | KI_SESSION_EDIT_ENTITIES}, KtNat32{300},
                           kv_sn_entity_ref_prepend(nullptr, other)),
            0u);
  ASSERT_NE(d->selection, nullptr);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32{KI_SESSION_EDIT_SELECTION}, KtNat32{0}, nullptr), 0u);
  EXPECT_EQ(d->selection, nullptr);
}

// A user repository replacing a default one that holds entities asks
// message 208; answered no, they stay in the default, which goes with them.
TEST_F(SessionType, AUserRepositoryAsksBeforeTakingTheDefaultsEntities) {
  for (KtNat32 answer : {KtNat32(KI_NOTIFY_YES), KtNat32(KI_NOTIFY_NO)}) {
    SCOPED_TRACE(answer);
    KtEntity s = Make(answer == KI_NOTIFY_YES ? "yes" : "no");
    KtEntity m = KiEntityCreateMaterial("m", KiMaterialCreate());
    ASSERT_EQ(KiEntitySetEntity(s, m, nullptr, KI_ENTITY_MOVE_ADD), 0u);
    KtEntity own = KiEntityCreateDirectory("mine", 0);  // the user's, outside the session
    ASSERT_NE(own, nullptr);
    recorder.seen.clear();
    recorder.answers = {answer};
    ASSERT_EQ(SetPointer(s, KI_SESSION_VAR_USER_REPOSITORY + 3, own), 0u);
    EXPECT_EQ(Count(KI_NOTIFY_YES_NO, KI_SESSION_MSG_MOVE_REPOSITORY), 1u);
    EXPECT_EQ(Get(s, KI_SESSION_VAR_REPOSITORY + 3).value.ptr, own);
    EXPECT_EQ(Children(own).size(), answer == KI_NOTIFY_YES ? 1u : 0u);
    EXPECT_EQ(Count(KI_NOTIFY_EVENT, KI_SESSION_MSG_CHANGED), 1u);
    recorder.answers.clear();
    ASSERT_EQ(SetPointer(s, KI_SESSION_VAR_USER_REPOSITORY + 3, nullptr), 0u);
    EXPECT_EQ(KiEntityDestroy(own), 0u);
  }
}

// A scene made current makes the entities it holds current and clears the
// other types a scene owns; a background set to none goes from the scene.
TEST_F(SessionType, TheCurrentSceneDecidesTheTypesItOwns) {
  KtEntity s = Make("s");
  // A reference watches the session's default scene, which the new one replaces.
  KtEntity watch = KiEntityCreateReference("watch", DataOf(s)->scene);
  ASSERT_NE(watch, nullptr);
  made.insert(made.begin(), watch);
  KtEntity scene = kv_sn_scene_create("other", nullptr);
  KtEntity studio = KiEntityCreateLightStudio("studio", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  KtEntity background = KiEntityCreateBackground("back", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
  ASSERT_TRUE(scene && studio && background);
  constexpr KtNat32 kIntoScene = 0x40030000u;
  ASSERT_EQ(KiEntitySetEntity(scene, studio, nullptr, kIntoScene), 0u);
  ASSERT_EQ(KiEntitySetEntity(scene, background, nullptr, kIntoScene), 0u);
  ASSERT_EQ(KiEntitySetEntity(s, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_SCENE).value.ptr, scene);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_LIGHT_STUDIO).value.ptr, studio);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_BACKGROUND).value.ptr, background);
  for (KtNat32 t : {KI_ENTITY_TYPE_SCENERY, KI_ENTITY_TYPE_FOREGROUND, KI_ENTITY_TYPE_ENVIRONMENT,
                    KI_ENTITY_TYPE_RADIOSITY_REF})
    EXPECT_EQ(Get(s, KI_SESSION_VAR_CURRENT + t).value.ptr, nullptr) << t;
  // The session's own default scene went for it.
  EXPECT_EQ(DataOf(s)->scene, scene);
  KtData target{};
  ASSERT_EQ(KiEntityGetVariable(watch, KI_REFERENCE_VAR_TARGET, &target), 0u);
  EXPECT_EQ(target.value.ptr, nullptr) << "the old scene was destroyed, not left detached";
  ASSERT_EQ(SetPointer(s, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_BACKGROUND, nullptr), 0u);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_BACKGROUND).value.ptr, nullptr);
  KtEntity left = nullptr;
  ASSERT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_BACKGROUND, &left), 0u);
  EXPECT_EQ(left, nullptr) << "the scene's background was destroyed";
  // A value of another type is refused.
  EXPECT_EQ(SetPointer(s, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_FOREGROUND, studio),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
}

// An application's pre-defined archive: a directory of one directory per
// type ("Materials" holding the given material). The application keeps it
// and destroys it at its stop.
KtEntity ApplicationArchive(const char *material) {
  KtEntity archive = KiEntityCreateDirectory("application", 0);
  KtEntity materials = KiEntityCreateDirectory("Materials", 0);
  EXPECT_TRUE(archive && materials);
  EXPECT_EQ(kv_sn_entity_place(archive, materials), 0u);
  EXPECT_EQ(kv_sn_entity_place(materials, KiEntityCreateMaterial(material, nullptr)), 0u);
  return archive;
}

class SessionArchives : public SessionType {
 protected:
  void SetUp() override {
    SessionType::SetUp();
    if (HasFatalFailure()) return;
    // The application reads its pre-defined archive from "kvpda.kva" where
    // it runs: the test runs in a folder of its own that holds one.
    std::string pattern_in_temp = velum_test::TempName("velum-pre-defined-XXXXXX");
    char *pattern = pattern_in_temp.data();
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    KtEntity tree = ApplicationArchive("red");
    ASSERT_EQ(KiEntitySave(tree, "kvpda.kva"), 0u);
    EXPECT_EQ(KiEntityDestroy(tree), 0u);
    ASSERT_EQ(kv_sn_appl_load_pre_defined_archive(0x2u), 0u);
    ASSERT_NE(kv_sn_appl_get_archive(KV_SN_APPL_PRE_DEFINED), nullptr);
  }
  void TearDown() override {
    SessionType::TearDown();
    if (!cwd[0]) return;
    EXPECT_EQ(chdir(cwd), 0);
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  char cwd[4096] = {};
  // A user archive: an archive entity over such a tree. Each has a file of
  // its own: an archive made for a file already open takes no new tree.
  KtEntity UserArchive(const char *name, const char *material) {
    const std::string file = velum_test::TempName("velum-user-archive-") + name + "-" + material + ".kva";
    KtEntity a = KiEntityCreateArchive(name, file.c_str(), ApplicationArchive(material));
    EXPECT_NE(a, nullptr);
    return a;
  }
  // The names below the "Materials" of an archive.
  static std::vector<std::string> MaterialsOf(KtEntity archive) {
    std::vector<std::string> names;
    KtEntity materials = kv_sn_find_entity_from_type(archive, KI_ENTITY_TYPE_MATERIAL);
    if (!materials) return names;
    for (KtEntity e : Children(materials)) names.push_back(Raw(e));
    std::sort(names.begin(), names.end());
    return names;
  }
  static KtStatus UserArchiveAction(KtEntity s, bool add, KtEntity archive) {
    return KiEntityAction(s, KI_SESSION_ACTION_USER_ARCHIVE, KtNat32(add), archive);
  }
};

// A session holds its own copy of the application's pre-defined archive.
// Its first user archive replaces the copy by a merge of both (flag 0x8);
// a second merges in place, one of a name already there is refused (212);
// taking out the last leaves a fresh copy of the application's again.
TEST_F(SessionArchives, UserArchivesMergeIntoThePreDefinedArchiveAndLeaveIt) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  KtEntity application = kv_sn_appl_get_archive(KV_SN_APPL_PRE_DEFINED);
  ASSERT_NE(d->pre_defined, nullptr);
  EXPECT_NE(d->pre_defined, application) << "a copy";
  EXPECT_EQ(Get(s, KI_SESSION_VAR_PRE_DEFINED_ARCHIVE).value.ptr, d->pre_defined);
  EXPECT_EQ(MaterialsOf(d->pre_defined), std::vector<std::string>{"red"});
  KtEntity repository = kv_sn_find_entity_from_type(d->pre_defined, KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(repository, nullptr) << "found below the archive's root";
  EXPECT_EQ(Get(s, KI_SESSION_VAR_PRE_DEFINED_REPOSITORY + KI_ENTITY_TYPE_MATERIAL).value.ptr, repository);
  EXPECT_EQ(UserArchiveAction(s, true, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));

  KtEntity blue = UserArchive("blue", "blue");
  recorder.seen.clear();
  ASSERT_EQ(UserArchiveAction(s, true, blue), 0u);
  ASSERT_NE(d->user_archives, nullptr);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_USER_ARCHIVES).value.ptr, d->user_archives);
  EXPECT_EQ(kv_sn_entity_get_parent(blue), d->user_archives);
  EXPECT_TRUE(d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED);
  EXPECT_EQ(MaterialsOf(d->pre_defined), (std::vector<std::string>{"blue", "red"})) << "merged";
  EXPECT_EQ(MaterialsOf(application), std::vector<std::string>{"red"}) << "the application's stays";
  EXPECT_GE(Count(KI_NOTIFY_EVENT, KI_SESSION_MSG_CHANGED), 1u) << "the user archives directory came";

  KtEntity green = UserArchive("green", "green");
  ASSERT_EQ(UserArchiveAction(s, true, green), 0u);
  EXPECT_EQ(MaterialsOf(d->pre_defined), (std::vector<std::string>{"blue", "green", "red"})) << "in place";
  KtEntity again = UserArchive("blue", "other");
  recorder.seen.clear();
  EXPECT_EQ(UserArchiveAction(s, true, again), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, KI_SESSION_MSG_DUPLICATE_ARCHIVE), 1u);
  EXPECT_EQ(kv_sn_entity_get_parent(again), nullptr) << "nothing moved";
  EXPECT_EQ(KiEntityDestroy(again), 0u);
  EXPECT_EQ(UserArchiveAction(s, false, again = UserArchive("loose", "loose")), KtStatus(KI_STATUS_BAD_ARGUMENT))
      << "not one of the session's";
  EXPECT_EQ(KiEntityDestroy(again), 0u);

  ASSERT_EQ(UserArchiveAction(s, false, green), 0u);
  EXPECT_TRUE(d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED) << "one is left";
  EXPECT_EQ(MaterialsOf(d->pre_defined), (std::vector<std::string>{"blue", "red"}));
  ASSERT_EQ(UserArchiveAction(s, false, blue), 0u);
  EXPECT_FALSE(d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED);
  EXPECT_EQ(d->user_archives, nullptr);
  EXPECT_EQ(Get(s, KI_SESSION_VAR_USER_ARCHIVES).value.ptr, nullptr);
  ASSERT_NE(d->pre_defined, nullptr);
  EXPECT_EQ(MaterialsOf(d->pre_defined), std::vector<std::string>{"red"}) << "a fresh copy";
}

// Action 0xC08009's sibling 0xC0800A: the directory for a type in the
// archives repository, made once, holding a reference to the same place
// in the pre-defined archive's file.
TEST_F(SessionArchives, TheArchiveDirectoryOfATypeIsMadeOnceWithItsPreDefinedPlace) {
  KtEntity s = Make("s");
  KtEntity out = nullptr, again = nullptr;
  ASSERT_EQ(KiEntityAction(s, KI_SESSION_ACTION_ARCHIVE_DIRECTORY, KtNat32(KI_ENTITY_TYPE_MATERIAL), &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Raw(out), Std(KI_SESSION_NAME_REPOSITORY + KI_ENTITY_TYPE_MATERIAL));
  EXPECT_EQ(kv_sn_entity_get_parent(out), Get(s, KI_SESSION_VAR_REPOSITORY + KI_ENTITY_TYPE_ARCHIVE).value.ptr);
  ASSERT_EQ(KiEntityAction(s, KI_SESSION_ACTION_ARCHIVE_DIRECTORY, KtNat32(KI_ENTITY_TYPE_MATERIAL), &again), 0u);
  EXPECT_EQ(again, out);
  const std::vector<KtEntity> held = Children(out);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(Raw(held[0]), Std(KI_SESSION_NAME_PRE_DEFINED));
  // A reference by path to the same repository in the pre-defined archive.
  const auto text = [](KtEntity e, KtNat32 id, bool copy) {  // an entity's path is the caller's copy
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id | KI_ENTITY_ID_NO_FOLLOW, &cell), 0u);
    std::string t = cell.type == KI_TYPE_STRING && cell.value.str ? cell.value.str : "";
    if (copy && cell.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell.value.str));
    return t;
  };
  EXPECT_EQ(text(held[0], KI_REFERENCE_VAR_PATH, false),
            text(DataOf(s)->pre_defined, KI_ENTITY_VAR_PATH_2, true) + "/" +
                Std(KI_SESSION_NAME_REPOSITORY + KI_ENTITY_TYPE_MATERIAL));
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_ARCHIVE_DIRECTORY, KtNat32(KI_ENTITY_TYPE_MATERIAL),
                           static_cast<KtEntity *>(nullptr)),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
}

// The user archives change the pre-defined archive for every user: a
// caller who may not write the session is refused.
TEST_F(SessionArchives, AUserArchiveNeedsTheRightToWriteTheSession) {
  KtEntity s = Make("s");
  KtData closed = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_GROUP_WRITE | KI_ENTITY_ALL_WRITE);
  ASSERT_EQ(KiEntitySetVariable(s, KI_ENTITY_VAR_FLAGS, &closed), 0u);
  KtEntity blue = UserArchive("blue", "blue");
  ASSERT_EQ(kv_sn_entity_set_identity(5, 3), 0u);  // neither the owner nor of its group
  EXPECT_EQ(UserArchiveAction(s, true, blue), KtStatus(KI_STATUS_ACCESS_DENIED));
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  EXPECT_EQ(DataOf(s)->user_archives, nullptr);
  EXPECT_FALSE(DataOf(s)->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED);
  EXPECT_EQ(KiEntityDestroy(blue), 0u);
}

// Action 0xC08008 gives an entity to every primitive of the list (flag 4)
// or of the selection; without an entity the current one of the type
// goes, and without that the call is refused.
TEST_F(SessionType, AGivenEntityGoesToEveryPrimitiveOfTheListOrTheSelection) {
  KtEntity s = Make("s");
  const KtFloat square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
  const KtData cells[] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(square))};
  KtPrim a = KiPrimitiveCreatePolygon(4, 1, ids, cells), b = KiPrimitiveCreatePolygon(4, 1, ids, cells);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(KiEntityAction(s, kEdit, KtNat32(KI_SESSION_EDIT_PRIMITIVES | 0x20u), KtNat32(300),
                           KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b))),
            0u);
  KtEntity red = KiEntityCreateMaterial("red", nullptr), blue = KiEntityCreateMaterial("blue", nullptr);
  ASSERT_TRUE(red && blue);
  ASSERT_EQ(KiEntitySetEntity(s, red, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntitySetEntity(s, blue, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  constexpr KtNat32 kMaterial = KI_ENTITY_TYPE_MATERIAL;
  const auto give = [&](KtEntity e, KtNat32 flags) { return KiEntityAction(s, KI_SESSION_ACTION_GIVE_ENTITY, kMaterial, e, flags); };
  EXPECT_EQ(give(red, 0), 0u) << "an empty selection: nothing to give to";
  EXPECT_EQ(KiPrimitiveGetEntity(a, kMaterial), nullptr);
  ASSERT_EQ(give(red, KI_SESSION_EDIT_PRIMITIVES), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(a, kMaterial), red);
  EXPECT_EQ(KiPrimitiveGetEntity(b, kMaterial), red);
  EXPECT_EQ(give(nullptr, KI_SESSION_EDIT_PRIMITIVES), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "no current material";
  ASSERT_EQ(SetPointer(s, KI_SESSION_VAR_SET_CURRENT + kMaterial, blue), 0u);
  ASSERT_EQ(give(nullptr, KI_SESSION_EDIT_PRIMITIVES), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(a, kMaterial), blue) << "the current one";
  EXPECT_EQ(KiPrimitiveGetEntity(b, kMaterial), blue);
}

// Action 0xC0800D: the directory for a type below the session's root (its
// repository) or below the session directory (the repository's name, a
// sub-kind directory for the largest type of the mask, made for types 4,
// 17 and 28, then 5500 with flag 2); refused without a mask or an out
// argument.
TEST_F(SessionType, TheDirectoryLookupFindsOrMakesEachLevel) {
  KtEntity s = Make("s");
  KtSessionData *d = DataOf(s);
  const auto lookup = [&](KtNat32 kind, KtNat32 type, _KtMask *mask, KtNat32 flags, KtEntity *out) {
    return KiEntityAction(s, KI_SESSION_ACTION_GET_DIRECTORY, kind, type, mask, flags, out);
  };
  KtEntity out = nullptr;
  ASSERT_EQ(lookup(KI_SESSION_DIRECTORY_ROOT, KI_ENTITY_TYPE_MATERIAL, kv_sn_mask(KI_ENTITY_TYPE_MATERIAL), 1, &out), 0u);
  EXPECT_EQ(out, Get(s, KI_SESSION_VAR_REPOSITORY + KI_ENTITY_TYPE_MATERIAL).value.ptr) << "the repository";
  ASSERT_EQ(lookup(KI_SESSION_DIRECTORY_SESSION, KI_ENTITY_TYPE_RENDER_STYLE, kv_sn_mask(KI_ENTITY_TYPE_RENDER_STYLE),
                   1 | 2, &out),
            0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Raw(out), Std(KI_SESSION_NAME_SUB_DIRECTORY));
  KtEntity kind = kv_sn_entity_get_parent(out);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(Raw(kind), Std(KI_SESSION_NAME_SUB_KIND + KI_ENTITY_TYPE_RENDER_STYLE));
  KtEntity repository = kv_sn_entity_get_parent(kind);
  ASSERT_NE(repository, nullptr);
  EXPECT_EQ(Raw(repository), Std(KI_SESSION_NAME_REPOSITORY + KI_ENTITY_TYPE_RENDER_STYLE));
  EXPECT_EQ(kv_sn_entity_get_parent(repository), d->session_directory);
  KtEntity again = nullptr;
  ASSERT_EQ(lookup(KI_SESSION_DIRECTORY_SESSION, KI_ENTITY_TYPE_RENDER_STYLE, kv_sn_mask(KI_ENTITY_TYPE_RENDER_STYLE),
                   1 | 2, &again),
            0u);
  EXPECT_EQ(again, out) << "found, not made again";
  // Materials are no type with sub-kind directories: the repository stands.
  ASSERT_EQ(lookup(KI_SESSION_DIRECTORY_SESSION, KI_ENTITY_TYPE_MATERIAL, kv_sn_mask(KI_ENTITY_TYPE_MATERIAL), 1, &out),
            0u);
  EXPECT_EQ(Raw(out), Std(KI_SESSION_NAME_REPOSITORY + KI_ENTITY_TYPE_MATERIAL));
  EXPECT_EQ(lookup(KI_SESSION_DIRECTORY_SESSION, KI_ENTITY_TYPE_MATERIAL, kv_sn_mask(KI_ENTITY_TYPE_MATERIAL), 1,
                   nullptr),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(lookup(KI_SESSION_DIRECTORY_SESSION, KI_ENTITY_TYPE_MATERIAL, nullptr, 1, &out),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(lookup(77, KI_ENTITY_TYPE_MATERIAL, kv_sn_mask(KI_ENTITY_TYPE_MATERIAL), 1, &out),
            KtStatus(KI_STATUS_BAD_ARGUMENT))
      << "no such kind";
}

// Action 0xC0000C finds an entity serving a type in the previews archive;
// without one (the session's or the application's) it answers 2.
TEST_F(SessionType, PreviewsNeedAPreviewsArchive) {
  KtEntity s = Make("s");
  KtEntity out = reinterpret_cast<KtEntity>(1);
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_FIND_PREVIEW, KtNat32(KI_ENTITY_TYPE_MATERIAL), &out), 2u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_FIND_PREVIEW, KtNat32(0), &out), 2u) << "not even the archive";
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_FIND_PREVIEW, KtNat32(0), static_cast<KtEntity *>(nullptr)),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
}

TEST_F(SessionType, SavingNeedsAFile) {
  KtEntity s = Make("s");
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_SAVE, KtNat32{0}), 0u) << "nothing asked, nothing saved";
  recorder.seen.clear();
  EXPECT_EQ(KiEntityAction(s, KI_SESSION_ACTION_SAVE, KtNat32{KI_SESSION_SAVE_SESSION}),
            KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(Count(KI_NOTIFY_WARNING, KI_SESSION_MSG_SAVE_WITHOUT_FILE), 1u);
  KtData empty = kv_cell_string("");
  EXPECT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_FILE_NAME, &empty), KtStatus(KI_STATUS_BAD_ARGUMENT));
}

}  // namespace
}  // namespace velum_test
