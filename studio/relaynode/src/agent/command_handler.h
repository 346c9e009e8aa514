// The agent command handler: one thread that takes the server's commands
// from its queue (filled by the reader thread), runs the agent's
// operations, keeps the agent's results and sends the agent's reports.
// The queue has a high-water mark: a flood of commands blocks the reader,
// and TCP pushes back on the server; the first wait of a run is logged,
// and the run's end logs the most the queue held. Private to the library.
#ifndef RN_AGENT_COMMAND_HANDLER_H
#define RN_AGENT_COMMAND_HANDLER_H

#include <ace/Message_Block.h>
#include <ace/Task_T.h>

#include <condition_variable>
#include <mutex>

#include "relaynode/agent.h"
#include "relaynode/results_store.h"

namespace pelorin {

class ServerConnection;

class AgentCommandHandler : public ACE_Task<ACE_MT_SYNCH> {
public:
  // Bytes queued before the reader waits; each block counts at least
  // kMinCharge, so many small commands are bounded too.
  static constexpr std::size_t kHighWater = 8u << 20;
  static constexpr std::size_t kMinCharge = 512;

  AgentCommandHandler();
  ~AgentCommandHandler() override;
  int svc() override;

  void SetConnection(ServerConnection *c) { connection_ = c; }
  void SetAgent(Agent *agent);
  Agent *CurrentAgent();
  void SetRunningStatus(bool running);
  void WaitForRunningStatusToBe(bool running);
  // A hang-up after the commands already queued.
  void QueueHangUp();
  // Stops the queue at once: the agent ends after its current command and
  // a reader waiting on a full queue is released.
  void Abort();
  // Queues a command block (48 header bytes then the payload); false when
  // the queue was stopped (the block is released).
  bool QueueCommand(ACE_Message_Block *block);
  static ACE_Message_Block *NewCommandBlock(std::size_t bytes);

  void NotifyTaskStarting(const PelUID &s, const PelUID &t, unsigned expected);
  void NotifyTaskProgress(const PelUID &s, const PelUID &t, float progress);
  void NotifyTaskFinished(const PelUID &s, const PelUID &t);
  void NotifyResult(const PelUID &s, const PelUID &t, char *data, unsigned size, bool owned);
  void NotifyResultFile(const PelUID &s, const PelUID &t, unsigned number, const wchar_t *file, bool owned);
  void SendFailure(uint32_t type, const PelUID &s, const PelUID &t, uint32_t code);
  // Enters the request and sends 0x10000008; false when it could not be
  // sent (the handler is then already released with status 2).
  bool SendResourceRequest(const PelUID &s, const wchar_t *name, ResourceHandler *handler);

  ResultsStore &Store() { return *store_; }

private:
  bool Dispatch(ACE_Message_Block *block);  // false: stop the agent
  bool Reachable(const char *failureText);
  // The queue's high-water marks of one agent run, for its log: the most
  // bytes and commands it held, and whether the reader had to wait.
  std::mutex peak_lock_;
  std::size_t peak_bytes_ = 0, peak_count_ = 0;
  bool waited_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  bool running_ = false;
  Agent *agent_ = nullptr;
  ServerConnection *connection_ = nullptr;
  ResultsStore *store_;
};

}  // namespace pelorin

#endif
