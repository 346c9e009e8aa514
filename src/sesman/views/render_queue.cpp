/*
** The render queue's hold, as its least layer: an update that runs a class
** callback, and a destroy, hold the queue so that the render thread does
** not update session views meanwhile. Holds nest; the queue thread itself
** arrives with the session views' layer and waits while the count is
** non-zero. Any thread may hold, so the count is atomic; the holds can be
** read back (kv_sn_render_queue_holds). A pushed request runs at once
** while the queue is disabled, as it is from start-up.
*/
#include <atomic>

#include "sesman/core/sesman_entity.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/views_private.h"

KtStatus kv_sn_render_queue_suspend(KtNat32) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->queue) return KI_STATUS_BAD_ARGUMENT;  // nothing to resume
  std::atomic_ref<KtNat32>(v->queue->holds).fetch_add(1);
  return KI_STATUS_OK;
}

KtNat32 kv_sn_render_queue_holds() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->queue ? std::atomic_ref<KtNat32>(v->queue->holds).load() : 0;
}

KtStatus kv_sn_render_queue_resume() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->queue) return KI_STATUS_BAD_ARGUMENT;
  std::atomic_ref<KtNat32> holds(v->queue->holds);
  KtNat32 n = holds.load();
  while (n && !holds.compare_exchange_weak(n, n - 1)) {
  }
  return n ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_render_queue_push(KtSessionViewData *view, KtNat32 flags) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->queue || !view) return KI_STATUS_BAD_ARGUMENT;
  // The queue thread arrives with the queue's own layer; until then every request runs here.
  return kv_sn_session_view_do_update(view, flags);
}
