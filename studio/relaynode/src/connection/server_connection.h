// One connection from this process to the render-farm server: connect
// and hello, every send (one mutex per message, so messages of several
// threads never interleave), the registered sessions, the server monitor,
// the agent command handler, the log writer and the reader thread (svc,
// reader/reader.cpp). Locks, always taken in this order: sessions_lock_,
// then monitor_lock_; send_lock_ and pending_lock_ are leaves. Private to
// the library.
#ifndef RN_CONNECTION_SERVER_CONNECTION_H
#define RN_CONNECTION_SERVER_CONNECTION_H

#include <ace/Task.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/command_handler.h"
#include "connection/transport.h"
#include "log/message_callback.h"
#include "relaynode/connection.h"
#include "wire/wire.h"

namespace pelorin {

using CommsPacketHeader = wire::Header;
class Session;

class ServerConnection : public ACE_Task_Base {
public:
  // Resource requests waiting at once; more are refused as not available.
  static constexpr std::size_t kMaxPending = 1024;

  ServerConnection(const wchar_t *host, unsigned short port, unsigned timeout);
  ~ServerConnection() override;
  int svc() override;  // the reader thread

  virtual Session *GetSession(const PelUID &id);
  virtual Session *CreateSession(void *description);
  virtual bool Connect(unsigned timeout);
  virtual int Disconnect();
  virtual bool IsConnected() { return connected_; }
  virtual bool IsValid() { return connected_ && accepted_; }
  virtual bool SetMonitor(Connection::ServerMonitor *monitor);
  virtual void GetAgents();
  virtual void GetTasks();
  virtual void send_command_string(const wchar_t *text);

  int send_packet(const CommsPacketHeader &header, const void *data);
  int send_packet(const CommsPacketHeader &header, const wchar_t *text, const void *data);
  int RunAgent(Agent &agent, void *logPath);
  void StopAgent(const Agent &agent);
  void RegisterSession(Session *s);
  void UnregisterSession(Session *s);
  void UpdateMonitorFlags();

  // The liveness check before agent reports; with `reconnect`, connects
  // again with backoff (0.1 s doubling to 30 s, jittered) until connected
  // or the connection is being closed.
  bool CheckAlive(bool reconnect);
  // Enters `handler` under `key` (false: too many waiting, or closed).
  bool AddPending(const std::wstring &key, ResourceHandler *handler);
  void RemovePending(ResourceHandler *handler);
  // Ends the reconnection waits; the deleter calls it first.
  void BeginClose();
  // Waits for the reader's end up to `ms`; true when it has ended.
  bool WaitReaderEnd(int ms);

  MessageCallback *LogWriter() { return log_writer_.get(); }
  const wire::Limits &Limits() const { return limits_; }
  std::string last_problem() const { return last_problem_; }

private:
  friend class Reader;
  int SendFrame(const CommsPacketHeader &header, const std::vector<const void *> &parts,
                const std::vector<std::size_t> &sizes, const char *dataFailure);
  std::shared_ptr<Transport> CurrentTransport();
  // The reader's end: the session closed at once (close_notify, socket)
  // and no longer offered to senders, so every later send fails.
  void DropTransport(const std::shared_ptr<Transport> &t);
  void ReaderEnded();
  void ReleasePending();

  std::map<std::wstring, ResourceHandler *> pending_;
  std::mutex pending_lock_;
  bool pending_closed_ = true;  // no reader to answer
  std::wstring registration_;
  std::string host_;
  unsigned short port_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> closing_{false};
  std::mutex transport_lock_;
  std::shared_ptr<Transport> transport_;
  std::mutex send_lock_;
  std::mutex sessions_lock_;
  std::vector<Session *> sessions_;
  AgentCommandHandler handler_;
  std::unique_ptr<MessageCallback> log_writer_;
  std::mutex monitor_lock_;
  Connection::ServerMonitor *monitor_ = nullptr;
  wire::Limits limits_;
  TlsSettings tls_;
  std::string last_problem_;
  std::mutex state_lock_;  // reader_running_ and the backoff waits
  std::condition_variable state_changed_;
  bool reader_running_ = false;
};

}  // namespace pelorin

#endif
