// Points a session-manager start at the project's own shader table, as an
// installed product finds it in its data folder. The table texts
// (data/shaders/*.dat) are copied once per process into a private folder,
// removed when the process ends; the first start compiles them there
// (start flag 4) and every later start loads the compiled file written
// beside them. Header only and free of the test framework, so fuzz targets
// and benchmarks use it as the tests do:
//   KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40));
// Call it after the engine has started and before each start.
#ifndef VELUM_TEST_SHADER_TABLE_START_H
#define VELUM_TEST_SHADER_TABLE_START_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ki/control.h"
#include "ki/sesman_ids.h"
#include "ki/types.h"

#ifndef VELUM_SHADER_TABLE_SOURCE
#error "VELUM_SHADER_TABLE_SOURCE must name the folder of the shader table texts"
#endif

namespace velum_test {

namespace shader_table_detail {

// The process's copy of the table texts; empty when it could not be made.
class TableFolder {
 public:
  TableFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velum_shaders_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(VELUM_SHADER_TABLE_SOURCE, error))
      if (entry.path().extension() == ".dat")
        std::filesystem::copy_file(entry.path(), std::filesystem::path(pattern) / entry.path().filename(), error);
    if (!error) path_ = pattern;
    else std::filesystem::remove_all(pattern, error);
  }
  ~TableFolder() {
    std::error_code error;
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, error);  // not from forked children
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = getpid();
};

}  // namespace shader_table_detail

// Sets the session manager's table file (control KI_CONTROL_SESMAN_CUSTOM_SHADERS)
// to the compiled table when it exists, else to the text; returns flags
// with the compile flag added in the second case.
inline KtNat32 ShaderTableStart(KtNat32 flags) {
  static const shader_table_detail::TableFolder folder;
  if (folder.path().empty()) return flags;  // the start then reports the missing table
  const std::string compiled = folder.path() + "/shaders.lob";
  const bool have = access(compiled.c_str(), R_OK) == 0;
  const std::string file = have ? compiled : folder.path() + "/shaders.dat";
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = file.c_str();  // the control keeps a copy
  KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell);
  return have ? flags : flags | 0x4u;
}

}  // namespace velum_test

#endif
