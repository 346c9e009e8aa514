/*
** The session manager's locks, signals and threads over module 1's POSIX
** cells, and its thread sub-module (thred).
**
** A recursive lock is two mutexes: the outer one is what is held, the
** inner one guards depth and owner, and is held only for the few
** instructions that read or change them, never while waiting for the
** outer one. The owner stays recorded when the depth drops to 0, so every
** test of ownership also asks for a depth above 0: a thread that was the
** last owner cannot unlock or wait on a lock it no longer holds.
**
** Lock records come from the slot's free list (which locks itself while
** the engine runs threads); a lock is used by many threads, made and
** destroyed by one.
*/
#include <pthread.h>

#include <cassert>
#include <new>

#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "sesman/core/sesman_locks.h"
#include "sesman/core/sesman_private.h"

namespace {

KvSnThredSlot *th_slot() noexcept {
  KtSesmanVars *vars = kv_sn_vars();
  return vars ? static_cast<KvSnThredSlot *>(vars->thred) : nullptr;
}

bool th_usable() noexcept { return mac_can_use_pthreads() != 0; }

// Cells of a lock made while the thread layer cannot be used hold nothing,
// and every operation on them succeeds at once.
KtStatus th_take(KtLock mutex) noexcept {
  return mutex && pthread_mutex_lock(&mutex->mutex) ? KI_STATUS_FAIL : 0;
}
KtStatus th_give(KtLock mutex) noexcept {
  return mutex && pthread_mutex_unlock(&mutex->mutex) ? KI_STATUS_FAIL : 0;
}

bool th_is_self(KtThreadId id) noexcept { return pthread_equal(id, pthread_self()) != 0; }

// The exit value of a thread, handed to its joiner through the platform.
struct ExitCell {
  KtNat32 value;
};

}  // namespace

KtSesmanLock *kv_sn_lock_create(KtNat32 kind) noexcept {
  if (kind != KI_SESMAN_LOCK_PLAIN && kind != KI_SESMAN_LOCK_RECURSIVE) return nullptr;
  KvSnThredSlot *slot = th_slot();
  if (!slot) return nullptr;
  void *block = KiFreeListAllocate(slot->locks);
  if (!block) return nullptr;
  auto *lock = new (block) KtSesmanLock{};
  lock->kind = kind;
  if (th_usable()) {
    lock->outer = KiThreadLockCreate();
    if (kind == KI_SESMAN_LOCK_RECURSIVE) lock->inner = KiThreadLockCreate();
    if (!lock->outer || (kind == KI_SESMAN_LOCK_RECURSIVE && !lock->inner)) {
      KiThreadLockDestroy(lock->outer);
      KiThreadLockDestroy(lock->inner);
      KiFreeListDeallocate(slot->locks, block);
      return nullptr;
    }
  }
  return lock;
}

KtStatus kv_sn_list_and_lock_create(KtNat32 list_id, size_t block_size, KtFreeList *list,
                                    KtSesmanLock **lock) noexcept {
  *list = KiFreeListCreate(list_id, block_size);
  *lock = *list ? kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN) : nullptr;
  if (*lock) return KI_STATUS_OK;
  if (*list) KiFreeListDestroy(*list);
  *list = nullptr;
  return KI_STATUS_NO_MEMORY;
}

KtStatus kv_sn_lock_destroy(KtSesmanLock *lock) noexcept {
  KvSnThredSlot *slot = th_slot();
  if (!lock || !slot) return KI_STATUS_BAD_ARGUMENT;
  // A held mutex is not destroyed; the record stays with it, so the holder
  // still unlocks valid memory.
  if (KiThreadLockDestroy(lock->outer) != 0) return KI_STATUS_FAIL;
  lock->outer = nullptr;
  if (KiThreadLockDestroy(lock->inner) != 0) return KI_STATUS_FAIL;
  lock->inner = nullptr;
  KiFreeListDeallocate(slot->locks, lock);
  return 0;
}

KtStatus kv_sn_lock(KtSesmanLock *lock) noexcept {
  if (!lock) return KI_STATUS_BAD_ARGUMENT;
  if (lock->kind == KI_SESMAN_LOCK_PLAIN) return th_take(lock->outer);
  if (lock->kind != KI_SESMAN_LOCK_RECURSIVE) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = th_take(lock->inner);
  if (status) return status;
  if (lock->depth == 0 || !th_is_self(lock->owner)) {
    status |= th_give(lock->inner);
    KtStatus taken = th_take(lock->outer);
    if (taken) return status | taken;
    status |= th_take(lock->inner);
    assert(lock->depth == 0 && "the outer mutex is free only at depth 0");
  }
  assert(lock->depth >= 0);
  lock->owner = pthread_self();
  ++lock->depth;
  return status | th_give(lock->inner);
}

KtStatus kv_sn_unlock(KtSesmanLock *lock) noexcept {
  if (!lock) return KI_STATUS_BAD_ARGUMENT;
  if (lock->kind == KI_SESMAN_LOCK_PLAIN) return th_give(lock->outer);
  if (lock->kind != KI_SESMAN_LOCK_RECURSIVE) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = th_take(lock->inner);
  if (status) return status;
  assert(lock->depth >= 0);
  if (lock->depth > 0 && th_is_self(lock->owner)) {
    if (--lock->depth == 0) status |= th_give(lock->outer);
  } else {
    status = KI_STATUS_BAD_ARGUMENT;
  }
  return status | th_give(lock->inner);
}

KtInt32 kv_sn_lock_get_depth(KtSesmanLock *lock) noexcept {
  if (!lock || lock->kind != KI_SESMAN_LOCK_RECURSIVE) return 0;
  if (th_take(lock->inner)) return 0;
  KtInt32 depth = lock->depth > 0 && th_is_self(lock->owner) ? lock->depth : 0;
  th_give(lock->inner);
  return depth;
}

KtSesmanSignal *kv_sn_signal_create(void) noexcept {
  if (th_usable()) return KiThreadSignalCreate();
  return static_cast<KtSesmanSignal *>(KiAllocate(sizeof(KtSesmanSignal)));
}

KtStatus kv_sn_signal_destroy(KtSesmanSignal *signal) noexcept {
  if (!th_usable()) {
    KiDeallocate(signal);
    return 0;
  }
  return KiThreadSignalDestroy(signal);
}

KtStatus kv_sn_signal(KtSesmanSignal *signal) noexcept {
  KtStatus status = 0;
  if (th_usable()) KiThreadSignal(signal, &status);
  return status;
}

KtStatus kv_sn_signal_wait(KtSesmanLock *lock, KtSesmanSignal *signal) noexcept {
  if (!lock || !signal) return KI_STATUS_BAD_ARGUMENT;
  if (!th_usable()) return 0;
  if (lock->kind == KI_SESMAN_LOCK_PLAIN)
    return pthread_cond_wait(&signal->condition, &lock->outer->mutex) ? KI_STATUS_FAIL : 0;
  if (lock->kind != KI_SESMAN_LOCK_RECURSIVE) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = th_take(lock->inner);
  if (status) return status;
  if (lock->depth == 0 || !th_is_self(lock->owner)) return KI_STATUS_BAD_ARGUMENT | th_give(lock->inner);
  // Waiting would let others in while the caller's outer levels still count on it.
  if (lock->depth != 1) return KI_STATUS_INVALID | th_give(lock->inner);
  lock->owner = KtThreadId{};
  lock->depth = 0;
  th_give(lock->inner);
  status = pthread_cond_wait(&signal->condition, &lock->outer->mutex) ? KI_STATUS_FAIL : 0;
  KtStatus relock = th_take(lock->inner);
  lock->owner = pthread_self();
  lock->depth = 1;
  if (!relock) th_give(lock->inner);
  return status | relock;
}

KtSesmanThread *kv_sn_thread_create(KtThreadFunc function, void *argument) noexcept {
  if (!function) return nullptr;
  if (!th_usable()) return static_cast<KtSesmanThread *>(KiAllocate(sizeof(KtSesmanThread)));
  return mac_pthread_create(function, argument);
}

KtStatus kv_sn_thread_exit(KtNat32 value) {
  if (!th_usable()) return 0;
  auto *cell = static_cast<ExitCell *>(KiAllocate(sizeof(ExitCell)));
  if (cell) cell->value = value;   // without memory the joiner sees no value
  pthread_exit(cell);
}

KtStatus kv_sn_thread_join(KtSesmanThread *thread, KtStatus *status) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  KtStatus result = 0;
  if (th_usable()) {
    void *value = nullptr;
    if (pthread_join(thread->thread, &value) != 0) {
      result = KI_STATUS_INVALID;
    } else {
      auto *cell = static_cast<ExitCell *>(value);
      result = cell && cell->value == 0 ? 0 : KI_STATUS_INVALID;
      KiDeallocate(cell);
    }
  }
  KiDeallocate(thread);
  if (status) *status = result;
  return 0;
}

KtThreadId kv_sn_thread_self(void) noexcept { return th_usable() ? pthread_self() : KtThreadId{}; }

KtNat32 kv_sn_thread_get_id(void) noexcept {
  KvSnThredSlot *slot = th_slot();
  if (!slot) return KI_SESMAN_THREAD_OTHER;
  if (th_is_self(slot->starting)) return KI_SESMAN_THREAD_STARTING;
  if (slot->render_queue_set.load(std::memory_order_acquire) &&
      th_is_self(slot->render_queue.load(std::memory_order_acquire)))
    return KI_SESMAN_THREAD_RENDER_QUEUE;
  return KI_SESMAN_THREAD_OTHER;
}

KtStatus kv_sn_thread_set_render_queue(KtInt32 on) noexcept {
  KvSnThredSlot *slot = th_slot();
  if (!slot) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (on) slot->render_queue.store(pthread_self(), std::memory_order_release);
  slot->render_queue_set.store(on != 0, std::memory_order_release);
  return 0;
}

KtInt32 kv_sn_thread_avaliable(void) noexcept { return 1; }

KtNat32 kv_sn_thread_num_of_processors(void) noexcept { return mac_num_cpus_online(); }

KtStatus kv_sn_thred_initialise() noexcept {
  KtSesmanVars *vars = kv_sn_vars();
  if (!vars || vars->thred) return KI_STATUS_BAD_ARGUMENT;
  if (!th_usable()) return KI_STATUS_BAD_ARGUMENT;   // no thread identity to record
  auto *s = kv_sn_record_new<KvSnThredSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->starting = pthread_self();
  s->locks = KiFreeListCreate(KI_FREE_LIST_SESMAN_LOCKS, sizeof(KtSesmanLock));
  if (!s->locks) {
    s->~KvSnThredSlot();
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  vars->thred = s;
  return 0;
}

KtStatus kv_sn_thred_purge() noexcept {
  KvSnThredSlot *s = th_slot();
  return s ? KiFreeListPurge(s->locks) : 0;
}

KtStatus kv_sn_thred_terminate() noexcept {
  KvSnThredSlot *s = th_slot();
  if (!s) return 0;
  KtStatus status = KiFreeListDestroy(s->locks);
  s->~KvSnThredSlot();
  KiDeallocate(s);
  kv_sn_vars()->thred = nullptr;
  return status;
}
