/*
** Around a session view's render of the radiosity solution: the solution
** becomes the primitive list, the faceter gets the sub-module's refinement
** when it has none, the solver's shadows, ambient term and direct light
** are put in the state the view wants, and the image driver does not
** clear; afterwards everything goes back. The session view's own slots
** (render method, real-time result) are the session-view layer's. Runs
** on the thread that renders the session view.
*/
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/radiosity_ids.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

bool flag_control(KtNat32 control) noexcept {
  double x = 0;
  return kv_sn_radio_number(control, &x) && x != 0;
}

}  // namespace

KtStatus kv_sn_radiosity_view_pre_render(KtRadiosityViewData *v) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !v || !v->data || !v->session_view) return KI_STATUS_BAD_ARGUMENT;
  KtRadiosityData *d = v->data;
  kv_sn_radio_push();  // nothing to push without a solution
  s->saved_interrupt = v->interrupt, v->interrupt = nullptr;
  v->run_flags &= ~KV_SN_RUN_RENDER;
  s->have_facet = !KI_FAILED(KiControlGet(KI_CONTROL_FACET_REFINEMENT, &s->saved_facet));
  if (s->have_facet && !s->saved_facet.value.ptr && s->facet_refinement) {
    KtData mine = kv_cell_pointer(KI_TYPE_GENERIC_PTR, s->facet_refinement);
    KiControlSet(KI_CONTROL_FACET_REFINEMENT, &mine);
  }
  if (d->flags & KV_SN_RD_SHADOWS_OVERRIDDEN)
    kv_sn_radio_set(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(d->saved_shadows));
  KtStatus status = KI_STATUS_OK;
  const KtNat32 action = sn_radiosity_hybrid_choice(v, d->phase);
  if ((d->flags & KV_SN_RD_DIRECT_STALE) && action != 0) {
    if (flag_control(KI_CONTROL_RADIOS_SHOT_IN_PROGRESS)) {
      kv_sn_radio_set(KI_CONTROL_RADIOS_NUM_PRIMARIES, kv_cell_nat32(1));  // a count: one primary
      status |= KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID);
      d->flags |= KV_SN_RD_RENDERED;
    }
    d->flags &= ~KV_SN_RD_DIRECT_STALE;
  }
  kv_sn_radio_set(KI_CONTROL_RADIOS_AMBIENT, kv_cell_boolean((d->flags & KV_SN_RD_AMBIENT) ? KI_TRUE : KI_FALSE));
  status |= sn_radiosity_hybrid_action(v, action);
  s->have_clear = !KI_FAILED(KiControlGet(KI_CONTROL_DRIVER_CLEAR, &s->saved_clear));
  if (s->have_clear) {
    KtData off = kv_cell_boolean(KI_FALSE);
    KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  }
  if (s->solutions != v->solutions && v->realtime) {
    if (s->hooks.release) s->hooks.release(v, v->realtime);
    v->realtime = nullptr;
  }
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

KtStatus kv_sn_radiosity_view_post_render(KtRadiosityViewData *v) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !v || !v->data || !v->session_view) return KI_STATUS_BAD_ARGUMENT;
  KtRadiosityData *d = v->data;
  kv_sn_radio_pop();
  if (s->have_clear) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &s->saved_clear), s->have_clear = false;
  v->interrupt = s->saved_interrupt, s->saved_interrupt = nullptr;
  d->flags &= ~KV_SN_RD_RENDERED;
  if (d->flags & KV_SN_RD_SHADOWS_OVERRIDDEN) {
    d->saved_shadows = flag_control(KI_CONTROL_RADIOS_SHADOWS) ? KI_TRUE : KI_FALSE;
    kv_sn_radio_set(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(KI_FALSE));
  }
  if (s->have_facet) KiControlSet(KI_CONTROL_FACET_REFINEMENT, &s->saved_facet), s->have_facet = false;
  return KI_STATUS_OK;
}
