// What a rendering view asks of the application and of the modules that
// are not there: the memory notifications 503 and 504 and their answers,
// the interactive set-up of one view and its reset, and the optional
// modules (post-processing, sketch, IIR, scene graph, OpenGL, EPX) left
// unbound without failing an update, and the engine's traversables bound.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/module.h"
#include "ki/sesman_ids.h"
#include "ki/session.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/traversable.h"
#include "sesman/views/update_fixture.h"

namespace {

using namespace update_test;

constexpr KtNat32 kSetLimit = 503, kExhausted = 504;

class SessionViewAsks : public UpdateTest {
 protected:
  void TearDown() override {
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_SESMAN_VIEW_SETTING, &off);
    v_->lights = nullptr;
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 0);
    if (light_) KiShaderDestroy(light_);
    UpdateTest::TearDown();
  }
  static void SetUpMode(KtBoolean on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_VIEW_SETTING, &cell), KI_STATUS_OK);
  }
  KtShaderRef lights_ = nullptr;
  KtShader light_ = nullptr;
};

TEST_F(SessionViewAsks, MemoryLimitBeforeARenderFromTheAnswerTo503) {
  int limit = 0;
  g_notes.replies[kSetLimit] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &limit);
  ASSERT_EQ(sn_sview_set_memory_limit(v_), KI_STATUS_OK);
  EXPECT_EQ(v_->memory_limit, &limit) << "any answer but 1 stores the reply";
  g_notes.answers[kSetLimit] = KI_NOTIFY_REPLIED;
  ASSERT_EQ(sn_sview_set_memory_limit(v_), KI_STATUS_OK);
  EXPECT_EQ(v_->memory_limit, nullptr) << "answer 1 clears the limit";
}

TEST_F(SessionViewAsks, MemoryExhaustedAnswersTheRenderersAsTheApplicationSays) {
  EXPECT_EQ(sn_sview_render_memory_exhausted(), 0) << "no update open: stop";
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  int before = 0, given = 0;
  struct Case {
    KtNat32 answer;
    bool reply;
    KtInt32 expect;
    void *limit;
  };
  const Case cases[] = {
      {KI_NOTIFY_INTERRUPT, false, 0, &before},  // stop, the limit stands
      {KI_NOTIFY_REPLIED, true, 1, &given},      // a new limit, stop asking
      {KI_NOTIFY_REPLIED, false, 1, &before},    // no reply: the limit stands
      {KI_NOTIFY_CANCEL, false, 2, &before},     // freed some
      {KI_NOTIFY_NOTED, false, 1, nullptr},      // anything else clears it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    v_->memory_limit = &before;
    g_notes.answers[kExhausted] = c.answer;
    g_notes.replies.erase(kExhausted);
    if (c.reply) g_notes.replies[kExhausted] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &given);
    EXPECT_EQ(sn_sview_render_memory_exhausted(), c.expect);
    EXPECT_EQ(v_->memory_limit, c.limit);
  }
  EXPECT_EQ(kv_sn_session_view_end_update(v_), KI_STATUS_OK);
}

TEST_F(SessionViewAsks, InteractiveSetUpHoldsOneViewsWorldUntilItsReset) {
  light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(light_, nullptr);
  lights_ = KiShaderReferenceCreate(light_);
  EXPECT_EQ(kv_sn_session_view_setup(v_), KI_STATUS_OK) << "mode off: nothing to do";
  EXPECT_FALSE(g_notes.Wrote("SESSION VIEW"));
  SetUpMode(1);
  EXPECT_EQ(kv_sn_session_view_setup(v_), KI_STATUS_BAD_ARGUMENT) << "a view without lights";
  v_->lights = lights_;
  const KtShaderRef lights_before = KiLightListGet();
  ASSERT_EQ(kv_sn_session_view_setup(v_), KI_STATUS_OK);
  EXPECT_TRUE(g_notes.Wrote("***SESSION VIEW : \"SETUP\"\n"));
  EXPECT_EQ(KiLightListGet(), lights_);
  EXPECT_EQ(kv_sn_session_view_setup(v_), KI_STATUS_OK) << "the set-up view itself";
  KtEntity other = KiEntityCreateSessionView("w", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, nullptr);
  KtSessionViewData *w = sn_session_view_get(other);
  w->lights = lights_;
  EXPECT_EQ(kv_sn_session_view_setup(w), KI_STATUS_BAD_ARGUMENT) << "one view at a time";
  EXPECT_EQ(kv_sn_session_view_reset(w), KI_STATUS_BAD_ARGUMENT) << "not the set-up view";
  w->lights = nullptr;
  EXPECT_EQ(KiEntityDestroy(other), KI_STATUS_OK);
  // An update of the set-up view only brings its state up to date: no render.
  sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD);
  EXPECT_EQ(g_seen.runs, 0);
  EXPECT_EQ(KiLightListGet(), lights_);
  v_->view_int_flags |= KI_SESSION_VIEW_INT_INTERACTIVE;
  EXPECT_EQ(kv_sn_session_view_reset(v_), KI_STATUS_OK);
  EXPECT_EQ(KiLightListGet(), lights_) << "a set-up that may not be reset stays";
  v_->view_int_flags &= ~KI_SESSION_VIEW_INT_INTERACTIVE;
  ASSERT_EQ(kv_sn_session_view_reset(v_), KI_STATUS_OK);
  EXPECT_TRUE(g_notes.Wrote("***SESSION VIEW : \"RESET\"\n"));
  EXPECT_EQ(KiLightListGet(), lights_before);
  EXPECT_EQ(kv_sn_session_view_reset(v_), KI_STATUS_BAD_ARGUMENT) << "no longer set up";
}

// The engine without its OpenGL layers, traversable module, layer cache,
// post-processing and sketch, which the views bind when they are there.
class SessionViewWithoutOpenGL : public SessionViewAsks {
 protected:
  std::vector<KtNat32> LeftOut() const override {
    return {KI_MODULE_INTERACTIVE, KI_MODULE_REALTIME, KI_MODULE_OVERLAY, KI_MODULE_SCENE_GRAPH,
            KI_MODULE_POSTPROCESS, KI_MODULE_INCREMENTAL, KI_MODULE_EPX, KI_MODULE_SKETCH};
  }
};

TEST_F(SessionViewWithoutOpenGL, AbsentModulesAreLeftUnboundAndTheUpdateRuns) {
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // in service: updates run
  kv_sn_sview_data()->calls.sketch_set = [](KtShader) noexcept { return KtStatus{0}; };  // a stale slot
  kv_sn_sview_data()->calls.epx = driver_;
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // every module update binds the views' call-backs anew
  const KvSnOptionalCalls &c = kv_sn_sview_data()->calls;
  EXPECT_EQ(c.postprocess_set, nullptr);
  EXPECT_EQ(c.postprocess_get, nullptr);
  EXPECT_EQ(c.sketch_set, nullptr);
  EXPECT_EQ(c.sketch_get, nullptr);
  const KvSnOptionalCalls none{};  // the groups hold pointers only
  EXPECT_EQ(std::memcmp(&c.iir, &none.iir, sizeof c.iir), 0);
  EXPECT_EQ(std::memcmp(&c.scene_graph, &none.scene_graph, sizeof c.scene_graph), 0);
  EXPECT_EQ(std::memcmp(&c.opengl, &none.opengl, sizeof c.opengl), 0);
  EXPECT_EQ(std::memcmp(&c.overlay, &none.overlay, sizeof c.overlay), 0);
  EXPECT_EQ(c.epx, nullptr);
  EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(g_seen.runs, 1);
  EXPECT_FALSE(kv_sn_sview_is_updating_in_rendering_thread()) << "nothing marks the rendering thread";
}

TEST_F(SessionViewAsks, TheEnginesTraversablesAreBound) {
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_NE(kv_sn_sview_data()->calls.epx, nullptr) << "the layered driver, by name";
  EXPECT_EQ(kv_sn_sview_data()->calls.epx, KiDriverFindFromName("kidrvepx"));
  const KvSnSceneGraphCalls &g = kv_sn_sview_data()->calls.scene_graph;
  EXPECT_EQ(reinterpret_cast<void *>(g.create), reinterpret_cast<void *>(&KiTraversableCreate));
  EXPECT_EQ(reinterpret_cast<void *>(g.get), reinterpret_cast<void *>(&KiTraversableGet));
}

}  // namespace
