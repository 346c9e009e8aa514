// C++ only. The per-session observer of task events, called on the
// connection's reader thread. Every text it receives (agent and file
// names) comes from the network: untrusted, checked only to be whole
// Unicode text. The default operations format the event and hand it to
// the studio's diagnostic sink.
#ifndef RELAYNODE_MONITOR_H
#define RELAYNODE_MONITOR_H

#include "relaynode/session.h"

namespace pelorin {

class RN_API Monitor {
public:
  virtual void TaskAssigned(ServerSession &session, ServerTask &task, void *agent);
  virtual void TaskStarted(ServerSession &session, ServerTask &task, unsigned resultCount);
  virtual void TaskProgress(ServerSession &session, ServerTask &task, float progress);
  virtual void TaskResultReady(ServerSession &session, ServerTask &task, unsigned resultNumber);
  virtual void TaskResult(ServerSession &session, ServerTask &task, unsigned resultNumber, void *data,
                          unsigned size);
  virtual void TaskCompleted(ServerSession &session, ServerTask &task);
  virtual void TaskCancelled(ServerSession &session, ServerTask &task);
  virtual void SetTaskResultFilename(const PelUID &task, const wchar_t *fileName);

protected:
  ~Monitor() = default;  // not deleted through this interface
};

}  // namespace pelorin

#endif
