/*
** Threads and locks on POSIX threads.
**
** The engine runs single-threaded until the first thread is created; until
** then system services take no locks. Recursive locks are a guard mutex, a
** signal, an owner and a depth, so a thread may re-enter what it holds.
*/
#include <pthread.h>

#include <atomic>
#include <new>

#include "ki/thread.h"
#include "system/system_private.h"

// Wraps pthread mutexes as plain locks and builds re-entrant locks from a mutex and a condition
// variable. A failed create returns null with everything it took given back; otherwise the caller
// owns the lock until it destroys it. Lock and unlock calls do nothing for a null lock, and OR a
// failure into the caller's status, which may itself be null.
struct _KtLock {
  pthread_mutex_t mutex;
};

// The guard protects owner and depth; owner means something only while depth is above 0.
struct _KtRecursiveLock {
  pthread_mutex_t guard;
  pthread_cond_t signal;
  pthread_t owner;
  KtNat32 depth;
};

namespace {
std::atomic<int> threads_active{0};
}

// While this is false, KvPlainGuard skips its lock and free lists take their unlocked path.
bool kv_ss_threads_active() noexcept { return threads_active.load(std::memory_order_acquire) != 0; }

KtLock KiThreadLockCreate(void) noexcept {
  auto *l = static_cast<_KtLock *>(KiAllocate(sizeof(_KtLock)));
  if (!l) return nullptr;
  if (pthread_mutex_init(&l->mutex, nullptr) != 0) {
    KiDeallocate(l);
    return nullptr;
  }
  return l;
}

KtStatus KiThreadLockDestroy(KtLock lock) noexcept {
  if (!lock) return 0;
  KtStatus s = pthread_mutex_destroy(&lock->mutex) ? KI_STATUS_FAIL : 0;
  KiDeallocate(lock);
  return s;
}

void KiThreadDebugLock(KtLock lock, KtStatus *status) noexcept {
  // KvPlainGuard reads the failure bit to decide whether it holds the lock and must unlock it.
  if (lock && pthread_mutex_lock(&lock->mutex) && status) *status |= KI_STATUS_FAIL;
}

void KiThreadDebugUnlock(KtLock lock, KtStatus *status) noexcept {
  if (lock && pthread_mutex_unlock(&lock->mutex) && status) *status |= KI_STATUS_FAIL;
}

KtRecursiveLock KiThreadLockRecursiveCreate(void) noexcept {
  auto *l = static_cast<_KtRecursiveLock *>(KiAllocate(sizeof(_KtRecursiveLock)));
  if (!l) return nullptr;
  if (pthread_mutex_init(&l->guard, nullptr) != 0) {
    KiDeallocate(l);
    return nullptr;
  }
  if (pthread_cond_init(&l->signal, nullptr) != 0) {
    pthread_mutex_destroy(&l->guard);
    KiDeallocate(l);
    return nullptr;
  }
  l->owner = pthread_t{};
  l->depth = 0;
  return l;
}

KtStatus KiThreadLockRecursiveDestroy(KtRecursiveLock lock) noexcept {
  if (!lock) return 0;
  KtStatus s = 0;
  if (pthread_mutex_destroy(&lock->guard)) s |= KI_STATUS_FAIL;
  if (pthread_cond_destroy(&lock->signal)) s |= KI_STATUS_FAIL;
  KiDeallocate(lock);
  return s;
}

void KiThreadLockRecursive(KtRecursiveLock lock, KtStatus *status) noexcept {
  if (!lock) return;
  if (pthread_mutex_lock(&lock->guard)) {
    if (status) *status |= KI_STATUS_FAIL;
    return;
  }
  pthread_t self = pthread_self();
  // The wait gives up the guard so the owner can get in to unlock. The condition is tested again
  // after each wake-up, since wake-ups can be spurious or another thread may have taken the lock
  // first.
  while (lock->depth != 0 && !pthread_equal(lock->owner, self))
    if (pthread_cond_wait(&lock->signal, &lock->guard) && status) *status |= KI_STATUS_FAIL;
  lock->owner = self;
  lock->depth++;
  // The guard covers only this bookkeeping; from here a nonzero depth is what keeps other threads
  // out.
  pthread_mutex_unlock(&lock->guard);
}

void KiThreadUnlockRecursive(KtRecursiveLock lock, KtStatus *status) noexcept {
  if (!lock) return;
  if (pthread_mutex_lock(&lock->guard)) {
    if (status) *status |= KI_STATUS_FAIL;
    return;
  }
  // Only the owner may unlock, and never below depth 0.
  if (lock->depth == 0 || !pthread_equal(lock->owner, pthread_self())) {
    pthread_mutex_unlock(&lock->guard);
    if (status) *status |= KI_STATUS_FAIL;
    return;
  }
  // Locked twice, depth goes 2, 1, 0, and only the last unlock wakes a waiter.
  bool wake = --lock->depth == 0;
  pthread_mutex_unlock(&lock->guard);
  if (wake) pthread_cond_signal(&lock->signal);
}
