// The agent log file and the diagnostic relay of log lines.
#include "log/message_callback.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "pelorin/pel_diagnostic.h"
#include "relaynode/pel_uid.h"

namespace pelorin {

char *MessageCallback::TimeStamp(char *buffer, std::size_t size) {
  if (!buffer || size < 28) return nullptr;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  time_t secs = now.tv_sec;
  char c[32];
  if (!::ctime_r(&secs, c)) return nullptr;
  // "Www Mmm dd hh:mm:ss yyyy\n" -> "Www Mmm dd yyyy hh:mm:ss.uuuuuu"
  char year[5] = {c[20], c[21], c[22], c[23], 0};
  char time[9];
  std::memcpy(time, c + 11, 8);
  time[8] = 0;
  std::memcpy(buffer, c, 11);
  std::snprintf(buffer + 11, size - 11, "%s %s.%06ld", year, time, static_cast<long>(now.tv_usec));
  return buffer;
}

void MessageCallback::Append(const std::string &line) {
  std::string path = WStringToString(path_);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // skipped silently
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

void MessageCallback::StartLogFile(const wchar_t *path, const wchar_t *name) {
  std::lock_guard<std::mutex> g(lock_);
  if (open_ || !path) return;
  open_ = true;
  path_ = path;
  if (name) name_ = WStringToString(name);
  char stamp[32];
  TimeStamp(stamp, sizeof stamp);
  Append(std::string(stamp) + "," + name_ + ",STARTUP,\"Open log\"\n");
}

void MessageCallback::StopLogFile() {
  std::lock_guard<std::mutex> g(lock_);
  if (open_) {
    char stamp[32];
    TimeStamp(stamp, sizeof stamp);
    Append(std::string(stamp) + "," + name_ + ",SHUTDOWN,\"Close log\"\n");
  }
  open_ = false;
}

static const char *PriorityWord(unsigned long p) {
  switch (p) {
    case LM_TRACE: return "TRACE";
    case LM_DEBUG: return "DEBUG";
    case LM_INFO: return "INFO";
    case LM_NOTICE: return "NOTICE";
    case LM_WARNING: return "WARNING";
    case LM_STARTUP: return "STARTUP";
    case LM_ERROR: return "ERROR";
    case LM_CRITICAL: return "CRITICAL";
    default: return "UNKNOWN";
  }
}

void MessageCallback::log(ACE_Log_Record &record) {
  std::lock_guard<std::mutex> g(lock_);
  char stamp[32];
  TimeStamp(stamp, sizeof stamp);
  unsigned long p = record.type();  // the priority bit (priority() is its logarithm)
  std::string msg = record.msg_data() ? record.msg_data() : "";
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  if (p & kDiagnosticMask) {
    int severity = (p == LM_ERROR || p == LM_CRITICAL) ? 2 : p == LM_WARNING ? 1 : 0;
    // Appended in place: g++ 12 at -O3 takes "literal" + string for an
    // overlapping copy (-Wrestrict).
    std::string text = "[";
    text.append(stamp).append("] ").append(msg);
    std::wstring wide(text.begin(), text.end());  // log texts are escaped ASCII or UTF-8 bytes
    pel_diagnostic(severity, const_cast<wchar_t *>(wide.c_str()));
  }
  if (open_ && (p & kFileMask))
    Append(std::string(stamp) + "," + name_ + "," + PriorityWord(p) + ",\"" + msg + "\"\n");
}

namespace {
// The library's own threads (reader, agent) log to their connection's
// writer; ACE's flags are process-wide, so they are left alone and an
// application thread's lines go where its ACE log object sends them.
thread_local MessageCallback *t_writer = nullptr;
}  // namespace

void rn_log(ACE_Log_Priority priority, const std::string &text) {
  if (t_writer) {
    ACE_Log_Record record(priority, ACE_OS::time(nullptr), static_cast<long>(ACE_OS::getpid()));
    record.msg_data(text.c_str());
    t_writer->log(record);
    return;
  }
  ACE_Log_Msg::instance()->log(priority, ACE_TEXT("%s\n"), text.c_str());
}

void rn_install_log_writer(MessageCallback *writer) { t_writer = writer; }

}  // namespace pelorin
