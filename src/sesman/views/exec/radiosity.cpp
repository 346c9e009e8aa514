/*
** The radiosity phase of a render: the view's run is linked to its
** session's solution and brought up to date from the radiosity
** controller's control and refinement; a standard render works the
** solution on (stage 1) when it has none yet or the control continues
** after an interrupt, and every render shows it: the solution is pushed
** as the primitive list for the render, and around the renderer the
** solver's state is made the view's. For the renderer the view takes the
** radiosity render method in place of an incremental one, and renders its
** real-time result into the run's own slot; both are put back after it.
**
** The radiosity sub-module renders intermediate images through the hooks
** installed here: the tone mapping set up again for a changed solution,
** and a nested render. Without the solver module the phase skips itself.
** Runs on the updating thread, inside kv_sn_execute.
*/
#include "ki/module.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/types/session/session.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtNat32 kInteractiveKinds = KI_SESSION_VIEW_UPDATE_ACTIVE | KI_SESSION_VIEW_UPDATE_AUTO;
constexpr KtNat32 kContinues = 0x20u, kRenderOnly = 0x80u;  // radio_flags
constexpr KtNat32 kIncremental = 218;
constexpr KtNat32 kToneMapping = 4;  // the phase a changed solution sets up again
// The words of the phase record: what the pre-render step took from the view.
constexpr int kSavedMethod = 0, kSavedSlot = 1;

KtRadiosityData *session_solution(const KtSessionViewData *v) noexcept {
  return v->session ? kv_sn_session_radiosity(kv_sn_session_from_entity(v->session)) : nullptr;
}

KtStatus skip(KtRenderPhase *p) noexcept {
  p->flags |= KV_SN_PHASE_SKIP;
  return KI_STATUS_OK;
}

KtStatus stage0(KtRenderPhaseList *l, KtRenderPhase *p) noexcept {
  KtSessionViewData *v = l->view;
  if (!p->shader || kv_sn_execute_controller_disabled(p)) {
    kv_sn_session_view_update_radiosity_flags(v, nullptr);
    return skip(p);
  }
  KtEntity control = sn_session_view_controller_arg(p->controller, KV_SN_VIEW_ARG_RADIOSITY_CONTROL);
  kv_sn_session_view_update_radiosity_flags(v, control);
  if (!control) return skip(p);
  KtRadiosityViewData &run = v->radiosity.data;
  KtRadiosityData *solution = session_solution(v);
  if (!solution) return KI_STATUS_BAD_ARGUMENT;
  run.session_view = v->entity;
  if (KtStatus s = kv_sn_radiosity_view_data_link(&run, solution, v->session); KI_FAILED(s)) return s;
  KtEntity refinement = sn_session_view_controller_arg(p->controller, KV_SN_VIEW_ARG_RADIOSITY_REFINEMENT);
  if (KtStatus s = kv_sn_radiosity_view_initialise(&run, control, refinement); KI_FAILED(s)) return s;
  if (!run.data) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 flags = v->radiosity.radio_flags;
  const bool worked_on = !(v->update_kind & kInteractiveKinds) && !(flags & kRenderOnly);
  if (!worked_on && run.data->phase <= 0) return skip(p);  // nothing to show yet
  p->flags |= KV_SN_PHASE_STAGE2 | KV_SN_PHASE_STAGE3;
  if (worked_on && (run.data->phase <= 0 || (flags & kContinues))) p->flags |= KV_SN_PHASE_STAGE1;
  return KI_STATUS_OK;
}

// The view renders its solution: the radiosity method in place of an
// incremental one, the run's own slot for the real-time result.
KtStatus pre_render(KtSessionViewData *v, KtRenderPhase *p) noexcept {
  KtRadiosityViewData &run = v->radiosity.data;
  run.realtime = reinterpret_cast<void *>(v->radiosity.traversable);  // let go when the solution moved
  const KtStatus s = kv_sn_radiosity_view_pre_render(&run);
  run.realtime = nullptr;
  p->words[kSavedMethod] = reinterpret_cast<uintptr_t>(v->update_method);
  p->words[kSavedSlot] = reinterpret_cast<uintptr_t>(v->traversable_slot);
  v->traversable_slot = &v->radiosity.traversable;
  KvSnRadioSlot *radio = kv_sn_radio_slot();
  if (radio && v->update_method && kv_sn_render_method_has_capability(v->update_method, kIncremental))
    v->update_method = &radio->method;
  return s;
}

KtStatus post_render(KtSessionViewData *v, KtRenderPhase *p) noexcept {
  const KtStatus s = kv_sn_radiosity_view_post_render(&v->radiosity.data);
  v->update_method = reinterpret_cast<KtRenderMethod *>(p->words[kSavedMethod]);
  v->traversable_slot = reinterpret_cast<uintptr_t *>(p->words[kSavedSlot]);
  p->words[kSavedMethod] = p->words[kSavedSlot] = 0;
  return s;
}

KtStatus failure_only(KtStatus s) noexcept { return KI_FAILED(s) ? s : KI_STATUS_OK; }

// The radiosity sub-module's hooks.
KtStatus set_tones_up_again(KtRadiosityViewData *) noexcept { return kv_sn_execute_enable(nullptr, kToneMapping, 3, 1); }
KtStatus render_nested(KtRadiosityViewData *) noexcept { return kv_sn_execute(nullptr); }
void release_real_time(KtRadiosityViewData *run, void *) noexcept {
  if (KtSessionViewData *v = sn_session_view_get(static_cast<KtEntity>(run->session_view)))
    sn_sview_release_traversable(v, &v->radiosity.traversable, &v->radiosity.traversable_pending);
}

}  // namespace

KtStatus sn_execute_phase_radiosity(KtRenderPhaseList *l, KtRenderPhase *p, KtNat32 stage) noexcept {
  KtSessionViewData *v = l->view;
  if (stage == 0 && (KiModuleIsInitialised(KI_MODULE_RADIOSITY, 0) != KI_STATUS_OK || kv_sn_execute_post_only(v)))
    return skip(p);
  switch (stage) {
    case 0: return stage0(l, p);
    case 1: {
      const KtStatus s = kv_sn_radiosity_view_execute(&v->radiosity.data);
      if (KI_FAILED(s)) p->flags &= ~KV_SN_PHASE_STAGE2;
      return s;
    }
    case 2: return failure_only(kv_sn_radiosity_view_start());
    case 3: return failure_only(pre_render(v, p));
    case 4: return failure_only(post_render(v, p));
    case 5: return failure_only(kv_sn_radiosity_view_finish());
    default: return KI_STATUS_OK;
  }
}

KtStatus kv_sn_execute_install_radiosity_hooks() noexcept {
  const KvSnRadioHooks hooks{set_tones_up_again, render_nested, release_real_time};
  return kv_sn_radio_set_hooks(&hooks);
}
