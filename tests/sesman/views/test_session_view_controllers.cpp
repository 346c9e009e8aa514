// A session view's controllers and children: styles kept in the
// controller tree under the view's control interface,
// the one-time move of a view's own styles into that tree, copies with and
// without a control interface, view configurations, devices the view made,
// and what a purge may do.
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/view_files_fixture.h"
#include "system/kit/cells.h"

namespace velum_test {
namespace {

constexpr KtNat32 kRadiosityController = 304, kRenderController = 302, kRenderingController = 301;
constexpr KtNat32 kAutoCode = 244, kStandardCode = 243;

class SessionViewControllers : public SessionViewArchiveTest {
 protected:
  KtEntity Style(const char *name, KtNat32 update_mode) {
    KtEntity style = MakeTestStyle(name);
    KtData mode = kv_cell_word(KI_TYPE_BITFIELD, update_mode);
    EXPECT_EQ(KiEntitySetVariable(style, KI_SESSION_VIEW_STYLE_VAR_UPDATE_MODE, &mode), 0u);
    return style;
  }
  KtEntity Controller(KtSessionViewData *r, KtNat32 capability) {
    return sn_session_view_find_controller(r, capability, 0);
  }
};

TEST_F(SessionViewControllers, AStyleGoesToItsMethodAndTheRenderControllersArgument) {
  KtEntity automatic = Style("automatic", KI_SESSION_VIEW_UPDATE_AUTO);
  EXPECT_EQ(Controller(record, kRenderController), nullptr) << "made on first need";
  // Kept by the view's controllers, so the core links nothing under the view.
  ASSERT_EQ(KiEntitySetEntity(view, automatic, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  EXPECT_EQ(record->auto_method.style, automatic);
  EXPECT_EQ(record->std_method.style, nullptr);
  EXPECT_EQ(record->std_method.execute, KI_SESSION_VIEW_DEFAULT_EXECUTE) << "the standard method stands";
  KtEntity root = kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
  ASSERT_NE(root, nullptr);
  KtBoolean rendering = 0;
  ASSERT_EQ(KiEntityAction(root, KI_ENTITY_ACTION_HAS_CAPABILITY, kRenderingController, &rendering), 0u);
  EXPECT_TRUE(rendering);
  KtEntity render = Controller(record, kRenderController);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(kv_sn_entity_get_parent(render), root);
  EXPECT_EQ(kv_sn_entity_get_parent(automatic), render) << "the argument holds the style, not the view";
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kAutoCode), automatic);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kStandardCode), nullptr);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, 200), nullptr) << "no argument has that code";
  EXPECT_EQ(Controller(record, kRadiosityController), nullptr) << "only the controllers asked for are made";
  // A control interface without the rendering controller's capability is refused.
  KtEntity other = KiEntityCreateControlInterface("other", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "render controller"));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(view, other, nullptr, KI_ENTITY_MOVE_ADD)));
  EXPECT_EQ(kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE), root);
  EXPECT_EQ(KiEntityDestroy(other), 0u);
  // Read through the view's variable after the controller changed: the method follows its argument.
  KtEntity second = Style("auto render", KI_SESSION_VIEW_UPDATE_AUTO);  // placed by the argument's name
  ASSERT_EQ(KiEntitySetEntity(render, second, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(sn_sview_entity_find_arg_with_capability(render, kAutoCode), second);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_AUTO_STYLE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, second);
}

// A record read from an old file holds its styles itself; its first
// update hands them to the render controller, once. (Radiosity controls,
// moved the same way, need the radiosity solver's module.)
TEST_F(SessionViewControllers, TheClassUpdateMovesAViewsOwnStylesIntoItsControllersOnce) {
  KtEntity standard = Style("standard", KI_SESSION_VIEW_UPDATE_STANDARD);
  ASSERT_EQ(kv_sn_render_method_assign_style(&record->std_method, standard), 0u);
  ASSERT_EQ(record->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED, 0u);
  KiEntityUpdate(view, 0);
  EXPECT_NE(record->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED, 0u);
  KtEntity render = Controller(record, kRenderController);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kStandardCode), standard);
  EXPECT_EQ(kv_sn_entity_get_parent(standard), render);
  EXPECT_EQ(record->std_method.style, standard);
  EXPECT_EQ(Controller(record, kRadiosityController), nullptr) << "no radiosity control to move";
  // Once only: a style the method takes later by hand stays the method's.
  KtEntity later = Style("later", KI_SESSION_VIEW_UPDATE_ACTIVE);
  ASSERT_EQ(kv_sn_render_method_assign_style(&record->active_method, later), 0u);
  KiEntityUpdate(view, 0);
  EXPECT_EQ(kv_sn_entity_get_parent(later), nullptr);
  kv_sn_render_method_assign_style(&record->active_method, nullptr);
  EXPECT_EQ(KiEntityDestroy(later), 0u);
}

// A style given to such a record before its first update hands the
// record's own ones over first: otherwise the update would move, from a
// method, a style its controller had replaced and destroyed meanwhile.
TEST_F(SessionViewControllers, AStyleGivenBeforeTheFirstUpdateMovesTheViewsOwnFirst) {
  KtEntity standard = Style("standard", KI_SESSION_VIEW_UPDATE_STANDARD);
  ASSERT_EQ(kv_sn_render_method_assign_style(&record->std_method, standard), 0u);
  KtEntity automatic = Style("automatic", KI_SESSION_VIEW_UPDATE_AUTO);
  ASSERT_EQ(KiEntitySetEntity(view, automatic, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  EXPECT_NE(record->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED, 0u);
  KtEntity render = Controller(record, kRenderController);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kStandardCode), standard);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kAutoCode), automatic);
  EXPECT_EQ(kv_sn_entity_get_parent(standard), render);
  // The controller replaces the standard style; the update moves nothing more.
  KtEntity replacement = Style("standard render", KI_SESSION_VIEW_UPDATE_STANDARD);
  ASSERT_EQ(KiEntitySetEntity(render, replacement, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(sn_sview_entity_find_arg_with_capability(render, kStandardCode), replacement);
  KiEntityUpdate(view, 0);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kStandardCode), replacement);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, replacement);
}

// A migrated view's methods name the styles its controllers hold: a new
// control interface ends the old tree, or the render controller ends
// alone, and the methods let go of them.
TEST_F(SessionViewControllers, TheMethodsLetGoOfTheStylesOfAControllerTreeThatEnds) {
  KtEntity automatic = Style("automatic", KI_SESSION_VIEW_UPDATE_AUTO);
  ASSERT_EQ(KiEntitySetEntity(view, automatic, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  ASSERT_EQ(record->auto_method.style, automatic);
  KtEntity old = kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
  ASSERT_NE(old, nullptr);
  KtEntity rendering =
      KiEntityCreateControlInterface("rendering", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
  ASSERT_NE(rendering, nullptr);
  ASSERT_EQ(KiEntitySetEntity(view, rendering, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE), rendering);
  EXPECT_EQ(record->auto_method.style, nullptr) << "the style went with the old controllers";
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, automatic);
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_AUTO_STYLE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
  // The methods take styles again, now from the new tree.
  KtEntity again = Style("automatic again", KI_SESSION_VIEW_UPDATE_AUTO);
  ASSERT_EQ(KiEntitySetEntity(view, again, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  EXPECT_EQ(record->auto_method.style, again);
  KtEntity render = Controller(record, kRenderController);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(render, kAutoCode), again);
  // The render controller ending alone takes its styles the same way.
  ASSERT_EQ(KiEntityDestroy(render), 0u);
  ASSERT_EQ(Controller(record, kRenderController), nullptr);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, again);
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_AUTO_STYLE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_EQ(record->auto_method.style, nullptr);
}

// A copy of a view with a control interface gets its styles from the
// copied controllers; a copy of one without takes copies of the methods' styles.
TEST_F(SessionViewControllers, CopiesTakeStylesFromTheirControllersOrCopyTheirOwn) {
  KtEntity standard = Style("standard", KI_SESSION_VIEW_UPDATE_STANDARD);
  ASSERT_EQ(KiEntitySetEntity(view, standard, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
  KtEntity copy = KiEntityCreateCopy("copy", view, 0);
  ASSERT_NE(copy, nullptr);
  KtSessionViewData *c = sn_session_view_get(copy);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->std_method.style, nullptr) << "the copied controllers carry it";
  ASSERT_EQ(sn_session_view_update_from_controller(c), 0u);
  KtEntity copied = kv_sn_render_method_get_style(&c->std_method);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, standard);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(sn_sview_entity_find_arg_with_capability(Controller(record, kRenderController), kStandardCode), standard)
      << "the source keeps its own";

  KtEntity plain = MakeApplicationView("plain");
  ASSERT_NE(plain, nullptr);
  KtSessionViewData *p = sn_session_view_get(plain);
  KtEntity own = Style("own", KI_SESSION_VIEW_UPDATE_STANDARD);
  ASSERT_EQ(kv_sn_render_method_assign_style(&p->std_method, own), 0u);
  KtEntity plain_copy = KiEntityCreateCopy("plain copy", plain, 0);
  ASSERT_NE(plain_copy, nullptr);
  KtEntity taken = sn_session_view_get(plain_copy)->std_method.style;
  EXPECT_NE(taken, nullptr);
  EXPECT_NE(taken, own);
  EXPECT_EQ(KiEntityDestroy(plain_copy), 0u);
  EXPECT_EQ(KiEntityDestroy(plain), 0u);  // its style goes with its method
}

TEST_F(SessionViewControllers, ASecondViewConfigurationReplacesTheFirstAndMayAskForAFit) {
  KtEntity first = kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_VIEW_CONFIG);
  ASSERT_NE(first, nullptr) << "made with the view";
  KtEntity config = KiEntityCreateCopy("framing", first, 0);
  ASSERT_NE(config, nullptr);
  KtData fit = kv_cell_word(KI_TYPE_BITFIELD, 0x1u);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(config, KI_VIEW_CONFIG_VAR_FLAGS, &fit)));
  record->view_int_flags &= ~KI_SESSION_VIEW_INT_FIT_PENDING;
  ASSERT_EQ(KiEntitySetEntity(view, config, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(kv_sn_session_view_get_child(record, KI_SESSION_VIEW_KEY_VIEW_CONFIG), config);
  EXPECT_EQ(kv_sn_entity_get_parent(config), view);
  EXPECT_NE(record->view_int_flags & KI_SESSION_VIEW_INT_FIT_PENDING, 0u);
  // The view record comes from the configuration now.
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_OWN_VIEW, &cell), 0u);
}

// The device a view made for itself goes back through the application's destroy call-back.
namespace devices {
int g_destroyed = 0;
void *g_last = nullptr;
KtStatus Destroy(KtEntity, KtEntity, KtDriver, void *device) {
  ++g_destroyed;
  g_last = device;
  return 0;
}
}  // namespace devices

TEST_F(SessionViewControllers, ADeviceTheViewMadeIsDestroyedThroughTheSession) {
  devices::g_destroyed = 0;
  KtData destroy = kv_cell_function(reinterpret_cast<void *>(&devices::Destroy));
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_DESTROY_DEVICE, &destroy), 0u);
  int made = 0, again = 0;
  record->device = &made;
  record->view_int_flags |= KI_SESSION_VIEW_INT_OWN_DEVICE;
  EXPECT_EQ(kv_sn_session_view_set_device(record, reinterpret_cast<void *>(uintptr_t{1})), 0u);
  EXPECT_EQ(devices::g_destroyed, 1);
  EXPECT_EQ(devices::g_last, &made);
  EXPECT_EQ(record->view_int_flags & KI_SESSION_VIEW_INT_OWN_DEVICE, 0u);
  record->device = &again;
  record->view_int_flags |= KI_SESSION_VIEW_INT_OWN_DEVICE;
  EXPECT_EQ(KiEntityDestroy(view), 0u);
  view = nullptr;
  EXPECT_EQ(devices::g_destroyed, 2) << "the destroy gives it back too";
  EXPECT_EQ(devices::g_last, &again);
  KtData none = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  KiControlSet(KI_CONTROL_SESMAN_DESTROY_DEVICE, &none);
}

TEST_F(SessionViewControllers, APurgeOfABusyViewIsRefusedAndAnAskAnswersWhetherThereIsAnything) {
  constexpr KtNat32 kTraversables = 0x20000u, kRadiosity = 0x80000u, kAsk = 0x10000000u;
  EXPECT_EQ(KiEntityPurge(view, kTraversables | kAsk), 2u) << "no traversable to free";
  record->busy = 0x1u;
  EXPECT_EQ(KiEntityPurge(view, kTraversables), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KiEntityPurge(view, kTraversables | kAsk), 2u);
  record->busy = 0;
  record->radiosity.radio_flags = 0x50u;
  EXPECT_EQ(KiEntityPurge(view, kRadiosity | kAsk), 2u);
  EXPECT_EQ(record->radiosity.radio_flags, 0x50u) << "asking changes nothing";
  KiEntityPurge(view, kRadiosity);
  EXPECT_EQ(record->radiosity.radio_flags, 0x10u) << "the working bit goes";
}

}  // namespace
}  // namespace velum_test
