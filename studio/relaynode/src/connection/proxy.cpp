// The public connection: a proxy over one ServerConnection, and the
// deleter that closes a connection in the background once the
// application lets go of it.
#include <ace/ACE.h>
#include <ace/Init_ACE.h>

#include <cassert>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/server_connection.h"
#include "sessions/session.h"

namespace pelorin {
namespace {

// Sends the goodbye, waits (bounded) for the reader to end on the
// server's closing message, then closes and deletes the connection.
class ServerConnectionDelete : public ACE_Task_Base {
public:
  explicit ServerConnectionDelete(ServerConnection *c) : c_(c) { ACE::init(); }
  ~ServerConnectionDelete() override { ACE::fini(); }
  int svc() override {
    wire::Header bye;
    bye.type = wire::Goodbye;
    if (c_->IsConnected()) c_->send_packet(bye, nullptr);  // a dropped one has nobody to tell
    c_->BeginClose();
    c_->WaitReaderEnd(static_cast<int>(c_->Limits().readTimeoutMs));
    c_->Disconnect();
    delete c_;
    return 0;
  }

private:
  ServerConnection *c_;
};

// Every deleter, joined and freed when the library unloads.
struct Deleters {
  std::mutex lock;
  std::vector<std::unique_ptr<ServerConnectionDelete>> all;
  ~Deleters() {
    for (auto &d : all) d->wait();
  }
};

Deleters &AllDeleters() {
  static Deleters d;
  return d;
}

class ServerConnectionProxy : public Connection {
public:
  explicit ServerConnectionProxy(ServerConnection *c) : c_(c) { assert(c_ != 0 && "m_connection != 0"); }
  ~ServerConnectionProxy() override {
    auto d = std::make_unique<ServerConnectionDelete>(c_);
    ServerConnectionDelete *raw = d.get();
    {
      std::lock_guard<std::mutex> g(AllDeleters().lock);
      AllDeleters().all.push_back(std::move(d));
    }
    if (raw->activate(THR_NEW_LWP | THR_JOINABLE, 1) != 0) raw->svc();
  }
  bool IsConnected() override { return c_->IsConnected(); }
  ServerSession *GetSession(const PelUID &id) override { return c_->GetSession(id); }
  ServerSession *CreateSession(void *d) override { return c_->CreateSession(d); }
  int RunAgent(Agent &a, void *log) override { return c_->RunAgent(a, log); }
  void StopAgent(const Agent &a) override { c_->StopAgent(a); }
  bool SetMonitor(ServerMonitor *m) override { return c_->SetMonitor(m); }
  void GetAgents() const override { c_->GetAgents(); }
  void GetAgentDetails(void *t) const override { Command(L"ReqAgentDetails ", t); }
  void GetTasks() const override { c_->GetTasks(); }
  void DisableAgent(void *t) override { Command(L"DisableAgent ", t); }
  void EnableAgent(void *t) override { Command(L"EnableAgent ", t); }
  void QueryResults(void *t) override { Command(L"QueryResults ", t); }
  void QueryDeferredTasks(void *t) override { Command(L"QueryDeferredTasks ", t); }
  void QueryTaskResults(const PelUID &s, const PelUID &t) override {
    wire::Header h;
    h.type = wire::RequestResult;
    h.first = s;
    h.second = t;
    c_->send_packet(h, nullptr);
  }
  void SendEmailServerInfo(void *t) override { Command(L"SendEmailServerInfo ", t); }

private:
  void Command(const wchar_t *word, void *t) const {
    std::wstring line = std::wstring(word) + (t ? static_cast<const wchar_t *>(t) : L"");
    c_->send_command_string(line.c_str());
  }
  ServerConnection *c_;
};

}  // namespace

Connection::~Connection() = default;

unsigned short Connection::DefaultPortNumber() { return 49172; }

Connection *Connection::GetConnection(void *host, unsigned short port, ConnectionError *error, unsigned timeout) {
  auto *c = new ServerConnection(static_cast<const wchar_t *>(host), port, timeout);
  ConnectionError e = !c->IsConnected() ? NoConnection : c->IsValid() ? Connected : NotAccepted;
  if (error) *error = e;
  if (e != Connected) {
    delete c;
    return nullptr;
  }
  return new ServerConnectionProxy(c);
}

}  // namespace pelorin
