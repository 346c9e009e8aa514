/*
** Once-objects: a function run at most once per object during one farmed
** job (outside farmed jobs, on every call). The module keeps one list of
** them, headed in the master context and shared by every copy through its
** list cell; the list changes only under the list lock, and an object's
** function runs under the object's own lock, so a second caller waits
** until the first has finished. Every thread's context has an object of
** its own for KiMultiThreadWorkerOnce; the master gets one at its first
** job. Begin and end of every job clear them all.
*/
#include "ki/memory.h"
#include "render/farm/farm_private.h"

KtMultiThreadOnce kv_mt_once_create(KtMultiThreadContext *c) noexcept {
  if (!c || !c->once_cell) return nullptr;
  auto *once = static_cast<KtMultiThreadOnce>(KiAllocate(sizeof(_KtMultiThreadOnce)));
  if (!once) return nullptr;
  once->lock = KiThreadLockCreate();
  if (!once->lock) {
    KiDeallocate(once);
    return nullptr;
  }
  once->done = 0;
  KtStatus status = 0;
  kv_mt_lock(c->once_lock, &status);
  once->next = *c->once_cell;
  *c->once_cell = once;
  kv_mt_unlock(c->once_lock, &status);
  return once;
}

KtMultiThreadOnce KiMultiThreadOnceCreate(void) noexcept { return kv_mt_once_create(kv_mt_context()); }

KtStatus KiMultiThreadOnceDestroy(KtMultiThreadOnce once) noexcept {
  if (!once) return 0;
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->once_cell) return KI_STATUS_FAIL;
  KtStatus status = 0;
  bool found = false;
  kv_mt_lock(c->once_lock, &status);
  for (KtMultiThreadOnce *link = c->once_cell; *link; link = &(*link)->next)
    if (*link == once) {
      *link = once->next;
      found = true;
      break;
    }
  kv_mt_unlock(c->once_lock, &status);
  if (!found) return status | KI_STATUS_FAIL;  // not ours: nothing is freed
  status |= KiThreadLockDestroy(once->lock);
  KiDeallocate(once);
  return status;
}

KtStatus KiMultiThreadOnceReset(KtMultiThreadOnce once) noexcept {
  if (!once) return 0;
  KtStatus status = 0;
  kv_mt_lock(once->lock, &status);
  once->done = 0;
  kv_mt_unlock(once->lock, &status);
  return 0;
}

KtStatus KiMultiThreadOnceResetAll(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->once_cell) return 0;
  KtStatus status = 0;
  kv_mt_lock(c->once_lock, &status);
  for (KtMultiThreadOnce o = *c->once_cell; o; o = o->next) {
    kv_mt_lock(o->lock, &status);
    o->done = 0;
    kv_mt_unlock(o->lock, &status);
  }
  kv_mt_unlock(c->once_lock, &status);
  return status;
}

KtStatus KiMultiThreadOnce(KtMultiThreadOnce once, KtMultiThreadDataFunc function, void *data) noexcept {
  if (!function) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->multithreading || !once) return function(data);
  KtStatus status = 0;
  KtStatus answer = 0;
  kv_mt_lock(once->lock, &status);
  if (!once->done) {
    answer = function(data);
    once->done = 1;  // also after a failure: the job does not retry it
  }
  kv_mt_unlock(once->lock, &status);
  return answer | status;
}

KtStatus KiMultiThreadWorkerOnce(KtMultiThreadDataFunc function, void *data) noexcept {
  if (!function) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->multithreading) return function(data);
  return KiMultiThreadOnce(c->own_once, function, data);
}
