// The application over stand-in modules that record every control set in
// order with its type (the documented tables typed here row by row: the 19
// render settings, the 17 steps of the gamma, the notification handler's
// call-back), the settings' kinds and the version text; and over the live
// engine on a root folder: the bring-up whose every control the modules
// accept (no control diagnostic), twenty starts and stops that leave the
// engine's heap as the first left it, packs found by their exact ".kva"
// suffix, named packs with their plug-ins (the result the second load's
// low byte), names that would leave the root refused, the journal made
// private.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/sesman_light_ids.h"
#include "ki/status.h"
#include "ki/vl_ids.h"
#include "sesman/types/scene/scene.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "support/shader_table_start.h"
#include "support/vl_live_root.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "velum/vl_bringup.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_notify.h"
#include "velum/vl_registers.h"
#include "velum/vl_image.h"
#include "velum/vl_render_info.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;

// ---- the recorder ----

struct Set {
  KtNat32 control, type;
  double value;  // the word, or the float
  bool operator==(const Set &o) const { return control == o.control && type == o.type && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const Set &s) {
  return os << std::hex << "0x" << s.control << std::dec << " type " << s.type << " = " << s.value;
}

std::vector<Set> g_sets;

// The type each recorded control takes (a set of another type is refused
// before it reaches the module, as the live engine refuses it).
KtNat32 TypeOf(KtNat32 control) {
  static const std::vector<std::pair<KtNat32, KtNat32>> types = {
      {0x20005, KI_TYPE_ENUM},     {0x20004, KI_TYPE_FLOAT},    {0x50033, KI_TYPE_BOOLEAN},  {0x50034, KI_TYPE_FLOAT},
      {0x1A0032, KI_TYPE_ENUM},    {0x1A0033, KI_TYPE_FLOAT},   {0x1A0034, KI_TYPE_BOOLEAN}, {0x1A0035, KI_TYPE_BOOLEAN},
      {0x6F002C, KI_TYPE_BOOLEAN}, {0x6F002D, KI_TYPE_FLOAT},   {0x740007, KI_TYPE_ENUM},    {0xC000F, KI_TYPE_ENUM},
      {0x950005, KI_TYPE_BOOLEAN}, {0x9B0006, KI_TYPE_BOOLEAN}, {0x9B0007, KI_TYPE_BOOLEAN}, {0x170039, KI_TYPE_BITFIELD},
      {0x50025, KI_TYPE_BOOLEAN},  {0x4F0001, KI_TYPE_NAT32},   {0x170032, KI_TYPE_BITFIELD}, {0x740006, KI_TYPE_NAT32},
      {0x6F0028, KI_TYPE_BOOLEAN}, {0x50039, KI_TYPE_BOOLEAN},  {0x880011, KI_TYPE_BOOLEAN}, {0x6F040E, KI_TYPE_BOOLEAN},
      {0x6F040D, KI_TYPE_BOOLEAN}, {0x6F003D, KI_TYPE_BOOLEAN}, {0x6F040C, KI_TYPE_BOOLEAN}, {0x6F041A, KI_TYPE_BOOLEAN},
      {0x6F041F, KI_TYPE_BOOLEAN}, {0x50406, KI_TYPE_BOOLEAN},  {0x5003F, KI_TYPE_ENUM},    {0x170003, KI_TYPE_FUNC},
      {0x6F040F, KI_TYPE_BOOLEAN}, {0x520002, KI_TYPE_NAT32},   {0x90008, KI_TYPE_ENUM},    {0x6F041B, KI_TYPE_BOOLEAN},
      {0x5003B, KI_TYPE_BOOLEAN},  {0x30003, KI_TYPE_BITFIELD}, {0x170005, KI_TYPE_STRING},
  };
  for (const auto &[c, t] : types)
    if (c == control) return t;
  return 0;
}

KtNat32 g_poly_flags = 0x5;  // what control 0x30003 reads

KtStatus RecordSet(KtNat32 control, KtData *cell) noexcept {
  const double value = cell->type == KI_TYPE_FLOAT ? double(cell->value.f32) : double(cell->value.n32);
  g_sets.push_back({control, cell->type, cell->type == KI_TYPE_FUNC ? 0.0 : value});
  return KI_STATUS_OK;
}

KtStatus RecordGet(KtNat32 control, KtData *cell) noexcept {
  const KtNat32 type = TypeOf(control);
  if (!type) return KI_STATUS_BAD_ARGUMENT;
  *cell = KtData{};
  cell->type = type;
  if (control == 0x30003) cell->value.n32 = g_poly_flags;
  return KI_STATUS_OK;
}

template <KtNat32 Id>
struct Recorder {
  static KtStatus Start() noexcept { return KI_STATUS_OK; }
  static constexpr KtModuleDescriptor kDescriptor = {
      .id = Id, .name = nullptr, .control_set = RecordSet, .control_get = RecordGet, .initialise = Start};
};
template <KtNat32 Id>
constexpr KtModuleDescriptor Recorder<Id>::kDescriptor;

// Module names (eight characters at most) for the descriptors above.
template <KtNat32 Id>
const KtModuleDescriptor &Named() {
  static const std::string name = "rec" + std::to_string(Id);
  static const KtModuleDescriptor d = [] {
    KtModuleDescriptor x = Recorder<Id>::kDescriptor;
    x.name = name.c_str();
    return x;
  }();
  return d;
}

template <KtNat32 Id>
KtStatus Entry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(Named<Id>(), query, answer);
}

class RecordedTest : public EngineTest {
 protected:
  void InstallModules() override {
    for (KtModuleEntry e : {&Entry<2>, &Entry<3>, &Entry<5>, &Entry<9>, &Entry<12>, &Entry<23>, &Entry<26>,
                            &Entry<79>, &Entry<82>, &Entry<111>, &Entry<116>, &Entry<136>, &Entry<149>, &Entry<155>})
      ASSERT_EQ(KiInstallModule(e), 0u);
  }
  void SetUp() override {
    g_sets.clear();
    EngineTest::SetUp();
    app = velum::Application::Instance();
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    // No session manager to stop here: the object alone goes.
    delete app;
    velum::Application::m_instance = nullptr;
    EngineTest::TearDown();
  }
  velum::Application *app = nullptr;
};

constexpr KtNat32 B = KI_TYPE_BOOLEAN, F = KI_TYPE_FLOAT, E = KI_TYPE_ENUM, N = KI_TYPE_NAT32, BF = KI_TYPE_BITFIELD;

// The gamma's steps without the six drivers (no driver is installed here).
std::vector<Set> Gamma(double g) {
  return {{0x50033, B, 1},        {0x50034, F, g},       {0x1A0032, E, 1},   {0x1A0033, F, g},
          {0x1A0034, B, 1},       {0x1A0035, B, 1},      {0x6F002C, B, 1},   {0x6F002D, F, g},
          {0x740007, E, 1},       {0xC000F, E, 0xC0002}, {0x950005, B, 1}};
}

TEST_F(RecordedTest, TheSecondHalfSetsUnitsGammaAndTheNineteenSettingsInOrder) {
  ASSERT_EQ(app->InitialiseRemaining(3, 2.5f), 0u);
  std::vector<Set> expected = {{0x20005, E, 3}, {0x20004, F, 2.5}};
  for (const Set &s : Gamma(double(2.2f))) expected.push_back(s);
  const std::vector<Set> rows = {
      {0x9B0006, B, 1},  {0x9B0007, B, 1},  {0x170039, BF, 1}, {0x50025, B, 1},   {0x4F0001, N, 95},
      {0x170032, BF, 11}, {0x740006, N, 16}, {0x6F0028, B, 1},  {0x50039, B, 1},   {0x880011, B, 1},
      {0x6F040E, B, 1},  {0x6F040D, B, 0},  {0x6F003D, B, 1},  {0x6F040C, B, 1},  {0x6F041A, B, 1},
      {0x6F041F, B, 0},  {0x50406, B, 1},   {0x9B0007, B, 1},  {0x5003F, E, 1}};
  expected.insert(expected.end(), rows.begin(), rows.end());
  expected.push_back({0x170003, KI_TYPE_FUNC, 0});  // the notification handler
  EXPECT_EQ(g_sets, expected);
  EXPECT_EQ(velum::Application::IsInitialised(), 1);
  ASSERT_NE(app->GetNotificationHandler(), nullptr);
  // A scale of 0 leaves the unit code alone.
  g_sets.clear();
  app->InitialiseRemaining(6, 0.0f);
  ASSERT_FALSE(g_sets.empty());
  EXPECT_EQ(g_sets[0], (Set{0x20005, E, 6}));
  EXPECT_EQ(g_sets[1].control, 0x50033u);
}

TEST_F(RecordedTest, TheSettingsKindsRewriteTheirCellAndSetTheirControl) {
  struct Case {
    int kind;
    KtNat32 word;
    KtStatus result;
    std::vector<Set> sets;
    KtNat32 cell_type, cell_word;  // the caller's cell afterwards (0: as given)
  } cases[] = {
      {0, 1, 0x20000012u, {}, 0, 0},
      {1, 1, 0, {{0x6F040F, B, 1}}, 0, 0},
      {2, 4, 0, {{0x520002, N, 4}}, 0, 0},
      {4, 5, 0, {{0x170032, BF, double(0x40000002u)}}, BF, 0x40000002u},
      {4, 0, 0, {{0x170032, BF, double(0x80000002u)}}, BF, 0x80000002u},
      {5, 7, 0, {{0x90008, E, 1}}, E, 1},
      {6, 1, 0x20000012u, {}, 0, 0},
      {7, 1, 0, {{0x6F041B, B, 1}}, 0, 0},
      {8, 3, 0, {{0x5003B, B, 3}}, BF, 1},
      {9, 9, 0, {}, BF, 1},
      {10, 4, 0, {}, 0, 0},
      {11, 1, 0, {{0x30003, BF, 0x7}}, 0, 0},
      {11, 0, 0, {{0x30003, BF, 0x5}}, 0, 0},
      {12, 1, 0x20000012u, {}, 0, 0},
  };
  const KtNat32 given_types[] = {0, B, N, 0, 0, 0, 0, B, B, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " word " + std::to_string(c.word));
    g_sets.clear();
    g_poly_flags = 0x5;
    KtData cell{};
    cell.type = given_types[i] ? given_types[i] : KtNat32(KI_TYPE_NAT32);
    cell.value.n32 = c.word;
    EXPECT_EQ(app->SetControl(c.kind, &cell), c.result);
    EXPECT_EQ(g_sets, c.sets);
    if (c.cell_type) {
      EXPECT_EQ(cell.type, c.cell_type);
      EXPECT_EQ(cell.value.n32, c.cell_word);
    }
  }
  // Kind 3 is the gamma's whole run with the value given.
  g_sets.clear();
  KtData gamma = kv_cell_float(1.8f);
  EXPECT_EQ(app->SetControl(3, &gamma), 0u);
  EXPECT_EQ(g_sets, Gamma(double(1.8f)));
  // Kind 10 reaches the active view.
  velum::SessionViewImpl view(nullptr);
  velum::SessionView::SetActiveSessionView(&view);
  KtData mode = kv_cell_nat32(3);
  EXPECT_EQ(app->SetControl(10, &mode), 0u);
  EXPECT_EQ(view.GetAlternateRenderMode(), 3);
  velum::SessionView::SetActiveSessionView(nullptr);
}

TEST_F(RecordedTest, TheVersionTextAndTheStatesBeforeAHandler) {
  KtData cell = kv_cell_nat32(0);
  ASSERT_EQ(app->GetControl(6, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_STRING));
  EXPECT_STREQ(cell.value.str, "2.4.00000");
  cell = kv_cell_nat32(1);
  ASSERT_EQ(app->GetControl(6, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "2.4.00000-8.3.00000");
  KtData other = kv_cell_nat32(9);
  EXPECT_EQ(app->GetControl(5, &other), 0x20000012u);
  EXPECT_EQ(other.value.n32, 9u);
  // Before the handler exists a render information is refused, not lost in a crash.
  EXPECT_EQ(app->GetNotificationHandler(), nullptr);
  velum::RenderInfo *info = new velum::RenderInfo;
  EXPECT_EQ(app->SetRenderInfo(info), VL_INVALID);
  delete info;
  EXPECT_EQ(app->GetRenderInfo(), nullptr);
  EXPECT_EQ(app->charType, 1);
  EXPECT_EQ(velum::Application::IsInitialised(), 0);
  EXPECT_EQ(velum::SetLocale(nullptr), 0u);
  app->DisableOpenGLRendering();
  EXPECT_EQ(app->GetFlags() & 1, 1);
}

// Render informations that count their deletions.
int g_deleted = 0;
struct CountedInfo : velum::RenderInfo {
  ~CountedInfo() override { ++g_deleted; }
};

TEST_F(RecordedTest, TheHandlerDeletesTheRenderInformationItHoldsAtItsEndAndAReplacedOneStaysTheCallers) {
  ASSERT_EQ(app->InitialiseRemaining(6, 0.0f), 0u);
  g_deleted = 0;
  CountedInfo *first = new CountedInfo, *second = new CountedInfo;
  EXPECT_EQ(app->SetRenderInfo(first), 0u);
  EXPECT_EQ(app->SetRenderInfo(first), 0u);  // the same again is kept
  EXPECT_EQ(app->SetRenderInfo(second), 0u);
  EXPECT_EQ(g_deleted, 0);
  EXPECT_EQ(app->GetRenderInfo(), second);
  delete first;  // the caller's again (ASan sees a second delete)
  EXPECT_EQ(g_deleted, 1);
  // The handler's end deletes the last one (the fixture deletes the application).
}

TEST(ApplicationWithout, AnInstanceTerminatesWithAStatus) {
  ASSERT_EQ(velum::Application::m_instance, nullptr);
  EXPECT_EQ(velum::Application::Terminate(), VL_INVALID);
  EXPECT_EQ(velum::Application::IsInitialised(), 0);
}

// ---- the live engine ----

constexpr KtInt32 kControlFailed = 204, kControlType = 444;  // the kernel's refusals of a control set

const std::string &Root() {
  static const VlLiveRoot root;
  return root.path();
}

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Root().empty());
    for (const char *pack : {"base", "studio"}) {
      std::error_code e;
      fs::remove_all(fs::path(Root()) / pack, e);
    }
  }
  void TearDown() override {
    if (velum::Application::m_instance) {
      EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
    }
  }
  static char *Text(const std::string &s) { return const_cast<char *>(s.c_str()); }
  static KtStatus Start() {
    const KtStatus s = velum::Application::Instance()->Initialise(Text(Root()), nullptr, 6, 1, 0.0f);
    EXPECT_FALSE(s & 0x2) << std::hex << s;
    return s;
  }
  // A binary pack holding the folders (and a scenery item "item" in each) at the paths.
  static void WritePack(const fs::path &file, const std::vector<std::string> &folders) {
    fs::create_directories(file.parent_path());
    KtEntity top = KiEntityCreateDirectory("pack", 0);
    for (const std::string &path : folders) {
      KtEntity at = top;
      size_t from = 0;
      while (from < path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        KtEntity folder = KiEntityCreateDirectory(path.substr(from, slash - from).c_str(), 0);
        KiEntitySetEntity(at, folder, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD);
        at = folder;
        from = slash + 1;
      }
      KiEntitySetEntity(at, KiEntityCreateScenery("item", 0), nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD);
    }
    KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
    KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form);
    EXPECT_EQ(KiEntitySave(top, file.c_str()), 0u) << file;
    KiEntityDestroy(top);
  }
  static void InstallPlugin(const std::string &pack, const std::string &name) {
    const fs::path dir = fs::path(Root()) / pack / "plugins";
    fs::create_directories(dir);
    for (fs::path p = dir; p != fs::path(Root()); p = p.parent_path()) chmod(p.c_str(), 0755);
    fs::copy_file(VL_FAKE_PLUGIN, dir / (name + ".so"), fs::copy_options::overwrite_existing);
    chmod((dir / (name + ".so")).c_str(), 0755);
  }
};

TEST_F(LiveTest, TheBringUpSetsEveryControlTheModulesAcceptAndStopsCleanlyRepeatedly) {
  int64_t kept = -1;  // engine heap blocks left after the first stop (process-wide state)
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    velum::Application *app = velum::Application::Instance();
    ASSERT_NE(app, nullptr);
    KtStatus s = app->InitialisePartial(Text(Root()), nullptr, 0);
    ASSERT_FALSE(s & 0x2) << std::hex << s;
    {
      DiagnosticRecorder recorder;
      s = app->InitialiseRemaining(6, 0.0f);
      EXPECT_FALSE(s & 0x2) << std::hex << s;
      for (const Diagnostic &d : DiagnosticRecorder::Seen())
        EXPECT_FALSE(d.module == KI_MODULE_SYSTEM && (d.number == kControlFailed || d.number == kControlType))
            << "control 0x" << std::hex << (d.number == kControlType ? d.Nat(1) : d.Nat(0)) << " refused";
    }
    EXPECT_EQ(app->charType, 2);  // 0 asks for the narrow default
    EXPECT_EQ(velum::Application::IsInitialised(), 1);
    EXPECT_STREQ(app->GetRoot(), Root().c_str());
    // The drivers found by name took the gamma.
    for (const char *name : {"kidrvpng", "kidrvjpg", "kidrvtif", "kidrvbmp", "kidrvtga"}) {
      KtDriver d = KiDriverFindFromName(name);
      if (!d) continue;
      KtData cell{};
      ASSERT_EQ(KiDriverGetControl(d, 0x1A0007u, &cell), 0u) << name;
      EXPECT_FLOAT_EQ(cell.value.f32, 2.2f) << name;
    }
    EXPECT_NE(app->GetNotificationHandler(), nullptr);
    EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
    EXPECT_EQ(velum::Application::m_instance, nullptr);
    EXPECT_EQ(velum::Application::IsInitialised(), 0);
    // Every stop frees what its start made: nothing grows from cycle to cycle.
    if (kept < 0) kept = kv_mm_heap_blocks_live();
    EXPECT_EQ(kv_mm_heap_blocks_live(), kept);
  }
}

TEST_F(LiveTest, APacksArchivesAreTheFilesEndingExactlyInKva) {
  ASSERT_FALSE(KI_FAILED(Start()));
  const fs::path archives = fs::path(Root()) / "studio" / "archives";
  WritePack(archives / "one.kva", {"Lights"});
  WritePack(archives / "two.KVA", {"Cameras"});
  fs::create_directories(archives / "dir.kva.d");
  std::ofstream(archives / "notes.txt") << "not a pack\n";
  velum::Application *app = velum::Application::Instance();
  EXPECT_EQ(app->InitialisePack(Text("studio"), 0, nullptr), 0u);
  velum::ContentManager *content = app->GetContentManager();
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->Initialise(), 0u);
  velum::ContentUtils *utils = content->GetContentUtils();
  ASSERT_NE(utils, nullptr);
  EXPECT_NE(utils->mLights, nullptr);
  EXPECT_EQ(utils->mCameras, nullptr);  // the upper-case suffix is no pack
  // No archives folder: nothing, and 0.
  EXPECT_EQ(app->InitialisePack(Text("absent"), 0, nullptr), 0u);
  EXPECT_EQ(app->InitialisePack(Text(""), 0, nullptr), VL_INVALID);
  EXPECT_EQ(app->InitialisePack(nullptr, 0, nullptr), VL_INVALID);
}

TEST_F(LiveTest, NamedPacksLoadTheirPluginsAndAnswerTheLastLoadsLowByte) {
  ASSERT_FALSE(KI_FAILED(Start()));
  WritePack(fs::path(Root()) / "studio" / "archives" / "alpha.kva", {"Lights"});
  InstallPlugin("studio", "alpha");
  velum::Application *app = velum::Application::Instance();
  DiagnosticRecorder recorder;
  char *alpha = const_cast<char *>("alpha"), *missing = const_cast<char *>("missing");
  char *first[] = {alpha, missing};
  EXPECT_EQ(app->InitialisePack(Text("studio"), 2, reinterpret_cast<void **>(first)), 0u);
  // The failed archive and the failed load were both reported.
  EXPECT_EQ(DiagnosticLog::Numbered(KI_VL_MSG_PACK_FAILED).size(), 2u);
  EXPECT_NE(app->GetPluginRegister()->Find(alpha), nullptr);
  char *second[] = {missing, alpha};
  app->GetPluginRegister()->Delete(alpha);
  EXPECT_EQ(app->InitialisePack(Text("studio"), 2, reinterpret_cast<void **>(second)), 1u);
  // Names that would leave the root: nothing added, nothing loaded.
  char *escape[] = {const_cast<char *>("../alpha")};
  EXPECT_EQ(app->InitialisePack(Text("../studio"), 1, reinterpret_cast<void **>(second)), VL_INVALID);
  EXPECT_EQ(app->InitialisePack(Text("studio"), 1, reinterpret_cast<void **>(escape)), 0u);
}

// A session and its view on the null driver, the view showing a scene with
// a plain white backdrop (an argument entity of the scene's shader).
struct SessionAndView {
  KtEntity session = nullptr, view = nullptr;
  SessionAndView() {
    session = KiEntityCreateSession("s", nullptr);
    view = KiEntityCreateSessionView("v", session, reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")),
                                     nullptr, nullptr);
    KtShader white = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    KtEntity backdrop = white ? KiEntityCreateBackground("backdrop", white) : nullptr;
    KtEntity scene = kv_sn_scene_create("scene", nullptr);
    EXPECT_NE(scene, nullptr);
    if (!view || !backdrop || !scene) return;
    KvShaderSetEntity(white, backdrop);
    EXPECT_EQ(KiEntitySetEntity(scene, backdrop, nullptr, 0x40030000u), 0u);
    EXPECT_EQ(KiEntitySetEntity(view, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  }
};

// The stop destroys "$Root" children first: the scene's shader arguments
// (the backdrop) must not be reached again through the scene once gone.
TEST_F(LiveTest, StoppingWithASessionAndItsViewUnderTheRootFreesEachEntityOnce) {
  ASSERT_FALSE(KI_FAILED(Start()));
  ASSERT_FALSE(KI_FAILED(velum::Application::Terminate()));
  const int64_t kept = kv_mm_heap_blocks_live();
  ASSERT_FALSE(KI_FAILED(Start()));
  SessionAndView made;
  ASSERT_NE(made.view, nullptr);
  KtEntity root = kv_sn_entity_get_root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(KiEntitySetEntity(root, made.session, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntitySetEntity(root, made.view, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
  EXPECT_EQ(kv_mm_heap_blocks_live(), kept);
}

// Entities the caller made and never placed anywhere go with the stop too,
// their names with them.
TEST_F(LiveTest, StoppingFreesEntitiesThatWereNeverPlaced) {
  ASSERT_FALSE(KI_FAILED(Start()));
  ASSERT_FALSE(KI_FAILED(velum::Application::Terminate()));
  const int64_t kept = kv_mm_heap_blocks_live();
  ASSERT_FALSE(KI_FAILED(Start()));
  SessionAndView made;
  ASSERT_NE(made.view, nullptr);
  EXPECT_NE(KiEntityCreateDirectory("loose", 0), nullptr);
  EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
  EXPECT_EQ(kv_mm_heap_blocks_live(), kept);
}

std::string Tool(const std::string &command) {
  std::string out;
  if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The build's pack "base" (written by velum_make_base_pack) comes with the
// start; its trees list its items, and a thumbnail the engine's JPEG driver
// wrote reads back to the pixels djpeg decodes from the same file.
TEST_F(LiveTest, TheBuildsBasePackComesWithTheStartWithItsThumbnails) {
  velum::Application *app = velum::Application::Instance();
  ASSERT_FALSE(KI_FAILED(app->Initialise(Text(VL_CONTENT_DIR), nullptr, 6, 1, 0.0f)));
  velum::ContentManager *content = app->GetContentManager();
  ASSERT_EQ(content->Initialise(), 0u);
  std::vector<std::string> names;
  for (auto *it = content->plainBackgroundIterator()->GetFirstChild(); it; it = it->GetNext())
    names.push_back(static_cast<const char *>(it->GetName()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Slate Grey", "White"}));
  auto *white = content->Find(velum::ContentManager::kPlainBackgrounds, Text("White"));
  ASSERT_NE(white, nullptr);
  velum::Image *thumbnail = white->GetImage();
  ASSERT_EQ(thumbnail->GetImageWidth(), 16u);
  const std::string decoded = Tool(std::string("djpeg -pnm '") + VL_CONTENT_DIR + "/vlthumbs/Backgrounds/Plain/White.jpg'");
  ASSERT_GE(decoded.size(), 16u * 16 * 3);
  unsigned depth = 0;
  const auto *pixels = static_cast<const char *>(thumbnail->GetImageData(&depth));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::string(pixels, 16 * 16 * 3), decoded.substr(decoded.size() - 16 * 16 * 3));
  velum::Scheme *studio = content->GetScheme(Text("Studio"), velum::ContentManager::kSchemeInterior);
  EXPECT_NE(studio, nullptr);
  delete studio;
  EXPECT_NE(content->archetypeBackgroundIterator()->GetFirstChild(), nullptr);
}

// What the first user program takes from the build's pack "base", each by
// its getter: a plastic of the pack's red, a spot (with shadows, held where
// a scene puts it), a sky graded from blue to a pale horizon in the slots the
// session layer reads and a pinhole camera, each with its thumbnail.
TEST_F(LiveTest, TheBuildsBasePackHoldsTheFirstUserProgramsParts) {
  velum::Application *app = velum::Application::Instance();
  ASSERT_FALSE(KI_FAILED(app->Initialise(Text(VL_CONTENT_DIR), nullptr, 6, 1, 0.0f)));
  velum::ContentManager *content = app->GetContentManager();
  ASSERT_EQ(content->Initialise(), 0u);
  auto index = [](_KtEntity *e) {
    KtNat32 i = 0;
    return e && velum::st::ReadIndex(e, &i) == VL_OK ? i : 0u;
  };
  auto expect_colour = [](const float *got, std::initializer_list<float> want) {
    for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want.begin()[i]) << i;
  };
  velum::Material *plastic = content->GetMaterial(Text("p"), Text("Plastic"), velum::ContentManager::kMaterialStandard);
  ASSERT_NE(plastic, nullptr);
  _KtEntity *reflectance = nullptr;
  ASSERT_EQ(velum::st::ReadEntity(plastic->GetEntity(), velum::st::kMaterialReflectance, &reflectance), VL_OK);
  EXPECT_EQ(index(reflectance), velum::st::kPlastic);
  float colour[3] = {};
  ASSERT_EQ(plastic->GetPlainColour(colour), VL_OK);
  expect_colour(colour, {0.8f, 0.15f, 0.1f});
  delete plastic;
  velum::Light *spot = content->GetLight(Text("s"), Text("Spot"));
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(index(spot->GetEntity()), velum::st::kSpot);
  EXPECT_EQ(spot->GetShadows(nullptr), 1);
  KtData flags{};
  ASSERT_EQ(KiEntityGetVariable(spot->GetEntity(), KI_LIGHT_VAR_FLAGS, &flags), 0u);
  EXPECT_TRUE(flags.value.n32 & KI_LIGHT_FIXED);
  delete spot;
  velum::GraduatedBackground *sky = content->GetGraduatedBackground(Text("g"), Text("Clear Sky"));
  ASSERT_NE(sky, nullptr);
  float top[3] = {}, bottom[3] = {};
  ASSERT_EQ(sky->GetColours(top, bottom), VL_OK);
  expect_colour(top, {0.25f, 0.45f, 0.8f});
  expect_colour(bottom, {0.85f, 0.9f, 0.95f});
  delete sky;
  velum::Background *kind = content->GetBackground(Text("b"), Text("Clear Sky"));
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->GetType(), 2) << "read from its camera rays' slot";
  delete kind;
  velum::Camera *camera = content->GetCamera(Text("c"), Text("Perspective"));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(index(camera->GetEntity()), velum::st::kPinholeView);
  delete camera;
  for (const char *thumbnail : {"Materials/Standard/Plastic", "Lights/Spot", "Backgrounds/Graduated/Clear Sky",
                                "Cameras/Perspective"})
    EXPECT_TRUE(fs::exists(std::string(VL_CONTENT_DIR) + "/vlthumbs/" + thumbnail + ".jpg")) << thumbnail;
}

TEST_F(LiveTest, TheJournalIsMadePrivateAndNeverThroughALink) {
  ASSERT_FALSE(KI_FAILED(Start()));
  velum::Application *app = velum::Application::Instance();
  const fs::path journal = fs::path(Root()) / "journal.txt";
  std::error_code e;
  fs::remove(journal, e);
  EXPECT_FALSE(KI_FAILED(app->EnableJournaling(Text(journal.string()), 1)));
  struct stat st {};
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(KI_FAILED(app->EnableJournaling(nullptr, 0)));
  EXPECT_GT(fs::file_size(journal), 0u);  // the engine's journal wrote into the stream it was given
  const fs::path link = fs::path(Root()) / "journal.lnk";
  fs::remove(link, e);
  fs::create_symlink(fs::path(Root()) / "elsewhere.txt", link);
  EXPECT_EQ(app->EnableJournaling(Text(link.string()), 1), VL_FAIL);
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "elsewhere.txt"));
  fs::remove(link, e);
  fs::remove(journal, e);
}

}  // namespace
}  // namespace velum_test
