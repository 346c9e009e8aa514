/*
** The render queue of the session manager (sub-module queue): one record
** per session manager, the request records it keeps, and the steps its
** files share. C++ only; included by views_private.h and the queue's files.
**
** Locks: the recursive queue lock guards the list, the current request,
** the wait state and the suspend count; the plain update lock is held by
** whoever runs an update through the queue. Order: queue lock, then update
** lock, never the other way. The flags, the length and the current
** request's outcome are atomics because the polling update and the queries
** read them without the queue lock.
*/
#ifndef KV_SN_RENDER_QUEUE_H
#define KV_SN_RENDER_QUEUE_H

#include <atomic>

#include "ki/containers.h"
#include "ki/entity_core.h"
#include "ki/free_list.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"

struct KtSessionViewData;

// Queue flags.
constexpr KtNat32 KV_SN_QUEUE_SUSPENDED = 0x1u, KV_SN_QUEUE_UPDATING = 0x2u, KV_SN_QUEUE_LOCKED = 0x4u,
                  KV_SN_QUEUE_STOPPING = 0x8u, KV_SN_QUEUE_WAITING = 0x10u, KV_SN_QUEUE_DISABLED = 0x20u;

// A queued request: the view and its flags without FORCE and CLEAN.
struct KtRenderRequest {
  KtSessionViewData *view;
  KtNat32 flags;
};

// What became of the current request's update (guarded by the update lock, read under the queue lock).
enum class KvSnRequestOutcome : KtNat32 { pending, interrupted, finished };

struct KtRenderQueue {
  _gref *requests;                  // ring handled by its last node
  KtSesmanLock *queue_lock;         // recursive
  KtSesmanLock *update_lock;        // plain
  KtSesmanSignal *work_signal;      // wakes the render thread
  KtSesmanSignal *done_signal;      // wakes a waiter
  KtSesmanThread *render_thread;    // null until initialised
  std::atomic<KtThreadId> render_thread_id;
  KtRenderRequest *current;         // taken by the render thread, until finished or re-queued
  KtFreeList request_free_list;     // KI_FREE_LIST_SESMAN_RENDER_REQUESTS
  KtEntity wait_target;
  KtNat32 wait_mode;                // 0 none, 1 any update, 2 a WAIT update, 3 the target's
  std::atomic<KtInt32> suspend_count;  // written under the queue lock
  KtInt32 lock_depth;
  std::atomic<KtInt32> length;
  std::atomic<KtNat32> flags;       // KV_SN_QUEUE_...
  KtStatus last_status;
  KtNat32 initialised;
  // The update lock's holder, so that a request from inside an update is refused, not deadlocked.
  std::atomic<KtThreadId> update_owner;
  std::atomic<bool> update_owned;
  // Tells the current request from a later one after the queue lock was let go.
  std::atomic<KtNat32> current_serial;
  std::atomic<KvSnRequestOutcome> current_outcome;
  KtSesmanSignal *resume_signal;    // wakes requests run at once that wait for a resume
  KtNat32 resume_waiters;
};

// The session manager's slot is the queue record itself.
struct KvSnQueueSlot : KtRenderQueue {};

// The queue of the running session manager, or null.
// Exported so that tests reach the record.
KI_API KtRenderQueue *kv_sn_render_queue() noexcept;

// Internal steps, shared by the queue's files (the queue lock held where a step says so).
KtStatus sn_render_queue_lock(KtRenderQueue *q) noexcept;
KtStatus sn_render_queue_unlock(KtRenderQueue *q) noexcept;
KtStatus sn_render_queue_enable(KtRenderQueue *q, bool on) noexcept;
KtStatus sn_render_queue_stop(KtRenderQueue *q) noexcept;
KtStatus sn_render_queue_interrupt(KtRenderQueue *q, bool empty) noexcept;
KtStatus sn_render_queue_remove(KtRenderQueue *q, KtEntity entity, KtNat32 mask) noexcept;
KtStatus sn_render_queue_wait(KtRenderQueue *q, KtNat32 mode, KtEntity target) noexcept;
// The current request once a finished one is let go (queue lock held), or null.
KtRenderRequest *sn_render_queue_current(KtRenderQueue *q) noexcept;
// Drops the current request (queue lock held).
void sn_render_queue_drop_current(KtRenderQueue *q) noexcept;
// The n-th queued request (1-based), or null.
KtRenderRequest *sn_render_queue_at(const KtRenderQueue *q, KtInt32 n) noexcept;
// The 1-based position of the entity's first queued request, or 0.
KtInt32 sn_render_queue_position(const KtRenderQueue *q, KtEntity entity) noexcept;

// Suspend and resume are declared with the core's callers (sesman_entity.h), the
// action with the public shells (public_api.h).
KI_BEGIN_DECLS
// Drops every queued request of the view (its destroy).
KI_API KtStatus kv_sn_render_queue_remove(KtSessionViewData *view) KI_NOEXCEPT;
// 1 when the queue is enabled.
KI_API KtInt32 kv_sn_render_queue_enabled(void) KI_NOEXCEPT;
KI_END_DECLS

#endif
