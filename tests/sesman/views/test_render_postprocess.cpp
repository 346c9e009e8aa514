// The post-process phase end to end through a session view's update: a
// stand-in post-processing module (not in this engine) answers its list
// call-backs and records every run of its execute, and a stand-in renderer
// paints one pixel into whatever screen buffer is current. A full render
// writes into the view's stored buffer, cleared first, and the list (the
// controller's effects, the default shaders they ask for, then the
// engine's list) runs over a copy of it; a post-only update runs the list
// again over the stored picture without rendering, with the "tone" shader
// first when the post-processing tone-maps; a changed world drops the
// stored picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update_fixture.h"
#include "support/fake_module_entry.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace {

using update_test::g_seen;

// What a run saw of the buffer it was given: the current one, and pixel (1, 1).
struct Picture {
  KtScreenBuffer buffer = nullptr;
  KtFloat colour[3] = {};
  KtFloat alpha = 0, depth = 0;
};
Picture Look() {
  Picture p;
  p.buffer = KiScreenBufferGet();
  KtData cell{};
  if (p.buffer && KiScreenBufferGetPixel(p.buffer, KI_SCREEN_BUFFER_RGB, 1, 1, &cell) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) p.colour[i] = cell.value.f[i];
  if (p.buffer && KiScreenBufferGetPixel(p.buffer, KI_SCREEN_BUFFER_ALPHA, 1, 1, &cell) == KI_STATUS_OK)
    p.alpha = cell.value.f32;
  if (p.buffer && KiScreenBufferGetPixel(p.buffer, KI_SCREEN_BUFFER_DEPTH, 1, 1, &cell) == KI_STATUS_OK)
    p.depth = cell.value.f32;
  return p;
}
bool Control(KtNat32 id) {
  KtData cell{};
  return KiControlGet(id, &cell) == KI_STATUS_OK && cell.value.n32;
}

// The stand-in post-processing module.
namespace post {
KtShaderRef g_list = nullptr;  // the installed list
struct Run {
  KtNat32 execute;
  std::vector<std::string> names;  // of the installed list, in order
  KtShaderRef list;
  Picture picture;
  bool clear, no_driver;
};
std::vector<Run> g_runs;
KtStatus ListSet(KtShaderRef list) noexcept {
  g_list = list;
  return 0;
}
KtShaderRef ListGet() noexcept { return g_list; }
KtStatus Execute(KtNat32 id) {
  Run r{id, {}, g_list, Look(), Control(KI_CONTROL_DRIVER_CLEAR), Control(KI_CONTROL_SCRBUF_NO_DRIVER)};
  for (KtShaderRef n = g_list ? g_list->next : nullptr; n; n = n == g_list ? nullptr : n->next) {
    KtNat32 cls = 0, count = 0;
    const char *name = nullptr;
    const char *const *args = nullptr;
    KiShaderEnquire(n->shader, &cls, &name, &count, &args);
    r.names.push_back(name ? name : "?");
  }
  g_runs.push_back(r);
  return 0;
}
const KvFunctionRow kRows[] = {
    {KI_CALL_BACK_POSTPROCESS_LIST_SET, "KiPostprocessListSet", reinterpret_cast<void *>(&ListSet), nullptr},
    {KI_CALL_BACK_POSTPROCESS_LIST_GET, "KiPostprocessListGet", reinterpret_cast<void *>(&ListGet), nullptr},
};
constexpr KvCallBackTable kCallBacks{.functions = kRows};
KtStatus NothingToDo() { return KI_STATUS_OK; }
const KtModuleDescriptor kModule{.id = KI_MODULE_POSTPROCESS,
                                 .name = "kishpost",
                                 .initialise = &NothingToDo,
                                 .execute = &Execute,
                                 .call_back = kv_call_back_from<kCallBacks>};
}  // namespace post

// The stand-in renderer: paints pixel (1, 1) of the current buffer.
namespace painter {
constexpr KtNat32 kModuleId = 0xF3u, kExecute = 0xF30001u;
constexpr KtFloat kPaint[3] = {0.25f, 0.5f, 0.75f};
std::vector<Picture> g_before;  // what each render found
std::vector<bool> g_no_driver;
KtStatus Execute(KtNat32) {
  g_before.push_back(Look());
  g_no_driver.push_back(Control(KI_CONTROL_SCRBUF_NO_DRIVER));
  if (KtScreenBuffer b = KiScreenBufferGet()) {
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, kPaint[0], kPaint[1], kPaint[2]);
    KiScreenBufferSetPixel(b, KI_SCREEN_BUFFER_RGB, 1, 1, &colour);
  }
  return 0;
}
KtStatus NothingToDo() { return KI_STATUS_OK; }
const KtModuleDescriptor kModule{.id = kModuleId, .name = "painter", .initialise = &NothingToDo, .execute = &Execute};
}  // namespace painter

// A post-process prototype with the capabilities an effect needs and the given ones.
void Effect(const char *name, std::initializer_list<KtNat32> capabilities,
            std::initializer_list<velum_test::PrototypeArgument> arguments = {}) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, name, {0x8030300u}, arguments), 0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, name);
  ASSERT_NE(p, nullptr);
  for (KtNat32 c : {15u, 254u})
    ASSERT_EQ(KvShaderPrototypeAddCapability(p, c), 0u);
  for (KtNat32 c : capabilities) ASSERT_EQ(KvShaderPrototypeAddCapability(p, c), 0u);
}

KtShader Made(const char *name, KtNat32 flags) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_EQ(KvShaderSetFlags(s, 3, &flags), 0u);
  }
  return s;
}

class RenderPostprocess : public update_test::UpdateTest {
 protected:
  KtDriverEntry DriverEntry() override { return update_test::window::Entry; }
  // The stand-in takes the module's place to record what each run is given.
  std::vector<KtNat32> LeftOut() const override { return {KI_MODULE_POSTPROCESS}; }
  void InstallStandIns() override {
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<post::kModule>), 0u);
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<painter::kModule>), 0u);
  }
  void SetUp() override {
    post::g_list = nullptr;
    post::g_runs.clear();
    painter::g_before.clear();
    painter::g_no_driver.clear();
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(kv_sn_sview_data()->calls.postprocess_set, nullptr) << "the stand-in's call-backs are bound";
    kv_sn_session_view_bind_execute(kv_sn_session_view_execute_phases);
    ASSERT_EQ(kv_sn_render_method_assign_execute(&v_->std_method, painter::kExecute), KI_STATUS_OK);
    // Only the classes' first prototypes with their capabilities are taken as defaults.
    Effect("render depth", {251});
    Effect("render lights", {252});
    Effect("ffaa seed", {253});
    Effect("tone", {}, {{"tone list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}});
    Effect("glow", {});
    Effect("sharpen", {});
    Effect("vignette", {});
  }
  void TearDown() override {
    if (controller_) {
      EXPECT_FALSE(KI_FAILED(KiEntityDestroy(controller_)));
    }
    for (KtShader s : made_) KiShaderDestroy(s);
    KiShaderReferenceDestroy(engine_list_, 0);
    UpdateTest::TearDown();
  }
  // A post-process controller under the view's control interface holding the effects.
  void Controller(std::initializer_list<KtShader> effects) {
    ASSERT_EQ(sn_session_view_init_controller(v_, nullptr, nullptr), KI_STATUS_OK);
    KtEntity root = kv_sn_entity_table_get_entity(&v_->children, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
    ASSERT_NE(root, nullptr);
    controller_ =
        KiEntityCreateControlInterface("post", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "post process controller"));
    ASSERT_NE(controller_, nullptr);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(controller_, KI_ENTITY_VAR_WORKING_SHADER, &cell), KI_STATUS_OK);
    auto working = static_cast<KtShader>(cell.value.ptr);
    const char *slots[] = {"primary effect", "secondary effect", "tertiary effect", "quaternary effect"};
    int i = 0;
    for (KtShader e : effects) {
      cell = kv_cell_pointer(KI_TYPE_SHADER, e);
      ASSERT_EQ(KiShaderSetArg(working, slots[i++], &cell), KI_STATUS_OK);
    }
    ASSERT_EQ(KiShaderReset(working), KI_STATUS_OK);  // its uniforms make "kipostprocesslist"
    ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(root, controller_, nullptr, KI_ENTITY_MOVE_ADD)));
  }
  KtShader Keep(KtShader s) {
    made_.push_back(s);
    return s;
  }
  KtRenderPhaseList *List() { return static_cast<KtRenderPhaseList *>(v_->execution); }
  static void PostOnlyMode(KtNat32 mode) {
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, mode);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &cell), KI_STATUS_OK);
  }
  KtEntity controller_ = nullptr;
  std::vector<KtShader> made_;
  KtShaderRef engine_list_ = nullptr;
};

constexpr KtNat32 kStandard = KI_SESSION_VIEW_UPDATE_STANDARD, kPostOnly = 0x80u;

TEST_F(RenderPostprocess, AFullRenderIsPostProcessedFromACopyOfWhatTheRendererWrote) {
  // glow asks for depth and lights, the seed gives itself, sharpen's ffaa seed is there by then.
  Controller({Keep(Made("glow", 0x300u)), Keep(Made("ffaa seed", 0)), Keep(Made("sharpen", 0x400u))});
  engine_list_ = KiShaderReferenceCreate(Keep(Made("vignette", 0)));
  post::g_list = engine_list_;
  v_->view_int_flags &= ~KI_SESSION_VIEW_INT_DRIVER_KINDS;  // no window: the renderer only fills the buffer
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard), KI_STATUS_OK);
  ASSERT_EQ(painter::g_before.size(), 1u);
  const Picture &fresh = painter::g_before[0];
  ASSERT_NE(fresh.buffer, nullptr) << "the renderer writes into a buffer";
  EXPECT_EQ(fresh.buffer, List()->post_buffer);
  EXPECT_EQ(fresh.colour[0], 0.0f);
  EXPECT_EQ(fresh.alpha, 1.0f);
  EXPECT_EQ(fresh.depth, 1e20f) << "cleared before the render";
  EXPECT_TRUE(painter::g_no_driver[0]) << "the rows are kept from the driver";
  ASSERT_EQ(post::g_runs.size(), 1u);
  const post::Run &run = post::g_runs[0];
  EXPECT_EQ(run.execute, KtNat32{KI_EXECUTE_POSTPROCESS});
  EXPECT_EQ(run.names, (std::vector<std::string>{"render depth", "render lights", "glow", "ffaa seed", "sharpen",
                                                 "vignette"}));
  EXPECT_NE(run.picture.buffer, fresh.buffer) << "a copy";
  EXPECT_EQ(run.picture.colour[2], painter::kPaint[2]) << "of what the renderer wrote";
  EXPECT_FALSE(run.clear);
  EXPECT_FALSE(run.no_driver);
  EXPECT_EQ(post::g_list, engine_list_) << "the engine's list is back";
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  // The stored buffer has the view's size and all four planes.
  KtData cell{};
  ASSERT_EQ(KiScreenBufferGetControl(List()->post_buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &cell), KI_STATUS_OK);
  EXPECT_EQ(cell.value.n32, v_->effective_width);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(List()->post_buffer, &planes), KI_STATUS_OK);
  EXPECT_EQ(planes, KtScreenBufferVal{KI_SCREEN_BUFFER_ALL_PLANES});
}

TEST_F(RenderPostprocess, APostOnlyUpdateRunsTheListAgainOverTheStoredPicture) {
  Controller({Keep(Made("sharpen", 0))});
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard), KI_STATUS_OK);
  ASSERT_EQ(painter::g_before.size(), 1u);
  EXPECT_FALSE(painter::g_no_driver[0]) << "a window sees the rows as they come";
  const KtScreenBuffer stored = List()->post_buffer;
  // Asked with the mode off it is a normal update.
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard | kPostOnly), KI_STATUS_OK);
  EXPECT_EQ(painter::g_before.size(), 2u);
  PostOnlyMode(1);
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard | kPostOnly), KI_STATUS_OK);
  EXPECT_EQ(painter::g_before.size(), 2u) << "nothing rendered";
  ASSERT_EQ(post::g_runs.size(), 3u);
  EXPECT_EQ(List()->post_buffer, stored);
  EXPECT_EQ(post::g_runs[2].names, (std::vector<std::string>{"sharpen"}));
  EXPECT_EQ(post::g_runs[2].picture.colour[1], painter::kPaint[1]) << "the stored picture";
  // With the tone mapping left to the post-processing, the tones in effect come first.
  KtShaderRef tones = KiShaderReferenceCreate(Keep(Made("vignette", 0)));  // any list stands for the tones
  List()->tone_list = tones;
  PostOnlyMode(2);
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard | kPostOnly), KI_STATUS_OK);
  ASSERT_EQ(post::g_runs.size(), 4u);
  EXPECT_EQ(post::g_runs[3].names, (std::vector<std::string>{"tone", "sharpen"}));
  KtData given{};
  ASSERT_EQ(KiShaderGetArg(post::g_runs[3].list->next->shader, "tone list", &given), KI_STATUS_OK);
  EXPECT_EQ(given.value.ptr, tones);
  List()->tone_list = nullptr;
  KiShaderReferenceDestroy(tones, 0);
  // Another view of the world: the stored picture goes, and nothing of it is post-processed again.
  PostOnlyMode(1);
  v_->view_int_flags |= 0x1u;  // view parameters set
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard | kPostOnly), KI_STATUS_OK);
  ASSERT_EQ(post::g_runs.size(), 5u);
  EXPECT_NE(post::g_runs[4].picture.colour[1], painter::kPaint[1]) << "not the old picture";
  PostOnlyMode(0);
}

TEST_F(RenderPostprocess, WithoutAControllerOnlyTheEnginesListRuns) {
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard), KI_STATUS_OK);
  ASSERT_EQ(painter::g_before.size(), 1u);
  EXPECT_EQ(painter::g_before[0].buffer, nullptr) << "nothing to post-process: no buffer";
  EXPECT_TRUE(post::g_runs.empty());
  engine_list_ = KiShaderReferenceCreate(Keep(Made("vignette", 0)));
  post::g_list = engine_list_;
  ASSERT_EQ(sn_session_view_run_update(v_, kStandard), KI_STATUS_OK);
  ASSERT_EQ(post::g_runs.size(), 1u);
  EXPECT_EQ(post::g_runs[0].names, (std::vector<std::string>{"vignette"}));
  // An active update is never post-processed.
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_ACTIVE), KI_STATUS_OK);
  EXPECT_EQ(post::g_runs.size(), 1u);
}

}  // namespace
