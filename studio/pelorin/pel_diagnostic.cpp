/*
** The diagnostic sink and the version queries. The shared 1024-byte text
** buffer is per thread, so two threads asking at once never see each
** other's text; the handler cell is atomic for the same reason.
*/
#include "pelorin/pel_diagnostic.h"

#include <atomic>
#include <cstring>

namespace {

constexpr char kIdentification[] = "@(#)$Id: //PELORIN/QABUILD/23/Pelorin/Version#1 $";
constexpr char kEngineKitVersion[] = "00000";
constexpr char kStudioVersion[] = "00000";

std::atomic<pelorin::DiagnosticHandler> g_handler{nullptr};

char *Buffer() {
  thread_local char buffer[1024];
  return buffer;
}

}  // namespace

namespace pelorin {

void pel_diagnostic(int, void *) {}

void pel_set_diagnostic_handler(DiagnosticHandler handler) { g_handler.store(handler); }

DiagnosticHandler pel_get_diagnostic_handler() { return g_handler.load(); }

}  // namespace pelorin

const char *pel_path() {
  char *buffer = Buffer();
  static_assert(sizeof kIdentification <= 1024);
  std::memcpy(buffer, kIdentification, sizeof kIdentification);
  // strtok's tokens: runs of "/" are one separator; the third token.
  char *save = nullptr;
  char *token = strtok_r(buffer, "/", &save);
  for (int i = 1; i < 3 && token; ++i) token = strtok_r(nullptr, "/", &save);
  if (!token) return nullptr;
  // At the buffer's start, so the next query's text replaces it.
  std::memmove(buffer, token, std::strlen(token) + 1);
  return buffer;
}

const char *pel_version(int which) {
  char *buffer = Buffer();
  const char *text = which ? kEngineKitVersion : kStudioVersion;
  std::memcpy(buffer, text, std::strlen(text) + 1);
  return buffer;
}
