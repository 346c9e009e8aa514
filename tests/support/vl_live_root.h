// A root folder that the session layer's application starts the engine
// on: the project's shader table compiled once by a first start (its
// compiled form then serves every later start of the process) and the
// message files beside it, in the program's temporary folder (a test's
// own is removed when it passes). Header only, for tests and benchmarks.
#ifndef VELUM_TEST_VL_LIVE_ROOT_H
#define VELUM_TEST_VL_LIVE_ROOT_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ki/bringup.h"
#include "support/shader_table_start.h"
#include "velum/vl_bringup.h"

namespace velum_test {

class VlLiveRoot {
 public:
  VlLiveRoot() {
    namespace fs = std::filesystem;
    const char *program = getenv("VELUM_TEST_PROGRAM_TMPDIR");
    const fs::path base = program && *program ? fs::path(program) : fs::temp_directory_path();
    std::string pattern = (base / "vl_root_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    path_ = fs::canonical(pattern).string();
    KiInitialisePassive(nullptr, nullptr);
    const KtNat32 flags = ShaderTableStart(0x40);
    KiInitialiseSesMan(flags, path_.c_str());
    VLTerminateSessionManager();
    std::error_code e;
    const fs::path tables = shader_table_detail::Folder().path();
    fs::copy_file(tables / "shaders.lob", fs::path(path_) / "shaders.lob", e);
    fs::copy(tables / "english_uk", fs::path(path_) / "english_uk", fs::copy_options::recursive, e);
  }
  ~VlLiveRoot() {
    std::error_code e;
    std::filesystem::remove_all(path_, e);
  }
  VlLiveRoot(const VlLiveRoot &) = delete;
  VlLiveRoot &operator=(const VlLiveRoot &) = delete;
  // Empty when the folder could not be made.
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velum_test

#endif
