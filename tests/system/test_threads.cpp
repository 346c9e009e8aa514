// Threads, locks, signals, semaphores, thread-specific data and the render
// thread, through the public interface.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ki/context.h"
#include "ki/ids.h"
#include "ki/control.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "support/threads_support.h"
#include "support/fake_module_entry.h"

namespace {

using velum_test::AwaitOrDie;
using velum_test::DiagnosticLog;
using velum_test::EngineThread;
using velum_test::OnEngineThread;
using velum_test::Settle;

using velum_test::kInvalidArgument;

// Runs each thread test against a started engine, with the diagnostic log installed so that
// refused calls can be counted and read back. Most tests follow one path: the main thread sets up
// a lock, key or context, a worker uses it through the public calls, and after the join the main
// thread checks what the worker left in captured variables. Promises and Settle order the two
// sides. Engine threads and announced outside threads both put the engine into threaded mode, so a
// test must balance each create with a join and each start with a stop.
class ThreadTest : public velum_test::EngineTest {
 protected:
  // The base set-up runs first, so the log is installed on an engine that has already been set up.
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    DiagnosticLog::Install();
  }
};

// ---- creating and joining ----

struct ExitCase {
  // Selects the path in ExitOrReturn: true leaves through KiThreadExit with value, false returns
  // from the thread function.
  bool exits;
  KtStatus value;
  KtStatus expected;
  int joined = 0;      // on-join calls
  int unwound = 0;     // destructors run on the thread
};

// Counts its own destruction through a pointer, so the count outlives the thread's stack and can
// be read after the join.
struct Unwound {
  int *counter;
  ~Unwound() { ++*counter; }
};

// The guard is built before either way out, so unwound must reach 1 on both. For {false, 0, 2} the
// function returns 0x77 and the join must still report 2; for {true, 5, 5} the exit value 5 comes
// through unchanged.
void *ExitOrReturn(void *p) {
  auto *c = static_cast<ExitCase *>(p);
  Unwound guard{&c->unwound};
  if (c->exits) KiThreadExit(c->value);
  return reinterpret_cast<void *>(0x77);   // a result is never taken for an exit value
}

TEST_F(ThreadTest, JoinHandsOverTheExitValueOrTwoForAReturn) {
  ExitCase cases[] = {{false, 0, 2}, {true, 5, 5}, {true, 0, 0}, {true, KI_STATUS_FATAL_NO_MEMORY, KI_STATUS_FATAL_NO_MEMORY}};
  for (ExitCase &c : cases) {
    // The on-join call-back gets the same pointer as the thread function, which is why it can cast
    // it back to the ExitCase and count there.
    KtThread t = KiThreadCreate(&ExitOrReturn, &c, [](void *p) { static_cast<ExitCase *>(p)->joined++; });
    ASSERT_NE(t, nullptr);
    // The starting value matches neither 2, 5 nor 0, so a join that never wrote the cell would
    // fail the comparison in those cases.
    KtStatus out = 0xDEAD;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
    EXPECT_EQ(out, c.expected) << "exits " << c.exits << " value " << c.value;
    EXPECT_EQ(c.joined, 1) << "the on-join call-back runs once, after the join";
    EXPECT_EQ(c.unwound, 1) << "leaving the thread runs its destructors";
  }
  // Without an out cell the join still succeeds.
  ExitCase quiet{true, 9, 9};
  KtThread t = KiThreadCreate(&ExitOrReturn, &quiet, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
}

TEST_F(ThreadTest, JoinRefusesUnknownRepeatedAndSelfJoins) {
  ExitCase c{true, 3, 3};
  KtThread t = KiThreadCreate(&ExitOrReturn, &c, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  // Drops whatever was logged so far, so the count of three below covers just the refused joins
  // that follow.
  DiagnosticLog::Clear();

  KtStatus out = 0x1234;
  EXPECT_EQ(KiThreadJoin(t, &out), KI_STATUS_BAD_ARGUMENT) << "already joined (and freed)";
  EXPECT_EQ(out, 0x1234u) << "a refused join leaves out alone";
  // This handle names a real, running thread but did not come from KiThreadCreate. The refusal
  // therefore has to rest on the handle and not on whether the pthread id is valid.
  struct _KtThread stranger{pthread_self()};
  EXPECT_EQ(KiThreadJoin(&stranger, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadJoin(nullptr, &out), KI_STATUS_BAD_ARGUMENT);
  // One entry per refusal: the repeated join, the stranger and the null handle. The first text
  // argument names the refusing function.
  auto refused = DiagnosticLog::Numbered(kInvalidArgument);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].Text(0), "KiThreadJoin");
  EXPECT_EQ(refused[0].status, KI_STATUS_BAD_ARGUMENT);

  // A thread joining itself would wait forever.
  struct Self {
    // The new thread may run before KiThreadCreate has returned its handle to the caller, so the
    // handle travels through a promise and the thread blocks until it is set.
    std::promise<KtThread> handle;
    KtStatus status = 0;
  } self;
  KtThread s = KiThreadCreate(
      [](void *p) -> void * {
        auto *me = static_cast<Self *>(p);
        KtThread h = me->handle.get_future().get();
        me->status = KiThreadJoin(h, nullptr);
        return nullptr;
      },
      &self, nullptr);
  ASSERT_NE(s, nullptr);
  self.handle.set_value(s);
  // The refused self-join must not use up the handle: the main thread can still join the thread
  // normally, and only then is it sound to read self.status.
  EXPECT_EQ(KiThreadJoin(s, nullptr), 0u);
  EXPECT_EQ(self.status, KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ThreadTest, CreateRefusesANullFunction) {
  EXPECT_EQ(KiThreadCreate(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(mac_pthread_create(nullptr, nullptr), nullptr);
}

// At the start one thread is both main and render. KiThreadIsChild answers 0 for either role, so a
// worker goes from 1 to 0 once KiThreadRenderSet has made it the render thread.
TEST_F(ThreadTest, MainRenderAndChildThreads) {
  EXPECT_TRUE(pthread_equal(KiThreadSelf(), pthread_self()));
  ASSERT_NE(KiThreadMain(), nullptr);
  ASSERT_NE(KiThreadRender(), nullptr);
  EXPECT_TRUE(pthread_equal(KiThreadMain()->thread, pthread_self()));
  EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, pthread_self()));
  EXPECT_EQ(KiThreadIsChild(), 0);

  int child = -1, child_as_render = -1;
  OnEngineThread([&] {
    child = KiThreadIsChild();
    EXPECT_EQ(KiThreadRenderSet(), 0u);
    child_as_render = KiThreadIsChild();
  });
  EXPECT_EQ(child, 1);
  EXPECT_EQ(child_as_render, 0);
  EXPECT_FALSE(pthread_equal(KiThreadRender()->thread, pthread_self()));
  // Gives the render role back to the main thread by handle, since the worker had taken it. The
  // null handles afterwards are refused.
  EXPECT_EQ(KvThreadRenderSetThread(KiThreadMain()), 0u);
  EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, pthread_self()));
  EXPECT_EQ(KvThreadRenderSetThread(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvThreadMainSet(nullptr), KI_STATUS_BAD_ARGUMENT);
}

// The expected count comes from the affinity mask, not from the number of installed processors: a
// process restricted to 2 of 8 processors must get 2.
TEST_F(ThreadTest, ProcessorCountIsThePlatformsSchedulableSet) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(KiThreadProcessors(), static_cast<KtNat32>(CPU_COUNT(&set)));
  EXPECT_EQ(mac_num_cpus_online(), KiThreadProcessors());
  EXPECT_GE(KiThreadProcessors(), 1u);
  EXPECT_EQ(mac_can_use_pthreads(), 1);
}

TEST_F(ThreadTest, ManyThreadsAtOnceAreAllJoined) {
  constexpr int kThreads = 16;
  // Lives on this stack while the threads increment it, so all of them have to be joined before
  // the test returns.
  std::atomic<int> ran{0};
  std::vector<KtThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    KtThread t = KiThreadCreate([](void *p) -> void * { ++*static_cast<std::atomic<int> *>(p); return nullptr; },
                                &ran, nullptr);
    ASSERT_NE(t, nullptr);
    threads.push_back(t);
  }
  for (KtThread t : threads) EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(ran.load(), kThreads);
}

// ---- the threaded-mode switch ----

// KiContext on a thread without a table of its own reads the main table
// only while the engine is single-threaded; so it shows the switch.
TEST_F(ThreadTest, AnnouncedThreadsSwitchTheEngineIntoThreadedMode) {
  // The address of this local is what matters; the lambda below tells the main table from a
  // per-thread one by whether it gets this pointer or null.
  int main_record = 1;
  ASSERT_EQ(KiContextRegister(200, &main_record, nullptr, nullptr, nullptr), 0u);
  auto seen_from_outside = [] {
    void *seen = reinterpret_cast<void *>(1);
    // A plain std::thread is unknown to the engine and does not itself change the mode, so it can
    // observe the switch without disturbing it. The start value 1 is neither null nor the record,
    // so either answer must have come from KiContext.
    std::thread([&] { seen = KiContext(200); }).join();
    return seen;
  };
  EXPECT_EQ(seen_from_outside(), &main_record) << "single-threaded: everyone reads the main table";

  // Starts and stops are counted, not just flagged. The count goes 1, 2, 1, 0 over the next calls,
  // and the outside view returns to the main table only at 0.
  ASSERT_EQ(KiThreadStarting(), 0u);
  EXPECT_EQ(seen_from_outside(), nullptr) << "announced thread running: per-thread tables";
  EXPECT_EQ(KiContext(200), &main_record) << "the main thread keeps the main table";
  ASSERT_EQ(KiThreadStarting(), 0u);
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(seen_from_outside(), nullptr) << "one announced thread still runs";
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(seen_from_outside(), &main_record);
  EXPECT_EQ(KiContext(200), &main_record);

  DiagnosticLog::Clear();
  // The count is already 0 here. Were it to drop below, a later start would only bring it back to
  // 0 and threaded mode would not switch on.
  EXPECT_EQ(KiThreadStopping(), KI_STATUS_BAD_ARGUMENT) << "more stops than starts";
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 1u);
  EXPECT_EQ(seen_from_outside(), &main_record) << "a refused stop changes nothing";
}

TEST_F(ThreadTest, JoiningTheLastThreadEndsThreadedMode) {
  int main_record = 2;
  ASSERT_EQ(KiContextRegister(201, &main_record, nullptr, nullptr, nullptr), 0u);
  auto seen_from_outside = [] {
    void *seen = reinterpret_cast<void *>(1);
    std::thread([&] { seen = KiContext(201); }).join();
    return seen;
  };
  std::promise<void> release;
  // A shared future can be copied into the worker's lambda, which a plain future cannot. The
  // worker then stays alive until release is set.
  std::shared_future<void> go = release.get_future().share();
  EngineThread worker;
  ASSERT_TRUE(worker.Start([go] { go.wait(); }));
  EXPECT_EQ(seen_from_outside(), nullptr);
  release.set_value();
  // Waits for the worker's function to finish without joining it, which separates the end of the
  // thread from its join. The mode must change at the join.
  std::future<void> done = worker.done.get_future();
  AwaitOrDie(done, "worker");
  // The worker has ended but is not joined: still threaded.
  EXPECT_EQ(seen_from_outside(), nullptr);
  EXPECT_EQ(KiThreadJoin(worker.handle, nullptr), 0u);
  EXPECT_EQ(seen_from_outside(), &main_record);
}

// ---- plain and recursive locks ----

TEST_F(ThreadTest, PlainLockCreateLockUnlockDestroy) {
  // The status cell starts at 0 and must still be 0 after the real lock and unlock, and again
  // after the null calls.
  KtLock lock = KiThreadLockCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus s = 0;
  KiThreadDebugLock(lock, &s);
  KiThreadDebugUnlock(lock, &s);
  EXPECT_EQ(s, 0u);
  KiThreadDebugLock(nullptr, &s);
  KiThreadDebugUnlock(nullptr, &s);
  EXPECT_EQ(s, 0u) << "a null lock does nothing";
  EXPECT_EQ(KiThreadLockDestroy(lock), 0u);
  EXPECT_EQ(KiThreadLockDestroy(nullptr), 0u);
}

// The main thread takes the lock to depth 2 and gives it back one step at a time: at depth 1 the
// other thread must still wait, at depth 0 it gets in and may nest as well.
TEST_F(ThreadTest, RecursiveLockIsReenteredByItsOwnerOnly) {
  KtRecursiveLock lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus s = 0;
  KiThreadLockRecursive(lock, &s);
  KiThreadLockRecursive(lock, &s);
  ASSERT_EQ(s, 0u);

  // Set by the worker directly after its first lock, so it turns true only once the main thread
  // has let go completely.
  std::atomic<bool> got{false};
  EngineThread other;
  KtStatus other_status = 0;
  ASSERT_TRUE(other.Start([&] {
    KiThreadLockRecursive(lock, &other_status);
    got = true;
    KiThreadLockRecursive(lock, &other_status);   // its own re-entry
    KiThreadUnlockRecursive(lock, &other_status);
    KiThreadUnlockRecursive(lock, &other_status);
  }));
  // Gives the worker time to reach the lock and block. A slow worker cannot make the check fail,
  // because got stays false until the lock is granted.
  Settle();
  EXPECT_FALSE(got) << "held twice by the main thread";
  KiThreadUnlockRecursive(lock, &s);
  Settle();
  EXPECT_FALSE(got) << "still held once";
  KiThreadUnlockRecursive(lock, &s);
  other.Join("second locker");
  EXPECT_TRUE(got);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(other_status, 0u);
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
}

TEST_F(ThreadTest, RecursiveUnlockWithoutOwnershipIsRefused) {
  KtRecursiveLock lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus s = 0;
  // The lock has never been taken, so there is neither an owner nor a depth to lower.
  KiThreadUnlockRecursive(lock, &s);
  EXPECT_EQ(s, KI_STATUS_FAIL) << "depth 0";

  s = 0;
  KiThreadLockRecursive(lock, &s);
  // The worker has its own status cell, so its refusal is not mixed with the owner's results in s.
  KtStatus stranger = 0;
  OnEngineThread([&] { KiThreadUnlockRecursive(lock, &stranger); });
  EXPECT_EQ(stranger, KI_STATUS_FAIL) << "not the owner";
  // Had the stranger's unlock counted, the owner's one unlock would be refused
  // and the next one would underflow.
  KiThreadUnlockRecursive(lock, &s);
  EXPECT_EQ(s, 0u);
  KiThreadUnlockRecursive(lock, &s);
  EXPECT_EQ(s, KI_STATUS_FAIL);
  // The lock is free again for anyone.
  KtStatus later = 0;
  OnEngineThread([&] {
    KiThreadLockRecursive(lock, &later);
    KiThreadUnlockRecursive(lock, &later);
  });
  EXPECT_EQ(later, 0u);
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
}

TEST_F(ThreadTest, RecursiveLockExcludesUnderContention) {
  KtRecursiveLock lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  // 4 threads of 20000 rounds each must leave the counter at exactly 80000; one lost update is
  // enough to miss it.
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;   // plain on purpose: the lock alone protects it
  std::vector<EngineThread> threads(kThreads);
  std::atomic<KtStatus> status{0};
  for (EngineThread &t : threads)
    ASSERT_TRUE(t.Start([&] {
      KtStatus s = 0;
      for (int i = 0; i < kRounds; ++i) {
        KiThreadLockRecursive(lock, &s);
        // The second lock makes the depth 2, so the first unlock in each round must keep the lock
        // held. Releasing it there would let another thread in early.
        KiThreadLockRecursive(lock, &s);
        // Reading and writing in separate statements widens the gap in which a second thread
        // inside the lock would overwrite an update.
        long seen = counter;
        counter = seen + 1;
        KiThreadUnlockRecursive(lock, &s);
        KiThreadUnlockRecursive(lock, &s);
      }
      // Each thread gathers into a local status and merges it once, so a failure on one thread
      // still shows in the final value.
      status |= s;
    }));
  for (EngineThread &t : threads) t.Join("contender");
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(status.load(), 0u);
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
}

// ---- read-write locks ----

TEST_F(ThreadTest, ReadersShareAndWritersExclude) {
  KtReadWriteLock lock = KiThreadLockReadWriteCreate();
  ASSERT_NE(lock, nullptr);
  // The second argument picks the kind of hold, 0 for reading and 1 for writing. The third is an
  // optional cell for the status.
  ASSERT_EQ(KiThreadLockReadWrite(lock, 0, nullptr), 0u);

  // A second reader gets in while the first holds it.
  KtStatus second = 2;
  // second starts at 2, so a 0 afterwards also proves that the worker ran and got both answers.
  OnEngineThread([&] {
    second = KiThreadLockReadWrite(lock, 0, nullptr);
    second |= KiThreadUnlockReadWrite(lock, 0, nullptr);
  }, "second reader");
  EXPECT_EQ(second, 0u);

  // A writer waits for the reader.
  std::atomic<bool> writing{false};
  EngineThread writer;
  ASSERT_TRUE(writer.Start([&] {
    EXPECT_EQ(KiThreadLockReadWrite(lock, 1, nullptr), 0u);
    // The flag is true only while the write lock is held: set after locking and cleared before
    // unlocking. Whoever is granted a read lock later must therefore find it false.
    writing = true;
    Settle();
    writing = false;
    EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, nullptr), 0u);
  }));
  Settle();
  EXPECT_FALSE(writing) << "a reader holds the lock";
  ASSERT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  // Bounds the spin below, so a writer that never gets the lock fails the test instead of hanging
  // it.
  auto deadline = std::chrono::steady_clock::now() + velum_test::kDeadlockLimit;
  while (!writing) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never got in";
    std::this_thread::yield();
  }
  // A reader waits for the writer.
  KtStatus reader = KiThreadLockReadWrite(lock, 0, nullptr);
  // The read lock was requested while the writer was seen inside. A true value here would mean
  // that reader and writer held the lock together.
  EXPECT_FALSE(writing) << "the reader got in while the writer held the lock";
  EXPECT_EQ(reader, 0u);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  writer.Join("writer");
  EXPECT_EQ(KiThreadLockReadWriteDestroy(lock), 0u);
}

// Covers unlocks of a lock that nobody holds, null locks, and unlocks of the wrong kind. A refused
// unlock must change nothing.
TEST_F(ThreadTest, ReadWriteUnlockWithoutLockIsRefused) {
  KtReadWriteLock lock = KiThreadLockReadWriteCreate();
  ASSERT_NE(lock, nullptr);
  struct Case {
    KtReadWriteLock lock;
    bool unlock;
    int write;
  } cases[] = {{lock, true, 1}, {lock, true, 0}, {nullptr, true, 0}, {nullptr, false, 1}};
  for (const Case &c : cases) {
    KtStatus out = 0;
    // Asks for the status both as the return value and through the cell, so the two can be
    // compared.
    KtStatus s = c.unlock ? KiThreadUnlockReadWrite(c.lock, c.write, &out)
                          : KiThreadLockReadWrite(c.lock, c.write, &out);
    EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT) << "unlock " << c.unlock << " write " << c.write;
    EXPECT_EQ(out, s) << "the status is also stored";
  }
  // A read lock is not released by a write unlock, nor the other way round.
  ASSERT_EQ(KiThreadLockReadWrite(lock, 0, nullptr), 0u);
  // The refused write unlock must leave the read hold in place, which the successful read unlock
  // on the next line shows. The write case below mirrors it.
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  ASSERT_EQ(KiThreadLockReadWrite(lock, 1, nullptr), 0u);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, nullptr), 0u);
  EXPECT_EQ(KiThreadLockReadWriteDestroy(lock), 0u);
  EXPECT_EQ(KiThreadLockReadWriteDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ThreadTest, ReadersNeverSeeAHalfWrittenPair) {
  KtReadWriteLock lock = KiThreadLockReadWriteCreate();
  ASSERT_NE(lock, nullptr);
  long a = 0, b = 0;   // plain: the lock alone protects them
  std::atomic<int> torn{0};
  std::atomic<KtStatus> status{0};
  constexpr int kRounds = 5000;
  // The first two threads write and the other four read. Each writer adds 5000 to both numbers, so
  // a must end at 10000.
  std::vector<EngineThread> threads(6);
  for (size_t i = 0; i < threads.size(); ++i)
    ASSERT_TRUE(threads[i].Start([&, writer = i < 2] {
      for (int r = 0; r < kRounds; ++r) {
        status |= KiThreadLockReadWrite(lock, writer, nullptr);
        if (writer) {
          // Between the two increments a is one ahead of b. A reader let in at that point would
          // see, say, 5 and 4 and count a torn pair.
          ++a;
          ++b;
        } else if (a != b) {
          ++torn;
        }
        status |= KiThreadUnlockReadWrite(lock, writer, nullptr);
      }
    }));
  for (EngineThread &t : threads) t.Join("reader or writer");
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 2L * kRounds);
  EXPECT_EQ(status.load(), 0u);
  EXPECT_EQ(KiThreadLockReadWriteDestroy(lock), 0u);
}

// ---- signals and semaphores ----

// Modules wait themselves, on the signal's condition with a plain lock held.
TEST_F(ThreadTest, SignalWakesOneAndBroadcastWakesAll) {
  KtLock lock = KiThreadLockCreate();
  KtSignal signal = KiThreadSignalCreate();
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(signal, nullptr);
  // All of these are plain variables: the waiters and the main thread touch them only under the
  // lock until the waiters are joined.
  int tokens = 0, waiting = 0, woken = 0;
  bool open = false;
  constexpr int kWaiters = 4;
  std::vector<EngineThread> waiters(kWaiters);
  for (EngineThread &w : waiters)
    ASSERT_TRUE(w.Start([&] {
      KtStatus s = 0;
      KiThreadDebugLock(lock, &s);
      // Counted with the lock held, and pthread_cond_wait is what gives the lock up. When the main
      // thread reads 4 under the lock, each waiter has therefore reached its wait and no wake-up
      // can be missed.
      ++waiting;
      while (tokens == 0 && !open) pthread_cond_wait(&signal->condition, &lock->mutex);
      // Using up the token sets the count back to 0, so another waiter that wakes finds its
      // condition still true in the loop and sleeps again. After the broadcast tokens is 0 and
      // open alone lets the rest through.
      if (tokens > 0) --tokens;
      ++woken;
      KiThreadDebugUnlock(lock, &s);
      EXPECT_EQ(s, 0u);
    }));
  // Takes the lock for a single read, as the waiters may be changing the variable at that moment.
  auto count = [&](int &v) {
    KtStatus s = 0;
    KiThreadDebugLock(lock, &s);
    int n = v;
    KiThreadDebugUnlock(lock, &s);
    return n;
  };
  while (count(waiting) < kWaiters) std::this_thread::yield();
  KtStatus s = 0;
  KiThreadDebugLock(lock, &s);
  // The state changes before the signal and under the same lock, so a woken waiter finds the token
  // when it tests the condition again.
  tokens = 1;
  KiThreadSignal(signal, &s);
  KiThreadDebugUnlock(lock, &s);
  Settle();
  EXPECT_EQ(count(woken), 1) << "one token, one waiter";
  KiThreadDebugLock(lock, &s);
  open = true;
  KiThreadSignalBroadcast(signal, &s);
  KiThreadDebugUnlock(lock, &s);
  for (EngineThread &w : waiters) w.Join("waiter");
  // Read without the lock, which is fine only because the waiters have been joined.
  EXPECT_EQ(woken, kWaiters);
  EXPECT_EQ(s, 0u);
  KiThreadSignal(nullptr, &s);
  KiThreadSignalBroadcast(nullptr, &s);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(KiThreadSignalDestroy(signal), 0u);
  EXPECT_EQ(KiThreadLockDestroy(lock), 0u);
}

// The names run against common usage: claim raises the count and never waits for another thread
// here, while release blocks until there is a count to take.
TEST_F(ThreadTest, SemaphoreClaimPostsAndReleaseWaits) {
  KtSemaphore sem = KiThreadSemaphoreCreate();
  ASSERT_NE(sem, nullptr);
  // Claim then release on a new semaphore does not block.
  std::future<KtStatus> quick = std::async(std::launch::async, [sem] {
    return KiThreadSemaphoreClaim(sem) | KiThreadSemaphoreRelease(sem);
  });
  EXPECT_EQ(AwaitOrDie(quick, "claim then release"), 0u);

  // Release at 0 waits for a claim.
  std::atomic<bool> through{false};
  // This waiter starts with the count at 0 and must stay in release until the main thread's claim
  // raises it to 1.
  EngineThread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    EXPECT_EQ(KiThreadSemaphoreRelease(sem), 0u);
    through = true;
  }));
  Settle();
  EXPECT_FALSE(through);
  EXPECT_EQ(KiThreadSemaphoreClaim(sem), 0u);
  waiter.Join("semaphore waiter");
  EXPECT_TRUE(through);
  EXPECT_EQ(KiThreadSemaphoreClaim(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadSemaphoreRelease(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadSemaphoreDestroy(sem), 0u);
}

// ---- thread-specific data ----

class TsdTest : public ThreadTest {
 protected:
  // The key can only be made once the engine is up, so the base set-up comes first; TearDown
  // reverses the order and gives the key back before the engine goes.
  void SetUp() override {
    ThreadTest::SetUp();
    key_ = KiThreadSpecificDataCreate();
    ASSERT_NE(key_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KiThreadSpecificDataDestroy(key_), 0u);
    ThreadTest::TearDown();
  }
  KtThreadKey key_ = nullptr;
  // Only the addresses are used, as three distinct non-null pointers to store under the key. The
  // numbers are never read.
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(TsdTest, AValueSurvivesTheSwitchIntoAndOutOfThreadedMode) {
  EXPECT_EQ(KiThreadDebugTSDGet(key_), nullptr) << "a new key holds null";
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &a_), 0u);

  std::promise<void> checked;
  std::shared_future<void> go = checked.get_future().share();
  // Starts as &c_, so a null afterwards shows that the worker really read the key and found it
  // empty.
  void *worker_first = &c_, *worker_after_set = nullptr;
  EngineThread worker;
  ASSERT_TRUE(worker.Start([&, go] {
    // The worker reads before it writes, to see its initial value, then keeps &b_ stored while the
    // main thread checks that its own &a_ is untouched.
    worker_first = KiThreadDebugTSDGet(key_);
    EXPECT_EQ(KiThreadDebugTSDSet(key_, &b_), 0u);
    go.wait();
    worker_after_set = KiThreadDebugTSDGet(key_);
  }));
  Settle();
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &a_) << "while a thread runs";
  checked.set_value();
  worker.Join();
  EXPECT_EQ(worker_first, nullptr) << "a new thread starts with null";
  EXPECT_EQ(worker_after_set, &b_) << "each thread has its own value";
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &a_) << "after the last thread has ended";
}

// The main thread stores &a_ while single-threaded and &b_ while a worker runs. After the join the
// read must give &b_, so the later write has to win over the earlier one across the switch.
TEST_F(TsdTest, AValueSetInThreadedModeIsKeptAfterwards) {
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &a_), 0u);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  EngineThread worker;
  ASSERT_TRUE(worker.Start([go] { go.wait(); }));
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &b_), 0u);
  release.set_value();
  worker.Join();
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &b_);
}

// The words of single-threaded mode are stale after threaded mode ends; a new
// thread started before any read must not bring the stale word back.
TEST_F(TsdTest, AValueSurvivesThreadsRestartingBeforeAnyRead) {
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &a_), 0u);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  EngineThread first;
  ASSERT_TRUE(first.Start([go] { go.wait(); }));
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &b_), 0u);
  release.set_value();
  first.Join();
  // Starts and joins one more thread, so the engine enters and leaves threaded mode again while
  // the main thread's last write is still &b_.
  OnEngineThread([] {});   // no read or write on the main thread in between
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &b_);

  // The same with an announced thread.
  ASSERT_EQ(KiThreadStarting(), 0u);
  // Written between a start and a stop, then carried over a second start without a read in
  // between. Both reads below must give &c_, one in each mode.
  ASSERT_EQ(KiThreadDebugTSDSet(key_, &c_), 0u);
  ASSERT_EQ(KiThreadStopping(), 0u);
  ASSERT_EQ(KiThreadStarting(), 0u);
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &c_);
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &c_);
}

TEST_F(TsdTest, SlotsRunOutAtOneHundredTwentyEight) {
  std::vector<KtThreadKey> keys;
  // The bound keeps the loop finite even if slots never ran out; the normal way out is the null
  // key.
  for (int i = 0; i < KI_THREAD_TSD_SLOTS; ++i) {
    KtThreadKey k = KiThreadSpecificDataCreate();
    if (!k) break;
    keys.push_back(k);
  }
  ASSERT_LT(keys.size(), size_t{KI_THREAD_TSD_SLOTS}) << "the engine's own keys use slots too";
  EXPECT_EQ(KiThreadSpecificDataCreate(), nullptr) << "every slot is in use";
  // Seeded with the fixture's own key, so a slot that clashes with it is caught as well.
  std::set<KtNat32> slots{key_->slot};
  for (KtThreadKey k : keys) {
    EXPECT_LT(k->slot, KI_THREAD_TSD_SLOTS);
    EXPECT_TRUE(slots.insert(k->slot).second) << "slot handed out twice";
  }
  // With every slot taken, destroying one key leaves exactly one free slot, so the next key has to
  // get the same number.
  KtNat32 freed = keys.back()->slot;
  EXPECT_EQ(KiThreadSpecificDataDestroy(keys.back()), 0u);
  keys.back() = KiThreadSpecificDataCreate();
  ASSERT_NE(keys.back(), nullptr);
  EXPECT_EQ(keys.back()->slot, freed);
  EXPECT_EQ(KiThreadDebugTSDGet(keys.back()), nullptr) << "a reused slot starts empty";
  for (KtThreadKey k : keys) EXPECT_EQ(KiThreadSpecificDataDestroy(k), 0u);
}

TEST_F(TsdTest, BadKeysAndSlotsAreRefused) {
  EXPECT_EQ(KiThreadDebugTSDGet(nullptr), nullptr);
  EXPECT_EQ(KiThreadDebugTSDSet(nullptr, &a_), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiThreadSpecificDataDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  // Valid slots run from 0 to KI_THREAD_TSD_SLOTS - 1, so this is the first number past the end.
  EXPECT_EQ(mac_tsd_key_get_value(KI_THREAD_TSD_SLOTS), nullptr);
  EXPECT_EQ(mac_tsd_key_set_value(KI_THREAD_TSD_SLOTS, &a_), KI_STATUS_BAD_ARGUMENT);
  // The layer's own slot functions see what the key sees.
  ASSERT_EQ(mac_tsd_key_set_value(key_->slot, &b_), 0u);
  EXPECT_EQ(KiThreadDebugTSDGet(key_), &b_);
  // A slot nobody holds is refused, not written.
  KtThreadKey spare = KiThreadSpecificDataCreate();
  ASSERT_NE(spare, nullptr);
  // The number is saved before the key is destroyed, as the key must not be read afterwards.
  KtNat32 slot = spare->slot;
  ASSERT_EQ(KiThreadSpecificDataDestroy(spare), 0u);
  EXPECT_EQ(mac_tsd_key_set_value(slot, &a_), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(mac_tsd_key_get_value(slot), nullptr);
}

// ---- the render thread ----

struct ShadingFake {
  // Static, like the rest of the state here, because the hooks are plain functions without a
  // context argument. The values outlive a test, so each test that uses them resets them first.
  static inline std::atomic<int> begins{0}, ends{0};
  // Lets a test decide whether the begin hook accepts the render thread; a non-zero status is a
  // refusal.
  static inline KtStatus begin_answer = 0;
  static inline void *context_seen_in_begin = nullptr;

  static KtStatus Begin() {
    ++begins;
    // Records what the calling thread sees at this moment, which shows whether the main table was
    // already shared when the hook ran.
    context_seen_in_begin = KiContext(202);
    return begin_answer;
  }
  static KtStatus Initialise() { return 0; }
  static KtStatus End() {
    ++ends;
    return 0;
  }
  // The engine asks for each hook by id and receives its address in the cell. Other modes and ids
  // are refused, so nothing is stored for a request the fake does not know.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
    if (id == KI_CALL_BACK_SHADING_RENDER_THREAD_BEGIN) cell->value.ptr = reinterpret_cast<void *>(&Begin);
    else if (id == KI_CALL_BACK_SHADING_RENDER_THREAD_END) cell->value.ptr = reinterpret_cast<void *>(&End);
    else return KI_STATUS_UNKNOWN_ID;
    return 0;
  }
  static inline const KtModuleDescriptor kDescriptor{
      .id = 5, .name = "kishade", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

class RenderThreadTest : public ThreadTest {
 protected:
  void SetUp() override {
    ThreadTest::SetUp();
    // The two records differ in their copy call-back: 202 has one and is visible to a render
    // thread, 203 has none and stays with the main thread.
    ASSERT_EQ(KiContextRegister(202, &shared_, &Copy, &Destroy, nullptr), 0u);
    ASSERT_EQ(KiContextRegister(203, &main_only_, nullptr, &Destroy, nullptr), 0u);
  }
  // Only counts the call. Sharing must never get here, so a count above 0 means the table was
  // cloned instead.
  static KtStatus Copy(void *, void **) {
    ++copies;
    return 0;
  }
  static KtStatus Destroy(void *) {
    ++destroys;
    return 0;
  }
  static inline std::atomic<int> copies{0}, destroys{0};
  int shared_ = 1, main_only_ = 2;
};

TEST_F(RenderThreadTest, TheRenderThreadSharesTheMainContexts) {
  // The counters are static and may hold counts from an earlier test, including destroys from its
  // shutdown.
  copies = destroys = 0;
  EXPECT_EQ(KiThreadRenderInitialise(), KI_STATUS_BAD_ARGUMENT) << "the main thread";
  DiagnosticLog::Clear();
  EXPECT_EQ(KiThreadRenderTerminate(), KI_STATUS_BAD_ARGUMENT) << "the main thread";
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 1u);
  EXPECT_EQ(KiContext(202), &shared_) << "a refused terminate leaves the main table alone";

  OnEngineThread([&] {
    ASSERT_EQ(KiThreadRenderInitialise(), 0u);
    EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, pthread_self()));
    EXPECT_EQ(KiThreadIsChild(), 0);
    EXPECT_EQ(KiContext(202), &shared_) << "shared, not copied";
    EXPECT_EQ(KiContext(203), nullptr) << "no copy call-back: null on every other thread";
    EXPECT_EQ(KiThreadRenderInitialise(), KI_STATUS_BAD_ARGUMENT) << "it has its table already";
    // Terminating hands the render role back to the main thread, makes this thread a child again
    // and takes its view of the shared table away, all without destroying a record.
    EXPECT_EQ(KiThreadRenderTerminate(), 0u);
    EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, KiThreadMain()->thread));
    EXPECT_EQ(KiThreadIsChild(), 1);
    EXPECT_EQ(KiContext(202), nullptr);
    EXPECT_EQ(KiThreadRenderTerminate(), 0u) << "nothing left to drop";
  });
  EXPECT_EQ(copies.load(), 0);
  EXPECT_EQ(destroys.load(), 0) << "shared records are not destroyed";
  EXPECT_EQ(KiContext(202), &shared_);
}

// Modules start and end while a render thread takes the main table and
// gives it back: registrations and the table change under the cloning lock,
// so the thread never walks a freed registration or a moved table.
TEST_F(RenderThreadTest, ContextsComeAndGoWhileARenderThreadShares) {
  // The render thread below is made outside the engine, so it has to be announced before it may
  // take the role. The matching stop comes only after its join.
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::atomic<bool> done{false};
  std::atomic<KtStatus> failed{0};
  std::thread render([&] {
    while (!done.load()) failed |= KiThreadRenderInitialise() | KiThreadRenderTerminate();
  });
  static int records[64];
  for (int round = 0; round < 4000; ++round) {
    // Ids run from 300 to 1308 in steps of 16 and repeat after 64 rounds, as round 64 uses 300
    // again.
    const KtNat32 id = 300 + KtNat32(round % 64) * 16;  // the first rounds grow the table
    ASSERT_EQ(KiContextRegister(id, &records[round % 64], &Copy, nullptr, nullptr), 0u);
    ASSERT_EQ(KiContextUnregister(id), 0u);
  }
  // Ends the render thread's loop; without it the join would wait forever.
  done = true;
  render.join();
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(failed.load(), 0u);
  EXPECT_EQ(KiContext(202), &shared_);
}

// A render thread made outside the engine must be announced; unannounced, it
// would share (and then clear) the main thread's table.
TEST_F(RenderThreadTest, AnUnannouncedThreadCannotBecomeTheRenderThread) {
  KtStatus s = 0;
  // The join completes before s is read, and the refused attempt must leave the main thread in the
  // render role.
  std::thread([&] { s = KiThreadRenderInitialise(); }).join();
  EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, pthread_self()));

  ASSERT_EQ(KiThreadStarting(), 0u);
  std::thread([&] {
    s = KiThreadRenderInitialise();
    EXPECT_EQ(KiContext(202), &shared_);
    s |= KiThreadRenderTerminate();
  }).join();
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(s, 0u);
  // The render thread's terminate must drop only its own view: the main thread still finds its
  // record through both lookups.
  EXPECT_EQ(KiContext(202), &shared_);
  EXPECT_EQ(KiContextDebug(202), &shared_) << "the main thread's key still holds the main table";
}

class RenderHookTest : public RenderThreadTest {
 protected:
  // Supplies the fake shading module in the fixture's install step, so that the engine has hooks
  // to find when a render thread begins and ends.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(ShadingFake::Entry), 0u); }
};

TEST_F(RenderHookTest, TheShadingHooksRunOnTheRenderThread) {
  ShadingFake::begins = ShadingFake::ends = 0;
  ShadingFake::begin_answer = 0;
  ShadingFake::context_seen_in_begin = nullptr;
  // One begin and one terminate on the same worker must give exactly one call of each hook.
  OnEngineThread([&] {
    EXPECT_EQ(KiThreadRenderInitialise(), 0u);
    EXPECT_EQ(KiThreadRenderTerminate(), 0u);
  });
  EXPECT_EQ(ShadingFake::begins.load(), 1);
  EXPECT_EQ(ShadingFake::ends.load(), 1);
  EXPECT_EQ(ShadingFake::context_seen_in_begin, &shared_) << "the hook runs after the table is shared";
}

TEST_F(RenderHookTest, ARefusingHookUndoesTheSwitch) {
  ShadingFake::begins = ShadingFake::ends = 0;
  ShadingFake::begin_answer = KI_STATUS_INVALID;
  OnEngineThread([&] {
    // The hook's own status comes back to the caller. By then the role and the table had been
    // taken, so both have to be given back: the main thread renders again and the worker is a
    // child without contexts.
    EXPECT_EQ(KiThreadRenderInitialise(), KI_STATUS_INVALID);
    EXPECT_TRUE(pthread_equal(KiThreadRender()->thread, KiThreadMain()->thread));
    EXPECT_EQ(KiContext(202), nullptr) << "the shared table was dropped";
    EXPECT_EQ(KiThreadIsChild(), 1);
  });
  // Restores the accepting answer, since the static value would otherwise carry over into later
  // tests.
  ShadingFake::begin_answer = 0;
  EXPECT_EQ(ShadingFake::begins.load(), 1);
  // A begin that was refused has no matching end, so the end hook must not run.
  EXPECT_EQ(ShadingFake::ends.load(), 0);
}

// ---- thread timing ----

TEST_F(ThreadTest, ExecuteTimingTimesEveryThreadUntilItsJoin) {
  // The control takes a typed cell, so the type is set along with the value. The same cell is
  // reused below to switch timing off.
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  on.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_TIMING, &on), 0u);
  DiagnosticLog::Clear();
  OnEngineThread([] {});
  // One empty thread gives two reports, user first and then kernel, both under the name thread 0.
  auto reports = DiagnosticLog::Numbered(852);
  ASSERT_EQ(reports.size(), 2u) << "the thread user and kernel clocks";
  for (const auto &r : reports) {
    EXPECT_EQ(r.Text(0), "thread 0");
    EXPECT_EQ(r.status, KI_STATUS_DEBUG);
  }
  EXPECT_EQ(reports[0].Text(1), "user");
  EXPECT_EQ(reports[1].Text(1), "kernel");
  on.value.boolean = KI_FALSE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_TIMING, &on), 0u);
  // Clears the reports from the timed thread, so an empty list proves that the untimed one added
  // none.
  DiagnosticLog::Clear();
  OnEngineThread([] {});
  EXPECT_TRUE(DiagnosticLog::Numbered(852).empty());
}

}  // namespace
