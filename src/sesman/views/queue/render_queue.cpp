/*
** The render queue's life: the sub-module's start and stop, the queue lock,
** the lazy set-up of its locks, signals, free list and render thread, the
** render thread's loop, and suspending and resuming.
**
** The queue is disabled from start-up, and every request then runs in the
** caller's thread. Enabling makes the one render thread; disabling stops it
** and releases everything, so a later enable starts afresh.
**
** Suspension is a count under the queue lock: the first suspend stops or
** waits for the running update, the render thread takes nothing while the
** count is not 0, and the last resume (on any thread) wakes it. Suspends and
** resumes on a thread that is running an update through the queue do
** nothing, so an update may call code that suspends.
*/
#include "sesman/views/queue/queue_private.h"

#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/thread.h"
#include "sesman/core/sesman_private.h"

namespace {

// Per thread: suspends made here and not resumed yet, so that a request run
// at once by the suspender itself does not wait for its own resume.
thread_local KtInt32 tl_suspends = 0;

bool threads_ready(const KtRenderQueue *q) noexcept { return q->render_thread != nullptr; }

KtStatus destroy_parts(KtRenderQueue *q) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (q->current) {
    KiFreeListDeallocate(q->request_free_list, q->current);
    q->current = nullptr;
  }
  if (q->request_free_list) sn_render_queue_remove(q, nullptr, 255);  // each with its notification
  for (KtSesmanSignal **s : {&q->work_signal, &q->done_signal, &q->resume_signal}) {
    if (*s) status |= kv_sn_signal_destroy(*s);
    *s = nullptr;
  }
  for (KtSesmanLock **l : {&q->queue_lock, &q->update_lock}) {
    if (*l) status |= kv_sn_lock_destroy(*l);
    *l = nullptr;
  }
  if (q->request_free_list) KiFreeListDestroy(q->request_free_list);
  q->request_free_list = nullptr;
  q->render_thread_id.store(KtThreadId{});
  return status;
}

// Joins the render thread, which ends once it sees the stopping flag.
KtStatus sn_render_queue_terminate(KtRenderQueue *q) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (q->render_thread) {
    KtStatus ended = KI_STATUS_OK;
    kv_sn_lock(q->queue_lock);
    q->flags.fetch_or(KV_SN_QUEUE_STOPPING);
    kv_sn_signal(q->work_signal);  // under the lock, so the thread cannot miss it
    kv_sn_unlock(q->queue_lock);
    kv_sn_thread_join(q->render_thread, &ended);
    status |= ended;
    q->render_thread = nullptr;
  }
  status |= destroy_parts(q);
  q->flags.fetch_and(~KV_SN_QUEUE_STOPPING);
  return status;
}

// Not noexcept: the thread ends by unwinding (kv_sn_thread_exit).
void *sn_render_queue_execute(void *argument);

KtStatus sn_render_queue_initialise(KtRenderQueue *q) noexcept {
  q->requests = nullptr;
  q->current = nullptr;
  q->suspend_count = 0;
  q->lock_depth = 0;
  q->length = 0;
  q->flags = 0;  // enabled
  q->last_status = KI_STATUS_OK;
  q->wait_target = nullptr;
  q->wait_mode = 0;
  q->resume_waiters = 0;
  q->update_owned = false;
  q->request_free_list = KiFreeListCreate(KI_FREE_LIST_SESMAN_RENDER_REQUESTS, sizeof(KtRenderRequest));
  if (!q->request_free_list) {
    q->flags = KV_SN_QUEUE_DISABLED;
    return KI_STATUS_NO_MEMORY;
  }
  q->queue_lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  q->update_lock = kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN);
  q->work_signal = kv_sn_signal_create();
  q->done_signal = kv_sn_signal_create();
  q->resume_signal = kv_sn_signal_create();
  if (q->queue_lock && q->update_lock && q->work_signal && q->done_signal && q->resume_signal)
    q->render_thread = kv_sn_thread_create(sn_render_queue_execute, q);
  if (!q->render_thread) {
    destroy_parts(q);
    q->flags = KV_SN_QUEUE_DISABLED;
    return KI_STATUS_INVALID;
  }
  return KI_STATUS_OK;
}

// One step of the render thread: wait for work, take the first request and run it.
bool render_thread_step(KtRenderQueue *q, KtStatus *failure) noexcept {
  if (KtStatus status = sn_render_queue_lock(q)) {
    q->last_status = *failure = status;  // the handle stays for the stop to join
    return false;
  }
  while (!(q->flags & KV_SN_QUEUE_STOPPING) && (!q->requests || q->suspend_count > 0))
    if (sn_render_queue_sleep(q, q->work_signal)) break;
  KiThreadRenderSet();
  if (q->flags & KV_SN_QUEUE_STOPPING || !q->requests || q->suspend_count > 0) {
    const bool stopping = q->flags & KV_SN_QUEUE_STOPPING;
    sn_render_queue_unlock(q);
    return !stopping;
  }
  sn_render_queue_drop_current(q);  // an interrupted one that nobody re-queued
  _gref *node = nullptr;
  q->requests = KiGenericReferenceRemove(q->requests, &node);
  q->current = static_cast<KtRenderRequest *>(node->item);
  KiGenericReferenceDestroy(node, nullptr);
  --q->length;
  const KtNat32 serial = ++q->current_serial;
  q->current_outcome = KvSnRequestOutcome::pending;
  const KtRenderRequest request = *q->current;
  sn_render_queue_unlock(q);
  q->last_status = sn_render_queue_do_update(q, request.view, request.flags, serial);
  return true;
}

void *sn_render_queue_execute(void *argument) {
  auto *q = static_cast<KtRenderQueue *>(argument);
  q->render_thread_id.store(kv_sn_thread_self());
  kv_sn_thread_set_render_queue(1);
  // The exit value says whether the thread failed; the updates' statuses stay in last_status.
  KtStatus status = KiThreadRenderInitialise();
  if (!status) {
    while (render_thread_step(q, &status)) {
    }
    KiThreadRenderTerminate();
  }
  kv_sn_thread_set_render_queue(0);
  kv_sn_thread_exit(status ? 1u : 0u);
  return nullptr;
}

}  // namespace

KI_API KtRenderQueue *kv_sn_render_queue() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->queue && v->queue->initialised ? v->queue : nullptr;
}

bool sn_render_queue_in_update_here(const KtRenderQueue *q) noexcept {
  const KtThreadId self = kv_sn_thread_self();
  return (q->render_thread && pthread_equal(q->render_thread_id.load(), self)) ||
         (q->update_owned.load() && pthread_equal(q->update_owner.load(), self));
}

KtStatus kv_sn_queue_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->queue) return KI_STATUS_BAD_ARGUMENT;
  v->queue = kv_sn_record_new<KvSnQueueSlot>();
  if (!v->queue) return KI_STATUS_NO_MEMORY;
  kv_sn_thread_avaliable();  // always 1 here; asked for its side of the contract only
  v->queue->flags = KV_SN_QUEUE_DISABLED;
  v->queue->initialised = 1;
  return KI_STATUS_OK;
}

KtStatus kv_sn_queue_purge() noexcept { return kv_sn_render_queue() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_queue_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtRenderQueue *q = kv_sn_render_queue();
  if (!q) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = sn_render_queue_stop(q);
  q->initialised = 0;
  v->queue->~KvSnQueueSlot();
  KiDeallocate(v->queue);
  v->queue = nullptr;
  return status;
}

KtStatus sn_render_queue_lock(KtRenderQueue *q) noexcept {
  if (KtStatus s = kv_sn_lock(q->queue_lock)) return s;
  ++q->lock_depth;
  q->flags.fetch_or(KV_SN_QUEUE_LOCKED);
  return KI_STATUS_OK;
}

KtStatus sn_render_queue_sleep(KtRenderQueue *q, KtSesmanSignal *signal) noexcept {
  // The lock is let go while asleep: others count their own depth meanwhile.
  const KtInt32 depth = q->lock_depth;
  q->lock_depth = 0;
  q->flags.fetch_and(~KV_SN_QUEUE_LOCKED);
  const KtStatus status = kv_sn_signal_wait(q->queue_lock, signal);
  q->lock_depth = depth;
  q->flags.fetch_or(KV_SN_QUEUE_LOCKED);
  return status;
}

KtStatus sn_render_queue_unlock(KtRenderQueue *q) noexcept {
  if (--q->lock_depth == 0) q->flags.fetch_and(~KV_SN_QUEUE_LOCKED);
  return kv_sn_unlock(q->queue_lock);
}

KtStatus sn_render_queue_enable(KtRenderQueue *q, bool on) noexcept {
  const bool enabled = !(q->flags & KV_SN_QUEUE_DISABLED);
  if (enabled == on) return KI_STATUS_OK;
  if (!on) {
    q->flags.fetch_or(KV_SN_QUEUE_DISABLED);
    return sn_render_queue_stop(q);
  }
  if (!kv_sn_thread_avaliable()) return KI_STATUS_BAD_ARGUMENT;
  if (threads_ready(q)) {
    q->flags.fetch_and(~KV_SN_QUEUE_DISABLED);
    return KI_STATUS_OK;
  }
  return sn_render_queue_initialise(q);
}

KtStatus sn_render_queue_stop(KtRenderQueue *q) noexcept {
  if (!threads_ready(q)) return KI_STATUS_OK;
  KtStatus status = sn_render_queue_interrupt(q, true);
  q->flags.fetch_or(KV_SN_QUEUE_DISABLED);
  if (!sn_render_queue_lock(q)) {
    sn_render_queue_release_waiters(q);
    sn_render_queue_unlock(q);
  }
  return status | sn_render_queue_terminate(q);
}

KtInt32 kv_sn_render_queue_enabled() noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  return q && !(q->flags & KV_SN_QUEUE_DISABLED) ? 1 : 0;
}

KtNat32 kv_sn_render_queue_holds() noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  return q ? KtNat32(q->suspend_count.load()) : 0;
}

// ---- suspend and resume ----

KI_API KtStatus kv_sn_render_queue_suspend(KtNat32 suspend_flags) noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  if (!q || !threads_ready(q) || (q->flags & KV_SN_QUEUE_DISABLED) || sn_render_queue_in_update_here(q))
    return KI_STATUS_OK;
  if (KtStatus s = sn_render_queue_lock(q)) return s;
  ++tl_suspends;
  if (q->suspend_count++ > 0) return sn_render_queue_unlock(q);
  q->flags.fetch_or(KV_SN_QUEUE_SUSPENDED);
  KtStatus status = KI_STATUS_OK;
  if (q->flags & KV_SN_QUEUE_UPDATING || q->current) {
    if (suspend_flags & KI_RENDER_QUEUE_SUSPEND_WAIT)
      status = sn_render_queue_wait_update(q);
    else
      status = sn_render_queue_interrupt(q, false);
  }
  if (suspend_flags & KI_RENDER_QUEUE_SUSPEND_EMPTY) sn_render_queue_remove(q, nullptr, 255);
  if (sn_render_queue_current(q) && !(suspend_flags & KI_RENDER_QUEUE_SUSPEND_DROP))
    sn_render_queue_requeue(q, suspend_flags & KI_RENDER_QUEUE_SUSPEND_RESTART);
  if (status) {  // the caller will not resume
    --tl_suspends;
    if (--q->suspend_count == 0) q->flags.fetch_and(~KV_SN_QUEUE_SUSPENDED);
  }
  return status | sn_render_queue_unlock(q);
}

KI_API KtStatus kv_sn_render_queue_resume() noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  if (!q || !threads_ready(q) || (q->flags & KV_SN_QUEUE_DISABLED) || sn_render_queue_in_update_here(q))
    return KI_STATUS_OK;
  if (KtStatus s = sn_render_queue_lock(q)) return s;
  if (q->suspend_count == 0) {
    sn_render_queue_unlock(q);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (tl_suspends > 0) --tl_suspends;  // a resume on another thread leaves the suspender's count
  if (--q->suspend_count == 0) {
    q->flags.fetch_and(~KV_SN_QUEUE_SUSPENDED);
    if (q->requests) kv_sn_signal(q->work_signal);
    if (q->resume_waiters) kv_sn_signal(q->resume_signal);
  }
  return sn_render_queue_unlock(q);
}

KtStatus sn_render_queue_wait_resume(KtRenderQueue *q) noexcept {
  KtStatus status = KI_STATUS_OK;
  ++q->resume_waiters;
  while (q->suspend_count > 0 && tl_suspends == 0 && !status && !(q->flags & KV_SN_QUEUE_STOPPING))
    status = sn_render_queue_sleep(q, q->resume_signal);
  if (--q->resume_waiters) kv_sn_signal(q->resume_signal);  // one wakes at a time: pass it on
  return status;
}
