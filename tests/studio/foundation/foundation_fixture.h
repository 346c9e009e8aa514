// The foundation tests' fixture: a data folder as the launcher finds it
// (peldata holding the engine's vldata with the shader table compiled once
// for the program), and the foundation reset around each test with
// LANG=C.UTF-8 and an XDG_CONFIG_HOME of the program's, emptied for each
// test, so no settings store of the machine is read.
#ifndef VELUM_TEST_STUDIO_FOUNDATION_FIXTURE_H
#define VELUM_TEST_STUDIO_FOUNDATION_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/pelorin_impl.h"
#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "support/temp_folder.h"
#include "velum/vl_application.h"
#include "velum/vl_bringup.h"

namespace velum_test {

namespace fixture_fs = std::filesystem;

// The engine's data folder as an installation holds it: the shader table
// texts compiled once for the process (the start reads the compiled table)
// and the message catalogue.
inline const std::string &EngineData() {
  static const std::string folder = [] {
    const char *program = getenv("VELUM_TEST_PROGRAM_TMPDIR");
    const fixture_fs::path base = program && *program ? program : fixture_fs::temp_directory_path();
    std::string pattern = (base / "vldata_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::string();
    const fixture_fs::path data = fixture_fs::path(VELUM_SHADER_TABLE_SOURCE).parent_path();
    const fixture_fs::path folder = pattern;
    for (const auto &entry : fixture_fs::directory_iterator(VELUM_SHADER_TABLE_SOURCE))
      if (entry.path().extension() == ".dat") fixture_fs::copy_file(entry.path(), folder / entry.path().filename());
    fixture_fs::copy(data / "english_uk", folder / "english_uk", fixture_fs::copy_options::recursive);
    // The pack "base" the session layer's start loads, as the build writes it.
    fixture_fs::copy(fixture_fs::path(VL_CONTENT_DIR) / "base", folder / "base", fixture_fs::copy_options::recursive);
    bool compiled = !KI_FAILED(KiInitialisePassive(nullptr, nullptr));
    const std::string table = pattern + "/shaders.dat";
    KtData cell{};
    cell.type = KI_TYPE_STRING;
    cell.value.str = table.c_str();
    compiled = compiled && !KI_FAILED(KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell)) &&
               !KI_FAILED(KiInitialiseSesMan(0x4, pattern.c_str()));  // writes shaders.lob beside it
    VLTerminateSessionManager();
    return compiled ? pattern : std::string();
  }();
  return folder;
}

// A data folder as the launcher finds it: peldata holding the engine's vldata.
inline std::string FoundationFixtureRoot() {
  const fixture_fs::path root = velum_test::TempName("peldata");
  fixture_fs::create_directories(root);
  if (!EngineData().empty()) fixture_fs::create_directory_symlink(EngineData(), root / "vldata");
  return root.string();
}

class Foundation : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads the settings folder once a process: one for the program,
    // emptied for each test.
    static const std::string config = [] {
      const char *program = getenv("VELUM_TEST_PROGRAM_TMPDIR");
      const fixture_fs::path base = program && *program ? program : fixture_fs::temp_directory_path();
      std::string pattern = (base / "config_XXXXXX").string();
      return mkdtemp(pattern.data()) ? pattern : std::string();
    }();
    ASSERT_FALSE(config.empty());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fixture_fs::remove_all(fixture_fs::path(config) / PEL_TEST_SETTINGS_ORGANISATION);
    foundation_ = static_cast<PelorinImpl *>(pelorin::GetPelorin());
    foundation_->Reset();
  }
  void TearDown() override {
    if (velum::Application::IsInitialised()) foundation_->Terminate();
    foundation_->Reset();
  }
  PelorinImpl *foundation_ = nullptr;
};

}  // namespace velum_test

#endif
