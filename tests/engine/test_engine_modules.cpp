// The engine's one install order: every built module exactly once, the
// memory module, image drivers and display driver first, each after the
// modules its start needs, installing "up to module N" stops after N, the
// engine starts and stops in that order, and an id outside the order is
// refused before anything is installed; a start reports nothing.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"

namespace {

std::vector<std::string> Installed() {
  KtNat32 count = 0;
  const char **names = nullptr;
  EXPECT_EQ(KiModuleGetList(&count, &names), 0u);
  return std::vector<std::string>(names, names + count);
}

// The start installs the first three itself: memory, image drivers, display.
TEST(EngineModules, EachModuleOnceWithTheStartsOwnThreeFirst) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  ASSERT_GT(count, 3u);
  EXPECT_EQ(modules[0].id, KI_MODULE_MEMORY);
  EXPECT_EQ(modules[1].id, KI_MODULE_DRIVER);
  EXPECT_EQ(modules[2].id, KI_MODULE_DISPLAY);
  std::set<KtNat32> ids;
  for (KtNat32 i = 0; i < count; ++i) {
    EXPECT_TRUE(ids.insert(modules[i].id).second) << modules[i].entry_name;
    EXPECT_NE(modules[i].entry, nullptr);
    EXPECT_EQ(std::string(modules[i].entry_name).rfind("KiEntry", 0), 0u);
  }
}

// A module whose initialise needs another's state is installed after it.
TEST(EngineModules, EachComesAfterWhatItsStartNeeds) {
  struct Need {
    KtNat32 module, after;
  } needs[] = {
      {KI_MODULE_INTERFACES, KI_MODULE_SHADERDB},  // the "interface" class
      {KI_MODULE_INTERFACES, KI_MODULE_GEOMETRY},  // its start declares a primitive property
      {KI_MODULE_QUARTZ, KI_MODULE_INTERFACES},    // the libraries start after the registration
      {KI_MODULE_COBALT, KI_MODULE_RAY_SHADERS},
      {KI_MODULE_ADVANCED_RENDERER, KI_MODULE_STANDARD_RENDERER},  // on the framework of module 12
      {KI_MODULE_FACETER, KI_MODULE_SURFACES},     // stand on the surfaces module's classes
      {KI_MODULE_PATCH, KI_MODULE_SURFACES},
      {KI_MODULE_IMPLICIT, KI_MODULE_SURFACES},
      {KI_MODULE_JPEG, KI_MODULE_TIFF},            // readers probe newest first: PNG, JPEG, then TIFF
      {KI_MODULE_PNG, KI_MODULE_JPEG},
      {KI_MODULE_EPX, KI_MODULE_TIFF},             // reads through TIFF's
      {KI_MODULE_PLGDB, KI_MODULE_PLUGIN},         // its class-5 handler goes into the plug-ins' registry
      {KI_MODULE_SCENE_GRAPH, KI_MODULE_REALTIME}, // saves the renderer's hooks it replaces
      {KI_MODULE_OVERLAY, KI_MODULE_REALTIME},
      {KI_MODULE_NPR, KI_MODULE_SKETCH},           // its styles set NPR's controls
      {KI_MODULE_KISMIFAC, KI_MODULE_SESMAN},      // its shaders need the session manager
  };
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  auto place = [&](KtNat32 id) {
    for (KtNat32 i = 0; i < count; ++i)
      if (modules[i].id == id) return int(i);
    return -1;
  };
  for (const Need &n : needs) {
    ASSERT_GE(place(n.after), 0) << n.after;
    EXPECT_GT(place(n.module), place(n.after)) << n.module;
  }
}

TEST(EngineModules, AllOfThemStartInOrderAndStop) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  std::optional<velum_test::DiagnosticRecorder> log(std::in_place);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // A start is no event: nothing is reported but the debug notes of the
  // modules' starts, which an application's mask leaves out.
  for (const velum_test::Diagnostic &d : log->Seen())
    if (!(d.status & KI_SEVERITY_DEBUG)) ADD_FAILURE() << "diagnostic " << d.number << " of module " << d.module << ", status 0x" << std::hex << d.status;
  log.reset();
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  const std::vector<std::string> installed = Installed();
  ASSERT_EQ(installed.size(), count + 1);  // module 1 comes first, by itself
  for (KtNat32 i = 0; i < count; ++i) {
    EXPECT_EQ(KiModuleFindIdByName(installed[i + 1].c_str()), modules[i].id) << modules[i].entry_name;
    EXPECT_EQ(KiModuleIsInitialised(modules[i].id, 0), 0u) << modules[i].entry_name;
  }
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

TEST(EngineModules, UpToAModuleStopsAfterIt) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  ASSERT_GT(count, 2u);
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(modules[2].id), 0u);
  EXPECT_EQ(Installed().size(), 4u);  // module 1 and the first three
  EXPECT_EQ(KiModuleFindIdByName(Installed().back().c_str()), modules[2].id);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

TEST(EngineModules, AnIdOutsideTheOrderInstallsNothing) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KvEngineInstallModules(KI_MODULE_RENRAY), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Installed().size(), 1u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
