// The engine-thread helpers of tests/support/threads_support.h.
#include "support/threads_support.h"

#include <memory>
#include <vector>

#include "ki/context.h"

namespace velum_test {

// The thread works on t, a local, so it must be joined before returning. A failed start returns
// from this helper only, and the calling test carries on.
void OnEngineThread(std::function<void()> body, const char *what) {
  EngineThread t;
  ASSERT_TRUE(t.Start(std::move(body))) << what;
  t.Join(what);
}

void OnRenderThreads(int count, const std::function<void(int)> &work, const char *what) {
  // Held by pointer because each running thread keeps its EngineThread's address, which must
  // survive the vector growing.
  std::vector<std::unique_ptr<EngineThread>> threads;
  for (int t = 0; t < count; ++t) {
    threads.push_back(std::make_unique<EngineThread>());
    const bool started = threads.back()->Start([&work, t] {
      KiContextCopy();
      work(t);
      KiContextDestroy();
    });
    if (!started) {
      ADD_FAILURE() << what << ": thread " << t << " not started";
      // Dropped because its promise would never be set and Join would end the process at the
      // deadline; the threads already started are still joined.
      threads.pop_back();
      break;
    }
  }
  for (auto &t : threads) t->Join(what);
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace velum_test
