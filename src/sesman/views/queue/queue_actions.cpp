/*
** The render queue's actions behind KiRenderQueueAction: enable, disable,
** suspend, resume, interrupt, query, wait, remove. The argument is null or
** a typed cell; a query answers by rewriting it. Runs on any thread, under
** the session manager's entry guard.
*/
#include "ki/sesman_session_view_ids.h"
#include "system/kit/cells.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/queue/queue_private.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
// Answered when an entity has neither a current nor a queued request, and when a query without an
// argument finds the queue disabled.
constexpr KtStatus kNotQueued = 2;

KtEntity entity_of(const KtRenderRequest *r) noexcept { return r ? r->view->entity : nullptr; }

// Queue lock held: the query with an argument.
KtStatus query(KtRenderQueue *q, KtData *a) noexcept {
  const bool enabled = !(q->flags & KV_SN_QUEUE_DISABLED);
  switch (a->type) {
    case KI_TYPE_ENUM:
      switch (a->value.n32) {
        case 0: *a = kv_cell_boolean(enabled ? 1 : 0); return KI_STATUS_OK;
        case 1: *a = kv_cell_boolean(q->flags & KV_SN_QUEUE_UPDATING ? 2 : 0); return KI_STATUS_OK;
        // Counts only the ring: the render thread lowers length when it takes a request, so one
        // running and two queued answer 2.
        case 2: *a = kv_cell_nat32(KtNat32(q->length.load())); return KI_STATUS_OK;
        case 3: *a = kv_cell_pointer(KI_TYPE_GENERIC_PTR, entity_of(sn_render_queue_current(q))); return KI_STATUS_OK;
        default: return kBad;
      }
    case KI_TYPE_GENERIC_PTR: {
      auto *entity = static_cast<KtEntity>(a->value.ptr);
      // The current request is no longer in the ring, so it is tested first and answers 0. Without
      // the null test, a null entity would match an absent current request.
      if (entity && entity == entity_of(sn_render_queue_current(q))) {
        *a = kv_cell_nat32(0);
        return KI_STATUS_OK;
      }
      // Positions count from 1, so 0 can only mean absent. With several requests of one view, the
      // first to run is reported.
      const KtInt32 position = sn_render_queue_position(q, entity);
      if (!position) return kNotQueued;
      *a = kv_cell_nat32(KtNat32(position));
      return KI_STATUS_OK;
    }
    case KI_TYPE_NAT32: {
      // The inverse of the entity query: 0 names the current request, 1 the next to run. A number
      // past the end finds nothing and is refused.
      const KtRenderRequest *r = a->value.n32 ? sn_render_queue_at(q, KtInt32(a->value.n32)) : sn_render_queue_current(q);
      if (!r) return kBad;
      *a = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->view->entity);
      return KI_STATUS_OK;
    }
    default: return kBad;
  }
}

// An action of an enabled queue that runs under the queue lock.
template <class Body>
KtStatus locked(KtRenderQueue *q, Body &&body) noexcept {
  // If the lock fails, the body never runs; otherwise the unlock follows whatever the body
  // returns, and both statuses are merged.
  if (KtStatus s = sn_render_queue_lock(q)) return s;
  const KtStatus status = body();
  return status | sn_render_queue_unlock(q);
}

}  // namespace

KtStatus kv_sn_render_queue_action(KtNat32 action, void *argument) noexcept {
  KtRenderQueue *q = kv_sn_render_queue();
  if (!q) return kBad;
  auto *a = static_cast<KtData *>(argument);
  const bool enabled = !(q->flags & KV_SN_QUEUE_DISABLED);
  switch (action) {
    case KI_RENDER_QUEUE_ENABLE: return enabled ? KI_STATUS_OK : sn_render_queue_enable(q, true);
    case KI_RENDER_QUEUE_QUERY:
      if (!a) return enabled ? KI_STATUS_OK : kNotQueued;
      // Without a render thread nothing is queued or current, and there is no lock to take.
      return q->render_thread ? locked(q, [&] { return query(q, a); }) : query(q, a);
    case KI_RENDER_QUEUE_NOTHING: return KI_STATUS_OK;
    default: break;
  }
  if (!enabled) {
    // A disabled queue runs updates in the caller's thread and may have no locks, so only the
    // interrupt flag is raised; the push clears it after its update.
    if (action == KI_RENDER_QUEUE_INTERRUPT) {
      if (KtSnNotify *n = kv_sn_notify_slot()) n->interrupt.store(1, std::memory_order_relaxed);
      return KI_STATUS_OK;
    }
    return kBad;
  }
  switch (action) {
    // Not run through locked: stopping joins the render thread, which needs the queue lock to end,
    // and then destroys that lock.
    case KI_RENDER_QUEUE_DISABLE: return sn_render_queue_enable(q, false);
    case KI_RENDER_QUEUE_SUSPEND: return kv_sn_render_queue_suspend(a ? a->value.n32 : 0);
    case KI_RENDER_QUEUE_RESUME: return kv_sn_render_queue_resume();
    case KI_RENDER_QUEUE_INTERRUPT:
      return locked(q, [&] {
        const KtStatus s = sn_render_queue_interrupt(q, a && a->value.n32);
        // Dropping the request keeps a stopped update from being put back later. A non-zero
        // argument has also emptied the ring by now.
        sn_render_queue_drop_current(q);
        return s;
      });
    case KI_RENDER_QUEUE_WAIT:
      return locked(q, [&] {
        // Mode 1 ends with the next update to finish, whichever view it belongs to; mode 3 below
        // ends with the target's update or once nothing is queued.
        if (!a) return sn_render_queue_wait(q, 1, nullptr);
        if (a->type != KI_TYPE_GENERIC_PTR) return kBad;
        return sn_render_queue_wait(q, 3, static_cast<KtEntity>(a->value.ptr));
      });
    case KI_RENDER_QUEUE_REMOVE:
      return locked(q, [&] {
        // Only the ring is edited, so a running update carries on. A null entity matches every
        // view.
        return sn_render_queue_remove(q, a ? static_cast<KtEntity>(a->value.ptr) : nullptr, 255);
      });
    default: return kBad;
  }
}
