// C++ only. The agent side's store of the results an agent produced per
// task, sent when the server asks. Keyed by all 16 bytes of the task id;
// guarded by its own mutex (the agent's threads and the command thread
// use it). Owned data comes from new[] and is freed with delete[].
#ifndef RELAYNODE_RESULTS_STORE_H
#define RELAYNODE_RESULTS_STORE_H

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "relaynode/pel_uid.h"

namespace pelorin {

class RN_API ResultsStore {
public:
  struct ResultBlock {
    int kind = 1;  // 1 bytes in memory, 2 a file
    std::wstring fileName;
    char *data = nullptr;
    unsigned size = 0;
    bool owned = false;
  };

  ResultsStore() = default;
  ~ResultsStore();
  ResultsStore(const ResultsStore &) = delete;
  ResultsStore &operator=(const ResultsStore &) = delete;

  unsigned AddResultBlock(const PelUID &task, const ResultBlock &block);
  unsigned AddResult(const PelUID &task, char *data, unsigned size, bool owned);
  unsigned AddResult(const PelUID &task, const wchar_t *fileName, bool owned);
  unsigned GetResultCount(const PelUID &task) const;
  unsigned GetResultSize(const PelUID &task, unsigned n) const;
  unsigned GetResult(const PelUID &task, unsigned n, char *buffer, unsigned capacity) const;
  void DestroyResults(const PelUID &task);

private:
  static void Release(ResultBlock &block);
  mutable std::mutex lock_;
  std::map<PelUID, std::vector<ResultBlock>, PelUIDFullLess> results_;
};

}  // namespace pelorin

#endif
