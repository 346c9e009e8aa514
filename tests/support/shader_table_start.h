// Points a session-manager start at the project's own shader table and
// message files, as an installed product finds them in its data folder.
// The table texts (data/shaders/*.dat) and the locale folders beside them
// (data/english_uk/) are copied once per process into a private folder,
// removed when the process ends; every start compiles the table there
// afresh (start flag 4): a compile marks the entries whose prototypes are
// not registered yet as disabled, so a compiled file kept from an earlier
// start would carry that start's prototypes into the next (and compiling
// costs no more than loading). The folder is added to the data search list, so a
// test may still name a data directory of its own. Header only and free of the test framework, so fuzz targets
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
#include "ki/sesman_files.h"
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
    // In a test program, the program's own temporary folder: each test's is
    // removed when it passes, while this copy serves the whole process.
    const char *program = getenv("VELUM_TEST_PROGRAM_TMPDIR");
    const std::filesystem::path base = program && *program ? program : std::filesystem::temp_directory_path();
    std::string pattern = (base / "velum_shaders_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(VELUM_SHADER_TABLE_SOURCE, error))
      if (entry.path().extension() == ".dat")
        std::filesystem::copy_file(entry.path(), std::filesystem::path(pattern) / entry.path().filename(), error);
    const std::filesystem::path data = std::filesystem::path(VELUM_SHADER_TABLE_SOURCE).parent_path();
    for (const char *locale : {"english_uk"})
      if (!error)
        std::filesystem::copy(data / locale, std::filesystem::path(pattern) / locale,
                              std::filesystem::copy_options::recursive, error);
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

inline const TableFolder &Folder() {
  static const TableFolder folder;
  return folder;
}

}  // namespace shader_table_detail

// Lets the next start find the project's message files without touching
// the table settings; ShaderTableStart does this too.
inline void MessageFilesStart() {
  const std::string &folder = shader_table_detail::Folder().path();
  if (!folder.empty()) kv_sn_file_context_modify_path(0, folder.c_str(), 1, nullptr);  // a known folder is not added again
}

// Sets the session manager's table file (control KI_CONTROL_SESMAN_CUSTOM_SHADERS)
// to the text, with the compile flag added to the flags returned (the
// compile writes a new compiled file beside it), and lets the start find
// the message files.
inline KtNat32 ShaderTableStart(KtNat32 flags) {
  const shader_table_detail::TableFolder &folder = shader_table_detail::Folder();
  if (folder.path().empty()) return flags;  // the start then reports the missing files
  MessageFilesStart();
  unlink((folder.path() + "/shaders.lob").c_str());  // a compile makes it new, never over an old one
  const std::string file = folder.path() + "/shaders.dat";
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = file.c_str();  // the control keeps a copy
  KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell);
  return flags | 0x4u;
}

}  // namespace velum_test

#endif
