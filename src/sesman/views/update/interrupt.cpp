/*
** The interrupt test of a rendering view and its install as the current
** driver's check-interrupt operation. Installs nest through a count in the
** open update: the first saves the driver's own operation, the last
** removal puts it back.
**
** The test answers for the update open on the calling thread (the
** updating thread: farm workers reach it through the farmer), and none
** elsewhere. It reads the view, the session manager's interrupt request
** and the notification handler's answer.
*/
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtNat32 kNeverInterrupt = 0x100u;     // view_int_flags
constexpr KtNat32 kAlwaysPoll = 0x20000u;       // busy: automatic tone set-up
constexpr KtNat32 kRealTime = 212;
constexpr KtNat32 kPollRealTime = 0x1u;         // KI_CONTROL_SESMAN_INTERRUPT_FLAGS
constexpr KtNat32 kInterruptPoll = 501;

bool polls(KtSessionViewData *v) noexcept {
  if (v->busy & kAlwaysPoll) return true;
  if (v->update_method && kv_sn_render_method_has_capability(v->update_method, kRealTime)) {
    KtData cell{};
    return KiControlGet(KI_CONTROL_SESMAN_INTERRUPT_FLAGS, &cell) == KI_STATUS_OK && (cell.value.n32 & kPollRealTime);
  }
  return true;
}

}  // namespace

KtStatus sn_sview_check_interrupt() noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (!u) return KI_STATUS_OK;
  KtSessionViewData *v = u->view;
  if ((v->view_int_flags & kNeverInterrupt) || !polls(v)) return KI_STATUS_OK;
  if (kv_sn_progress_interrupt()) return KI_DRIVER_INTERRUPTED;
  KtData reply{};
  const KtRenderMethod *m = v->update_method;
  if (sn_sview_notify(v->entity, KI_NOTIFY_INTERRUPT_POLL, kInterruptPoll, &reply, v->entity, m ? m->execute : 0u,
                      m ? m->shader : nullptr) == KI_NOTIFY_INTERRUPT)
    return KI_DRIVER_INTERRUPTED;
  if (v->radiosity.data.interrupt) return v->radiosity.data.interrupt(&v->radiosity.data);
  return KI_STATUS_OK;
}

void sn_sview_interrupt_hook_install(KvSnViewUpdate *u) noexcept {
  if (u->interrupt_depth++) return;
  u->hooked_driver = KiDriverGet();
  u->saved_check_interrupt = KiDriverGetCallBack(u->hooked_driver, KI_DRIVER_OP_CHECK_INTERRUPT);
  KiDriverSetCallBack(u->hooked_driver, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&sn_sview_check_interrupt));
}

void sn_sview_interrupt_hook_remove(KvSnViewUpdate *u) noexcept {
  if (!u->interrupt_depth || --u->interrupt_depth) return;
  KiDriverSetCallBack(u->hooked_driver, KI_DRIVER_OP_CHECK_INTERRUPT, u->saved_check_interrupt);
  u->hooked_driver = nullptr;
}
