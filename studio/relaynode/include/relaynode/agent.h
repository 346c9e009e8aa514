// C++ only. A machine offers itself to the render farm by implementing
// Agent and handing it to Connection::RunAgent. Everything the agent's
// operations receive (task texts, data types, resource names, data) comes
// from the network and is untrusted: texts are checked only to be whole
// Unicode text; nothing here opens or runs them. Operations run on the
// agent thread; the Notify operations may be called from any thread.
#ifndef RELAYNODE_AGENT_H
#define RELAYNODE_AGENT_H

#include <condition_variable>
#include <mutex>
#include <string>

#include "relaynode/pel_uid.h"

namespace pelorin {

class AgentCommandHandler;

class RN_API Agent {
public:
  Agent() = default;
  virtual ~Agent();
  virtual const wchar_t *GetAgentName() = 0;
  virtual int Initialise();
  virtual int Terminate();
  virtual int SetSessionData(const PelUID &session, const void *data, unsigned size, const wchar_t *type) = 0;
  virtual int SetResourceData(const PelUID &session, const wchar_t *name, const void *data, unsigned size) = 0;
  virtual int ExecuteTask(const PelUID &task, const void *data, unsigned size, const wchar_t *text) = 0;

  void NotifyTaskStarting(const PelUID &session, const PelUID &task, unsigned resultsExpected);
  void NotifyTaskProgress(const PelUID &session, const PelUID &task, float progress);
  void NotifyTaskFinished(const PelUID &session, const PelUID &task);
  // owned: data came from new[]; the store frees it with delete[].
  void NotifyResultAvailable(const PelUID &session, const PelUID &task, unsigned number, void *data,
                             unsigned size, int owned);
  void NotifyResultAvailable(const PelUID &session, const PelUID &task, unsigned number, void *fileName,
                             int owned);
  // 0 received and written to the local path, 2 not available (or the
  // connection was lost), 34 never attached to a connection.
  int RequestResource(const PelUID &session, void *name, void *path);

private:
  friend class AgentCommandHandler;
  AgentCommandHandler *handler_ = nullptr;
};

class RN_API ResourceHandler {
public:
  enum ResourceStatus { Waiting = 0, Available = 1, NotAvailable = 2 };
  ResourceHandler() = default;
  virtual ~ResourceHandler();
  virtual bool SetResource(unsigned size, const void *data);
  void SetStatus(ResourceStatus status);
  ResourceStatus Wait();

protected:
  const void *data_ = nullptr;
  unsigned size_ = 0;

private:
  ResourceStatus status_ = Waiting;
  std::mutex lock_;
  std::condition_variable changed_;
};

// Writes the resource to the caller's own local path only: a temporary
// file beside it (O_NOFOLLOW, 0600), renamed over the path when whole.
class RN_API FileResourceHandler : public ResourceHandler {
public:
  explicit FileResourceHandler(const wchar_t *path) : path_(path ? path : L"") {}
  bool SetResource(unsigned size, const void *data) override;

private:
  std::wstring path_;
};

}  // namespace pelorin

#endif
