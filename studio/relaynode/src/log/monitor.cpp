// The default session monitor: each event as a small text for the sink.
// The labels' padding is part of the text applications compare.
#include <initializer_list>
#include <string>
#include <utility>

#include "pelorin/pel_diagnostic.h"
#include "relaynode/monitor.h"

namespace pelorin {
namespace {

using Line = std::pair<const wchar_t *, std::wstring>;

// Joins every label with its value and a line end and hands the sink the whole event in a single
// call at severity 0. The string lives only until this returns, so the sink gets a pointer good
// for the call alone.
void Report(std::initializer_list<Line> lines) {
  std::wstring text;
  for (const Line &l : lines) text += std::wstring(l.first) + l.second + L"\n";
  pel_diagnostic(0, const_cast<wchar_t *>(text.c_str()));
}

// The two overloads let both kinds of object print their id through the same UIDToWString form.
std::wstring Id(const ServerSession &s) { return UIDToWString(s.GetUID()); }
std::wstring Id(const ServerTask &t) { return UIDToWString(t.GetUID()); }

}  // namespace

// `agent` is read as a zero-terminated wide string. Null stands for the server's own assignment
// and prints as "Server"; the reader passes null when the event carries no agent text.
void Monitor::TaskAssigned(ServerSession &s, ServerTask &t, void *agent) {
  Report({{L" TaskAssigned : session     = ", Id(s)},
          {L"                               task         = ", Id(t)},
          {L"                               agent        = ", agent ? static_cast<const wchar_t *>(agent) : L"Server"}});
}

void Monitor::TaskStarted(ServerSession &s, ServerTask &t, unsigned resultCount) {
  Report({{L" TaskStarted : session      = ", Id(s)},
          {L"                               task         = ", Id(t)},
          {L"                               resultCount  = ", std::to_wstring(resultCount)}});
}

// Progress makes no text by default; a monitor that wants it must override this.
void Monitor::TaskProgress(ServerSession &, ServerTask &, float) {}

void Monitor::TaskResultReady(ServerSession &s, ServerTask &t, unsigned n) {
  Report({{L" TaskResultReady : session      = ", Id(s)},
          {L"                                   task         = ", Id(t)},
          {L"                                   resultNumber = ", std::to_wstring(n)}});
}

// Reports just the size: the result bytes are neither read nor kept, so a monitor that needs them
// must override this and copy them during the call.
void Monitor::TaskResult(ServerSession &s, ServerTask &t, unsigned n, void *, unsigned size) {
  Report({{L" TaskResult : session         = ", Id(s)},
          {L"                              task            = ", Id(t)},
          {L"                              resultNumber    = ", std::to_wstring(n)},
          {L"                              result dataSize = ", std::to_wstring(size)}});
}

void Monitor::TaskCompleted(ServerSession &s, ServerTask &t) {
  Report({{L" TaskCompleted : session         = ", Id(s)},
          {L"                                 task            = ", Id(t)}});
}

void Monitor::TaskCancelled(ServerSession &s, ServerTask &t) {
  Report({{L" TaskCancelled : session         = ", Id(s)},
          {L"                                 task            = ", Id(t)}});
}

// Takes the task's id instead of a session and task object, so no session line is printed. A null
// file name prints as empty.
void Monitor::SetTaskResultFilename(const PelUID &task, const wchar_t *fileName) {
  Report({{L" TaskResultFilenane : task         = ", UIDToWString(task)},
          {L"                      filename     = ", fileName ? fileName : L""}});
}

}  // namespace pelorin
