// A recording stand-in for the plug-ins module's bytecode interpreter call,
// put in the shader database's interpreter slot by Install: every call is
// kept (method, method kind, the argument cells the kind takes, the result
// cells given), and a test sets the status it answers and the words it
// leaves in the result cells. Not thread-safe; reset it per test.
#ifndef VELUM_TEST_FAKE_INTERPRETER_H
#define VELUM_TEST_FAKE_INTERPRETER_H

#include <functional>
#include <vector>

#include "ki/types.h"

namespace fake_interpreter {

struct Call {
  void *method;
  KtNat32 kind;
  std::vector<KtData> arguments;  // as the kind takes them
  bool had_result;
};

// Argument cells of a method kind; -1 for a kind the interpreter refuses.
int ArgumentCount(KtNat32 kind);

std::vector<Call> &Calls();
// What the next calls answer, and the result words they leave (kind 2 fills three cells).
void Answer(KtStatus status, std::vector<KtData> results = {});
// Runs during each accepted call, with the argument cells as handed over.
void OnCall(std::function<void(KtNat32 kind, KtData *arguments)> action);
void Reset();
// Fills the shader database's interpreter slot with the recording call;
// Remove empties it again (a plug-ins module's own call stays).
void Install();
void Remove();

}  // namespace fake_interpreter

#endif
