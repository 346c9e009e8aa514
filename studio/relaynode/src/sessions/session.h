// The client-side session and task objects: senders of the session and
// task messages over their connection, holding only ids. A Session
// registers with its connection for the whole of its life, so the reader
// can hand it server events. Private to the library.
#ifndef RN_SESSIONS_SESSION_H
#define RN_SESSIONS_SESSION_H

#include <atomic>
#include <string>

#include "relaynode/monitor.h"
#include "relaynode/session.h"

namespace pelorin {

class ServerConnection;

class Session : public ServerSession {
public:
  Session(ServerConnection *connection, const PelUID &id);
  ~Session() override;
  const PelUID &GetUID() const override { return id_; }
  const wchar_t *GetDescription() const override { return description_.empty() ? nullptr : description_.c_str(); }
  void DestroySession() override;
  void SetMonitor(Monitor *monitor) override;
  unsigned SetSessionData(void *path, void *type) override;
  unsigned SetSessionData(void *data, unsigned size, void *type) override;
  unsigned SetResourceData(void *path, void *name) override;
  unsigned SetResourceData(void *data, unsigned size, void *name) override;
  ServerTask *GetTask(const PelUID &id) override;
  ServerTask *CreateTask(void *description) override;
  void DestroyTask(const PelUID &id) override;
  bool RequestOutputFilenames() override;
  bool RequestResults() override;
  Monitor *GetMonitor() const { return monitor_; }

private:
  friend class Task;
  ServerConnection *connection_;
  PelUID id_;
  std::atomic<Monitor *> monitor_{nullptr};
  std::wstring description_;
};

class Task : public ServerTask {
public:
  Task(const Session &session, const PelUID &id, const wchar_t *description);
  Task(ServerConnection *connection, const PelUID &session, const PelUID &id);
  const PelUID &GetUID() const override { return id_; }
  const wchar_t *GetDescription() const override { return description_.empty() ? nullptr : description_.c_str(); }
  unsigned SetTaskData(void *path, void *type) override;
  unsigned SetTaskData(void *data, unsigned size, void *type) override;
  bool Execute() override;
  bool RequestResult(unsigned number) override;
  bool DestroyTaskOnServer();

private:
  friend class Session;
  PelUID id_;
  PelUID session_;
  ServerConnection *connection_;
  std::wstring description_;
};

}  // namespace pelorin

#endif
