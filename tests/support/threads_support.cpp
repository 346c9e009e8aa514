// The engine-thread helpers of tests/support/threads_support.h.
#include "support/threads_support.h"

namespace velum_test {

void OnEngineThread(std::function<void()> body, const char *what) {
  EngineThread t;
  ASSERT_TRUE(t.Start(std::move(body))) << what;
  t.Join(what);
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace velum_test
