// Test helpers for threads and contexts: run a body on an engine thread
// (KiThreadCreate) and wait for it with a deadline. A lock fault shows up as
// a deadlock; the deadline ends the process with a message instead of
// hanging the suite with engine locks held.
#ifndef VELUM_TEST_THREADS_SUPPORT_H
#define VELUM_TEST_THREADS_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "ki/status.h"
#include "ki/thread.h"

namespace velum_test {

constexpr std::chrono::seconds kDeadlockLimit{20};

template <class T>
T AwaitOrDie(std::future<T> &f, const char *what) {
  if (f.wait_for(kDeadlockLimit) != std::future_status::ready) {
    std::fprintf(stderr, "no progress after %lld s: %s\n",
                 static_cast<long long>(kDeadlockLimit.count()), what);
    std::_Exit(3);
  }
  return f.get();
}

// A body run on a thread of KiThreadCreate; done is set when it returns.
struct EngineThread {
  std::function<void()> body;
  std::promise<void> done;
  KtThread handle = nullptr;

  static void *Run(void *self) {
    auto *t = static_cast<EngineThread *>(self);
    t->body();
    t->done.set_value();
    return nullptr;
  }
  // Start; false when KiThreadCreate refused.
  bool Start(std::function<void()> b) {
    body = std::move(b);
    handle = KiThreadCreate(&Run, this, nullptr);
    return handle != nullptr;
  }
  // Wait for the body (with the deadline) and join; the join's status.
  KtStatus Join(const char *what = "engine thread") {
    std::future<void> f = done.get_future();
    AwaitOrDie(f, what);
    KtStatus out = 0;
    KtStatus s = KiThreadJoin(handle, &out);
    EXPECT_EQ(s, 0u) << what;
    return out;
  }
};

// Run body on a new engine thread and join it.
void OnEngineThread(std::function<void()> body, const char *what = "engine thread");
// Runs work(0 .. count - 1) at once on that many engine threads, each with
// its copy of the module contexts as a render thread has, and joins them.
void OnRenderThreads(int count, const std::function<void(int)> &work, const char *what = "render threads");

// Long enough for a blocked thread to have run on if nothing held it.
void Settle();

}  // namespace velum_test

#endif
