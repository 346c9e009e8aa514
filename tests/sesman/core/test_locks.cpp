// The session manager's locks, signals and threads: a recursive lock held
// three deep keeps waiting threads out until its last unlock; unlocks and
// waits by a thread that does not hold the lock change nothing; exit values
// reach the joiner; the three thread ids.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "sesman/core/sesman_locks.h"
#include "sesman_fixture.h"
#include "support/threads_support.h"

namespace {

using velum_test::Settle;

// A body on a session-manager thread; it ends with the value the body answers.
struct Worker {
  // Kept in the Worker because the thread receives only a pointer to it. A Worker, and whatever
  // its body captures by reference, must therefore last until Join.
  std::function<KtNat32()> body;
  KtSesmanThread *thread = nullptr;

  static void *Run(void *self) {
    // The body's value has to go through kv_sn_thread_exit: a thread that merely returns is
    // reported to its joiner as KI_STATUS_INVALID.
    kv_sn_thread_exit(static_cast<Worker *>(self)->body());
    return nullptr;
  }
  void Start(std::function<KtNat32()> b) {
    // Stored before the thread is created, since the new thread may call it at once.
    body = std::move(b);
    thread = kv_sn_thread_create(&Run, this);
    ASSERT_NE(thread, nullptr);
  }
  KtStatus Join() {
    // Starts at 1, so a join that stores nothing is not taken for success. A body's value of 5
    // arrives as KI_STATUS_INVALID, so callers can only tell zero from non-zero.
    KtStatus status = 1;
    EXPECT_EQ(kv_sn_thread_join(thread, &status), 0u);
    thread = nullptr;
    return status;
  }
};

class LockTest : public velum_test::SesmanTest {};

TEST_F(LockTest, RecursiveLockHeldThreeDeepKeepsOthersOutUntilTheLastUnlock) {
  KtSesmanLock *lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  ASSERT_NE(lock, nullptr);
  // Each lock by the owner adds one level, so the depth runs 1, 2, 3.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(kv_sn_lock(lock), 0u);
    EXPECT_EQ(kv_sn_lock_get_depth(lock), i);
  }
  std::atomic<int> entered{0};
  Worker waiters[3];
  for (Worker &w : waiters)
    w.Start([&] {
      if (kv_sn_lock(lock) != 0) return 1u;
      bool alone = kv_sn_lock_get_depth(lock) == 1;   // a fresh owner, not the main thread's depth
      entered.fetch_add(1);
      return alone && kv_sn_unlock(lock) == 0 ? 0u : 1u;
    });
  // Undoes two of the three levels, leaving depth 2 and then 1. Settle gives the waiters time to
  // get in wrongly; a slow waiter could hide an error here but never cause a failure.
  for (int depth = 2; depth >= 1; --depth) {
    Settle();
    EXPECT_EQ(entered.load(), 0);
    ASSERT_EQ(kv_sn_unlock(lock), 0u);
    EXPECT_EQ(kv_sn_lock_get_depth(lock), depth);
  }
  Settle();
  EXPECT_EQ(entered.load(), 0);
  // The third unlock matches the first lock and frees the waiters, which then pass one at a time,
  // each unlocking for the next.
  ASSERT_EQ(kv_sn_unlock(lock), 0u);
  for (Worker &w : waiters) EXPECT_EQ(w.Join(), 0u);
  EXPECT_EQ(entered.load(), 3);
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 0);
  EXPECT_EQ(kv_sn_lock_destroy(lock), 0u);
}

TEST_F(LockTest, UnlockByAThreadThatDoesNotHoldTheLockChangesNothing) {
  KtSesmanLock *lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  Worker other;
  other.Start([&] {
    KtStatus s = kv_sn_unlock(lock);
    // The depth is counted for the calling thread: this one sees 0 while the main thread holds the
    // lock two deep.
    return s == KI_STATUS_BAD_ARGUMENT && kv_sn_lock_get_depth(lock) == 0 ? 0u : 1u;
  });
  EXPECT_EQ(other.Join(), 0u);
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 2);
  EXPECT_EQ(kv_sn_unlock(lock), 0u);
  EXPECT_EQ(kv_sn_unlock(lock), 0u);
  EXPECT_EQ(kv_sn_lock_destroy(lock), 0u);
}

// The last owner stays recorded at depth 0: an extra unlock by it must not
// drive the depth below 0, after which its next lock would skip the mutex.
TEST_F(LockTest, ExtraUnlockByTheLastOwnerIsRefusedAndTheLockStillExcludes) {
  KtSesmanLock *lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  ASSERT_EQ(kv_sn_unlock(lock), 0u);
  EXPECT_EQ(kv_sn_unlock(lock), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 0);
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  // Back at 1 and not 0, so the refused unlock left the count alone. The worker below shows that
  // the mutex was really taken as well.
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 1);
  std::atomic<bool> entered{false};
  Worker other;
  other.Start([&] {
    // A lambda without a declared return type needs the same type in every return, hence 1u beside
    // a KtStatus.
    if (kv_sn_lock(lock) != 0) return 1u;
    entered = true;
    return kv_sn_unlock(lock);
  });
  Settle();
  EXPECT_FALSE(entered.load());
  ASSERT_EQ(kv_sn_unlock(lock), 0u);
  EXPECT_EQ(other.Join(), 0u);
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(kv_sn_lock_destroy(lock), 0u);
}

TEST_F(LockTest, WaitOnARecursiveLockNeedsItHeldExactlyOnce) {
  KtSesmanLock *lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  KtSesmanSignal *signal = kv_sn_signal_create();
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(kv_sn_signal_wait(lock, signal), KI_STATUS_BAD_ARGUMENT);   // not held
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  // A wait has to let go of the lock so that another thread can signal. With two levels held it is
  // refused with a status of its own, different from the one for a lock not held.
  EXPECT_EQ(kv_sn_signal_wait(lock, signal), KI_STATUS_INVALID);        // held twice: no wait
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 2);
  ASSERT_EQ(kv_sn_unlock(lock), 0u);

  // Held once: the wait lets a producer in, and the caller holds it again after.
  bool ready = false;
  // ready can be a plain bool because it is read and written only under the lock. The main thread
  // holds it now, so the producer gets no further than its first call until the wait below
  // releases it.
  Worker producer;
  producer.Start([&] {
    KtStatus s = kv_sn_lock(lock);
    ready = true;
    s |= kv_sn_signal(signal);
    return s | kv_sn_unlock(lock);
  });
  // The loop tests ready again after each wake-up, which covers both a wake-up without a signal
  // and a producer that signalled early. The statuses are ORed, so one failure in any round keeps
  // the result from being 0.
  KtStatus waited = 0;
  while (!ready) waited |= kv_sn_signal_wait(lock, signal);
  EXPECT_EQ(waited, 0u);
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 1);
  ASSERT_EQ(kv_sn_unlock(lock), 0u);
  EXPECT_EQ(producer.Join(), 0u);
  EXPECT_EQ(kv_sn_signal_destroy(signal), 0u);
  EXPECT_EQ(kv_sn_lock_destroy(lock), 0u);
}

TEST_F(LockTest, PlainLockAndSignal) {
  KtSesmanLock *lock = kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN);
  KtSesmanSignal *signal = kv_sn_signal_create();
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(signal, nullptr);
  // Passed back and forth under the lock: the peer sets 1, the main thread answers with 2. One
  // signal serves both directions because there are only two threads and each waits for its own
  // value.
  int stage = 0;
  Worker peer;
  // Taken before the peer starts, so stage cannot change until the main thread waits.
  ASSERT_EQ(kv_sn_lock(lock), 0u);
  peer.Start([&] {
    KtStatus s = kv_sn_lock(lock);
    stage = 1;
    s |= kv_sn_signal(signal);
    while (stage != 2) s |= kv_sn_signal_wait(lock, signal);
    return s | kv_sn_unlock(lock);
  });
  KtStatus s = 0;
  while (stage != 1) s |= kv_sn_signal_wait(lock, signal);
  EXPECT_EQ(kv_sn_lock_get_depth(lock), 0);   // plain locks count nothing
  stage = 2;
  s |= kv_sn_signal(signal);
  // The peer's wait needs the lock back before it can return, so it goes on only after this
  // unlock.
  s |= kv_sn_unlock(lock);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(peer.Join(), 0u);
  EXPECT_EQ(kv_sn_signal_destroy(signal), 0u);
  EXPECT_EQ(kv_sn_lock_destroy(lock), 0u);
}

TEST_F(LockTest, RefusedArguments) {
  // 2 is neither the plain nor the recursive kind.
  EXPECT_EQ(kv_sn_lock_create(2), nullptr);
  EXPECT_EQ(kv_sn_lock(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_unlock(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_lock_destroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_lock_get_depth(nullptr), 0);
  EXPECT_EQ(kv_sn_thread_join(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(LockTest, ExitValueReachesTheJoiner) {
  struct Case {
    bool exits;
    KtNat32 value;
    KtStatus joined;
  } cases[] = {
      {true, 0, 0},
      {true, 5, KI_STATUS_INVALID},
      {false, 0, KI_STATUS_INVALID},   // returned without a value
  };
  for (const Case &c : cases) {
    // A local struct cannot capture the loop variable, so the case travels by pointer. The join at
    // the end of each round comes before body goes away.
    struct Body {
      const Case *c;
      static void *Run(void *self) {
        const Case *c = static_cast<Body *>(self)->c;
        if (c->exits) kv_sn_thread_exit(c->value);
        return nullptr;
      }
    } body{&c};
    KtSesmanThread *t = kv_sn_thread_create(&Body::Run, &body);
    ASSERT_NE(t, nullptr);
    KtStatus status = 1;
    EXPECT_EQ(kv_sn_thread_join(t, &status), 0u);
    EXPECT_EQ(status, c.joined) << "exits " << c.exits << " value " << c.value;
  }
}

TEST_F(LockTest, ThreadIds) {
  EXPECT_EQ(kv_sn_thread_get_id(), KI_SESMAN_THREAD_STARTING);
  EXPECT_EQ(kv_sn_thread_avaliable(), 1);
  EXPECT_GE(kv_sn_thread_num_of_processors(), 1u);
  // 9 is a filler, so an entry that its thread never wrote shows up in the comparison. Each thread
  // writes its own entry, and both are read after the joins.
  KtNat32 seen[2] = {9, 9};
  Worker queue, other;
  queue.Start([&] {
    // The id is read while the thread is marked as the render queue, and the mark is taken off
    // before it ends. This thread is joined before the next starts, so the second one reads its id
    // with no mark set.
    KtStatus s = kv_sn_thread_set_render_queue(1);
    seen[0] = kv_sn_thread_get_id();
    return s | kv_sn_thread_set_render_queue(0);
  });
  EXPECT_EQ(queue.Join(), 0u);
  other.Start([&] {
    seen[1] = kv_sn_thread_get_id();
    return 0u;
  });
  EXPECT_EQ(other.Join(), 0u);
  EXPECT_EQ(seen[0], KI_SESMAN_THREAD_RENDER_QUEUE);
  EXPECT_EQ(seen[1], KI_SESMAN_THREAD_OTHER);
  // The main thread keeps its id whatever the workers set.
  EXPECT_EQ(kv_sn_thread_get_id(), KI_SESMAN_THREAD_STARTING);
}

}  // namespace
