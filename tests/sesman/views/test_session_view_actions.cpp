// The session view's actions: the render request through KiEntityAction
// reaching the bound update with completed flags, its refusals, and each
// action's arguments read from the caller's list at their own widths.
#include <gtest/gtest.h>

#include <cstdarg>

#include "ki/entity.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/session_view_fixture.h"
#include "sesman/views/views_private.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

struct ActionSeen {
  int calls = 0;
  KtNat32 flags = 0;
  KtRenderMethod *method = nullptr;
};
ActionSeen g_actions_seen;

KtStatus fake_update(KtSessionViewData *view, KtNat32 flags) noexcept {
  ++g_actions_seen.calls;
  g_actions_seen.flags = flags;
  g_actions_seen.method = view->update_method;
  return KI_STATUS_OK;
}

int Args(KvSnViewArg out[4], KtNat32 action, ...) {
  va_list args;
  va_start(args, action);
  const int n = kv_sn_session_view_action_args(action, args, out);
  va_end(args);
  return n;
}

class SessionViewActions : public velum_test::SessionViewTest {
 protected:
  void SetUp() override {
    g_actions_seen = {};
    SessionViewTest::SetUp();
    kv_sn_session_view_bind_update(fake_update);
  }
};

TEST_F(SessionViewActions, RenderRequestReachesTheUpdateWithCompletedFlags) {
  ASSERT_EQ(kv_sn_render_method_assign_execute(&record->std_method, 0x430001u), KI_STATUS_OK);  // runs without a shader
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0}), KI_STATUS_OK);
  ASSERT_EQ(g_actions_seen.calls, 1);
  EXPECT_EQ(g_actions_seen.flags & 0x7FFFFFFFu, 0x8440005u);  // kind from def_update, the rest from the type
  EXPECT_TRUE(g_actions_seen.flags & 0x80000000u);
  EXPECT_EQ(g_actions_seen.method, &record->std_method);
  // An active request with no active or automatic method falls back to the standard one.
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{KI_SESSION_VIEW_UPDATE_ACTIVE}), KI_STATUS_OK);
  EXPECT_EQ(g_actions_seen.flags & 0xFFu, KtNat32{KI_SESSION_VIEW_UPDATE_ACTIVE});
  EXPECT_EQ(g_actions_seen.method, &record->std_method);
}

TEST_F(SessionViewActions, RenderRequestRefusals) {
  record->view_flags = KI_SESSION_VIEW_DISABLED;
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{1}), KI_STATUS_OK);
  EXPECT_EQ(g_actions_seen.calls, 0) << "a disabled view renders nothing";
  record->view_flags = 0;
  ASSERT_EQ(sn_session_view_set_driver(record, nullptr), KI_STATUS_OK);
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{1}), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_actions_seen.calls, 0);
  // Without a bound update the request fails rather than claiming a render.
  ASSERT_EQ(sn_session_view_set_driver(record, KiDriverFindFromName("kidrvnul")), KI_STATUS_OK);
  kv_sn_session_view_bind_update(nullptr);
  EXPECT_TRUE(KI_FAILED(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{1})));
  EXPECT_EQ(KiEntityAction(view, 0xB00077u), 2u) << "an action the view does not know";
}

TEST_F(SessionViewActions, CapabilityOfTheMethodTheFlagsWouldUse) {
  ASSERT_EQ(kv_sn_render_method_assign_execute(&record->std_method, 0x430001u), KI_STATUS_OK);
  KtNat32 answer = 7;
  // Flags 0: the kind comes from def_update (standard), which only executes.
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_CAPABILITY, KtNat32{0}, KV_SN_METHOD_ONLY_EXECUTES, &answer),
            KI_STATUS_OK);
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_CAPABILITY, KtNat32{0}, KV_SN_METHOD_CAN_MOVIE, &answer),
            KI_STATUS_OK);
  EXPECT_EQ(answer, 0u);
  // Without an out word the answer itself says it: 0 capable, 2 not.
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_CAPABILITY, KtNat32{1}, KV_SN_METHOD_ONLY_EXECUTES, nullptr),
            KI_STATUS_OK);
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_CAPABILITY, KtNat32{1}, KV_SN_METHOD_CAN_OUTPUT, nullptr), 2u);
}

TEST_F(SessionViewActions, ArgumentsAreReadAtTheirWidths) {
  KvSnViewArg a[4]{};
  double point[3] = {1, 2, 3}, vector[3] = {0, 0, 1};
  // The distance follows only for work-surface kind 2.
  ASSERT_EQ(Args(a, KI_SESSION_VIEW_ACTION_WORK_SURFACE, KtNat32{2}, point, vector, 2.5), 4);
  EXPECT_EQ(a[1].p, point);
  EXPECT_EQ(a[2].p, vector);
  EXPECT_EQ(a[3].d, 2.5);
  EXPECT_EQ(Args(a, KI_SESSION_VIEW_ACTION_WORK_SURFACE, KtNat32{1}, point, vector), 3);
  // Integers keep their sign; a pointer after two words is read whole.
  ASSERT_EQ(Args(a, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, KtInt32{-7}, KtInt32{12}, KtNat32{3}), 3);
  EXPECT_EQ(a[0].i, -7);
  EXPECT_EQ(a[2].n, 3u);
  int target = 0;
  ASSERT_EQ(Args(a, KI_SESSION_VIEW_ACTION_SET_ENTITY, KtNat32{8}, &target, KtNat32{4}), 3);
  EXPECT_EQ(a[1].p, &target);
  EXPECT_EQ(a[2].n, 4u);
  EXPECT_EQ(Args(a, KI_SESSION_VIEW_ACTION_RESET), 0);
  EXPECT_EQ(Args(a, 0xB00077u), -1);
  // A work surface of an unknown kind is refused before anything is read past the kind.
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_WORK_SURFACE, KtNat32{3}, point, vector), KI_STATUS_BAD_ARGUMENT);
}

// A view's repaint call-back, counted.
int g_repaints = 0;
KtStatus CountRepaint(KtEntity, KtEntity, KtDriver, void *, KtImage *image) {
  ++g_repaints;
  EXPECT_NE(image, nullptr) << "the backing image is handed over";
  return 0;
}

TEST_F(SessionViewActions, ARefreshWithAnUnchangedMethodRepaintsFromTheBackingImageOnly) {
  g_repaints = 0;
  KtData repaint = kv_cell_function(reinterpret_cast<void *>(&CountRepaint));
  ASSERT_EQ(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_REPAINT, &repaint), 0u);
  EXPECT_EQ(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_REPAINT, &repaint), 0u) << "unchanged: not modified";
  // A repaint takes the last render's method, which needs an interface
  // shader: a stand-in for the "vector" library shader gives the default one its own.
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "vector")) {
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "vector", {0x8030300u},
                                            {velum_test::PrototypeArgument{"show all edges", kv_cell_boolean(0)}}),
              0u);
  }
  kv_sn_render_method_terminate(&record->std_method, 0);
  ASSERT_EQ(kv_sn_render_method_assign_execute(&record->std_method, KI_SESSION_VIEW_DEFAULT_EXECUTE), 0u);
  ASSERT_NE(record->std_method.shader, nullptr);
  // What the last render left: its method and its picture.
  ASSERT_EQ(kv_sn_render_method_copy(&record->current_method, &record->std_method, 0), KI_STATUS_OK);
  record->backing_image = KiImageCreate();
  ASSERT_NE(record->backing_image, nullptr);
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{KI_SESSION_VIEW_UPDATE_REFRESH}), 0u);
  EXPECT_EQ(g_actions_seen.calls, 0) << "nothing rendered";
  EXPECT_EQ(g_repaints, 1);
  // A standard render that also repaints does both.
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER,
                           KtNat32{KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_REPAINT}),
            0u);
  EXPECT_EQ(g_actions_seen.calls, 1);
  EXPECT_EQ(g_repaints, 2);
  // A changed method renders again, and without a picture nothing is repainted.
  ASSERT_EQ(kv_sn_render_method_assign_execute(&record->std_method, 0x430001u), KI_STATUS_OK);
  KiImageDestroy(record->backing_image);
  record->backing_image = nullptr;
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER,
                           KtNat32{KI_SESSION_VIEW_UPDATE_REFRESH | KI_SESSION_VIEW_UPDATE_REPAINT}),
            0u);
  EXPECT_EQ(g_actions_seen.calls, 2);
  EXPECT_EQ(g_repaints, 2);
}

TEST_F(SessionViewActions, GeometrySetUpAndResetThroughActions) {
  KtPrimRef none = nullptr;
  ASSERT_FALSE(KI_FAILED(KiEntityAction(view, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, KtNat32{0x4}, KtNat32{254}, none)));
  EXPECT_NE(record->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254, 0u) << "the kind that marks the geometry cleared";
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u) << "the queue is let go after the edit";
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, KtNat32{0x8}, KtNat32{5}, none),
            KtStatus(KI_STATUS_BAD_ARGUMENT))
      << "a selection of a predefined kind";
  // With the set-up mode off the set-up does nothing but mark the view.
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_SETUP, KtNat32{0}), 0u);
  EXPECT_NE(record->view_int_flags & KI_SESSION_VIEW_INT_INTERACTIVE, 0u);
  ASSERT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RESET), 0u);
  EXPECT_EQ(record->view_int_flags & KI_SESSION_VIEW_INT_INTERACTIVE, 0u);
  // No control interface: no controller, and without an out entity the answer says so.
  KtEntity found = view;
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_FIND_CONTROLLER, KtNat32{302}, KtNat32{0}, &found), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_FIND_CONTROLLER, KtNat32{302}, KtNat32{0}, nullptr), 2u);
}

}  // namespace
