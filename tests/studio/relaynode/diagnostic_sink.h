// What the library handed the studio's diagnostic sink in this program
// (diagnostic_sink.cpp takes the sink's place).
#ifndef PEL_RELAY_DIAGNOSTIC_SINK_H
#define PEL_RELAY_DIAGNOSTIC_SINK_H

#include <string>
#include <vector>

#include "pelorin/pel_diagnostic.h"

namespace rntest {

struct Diagnostic {
  int code;
  std::wstring text;
};

// Everything said since the last call, in order; clears the record.
std::vector<Diagnostic> TakeDiagnostics();
// Waits until a text holding `fragment` has been said (left in the
// record). The guard only turns a library that never says it into a
// failure instead of a hang.
bool WaitForDiagnostic(const std::wstring &fragment, int guardSeconds = 60);

}  // namespace rntest

#endif
