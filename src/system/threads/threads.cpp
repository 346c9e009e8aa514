/*
** Threads made by KiThreadCreate, the main and render threads, and the
** engine's plain, recursive and read-write locks, signals and semaphores.
**
** The first KiThreadCreate switches the engine into threaded mode: from then
** until its last thread has been joined (and while any thread announced with
** KiThreadStarting runs) diagnostics, free lists and contexts lock and read
** per-thread tables. Each live thread has a record in a 67-bucket table
** keyed by its handle; joining takes the record out, so a handle is joined
** once and an unknown handle is refused without being touched.
**
** Lock helpers OR 2 into the caller's status when the platform call fails
** and otherwise report nothing. A recursive lock is an adaptive mutex held
** for the whole nesting, its owner's tag and a depth: taking a free lock
** or retaking one's own costs one atomic operation and no system call, and
** only a thread that finds it held (after a short spin) sleeps. A read-write lock is a reader count and a writer
** flag under a guard, writers waiting while anyone holds it.
*/
#include <assert.h>
#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdio.h>

#include <atomic>
#include <new>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/thread.h"
#include "system/system_private.h"

struct _KtRecursiveLock {
  struct _KtLock guard;               // held by the owner for the whole nesting
  std::atomic<const void *> owner;    // the holder's thread tag; null when free
  KtNat32 depth;                      // under the guard
};

struct _KtReadWriteLock {
  KtNat32 readers;
  KtNat32 writer;
  struct _KtLock guard;   // guards readers and writer
  struct _KtSignal signal;
};

struct _KtSemaphore {
  sem_t semaphore;
};

static_assert(offsetof(struct _KtLock, mutex) == 0, "a lock's first word is its mutex");

namespace {

constexpr KtNat32 kThreadBuckets = 67;

// One per live thread of KiThreadCreate. The first seven fields are the
// thread record proper; joining and next belong to the table.
struct ThreadRecord {
  void *argument;
  KtThreadJoinFunc on_join;
  KtThreadFunc function;
  pthread_t creator;
  KtThread handle;
  KtNat32 number;   // live threads when it was made
  KtTimer timer;    // only with execute timing on
  bool joining;
  ThreadRecord *next;
};

// Invariant: live is the number of records in table, and active is set
// whenever live > 0. Both change only under table_lock.
struct ThreadState {
  std::atomic<bool> active{false};
  KtNat32 live = 0;
  std::atomic<pthread_t> main_id{};
  std::atomic<pthread_t> render_id{};
  struct _KtThread main_cell {};     // what KiThreadMain hands out
  struct _KtThread render_cell {};   // what KiThreadRender hands out
  KtLock render_lock = nullptr;      // serialises render-thread switches
  KtLock table_lock = nullptr;
  ThreadRecord *table[kThreadBuckets] = {};
};

ThreadState *state = nullptr;

struct ExitCell {
  KtStatus value;
};

ThreadRecord **th_bucket(ThreadState *s, KtThread handle) noexcept {
  return &s->table[(reinterpret_cast<uintptr_t>(handle) >> 4) % kThreadBuckets];
}

// Finds by address only: an unknown handle is never dereferenced.
ThreadRecord *th_find(ThreadState *s, KtThread handle) noexcept {
  for (ThreadRecord *r = *th_bucket(s, handle); r; r = r->next)
    if (r->handle == handle) return r;
  return nullptr;
}

void th_unlink(ThreadState *s, ThreadRecord *record) noexcept {
  for (ThreadRecord **p = th_bucket(s, record->handle); *p; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      return;
    }
  assert(!"thread record not in its bucket");
}

void th_set_render(ThreadState *s, pthread_t id) noexcept {
  s->render_id.store(id, std::memory_order_release);
  s->render_cell.thread = id;
}

void th_set_main(ThreadState *s, pthread_t id) noexcept {
  s->main_id.store(id, std::memory_order_release);
  s->main_cell.thread = id;
}

bool th_timing_on() noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SYSTEM_EXECUTE_TIMING, &cell) != 0) return false;
  return cell.type == KI_TYPE_BOOLEAN && cell.value.boolean != 0;
}

KtTimer th_timer_start(KtNat32 number) noexcept {
  char name[32];
  snprintf(name, sizeof name, "thread %" PRIu32, number);
  KtTimer timer = KiTimerCreate(name, nullptr);
  if (!timer) return nullptr;
  kv_ss_timer_add_thread_clocks(timer);
  KiTimerStart(timer);
  return timer;
}

// A tag per live thread: the address of a thread-local byte.
thread_local char tl_lock_tag;
const void *lock_tag() noexcept { return &tl_lock_tag; }

// The recursive lock's acquisition; false when it was not taken. Only the
// owner ever stores its own tag, so a relaxed read tells a thread whether
// it holds the lock already.
bool rl_lock(KtRecursiveLock lock, KtStatus *status) noexcept {
  const void *self = lock_tag();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->depth;
    return true;
  }
  if (pthread_mutex_lock(&lock->guard.mutex)) {
    if (status) *status |= KI_STATUS_FAIL;
    return false;
  }
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
  return true;
}

bool rw_wait(KtReadWriteLock lock) noexcept {
  return pthread_cond_wait(&lock->signal.condition, &lock->guard.mutex) == 0;
}

KtStatus rw_result(KtStatus status, KtStatus *out) noexcept {
  if (out) *out = status;
  return status;
}

}  // namespace

bool kv_ss_lock(KtLock lock, KtStatus *status) noexcept {
  if (!lock || !kv_ss_threads_active()) return false;
  if (pthread_mutex_lock(&lock->mutex) == 0) return true;
  if (status) *status |= KI_STATUS_FAIL;
  return false;
}

void kv_ss_unlock(KtLock lock, bool locked, KtStatus *status) noexcept {
  if (locked) KiThreadDebugUnlock(lock, status);
}

bool kv_ss_lock_recursive(KtRecursiveLock lock, KtStatus *status) noexcept {
  if (!lock || !kv_ss_threads_active()) return false;
  return rl_lock(lock, status);
}

void kv_ss_unlock_recursive(KtRecursiveLock lock, bool locked, KtStatus *status) noexcept {
  if (locked) KiThreadUnlockRecursive(lock, status);
}

KtStatus kv_ss_init_threads() noexcept {
  if (state) return 0;
  kv_ss_thread_layer_initialise();
  void *block = KiAllocate(sizeof(ThreadState));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *s = new (block) ThreadState;
  th_set_main(s, pthread_self());
  th_set_render(s, pthread_self());
  s->render_lock = KiThreadLockCreate();
  s->table_lock = KiThreadLockCreate();
  if (!s->render_lock || !s->table_lock) {
    KiThreadLockDestroy(s->render_lock);
    KiThreadLockDestroy(s->table_lock);
    s->~ThreadState();
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  state = s;
  return 0;
}

KtStatus kv_ss_term_threads() noexcept {
  ThreadState *s = state;
  if (!s) return 0;
  state = nullptr;
  if (s->active.exchange(false, std::memory_order_acq_rel)) kv_ss_thread_activity.fetch_sub(1, std::memory_order_acq_rel);
  // Threads never joined: let them free their own resources when they end.
  for (ThreadRecord *&head : s->table)
    while (ThreadRecord *r = head) {
      head = r->next;
      pthread_detach(r->handle->thread);
      if (r->timer) KiTimerDestroy(r->timer);
      KiDeallocate(r->handle);
      KiDeallocate(r);
    }
  KtStatus status = KiThreadLockDestroy(s->render_lock) | KiThreadLockDestroy(s->table_lock);
  s->~ThreadState();
  KiDeallocate(s);
  kv_ss_thread_layer_terminate();
  return status;
}

/* Threads. */

KtThread KiThreadCreate(KtThreadFunc function, void *argument, KtThreadJoinFunc on_join) noexcept {
  ThreadState *s = state;
  if (!s || !function) return nullptr;
  auto *r = static_cast<ThreadRecord *>(KiAllocate(sizeof(ThreadRecord)));
  if (!r) return nullptr;
  bool timing = th_timing_on();
  KtStatus ignored = 0;
  KiThreadDebugLock(s->table_lock, &ignored);
  bool was_active = s->active.exchange(true, std::memory_order_acq_rel);
  if (!was_active) kv_ss_thread_activity.fetch_add(1, std::memory_order_acq_rel);
  *r = ThreadRecord{argument, on_join, function, pthread_self(), nullptr, s->live, nullptr, false,
                    nullptr};
  r->handle = mac_pthread_create(function, argument);
  if (!r->handle) {
    s->active.store(was_active, std::memory_order_release);
    if (!was_active) kv_ss_thread_activity.fetch_sub(1, std::memory_order_acq_rel);
    KiThreadDebugUnlock(s->table_lock, &ignored);
    KiDeallocate(r);
    return nullptr;
  }
  if (timing) r->timer = th_timer_start(r->number);
  ThreadRecord **bucket = th_bucket(s, r->handle);
  r->next = *bucket;
  *bucket = r;
  s->live++;
  KtThread handle = r->handle;
  KiThreadDebugUnlock(s->table_lock, &ignored);
  return handle;
}

KtStatus KiThreadJoin(KtThread thread, KtStatus *out) noexcept {
  ThreadState *s = state;
  ThreadRecord *r = nullptr;
  KtStatus ignored = 0;
  if (s && thread) {
    KiThreadDebugLock(s->table_lock, &ignored);
    r = th_find(s, thread);
    // A second joiner, or a thread joining itself, would wait forever.
    if (r && (r->joining || pthread_equal(r->handle->thread, pthread_self()))) r = nullptr;
    if (r) r->joining = true;
    KiThreadDebugUnlock(s->table_lock, &ignored);
  }
  if (!r) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiThreadJoin");
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (r->timer) {
    KiTimerStop(r->timer);
    KiTimerOutput(r->timer);
    KiTimerDestroy(r->timer);
    r->timer = nullptr;
  }
  void *exit_cell = nullptr;
  if (pthread_join(r->handle->thread, &exit_cell) != 0) {
    KiThreadDebugLock(s->table_lock, &ignored);
    r->joining = false;   // still joinable later
    KiThreadDebugUnlock(s->table_lock, &ignored);
    return KI_STATUS_FAIL;
  }
  KtStatus value = KI_STATUS_FAIL;   // the thread returned instead of exiting
  if (exit_cell && exit_cell != PTHREAD_CANCELED) {
    value = static_cast<ExitCell *>(exit_cell)->value;
    KiDeallocate(exit_cell);
  }
  if (out) *out = value;
  if (r->on_join) r->on_join(r->argument);
  KiThreadDebugLock(s->table_lock, &ignored);
  th_unlink(s, r);
  assert(s->live > 0);
  if (--s->live == 0) {
    s->active.store(false, std::memory_order_release);
    kv_ss_thread_activity.fetch_sub(1, std::memory_order_acq_rel);
  }
  KiThreadDebugUnlock(s->table_lock, &ignored);
  KiDeallocate(r->handle);
  KiDeallocate(r);
  if (!kv_ss_threads_active()) kv_ss_free_list_caches_give_back();  // the one thread left
  return 0;
}

void KiThreadExit(KtStatus value) {
  auto *cell = static_cast<ExitCell *>(KiAllocate(sizeof(ExitCell)));
  if (cell) cell->value = value;   // without memory the joiner sees 2
  pthread_exit(cell);
}

KtThreadId KiThreadSelf(void) noexcept { return pthread_self(); }

KtNat32 KiThreadProcessors(void) noexcept { return mac_num_cpus_online(); }

KtThread KiThreadMain(void) noexcept { return state ? &state->main_cell : nullptr; }

KtStatus KvThreadMainSet(KtThread thread) noexcept {
  if (!state) return KI_STATUS_NOT_READY;
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  th_set_main(state, thread->thread);
  return 0;
}

KtThread KiThreadRender(void) noexcept { return state ? &state->render_cell : nullptr; }

KtStatus KvThreadRenderSetThread(KtThread thread) noexcept {
  if (!state) return KI_STATUS_NOT_READY;
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  th_set_render(state, thread->thread);
  return 0;
}

KtStatus KiThreadRenderSet(void) noexcept {
  if (!state) return KI_STATUS_NOT_READY;
  th_set_render(state, pthread_self());
  return 0;
}

int KiThreadIsChild(void) noexcept {
  ThreadState *s = state;
  if (!s) return 0;
  pthread_t self = pthread_self();
  return !pthread_equal(self, s->main_id.load(std::memory_order_acquire)) &&
         !pthread_equal(self, s->render_id.load(std::memory_order_acquire));
}

KtStatus KiThreadRenderInitialise(void) noexcept {
  ThreadState *s = state;
  if (!s) return KI_STATUS_NOT_READY;
  pthread_t self = pthread_self();
  if (pthread_equal(self, s->main_id.load(std::memory_order_acquire))) return KI_STATUS_BAD_ARGUMENT;
  KtStatus lock_status = 0;
  KiThreadDebugLock(s->render_lock, &lock_status);
  KtStatus status = kv_ss_context_render_share();
  if (status == 0) {
    th_set_render(s, self);
    auto hook = reinterpret_cast<KtThreadHookFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_RENDER_THREAD_BEGIN));
    if (hook) {
      KtStatus answer = hook();
      if (answer != 0) {   // the shading module could not follow: undo the switch
        th_set_render(s, s->main_id.load(std::memory_order_acquire));
        kv_ss_context_render_release();
        status = answer;
      }
    }
  }
  KiThreadDebugUnlock(s->render_lock, &lock_status);
  return status | lock_status;
}

KtStatus KiThreadRenderTerminate(void) noexcept {
  ThreadState *s = state;
  if (!s) return KI_STATUS_NOT_READY;
  pthread_t self = pthread_self();
  // On the main thread the end hook would clear the main shading state.
  if (pthread_equal(self, s->main_id.load(std::memory_order_acquire))) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiThreadRenderTerminate");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus status = 0;
  KiThreadDebugLock(s->render_lock, &status);
  th_set_render(s, self);
  auto hook = reinterpret_cast<KtThreadHookFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_RENDER_THREAD_END));
  if (hook) status |= hook();
  th_set_render(s, s->main_id.load(std::memory_order_acquire));
  status |= kv_ss_context_render_release();
  KiThreadDebugUnlock(s->render_lock, &status);
  return status;
}

/* Plain locks. */

KtLock KiThreadLockCreate(void) noexcept {
  auto *l = static_cast<KtLock>(KiAllocate(sizeof(struct _KtLock)));
  if (!l) return nullptr;
  if (pthread_mutex_init(&l->mutex, nullptr) != 0) {
    KiDeallocate(l);
    return nullptr;
  }
  return l;
}

KtStatus KiThreadLockDestroy(KtLock lock) noexcept {
  if (!lock) return 0;
  if (pthread_mutex_destroy(&lock->mutex)) return KI_STATUS_FAIL;   // held: freeing it would hurt the holder
  KiDeallocate(lock);
  return 0;
}

void KiThreadDebugLock(KtLock lock, KtStatus *status) noexcept {
  if (lock && pthread_mutex_lock(&lock->mutex) && status) *status |= KI_STATUS_FAIL;
}

void KiThreadDebugUnlock(KtLock lock, KtStatus *status) noexcept {
  if (lock && pthread_mutex_unlock(&lock->mutex) && status) *status |= KI_STATUS_FAIL;
}

/* Recursive locks. */

KtRecursiveLock KiThreadLockRecursiveCreate(void) noexcept {
  auto *l = static_cast<KtRecursiveLock>(KiAllocate(sizeof(struct _KtRecursiveLock)));
  if (!l) return nullptr;
  // Adaptive: a waiter spins briefly before it sleeps, as the sections
  // these locks guard (a free-list chain, a table slot) are short.
  pthread_mutexattr_t attributes;
  bool made = pthread_mutexattr_init(&attributes) == 0;
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  if (made) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  made = made && pthread_mutex_init(&l->guard.mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!made) {
    KiDeallocate(l);
    return nullptr;
  }
  new (&l->owner) std::atomic<const void *>(nullptr);
  l->depth = 0;
  return l;
}

KtStatus KiThreadLockRecursiveDestroy(KtRecursiveLock lock) noexcept {
  if (!lock) return 0;
  KtStatus s = pthread_mutex_destroy(&lock->guard.mutex) ? KI_STATUS_FAIL : 0;
  KiDeallocate(lock);
  return s;
}

void KiThreadLockRecursive(KtRecursiveLock lock, KtStatus *status) noexcept {
  if (lock) rl_lock(lock, status);
}

void KiThreadUnlockRecursive(KtRecursiveLock lock, KtStatus *status) noexcept {
  if (!lock) return;
  // Only the owner may unlock, and never below depth 0.
  if (lock->owner.load(std::memory_order_relaxed) != lock_tag() || lock->depth == 0) {
    if (status) *status |= KI_STATUS_FAIL;
    return;
  }
  if (--lock->depth != 0) return;
  lock->owner.store(nullptr, std::memory_order_relaxed);
  if (pthread_mutex_unlock(&lock->guard.mutex) && status) *status |= KI_STATUS_FAIL;
}

/* Read-write locks. */

KtReadWriteLock KiThreadLockReadWriteCreate(void) noexcept {
  auto *l = static_cast<KtReadWriteLock>(KiAllocate(sizeof(struct _KtReadWriteLock)));
  if (!l) return nullptr;
  l->readers = 0;
  l->writer = 0;
  if (pthread_mutex_init(&l->guard.mutex, nullptr) != 0) {
    KiDeallocate(l);
    return nullptr;
  }
  if (pthread_cond_init(&l->signal.condition, nullptr) != 0) {
    pthread_mutex_destroy(&l->guard.mutex);
    KiDeallocate(l);
    return nullptr;
  }
  return l;
}

KtStatus KiThreadLockReadWriteDestroy(KtReadWriteLock lock) noexcept {
  if (!lock) return KI_STATUS_BAD_ARGUMENT;
  if (pthread_mutex_destroy(&lock->guard.mutex)) return KI_STATUS_FAIL;
  KtStatus s = pthread_cond_destroy(&lock->signal.condition) ? KI_STATUS_FAIL : 0;
  KiDeallocate(lock);
  return s;
}

KtStatus KiThreadLockReadWrite(KtReadWriteLock lock, int write, KtStatus *out) noexcept {
  if (!lock) return rw_result(KI_STATUS_BAD_ARGUMENT, out);
  if (pthread_mutex_lock(&lock->guard.mutex)) return rw_result(KI_STATUS_FAIL, out);
  bool taken = true;   // not taken when a wait fails: exclusion comes first
  if (write) {
    while (taken && (lock->writer || lock->readers)) taken = rw_wait(lock);
    if (taken) lock->writer = 1;
  } else {
    while (taken && lock->writer) taken = rw_wait(lock);
    if (taken) lock->readers++;
  }
  pthread_mutex_unlock(&lock->guard.mutex);
  return rw_result(taken ? 0 : KI_STATUS_FAIL, out);
}

KtStatus KiThreadUnlockReadWrite(KtReadWriteLock lock, int write, KtStatus *out) noexcept {
  if (!lock) return rw_result(KI_STATUS_BAD_ARGUMENT, out);
  if (pthread_mutex_lock(&lock->guard.mutex)) return rw_result(KI_STATUS_FAIL, out);
  KtStatus status = 0;
  if (write) {
    if (lock->writer) {
      lock->writer = 0;
      pthread_cond_broadcast(&lock->signal.condition);
    } else {
      status = KI_STATUS_BAD_ARGUMENT;
    }
  } else if (lock->readers) {
    if (--lock->readers == 0) pthread_cond_signal(&lock->signal.condition);   // only writers wait now
  } else {
    status = KI_STATUS_BAD_ARGUMENT;
  }
  pthread_mutex_unlock(&lock->guard.mutex);
  return rw_result(status, out);
}

/* Signals. */

KtSignal KiThreadSignalCreate(void) noexcept {
  auto *s = static_cast<KtSignal>(KiAllocate(sizeof(struct _KtSignal)));
  if (!s) return nullptr;
  if (pthread_cond_init(&s->condition, nullptr) != 0) {
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

KtStatus KiThreadSignalDestroy(KtSignal signal) noexcept {
  if (!signal) return 0;
  if (pthread_cond_destroy(&signal->condition)) return KI_STATUS_FAIL;
  KiDeallocate(signal);
  return 0;
}

void KiThreadSignal(KtSignal signal, KtStatus *status) noexcept {
  if (signal && pthread_cond_signal(&signal->condition) && status) *status |= KI_STATUS_FAIL;
}

void KiThreadSignalBroadcast(KtSignal signal, KtStatus *status) noexcept {
  if (signal && pthread_cond_broadcast(&signal->condition) && status) *status |= KI_STATUS_FAIL;
}

/* Semaphores. */

KtSemaphore KiThreadSemaphoreCreate(void) noexcept {
  auto *s = static_cast<KtSemaphore>(KiAllocate(sizeof(struct _KtSemaphore)));
  if (!s) return nullptr;
  if (sem_init(&s->semaphore, 0, 0) != 0) {
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

KtStatus KiThreadSemaphoreDestroy(KtSemaphore semaphore) noexcept {
  if (!semaphore) return 0;
  KtStatus s = sem_destroy(&semaphore->semaphore) ? KI_STATUS_FAIL : 0;
  KiDeallocate(semaphore);
  return s;
}

KtStatus KiThreadSemaphoreClaim(KtSemaphore semaphore) noexcept {
  if (!semaphore) return KI_STATUS_BAD_ARGUMENT;
  return sem_post(&semaphore->semaphore) ? KI_STATUS_FAIL : 0;
}

KtStatus KiThreadSemaphoreRelease(KtSemaphore semaphore) noexcept {
  if (!semaphore) return KI_STATUS_BAD_ARGUMENT;
  int rc;
  while ((rc = sem_wait(&semaphore->semaphore)) != 0 && errno == EINTR) {
  }
  return rc ? KI_STATUS_FAIL : 0;
}

/* Kept for old callers. */

void *KiThreadBegin(void) noexcept { return nullptr; }
void *KiThreadEnd(void) noexcept { return nullptr; }
void *KiThreadLockNameSet(void *, const char *) noexcept { return nullptr; }
const char *KiThreadLockNameGet(void *) noexcept { return nullptr; }
void KiThreadDebugWait(KtSignal, KtLock, KtStatus *) noexcept {}
void KiThreadDebugTimedWait(KtSignal, KtLock, KtNat32, KtStatus *) noexcept {}
