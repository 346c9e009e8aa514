// The lights a session view renders under: a scene hands on its light
// studio's answer as it stands, so a build that fails part-way gives its
// status and the lists it made to the reader, and the update returns that
// failure without keeping or losing the lists; a view left without lights
// takes the default light studio's, unless it asks for none.
#include <gtest/gtest.h>

#include <algorithm>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/standard_renderer_ids.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/views/methods/render_method.h"
#include "sesman/types/light_studio/light_lists.h"
#include "sesman/types/scene/scene.h"
#include "support/scene_parts.h"

namespace {

using velum_test::RingItems;
using namespace update_test;

constexpr KtNat32 kSceneLights = 0x800002u, kIntoScene = 0x40030000u;

class ViewLights : public velum_test::LightTest {
 protected:
  void SetUp() override {
    LightTest::SetUp();
    g_notes = Notes{};
    g_seen = Seen{};
    kv_sn_notify_set_handler(nullptr, Handler);
    kv_sn_session_view_bind_execute(Phases);
  }
  void TearDown() override {
    kv_sn_session_view_bind_execute(nullptr);
    kv_sn_notify_set_handler(nullptr, nullptr);
    LightTest::TearDown();
  }
  static KtShader Working(KtEntity light) { return kv_sn_light_data(light)->working; }
  static std::vector<KtShader> Shaders(KtShaderRef list) {
    std::vector<KtShader> out;
    for (KtShaderRef r : RingItems(list)) out.push_back(r->shader);
    return out;
  }
  static KtNat32 ReferencesInUse() { return KiGenericReferenceGetFreeList()->blocks_in_use; }
  // A light whose kind the shader table no longer lists (its entry's index
  // gone from the descriptor): the lists cannot prepare it.
  static KtEntity Unlisted() {
    KtEntity e = Light("point", "unlisted");
    KtLightEntityData *l = e ? kv_sn_light_data(e) : nullptr;
    EXPECT_TRUE(l && l->descriptor);
    if (l && l->descriptor) l->descriptor->index = 0;
    return e;
  }
  // A studio whose build lists its point light and then fails on a light
  // it cannot prepare; the studio scales what it listed by 2.
  KtEntity FailingStudio(KtEntity *point) {
    KtEntity studio = velum_test::SceneStudio();
    *point = Light("point");
    Place(*point, studio);  // the lights are taken in the reverse order of placing
    Place(Unlisted(), studio);
    KtData scale = kv_cell(KI_TYPE_DOUBLE);
    scale.value.f64 = 2;
    EXPECT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_INTENSITY, &scale), 0u);
    return studio;
  }
};

TEST_F(ViewLights, AFailedStudioBuildReachesTheSceneReaderWithItsLists) {
  KtEntity point = nullptr;
  KtEntity studio = FailingStudio(&point);
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(KiEntitySetEntity(scene, studio, nullptr, kIntoScene), 0u);
  KtEntity part = nullptr;
  ASSERT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_LIGHT_STUDIO, &part), 0u);
  ASSERT_EQ(part, studio);
  const struct {
    const char *reader;
    KtEntity from;
    KtNat32 variable;
  } reads[] = {{"the studio", studio, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS}, {"its scene", scene, kSceneLights}};
  for (const auto &r : reads) {
    SCOPED_TRACE(r.reader);
    const KtNat32 before = ReferencesInUse();
    KtData cell{};
    const KtStatus s = KiEntityGetVariable(r.from, r.variable, &cell);
    EXPECT_TRUE(KI_FAILED(s)) << std::hex << s;
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_GENERIC_PTR));
    auto list = static_cast<KtShaderRef>(cell.value.ptr);
    ASSERT_EQ(Shaders(list), std::vector<KtShader>{Working(point)}) << "the light listed before the failure";
    KtData intensity{};
    ASSERT_EQ(KiShaderGetArg(list->shader, "intensity", &intensity), 0u);
    EXPECT_FLOAT_EQ(intensity.value.f32, 2.0f) << "still scaled by the studio";
    EXPECT_EQ(ReferencesInUse(), before + 1) << "the reader's list and nothing else";
    KiShaderReferenceDestroy(list, 0);
    EXPECT_EQ(ReferencesInUse(), before);
  }
  // A hidden studio is no failure: a typed null.
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_SCENE_NO_LIGHT_STUDIO);
  ASSERT_EQ(KiEntitySetVariable(scene, 0x80C001u, &flags), 0u);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &cell);
  EXPECT_EQ(KiEntityGetVariable(scene, kSceneLights, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_EQ(KiEntityDestroy(scene), 0u);
}

TEST_F(ViewLights, AnUpdateWhoseSceneLightsFailReportsItAndKeepsNoList) {
  velum_test::CurrentSessionView current(nullptr, false);
  KtSessionViewData *v = current.view;
  ASSERT_NE(v, nullptr);
  v->update_method = &v->std_method;
  // A shaded render: a line render ("vector", the default) lists no lights.
  ASSERT_FALSE(KI_FAILED(kv_sn_render_method_assign_execute(&v->std_method, KI_EXECUTE_STANDARD_RENDERER_GOURAUD)));
  v->view_aux_flags |= KI_SESSION_VIEW_DISABLE_SCENE_MERGE;
  KtEntity point = nullptr;
  KtEntity studio = FailingStudio(&point);
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(KiEntitySetEntity(scene, studio, nullptr, kIntoScene), 0u);
  kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE, scene);
  const KtShaderRef engine_lights = KiLightListGet();
  KtNat32 in_use = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    g_notes = Notes{};
    const KtStatus s = sn_session_view_run_update(v, KI_SESSION_VIEW_UPDATE_STANDARD);
    EXPECT_TRUE(KI_FAILED(s)) << std::hex << s;
    EXPECT_TRUE(g_notes.Wrote("Update scene error")) << ::testing::PrintToString(g_notes.texts);
    EXPECT_EQ(g_seen.runs, 0) << "nothing rendered";
    EXPECT_EQ(v->lights, nullptr) << "a failed read leaves the view no list";
    EXPECT_EQ(KiLightListGet(), engine_lights);
    // The first round leaves what a view keeps between updates; every later one the same.
    if (round == 0) in_use = ReferencesInUse();
    EXPECT_EQ(ReferencesInUse(), in_use) << "a failed build's list is freed";
  }
  kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE, nullptr);
  EXPECT_EQ(KiEntityDestroy(scene), 0u);
}

TEST_F(ViewLights, AViewWithoutLightsTakesTheDefaultStudiosUnlessItAsksForNone) {
  ASSERT_NE(kv_sn_light_state(), nullptr);
  KtEntity studio = kv_sn_light_state()->default_studio;
  ASSERT_NE(studio, nullptr) << "made by the session manager's first update";
  KtEntity light = Light("point", "default light");
  Place(light, studio);
  // The studio's own "Eye" light (made at start-up) lights the view beside the one placed here.
  KtEntityRef held = nullptr;
  ASSERT_EQ(kv_sn_light_studio_get_lights(studio, &held), 2);
  const auto defaults = [held] {  // their working shaders, made by the update
    std::vector<KtShader> working;
    for (KtEntityRef r = held; r; r = r->next) working.push_back(Working(r->entity));
    std::sort(working.begin(), working.end());
    return working;
  };
  velum_test::CurrentSessionView current(nullptr, false);
  KtSessionViewData *v = current.view;
  ASSERT_NE(v, nullptr);
  v->update_method = &v->std_method;
  // A shaded render: a line render ("vector", the default) lists no lights.
  ASSERT_FALSE(KI_FAILED(kv_sn_render_method_assign_execute(&v->std_method, KI_EXECUTE_STANDARD_RENDERER_GOURAUD)));
  const struct {
    const char *name;
    KtNat32 flags;
    bool lit;
  } cases[] = {
      {"no scene", KI_SESSION_VIEW_DISABLE_SCENE, true},
      {"the scene's lights switched off", KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS, true},
      {"no scene and no default lights", KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS, false},
      {"no lights at all", KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    v->view_flags = c.flags;
    ASSERT_EQ(sn_session_view_run_update(v, KI_SESSION_VIEW_UPDATE_STANDARD), 0u) << ::testing::PrintToString(g_notes.texts);
    ASSERT_EQ(g_seen.runs, 1);
    std::vector<KtShader> seen = Shaders(g_seen.during.lights);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.lit ? defaults() : std::vector<KtShader>{})
        << "the lights current while the view rendered";
    EXPECT_EQ(g_seen.during.lights, static_cast<KtShaderRef>(v->lights));
    if (c.lit) {
      const std::vector<KtShader> working = defaults();
      EXPECT_NE(std::find(working.begin(), working.end(), Working(light)), working.end());
    }
  }
  kv_sn_entity_ref_destroy(held);
}

}  // namespace
