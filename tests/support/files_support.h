// Helpers for the file and clock tests: a diagnostic recorder that replaces
// the handler for its lifetime, and a scratch folder removed afterwards.
#ifndef VELUM_TEST_FILES_SUPPORT_H
#define VELUM_TEST_FILES_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/system_ids.h"

namespace velum_test {

struct RecordedDiagnostic {
  KtStatus status;
  KtInt32 number;
  KtNat32 module;
  std::vector<KtData> cells;         // strings point into texts
  std::vector<std::string> texts;    // one per cell, the string argument or ""
};

// Records every diagnostic while it lives; the engine must be up.
class DiagnosticRecorder {
 public:
  DiagnosticRecorder() {
    saved_ = KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER);
    Seen().clear();
    EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&Handle)), 0u);
  }
  ~DiagnosticRecorder() { KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, saved_); }

  static std::vector<RecordedDiagnostic> &Seen() {
    static std::vector<RecordedDiagnostic> seen;
    return seen;
  }
  // The diagnostics with this number.
  std::vector<RecordedDiagnostic> With(KtInt32 number) const {
    std::vector<RecordedDiagnostic> out;
    for (const RecordedDiagnostic &d : Seen())
      if (d.number == number) out.push_back(d);
    return out;
  }

 private:
  static void Handle(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells) {
    RecordedDiagnostic d{status, number, module, {}, {}};
    for (KtInt32 i = 0; i < count; ++i) {
      d.cells.push_back(cells[i]);
      d.texts.push_back(cells[i].type == KI_TYPE_STRING && cells[i].value.str ? cells[i].value.str : "");
    }
    Seen().push_back(d);
  }
  void *saved_;
};

// A fresh folder under the temporary directory, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velum-files-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    EXPECT_NE(mkdtemp(buffer.data()), nullptr);
    path_ = buffer.data();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace velum_test

#endif
