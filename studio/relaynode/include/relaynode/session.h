// C++ only. The client side of sessions and tasks on a render-farm server:
// thin senders of messages over their connection, holding only ids. Texts
// are zero-terminated 4-byte wide strings; paths name files read whole.
// Results: 0, 0x20000012 (no data), 0x20000022 (send failed) or truth.
#ifndef RELAYNODE_SESSION_H
#define RELAYNODE_SESSION_H

#include "relaynode/pel_uid.h"

namespace pelorin {

class Monitor;
class ServerTask;

enum : unsigned { RN_NO_DATA = 0x20000012u, RN_SEND_FAILED = 0x20000022u };

class RN_API ServerSession {
public:
  virtual ~ServerSession();
  virtual const PelUID &GetUID() const = 0;
  virtual const wchar_t *GetDescription() const = 0;
  virtual void DestroySession() = 0;
  virtual void SetMonitor(Monitor *monitor) = 0;
  virtual unsigned SetSessionData(void *path, void *type) = 0;
  virtual unsigned SetSessionData(void *data, unsigned size, void *type) = 0;
  virtual unsigned SetResourceData(void *path, void *name) = 0;
  virtual unsigned SetResourceData(void *data, unsigned size, void *name) = 0;
  virtual ServerTask *GetTask(const PelUID &id) = 0;
  virtual ServerTask *CreateTask(void *description) = 0;
  virtual void DestroyTask(const PelUID &id) = 0;
  virtual bool RequestOutputFilenames() = 0;
  virtual bool RequestResults() = 0;
};

class RN_API ServerTask {
public:
  virtual ~ServerTask();
  virtual const PelUID &GetUID() const = 0;
  virtual const wchar_t *GetDescription() const = 0;
  virtual unsigned SetTaskData(void *path, void *type) = 0;
  virtual unsigned SetTaskData(void *data, unsigned size, void *type) = 0;
  virtual bool Execute() = 0;
  virtual bool RequestResult(unsigned number) = 0;
};

}  // namespace pelorin

#endif
