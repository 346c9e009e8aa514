/*
** Render requests through the queue: pushing, adding by priority,
** replacing a view's stale requests, stopping and re-queueing the current
** request, running one update under the update lock, and waiting for
** updates.
**
** The queue is a ring of request records; edits walk it once. The current
** request is touched only under the queue lock; what its update came to is
** recorded under the update lock in current_outcome, and whoever holds the
** queue lock next lets a finished one go (sn_render_queue_current), so a
** running update never frees what another thread is looking at.
*/
#include "ki/driver_ids.h"
#include "ki/notify.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/queue/queue_private.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kPriorityShift = 25;
constexpr KtNat32 kInterrupted = KI_DRIVER_INTERRUPTED;
constexpr KtNat32 kAnyKind = 255;

KtNat32 priority_of(KtNat32 flags) noexcept { return (flags & KI_SESSION_VIEW_UPDATE_PRIORITY) >> kPriorityShift; }
KtRenderRequest *request_of(const _gref *node) noexcept { return static_cast<KtRenderRequest *>(node->item); }

template <class... Args>
void notify(const KtSessionViewData *view, KtNat32 message, Args... args) noexcept {
  sn_sview_notify(view->entity, KI_NOTIFY_EVENT, message, nullptr, kv_sn_entity_printable(view->entity),
                  view->entity, args...);
}

void set_interrupt(KtNat32 value) noexcept {
  if (KtSnNotify *n = kv_sn_notify_slot()) n->interrupt.store(value, std::memory_order_relaxed);
}

KtStatus take_update(KtRenderQueue *q) noexcept {
  const KtThreadId self = kv_sn_thread_self();
  if (q->update_owned.load() && pthread_equal(q->update_owner.load(), self)) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus s = kv_sn_lock(q->update_lock)) return s;
  q->update_owner.store(self);
  q->update_owned.store(true);
  return KI_STATUS_OK;
}

KtStatus give_update(KtRenderQueue *q) noexcept {
  q->update_owned.store(false);
  return kv_sn_unlock(q->update_lock);
}

void destroy_node(KtRenderQueue *q, _gref *node) noexcept {
  KtRenderRequest *r = request_of(node);
  const KtSessionViewData *view = r->view;
  KiFreeListDeallocate(q->request_free_list, r);
  node->next = node;
  KiGenericReferenceDestroy(node, nullptr);
  notify(view, KI_NOTIFY_RENDER_REMOVED, KtNat32(--q->length));
}

// Queue lock held: a waiter is let go when the update it waits for has run.
void release_waiter(KtRenderQueue *q, const KtSessionViewData *view, KtNat32 flags) noexcept {
  if (!(q->flags & KV_SN_QUEUE_WAITING)) return;
  const bool empty = !q->requests;
  const bool release = q->wait_mode == 1 || (q->wait_mode == 2 && ((flags & KI_SESSION_VIEW_UPDATE_WAIT) || empty)) ||
                       (q->wait_mode == 3 && (view->entity == q->wait_target || empty));
  if (!release) return;  // a mode-2 waiter whose request was replaced is let go once nothing is queued
  q->wait_mode = 0;
  q->flags.fetch_and(~(KV_SN_QUEUE_WAITING | KV_SN_QUEUE_UPDATING));
  kv_sn_signal(q->done_signal);
}

// Queue lock held: stops the current request (any view's, or only view's).
KtStatus sn_render_queue_stop_current(KtRenderQueue *q, const KtSessionViewData *view) noexcept {
  KtRenderRequest *r = sn_render_queue_current(q);
  if (!r || (view && r->view != view)) return KI_STATUS_OK;
  const KtStatus status = r->flags & KI_SESSION_VIEW_UPDATE_NO_STOP ? sn_render_queue_wait_update(q)
                                                                    : sn_render_queue_interrupt(q, false);
  if (sn_render_queue_current(q)) sn_render_queue_requeue(q, false);  // it was interrupted
  return status;
}

// Queue lock held: appends node after the ring's last (or makes it the ring).
void append(KtRenderQueue *q, _gref *node) noexcept {
  node->next = q->requests ? q->requests->next : node;
  if (q->requests) q->requests->next = node;
  q->requests = node;
}

// Queue lock held: takes every node off in order, destroying those the test picks and keeping the order of the rest.
template <class Picks>
void remove_if(KtRenderQueue *q, Picks picks) noexcept {
  _gref *ring = q->requests;
  q->requests = nullptr;
  while (ring) {
    _gref *node = nullptr;
    ring = KiGenericReferenceRemove(ring, &node);
    if (picks(request_of(node)))
      destroy_node(q, node);
    else
      append(q, node);
  }
}

}  // namespace

KtRenderRequest *sn_render_queue_current(KtRenderQueue *q) noexcept {
  if (q->current && q->current_outcome.load() == KvSnRequestOutcome::finished) sn_render_queue_drop_current(q);
  return q->current;
}

void sn_render_queue_drop_current(KtRenderQueue *q) noexcept {
  if (!q->current) return;
  KiFreeListDeallocate(q->request_free_list, q->current);
  q->current = nullptr;
  ++q->current_serial;  // a render thread still holding its copy runs nothing
}

KtRenderRequest *sn_render_queue_at(const KtRenderQueue *q, KtInt32 n) noexcept {
  if (!q->requests || n < 1) return nullptr;
  const _gref *node = q->requests->next;
  for (KtInt32 i = 1; i < n; ++i) {
    if (node == q->requests) return nullptr;
    node = node->next;
  }
  return request_of(node);
}

KtInt32 sn_render_queue_position(const KtRenderQueue *q, KtEntity entity) noexcept {
  if (!q->requests) return 0;
  KtInt32 i = 1;
  for (const _gref *node = q->requests->next;; node = node->next, ++i) {
    if (request_of(node)->view->entity == entity) return i;
    if (node == q->requests) return 0;
  }
}

KtStatus sn_render_queue_wait_update(KtRenderQueue *q) noexcept {
  KtStatus status = take_update(q);
  return status ? status : give_update(q);
}

KtStatus sn_render_queue_interrupt(KtRenderQueue *q, bool empty) noexcept {
  if (q->update_owned.load() && pthread_equal(q->update_owner.load(), kv_sn_thread_self()))
    return KI_STATUS_BAD_ARGUMENT;  // the caller's own update would wait for itself
  set_interrupt(1);
  KtStatus status = KI_STATUS_OK;
  if (empty) {
    status = sn_render_queue_lock(q);
    if (!status) {
      status |= sn_render_queue_wait_update(q);
      sn_render_queue_remove(q, nullptr, kAnyKind);
      status |= sn_render_queue_unlock(q);
    }
  } else {
    status = sn_render_queue_wait_update(q);
  }
  set_interrupt(0);
  return status;
}

KtStatus sn_render_queue_remove(KtRenderQueue *q, KtEntity entity, KtNat32 mask) noexcept {
  remove_if(q, [&](const KtRenderRequest *r) { return (!entity || r->view->entity == entity) && (r->flags & mask); });
  return KI_STATUS_OK;
}

KtStatus sn_render_queue_add(KtRenderQueue *q, KtSessionViewData *view, KtNat32 flags, KtNat32 priority,
                             KtNat32 message) noexcept {
  auto *r = static_cast<KtRenderRequest *>(KiFreeListAllocate(q->request_free_list));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = {view, flags & ~(KI_SESSION_VIEW_UPDATE_FORCE | KI_SESSION_VIEW_UPDATE_CLEAN)};
  _gref *node = KiGenericReferenceCreate(r);
  if (!node) {
    KiFreeListDeallocate(q->request_free_list, r);
    return KI_STATUS_NO_MEMORY;
  }
  KtInt32 position = 1;  // of the node the scan looks at
  bool placed = false;
  if (q->requests) {
    _gref *previous = q->requests, *start = q->requests->next;
    bool at_end = false;
    if (message == KI_NOTIFY_RENDER_QUEUED) {  // never ahead of the view's own queued request
      KtInt32 i = 1;
      for (_gref *n = start;; n = n->next, ++i) {
        if (request_of(n)->view == view) {
          at_end = n == q->requests;
          previous = n, start = n->next, position = i + 1;
          break;
        }
        if (n == q->requests) break;
      }
    }
    for (_gref *n = start; !at_end; previous = n, n = n->next, ++position) {
      const KtNat32 p = priority_of(request_of(n)->flags);
      if (p > priority || (p == priority && (flags & KI_SESSION_VIEW_UPDATE_FIRST))) {
        previous->next = node;
        node->next = n;
        placed = true;
        break;
      }
      if (n == q->requests) break;
    }
  }
  if (!placed) {
    position = q->length + 1;
    append(q, node);
  }
  notify(view, message, r->flags, KtNat32(position), KtNat32(++q->length));
  return KI_STATUS_OK;
}

KtStatus sn_render_queue_requeue(KtRenderQueue *q, bool restart) noexcept {
  KtRenderRequest *r = sn_render_queue_current(q);
  if (!r) return KI_STATUS_OK;
  if (!restart && !(r->flags & (KI_SESSION_VIEW_UPDATE_REQUEUE | KI_SESSION_VIEW_UPDATE_RESUME)))
    return KI_STATUS_OK;
  sn_render_queue_remove(q, r->view->entity,
                         r->flags & KI_SESSION_VIEW_UPDATE_KINDS ? kAnyKind : KI_SESSION_VIEW_UPDATE_REPAINT);
  if (restart || (r->flags & KI_SESSION_VIEW_UPDATE_REQUEUE)) r->view->progressive = 0;
  const KtStatus status = sn_render_queue_add(q, r->view, r->flags, 0, KI_NOTIFY_RENDER_REQUEUED);
  sn_render_queue_drop_current(q);
  return status;
}

KtStatus sn_render_queue_do_update(KtRenderQueue *q, KtSessionViewData *view, KtNat32 flags,
                                   KtNat32 serial) noexcept {
  KtStatus locks = take_update(q);
  if (locks) return locks;
  if (serial != KV_SN_QUEUE_NOT_CURRENT && q->current_serial.load() != serial) {
    locks = give_update(q);  // re-queued or dropped before it could start
    if (KtStatus s = sn_render_queue_lock(q)) return locks | s;
    if (!q->requests) sn_render_queue_release_waiters(q);  // no update is coming for a waiter
    return locks | sn_render_queue_unlock(q);
  }
  q->flags.fetch_or(KV_SN_QUEUE_UPDATING);
  notify(view, KI_NOTIFY_RENDER_UPDATE_START, flags, KtNat32(q->length.load()));
  KtStatus status = kInterrupted;
  if (!kv_sn_progress_interrupt()) status = kv_sn_session_view_do_update(view, flags);
  if (status & kInterrupted)
    notify(view, KI_NOTIFY_RENDER_UPDATE_STOPPED, flags);
  else
    notify(view, KI_NOTIFY_RENDER_UPDATE_DONE, flags, status);
  if (serial != KV_SN_QUEUE_NOT_CURRENT)
    q->current_outcome.store(status & kInterrupted ? KvSnRequestOutcome::interrupted : KvSnRequestOutcome::finished);
  set_interrupt(0);
  q->flags.fetch_and(~KV_SN_QUEUE_UPDATING);
  locks |= give_update(q);
  // Waiters are looked at under the queue lock, taken after the update lock is let go.
  if (KtStatus s = sn_render_queue_lock(q)) return status | locks | s;
  if (serial != KV_SN_QUEUE_NOT_CURRENT && q->current_serial.load() == serial) sn_render_queue_current(q);
  release_waiter(q, view, flags);
  return status | locks | sn_render_queue_unlock(q);
}

KtStatus sn_render_queue_wait(KtRenderQueue *q, KtNat32 mode, KtEntity target) noexcept {
  if ((q->flags & KV_SN_QUEUE_WAITING) || q->lock_depth != 1) return KI_STATUS_BAD_ARGUMENT;
  // An interrupted current request that nobody re-queued never runs again: nothing to wait for.
  const KtRenderRequest *current = sn_render_queue_current(q);
  const bool pending = current && q->current_outcome.load() == KvSnRequestOutcome::pending;
  if (!(q->flags & KV_SN_QUEUE_UPDATING) && !q->requests && !pending)
    return target ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
  if (mode == 0 || mode > 3) return KI_STATUS_BAD_ARGUMENT;
  if (mode == 3) q->wait_target = target;
  q->wait_mode = mode;
  q->flags.fetch_or(KV_SN_QUEUE_WAITING);
  KtStatus status = KI_STATUS_OK;
  while ((q->flags & KV_SN_QUEUE_WAITING) && !status) status = sn_render_queue_sleep(q, q->done_signal);
  q->flags.fetch_and(~KV_SN_QUEUE_WAITING);
  return status;
}

void sn_render_queue_release_waiters(KtRenderQueue *q) noexcept {
  if (!(q->flags & KV_SN_QUEUE_WAITING)) return;
  q->wait_mode = 0;
  q->flags.fetch_and(~KV_SN_QUEUE_WAITING);
  kv_sn_signal(q->done_signal);
}

KI_API KtStatus kv_sn_render_queue_push(KtSessionViewData *view, KtNat32 flags) noexcept {
  if (!view) return KI_STATUS_BAD_ARGUMENT;
  KtRenderQueue *q = kv_sn_render_queue();
  if (!q || (q->flags & KV_SN_QUEUE_DISABLED)) {
    const KtStatus status = kv_sn_session_view_do_update(view, flags);
    set_interrupt(0);
    return status;
  }
  if (q->update_owned.load() && pthread_equal(q->update_owner.load(), kv_sn_thread_self())) {
    sn_sview_output(view->session, "Render request for \"%s\" refused: its thread is running an update\n",
                    kv_sn_entity_printable(view->entity));
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (kv_sn_thread_get_id() != KI_SESMAN_THREAD_STARTING) flags |= KI_SESSION_VIEW_UPDATE_MAIN;
  if (!q->render_thread) {
    if (flags & KI_SESSION_VIEW_UPDATE_MAIN) return kv_sn_session_view_do_update(view, flags);
    if (KtStatus s = sn_render_queue_enable(q, true)) return s;
  }
  if (KtStatus s = sn_render_queue_lock(q)) return s;
  constexpr KtNat32 placement =
      KI_SESSION_VIEW_UPDATE_QUEUE | KI_SESSION_VIEW_UPDATE_FIRST | KI_SESSION_VIEW_UPDATE_FORCE;
  if (!(flags & placement)) flags |= KI_SESSION_VIEW_UPDATE_FORCE;
  KtNat32 priority = priority_of(flags);
  KtStatus status = KI_STATUS_OK;
  if (flags & KI_SESSION_VIEW_UPDATE_FORCE) {
    status |= sn_render_queue_stop_current(q, nullptr);
    flags = (flags & ~KI_SESSION_VIEW_UPDATE_PRIORITY) | KI_SESSION_VIEW_UPDATE_FIRST;
    priority = 0;
  }
  if (flags & KI_SESSION_VIEW_UPDATE_CLEAN) sn_render_queue_remove(q, nullptr, kAnyKind);
  if (flags & KI_SESSION_VIEW_UPDATE_KINDS) {
    status |= sn_render_queue_stop_current(q, view);
    sn_render_queue_remove(q, view->entity, kAnyKind);
  } else {
    sn_render_queue_remove(q, view->entity, KI_SESSION_VIEW_UPDATE_REPAINT);
  }
  if (flags & KI_SESSION_VIEW_UPDATE_MAIN) {
    status = sn_render_queue_wait_resume(q);
    if (!status) status = sn_render_queue_do_update(q, view, flags, KV_SN_QUEUE_NOT_CURRENT);
  } else {
    status = sn_render_queue_add(q, view, flags, priority, KI_NOTIFY_RENDER_QUEUED);
    if (!KI_FAILED(status) && q->requests && !(q->flags & KV_SN_QUEUE_SUSPENDED)) kv_sn_signal(q->work_signal);
    if (!KI_FAILED(status) && (flags & KI_SESSION_VIEW_UPDATE_WAIT)) status |= sn_render_queue_wait(q, 2, nullptr);
  }
  return status | sn_render_queue_unlock(q);
}

KtStatus kv_sn_render_queue_remove(KtSessionViewData *view) noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  if (!view || !q || !q->render_thread || (q->flags & KV_SN_QUEUE_DISABLED)) return KI_STATUS_OK;
  if (KtStatus s = sn_render_queue_lock(q)) return s;
  // By the record: a copy's record being let go may still name the original's entity.
  remove_if(q, [&](const KtRenderRequest *r) { return r->view == view; });
  // An interrupted request of the view that nobody re-queued must not outlive it.
  if (KtRenderRequest *r = sn_render_queue_current(q); r && r->view == view && !(q->flags & KV_SN_QUEUE_UPDATING))
    sn_render_queue_drop_current(q);
  return sn_render_queue_unlock(q);
}
