// Each test's own temporary folder. Every test program carries a listener
// (temp_folder_listener.cpp, linked into each module's test executable)
// that makes a folder under TMPDIR (made with mkdtemp) before each test,
// points TMPDIR and TEST_TMPDIR at it for the test's duration, and removes
// it with everything in it when the test passes; a failed test's folder
// stays for inspection. Files a test writes go under TempFolder(), or
// anywhere TMPDIR leads (std::filesystem::temp_directory_path(),
// ::testing::TempDir(), mkstemp on a TempName, Python's tempfile).
// What serves the whole process and is made lazily during a test goes under
// VELUM_TEST_PROGRAM_TMPDIR, the program's folder (the shader table copy of
// shader_table_start.h does). CTest runs every test with TMPDIR in one
// folder of the build, and checks.temp_files fails the run when anything
// is left there.
#ifndef VELUM_TEST_TEMP_FOLDER_H
#define VELUM_TEST_TEMP_FOLDER_H

#include <string>

namespace velum_test {

// The running test's folder (the program's own outside a test); no slash at the end.
std::string TempFolder();
// A path in it: TempFolder() + "/" + name.
std::string TempName(const std::string &name);

}  // namespace velum_test

#endif
