// The agent's side of the library: running an agent on a connection,
// its notifications and its resource requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "agent/command_handler.h"
#include "connection/server_connection.h"

namespace pelorin {
namespace {

std::string Id(const PelUID &id) { return WStringToString(UIDToWString(id)); }
std::string Text(const void *t) { return wire::Escape(t ? static_cast<const wchar_t *>(t) : L""); }

}  // namespace

Agent::~Agent() = default;
int Agent::Initialise() { return 0; }
int Agent::Terminate() { return 0; }

void Agent::NotifyTaskStarting(const PelUID &s, const PelUID &t, unsigned expected) {
  rn_log(LM_DEBUG, "Notify server that task " + Id(t) + " is starting, with " + std::to_string(expected) +
                       " result(s) expected");
  if (handler_) handler_->NotifyTaskStarting(s, t, expected);
}

void Agent::NotifyTaskProgress(const PelUID &s, const PelUID &t, float progress) {
  if (handler_) handler_->NotifyTaskProgress(s, t, progress);
}

void Agent::NotifyTaskFinished(const PelUID &s, const PelUID &t) {
  rn_log(LM_DEBUG, "Notify server that task " + Id(t) + " has finished");
  if (handler_) handler_->NotifyTaskFinished(s, t);
}

void Agent::NotifyResultAvailable(const PelUID &s, const PelUID &t, unsigned number, void *data, unsigned size,
                                  int owned) {
  rn_log(LM_DEBUG, "Sending result " + std::to_string(number) + " for task " + Id(t) + " to server");
  if (handler_) handler_->NotifyResult(s, t, static_cast<char *>(data), size, owned != 0);
  else if (owned) delete[] static_cast<char *>(data);  // nobody will store it
}

void Agent::NotifyResultAvailable(const PelUID &s, const PelUID &t, unsigned number, void *fileName, int owned) {
  rn_log(LM_DEBUG, "Sending result " + std::to_string(number) + " for task " + Id(t) + " to server");
  if (handler_) handler_->NotifyResultFile(s, t, number, static_cast<const wchar_t *>(fileName), owned != 0);
}

int Agent::RequestResource(const PelUID &s, void *name, void *path) {
  if (!handler_) return 34;
  FileResourceHandler file(static_cast<const wchar_t *>(path));
  handler_->SendResourceRequest(s, static_cast<const wchar_t *>(name), &file);
  std::string what = "Request for resource " + Id(s) + " | '" + Text(name) + "'";
  rn_log(LM_DEBUG, what + " sent to server");
  if (file.Wait() == ResourceHandler::NotAvailable) {
    rn_log(LM_ERROR, what + " failed - not available");
    return 2;
  }
  rn_log(LM_DEBUG, what + " succeeded - written to '" + Text(path) + "'");
  return 0;
}

ResourceHandler::~ResourceHandler() = default;

bool ResourceHandler::SetResource(unsigned size, const void *data) {
  data_ = data;
  size_ = size;
  return true;
}

void ResourceHandler::SetStatus(ResourceStatus status) {
  std::lock_guard<std::mutex> g(lock_);
  status_ = status;
  changed_.notify_all();  // under the lock: the waiter may free this object once it sees the status
}

ResourceHandler::ResourceStatus ResourceHandler::Wait() {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [&] { return status_ != Waiting; });
  return status_;
}

bool FileResourceHandler::SetResource(unsigned size, const void *data) {
  ResourceHandler::SetResource(size, data);
  if (!data || size == 0) {
    rn_log(LM_ERROR, "Cannot write resource to file - no resource data present");
    return false;
  }
  // The caller's own path only; written beside it, then renamed over it.
  std::string path = WStringToString(path_);
  std::string temp = path + ".part" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (path.empty() || fd < 0) {
    if (fd >= 0) ::close(fd);
    rn_log(LM_ERROR, "Cannot open resource file '" + wire::Escape(path_) + "' for writing");
    return false;
  }
  const char *p = static_cast<const char *>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  bool ok = left == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    rn_log(LM_ERROR, "Error attempting to write resource to file");
    return false;
  }
  return true;
}

int ServerConnection::RunAgent(Agent &agent, void *logPath) {
  if (Agent *current = handler_.CurrentAgent()) StopAgent(*current);
  if (logPath) log_writer_->StartLogFile(static_cast<const wchar_t *>(logPath), L"agent");
  handler_.wait();  // the last agent's thread, if it ended on its own
  handler_.msg_queue()->flush();
  if (IsValid()) handler_.msg_queue()->activate();
  handler_.SetAgent(&agent);
  handler_.activate(THR_NEW_LWP | THR_JOINABLE, 1);
  wire::Header h;
  h.type = wire::AgentRegistration;
  std::vector<unsigned char> name = wire::EncodeText(agent.GetAgentName(), false);
  h.length = static_cast<uint32_t>(name.size());
  if (send_packet(h, name.data()) != 0) Disconnect();
  handler_.wait();
  handler_.SetAgent(nullptr);
  return IsConnected() ? 0 : -1;
}

void ServerConnection::StopAgent(const Agent &agent) {
  if (handler_.CurrentAgent() != &agent) return;
  handler_.QueueHangUp();
  handler_.WaitForRunningStatusToBe(false);
  log_writer_->StopLogFile();
}

}  // namespace pelorin
