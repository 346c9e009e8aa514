// The session-view update: every piece of engine state it changes is put
// back after a normal update and after a failure at each begin step (each
// naming its step), the view's world is current while the phases run, a
// nested update on one thread is refused, and a notification handler busy
// on another thread does not hold a render back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_ids.h"
#include "sesman/views/update_fixture.h"
#include "support/allocation_failure.h"
#include "sesman/views/views_private.h"
#include "ki/ids.h"
#include "ki/incremental_ids.h"
#include "support/fake_module_entry.h"
#include "system/kit/function_table.h"

namespace {

using namespace update_test;

constexpr KtNat32 kPollAnswer = KI_NOTIFY_INTERRUPT;

class SessionViewUpdate : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL};
    contents_ = KiContentsMatch(1, ids);
    ASSERT_NE(contents_, nullptr);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    KiLightListSet(nullptr);
    for (KtPrimRef l : lists_) KiPrimitiveReferenceDestroy(l, 1);
    for (KtShaderRef l : lights_) KiShaderReferenceDestroy(l, 0);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    UpdateTest::TearDown();
  }
  KtPrimRef List() {
    KtPrimRef l = KiPrimitiveReferenceCreate(KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH));
    lists_.push_back(l);
    return l;
  }
  KtShaderRef Lights() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    EXPECT_NE(s, nullptr);
    shaders_.push_back(s);
    lights_.push_back(KiShaderReferenceCreate(s));
    return lights_.back();
  }
  // An engine state unlike the one the view installs, and a view with its own world.
  void Dress() {
    ASSERT_EQ(KiPrimitiveListSet(List()), KI_STATUS_OK);
    const KtFloat bounds[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(KiBoundsSet(bounds), KI_STATUS_OK);
    ASSERT_EQ(KiLightListSet(Lights()), KI_STATUS_OK);
    KtData cell = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_NAT8);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell), KI_STATUS_OK);
    cell = kv_cell_boolean(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell), KI_STATUS_OK);
    shown_ = List();
    ASSERT_EQ(kv_sn_session_view_set_geometry(v_, 0x4u, 0, shown_), KI_STATUS_OK);
    g_driver.capability = 0x1000u | 0x2000u | 0x400u;  // settable size and offsets, float scan lines
  }
  KtContents contents_ = nullptr;
  KtPrimRef shown_ = nullptr;  // the view's geometry
  std::vector<KtPrimRef> lists_;
  std::vector<KtShaderRef> lights_;
  std::vector<KtShader> shaders_;
};

TEST_F(SessionViewUpdate, InstallsTheViewsWorldForThePhasesAndPutsEverythingBack) {
  Dress();
  const Snapshot before = Take();
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK) << ::testing::PrintToString(g_notes.texts);
  EXPECT_EQ(Differences(Take(), before), "");
  ASSERT_EQ(g_seen.runs, 1);
  const Snapshot &d = g_seen.during;
  ASSERT_NE(d.primitives, nullptr);
  EXPECT_EQ(d.primitives, v_->prim_lists.slot0);
  EXPECT_EQ(d.primitives->primitive, shown_->primitive) << "the view's own copy of its geometry";
  EXPECT_NE(d.primitives, shown_);
  EXPECT_NE(d.lights, before.lights) << "a view without a scene has no lights of its own";
  EXPECT_EQ(d.bounds[1], v_->bounds[1]);
  EXPECT_EQ(d.driver, driver_);
  EXPECT_EQ(d.scan_output, KI_SCAN_LINE_PIXEL_RGB_FLOAT) << "a driver of float scan lines gets them";
  EXPECT_EQ(d.clamp, 0);
  EXPECT_EQ(d.check_interrupt, reinterpret_cast<KtFunc>(&sn_sview_check_interrupt));
  EXPECT_EQ(g_seen.interrupt, KI_STATUS_OK);
  EXPECT_EQ(g_driver.checks, 0) << "the view's test stands in for the driver's own";
  EXPECT_EQ(g_driver.width, 64u);
  EXPECT_EQ(g_driver.height, 48u);
  if (v_->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) {
    EXPECT_EQ(g_driver.devices, 1);
    EXPECT_EQ(g_driver.window, &g_device_word) << "the window device goes to the driver";
  }
  EXPECT_EQ(g_notes.Count(506), 1);
  EXPECT_EQ(g_notes.Count(507), 1);
  EXPECT_EQ(v_->busy, 0u);
  EXPECT_EQ(kv_sn_view_update_current(), nullptr);
  EXPECT_EQ(v_->previous_update_kind, KtNat32(KI_SESSION_VIEW_UPDATE_STANDARD));
  // Flags without a kind take the previous one.
  ASSERT_EQ(sn_session_view_run_update(v_, 0), KI_STATUS_OK);
  EXPECT_EQ(v_->update_kind, KtNat32(KI_SESSION_VIEW_UPDATE_STANDARD));
  EXPECT_EQ(Differences(Take(), before), "");
}

// The shading clamp of the update's driver settings: a driver of float
// scan lines gets float rows and the clamp only when they are asked
// clamped; any other driver (a display) keeps the format and the clamp the
// update found. Both are put back after.
TEST_F(SessionViewUpdate, OnlyADriverOfFloatRowsTurnsTheShadingClampOff) {
  struct Case {
    KtNat32 capability, format;
    KtBoolean clamp;
    KtNat32 format_during;
    KtBoolean clamp_during;
  } cases[] = {
      {0x400u, KI_SCAN_LINE_PIXEL_RGB_NAT8, 1, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 0},
      {0x400u, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 1, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 0},
      {0x400u, KI_SCAN_LINE_PIXEL_RGBA_FLOAT, 1, KI_SCAN_LINE_PIXEL_RGBA_FLOAT, 0},
      {0x400u, KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED, 0, KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED, 1},
      {0x400u, KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED, 0, KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED, 1},
      {0x7A0Fu, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 1, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 1},  // the display's bits
      {0x7A0Fu, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 0, KI_SCAN_LINE_PIXEL_RGB_FLOAT, 0},
      {0x1000u, KI_SCAN_LINE_PIXEL_RGB_NAT8, 1, KI_SCAN_LINE_PIXEL_RGB_NAT8, 1},
  };
  Dress();
  for (const Case &c : cases) {
    g_driver.capability = c.capability;
    KtData cell = kv_cell_enum(c.format);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell), KI_STATUS_OK);
    cell = kv_cell_boolean(c.clamp);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell), KI_STATUS_OK);
    const Snapshot before = Take();
    g_seen = Seen{};
    ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
    ASSERT_EQ(g_seen.runs, 1);
    EXPECT_EQ(g_seen.during.scan_output, c.format_during) << std::hex << c.capability << " " << c.format;
    EXPECT_EQ(g_seen.during.clamp, c.clamp_during) << std::hex << c.capability << " " << c.format;
    EXPECT_EQ(Differences(Take(), before), "");
  }
}

TEST_F(SessionViewUpdate, EveryFailedBeginStepNamesItselfAndPutsEverythingBack) {
  struct Case {
    const char *word;
    std::function<void(KtSessionViewData *)> inject;
    KtStatus status;
  };
  const Case cases[] = {
      {"No update method", [](KtSessionViewData *v) { v->update_method = nullptr; }, KI_STATUS_BAD_ARGUMENT},
      {"Interrupted", [](KtSessionViewData *) { g_notes.poll_answer = kPollAnswer; }, KI_DRIVER_INTERRUPTED},
      {"Init view error", [](KtSessionViewData *v) { v->width = v->height = 0; }, KI_STATUS_BAD_ARGUMENT},
      {"Init driver error", [](KtSessionViewData *v) { v->image_driver = nullptr; }, KI_STATUS_BAD_ARGUMENT},
      {"Init driver error",  // a window device that nobody can make
       [](KtSessionViewData *v) {
         v->view_int_flags |= KI_SESSION_VIEW_INT_DEVICE_DRIVER;
         v->device = nullptr;
         KtData none = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
         KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &none);
       },
       KI_STATUS_FAIL},
  };
  Dress();
  const Snapshot before = Take();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    KtSessionViewData saved = *v_;
    g_notes = Notes{};
    c.inject(v_);
    EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), c.status);
    EXPECT_TRUE(g_notes.Wrote(std::string("Session view update failed: \"") + c.word + "\""));
    EXPECT_EQ(Differences(Take(), before), "");
    EXPECT_EQ(g_seen.runs, 0);
    EXPECT_EQ(v_->busy, 0u);
    EXPECT_EQ(kv_sn_view_update_current(), nullptr);
    v_->update_method = saved.update_method;
    v_->width = saved.width, v_->height = saved.height;
    v_->image_driver = saved.image_driver;
    v_->view_int_flags = saved.view_int_flags;
    v_->device = saved.device;
    KtData maker = kv_cell_function(reinterpret_cast<void *>(&MakeDevice));
    KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker);
  }
}

TEST_F(SessionViewUpdate, ViewWithoutSessionIsRefusedUntouched) {
  v_->session = nullptr;
  const Snapshot before = Take();
  EXPECT_EQ(kv_sn_session_view_begin_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Differences(Take(), before), "");
  EXPECT_TRUE(g_notes.texts.empty());
  EXPECT_EQ(v_->busy, 0u);
  v_->session = session_;
  EXPECT_EQ(kv_sn_session_view_end_update(v_), KI_STATUS_BAD_ARGUMENT) << "no update is open";
}

TEST_F(SessionViewUpdate, NestedUpdateOnOneThreadIsRefusedAndTheOuterOneStands) {
  Dress();
  const Snapshot before = Take();
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  KvSnViewUpdate *outer = kv_sn_view_update_current();
  ASSERT_NE(outer, nullptr);
  const Snapshot installed = Take();
  EXPECT_EQ(installed.primitives, v_->prim_lists.slot0);
  KtEntity other = KiEntityCreateSessionView("w", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, nullptr);
  KtSessionViewData *w = sn_session_view_get(other);
  ASSERT_NE(w, nullptr);
  w->width = w->height = 8;
  w->update_method = &w->std_method;
  EXPECT_EQ(kv_sn_session_view_begin_update(w, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(g_notes.Wrote("Session view update failed: \"Update running\""));
  EXPECT_EQ(kv_sn_view_update_current(), outer);
  EXPECT_EQ(Differences(Take(), installed), "");
  EXPECT_EQ(kv_sn_session_view_end_update(w), KI_STATUS_BAD_ARGUMENT) << "not the open update's view";
  EXPECT_EQ(kv_sn_session_view_end_update(v_), KI_STATUS_OK);
  EXPECT_EQ(Differences(Take(), before), "");
  EXPECT_EQ(KiEntityDestroy(other), KI_STATUS_OK);
}

TEST_F(SessionViewUpdate, SetUpOnlyLeavesTheWorldInstalledUntilTheEndStep) {
  Dress();
  const Snapshot before = Take();
  v_->update_method = nullptr;
  g_notes.poll_answer = kPollAnswer;  // neither the method nor the interrupt test is asked
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, 0x40000000u), KI_STATUS_OK);
  EXPECT_EQ(KiPrimitiveListGet(), v_->prim_lists.slot0);
  EXPECT_EQ(g_notes.Count(501), 0);
  EXPECT_EQ(kv_sn_session_view_end_update(v_), KI_STATUS_OK);
  EXPECT_EQ(Differences(Take(), before), "");
  // A whole update asked to set up only still needs its method.
  EXPECT_EQ(sn_session_view_run_update(v_, 0x40000000u), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(g_notes.Wrote("Session view update failed: \"No update method\""));
  EXPECT_EQ(g_seen.runs, 0);
  EXPECT_EQ(Differences(Take(), before), "");
}

TEST_F(SessionViewUpdate, InterruptTestAnswersTheRequestWordThePollAndNestsItsInstall) {
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  KvSnViewUpdate *u = kv_sn_view_update_current();
  EXPECT_EQ(sn_sview_check_interrupt(), KI_STATUS_OK);
  g_notes.poll_answer = kPollAnswer;
  EXPECT_EQ(sn_sview_check_interrupt(), KI_DRIVER_INTERRUPTED);
  EXPECT_GE(g_notes.Count(501), 1);
  v_->view_int_flags |= 0x100u;  // never interrupted
  EXPECT_EQ(sn_sview_check_interrupt(), KI_STATUS_OK);
  v_->view_int_flags &= ~0x100u;
  g_notes.poll_answer = KI_NOTIFY_NOTED;
  g_notes.progress_answer = kPollAnswer;  // the user interrupts a progress bracket: the request word
  constexpr KtNat32 kInner = KI_PROGRESS_SESMAN_RENDER + 1;
  kv_sn_progress_begin(nullptr, kInner, 0, 0);
  g_notes.progress_answer = KI_NOTIFY_NOTED;
  ASSERT_NE(kv_sn_progress_interrupt(), 0u);
  const int polls = g_notes.Count(501);
  EXPECT_EQ(sn_sview_check_interrupt(), KI_DRIVER_INTERRUPTED);
  EXPECT_EQ(g_notes.Count(501), polls) << "the request word answers before the poll";
  kv_sn_progress_end(nullptr, kInner);
  const KtFunc own = KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHECK_INTERRUPT);
  sn_sview_interrupt_hook_install(u);
  sn_sview_interrupt_hook_install(u);
  sn_sview_interrupt_hook_remove(u);
  EXPECT_NE(KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHECK_INTERRUPT), own) << "the inner removal keeps the test";
  sn_sview_interrupt_hook_remove(u);
  EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHECK_INTERRUPT), own);
  EXPECT_EQ(kv_sn_session_view_end_update(v_), KI_STATUS_OK);
  EXPECT_EQ(sn_sview_check_interrupt(), KI_STATUS_OK) << "no update open on this thread";
}

TEST_F(SessionViewUpdate, InterruptedRenderKeepsTheRowCounter) {
  v_->progressive = 12;
  g_seen.answer = KI_DRIVER_INTERRUPTED;
  EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_DRIVER_INTERRUPTED);
  EXPECT_EQ(v_->progressive, 12u);
  g_seen.answer = KI_STATUS_OK;
  EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(v_->progressive, 0u);
}

// Layer caches made of what changed go before the phases.
// A stand-in for the incremental re-shading module (not in this engine):
// the layer-cache calls a view's update makes, answered by call-back id.
namespace iir {
int g_object = 0, g_destroyed = 0;
void *g_current = nullptr;
KtStatus Destroy(void *o) noexcept {
  g_destroyed += o == &g_object;
  return 0;
}
KtStatus Set(void *o) noexcept {
  g_current = o;
  return 0;
}
void *Get() noexcept { return g_current; }
const KvFunctionRow kRows[] = {
    {KI_CALL_BACK_INCREMENTAL_DESTROY, "KiIIRObjectDestroy", reinterpret_cast<void *>(&Destroy), nullptr},
    {KI_CALL_BACK_INCREMENTAL_SET, "KiIIRObjectSet", reinterpret_cast<void *>(&Set), nullptr},
    {KI_CALL_BACK_INCREMENTAL_GET, "KiIIRObjectGet", reinterpret_cast<void *>(&Get), nullptr},
};
constexpr KvCallBackTable kCallBacks{.functions = kRows};
KtStatus NothingToDo() noexcept { return KI_STATUS_OK; }
const KtModuleDescriptor kModule{.id = KI_MODULE_INCREMENTAL,
                                 .name = "kiiir",
                                 .initialise = &NothingToDo,
                                 .call_back = kv_call_back_from<kCallBacks>};
}  // namespace iir

class SessionViewUpdateCache : public SessionViewUpdate {
 protected:
  std::vector<KtNat32> LeftOut() const override { return {KI_MODULE_INCREMENTAL}; }  // the stand-in's place
  void InstallStandIns() override {
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<iir::kModule>), 0u);
  }
};

TEST_F(SessionViewUpdateCache, ACacheOfAChangedWorldGoesAndPostOnlyRunsAreMarked) {
  Dress();
  iir::g_destroyed = 0;
  iir::g_current = &iir::g_object;
  v_->iir = reinterpret_cast<uintptr_t>(&iir::g_object);
  ASSERT_NE(v_->view_int_flags & 0xE0000u, 0u) << "a new view's world counts as changed";
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(iir::g_destroyed, 1);
  EXPECT_EQ(iir::g_current, nullptr) << "no longer current";
  EXPECT_EQ(v_->iir, 0u);
  EXPECT_EQ(g_seen.int_flags & 0x100000u, 0u);
  // A post-only request with the post-only mode on marks the update; with it off it is a normal one.
  constexpr KtNat32 kPostOnly = 0x80u;
  KtData on = kv_cell_word(KI_TYPE_BITFIELD, 1), off = kv_cell_word(KI_TYPE_BITFIELD, 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &on), 0u);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD | kPostOnly), KI_STATUS_OK);
  EXPECT_NE(g_seen.int_flags & 0x100000u, 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &off), 0u);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD | kPostOnly), KI_STATUS_OK);
  EXPECT_EQ(g_seen.int_flags & 0x100000u, 0u);
}

// Without a radiosity control (its module is not in this engine) a view's radiosity is off.
TEST_F(SessionViewUpdate, WithoutARadiosityControlRadiosityIsOff) {
  v_->radiosity.radio_flags = 0x30u;
  ASSERT_EQ(kv_sn_session_view_update_radiosity_flags(v_, nullptr), KI_STATUS_OK);
  EXPECT_EQ(v_->radiosity.radio_flags, 0x20u) << "only the enabled bit goes";
}

// A handler blocked on another thread: the render request here still runs.
std::atomic<int> g_blocked{0};
std::atomic<bool> g_release{false};
// Holds the other thread's notification (id 2); the render's own pass.
constexpr KtNat32 kHeld = 2;
KtNat32 BlockingHandler(void *, KtNat32, KtNat32 id, const char *, KtData *, va_list) {
  if (id != kHeld) return KI_NOTIFY_NOTED;
  g_blocked = 1;
  while (!g_release) std::this_thread::yield();
  return KI_NOTIFY_NOTED;
}
std::atomic<int> g_updates{0};
KtStatus CountingUpdate(KtSessionViewData *, KtNat32) noexcept {
  ++g_updates;
  return KI_STATUS_OK;
}

class SessionViewUpdateThreads : public SessionViewUpdate {};

TEST_F(SessionViewUpdateThreads, HandlerBusyOnAnotherThreadDoesNotSkipARender) {
  g_blocked = 0;
  g_release = false;
  g_updates = 0;
  kv_sn_notify_set_handler(nullptr, BlockingHandler);
  std::thread other([] { KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, kHeld, nullptr, "%s", "hold"); });
  while (!g_blocked) std::this_thread::yield();
  const KvSnViewUpdateFunc previous = kv_sn_session_view_bind_update(CountingUpdate);
  EXPECT_EQ(kv_sn_session_view_do_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(g_updates.load(), 1);
  g_release = true;
  other.join();
  kv_sn_session_view_bind_update(previous);
}

}  // namespace

namespace {

using namespace update_test;

class SessionViewUpdateMemory : public SessionViewUpdate {};

TEST_F(SessionViewUpdateMemory, EveryRefusedAllocationFailsTheUpdateAndPutsEverythingBack) {
  // Light lists are not this sweep's: the session's scene and the default
  // studio (there once the shader table is) would bring them in.
  v_->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
  Dress();
  // The light list stays the one the view installs: how the shading module
  // rebuilds its light rings without memory is its own matter.
  ASSERT_EQ(KiLightListSet(nullptr), KI_STATUS_OK);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);  // the view's record made
  const Snapshot before = Take();
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    v_->prim_lists.slot0_id = 0;  // the geometry is listed anew each time
    run.Armed([&] { return sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD); });
    EXPECT_EQ(Differences(Take(), before), "");
    EXPECT_EQ(kv_sn_view_update_current(), nullptr);
    EXPECT_EQ(v_->busy, 0u);
  });
  EXPECT_GT(points, 0u);
}

}  // namespace
