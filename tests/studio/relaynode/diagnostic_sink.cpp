// The studio's diagnostic sink, taken over for this program: the one in
// the version library discards every message, so the library's calls
// reach this definition instead (the program's own symbol comes first in
// the dynamic look-up) and the tests can read what the library said, and
// with which severity.
#include "diagnostic_sink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_said;
std::vector<rntest::Diagnostic> g_seen;

}  // namespace

namespace pelorin {

void pel_diagnostic(int code, void *text) {
  std::lock_guard<std::mutex> g(g_lock);
  g_seen.push_back({code, text ? static_cast<const wchar_t *>(text) : L""});
  g_said.notify_all();
}

}  // namespace pelorin

namespace rntest {

std::vector<Diagnostic> TakeDiagnostics() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<Diagnostic> out;
  out.swap(g_seen);
  return out;
}

bool WaitForDiagnostic(const std::wstring &fragment, int guardSeconds) {
  std::unique_lock<std::mutex> g(g_lock);
  return g_said.wait_for(g, std::chrono::seconds(guardSeconds), [&] {
    for (const Diagnostic &d : g_seen)
      if (d.text.find(fragment) != std::wstring::npos) return true;
    return false;
  });
}

}  // namespace rntest
