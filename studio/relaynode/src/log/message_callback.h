// The connection's log writer: installed as the ACE log callback of the
// reader and agent threads, it appends every line to the log file while
// one is open (O_APPEND|O_NOFOLLOW, created 0600) and passes information,
// warnings and errors to the studio's diagnostic sink. One mutex guards
// it, so lines of several threads interleave whole. Private to the
// library (holds ACE).
#ifndef RN_LOG_MESSAGE_CALLBACK_H
#define RN_LOG_MESSAGE_CALLBACK_H

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>
#include <ace/OS_NS_time.h>
#include <ace/OS_NS_unistd.h>

#include <mutex>
#include <string>

namespace pelorin {

class MessageCallback : public ACE_Log_Msg_Callback {
public:
  ~MessageCallback() override = default;
  void log(ACE_Log_Record &record) override;
  void StartLogFile(const wchar_t *path, const wchar_t *name);
  void StopLogFile();
  // 31 characters and a terminator; null (nothing written) below 28 bytes.
  static char *TimeStamp(char *buffer, std::size_t size);

  static constexpr unsigned kFileMask = 510;        // LM_TRACE .. LM_CRITICAL
  static constexpr unsigned kDiagnosticMask = 424;  // LM_INFO, LM_WARNING, LM_ERROR, LM_CRITICAL

private:
  void Append(const std::string &line);  // under lock_
  std::mutex lock_;
  bool open_ = false;
  std::wstring path_;
  std::string name_ = "unknown";
};

// One log line at a priority on the calling thread's ACE log object.
void rn_log(ACE_Log_Priority priority, const std::string &text);
// Sends the calling thread's lines to `writer` (null: to the thread's
// ACE log object, by default the standard error stream).
void rn_install_log_writer(MessageCallback *writer);

}  // namespace pelorin

#endif
