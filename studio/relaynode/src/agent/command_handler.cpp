// The agent thread: the server's commands in order, the agent's
// operations, its results and its reports.
#include "agent/command_handler.h"

#include <algorithm>
#include <cstdio>

#include <QtEndian>

#include "connection/server_connection.h"

namespace pelorin {
namespace {

std::string Id(const PelUID &id) { return WStringToString(UIDToWString(id)); }

std::string Fmt(const char *format, unsigned long v) {
  char b[160];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace

AgentCommandHandler::AgentCommandHandler() : store_(new ResultsStore) {
  msg_queue()->high_water_mark(kHighWater);
  msg_queue()->low_water_mark(kHighWater);
}

AgentCommandHandler::~AgentCommandHandler() {
  msg_queue()->flush();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (agent_) agent_->handler_ = nullptr;
  }
  delete store_;
}

ACE_Message_Block *AgentCommandHandler::NewCommandBlock(std::size_t bytes) {
  return new ACE_Message_Block(bytes < kMinCharge ? kMinCharge : bytes);
}

void AgentCommandHandler::SetAgent(Agent *agent) {
  if (agent) {  // a new run: its own marks, before its thread or a command
    std::lock_guard<std::mutex> g(peak_lock_);
    peak_bytes_ = peak_count_ = 0;
    waited_ = false;
  }
  std::lock_guard<std::mutex> g(lock_);
  agent_ = agent;
  if (agent) agent->handler_ = this;
}

Agent *AgentCommandHandler::CurrentAgent() {
  std::lock_guard<std::mutex> g(lock_);
  return agent_;
}

void AgentCommandHandler::SetRunningStatus(bool running) {
  std::lock_guard<std::mutex> g(lock_);
  running_ = running;
  changed_.notify_all();
}

void AgentCommandHandler::WaitForRunningStatusToBe(bool running) {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [&] { return running_ == running; });
}

void AgentCommandHandler::QueueHangUp() {
  ACE_Message_Block *b = new ACE_Message_Block(0, ACE_Message_Block::MB_HANGUP);
  if (putq(b) == -1) b->release();
}

void AgentCommandHandler::Abort() { msg_queue()->deactivate(); }

bool AgentCommandHandler::QueueCommand(ACE_Message_Block *block) {
  if (msg_queue()->is_full()) {
    bool first;
    {
      std::lock_guard<std::mutex> g(peak_lock_);
      first = !waited_;
      waited_ = true;
    }
    if (first)  // once a run: a flood makes many short waits
      rn_log(LM_WARNING, "Agent command queue full (" + std::to_string(kHighWater) +
                             " bytes) - reading paused until the agent catches up");
  }
  if (putq(block) == -1) {
    block->release();
    return false;
  }
  std::size_t bytes = msg_queue()->message_bytes(), count = msg_queue()->message_count();
  std::lock_guard<std::mutex> g(peak_lock_);
  peak_bytes_ = std::max(peak_bytes_, bytes);
  peak_count_ = std::max(peak_count_, count);
  return true;
}

int AgentCommandHandler::svc() {
  if (connection_) rn_install_log_writer(connection_->LogWriter());
  Agent *agent = CurrentAgent();
  if (agent) agent->Initialise();
  SetRunningStatus(true);
  for (;;) {
    ACE_Message_Block *b = nullptr;
    if (getq(b) == -1) break;
    if (b->msg_type() == ACE_Message_Block::MB_HANGUP) {
      b->release();
      break;
    }
    bool go = Dispatch(b);
    b->release();
    if (!go) break;
  }
  std::string peak;
  {
    std::lock_guard<std::mutex> g(peak_lock_);
    peak = std::to_string(peak_count_) + " commands, " + std::to_string(peak_bytes_) + " bytes";
  }
  rn_log(LM_INFO, "Agent command queue peak: " + peak + " (limit " + std::to_string(kHighWater) + " bytes)");
  rn_log(LM_INFO, "Agent finished running");
  if (agent) agent->Terminate();
  SetRunningStatus(false);
  rn_install_log_writer(nullptr);
  return 0;
}

bool AgentCommandHandler::Dispatch(ACE_Message_Block *b) {
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(b->rd_ptr());
  wire::Header h = wire::GetHeader(raw);
  const unsigned char *payload = raw + wire::kHeaderSize;
  Agent *agent = CurrentAgent();
  const PelUID &s = h.first, &t = h.second;
  try {
    switch (h.type) {
      case wire::SetSessionData: {
        wire::Counted c;
        wire::DecodeCounted(payload, h.length, c);  // checked by the reader
        rn_log(LM_DEBUG, "Calling Agent::SetSessionData : sessionID = " + Id(s) + ", data size = " +
                             std::to_string(c.size) + " bytes, data type = '" + wire::Escape(c.text) + "'");
        int r = agent ? agent->SetSessionData(s, c.data, c.size, c.text.c_str()) : 0;
        if (r) {
          rn_log(LM_ERROR, Fmt("Agent::SetSessionData returned error : %lx", static_cast<unsigned>(r)));
          SendFailure(h.type, s, t, static_cast<uint32_t>(r));
          connection_->Disconnect();
        }
        break;
      }
      case wire::RunTask: {
        wire::Counted c;
        wire::DecodeCounted(payload, h.length, c);
        connection_->send_packet(wire::MakeHeader(wire::TaskAccepted, s, t), nullptr);
        rn_log(LM_TRACE, "Calling Agent::ExecuteTask : taskID = " + Id(t) + ", data = '" + wire::Escape(c.text) +
                             "', " + std::to_string(h.length) + " bytes");
        int r = agent ? agent->ExecuteTask(t, c.data, c.size, c.text.c_str()) : 0;
        if (r) {
          rn_log(LM_ERROR, Fmt("Agent::ExecuteTask returned error : %lx", static_cast<unsigned>(r)));
          SendFailure(h.type, s, t, static_cast<uint32_t>(r));
          connection_->Disconnect();
        }
        connection_->send_packet(wire::MakeHeader(wire::AgentReady, s, t), nullptr);
        break;
      }
      case wire::SendResult: {
        unsigned n = h.argument;
        rn_log(LM_TRACE, "Processing request to send result " + std::to_string(n) + " for task = " + Id(t) + ")");
        unsigned size = store_->GetResultSize(t, n);
        if (size == 0) {
          rn_log(LM_ERROR, "Result " + std::to_string(n) + " for task " + Id(t) + " does not exist");
          SendFailure(h.type, s, t, 0x402);
          connection_->Disconnect();
          break;
        }
        std::unique_ptr<char[]> buf(new char[size]);
        if (store_->GetResult(t, n, buf.get(), size) == size) {
          wire::Header out = wire::MakeHeader(wire::TaskResult, s, t, n);
          out.length = size;
          if (connection_->send_packet(out, buf.get()) == 0)
            rn_log(LM_TRACE, "Sent result " + std::to_string(n) + " for task " + Id(t));
        }
        break;
      }
      case wire::DiscardResults:
        rn_log(LM_TRACE, "Destroy temporary result store for task = " + Id(t) + ")");
        store_->DestroyResults(t);
        break;
      case wire::ResourceData: {
        wire::Counted c;
        wire::DecodeCounted(payload, h.length, c);
        rn_log(LM_DEBUG, "Calling Agent::SetResourceData : sessionID = " + Id(s) + ", name = " +
                             wire::Escape(c.text) + ", data size = " + std::to_string(c.size) + " bytes");
        int r = agent ? agent->SetResourceData(s, c.text.c_str(), c.data, c.size) : 0;
        if (r)
          rn_log(LM_WARNING, "Agent::SetResourceData (" + wire::Escape(c.text) + ") returned error : " +
                                 Fmt("%lx", static_cast<unsigned>(r)));
        break;
      }
      case wire::CancelTask: rn_log(LM_TRACE, "Cancel task " + Id(t) + ")"); break;
      default: rn_log(LM_ERROR, Fmt("Unknown messageID received %lx", h.type)); break;
    }
  } catch (...) {
    const char *what = h.type == wire::SetSessionData ? "  An unrecoverable error occurred in Agent::SetSessionData - restarting agent"
                     : h.type == wire::RunTask ? "  An unrecoverable error occurred in Agent::ExecuteTask - restarting agent"
                     : h.type == wire::ResourceData ? "  An unrecoverable error occurred in Agent::SetResourceData - restarting agent"
                     : h.type == wire::CancelTask ? "  An unrecoverable error occurred in Agent::CancelTask - restarting agent"
                                                  : nullptr;
    rn_log(LM_CRITICAL, what ? std::string(what)
                             : Fmt("  An unrecoverable error occurred (%lx) - restarting agent", h.type));
    SendFailure(h.type, s, t, 0x202);
    connection_->Disconnect();
    return false;
  }
  return true;
}

bool AgentCommandHandler::Reachable(const char *failureText) {
  if (!connection_) return false;
  if (connection_->CheckAlive(true)) return true;
  rn_log(LM_ERROR, failureText);
  return false;
}

void AgentCommandHandler::NotifyTaskStarting(const PelUID &s, const PelUID &t, unsigned expected) {
  if (Reachable("Unable to connect to HubServer"))
    connection_->send_packet(wire::MakeHeader(wire::TaskStarting, s, t, expected), nullptr);
}

void AgentCommandHandler::NotifyTaskProgress(const PelUID &s, const PelUID &t, float progress) {
  if (!Reachable("Unable to connect to HubServer")) return;
  wire::Header h = wire::MakeHeader(wire::TaskProgress, s, t);
  std::vector<unsigned char> p = wire::EncodeFloat(progress);
  h.length = 4;
  connection_->send_packet(h, p.data());
}

void AgentCommandHandler::NotifyTaskFinished(const PelUID &s, const PelUID &t) {
  if (Reachable("Unable to connect to server"))
    connection_->send_packet(wire::MakeHeader(wire::TaskFinished, s, t, store_->GetResultCount(t)), nullptr);
}

void AgentCommandHandler::NotifyResult(const PelUID &s, const PelUID &t, char *data, unsigned size, bool owned) {
  if (!connection_) return;
  unsigned n = store_->AddResult(t, data, size, owned);
  if (!Reachable("Unable to connect to HubServer") || size == 0) return;
  wire::Header h = wire::MakeHeader(wire::TaskResult, s, t, n);
  h.length = size;
  connection_->send_packet(h, data);
}

void AgentCommandHandler::NotifyResultFile(const PelUID &s, const PelUID &t, unsigned number, const wchar_t *file,
                                           bool owned) {
  if (!connection_) return;
  unsigned n = store_->AddResult(t, file, owned);
  if (!Reachable("Unable to connect to HubServer")) return;
  unsigned size = store_->GetResultSize(t, n);
  if (size == 0) return;
  std::unique_ptr<char[]> buf(new char[size]);
  if (store_->GetResult(t, n, buf.get(), size) != size) return;
  wire::Header h = wire::MakeHeader(wire::TaskResult, s, t, number);
  h.length = size;
  connection_->send_packet(h, buf.get());
}

void AgentCommandHandler::SendFailure(uint32_t type, const PelUID &s, const PelUID &t, uint32_t code) {
  if (!connection_) return;
  wire::Header h = wire::MakeHeader(wire::AgentFailure, s, t);
  unsigned char p[8];
  qToLittleEndian<quint32>(type, p);
  qToLittleEndian<quint32>(code, p + 4);
  h.length = 8;
  connection_->send_packet(h, p);
}

bool AgentCommandHandler::SendResourceRequest(const PelUID &s, const wchar_t *name, ResourceHandler *handler) {
  if (!connection_ || !Reachable("Unable to connect to server")) {
    handler->SetStatus(ResourceHandler::NotAvailable);
    return false;
  }
  std::wstring key = UIDToWString(s) + L"|" + (name ? name : L"");
  if (!connection_->AddPending(key, handler)) {
    handler->SetStatus(ResourceHandler::NotAvailable);
    return false;
  }
  wire::Header h = wire::MakeHeader(wire::ResourceRequest, s, PelUID());
  std::vector<unsigned char> p = wire::EncodeText(name, false);
  h.length = static_cast<uint32_t>(p.size());
  if (connection_->send_packet(h, p.data()) != 0) {
    connection_->RemovePending(handler);
    handler->SetStatus(ResourceHandler::NotAvailable);
    return false;
  }
  return true;
}

}  // namespace pelorin
