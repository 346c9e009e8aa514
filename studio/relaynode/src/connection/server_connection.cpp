// Connecting, the hello, sending, sessions, monitors and reconnection.
#include "connection/server_connection.h"

#include <ace/ACE.h>
#include <ace/Init_ACE.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "sessions/session.h"

namespace pelorin {
namespace {

std::string Hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
  return b;
}

}  // namespace

ServerConnection::ServerConnection(const wchar_t *host, unsigned short port, unsigned timeout)
    : host_(WStringToString(host ? host : L"")), port_(port) {
  handler_.SetConnection(this);
  ACE::init();
  log_writer_ = std::make_unique<MessageCallback>();
  limits_ = wire::LimitsFromEnvironment();
  tls_ = TlsSettings::FromEnvironment();
  Connect(timeout);
}

ServerConnection::~ServerConnection() {
  BeginClose();
  if (connected_) Disconnect();
  wait();  // the reader
  handler_.wait();
  handler_.SetConnection(nullptr);
  rn_install_log_writer(nullptr);
  log_writer_.reset();
  ACE::fini();
}

std::shared_ptr<Transport> ServerConnection::CurrentTransport() {
  std::lock_guard<std::mutex> g(transport_lock_);
  return transport_;
}

bool ServerConnection::Connect(unsigned timeout) {
  {
    std::unique_lock<std::mutex> g(state_lock_);
    if (reader_running_) {  // a reader of the last connection is still ending
      g.unlock();
      Disconnect();
    }
  }
  handler_.Abort();  // a reader waiting on the agent's full queue lets go
  wait();
  if (closing_) return false;
  if (!tls_.plaintext && !tls_.problem.empty()) {  // nothing is sent without our own credentials
    last_problem_ = tls_.problem;
    rn_log(LM_ERROR, "Connection to " + host_ + ":" + std::to_string(port_) + " refused - " + tls_.problem);
    connected_ = false;
    return false;
  }
  ACE_INET_Addr addr;
  if (host_.empty() || addr.set(port_, host_.c_str()) != 0) {
    connected_ = false;
    return false;
  }
  ACE_SOCK_Stream stream;
  ACE_SOCK_Connector connector;
  ACE_Time_Value limit(timeout / 1000, (timeout % 1000) * 1000);
  if (connector.connect(stream, addr, timeout ? &limit : nullptr) != 0) {
    connected_ = false;
    return false;
  }
  int fd = stream.get_handle();
  stream.set_handle(ACE_INVALID_HANDLE);  // the transport owns it now
  std::string why;
  std::shared_ptr<Transport> t = Transport::Open(fd, host_, tls_, static_cast<int>(limits_.helloTimeoutMs), why);
  if (!t) {
    last_problem_ = why;
    rn_log(LM_ERROR, "Connection to " + host_ + ":" + std::to_string(port_) + " refused - " + why);
    connected_ = false;
    return false;
  }
  if (tls_.plaintext)
    rn_log(LM_WARNING, "Connection to " + host_ + ":" + std::to_string(port_) +
                           " is plain TCP (RELAYNODE_PLAINTEXT=1): nothing is authenticated or private");
  {
    std::lock_guard<std::mutex> g(transport_lock_);
    transport_ = t;
  }
  connected_ = true;
  accepted_ = false;
  wire::Header hello;
  hello.type = wire::Hello;
  std::vector<unsigned char> text = wire::EncodeText(registration_.c_str(), false);
  hello.length = static_cast<uint32_t>(text.size());
  if (send_packet(hello, text.data()) != 0) {
    Disconnect();
    return false;
  }
  // Exactly 48 bytes within the limit, else the hello is not accepted.
  unsigned char raw[wire::kHeaderSize];
  int ms = static_cast<int>(limits_.helloTimeoutMs);
  Transport::Result r = t->Read(raw, sizeof raw, ms, ms);
  wire::Header reply;
  reply.type = wire::VersionMismatch;
  if (r == Transport::Ok) reply = wire::GetHeader(raw);
  if (r == Transport::Ok && reply.length) {  // a reply carries nothing: any payload is read and dropped
    if (reply.length > limits_.maxLength) {
      r = Transport::Failed;
    } else {
      std::vector<unsigned char> skip(reply.length);
      r = t->Read(skip.data(), skip.size(), ms, ms);
    }
  }
  if (r == Transport::Ok && reply.type == wire::HelloAccepted) {
    {
      std::lock_guard<std::mutex> g(state_lock_);
      reader_running_ = true;
    }
    {
      std::lock_guard<std::mutex> g(pending_lock_);
      pending_closed_ = false;
    }
    handler_.msg_queue()->activate();
    accepted_ = true;
    if (activate(THR_NEW_LWP | THR_JOINABLE, 1) != 0) {
      accepted_ = false;
      ReaderEnded();
    }
  } else if (r == Transport::Ok && reply.type == wire::VersionMismatch) {
    rn_log(LM_ERROR, "Server is reporting version mis-match - connection aborted.");
  } else if (r == Transport::TimedOut) {
    rn_log(LM_ERROR, "Server is reporting version mis-match - connection aborted.");
  } else if (r != Transport::Ok) {
    rn_log(LM_ERROR, "Server closed the connection before its reply to the hello was whole - connection aborted.");
  }
  return connected_;
}

int ServerConnection::Disconnect() {
  std::shared_ptr<Transport> t;
  {
    std::lock_guard<std::mutex> g(transport_lock_);
    t.swap(transport_);
  }
  if (t) t->Close();  // the reader still holds it, and lets it go when it ends
  connected_ = false;
  accepted_ = false;
  return 0;
}

void ServerConnection::DropTransport(const std::shared_ptr<Transport> &t) {
  {
    std::lock_guard<std::mutex> g(transport_lock_);
    if (transport_ == t) transport_.reset();  // a reconnection's own is left alone
  }
  connected_ = false;
  accepted_ = false;
  t->Close();
}

int ServerConnection::SendFrame(const CommsPacketHeader &header, const std::vector<const void *> &parts,
                                const std::vector<std::size_t> &sizes, const char *dataFailure) {
  // The header and the parts' first bytes go out as one write, up to one
  // TLS record's worth: a small message is one record and one system call,
  // not one a part.
  constexpr std::size_t kGather = 16 << 10;
  unsigned char gathered[kGather];
  wire::PutHeader(header, gathered);
  std::size_t n = wire::kHeaderSize, part = 0, done = 0;  // done: bytes of parts[part] gathered
  for (; part < parts.size() && n < kGather; ++part, done = 0) {
    done = std::min(sizes[part], kGather - n);
    if (done) std::memcpy(gathered + n, parts[part], done);
    n += done;
    if (done < sizes[part]) break;
  }
  std::shared_ptr<Transport> t = CurrentTransport();
  int ms = static_cast<int>(limits_.readTimeoutMs);
  std::lock_guard<std::mutex> g(send_lock_);  // one whole message at a time
  const char *what = "ServerConnection::send_packet failed";
  bool ok = t && t->Write(gathered, n, ms) == Transport::Ok;
  for (; ok && part < parts.size(); ++part, done = 0) {
    if (part + 1 == parts.size() && dataFailure) what = dataFailure;
    if (sizes[part] > done)
      ok = t->Write(static_cast<const char *>(parts[part]) + done, sizes[part] - done, ms) == Transport::Ok;
  }
  if (ok) return 0;
  rn_log(LM_ERROR, std::string(what) + " : " + (t ? std::strerror(errno) : "not connected") + " - " + Hex8(header.type));
  return -1;
}

int ServerConnection::send_packet(const CommsPacketHeader &header, const void *data) {
  if (header.length && !data) return -1;
  return SendFrame(header, {data}, {header.length}, "ServerConnection::send_packet data failed");
}

int ServerConnection::send_packet(const CommsPacketHeader &header, const wchar_t *text, const void *data) {
  std::vector<unsigned char> counted = wire::EncodeCounted(text, nullptr, 0);
  CommsPacketHeader copy = header;
  if (uint64_t(copy.length) + counted.size() > 0xFFFFFFFFull) return -1;
  copy.length += static_cast<uint32_t>(counted.size());
  if (header.length && !data) return -1;
  return SendFrame(copy, {counted.data(), data}, {counted.size(), header.length},
                   "ServerConnection::send_packet data failed");
}

Session *ServerConnection::GetSession(const PelUID &id) { return new Session(this, id); }

Session *ServerConnection::CreateSession(void *description) {
  PelUID id = NewUID();
  CommsPacketHeader h;
  h.type = wire::CreateSession;
  h.first = id;
  std::vector<unsigned char> text = wire::EncodeText(static_cast<const wchar_t *>(description), false);
  h.length = static_cast<uint32_t>(text.size());
  if (send_packet(h, text.data()) != 0) Disconnect();
  return new Session(this, id);
}

void ServerConnection::RegisterSession(Session *s) {
  std::lock_guard<std::mutex> g(sessions_lock_);
  for (Session *x : sessions_)
    if (x == s) return;
  sessions_.push_back(s);
}

void ServerConnection::UnregisterSession(Session *s) {
  std::lock_guard<std::mutex> g(sessions_lock_);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    if (*it == s) {
      sessions_.erase(it);
      return;
    }
}

static void SendFlags(ServerConnection &c, bool add, uint32_t flags) {
  CommsPacketHeader h;
  h.type = add ? wire::AddMonitorFlags : wire::RemoveMonitorFlags;
  std::vector<unsigned char> p = wire::EncodeU32(flags);
  h.length = 4;
  c.send_packet(h, p.data());
}

bool ServerConnection::SetMonitor(Connection::ServerMonitor *monitor) {
  std::lock_guard<std::mutex> g(monitor_lock_);
  monitor_ = monitor;
  SendFlags(*this, monitor != nullptr, 6);
  return true;
}

void ServerConnection::UpdateMonitorFlags() {
  std::lock_guard<std::mutex> g(sessions_lock_);
  bool any = false;
  for (Session *s : sessions_) any = any || s->GetMonitor() != nullptr;
  SendFlags(*this, any, 1);
}

static void SendBare(ServerConnection &c, uint32_t type, const std::vector<unsigned char> &payload) {
  CommsPacketHeader h;
  h.type = type;
  h.length = static_cast<uint32_t>(payload.size());
  if (c.send_packet(h, payload.data()) != 0) rn_log(LM_ERROR, "Connection to MirelServer lost");
}

void ServerConnection::GetAgents() { SendBare(*this, wire::ListAgents, {}); }
void ServerConnection::GetTasks() { SendBare(*this, wire::ListTasks, {}); }
void ServerConnection::send_command_string(const wchar_t *text) {
  SendBare(*this, wire::TextCommand, wire::EncodeText(text, true));
}

bool ServerConnection::CheckAlive(bool reconnect) {
  std::shared_ptr<Transport> t = CurrentTransport();
  if (t && t->HasPeer()) return true;
  if (!reconnect) return IsConnected();
  rn_log(LM_ERROR, "Connection to HubServer lost - attempting to reconnect");
  std::minstd_rand jitter(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  auto delay = std::chrono::milliseconds(100);
  while (!closing_) {
    Disconnect();
    if (Connect(1000) && IsValid()) break;
    // A refused connect returns at once: wait before the next, up to 30 s.
    auto wait = delay + std::chrono::milliseconds(jitter() % (delay.count() / 2 + 1));
    std::unique_lock<std::mutex> g(state_lock_);
    state_changed_.wait_for(g, wait, [&] { return closing_.load(); });
    delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(30));
  }
  return IsConnected();
}

bool ServerConnection::AddPending(const std::wstring &key, ResourceHandler *handler) {
  std::lock_guard<std::mutex> g(pending_lock_);
  if (pending_closed_ || pending_.size() >= kMaxPending) return false;
  pending_[key] = handler;
  return true;
}

void ServerConnection::RemovePending(ResourceHandler *handler) {
  std::lock_guard<std::mutex> g(pending_lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->second == handler) {
      pending_.erase(it);
      return;
    }
}

void ServerConnection::ReleasePending() {
  std::map<std::wstring, ResourceHandler *> waiting;
  {
    std::lock_guard<std::mutex> g(pending_lock_);
    waiting.swap(pending_);
    pending_closed_ = true;
  }
  for (auto &w : waiting) w.second->SetStatus(ResourceHandler::NotAvailable);
}

void ServerConnection::ReaderEnded() {
  connected_ = false;
  ReleasePending();  // nobody waits for a reply that cannot come
  Connection::ServerMonitor *m;
  {
    std::lock_guard<std::mutex> g(monitor_lock_);
    m = monitor_;
  }
  if (m) m->ConnectionClosed();
  handler_.Abort();  // a running agent stops (after the monitor heard it)
  std::lock_guard<std::mutex> g(state_lock_);
  reader_running_ = false;
  state_changed_.notify_all();
}

void ServerConnection::BeginClose() {
  closing_ = true;
  handler_.Abort();
  std::lock_guard<std::mutex> g(state_lock_);
  state_changed_.notify_all();
}

bool ServerConnection::WaitReaderEnd(int ms) {
  std::unique_lock<std::mutex> g(state_lock_);
  return state_changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !reader_running_; });
}

}  // namespace pelorin
