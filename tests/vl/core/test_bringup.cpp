// The engine's bring-up and shut-down as an application drives them: the
// whole engine in the install order typed here from the module table, the
// display driver made current with a given window, the session manager's
// data folder chosen from the argument and the environment (too long a
// path refused, nothing set), the whole start on the build's data folders
// (and what a folder without its pre-defined archive reports), a host of another alignment refused before
// anything starts, the message file kept open until every module has
// stopped, start and stop repeated, and the session layer's version text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/display_driver_ids.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/fakes/fake_modules.h"
#include "support/shader_table_start.h"
#include "velum/vl_bringup.h"

namespace {

struct Row {
  const char *entry, *name;
  KtNat32 id;
};

// The engine's install order: the three rows the start installs itself,
// then the one pass of installs.
const Row kOrder[] = {
    {"KiEntryMemory", "kimemman", 17}, {"KiEntryDriver", "kidriver", 26}, {"KiEntryDriverMacCocoa", "kidrvcca", 171},
    {"KiEntryMultiThread", "kimultit", 82}, {"KiEntryKVAIO", "kikvaio", 150}, {"KiEntryVirtualMachine", "kivm", 154},
    {"KiEntryShaderDatabase", "kishaddb", 155}, {"KiEntryPlugIn", "kiplugin", 148},
    {"KiEntryPlugInsManager", "kiplgman", 164}, {"KiEntryView", "kiview", 9}, {"KiEntryGeometry", "kigeom", 2},
    {"KiEntryTransforms", "kixform", 15}, {"KiEntryPolygons", "kipoly", 3}, {"KiEntryShader", "kishader", 5},
    {"KiEntryInterfaces", "kiitface", 140}, {"KiEntryRayTraceCore", "kiraycor", 136},
    {"KiEntryRayTraceShadows", "kirayshw", 138}, {"KiEntryRayTraceFull", "kirayful", 137},
    {"KiEntryWireframe", "kirenwir", 10}, {"KiEntryQuartzShaders", "kishqrtz", 73},
    {"KiEntrySlateShaders", "kishslat", 74}, {"KiEntryAmberShaders", "kishambr", 75},
    {"KiEntryRayTraceShaders", "kishray", 139}, {"KiEntryCobaltShaders", "kishcob", 76},
    {"KiEntryStandardRenderer", "kirenstd", 12}, {"KiEntryAdvancedRenderer", "kirenadv", 32},
    {"KiEntryGeometryOperators", "kigeops", 22}, {"KiEntryHiddenLine", "dadevoze", 25},
    {"KiEntryDriverExr", "kidrvexr", 157}, {"KiEntryDriverKvi", "kidrvkvi", 28}, {"KiEntryDriverBmp", "kidrvbmp", 38},
    {"KiEntryDriverTga", "kidrvtga", 39}, {"KiEntryDriverTif", "kidrvtif", 40}, {"KiEntryDriverPS", "kidrvps", 41},
    {"KiEntryDriverDummy", "kidrvdum", 37}, {"KiEntryDriverJPG", "kidrvjpg", 79},
    {"KiEntryDriverPNG", "kidrvpng", 168}, {"KiEntryDriverHdr", "kidrvhdr", 160}, {"KiEntrySurfaces", "kisurf", 14},
    {"KiEntryFaceter", "kifacet", 13}, {"KiEntryImplicitGeometry", "kiimp", 19},
    {"KiEntryPatchGeometry", "kipatch", 24}, {"KiEntryRadiosity", "kiradios", 6},
    {"KiEntryGeometrySelection", "kiselect", 16}, {"KiEntryTree", "kitree", 47},
    {"KiEntryGeometryOutput", "kigeoout", 59}, {"KiEntryVRMLOutput", "kivrml", 67},
    {"KiEntryPhotometry", "kiphoto", 66}, {"KiEntryScreenBuffer", "kiscrbuf", 69},
    {"KiEntryPostprocess", "kishpost", 68}, {"KiEntryColourUtilities", "kicolour", 81}, {"KiEntryPipe", "kipipe", 71},
    {"KiEntryQuickTimeVR", "kiqtvr", 80}, {"KiEntryMeshIO", "kimeshio", 70}, {"KiEntryFilter", "kifilter", 98},
    {"KiEntryTexGen", "kitexgen", 102}, {"KiEntryIIR", "kiiir", 114}, {"KiEntryOGLDrv", "kiogldrv", 116},
    {"KiEntryOpenGL", "kiopengl", 111}, {"KiEntryGLUtil", "kiglutil", 142}, {"KiEntryRTPlus", "kirtplus", 133},
    {"KiEntrySketch", "kisketch", 130}, {"KiEntryNPR", "kinpr", 96}, {"KiEntryObject", "kiobject", 112},
    {"KiEntryIOManager", "kiiomgr", 149}, {"KiEntryRPC", "kirpc", 147}, {"KiEntryOutputRenderer", "kirenout", 132},
    {"KiEntryDriverEpx", "kidrvepx", 131}, {"KiEntryCrypto", "kicrypto", 152},
    {"KiEntryPlugInDataBase", "kiplgdb", 158}, {"KiEntryPtStor", "kiptstor", 161}, {"KiEntryIrad", "kiirad", 163},
    {"KiEntrySystemUtilities", "kisysutl", 167}, {"KiEntryProgressive", "kiprgren", 170},
    {"KiEntrySessionManager", "kisesman", 23}, {"KiEntrySesmanInterfaces", "kismifac", 169},
};

// One environment variable set (or unset) for a test, restored after it.
class Env {
 public:
  Env(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

std::string Root() {
  KtData cell{};
  if (KI_FAILED(KiControlGet(KI_CONTROL_SESMAN_ROOT, &cell)) || !cell.value.str) return "";
  return cell.value.str;
}

std::filesystem::path TestFolder() {
  const char *tmp = getenv("VELUM_TEST_PROGRAM_TMPDIR");
  std::filesystem::path folder = tmp && *tmp ? tmp : std::filesystem::temp_directory_path();
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  folder /= std::string("bringup_") + info->name();
  std::filesystem::create_directories(folder);
  return folder;
}

// A KI_DIR folder holding a message file.
std::string MessageFolder() {
  const std::filesystem::path dir = TestFolder() / "ki";
  std::filesystem::create_directories(dir / "messages" / "english");
  std::ofstream(dir / "messages" / "english" / "diagnos") << "1 a message\n";
  return dir.string();
}

class BringUp : public ::testing::Test {
 protected:
  void TearDown() override {
    KiSessionManagerTerminate();  // refused when it never started
    KiTerminate();
  }
  // The environment the tests choose from, cleared for each.
  Env vesna_{"KI_VESNA_DIR", nullptr}, dir_{"KI_DIR", nullptr}, heaps_{"KI_INTERNAL_HEAPS", nullptr},
      data_{"VELUM_DATA", nullptr};
};

TEST_F(BringUp, TheListIsTheEngineOrder) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  const std::vector<Row> order(std::begin(kOrder), std::end(kOrder));
  ASSERT_EQ(count, order.size());
  for (KtNat32 i = 0; i < count; ++i) {
    EXPECT_STREQ(modules[i].entry_name, order[i].entry) << i;
    EXPECT_EQ(modules[i].id, order[i].id) << order[i].entry;
  }
}

// The whole engine through the two halves, the table set between them as an
// application sets its controls: every module installed and started in the
// order, each under its own name and id.
TEST_F(BringUp, BothHalvesStartTheWholeEngineInOrder) {
  ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, nullptr)));
  const KtNat32 flags = velum_test::ShaderTableStart(0x40);
  ASSERT_FALSE(KI_FAILED(KiInitialiseSesMan(flags, TestFolder().c_str())));
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  const std::vector<Row> order(std::begin(kOrder), std::end(kOrder));
  ASSERT_EQ(count, order.size() + 1);  // module 1 first, by itself
  for (KtNat32 i = 0; i < order.size(); ++i) {
    EXPECT_STREQ(names[i + 1], order[i].name) << order[i].entry;
    EXPECT_EQ(KiModuleFindIdByName(order[i].name), order[i].id) << order[i].entry;
    EXPECT_EQ(KiModuleIsInitialised(order[i].id, 0), 0u) << order[i].entry;
  }
  EXPECT_EQ(Root(), TestFolder().string());
  // The view module starts before the interfaces module registers the
  // camera's shader: its update makes the default view's camera.
  EXPECT_NE(KiViewGetInterface(KiViewGet()), nullptr);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_CREATE_DEVICE, &cell), 0u);
  EXPECT_NE(cell.value.ptr, nullptr);
  EXPECT_FALSE(KI_FAILED(VLTerminateSessionManager()));
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &cell), KI_STATUS_NOT_READY);  // all stopped
}

// Recording modules started after the engine: they start in install order
// and stop in reverse, each while the memory module runs and the message
// file is still open.
std::vector<std::string> g_seen;

template <KtNat32 Id>
struct Recorder {
  static std::string Name() { return "fake" + std::to_string(Id); }
  static KtStatus Initialise() {
    g_seen.push_back(Name() + " up");
    return 0;
  }
  static KtStatus Terminate() {
    KtData cell{};
    KiControlGet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &cell);
    FILE *file = static_cast<FILE *>(cell.value.ptr);
    g_seen.push_back(Name() + (file && ftell(file) >= 0 ? " down, file open" : " down, file closed") +
                     (KiModuleIsInitialised(KI_MODULE_MEMORY, 0) == 0 ? ", memory up" : ", memory down"));
    return 0;
  }
  static KtStatus Entry(KtNat32 query, KtData *a) noexcept {
    static const std::string name = Name();
    static const KtModuleDescriptor descriptor{
        .id = Id, .name = name.c_str(), .initialise = &Initialise, .terminate = &Terminate};
    return kv_ss_module_answer(descriptor, query, a);
  }
};

// The message file under KI_DIR is handed to the diagnostics and stays
// open while modules stop; KiTerminate closes it after the last, and a
// start after it opens it anew, ten times over.
TEST_F(BringUp, TheMessageFileOutlivesEveryModuleAndStartsRepeat) {
  Env dir("KI_DIR", MessageFolder().c_str());
  for (int cycle = 0; cycle < 10; ++cycle) {
    g_seen.clear();
    ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, nullptr))) << cycle;
    KtData cell{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &cell), 0u);
    ASSERT_NE(cell.value.ptr, nullptr) << cycle;
    EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_INTERFACES, 0), 0u) << cycle;
    ASSERT_EQ(KiInstallModule(&Recorder<250>::Entry), 0u);
    ASSERT_EQ(KiInstallModule(&Recorder<251>::Entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_FALSE(KI_FAILED(KiTerminate()));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"fake250 up", "fake251 up", "fake251 down, file open, memory up",
                                                "fake250 down, file open, memory up"}))
        << cycle;
  }
}

// A message file path past its buffer names another file: refused, with
// nothing opened.
TEST_F(BringUp, TooLongAMessagePathIsRefused) {
  Env dir("KI_DIR", std::string(300, 'd').c_str());
  EXPECT_EQ(KiInitialisePassive(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
}

// A window output makes the display driver current with it; without one
// the current driver is the one system services chose.
TEST_F(BringUp, AWindowMakesTheDisplayDriverCurrent) {
  for (bool window : {false, true}) {
    int output = 0;
    ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, window ? &output : nullptr)));
    KtDriver display = KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME);
    ASSERT_NE(display, nullptr);
    if (window) {
      EXPECT_EQ(KiDriverGet(), display);
      KtData cell{};
      ASSERT_EQ(KiDriverGetControl(display, KI_CONTROL_DRIVER_WINDOW, &cell), 0u);
      EXPECT_EQ(cell.value.ptr, &output);
    } else {
      EXPECT_NE(KiDriverGet(), display);
    }
    EXPECT_FALSE(KI_FAILED(KiTerminate()));
  }
}

// The data folder: the argument, else KI_VESNA_DIR, else KI_DIR's smdata,
// else VELUM_DATA, else the install's beside the library (the build's
// library has none), else the working folder. The folder is set before the
// session manager's own start, which then finds no table there: no matter here.
TEST_F(BringUp, TheDataFolderComesFromTheArgumentThenTheEnvironment) {
  struct Case {
    const char *argument, *vesna, *dir, *data, *folder;
  } cases[] = {
      {"/given", "/vesna", "/ki", "/velum", "/given"},
      {nullptr, "/vesna", "/ki", "/velum", "/vesna"},
      {nullptr, nullptr, "/ki", "/velum", "/ki/smdata"},
      {nullptr, nullptr, nullptr, "/velum", "/velum"},
      {nullptr, nullptr, nullptr, "", "."},
      {nullptr, nullptr, nullptr, nullptr, "."},
  };
  for (const Case &c : cases) {
    Env vesna("KI_VESNA_DIR", c.vesna), dir("KI_DIR", c.dir), data("VELUM_DATA", c.data);
    ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, nullptr)));
    KiInitialiseSesMan(0x40, c.argument);
    EXPECT_EQ(Root(), c.folder);
    // Once it has its folder, a second call changes nothing.
    EXPECT_FALSE(KI_FAILED(KiInitialiseSesMan(0x40, "/another")));
    EXPECT_EQ(Root(), c.folder);
    KiSessionManagerTerminate();
    EXPECT_FALSE(KI_FAILED(KiTerminate()));
  }
}

// The whole start on each data folder the build writes answers 0; on a
// copy without its pre-defined archive it fails and says which file it
// looked for and where.
TEST_F(BringUp, TheWholeStartServesTheBuildsDataFoldersAndNamesWhatIsMissing) {
  for (const char *folder : {VELUM_BUILD_DATA, VELUM_BUILD_CONTENT}) {
    Env vesna("KI_VESNA_DIR", folder);
    EXPECT_EQ(KiInitialise(), KI_STATUS_OK) << folder;
    KiSessionManagerTerminate();
    EXPECT_FALSE(KI_FAILED(KiTerminate()));
  }
  const std::filesystem::path copy = TestFolder() / "data";
  std::filesystem::remove_all(copy);
  std::filesystem::copy(VELUM_BUILD_DATA, copy, std::filesystem::copy_options::recursive);
  ASSERT_TRUE(std::filesystem::remove(copy / "kvpda.kva"));
  Env vesna("KI_VESNA_DIR", copy.c_str());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(KI_FAILED(KiInitialise()));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("\"kvpda.kva\""), std::string::npos) << said;
  EXPECT_NE(said.find(copy.string()), std::string::npos) << said;
}

TEST_F(BringUp, TooLongADataFolderIsRefusedAndNothingSet) {
  ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, nullptr)));
  Env dir("KI_DIR", std::string(600, 'd').c_str());
  EXPECT_EQ(KiInitialiseSesMan(0x40, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Root(), "");
}

// A failing passive half fails the one-shot start, and the session
// manager's half is tried all the same: it installs its two modules.
TEST_F(BringUp, AFailingHalfFailsTheWholeAndTheSecondIsTried) {
  Env dir("KI_DIR", std::string(300, 'd').c_str());
  EXPECT_TRUE(KI_FAILED(KiInitialise()));
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  EXPECT_EQ(std::vector<std::string>(names, names + count),
            (std::vector<std::string>{"kisystem", "kimemman", "kiobject", "kisesman"}));
}

TEST(VersionText, PlainAndWithTheEngine) {
  const char *text = VLGetVersion(0);
  EXPECT_STREQ(text, "2.4.00000");
  EXPECT_EQ(VLGetVersion(1), text);  // the same buffer, overwritten
  EXPECT_STREQ(text, "2.4.00000-8.3.00000");
  EXPECT_EQ(VLInitialisePlugins(), 1);
}

}  // namespace
