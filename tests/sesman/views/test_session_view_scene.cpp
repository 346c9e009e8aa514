// The scene a session view renders with: its own, the session's whole, or
// a merged scene holding the view's own parts and the session's for the
// parts the view's scene lacks, kept from update to update while nothing
// changes; and what the view's options make of the choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/scene/scene.h"
#include "sesman/views/update_fixture.h"
#include "support/scene_parts.h"
#include "support/shader_table_start.h"

namespace {

using namespace update_test;

constexpr KtNat32 kSessionScene = 0xC08808u;
constexpr KtNat32 kIntoSceneFlags = 0x40030000u;

// The session entity answers its scene through this wrapper of its class's
// variable reader: the scene a case gives, or none readable.
KtEntityVarFunc g_session_get = nullptr;
KtEntity g_session_scene = nullptr;
bool g_session_has_scene = false;
KtStatus SessionGet(KtEntity e, void *data, KtNat32 variable, KtData *cell) {
  if (variable == kSessionScene) {
    if (!g_session_has_scene) return 2;
    *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_session_scene);
    return KI_STATUS_OK;
  }
  return g_session_get(e, data, variable, cell);
}

class SessionViewScene : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // the shaders of scenes and parts
    session_class_ = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_SESSION);
    ASSERT_NE(session_class_, nullptr);
    g_session_get = kv_sn_callback<KtEntityVarFunc>(session_class_, kGetVar);
    ASSERT_NE(g_session_get, nullptr);
    ASSERT_EQ(kv_sn_entity_class_set_callback(session_class_, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&SessionGet)), 0u);
    g_session_scene = nullptr;
    g_session_has_scene = false;
  }
  void TearDown() override {
    kv_sn_entity_table_set_entity(&v_->children, KI_SESSION_VIEW_KEY_SCENE, nullptr);
    kv_sn_entity_class_set_callback(session_class_, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(g_session_get));
    for (KtEntity e : scenes_) EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
    UpdateTest::TearDown();  // destroys the view and with it its merged scene
  }
  static KtEntity Studio() { return velum_test::SceneStudio(); }
  static KtEntity Background() { return velum_test::SceneBackground(); }
  // A scene holding the parts given.
  KtEntity Scene(std::initializer_list<KtEntity> parts) {
    KtEntity scene = kv_sn_scene_create("scene", nullptr);
    EXPECT_NE(scene, nullptr);
    for (KtEntity p : parts) {
      EXPECT_EQ(KiEntitySetEntity(scene, p, nullptr, kIntoSceneFlags), 0u);
    }
    scenes_.push_back(scene);
    return scene;
  }
  void ViewScene(KtEntity scene) { kv_sn_entity_table_set_entity(&v_->children, KI_SESSION_VIEW_KEY_SCENE, scene); }
  void SessionScene(KtEntity scene) {
    g_session_scene = scene;
    g_session_has_scene = true;
  }
  static KtEntity Part(KtEntity scene, KtNat32 kind) {
    KtEntity out = nullptr;
    EXPECT_EQ(kv_sn_scene_get_entity(scene, kind, &out), 0u);
    return out;
  }
  static int Children(KtEntity e) {
    KtEntityRef list = nullptr;
    const int n = KiEntityGetChildren(e, nullptr, 0, &list);
    kv_sn_entity_ref_destroy(list);
    return n;
  }
  KtEntity Update() {
    EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK)
        << ::testing::PrintToString(g_notes.texts);
    return v_->scene_in_use;
  }
  KtEntityClassRecord *session_class_ = nullptr;
  std::vector<KtEntity> scenes_;
};

TEST_F(SessionViewScene, MissingPartsComeFromTheSessionIntoAMergedScene) {
  KtEntity own_background = Background(), session_background = Background(), session_studio = Studio();
  ViewScene(Scene({own_background}));
  KtEntity session = Scene({session_studio, session_background});
  SessionScene(session);

  KtEntity merged = Update();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged, v_->merged_scene);
  char name[32] = {};
  ASSERT_EQ(kv_sn_entity_get_raw_name(merged, name, sizeof name), 0u);
  EXPECT_STREQ(name, "$ Merged Scene");
  KtEntity background = Part(merged, KV_SN_SCENE_BACKGROUND), studio = Part(merged, KV_SN_SCENE_LIGHT_STUDIO);
  ASSERT_TRUE(background && studio);
  EXPECT_EQ(kv_sn_entities_are_linked(background, own_background), 1) << "the view's own part wins";
  EXPECT_NE(background, own_background) << "the merged scene names its own handle, which outlives the view's";
  EXPECT_EQ(kv_sn_entities_are_linked(studio, session_studio), 1) << "the part the view lacks is the session's";
  EXPECT_EQ(Part(merged, KV_SN_SCENE_SCENERY), nullptr) << "neither scene has one";
  EXPECT_EQ(Children(merged), 2);

  // Nothing changed: the same scene and the same parts.
  EXPECT_EQ(Update(), merged);
  EXPECT_EQ(Part(merged, KV_SN_SCENE_BACKGROUND), background);
  EXPECT_EQ(Part(merged, KV_SN_SCENE_LIGHT_STUDIO), studio);

  // A new background of the view's replaces the merged one; the old part goes.
  KtEntity replacement = Background();
  ASSERT_EQ(KiEntityDestroy(own_background), KI_STATUS_OK);
  ASSERT_EQ(KiEntitySetEntity(scenes_[0], replacement, nullptr, kIntoSceneFlags), 0u);
  EXPECT_EQ(Update(), merged);
  EXPECT_EQ(kv_sn_entities_are_linked(Part(merged, KV_SN_SCENE_BACKGROUND), replacement), 1);
  EXPECT_EQ(Part(merged, KV_SN_SCENE_LIGHT_STUDIO), studio);
  EXPECT_EQ(Children(merged), 2);
  EXPECT_EQ(kv_sn_entity_linked_count(session_studio), 2) << "the session's studio is shared, not copied";
}

TEST_F(SessionViewScene, WholeScenesWhenThereIsNothingToMerge) {
  struct Case {
    const char *what;
    bool own, own_parts, session, session_readable;
    KtNat32 view_flags, aux_flags;
    int expect;  // 0 the view's scene, 1 the session's, 2 none, 3 the default scene
  };
  const Case cases[] = {
      {"no scene of the view's", false, false, true, true, 0, 0, 1},
      {"a view scene without parts", true, false, true, true, 0, 0, 1},
      {"merging switched off", true, true, true, true, 0, KI_SESSION_VIEW_DISABLE_SCENE_MERGE, 0},
      {"the session's scene unreadable", true, true, false, false, 0, 0, 0},
      {"the session's scene adds nothing", true, true, false, true, 0, 0, 0},
      {"no scene at all", false, false, false, false, 0, 0, 3},
      {"scenes switched off", true, true, true, true, KI_SESSION_VIEW_DISABLE_SCENE, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtEntity own = c.own ? (c.own_parts ? Scene({Background()}) : Scene({})) : nullptr;
    KtEntity session = c.session ? Scene({Studio(), Background()}) : Scene({Background()});
    ViewScene(own);
    g_session_has_scene = false;
    if (c.session_readable) SessionScene(session);
    v_->view_flags = c.view_flags;
    v_->view_aux_flags = c.aux_flags;
    const KtEntity want[] = {own, session, nullptr, kv_sn_scene_get_default()};
    ASSERT_NE(want[3], nullptr) << "the session manager's default scene";
    EXPECT_EQ(Update(), want[c.expect]);
    EXPECT_EQ(v_->merged_scene, nullptr) << "no merged scene is made";
  }
}

// A selection names primitives of the scenery too: when the scenery's
// primitives change (here its scale), the view's selection goes.
TEST_F(SessionViewScene, AChangedSceneryDropsTheSelection) {
  KtEntity scenery = KiEntityCreateScenery("scenery", 2);
  ASSERT_NE(scenery, nullptr);
  ViewScene(Scene({scenery, Background()}));
  ASSERT_EQ(Part(scenes_[0], KV_SN_SCENE_SCENERY), scenery);
  Update();
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(0, nullptr), KI_PRIM_KIND_MESH);
  ASSERT_NE(p, nullptr);
  KtPrimRef chosen = KiPrimitiveReferenceCreate(p);  // the caller's: the view copies it
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, 0x8u, 0, chosen), KI_STATUS_OK);
  ASSERT_NE(v_->selection, nullptr);
  Update();
  EXPECT_NE(v_->selection, nullptr) << "nothing changed";
  KtData scale = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  scale.value.d[0] = scale.value.d[1] = scale.value.d[2] = 2;
  ASSERT_EQ(KiEntitySetVariable(scenery, 0x90800Cu, &scale), KI_STATUS_OK);
  Update();
  EXPECT_EQ(v_->selection, nullptr) << "the scenery changed";
  KiPrimitiveReferenceDestroy(chosen, 1);
}

}  // namespace
