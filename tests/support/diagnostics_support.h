// The one diagnostic recorder of the tests: a handler for call-back 0x10000
// that copies every diagnostic into a log (safe from several threads), and
// a scoped recorder that installs it for its lifetime and puts the previous
// handler back afterwards; and the numbers of the diagnostics that tests of
// several modules expect.
#ifndef VELUM_TEST_DIAGNOSTICS_SUPPORT_H
#define VELUM_TEST_DIAGNOSTICS_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/system_ids.h"

namespace velum_test {

constexpr KtInt32 kInvalidArgument = 1206;  // the kernel's refusal of an argument: function name
constexpr KtInt32 kBindingRefused = 1371;   // the machine's refusal of a bound function's cells: fault, function name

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
  static std::vector<Diagnostic> &Entries();
  static std::mutex &Lock();
  // The handler that records (any thread).
  static void Handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells);
  // Make the recorder the diagnostic handler; the log starts empty.
  static void Install();
  static void Clear();
  static std::vector<Diagnostic> Numbered(KtInt32 number);
  static std::vector<KtInt32> Numbers();
};

// Records into the log while it lives, from an empty log; the engine must
// be up. The previous handler comes back with its destruction.
class DiagnosticRecorder {
 public:
  DiagnosticRecorder();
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

// Blocks in use in the free lists of that id, as the free-list report
// (diagnostic 293: id, blocks in use) gives them.
inline KtNat32 FreeListBlocksInUse(KtNat32 list_id) {
  DiagnosticRecorder recorder;
  KiMemoryDiagnostic(list_id);
  KtNat32 in_use = 0;
  for (const Diagnostic &d : recorder.With(293))
    if (d.Nat(1) == (list_id & 0xFFFFu)) in_use += d.Nat(3);
  return in_use;
}

}  // namespace velum_test

#endif
