// The recording interpreter call (see fake_interpreter.h).
#include "support/fakes/fake_interpreter.h"

#include "ki/status.h"
#include "shaderdb/entries/interpreter_slot.h"

namespace fake_interpreter {

namespace {
// Interpret reads the status, results and action that a test set beforehand, and appends to the
// call list. All four last for the whole process until Reset, which leaves the interpreter slot as
// it is.
std::vector<Call> g_calls;
KtStatus g_status = 0;
std::vector<KtData> g_results;
std::function<void(KtNat32, KtData *)> g_action;

KtStatus Interpret(void *method, KtNat32 kind, KtData *arguments, KtData *result) noexcept {
  const int n = ArgumentCount(kind);
  g_calls.push_back({method, kind, {}, result != nullptr});
  // The call is already recorded, so a refused one still shows in Calls, with no arguments.
  // Returning here also keeps a count of -1 out of the copy below.
  if (!method || n < 0) return KI_STATUS_BAD_ARGUMENT;  // as the machine answers
  g_calls.back().arguments.assign(arguments, arguments + n);
  // Runs after the copy, so cells the action changes do not alter the recorded arguments.
  if (g_action) g_action(kind, arguments);
  // Only the value is written, so each cell keeps its type; the caller must supply at least as
  // many cells as Answer was given.
  for (size_t i = 0; result && i < g_results.size(); ++i) result[i].value = g_results[i].value;
  return g_status;
}
}  // namespace

int ArgumentCount(KtNat32 kind) {
  switch (kind) {
    case 0: case 1: return 4;
    case 9: return 3;
    case 16: return 8;
    case 19: return 2;
    case 20: return 5;
    case 18: return -1;  // not run by this interpreter
    default: return kind <= 20 ? 1 : -1;
  }
}

std::vector<Call> &Calls() { return g_calls; }

void Answer(KtStatus status, std::vector<KtData> results) {
  g_status = status;
  g_results = std::move(results);
}

void OnCall(std::function<void(KtNat32, KtData *)> action) { g_action = std::move(action); }

void Reset() {
  g_calls.clear();
  g_status = 0;
  g_results.clear();
  g_action = nullptr;
}

void Install() { kv_db_interpreter().fill(&Interpret); }
void Remove() { kv_db_interpreter().empty(&Interpret); }

}  // namespace fake_interpreter
