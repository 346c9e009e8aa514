// C++ only. The public interface of one connection to a render-farm
// server. GetConnection connects out (the library binds no socket) over
// TLS with both ends authenticated: RELAYNODE_CA names the CA file the
// server's certificate and host name are checked against, RELAYNODE_CERT
// and RELAYNODE_KEY this machine's own certificate and key (mode 0600).
// RELAYNODE_PLAINTEXT=1 allows plain TCP, for trusted networks only.
// Limits: RELAYNODE_MAX_MESSAGE (bytes, default 256 MiB) and
// RELAYNODE_READ_TIMEOUT_MS (a frame stalled past it, default 60000).
// Texts are zero-terminated 4-byte wide strings. Every text a monitor
// receives comes from the network and is untrusted.
#ifndef RELAYNODE_CONNECTION_H
#define RELAYNODE_CONNECTION_H

#include "relaynode/pel_uid.h"

namespace pelorin {

class Agent;
class ServerSession;

class RN_API Connection {
public:
  enum ConnectionError { Connected = 0, NoConnection = 1, NotAccepted = 2 };

  class ServerMonitor {
  public:
    class Parameters {
    public:
      virtual bool GetParameter(void *name, void *&text) = 0;
      virtual bool GetParameter(void *name, unsigned &value) = 0;
      virtual bool GetParameter(void *name, float &value) = 0;
      virtual bool GetParameter(void *name, PelUID &value) = 0;
      virtual bool GetParameter(void *name, int &value) = 0;

    protected:
      ~Parameters() = default;
    };
    virtual void ServerReport(const void *payload) = 0;
    virtual void ConnectionClosed() = 0;
    virtual void AgentEvent(const wchar_t *agent, int code, Parameters &parameters) = 0;
    virtual void DetailReport(const wchar_t *value, Parameters &parameters) = 0;
    virtual void TaskEvent(const PelUID &task, int code, Parameters &parameters) = 0;
    virtual void TaskDetails(const PelUID &task, Parameters &parameters) = 0;
    virtual void ServerMessage(const wchar_t *text) = 0;
    virtual void TaskResultReceived(const PelUID &session, const PelUID &task, unsigned resultNumber,
                                    const void *data, unsigned size) = 0;
    virtual void SessionEvent(const PelUID &session, int code, Parameters &parameters) = 0;

  protected:
    ~ServerMonitor() = default;  // owned by the application
  };

  virtual ~Connection();
  virtual bool IsConnected() = 0;
  virtual ServerSession *GetSession(const PelUID &id) = 0;
  virtual ServerSession *CreateSession(void *description) = 0;
  virtual int RunAgent(Agent &agent, void *logPath) = 0;
  virtual void StopAgent(const Agent &agent) = 0;
  virtual bool SetMonitor(ServerMonitor *monitor) = 0;
  virtual void GetAgents() const = 0;
  virtual void GetAgentDetails(void *text) const = 0;
  virtual void GetTasks() const = 0;
  virtual void DisableAgent(void *text) = 0;
  virtual void EnableAgent(void *text) = 0;
  virtual void QueryResults(void *text) = 0;
  virtual void QueryDeferredTasks(void *text) = 0;
  virtual void QueryTaskResults(const PelUID &session, const PelUID &task) = 0;
  virtual void SendEmailServerInfo(void *text) = 0;

  static unsigned short DefaultPortNumber();
  // host: a wide host name or dotted address; timeout: the connect limit
  // in milliseconds (0 none). Null with *error 1 (no connection, TLS
  // refused) or 2 (the server did not accept the hello).
  static Connection *GetConnection(void *host, unsigned short port, ConnectionError *error, unsigned timeout);
};

}  // namespace pelorin

#endif
