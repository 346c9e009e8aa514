// The one diagnostic recorder of the tests: a handler for call-back 0x10000
// that copies every diagnostic into a log (safe from several threads), and
// a scoped recorder that installs it for its lifetime and puts the previous
// handler back afterwards.
#ifndef VELUM_TEST_DIAGNOSTICS_SUPPORT_H
#define VELUM_TEST_DIAGNOSTICS_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/system_ids.h"

namespace velum_test {

// One diagnostic as the handler saw it; string arguments are copied.
struct Diagnostic {
  KtStatus status;
  KtInt32 number;
  KtNat32 module;
  std::vector<KtData> cells;       // string cells still point at the reporter's text
  std::vector<std::string> texts;  // per cell: its text for string cells, else ""

  KtNat32 Nat(size_t i) const { return i < cells.size() ? cells[i].value.n32 : 0xDEADBEEFu; }
  std::string Text(size_t i) const { return i < texts.size() ? texts[i] : "<missing>"; }
};

class DiagnosticLog {
 public:
  static std::vector<Diagnostic> &Entries() {
    static std::vector<Diagnostic> entries;
    return entries;
  }
  static std::mutex &Lock() {
    static std::mutex lock;
    return lock;
  }
  static void Handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells) {
    Diagnostic d{status, number, module, {}, {}};
    for (KtInt32 i = 0; i < count; ++i) {
      d.cells.push_back(cells[i]);
      d.texts.push_back(cells[i].type == KI_TYPE_STRING && cells[i].value.str ? cells[i].value.str : "");
    }
    std::lock_guard<std::mutex> hold(Lock());
    Entries().push_back(d);
  }
  // Make the recorder the diagnostic handler; the log starts empty.
  static void Install() {
    Clear();
    ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&Handler)), 0u);
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(Lock());
    Entries().clear();
  }
  static std::vector<Diagnostic> Numbered(KtInt32 number) {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<Diagnostic> found;
    for (const Diagnostic &d : Entries())
      if (d.number == number) found.push_back(d);
    return found;
  }
  static std::vector<KtInt32> Numbers() {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<KtInt32> numbers;
    for (const Diagnostic &d : Entries()) numbers.push_back(d.number);
    return numbers;
  }
};

// Records into the log while it lives, from an empty log; the engine must
// be up. The previous handler comes back with its destruction.
class DiagnosticRecorder {
 public:
  DiagnosticRecorder() {
    saved_ = KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER);
    DiagnosticLog::Clear();
    EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&DiagnosticLog::Handler)),
              0u);
  }
  ~DiagnosticRecorder() { KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, saved_); }
  DiagnosticRecorder(const DiagnosticRecorder &) = delete;
  DiagnosticRecorder &operator=(const DiagnosticRecorder &) = delete;

  // Everything recorded so far; the caller may clear it. One thread only.
  static std::vector<Diagnostic> &Seen() { return DiagnosticLog::Entries(); }
  // The diagnostics with this number.
  std::vector<Diagnostic> With(KtInt32 number) const { return DiagnosticLog::Numbered(number); }

 private:
  void *saved_;
};

}  // namespace velum_test

#endif
