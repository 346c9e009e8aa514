// The listener of tests/support/temp_folder.h: a folder of the program's own
// under the TMPDIR it was started with, one inside it for each test, each
// removed when what ran in it passed. Linked whole into every module's test
// executable (an object library), so that no test can forget it; it
// registers itself before main, when GoogleTest's registry is already
// usable and no test has run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class TempFolders : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest &) override {
    program_ = Make(Base(), "velum-test-");
    if (!program_.empty()) setenv("VELUM_TEST_PROGRAM_TMPDIR", program_.c_str(), 1);
  }
  void OnTestProgramEnd(const ::testing::UnitTest &unit) override {
    Point(outer_);
    if (unit.Passed() && !program_.empty()) Remove(program_);
  }
  void OnTestStart(const ::testing::TestInfo &) override { test_ = Make(program_, "test-"); }
  void OnTestEnd(const ::testing::TestInfo &info) override {
    Point(program_);
    if (info.result() && info.result()->Passed() && !test_.empty()) Remove(test_);
    test_.clear();
  }

  // The folder the program was started with, kept to point back at.
  std::string Base() {
    const char *dir = getenv("TMPDIR");
    outer_ = dir && *dir ? dir : "/tmp";
    // CTest names the build's own folder, which only its fixture makes; a
    // program run alone (ctest in a sub-folder, by hand) makes it itself.
    std::error_code ignored;
    std::filesystem::create_directories(outer_, ignored);
    return outer_;
  }
  // A fresh folder in parent, made the temporary folder; "" when none could be made.
  static std::string Make(const std::string &parent, const char *prefix) {
    if (parent.empty()) return "";
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "no temporary folder in " << parent;
      return "";
    }
    Point(pattern);
    return pattern;
  }
  static void Point(const std::string &dir) {
    if (dir.empty()) return;
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("TEST_TMPDIR", (dir + "/").c_str(), 1);  // GoogleTest's TempDir()
  }
  static void Remove(const std::string &dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string outer_, program_, test_;
};

// Registered before main runs: the registry is a function-local static.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempFolders);
  return true;
}();

}  // namespace
