// The diagnostic log and recorder of tests/support/diagnostics_support.h.
#include "support/diagnostics_support.h"

namespace velum_test {

// The log is handed out without its lock; a caller that shares it with reporting threads must hold
// Lock().
std::vector<Diagnostic> &DiagnosticLog::Entries() {
  static std::vector<Diagnostic> entries;
  return entries;
}

std::mutex &DiagnosticLog::Lock() {
  static std::mutex lock;
  return lock;
}

// The copy is made before the lock is taken, so the lock covers the append alone.
void DiagnosticLog::Handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells) {
  Diagnostic d{status, number, module, {}, {}};
  for (KtInt32 i = 0; i < count; ++i) {
    d.cells.push_back(cells[i]);
    // A cell without text still adds "", which keeps texts[i] in step with cells[i].
    d.texts.push_back(cells[i].type == KI_TYPE_STRING && cells[i].value.str ? cells[i].value.str : "");
  }
  std::lock_guard<std::mutex> hold(Lock());
  Entries().push_back(d);
}

// Unlike DiagnosticRecorder, this keeps no previous handler to put back.
void DiagnosticLog::Install() {
  Clear();
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&Handler)), 0u);
}

// Takes the lock itself; std::mutex is not recursive, so never call it while holding Lock().
void DiagnosticLog::Clear() {
  std::lock_guard<std::mutex> hold(Lock());
  Entries().clear();
}

// Returns copies, which a later Clear() leaves intact.
std::vector<Diagnostic> DiagnosticLog::Numbered(KtInt32 number) {
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<Diagnostic> found;
  for (const Diagnostic &d : Entries())
    if (d.number == number) found.push_back(d);
  return found;
}

std::vector<KtInt32> DiagnosticLog::Numbers() {
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<KtInt32> numbers;
  for (const Diagnostic &d : Entries()) numbers.push_back(d.number);
  return numbers;
}

DiagnosticRecorder::DiagnosticRecorder() {
  // Read before the set below, which would otherwise leave the recorder itself as the handler to
  // restore.
  saved_ = KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&DiagnosticLog::Handler)),
            0u);
}

}  // namespace velum_test
