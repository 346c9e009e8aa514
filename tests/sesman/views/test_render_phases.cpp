// The render phases and the common execution step: a view without
// controllers runs only the main-render phase, whose renderer reaches the
// right execute (an execute id, the method's own id, the output renderer
// for the panorama driver) through stand-in modules that record the calls;
// the clear control for the call, row tracking for a queued render, weights
// and their sum, enabling later phases, a nested execute, and the output
// renderer refused on another driver; the backing store, the repaint with
// its margins, and the highlighted selection.
#include <gtest/gtest.h>

#include <array>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/final_gather_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_sources.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/incremental_ids.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/session_view_fixture.h"
#include "sesman/views/update/update_private.h"
#include "ki/entity_search.h"
#include "sesman/core/tree.h"
#include "sesman/views/views_private.h"
#include "ki/opengl_ids.h"
#include "ki/panorama_ids.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

using Renderer = fake_modules::FakeModule<0xF1u>;
using Output = fake_modules::FakeModule<0x84u>;
using ABuffer = fake_modules::FakeModule<0x20u>;  // the previews' renderer
using FinalGather = fake_modules::FakeModule<KI_MODULE_FINAL_GATHER>;
using Postprocess = fake_modules::FakeModule<KI_MODULE_POSTPROCESS>;
using Incremental = fake_modules::FakeModule<KI_MODULE_INCREMENTAL>;
using Panorama = fake_modules::FakeModule<KI_MODULE_PANORAMA>;
using OpenGL = fake_modules::FakeModule<KI_MODULE_REALTIME>;

// The final-gather module's irradiance cache, as its call-backs see it.
struct Gather {
  // Names of the call-backs in the order they ran. Tests compare the whole list, so a missing,
  // extra or misplaced call fails. GatherShow adds no name, so setting up the show cache would not
  // be seen here.
  std::vector<std::string> calls;
  // What GatherHas answers. It stays 0 after a build, so a test that wants a filled cache sets it
  // by hand.
  KtBoolean has = 0;
  void *light = nullptr, *controller = nullptr;
  KtNat32 context = 0;  // the light-source context when the image began
};
// Global because the call-backs are plain functions with no way to reach the fixture. SetUp puts
// it back to empty for each test.
Gather g_gather;
KtStatus GatherBegin(void *light) noexcept {
  g_gather.calls.push_back("begin");
  g_gather.light = light;
  return 0;
}
KtStatus GatherEnd(void *) noexcept {
  g_gather.calls.push_back("end");
  // The context is read at the moment the image ends, so a test can tell whether the phase had
  // popped its own context by then; a read after the stage would not show the order of the two
  // steps.
  g_gather.context = KvLightSourceContextGet();
  return 0;
}
KtStatus GatherReset(void *) noexcept {
  g_gather.calls.push_back("reset");
  return 0;
}
KtStatus GatherBuild(void *light, void *controller, KtStatus (*progress)(void *) noexcept, void *data) noexcept {
  g_gather.calls.push_back("build");
  g_gather.light = light, g_gather.controller = controller;
  EXPECT_EQ(progress(data), KI_STATUS_BAD_ARGUMENT) << "no show cache to refresh";
  return 0;
}
KtStatus GatherShow(void *, void *) noexcept { return 0; }
KtStatus GatherHas(void *, KtBoolean *out) noexcept {
  g_gather.calls.push_back("has");
  *out = g_gather.has;
  return 0;
}
// The incremental renderer's layer caches, as its call-backs see them.
struct Caches {
  // Only the addresses matter: each element serves as the handle of one cache, and its position
  // tells which creation it came from.
  int objects[4] = {};
  int made = 0;
  std::vector<void *> destroyed;
  void *current = nullptr;
  bool fail_create = false;
};
Caches g_caches;
// Hands out the four handles in turn and counts them in made. A destroyed handle is not used
// again, so objects[2] is the third cache made in a test, whatever happened to the first two. It
// returns null when fail_create is set or all four are gone.
void *CacheCreate() noexcept { return g_caches.fail_create || g_caches.made == 4 ? nullptr : &g_caches.objects[g_caches.made++]; }
KtStatus CacheDestroy(void *o) noexcept {
  g_caches.destroyed.push_back(o);
  // Destroying the current cache leaves none current, so CacheGet does not return a handle that
  // was already given up.
  if (g_caches.current == o) g_caches.current = nullptr;
  return 0;
}
KtStatus CacheSet(void *o) noexcept {
  g_caches.current = o;
  return 0;
}
void *CacheGet() noexcept { return g_caches.current; }
constexpr KtNat32 kById = 0xF10001u, kMethodId = 0xF10002u, kOutputRenderer = 0x840001u, kABuffer = 0x200001u;

std::vector<std::string> g_texts;
KtNat32 Keep(void *, KtNat32, KtNat32, const char *text, KtData *, va_list) {
  // The text is kept as it arrives, without applying the argument list, and null becomes an empty
  // string, so the tests can search each entry with find.
  g_texts.push_back(text ? text : "");
  return KI_NOTIFY_NOTED;
}

class RenderPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    Renderer::Reset();
    Output::Reset();
    ABuffer::Reset();
    calls.clear();
    g_texts.clear();
    // The stored lambdas hold this, so they are good only while the fixture lives; the Reset at
    // the start of the next SetUp replaces them. The id is captured by value because the loop
    // variable is gone when the engine calls.
    for (KtNat32 id : {kById, kMethodId})
      Renderer::Record().executes[id] = [this, id] { return Record(id); };
    Output::Record().executes[kOutputRenderer] = [this] { return Record(kOutputRenderer); };
    ABuffer::Record().executes[kABuffer] = [this] { return Record(kABuffer); };
    FinalGather::Reset();
    Postprocess::Reset();
    Incremental::Reset();
    Panorama::Reset();
    // Controls typed as the modules keep them (a set must match the type).
    Panorama::Record().controls = {{KI_CONTROL_QTVR_RENDER_STYLE, kv_cell_pointer(KI_TYPE_SHADER, nullptr)},
                                   {KI_CONTROL_QTVR_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                   {KI_CONTROL_QTVR_WINDOW_WIDTH, kv_cell_nat32(0)},
                                   {KI_CONTROL_QTVR_WINDOW_HEIGHT, kv_cell_nat32(0)}};
    OpenGL::Reset();
    // The zeros are also the reference for checks that a render puts a control back, such as the
    // fixed edge colour after the selection pass.
    for (KtNat32 id : {KI_CONTROL_OPENGL_DRAW_MODE, KI_CONTROL_OPENGL_CLEAR_MASK, KI_CONTROL_OPENGL_LIGHTING_ACCURACY,
                       KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, KI_CONTROL_OPENGL_VIEWPORT_X, KI_CONTROL_OPENGL_VIEWPORT_Y})
      OpenGL::Record().controls[id] = kv_cell_nat32(0);
    for (KtNat32 id : {KI_CONTROL_OPENGL_HOLD_IMAGE, KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, KI_CONTROL_OPENGL_SPARE_SWITCH})
      OpenGL::Record().controls[id] = kv_cell_boolean(0);
    OpenGL::Record().controls[KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR] = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    g_caches = {};
    // The memory-limit entry is the address of g_caches, which is data and not a function. It is a
    // mark to compare with: a test reads the call-back during a render to see the view's own
    // function there, and after it to see this address again.
    const std::pair<KtNat32, void *> caches[] = {
        {KI_CALL_BACK_INCREMENTAL_CREATE, reinterpret_cast<void *>(&CacheCreate)},
        {KI_CALL_BACK_INCREMENTAL_DESTROY, reinterpret_cast<void *>(&CacheDestroy)},
        {KI_CALL_BACK_INCREMENTAL_SET, reinterpret_cast<void *>(&CacheSet)},
        {KI_CALL_BACK_INCREMENTAL_GET, reinterpret_cast<void *>(&CacheGet)},
        {KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT, &g_caches}};  // the module's own answer, put back afterwards
    for (auto [id, f] : caches) Incremental::Record().call_backs[id] = f;
    g_gather = {};
    const std::pair<KtNat32, void *> gather[] = {
        {KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN, reinterpret_cast<void *>(&GatherBegin)},
        {KI_CALL_BACK_FINAL_GATHER_IMAGE_END, reinterpret_cast<void *>(&GatherEnd)},
        {KI_CALL_BACK_FINAL_GATHER_RESET_CACHE, reinterpret_cast<void *>(&GatherReset)},
        {KI_CALL_BACK_FINAL_GATHER_INITIALISE_CACHE, reinterpret_cast<void *>(&GatherBuild)},
        {KI_CALL_BACK_FINAL_GATHER_INITIALISE_SHOW, reinterpret_cast<void *>(&GatherShow)},
        {KI_CALL_BACK_FINAL_GATHER_HAS_CACHE, reinterpret_cast<void *>(&GatherHas)}};
    for (auto [id, f] : gather) FinalGather::Record().call_backs[id] = f;
    velum_test::AddTestStyleToTable();  // the process's one table start must know the test shaders
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(Renderer::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Output::Entry), 0u);
    ASSERT_EQ(KiInstallModule(ABuffer::Entry), 0u);
    ASSERT_EQ(KiInstallModule(FinalGather::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Postprocess::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Incremental::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Panorama::Entry), 0u);
    ASSERT_EQ(KiInstallModule(OpenGL::Entry), 0u);
    // The traversable module stays out with the renderer: the stand-in takes no hooks.
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(
                  {KI_MODULE_ADVANCED_RENDERER, KI_MODULE_REALTIME, KI_MODULE_SCENE_GRAPH, KI_MODULE_OUTPUT_RENDERER,
                   KI_MODULE_POSTPROCESS, KI_MODULE_FINAL_GATHER,
                   KI_MODULE_INCREMENTAL, KI_MODULE_PANORAMA}),  // the stand-ins answer their call-backs
              0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    velum_test::RegisterTestShaders();
    // This start binds the modules' call-backs, so the incremental and final-gather tables above
    // have to be complete before it. An entry added to a record later would not be among those
    // already bound.
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
    view = velum_test::MakeApplicationView("v");
    ASSERT_NE(view, nullptr);
    v = sn_session_view_get(view);
    ASSERT_EQ(kv_sn_render_method_assign_execute(&method, kMethodId), KI_STATUS_OK);
    // The view only borrows the method, which is a member of the fixture. TearDown therefore takes
    // the pointer out before the method and the view go.
    v->update_method = &method;
    v->effective_width = 8, v->effective_height = 6;  // as the update's view set-up leaves them
    // Installed last, so g_texts holds what the test body caused and not the messages of the
    // start.
    kv_sn_notify_set_handler(nullptr, Keep);
  }
  void TearDown() override {
    kv_sn_notify_set_handler(nullptr, nullptr);
    // The order runs from the borrower to the lender: the view loses its pointer, then the method
    // is released, then the view, and the engine that all of them need ends last.
    v->update_method = nullptr;
    kv_sn_render_method_terminate(&method, 0);
    EXPECT_EQ(KiEntityDestroy(view), KI_STATUS_OK);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtStatus Record(KtNat32 id) {
    calls.push_back(id);
    KtData clear{};
    // The control is read while the renderer runs, the only moment that shows what a renderer
    // would see, as the caller puts it back afterwards. The entry is false when the control is 0
    // and also when it cannot be read. cleared and calls grow together, so equal positions belong
    // to one render.
    cleared.push_back(KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK && clear.value.n32);
    if (inside) inside();
    return answer;
  }
  KtEntity view = nullptr;
  KtSessionViewData *v = nullptr;
  KtRenderMethod method{};
  std::vector<KtNat32> calls;
  std::vector<bool> cleared;
  std::function<void()> inside;
  KtStatus answer = KI_STATUS_OK;
};

TEST_F(RenderPhases, TheCommonStepReachesTheRightExecute) {
  EXPECT_EQ(sn_sview_execute(v, kById, 0), KI_STATUS_OK);
  EXPECT_EQ(sn_sview_execute(v, 0, 0), KI_STATUS_OK) << "the update method's own id";
  KtSessionViewModuleData *m = kv_sn_sview_data();
  ASSERT_NE(m, nullptr);
  const KtDriver epx = m->calls.epx;
  // With no id given, the step compares drivers: once the panorama driver is the one the view
  // renders into, the method's own id gives way to the output renderer 0x840001. The old value is
  // put back right after the call, because this module data serves the whole session manager.
  m->calls.epx = v->image_driver;  // the view renders into the panorama driver
  EXPECT_EQ(sn_sview_execute(v, 0, 0), KI_STATUS_OK);
  m->calls.epx = epx;
  // Checked before the next call, which would add a fourth entry.
  EXPECT_EQ(calls, (std::vector<KtNat32>{kById, kMethodId, kOutputRenderer}));
  answer = KI_DRIVER_INTERRUPTED;
  EXPECT_EQ(sn_sview_execute(v, kById, 0), KtStatus{KI_DRIVER_INTERRUPTED}) << "the execution's own status";
  v->update_method = nullptr;
  // Neither an id nor a method is left to take one from, so the call is refused.
  EXPECT_EQ(sn_sview_execute(v, 0, 0), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(RenderPhases, TheClearControlHoldsForTheCallOnly) {
  KtData before{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_DRIVER_CLEAR, &before), KI_STATUS_OK);
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_CLEAR), KI_STATUS_OK);
  ASSERT_EQ(sn_sview_execute(v, kById, 0), KI_STATUS_OK);
  v->view_flags |= KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN;
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_CLEAR), KI_STATUS_OK);
  // One entry for each render: the flag alone clears, no flag does not, and the flag on a view
  // with clearing disabled does not either. The view's setting wins over the caller's flag.
  EXPECT_EQ(cleared, (std::vector<bool>{true, false, false}));
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_DRIVER_CLEAR, &after), KI_STATUS_OK);
  EXPECT_EQ(after.value.n32, before.value.n32);
}

using ScanIndex = KtStatus (*)(KtNat32, const KtNat32 *);
// -1 stands for no row yet, since 0 is a valid row.
KtInt32 g_row_seen = -1;
KtStatus RecordRow(KtNat32 row, const KtNat32 *) {
  g_row_seen = KtInt32(row);
  return KI_STATUS_OK;
}

TEST_F(RenderPhases, AQueuedRenderTracksItsRows) {
  KiDriverSet(v->image_driver);  // as the update makes it current
  ASSERT_EQ(KiDriverEnable(KiDriverGet()), KI_STATUS_OK);  // a driver's operations are reached once enabled
  const KtFunc original = KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX);
  const KtFunc saved = reinterpret_cast<KtFunc>(&RecordRow);  // the driver's own, which the hook passes rows to
  ASSERT_EQ(KiDriverSetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX, saved), KI_STATUS_OK);
  inside = [] {
    // Acts as the renderer by delivering row 5 through whatever operation the current driver has
    // at that moment. While rows are tracked that is the session manager's hook, which notes the
    // row and passes it on to RecordRow.
    auto hook = reinterpret_cast<ScanIndex>(KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX));
    ASSERT_NE(hook, nullptr);
    hook(5, nullptr);
  };
  // The continue flag is not enough by itself: with the queue disabled no row is noted and
  // progressive stays 0. The same call is repeated below with the queue enabled and leaves 5.
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_CONTINUE), KI_STATUS_OK);
  EXPECT_EQ(v->progressive, 0u) << "no tracking while the queue is disabled";
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_ENABLE, nullptr), KI_STATUS_OK);
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_CONTINUE), KI_STATUS_OK);
  EXPECT_EQ(v->progressive, 5u);
  EXPECT_EQ(g_row_seen, 5) << "passed on to the driver's operation";
  EXPECT_EQ(KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX), saved) << "the driver's own operation is back";
  // The queue's state and the driver's operation are put back as the test found them, before
  // TearDown takes the view and its driver down.
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_DISABLE, nullptr), KI_STATUS_OK);
  KiDriverSetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX, original);
}

TEST_F(RenderPhases, AViewWithoutControllersRunsOnlyTheMainRender) {
  KtDouble sum = -1;
  // The answers start at 1, which is none of the expected values, so a hook that did not run
  // cannot pass for a KI_STATUS_OK or a refusal.
  KtStatus before = 1, skipped = 1, beyond = 1, later = 1, enabled = 1;
  inside = [&] {
    // The questions are put from inside the main render, phase 5, because the answers depend on
    // the render in progress: phase 4 is already behind, phase 6 has marked itself skipped, and 9
    // lies beyond the seven phases. The null list stands for the running one. Outside a render the
    // sum would be 0.
    sum = kv_sn_phase_weights_sum();
    before = kv_sn_execute_enable(nullptr, 4, 3, 1);   // tone mapping comes before the main render
    skipped = kv_sn_execute_enable(nullptr, 6, 1, 1);  // post-processing skipped itself
    beyond = kv_sn_execute_enable(nullptr, 9, 1, 1);
    later = kv_sn_execute_enable(nullptr, 6, 7, 1);
    enabled = kv_sn_execute_enable(nullptr, 6, 4, 1);
  };
  // The default weight of the main render is 1, so a sum of 3 shows both that the new weight is
  // used and that the skipped phases add nothing.
  kv_sn_phase_weight_set(5, 3.0);
  ASSERT_EQ(kv_sn_session_view_execute_phases(v), KI_STATUS_OK);
  EXPECT_EQ(calls, (std::vector<KtNat32>{kMethodId}));
  EXPECT_DOUBLE_EQ(sum, 3.0) << "only the main render runs stage 1";
  EXPECT_EQ(before, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(skipped, 0x8000000u);
  EXPECT_EQ(beyond, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(later, KI_STATUS_INVALID);
  EXPECT_EQ(enabled, KI_STATUS_BAD_ARGUMENT);
  // The list outlives the render and stays with the view, which lets the test look at each phase
  // afterwards.
  ASSERT_NE(v->execution, nullptr);
  auto *list = static_cast<KtRenderPhaseList *>(v->execution);
  ASSERT_EQ(list->count, KV_SN_PHASE_COUNT);
  const char *names[] = {"RADIOSITY", "PHOTON_MAP", "CAUSTICS", "FINAL_GATHER", "TONE_MAPPING", "MAIN_RENDER",
                         "POSTPROCESS"};
  // These tables run parallel to names, and the position is the phase number used throughout: 3 is
  // the final gather, 4 the tone mapping, 5 the main render, 6 the post-processing. Reordering the
  // phases means reordering all four tables and the numbers in the other tests.
  const KtNat32 keys[] = {0x170500u, 0x170900u, 0x170A00u, 0x170B00u, 0x170700u, 0x170C00u, 0x170D00u};
  const KtNat32 messages[] = {609, 621, 622, 623, 618, 617, 625};
  const KtNat32 capabilities[] = {304, 305, 311, 306, 307, 302, 308};
  for (KtNat32 i = 0; i < KV_SN_PHASE_COUNT; ++i) {
    const KtRenderPhase &p = list->phases[i];
    EXPECT_STREQ(p.name, names[i]);
    EXPECT_EQ(p.progress_key, keys[i]);
    EXPECT_EQ(p.message, messages[i]);
    EXPECT_EQ(p.capability, capabilities[i]);
    EXPECT_EQ(p.weight_index, KtInt32(i));
    // A skipped phase runs no later stage, so its stage-0 mark stays; the main render's is cleared by stage 6.
    EXPECT_EQ(p.flags, i == 5 ? KV_SN_PHASE_STAGE1 : KV_SN_PHASE_SKIP | KV_SN_PHASE_STAGE0_DONE) << p.name;
  }
  EXPECT_EQ(list->current, nullptr);
  EXPECT_EQ(list->stage, KV_SN_STAGE_IDLE);
}

TEST_F(RenderPhases, TheFinalGatherPhaseBuildsItsLightsCacheAroundTheRenderer) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "final gather controller", {0x8030300u},
                                          {{"interface data", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                           {"global lighting components", kv_cell_word(KI_TYPE_BITFIELD, 0)}}),
            0u);
  KtShader controller = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "final gather controller");
  ASSERT_NE(controller, nullptr);
  // Only its address is used, as the handle that the call-backs receive back.
  int light = 0;  // the plug-in light holding the cache
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &light);
  ASSERT_EQ(KiShaderSetArg(controller, "interface data", &cell), 0u);
  cell = kv_cell_word(KI_TYPE_BITFIELD, 0x5u);
  ASSERT_EQ(KiShaderSetArg(controller, "global lighting components", &cell), 0u);
  // The value before the render is kept, because stage 0 replaces it with the controller's 0x5 and
  // stage 6 has to bring it back.
  KtData components{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components), 0u);
  KtRenderPhaseList list{};
  ASSERT_EQ(kv_sn_execute_initialise(&list, v), KI_STATUS_OK);
  KtRenderPhase *p = &list.phases[3];
  // Takes the place of the executor: it sets the current phase and the stage in the list, then
  // calls the phase function directly. That allows a look at the flags and controls between two
  // stages, which a whole render would not give. Stage 5 is not called.
  auto stage = [&](KtNat32 n) {
    list.current = p, list.stage = n;
    return sn_execute_phase_final_gather(&list, p, n);
  };
  p->shader = controller;  // the module's call-backs were bound by the session manager's start
  // A standard render of a changed scene and view: the cache is emptied and rebuilt.
  v->update_kind = KI_SESSION_VIEW_UPDATE_STANDARD;
  // 0x10000 says that the scene changed and 0x20000 that the view did. With a standard update they
  // make stage 0 empty the cache first.
  v->view_int_flags |= 0x30000u;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  // GatherHas answers 0, so the cache has to be built: the phase asks for stage 1 to build it and
  // for stage 2 after that. Stage 3 is asked for only by stage 2.
  EXPECT_EQ(p->flags, KV_SN_PHASE_STAGE1 | KV_SN_PHASE_STAGE2);
  EXPECT_EQ(list.gather_light, &light);
  KtData during{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &during), 0u);
  EXPECT_EQ(during.value.n32, 0x5u) << "the controller's lighting components for the render";
  EXPECT_EQ(stage(1), KI_STATUS_OK);
  EXPECT_EQ(g_gather.light, &light);
  EXPECT_EQ(g_gather.controller, controller);
  EXPECT_TRUE(list.phases[4].flags & KV_SN_PHASE_STAGE3) << "a first cache sets the tone mapping up again";
  EXPECT_EQ(stage(2), KI_STATUS_OK);
  EXPECT_TRUE(p->flags & KV_SN_PHASE_STAGE3);
  // Read before stage 3 changes it, to have the value that stage 4 must bring back.
  const KtNat32 context = KvLightSourceContextGet();
  EXPECT_EQ(stage(3), KI_STATUS_OK);
  EXPECT_EQ(KvLightSourceContextGet(), 3u) << "the renderer runs in the final-gather context";
  EXPECT_EQ(stage(4), KI_STATUS_OK);
  EXPECT_EQ(KvLightSourceContextGet(), context);
  EXPECT_EQ(g_gather.context, context) << "the context was popped before the image ended";
  EXPECT_EQ(stage(6), KI_STATUS_OK);
  EXPECT_EQ(list.gather_light, nullptr);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &after), 0u);
  EXPECT_EQ(after.value.n32, components.value.n32) << "the shading control is put back";
  // The order shows the dependencies: an old cache is emptied before the question whether there is
  // one, and the image begins only after the build.
  EXPECT_EQ(g_gather.calls, (std::vector<std::string>{"reset", "has", "build", "begin", "end"}));
  // Purging: only asked, 2 without a cache and 0 with one; a real purge empties it.
  EXPECT_EQ(kv_sn_execute_purge(&list, 0x40000u | 0x10000000u), 2u) << "no light: nothing to purge";
  // 0x40000 names the cache, and 0x10000000 added to it turns the purge into a mere question.
  // 0x10000 does not name the cache, so the call answers KI_STATUS_OK even though there is no
  // light to purge.
  EXPECT_EQ(kv_sn_execute_purge(&list, 0x10000u), KI_STATUS_OK) << "not the cache's flag";
  // Stage 6 cleared the light, so it is set by hand to ask about a light with and without a cache.
  // With has at 0 the answer stays 2, with 1 it is KI_STATUS_OK.
  list.gather_light = &light;
  EXPECT_EQ(kv_sn_execute_purge(&list, 0x40000u | 0x10000000u), 2u);
  g_gather.has = 1;
  EXPECT_EQ(kv_sn_execute_purge(&list, 0x40000u | 0x10000000u), KI_STATUS_OK);
  g_gather.calls.clear();
  EXPECT_EQ(kv_sn_execute_purge(&list, 0x40000u), KI_STATUS_OK);
  EXPECT_EQ(g_gather.calls, (std::vector<std::string>{"reset"}));
  // An active update keeps the light it has and never rebuilds.
  g_gather.calls.clear();
  // The flags still hold the marks of the stages already run and are set to 0 before another stage
  // 0, so that the check sees only what the new run asks for.
  p->flags = 0;
  v->update_kind = KI_SESSION_VIEW_UPDATE_ACTIVE;
  v->view_int_flags &= ~0x30000u;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_STAGE2);
  // A post-only update takes no final gather.
  p->flags = 0;
  KtData on = kv_cell_word(KI_TYPE_BITFIELD, 1), off{};
  // off holds the control's earlier value, whatever that is, and is written back after the check.
  // Setting the control to 1 together with the view's 0x100000 makes the update a post-only one.
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &off), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &on), 0u);
  v->view_int_flags |= 0x100000u;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_SKIP);
  v->view_int_flags &= ~0x100000u;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &off), 0u);
  p->shader = nullptr;
  // Covers the active and the post-only update together: neither emptied the cache, asked for it,
  // built it nor began an image. The shader was taken out of the phase just before, as the test
  // destroys the controller itself.
  EXPECT_TRUE(g_gather.calls.empty());
  EXPECT_EQ(kv_sn_execute_terminate(&list), KI_STATUS_OK);
  KiShaderDestroy(controller);
}

// A tone-map controller entity, its working shader holding the tone shader as primary tone map.
KtEntity ToneController(const char *name, KtShader tone, KtShader *working) {
  KtEntity e = KiEntityCreateControlInterface(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "tone map controller"));
  EXPECT_NE(e, nullptr);
  // The working shader is fetched from the entity and the tone map goes into that one, since it is
  // the shader the phase reads.
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_WORKING_SHADER, &cell), KI_STATUS_OK);
  *working = static_cast<KtShader>(cell.value.ptr);
  if (tone) {
    cell = kv_cell_pointer(KI_TYPE_SHADER, tone);
    EXPECT_EQ(KiShaderSetArg(*working, "primary tone map", &cell), KI_STATUS_OK);
  }
  // The reset has to follow the argument: the list is made from the arguments as they stand, so
  // resetting first would give a list without the tone shader.
  EXPECT_EQ(KiShaderReset(*working), KI_STATUS_OK);  // its uniforms make "kitonelist"
  return e;
}

TEST_F(RenderPhases, TheToneMappingPhaseMakesACopyOfItsControllersToneListCurrentAndKeepsIt) {
  KtShader tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "unknown");
  ASSERT_NE(tone, nullptr);
  KtShader working = nullptr, empty_working = nullptr;
  KtEntity controller = ToneController("tones", tone, &working);
  KtEntity empty = ToneController("no tones", nullptr, &empty_working);
  KtData own{};
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(working, "kitonelist", &own, &found), KI_STATUS_OK);
  ASSERT_NE(own.value.ptr, nullptr);
  // The engine's tone list is global, and the phase changes it; the earlier one goes back at the
  // end of the test.
  const KtShaderRef before = KiToneListGet();
  KtRenderPhaseList list{};
  ASSERT_EQ(kv_sn_execute_initialise(&list, v), KI_STATUS_OK);
  KtRenderPhase *p = &list.phases[4];
  auto stage = [&](KtNat32 n) {
    list.current = p, list.stage = n;
    return sn_execute_phase_tone_mapping(&list, p, n);
  };
  // The phase gets its controller by hand here, in place of a search through the view. Both fields
  // are needed: the entity identifies the controller and the shader holds its tone list.
  p->controller = controller, p->shader = working;
  v->update_kind = KI_SESSION_VIEW_UPDATE_STANDARD;
  v->view_int_flags |= 0x20000u;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  ASSERT_NE(list.tone_list, nullptr);
  // The phase makes a copy current, so the reset of the controller's shader, which makes its list
  // anew, cannot pull the list away from a running render. The tone shader itself is shared by
  // both lists.
  EXPECT_NE(list.tone_list, own.value.ptr) << "a copy: the controller's list is its own";
  EXPECT_EQ(list.tone_list->shader, tone);
  EXPECT_EQ(KiToneListGet(), list.tone_list) << "current for the render";
  EXPECT_EQ(list.tone_mode, 0);
  EXPECT_EQ(p->flags, KV_SN_PHASE_STAGE3) << "a new list sets itself up before the renderer";
  EXPECT_EQ(stage(3), KI_STATUS_OK) << "no shader of the list asks for an automatic set-up";
  EXPECT_EQ(list.tone_state, 0u) << "nothing was set up";
  // The same controller again: the list in effect stays; an active update never sets up.
  const KtShaderRef kept = list.tone_list;
  p->flags = 0;
  v->update_kind = KI_SESSION_VIEW_UPDATE_ACTIVE;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  // The address is compared, not just the content: with the same controller the phase keeps its
  // copy and makes no new one, and so asks for no stage 3 either.
  EXPECT_EQ(list.tone_list, kept);
  EXPECT_EQ(KiToneListGet(), kept);
  EXPECT_EQ(p->flags, 0u);
  EXPECT_EQ(stage(3), 0x8000000u) << "an active update never sets tones up";
  // A controller without tone maps: no list, the phase skips, and nothing stays current.
  p->flags = 0;
  v->update_kind = KI_SESSION_VIEW_UPDATE_STANDARD;
  // A change of controller replaces the list in effect. The empty controller has none to give, so
  // the old copy goes and the engine's current list becomes null instead of staying on the last
  // controller's tones.
  p->controller = empty, p->shader = empty_working;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_SKIP);
  EXPECT_EQ(list.tone_list, nullptr);
  EXPECT_EQ(KiToneListGet(), nullptr);
  EXPECT_EQ(list.tone_state, 1u);
  // A tone shader that asks for an automatic set-up has it before the renderer of a standard update.
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TONE, "self setting tone", {0x8030300u},
                                          {{"auto setup shader", kv_cell_boolean(1)}}),
            0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "self setting tone");
  ASSERT_NE(proto, nullptr);
  // The capability is added before a shader of this prototype goes into a controller, because
  // without it the shader could not serve as a tone map.
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 11), 0u);  // what a controller's tone maps must have
  KtShader asking = KiShaderCreate(KI_SHADER_CLASS_TONE, "self setting tone");
  ASSERT_NE(asking, nullptr);
  KtShader asking_working = nullptr;
  KtEntity setting = ToneController("self setting", asking, &asking_working);
  p->flags = 0;
  p->controller = setting, p->shader = asking_working;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  ASSERT_NE(list.tone_list, nullptr);
  EXPECT_EQ(list.tone_list->shader, asking);
  EXPECT_EQ(stage(3), KI_STATUS_OK);
  // tone_state now holds the kind of update that set the tones up. With the first list, where no
  // shader asked for it, the same stage left it at 0.
  EXPECT_EQ(list.tone_state, KtNat32{KI_SESSION_VIEW_UPDATE_STANDARD}) << "set up in a standard update";
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr) << "the set-up context went with the call";
  // Without a controller the phase skips at once.
  p->flags = 0;
  p->controller = nullptr, p->shader = nullptr;
  EXPECT_EQ(stage(0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_SKIP);
  EXPECT_EQ(kv_sn_execute_terminate(&list), KI_STATUS_OK);
  // The list gives up its copy first, then the engine's earlier tone list becomes current again.
  // The controllers follow, and the tone shaders go last because the controllers refer to them.
  KiToneListSet(before);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(controller)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(empty)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(setting)));
  KiShaderDestroy(tone);
  KiShaderDestroy(asking);
}

TEST_F(RenderPhases, ADisabledControllerTakesNoPart) {
  KtShader tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "unknown");
  ASSERT_NE(tone, nullptr);
  KtShader working = nullptr;
  KtEntity controller = ToneController("tones", tone, &working);
  const KtShaderRef before = KiToneListGet();
  KtRenderPhaseList list{};
  ASSERT_EQ(kv_sn_execute_initialise(&list, v), KI_STATUS_OK);
  KtRenderPhase *p = &list.phases[4];
  list.current = p, list.stage = 0;
  p->controller = controller, p->shader = working;
  v->update_kind = KI_SESSION_VIEW_UPDATE_STANDARD;
  // The flag is written on the entity's item directly, which leaves the working shader and its
  // tone list intact: the only reason to skip is the switch, as the last part of the test confirms
  // by clearing the same bit.
  controller->item->flags |= KI_ENTITY_DISABLED;  // as the enable logic leaves a switched-off entity
  EXPECT_EQ(sn_execute_phase_tone_mapping(&list, p, 0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_SKIP);
  EXPECT_EQ(list.tone_list, nullptr) << "its tone maps are not taken";
  // The final-gather phase still empties a changed scene's cache first.
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "final gather controller")) {
    // Only "interface data" is declared, which leads to the light. That is enough for emptying its
    // cache, the one thing a disabled controller's phase still does.
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "final gather controller", {0x8030300u},
                                            {{"interface data", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
              0u);
  }
  KtShader gather = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "final gather controller");
  ASSERT_NE(gather, nullptr);
  int light = 0;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &light);
  ASSERT_EQ(KiShaderSetArg(gather, "interface data", &cell), 0u);
  KtRenderPhase *g = &list.phases[3];
  // The entity is the tone controller from above and serves here only for its disabled flag; the
  // light comes from the gather shader.
  g->controller = controller, g->shader = gather;
  g_gather = {};
  v->view_int_flags |= 0x10000u;  // the scene changed
  list.current = g;
  EXPECT_EQ(sn_execute_phase_final_gather(&list, g, 0), KI_STATUS_OK);
  EXPECT_EQ(g->flags, KV_SN_PHASE_SKIP);
  // The cache was emptied but not asked about or built. If the disabled phase left it alone, the
  // cache would still describe the old scene when the controller is switched on again.
  EXPECT_EQ(g_gather.calls, (std::vector<std::string>{"reset"}));
  EXPECT_EQ(list.gather_light, nullptr);
  // The phase lets go of the gather shader before that is destroyed, so terminating the list later
  // does not meet it.
  g->controller = nullptr, g->shader = nullptr;
  v->view_int_flags &= ~0x10000u;
  KiShaderDestroy(gather);
  list.current = p;
  controller->item->flags &= ~KI_ENTITY_DISABLED;
  p->flags = 0;
  EXPECT_EQ(sn_execute_phase_tone_mapping(&list, p, 0), KI_STATUS_OK);
  EXPECT_EQ(p->flags, KV_SN_PHASE_STAGE3) << "switched on again it takes part";
  ASSERT_NE(list.tone_list, nullptr);
  EXPECT_EQ(list.tone_list->shader, tone);
  EXPECT_EQ(kv_sn_execute_terminate(&list), KI_STATUS_OK);
  KiToneListSet(before);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(controller)));
  KiShaderDestroy(tone);
}

TEST_F(RenderPhases, AControllerNestedInTheViewsControlInterfaceIsFound) {
  KtEntity outer = KiEntityCreateControlInterface("rendering", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
  ASSERT_NE(outer, nullptr);
  KtShader working = nullptr;
  KtEntity tones = ToneController("tones", nullptr, &working);
  // tones hangs below outer, not directly in the view, so the search has to go down into the
  // control interface to find it.
  ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(outer, tones, nullptr, KI_ENTITY_MOVE_ADD)));
  // The same numbers as the capabilities in the phase table: 307 belongs to the tone mapping and
  // 302 to the main render. The search goes by what a controller can do, so asking for 302 finds
  // nothing although a controller is there.
  constexpr KtNat32 kToneController = 307, kRenderController = 302;
  EXPECT_EQ(kv_sn_session_view_find_controller(v, kToneController, 0x4000000u, 1), nullptr) << "no control interface yet";
  kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE, outer);
  KtEntity found = kv_sn_session_view_find_controller(v, kToneController, 0x4000000u, 1);
  EXPECT_EQ(found, tones) << "the tone controller the interface holds";
  EXPECT_EQ(kv_sn_session_view_find_controller(v, kRenderController, 0x4000000u, 1), nullptr);
  // The view gives the entity up before it is destroyed, or its table would keep a pointer to it.
  // tones is nested in outer and is not destroyed separately.
  kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE, nullptr);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(outer)));
}

TEST_F(RenderPhases, PostProcessingTakesPartOnlyInFullRendersAndRadiosityNeedsItsModule) {
  KtRenderPhaseList list{};
  ASSERT_EQ(kv_sn_execute_initialise(&list, v), KI_STATUS_OK);
  // Without a controller the post-processing still takes the engine's list (none here).
  const struct {
    // kind is the update kind put into the view before stage 0; skipped says whether the phase
    // takes itself out.
    KtNat32 phase, kind;
    bool skipped;
  } cases[] = {
      {6, KI_SESSION_VIEW_UPDATE_STANDARD, false}, {6, KI_SESSION_VIEW_UPDATE_AUTO, false},
      {6, KI_SESSION_VIEW_UPDATE_ACTIVE, true},
      {0, KI_SESSION_VIEW_UPDATE_STANDARD, true},  // the radiosity module is not there
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "phase " << c.phase << " kind " << c.kind);
    KtRenderPhase *p = &list.phases[c.phase];
    p->flags = 0;
    v->update_kind = c.kind;
    list.current = p;
    // Calls the phase through the list's own function pointer, so the table's link between number
    // and function is tested too.
    EXPECT_EQ(p->function(&list, p, 0), KI_STATUS_OK);
    EXPECT_EQ((p->flags & KV_SN_PHASE_SKIP) != 0, c.skipped);
    // Not skipping is not the same as having work: without a controller and with an empty list the
    // post-processing asks for no stage, and its flags stay 0.
    EXPECT_EQ(p->flags & ~KV_SN_PHASE_SKIP, 0u) << "nothing to run";
  }
  list.current = nullptr;
  EXPECT_EQ(kv_sn_execute_terminate(&list), KI_STATUS_OK);
}

TEST_F(RenderPhases, TheSessionManagersUpdateMakesThePhasesTheViewsExecute) {
  const KvSnViewExecuteFunc bound = kv_sn_session_view_bind_execute(nullptr);
  EXPECT_EQ(bound, &kv_sn_session_view_execute_phases);
  auto other = [](KtSessionViewData *) noexcept -> KtStatus { return KI_STATUS_OK; };
  // The call returns the binding it replaces. The last line uses that to check that the system
  // update left this function alone and, in the same step, to bind the phases again.
  kv_sn_session_view_bind_execute(other);
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(kv_sn_session_view_bind_execute(bound), KvSnViewExecuteFunc(other)) << "a later update keeps another binding";
}

TEST_F(RenderPhases, WeightsAndTheirControls) {
  // -1 is a weight of its own and not an error, while 7, one past the last phase, reads as 0 and
  // ignores a set.
  EXPECT_DOUBLE_EQ(kv_sn_phase_weight_get(-1), 0.2);
  EXPECT_DOUBLE_EQ(kv_sn_phase_weight_get(5), 1.0);
  EXPECT_DOUBLE_EQ(kv_sn_phase_weight_get(6), 0.0);
  EXPECT_DOUBLE_EQ(kv_sn_phase_weight_get(7), 0.0);
  kv_sn_phase_weight_set(7, 5.0);  // ignored
  kv_sn_phase_weight_set(3, 0.5);
  KtData cell{};
  // A weight and its control are one value: 0.5 set for phase 3 is read back through the gather
  // control as a double.
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_WEIGHT_GATHER, &cell), KI_STATUS_OK);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_DOUBLE});
  EXPECT_DOUBLE_EQ(cell.value.f64, 0.5);
  EXPECT_DOUBLE_EQ(kv_sn_phase_weights_sum(), 0.0) << "no render runs";
}

TEST_F(RenderPhases, ANestedExecuteRendersOnlyForAWindowDevice) {
  KtStatus nested = 1;
  int depth = 0;
  inside = [&] {
    // The intermediate image runs this hook again from within. The counter lets only the outermost
    // render start another one; without it the renders would nest without end.
    if (depth++) return;
    nested = kv_sn_execute(static_cast<KtRenderPhaseList *>(v->execution));
  };
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  ASSERT_EQ(kv_sn_session_view_execute_phases(v), KI_STATUS_OK);
  // Without a window device the nested call still succeeds, it just draws nothing, so the status
  // alone does not say whether an image was made. The number of calls does: 1 here and 2 below.
  EXPECT_EQ(nested, KI_STATUS_OK);
  EXPECT_EQ(calls.size(), 1u) << "no intermediate image without a window device";
  depth = 0;
  calls.clear();
  v->view_int_flags |= KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  ASSERT_EQ(kv_sn_session_view_execute_phases(v), KI_STATUS_OK);
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  EXPECT_EQ(calls.size(), 2u) << "the intermediate image rendered inside the main render";
}

TEST_F(RenderPhases, TheOutputRendererNeedsThePanoramaDriver) {
  int stand_in = 0;  // a method is usable with a shader; the refusal comes before any use of it
  // The fields are written directly so that the method counts as usable for the output renderer.
  // The shader is the address of a local variable and must not be used as one, so it goes back to
  // null before TearDown releases the method.
  method.execute = kOutputRenderer;
  method.shader = reinterpret_cast<KtShader>(&stand_in);
  ASSERT_TRUE(kv_sn_render_method_has_capability(&method, KV_SN_METHOD_CAN_OUTPUT));
  EXPECT_EQ(kv_sn_session_view_execute_phases(v), KI_STATUS_BAD_ARGUMENT);
  method.shader = nullptr;
  EXPECT_TRUE(calls.empty());
  bool said = false;
  for (const std::string &t : g_texts) said |= t.find("Execute failed: \"Invalid ZEZU output\"") != std::string::npos;
  EXPECT_TRUE(said);
}

// A method with a movie id renders its movie through a pinhole copy of the
// view with the method's shader and the view's parameters handed to the
// panorama module; without parameters nothing runs.
TEST_F(RenderPhases, APanoramaMovieRendersThroughAPinholeCopyWithItsControls) {
  ASSERT_EQ(kv_sn_render_method_assign_execute(&method, KI_EXECUTE_PANORAMA_MOVIE), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_session_view_execute_qtvr(0, v), KI_STATUS_BAD_ARGUMENT);
  bool said = false;
  for (const std::string &t : g_texts) said |= t.find("\"Missing QTVR output file\"") != std::string::npos;
  EXPECT_TRUE(said);
  KtView camera = KiViewCreate();
  ASSERT_NE(camera, nullptr);
  v->current_view = camera;
  // Only the address is used: it has to arrive in the panorama module's file control as it stands.
  int parameters = 0;
  v->panorama = &parameters;
  KtView seen = nullptr;
  // The current view is noted while the movie runs, since the copy is no longer current, and may
  // be gone, once the call returns.
  Panorama::Record().executes[KI_EXECUTE_PANORAMA_MOVIE] = [&seen] {
    seen = KiViewGet();
    return KtStatus{0};
  };
  // Makes the camera current beforehand, so the check after the movie can tell a view that was put
  // back from one that was left on the copy.
  ASSERT_EQ(KiViewSet(camera), 0u);
  EXPECT_EQ(kv_sn_session_view_execute_qtvr(0, v), KI_STATUS_OK);
  ASSERT_NE(seen, nullptr) << "the movie ran";
  EXPECT_NE(seen, camera) << "through a copy";
  EXPECT_EQ(KiViewGet(), camera) << "the view's record is current again";
  auto &controls = Panorama::Record().controls;
  EXPECT_EQ(controls[KI_CONTROL_QTVR_FILE].value.ptr, &parameters);
  EXPECT_EQ(controls[KI_CONTROL_QTVR_WINDOW_WIDTH].value.n32, v->effective_width);
  EXPECT_EQ(controls[KI_CONTROL_QTVR_WINDOW_HEIGHT].value.n32, v->effective_height);
  // The view lets go of the local variable and of the camera before either of them ends.
  v->panorama = nullptr;
  v->current_view = nullptr;
  KiViewDestroy(camera);
}

// The OpenGL renderer's side, as the module update binds it.
namespace gl {
struct Pass {
  KtPrimRef list;
  // The three values are the draw mode, the hold-image control and the fixed edge colour as they
  // stood during the pass. clear is the hold-image value: 1 while another pass follows and 0 on
  // the last.
  KtNat32 kind, clear, highlight;
};
std::vector<Pass> g_passes;
std::vector<std::pair<KtNat32, KtNat32>> g_offsets;
int g_current = 0;
KtStatus Initialise() noexcept { return 0; }
KtStatus SetCurrent(KtOGLDrvGLDevice *) noexcept {
  ++g_current;
  return 0;
}
KtNat32 Control(KtNat32 id) {
  KtData cell{};
  // The status is not looked at: the cell starts zeroed, so a control that cannot be read counts
  // as 0.
  KiControlGet(id, &cell);
  return cell.value.n32;
}
KtStatus Render(void *list) noexcept {
  // The controls are read inside the render call, because the session manager changes them between
  // the passes and puts them back at the end.
  g_passes.push_back({static_cast<KtPrimRef>(list), Control(KI_CONTROL_OPENGL_DRAW_MODE),
                      Control(KI_CONTROL_OPENGL_HOLD_IMAGE), Control(KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR)});
  return 0;
}
KtStatus Offset(KtNat32 mode, KtNat32 factor) noexcept {
  g_offsets.emplace_back(mode, factor);
  return 0;
}
}  // namespace gl

// Without the renderer a real-time render fails; with it the main pass and
// the selection's overlay pass run, only the last one told it ends the frame.
TEST_F(RenderPhases, ARealTimeRenderDrawsTheMainPassThenTheSelection) {
  EXPECT_EQ(kv_sn_session_view_execute_real_time(0, v), KI_STATUS_BAD_ARGUMENT);
  bool said = false;
  for (const std::string &t : g_texts) said |= t.find("\"Execute -> OpenGL\"") != std::string::npos;
  EXPECT_TRUE(said);
  gl::g_passes.clear(), gl::g_offsets.clear(), gl::g_current = 0;
  // A reference into the session manager's own table, so filling it makes the renderer available
  // at once. It is emptied again at the end, which brings back the state in which the first call
  // of this test was refused.
  KvSnOpenGLCalls &c = kv_sn_sview_data()->calls.opengl;
  c.initialise = gl::Initialise, c.device_set_current = gl::SetCurrent, c.list_render = gl::Render;
  c.offset_enable = gl::Offset;
  const KtPrimRef current = KiPrimitiveListGet();
  int selected = 0;
  // The address stands for the selection's list. It is only passed through to Render, which notes
  // it and does not look inside.
  v->selection_in_use = &selected;
  EXPECT_EQ(kv_sn_session_view_execute_real_time(0, v), KI_STATUS_OK);
  EXPECT_EQ(gl::g_current, 1);
  EXPECT_NE(v->view_int_flags & KI_SESSION_VIEW_INT_GL_DEVICE, 0u) << "the device is current";
  ASSERT_EQ(gl::g_passes.size(), 2u);
  EXPECT_EQ(gl::g_passes[0].list, current);
  EXPECT_EQ(gl::g_passes[0].kind, 1u);
  EXPECT_EQ(gl::g_passes[0].clear, 1u) << "not the last pass";
  EXPECT_EQ(gl::g_passes[1].list, static_cast<void *>(&selected));
  EXPECT_EQ(gl::g_passes[1].kind, 2u);
  EXPECT_EQ(gl::g_passes[1].clear, 0u) << "the last pass";
  EXPECT_EQ(gl::g_passes[1].highlight, 1u);
  EXPECT_EQ(gl::g_offsets, (std::vector<std::pair<KtNat32, KtNat32>>{{2, 0}}));
  EXPECT_EQ(gl::Control(KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR), 0u) << "put back";
  // Without highlighting only the main pass runs, and it is the last.
  gl::g_passes.clear();
  v->view_flags |= KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT;
  EXPECT_EQ(kv_sn_session_view_execute_real_time(0, v), KI_STATUS_OK);
  ASSERT_EQ(gl::g_passes.size(), 1u);
  // Whether a pass holds the image depends on what follows, not on the pass itself: the same main
  // pass had 1 above, when the selection came after it.
  EXPECT_EQ(gl::g_passes[0].clear, 0u);
  v->selection_in_use = nullptr;
  c = {};
}

TEST_F(RenderPhases, TheBackingStoreKeepsAnImageOfTheEffectiveSize) {
  ASSERT_NE(v->output_driver, nullptr) << "a device driver's view has an image-output driver";
  v->effective_width = 16, v->effective_height = 8;
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_BACKING_STORE), KI_STATUS_OK);
  KtImage *first = v->backing_image;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Width, 16u);
  EXPECT_EQ(first->Height, 8u);
  EXPECT_NE(first->Data, nullptr);
  // An image of the right size is not enough: the output driver has to point at it, or the render
  // would go elsewhere.
  KtData target{};
  ASSERT_EQ(KiDriverGetControl(v->output_driver, KI_CONTROL_DRIVER_IMAGE, &target), KI_STATUS_OK);
  EXPECT_EQ(target.value.ptr, first) << "the output driver renders into it";
  ASSERT_EQ(kv_sn_sview_setup_backing_store(v, 1), KI_STATUS_OK);
  EXPECT_EQ(v->backing_image, first) << "kept at the same size";
  v->effective_width = 20;
  ASSERT_EQ(kv_sn_sview_setup_backing_store(v, 1), KI_STATUS_OK);
  ASSERT_NE(v->backing_image, nullptr);
  // The new image is recognised by its width. Its address proves nothing, since memory that was
  // released may be handed out again.
  EXPECT_EQ(v->backing_image->Width, 20u);
  ASSERT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_RELEASE_STORE), KI_STATUS_OK);
  EXPECT_EQ(v->backing_image, nullptr);
  // The two sn_sview_execute calls rendered, the one that released the image included; the two
  // direct set-up calls did not.
  EXPECT_EQ(calls.size(), 2u);
  v->effective_width = 0;
  EXPECT_EQ(sn_sview_execute(v, kById, KV_SN_EXEC_BACKING_STORE), KI_STATUS_BAD_ARGUMENT) << "no size, nothing rendered";
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(RenderPhases, AfterACaptureTheWholeTemporaryImageIsValid) {
  ASSERT_NE(v->output_driver, nullptr);
  v->effective_width = 16, v->effective_height = 8;
  v->view_int_flags |= 0x10u;  // a region render: the image driver keeps only the region's rectangle
  // Imitates a region render by shrinking the image's valid rectangle to 3..6 by 2..4 while the
  // renderer runs. The session manager has to widen it again afterwards.
  inside = [&] {
    ASSERT_NE(v->backing_image, nullptr);
    v->backing_image->XMin = 3, v->backing_image->XMax = 6, v->backing_image->YMin = 2, v->backing_image->YMax = 4;
  };
  auto rectangle = [&] {
    const KtImage *i = v->backing_image;
    return std::vector<KtInt32>{i->XMin, i->XMax, i->YMin, i->YMax};
  };
  // The limits are inclusive, so a 16 x 8 image is valid from 0 to 15 and from 0 to 7.
  const std::vector<KtInt32> all = {0, 15, 0, 7};
  ASSERT_EQ(kv_sn_session_view_execute_render(0, v), KI_STATUS_OK);
  EXPECT_EQ(rectangle(), all) << "a full render";
  // The control must exist with its type before the incremental render, which sets it.
  Incremental::Record().controls[KI_CONTROL_INCREMENTAL_OUTPUT] = kv_cell_nat32(0);
  ASSERT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_OK);  // makes the view's cache
  ASSERT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_OK);  // renders with it, capturing
  EXPECT_EQ(rectangle(), all) << "an incremental render with the view's own cache";
  v->view_int_flags &= ~0x10u;
}

struct Region {
  KtNat32 x0, x1, y0, y1;
  bool operator==(const Region &o) const { return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1; }
};
std::vector<Region> g_regions;
KtStatus RecordRegion(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  // The four limits arrive as x from and to, then y from and to, both ends inclusive.
  g_regions.push_back({x0, x1, y0, y1});
  return KI_STATUS_OK;
}
struct RepaintSeen {
  int calls = 0;
  KtImage *image = nullptr;
  KtEntity view = nullptr;
};
RepaintSeen g_repaint;
KtStatus OwnRepaint(KtEntity, KtEntity view, KtDriver, void *, KtImage *image) {
  ++g_repaint.calls;
  g_repaint.image = image;
  g_repaint.view = view;
  return KI_STATUS_OK;
}

TEST_F(RenderPhases, ARepaintFillsTheMarginsOfACentredImageAndCallsTheViewsRepaint) {
  g_regions.clear();
  g_repaint = {};
  KiDriverSet(v->image_driver);
  ASSERT_EQ(KiDriverEnable(KiDriverGet()), KI_STATUS_OK);
  const KtFunc begin = KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_IMAGE_BEGIN);
  // The driver's image-begin operation is replaced after the driver is enabled, so each margin
  // that the repaint fills shows up as a region. The original goes back before the checks.
  ASSERT_EQ(KiDriverSetCallBack(KiDriverGet(), KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<KtFunc>(&RecordRegion)), 0u);
  v->dev_width = 640, v->dev_height = 480;
  v->effective_width = 400, v->effective_height = 300;
  v->view_flags |= KI_SESSION_VIEW_CENTRE_IMAGE;
  v->repaint = reinterpret_cast<KtFunc>(&OwnRepaint);
  ASSERT_EQ(kv_sn_sview_setup_backing_store(v, 1), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_session_view_repaint(v), KI_STATUS_OK);
  KiDriverSetCallBack(KiDriverGet(), KI_DRIVER_OP_IMAGE_BEGIN, begin);
  EXPECT_EQ(v->effective_x_offset, 120);
  EXPECT_EQ(v->effective_y_offset, 90);
  // The image is centred: (640 - 400) / 2 = 120 and (480 - 300) / 2 = 90. The top strip takes rows
  // 0 to 89, the left one columns 0 to 119, the right one starts at 120 + 400 = 520 and the bottom
  // one at 90 + 300 = 390. The side strips run to row 390, which the bottom strip covers as well.
  const std::vector<Region> margins = {{0, 639, 0, 89}, {0, 119, 90, 390}, {520, 639, 90, 390}, {0, 639, 390, 479}};
  EXPECT_EQ(g_regions, margins);
  EXPECT_EQ(g_repaint.calls, 1) << "the view's own repaint shows the image";
  EXPECT_EQ(g_repaint.image, v->backing_image);
  EXPECT_EQ(g_repaint.view, view);
  EXPECT_TRUE(calls.empty()) << "nothing selected: no wireframe";
  // The bits the repaint may set in busy have to be clear again when it returns.
  EXPECT_EQ(v->busy & 0x6u, 0u);
  v->repaint = nullptr;
  // An empty margin is skipped; a region clamped to nothing is refused.
  EXPECT_EQ(sn_sview_fill_region(v, 5, 2, 0, 1, 10, 10), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(RenderPhases, TheSelectionIsHighlightedAsAWireframeWithTheExtraProperties) {
  // The primitive starts with its bounds as the only property, so each of the ids looked for
  // further down was added by the highlighting.
  const KtNat32 bounds[] = {KI_PROP_PRIM_BOUNDS};
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(1, bounds), KI_PRIM_KIND_MESH);
  ASSERT_NE(p, nullptr);
  KtPrimRef selection = KiPrimitiveReferenceCreate(p);
  v->selection_in_use = selection;
  const KtPrimRef before = KiPrimitiveListGet();
  const KtStatus highlighted = sn_sview_highlight_prims(v);
  EXPECT_FALSE(KI_FAILED(highlighted)) << "the wireframe renderer ran over the copy";
  ASSERT_NE(v->highlight, nullptr);
  EXPECT_NE(v->highlight, static_cast<void *>(selection)) << "a copy of the selection";
  // The offset is negative for a property that is missing. The look goes to the primitive itself
  // and not to the highlight list: the list is a copy, but the properties are added to the shared
  // primitive.
  for (KtNat32 id : {268u, 523u, 529u, 772u, 775u, 771u, 770u, 769u, 1027u})
    EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(p), id), 0) << id;
  EXPECT_EQ(KiPrimitiveListGet(), before) << "the current list is put back";
  // With highlighting off the previous highlight goes and nothing is drawn.
  v->view_flags |= KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT;
  EXPECT_EQ(sn_sview_highlight_prims(v), KI_STATUS_OK);
  EXPECT_EQ(v->highlight, nullptr);
  // The view lets go of the selection before the test destroys it, so that the view's own end does
  // not meet it again.
  v->selection_in_use = nullptr;
  KiPrimitiveReferenceDestroy(selection, 1);
}

// A driver that keeps the figures and colours it is given.
namespace figures {
struct Figure {
  KtNat32 type;
  std::vector<std::array<KtInt32, 2>> points;
  std::array<KtFloat, 3> colour;
};
std::vector<Figure> g_figures;
// The colour is state of the driver, set apart from the figures. Each figure takes the last one
// set, so a square drawn before its colour call would show the wrong one.
std::array<KtFloat, 3> g_colour{};
KtStatus Colour(const KtFloat *rgb) {
  g_colour = {rgb[0], rgb[1], rgb[2]};
  return 0;
}
KtStatus Primitive(KtNat32 type, KtNat32 count, const void *data) {
  Figure f{type, {}, g_colour};
  // data is an array of pointers whose first entry leads to an array of point pointers, each with
  // an x and a y. The coordinates are copied, as the caller's arrays need not outlive the call.
  const auto *points = static_cast<const KtInt32 *const *>(static_cast<const void *const *>(data)[0]);
  for (KtNat32 i = 0; i < count; ++i) f.points.push_back({points[i][0], points[i][1]});
  g_figures.push_back(f);
  return 0;
}
KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  // A request to set an operation is accepted and ignored, and *f is left alone. For a query, an
  // operation other than the two kept here gives null, which tells the engine that the driver does
  // not have it.
  if (set) return 0;
  *f = op == KI_DRIVER_OP_IMAGE_PRIMITIVE     ? reinterpret_cast<KtFunc>(&Primitive)
       : op == KI_DRIVER_OP_COLOUR_RGB_FLOAT ? reinterpret_cast<KtFunc>(&Colour)
                                              : nullptr;
  return 0;
}
KtStatus Entry(KtNat32 query, KtData *answer) {
  // A name and the call-back table are all this driver offers; a failing status for the other
  // queries leaves them to the engine.
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("figures"); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}
}  // namespace figures

// A control point at the centre of a 40 x 30 image: outlined at half the
// module's size 8, then filled one pixel inside in its own colour; nothing
// for a point behind the eye, and a square at the corner is clipped.
TEST_F(RenderPhases, ControlPointsAreOutlinedThenFilledSquaresAboutTheirProjection) {
  figures::g_figures.clear();
  KtDriver d = KiDriverCreate(figures::Entry);
  ASSERT_NE(d, nullptr);
  const KtDriver previous = KiDriverGet();
  ASSERT_EQ(KiDriverSet(d), 0u);
  KtView camera = KiViewCreate();
  ASSERT_NE(camera, nullptr);
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(camera, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  ASSERT_EQ(KiViewSetResolution(camera, 40, 30, 1.0), 0u);
  v->current_view = camera;
  v->effective_width = 40, v->effective_height = 30;
  KtSessionViewModuleData *m = kv_sn_sview_data();
  ASSERT_NE(m, nullptr);
  // The expected coordinates below rest on this size, so a different default stops the test here
  // and not with a list of wrong points.
  ASSERT_EQ(m->annotation_sizes[0], 8u);
  const KtFloat blue[3] = {0, 0, 1};
  const KtDouble centre[3] = {0, 0, 0};
  ASSERT_EQ(sn_sview_annotate_control_point(m, v, centre, blue), 0u);
  ASSERT_EQ(figures::g_figures.size(), 3u) << "an outline, then the square closed and filled";
  using Points = std::vector<std::array<KtInt32, 2>>;
  // The origin projects to the middle of the image, (20, 15). Half of 8 is 4, so the outline runs
  // from 16 to 24 and from 11 to 19; one pixel inside gives 17 to 23 and 12 to 18. The first
  // corner is repeated at the end to close the figure, which makes five points.
  const Points outline = {{16, 11}, {24, 11}, {24, 19}, {16, 19}, {16, 11}}, inner = {{17, 12}, {23, 12}, {23, 18}, {17, 18}, {17, 12}};
  EXPECT_EQ(figures::g_figures[0].type, 1026u);
  EXPECT_EQ(figures::g_figures[0].points, outline);
  EXPECT_EQ(figures::g_figures[0].colour, (std::array<KtFloat, 3>{0, 1, 0}));
  EXPECT_EQ(figures::g_figures[1].type, 1026u);
  EXPECT_EQ(figures::g_figures[2].type, 514u);
  EXPECT_EQ(figures::g_figures[2].points, inner);
  EXPECT_EQ(figures::g_figures[2].colour, (std::array<KtFloat, 3>{0, 0, 1}));
  // Behind the eye: nothing.
  figures::g_figures.clear();
  // The eye is at z = 5 and looks towards z = 0, so z = 10 lies behind it. The call draws nothing
  // and still succeeds, as a point out of sight is not an error.
  const KtDouble behind[3] = {0, 0, 10};
  EXPECT_EQ(sn_sview_draw_control_point(v, behind, 4, 0), 0u);
  EXPECT_TRUE(figures::g_figures.empty());
  v->current_view = nullptr;
  KiViewDestroy(camera);
  // The earlier driver becomes current before the test's own is destroyed, so the engine is not
  // left on a driver that is gone.
  KiDriverSet(previous);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

// The preview renderer: the reduced image it was given, each row's pixel
// x holding 10 x row + x; the driver's rows as they arrive.
struct Rows {
  std::vector<std::pair<KtNat32, KtNat32>> sizes;        // the resolution each pass saw
  std::vector<std::pair<KtNat32, std::vector<KtNat32>>> delivered;
};
Rows g_rows;
constexpr KtNat32 kPreviewWidth = 14, kPreviewHeight = 8;
KtStatus RecordIndexRow(KtNat32 row, const KtNat32 *indices) {
  // Copies a full-width row from the caller's buffer, which may be used again for the next row.
  // This relies on the enlarged previews delivering 14 pixels in each row.
  g_rows.delivered.emplace_back(row, std::vector<KtNat32>(indices, indices + kPreviewWidth));
  return KI_STATUS_OK;
}

TEST_F(RenderPhases, AWindowViewWithProgressiveUpdatePreviewsAtOneSixthThenOneThird) {
  g_rows = {};
  g_regions.clear();
  KtView camera = KiViewCreate();
  ASSERT_NE(camera, nullptr);
  v->current_view = camera;
  ASSERT_EQ(KiViewSet(camera), 0u);
  v->effective_width = kPreviewWidth, v->effective_height = kPreviewHeight;
  v->view_int_flags |= 0x20000u;  // the view changed
  KiDriverSet(v->image_driver);
  ASSERT_EQ(KiDriverEnable(KiDriverGet()), KI_STATUS_OK);
  const KtDriver d = KiDriverGet();
  const KtFunc begin = KiDriverGetCallBack(d, KI_DRIVER_OP_IMAGE_BEGIN), index = KiDriverGetCallBack(d, KI_DRIVER_OP_SCAN_INDEX);
  ASSERT_EQ(KiDriverSetCallBack(d, KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<KtFunc>(&RecordRegion)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(d, KI_DRIVER_OP_SCAN_INDEX, reinterpret_cast<KtFunc>(&RecordIndexRow)), 0u);
  inside = [&] {
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 0;
    ASSERT_EQ(KiViewGetResolution(camera, &w, &h, &aspect), 0u);
    g_rows.sizes.emplace_back(w, h);
    // The main render has its resolution noted and then stops here, so the regions and rows
    // recorded come from the two previews alone.
    if (calls.back() != kABuffer) return;
    auto image_begin = reinterpret_cast<KtStatus (*)(KtNat32, KtNat32, KtNat32, KtNat32)>(
        KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_IMAGE_BEGIN));
    auto scan = reinterpret_cast<ScanIndex>(
        KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_INDEX));
    image_begin(0, w - 1, 0, h - 1);
    std::vector<KtNat32> row(w);
    for (KtNat32 y = 0; y < h; ++y) {
      // A preview is at most 5 pixels wide, so 10 * y + x is different for each pixel and shows
      // exactly where an enlarged pixel came from.
      for (KtNat32 x = 0; x < w; ++x) row[x] = 10 * y + x;
      scan(y, row.data());
    }
  };
  v->view_flags |= KI_SESSION_VIEW_PROGRESSIVE_UPDATE;
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  ASSERT_EQ(kv_sn_session_view_execute_render(0, v), KI_STATUS_OK);
  // The progressive flag is set, but the view has no window device, so the main render runs alone.
  // The records are cleared before the same call with a device.
  EXPECT_EQ(calls, (std::vector<KtNat32>{kMethodId})) << "no previews without a window device";
  calls.clear(), cleared.clear(), g_rows = {};
  v->view_int_flags |= KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  ASSERT_EQ(kv_sn_session_view_execute_render(0, v), KI_STATUS_OK);
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  KiDriverSetCallBack(d, KI_DRIVER_OP_IMAGE_BEGIN, begin);
  KiDriverSetCallBack(d, KI_DRIVER_OP_SCAN_INDEX, index);
  EXPECT_EQ(calls, (std::vector<KtNat32>{kABuffer, kABuffer, kMethodId}));
  EXPECT_EQ(cleared, (std::vector<bool>{true, false, false})) << "only the first preview of a changed view clears";
  // 14 x 8 at one sixth: 3 x 2 (the last column and row 2 wide); at one third: 5 x 3.
  const std::vector<std::pair<KtNat32, KtNat32>> sizes = {{3, 2}, {5, 3}, {kPreviewWidth, kPreviewHeight}};
  EXPECT_EQ(g_rows.sizes, sizes);
  EXPECT_EQ(g_regions, (std::vector<Region>{{0, 13, 0, 7}, {0, 13, 0, 7}})) << "the image begins on the full region";
  ASSERT_EQ(g_rows.delivered.size(), 2 * kPreviewHeight) << "every full row of each preview";
  for (KtNat32 i = 0; i < g_rows.delivered.size(); ++i) {
    // Eight rows come from the first preview at factor 6, the next eight from the second at factor
    // 3.
    const KtNat32 f = i < kPreviewHeight ? 6 : 3;
    const auto &[row, pixels] = g_rows.delivered[i];
    EXPECT_EQ(row, i % kPreviewHeight);
    // Each reduced pixel fills a square of f x f. With factor 6, row 7 and column 13 give 10 * (7
    // / 6) + 13 / 6 = 10 + 2 = 12, the last pixel of the 3 x 2 image; its block is cut off at the
    // image's edge.
    for (KtNat32 x = 0; x < kPreviewWidth; ++x)
      EXPECT_EQ(pixels[x], 10 * (row / f) + x / f) << "factor " << f << " row " << row << " column " << x;
  }
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  ASSERT_EQ(KiViewGetResolution(camera, &w, &h, &aspect), 0u);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(kPreviewWidth, kPreviewHeight)) << "the full resolution is back";
  v->current_view = nullptr;
  KiViewSet(nullptr);
  KiViewDestroy(camera);
}

TEST_F(RenderPhases, OneLayerCacheIsCurrentAndAViewMakesItsOwnOnFirstNeed) {
  KtEntity other_view = velum_test::MakeApplicationView("w");
  ASSERT_NE(other_view, nullptr);
  KtSessionViewData *w = sn_session_view_get(other_view);
  w->update_method = &method;
  w->effective_width = 8, w->effective_height = 6;
  void *hook = nullptr;
  // Read from inside the render, because the view's memory function is in place only while the
  // renderer runs.
  inside = [&] { hook = KiCallBackGet(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT); };
  Incremental::Record().controls[KI_CONTROL_INCREMENTAL_OUTPUT] = kv_cell_nat32(0);
  // Counts the message rather than the calls to CacheCreate, so the user's notice is checked along
  // with the cache itself.
  const auto made = [&] {
    int n = 0;
    for (const std::string &t : g_texts) n += t.find("Create IIR cache\n") != std::string::npos;
    return n;
  };
  ASSERT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_OK);
  EXPECT_EQ(calls, (std::vector<KtNat32>{kMethodId}));
  EXPECT_EQ(hook, reinterpret_cast<void *>(&sn_sview_iir_memory_limit)) << "the renderer asks the view about memory";
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT), &g_caches) << "the module's own answer is back";
  EXPECT_EQ(made(), 1);
  // The view keeps the handle as an integer, 0 for none, which is why it is compared after a cast.
  ASSERT_EQ(v->iir, reinterpret_cast<uintptr_t>(&g_caches.objects[0]));
  EXPECT_EQ(g_caches.current, &g_caches.objects[0]);

  // The view's own cache is made current again; the renderer writes to the display.
  ASSERT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_OK);
  EXPECT_EQ(made(), 1) << "a kept cache is not made again";
  EXPECT_EQ(g_caches.made, 1);
  KtData output{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_INCREMENTAL_OUTPUT, &output), KI_STATUS_OK);
  EXPECT_EQ(output.value.n32, 3u);

  // Another view destroys the current cache and the owner forgets it.
  ASSERT_EQ(kv_sn_session_view_execute_iir(0, w), KI_STATUS_OK);
  EXPECT_EQ(g_caches.destroyed, (std::vector<void *>{&g_caches.objects[0]}));
  // v is not part of the call for w, yet its handle is cleared. Were it kept, v would later make a
  // destroyed cache current.
  EXPECT_EQ(v->iir, 0u);
  EXPECT_EQ(w->iir, reinterpret_cast<uintptr_t>(&g_caches.objects[1]));
  EXPECT_EQ(g_caches.current, &g_caches.objects[1]);

  // A fresh cache whose render fails is discarded, leaving none current.
  answer = KI_STATUS_FAIL;
  EXPECT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_FAIL);
  answer = KI_STATUS_OK;
  // Three caches were made so far. v had lost its first, so it needs a new one: w's objects[1]
  // goes to make room, objects[2] is made for v, its render fails, and objects[2] is destroyed as
  // well.
  EXPECT_EQ(g_caches.destroyed, (std::vector<void *>{&g_caches.objects[0], &g_caches.objects[1], &g_caches.objects[2]}));
  EXPECT_EQ(v->iir, 0u);
  EXPECT_EQ(w->iir, 0u) << "the other view's cache went first";
  EXPECT_EQ(g_caches.current, nullptr);

  // No cache can be made: the render does not run.
  calls.clear();
  g_caches.fail_create = true;
  // With no cache the renderer is not called at all, and the caller gets a status that names the
  // cause, unlike the renderer's own failure above.
  EXPECT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_NO_MEMORY);
  EXPECT_TRUE(calls.empty());
  bool said = false;
  for (const std::string &t : g_texts) said |= t.find("\"Initialise IIR cache\"") != std::string::npos;
  EXPECT_TRUE(said);

  // Without the module's call-backs there is no incremental render.
  Incremental::Record().call_backs.clear();
  // The missing call-backs are noticed at the time of the render, before a cache is asked for, and
  // give a different status and message from a cache that could not be made.
  EXPECT_EQ(kv_sn_session_view_execute_iir(0, v), KI_STATUS_BAD_ARGUMENT);
  said = false;
  for (const std::string &t : g_texts) said |= t.find("\"IIR not available\"") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_TRUE(calls.empty());
  // Both views borrowed the fixture's method, so the second one gives it up before it is
  // destroyed, as TearDown does for the first.
  w->update_method = nullptr;
  EXPECT_EQ(KiEntityDestroy(other_view), KI_STATUS_OK);
}

}  // namespace
