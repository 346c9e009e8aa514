/*
** Running a session view's radiosity: the phase the solver is in (from its
** controls), the execution loop with one weighted progress bracket per
** phase, the six phase functions, the update step that renders
** intermediate results, the timed executor, the interrupt check the solver
** calls while it works, and the hybrid actions that take the direct light
** out of the solution or put it back. Runs on the thread that renders the
** session view; the solver runs synchronously inside KiExecute.
*/
#include <cmath>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/notify.h"
#include "ki/radiosity_ids.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPhaseMessages[KV_SN_RADIOSITY_PHASES] = {610, 613, 614, 615, 616, 626};
constexpr KtNat32 kRenderMessage = 609;
constexpr KtNat32 kIntermediateRender = 502;  // notification class 1
constexpr KtNat32 kRealtimeCapabilities[] = {212, 218};
// Cleared as a group once the direct light is wholly back in the solution, or when the phase is
// below 2.
constexpr KtNat32 kHybridFlags = KV_SN_RD_AREA_REMOVED | KV_SN_RD_DIRECT_REMOVED | KV_SN_RD_HYBRID_INTERRUPTED;
constexpr KtNat32 kPrimitiveProperty = 322;  // the radiosity state of a primitive

// The fallback is used when the control cannot be read as a number, so each caller picks the value
// that leads to its harmless branch.
double number_or(KtNat32 control, double fallback) noexcept {
  double x = 0;
  return kv_sn_radio_number(control, &x) ? x : fallback;
}

bool realtime_method(const KtRadiosityViewData *v) noexcept {
  for (KtNat32 c : kRealtimeCapabilities)
    if (v->method_capability == c) return true;
  return false;
}

// The solver's execute, unless the time limit has passed; *ran says
// whether it ran. The interrupt check also counts time, from call_start.
KtStatus timed_execute(KtRadiosityViewData *v, KtNat32 id, bool *ran) noexcept {
  *ran = false;
  // Once time is up the solver is not entered again, and *ran stays false so callers can tell this
  // from an interrupt during the execute.
  if (v->time_limit > 0 && (v->run_flags & KV_SN_RUN_TIME_UP)) return KV_SN_RADIOSITY_INTERRUPTED;
  // Must be set before the execute: the interrupt check adds the time since call_start and moves
  // it forward, so the line after the execute adds only the rest. A 10 second call checked at 4
  // and 8 seconds adds 4, 4 and 2.
  v->call_start = kv_sn_radio_now();
  const KtStatus status = KiExecute(id);
  *ran = true;
  v->elapsed += KtFloat(kv_sn_radio_now() - v->call_start);
  if (v->time_limit > 0 && v->elapsed > v->time_limit) v->run_flags |= KV_SN_RUN_TIME_UP;
  return status;
}

// Render now (final after completion): enables the radiosity phase of the
// session's render, and renders when run flag 0x1 asks for it.
KtStatus render_now(KtRadiosityViewData *v, bool final) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  KtRadiosityData *d = v->data;
  const KtNat32 n = KtNat32(number_or(KI_CONTROL_RADIOS_ITERATIONS, 0));
  const bool render = (v->run_flags & KV_SN_RUN_RENDER) != 0;
  bool enable = true;
  // Nothing changed since this view's last enable. Without a render request there is then work
  // only once, for a finished solution not yet marked as rendered.
  if (d->changes <= v->data_changes) {
    if (!render) {
      if (d->phase != KV_SN_RADIOSITY_LAST_PHASE || (d->flags & KV_SN_RD_FINAL_RENDERED)) return KI_STATUS_OK;
      d->flags |= KV_SN_RD_FINAL_RENDERED;
    } else if (!final) {
      // The solver steps needed before enabling again grow with the phase: 4 in phase 1, 9 in
      // phase 2, 25 in phase 4. With fewer, the render still happens but the enable is left out.
      // The subtraction is unsigned, so a step count that restarted below the recorded one wraps
      // to a large number and counts as due.
      const KtNat32 due = KtNat32((d->phase + 1) * (d->phase + 1));
      if (d->phase > 4 || n - v->progress_count < due) enable = false;
    }
  }
  KtStatus status = KI_STATUS_OK;
  if (enable) {
    status = s->hooks.enable ? s->hooks.enable(v) : KI_STATUS_OK;
    // Recorded only after a successful enable, so a failed one is tried again at the next call.
    if (!KI_FAILED(status)) v->data_changes = d->changes, v->progress_count = n;
    if (!render) return status;
  }
  if (s->progress) kv_sn_progress_begin(v->session, KI_PROGRESS_SESMAN_RENDER, 0, kRenderMessage);
  status |= s->hooks.render ? s->hooks.render(v) : KI_STATUS_OK;
  if (s->progress) kv_sn_progress_end(v->session, KI_PROGRESS_SESMAN_RENDER);
  // Ties the view's cached real-time result to this solution; pre-render releases it when the
  // slot's count has moved on.
  v->solutions = s->solutions;
  return status;
}

// One solver step, rendering when it is due.
KtStatus update_step(KtRadiosityViewData *v, KtNat32 id, bool final) noexcept {
  KtRadiosityData *d = v->data;
  v->run_flags &= ~KV_SN_RUN_RENDER;
  d->flags &= ~KV_SN_RD_DIRECT_STALE;
  bool ran = false;
  KtStatus status = timed_execute(v, id, &ran);
  if (!ran || (status & KV_SN_RADIOSITY_INTERRUPTED)) {
    // The interrupt check sets this run flag only when it stopped the solver for a render, and
    // clears it when time ran out.
    if (!(v->run_flags & KV_SN_RUN_INTERMEDIATE)) {  // time limit or stop
      // The stale mark makes the next pre-render bring the direct light up to date if a shot was
      // cut off midway.
      d->flags |= KV_SN_RD_RENDERED | KV_SN_RD_DIRECT_STALE;
      return status;
    }
    d->flags |= KV_SN_RD_RENDERED;
    v->run_flags = (v->run_flags & ~KV_SN_RUN_INTERMEDIATE) | KV_SN_RUN_RENDER;
    // The status is treated as bits, so only the interrupt is removed and any other failure
    // remains visible.
    status &= ~KV_SN_RADIOSITY_INTERRUPTED;
    KvSnRadioSlot *s = kv_sn_radio_slot();
    KiSessionNotify(v->session, KI_NOTIFY_INFORMATION, kIntermediateRender, nullptr, v->session_view, &s->method);
  } else {
    d->flags |= KV_SN_RD_RENDERED;
    // A primary step that ran to its end is shown too, unless the view asked for quiet primaries.
    if (d->phase == 1 && !(v->view_flags & KV_SN_RV_QUIET_PRIMARY)) v->run_flags |= KV_SN_RUN_RENDER;
  }
  if (v->run_flags & KV_SN_RUN_RENDER) {
    status |= render_now(v, final);
    v->last_render = kv_sn_radio_now();
  }
  // The new baseline for the interrupt check, which stops the solver as soon as fewer primaries
  // than this are left.
  if (id == KI_EXECUTE_RADIOSITY_PRIMARY) v->primaries = KtNat32(number_or(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, 0));
  return status;
}

// ---- the phases ----

KtStatus initial_meshing(KtRadiosityViewData *v, bool changed) noexcept {
  // Preparation is done only on entering the phase; a later pass in phase 0 continues with the
  // mesh already begun.
  if (changed) {
    kv_sn_radio_set(KI_CONTROL_RADIOS_MESH_POINTS, kv_cell_boolean(KI_TRUE));
    KtPrimRef list = KiPrimitiveListGet();
    if (list) {
      KtPrimRef r = list;
      do {
        // The union adds the radiosity property to what each primitive already has. A null result
        // is taken as lack of memory.
        KtContents c = KiContentsUnion(KiPrimitiveGetContents(r->primitive), 1, &kPrimitiveProperty);
        const KtStatus status = c ? KiPrimitiveSetContents(r->primitive, c) : KI_STATUS_NO_MEMORY;
        if (KI_FAILED(status)) return status;
        // The loop ends on a null link as well as on a return to the head, so it takes both open
        // and circular lists.
        r = r->next;
      } while (r && r != list);
    }
  }
  bool ran = false;
  const KtStatus status = timed_execute(v, KI_EXECUTE_RADIOSITY_INITIAL_MESH, &ran);
  // An execute that ran yet left the meshing at 0 got nowhere, and reporting success would make
  // the executor repeat phase 0 forever.
  if (ran && number_or(KI_CONTROL_RADIOS_MESHING_DONE, 0) == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return status;
}

KtStatus primary(KtRadiosityViewData *v, bool) noexcept {
  KtRadiosityData *d = v->data;
  v->primaries = KtNat32(number_or(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, 0));
  // One source per step returns control after each one. While sources remain this function returns
  // early, and the executor calls it again in phase 1.
  kv_sn_radio_set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(1));
  KtStatus status = update_step(v, KI_EXECUTE_RADIOSITY_PRIMARY, false);
  if (number_or(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, 0) != 0) return status;
  const KtInt32 now = sn_radiosity_get_phase(v);
  if (now < 2) {
    d->flags &= ~kHybridFlags;
  } else if (!realtime_method(v) && !(v->view_flags & KV_SN_RV_NO_HYBRID)) {
    const bool pushed = !KI_FAILED(kv_sn_radio_push());
    status |= sn_radiosity_hybrid_action(v, (v->view_flags & KV_SN_RV_EXTENDED_HYBRID) ? 3 : 2);
    if (pushed) kv_sn_radio_pop();
  }
  // The convergence may differ from the one the limits were made with: at 50, fractions 0.3, 0.9
  // and 1 give 15, 45 and 50 percent.
  for (int k = 0; k < 3; ++k) d->limits[k] = d->fractions[k] * d->convergence;
  // Restarts the clock so the secondary phases get a full interval before their first intermediate
  // render.
  v->last_render = kv_sn_radio_now();
  return status;
}

using RefinementGet = KtStatus (*)(void *, KtNat32, KtData *);
using RefinementSet = KtStatus (*)(void *, KtNat32, KtData *);
using RefinementState = KtNat32 (*)(void *, KtNat32);

// The area-direct state: a global refinement and its criterion 0, else control 0x6002f.
KtNat32 area_state() noexcept {
  KtData cell{};
  void *r = !KI_FAILED(KiControlGet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &cell)) ? cell.value.ptr : nullptr;
  if (r) {
    auto state = reinterpret_cast<RefinementState>(KiCallBackGet(KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE));
    auto get = reinterpret_cast<RefinementGet>(KiCallBackGet(KI_CALL_BACK_RADIOSITY_REFINEMENT_GET));
    KtNat32 flags = KV_SN_RD_AREA_REFINEMENT;
    if (state && get && state(r, 0) == 1) {
      flags |= KV_SN_RD_AREA_CRITERION;
      if (!KI_FAILED(get(r, 0, &cell)) && cell.value.n32) flags |= KV_SN_RD_AREA_ON;
    }
    return flags;
  }
  return number_or(KI_CONTROL_RADIOS_ADAP_MESHING, 0) != 0 ? KV_SN_RD_AREA_ON : 0;
}

// Writes to the place the state was read from. A refinement without the criterion is left as it
// is.
void area_switch(KtNat32 state, bool on) noexcept {
  KtData value = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  if (state & KV_SN_RD_AREA_REFINEMENT) {
    KtData cell{};
    auto set = reinterpret_cast<RefinementSet>(KiCallBackGet(KI_CALL_BACK_RADIOSITY_REFINEMENT_SET));
    if ((state & KV_SN_RD_AREA_CRITERION) && set && !KI_FAILED(KiControlGet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &cell)))
      set(cell.value.ptr, 0, &value);
  } else {
    kv_sn_radio_set(KI_CONTROL_RADIOS_ADAP_MESHING, value);
  }
}

KtStatus secondary(KtRadiosityViewData *v, KtInt32 phase) noexcept {
  KtRadiosityData *d = v->data;
  // Phases 2, 3 and 4 use limits 0, 1 and 2; other phases would index outside the array.
  const KtFloat limit = d->limits[phase - 2];
  kv_sn_radio_set(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, kv_cell_float(limit));
  const KtNat32 area_bits = KV_SN_RD_AREA_REFINEMENT | KV_SN_RD_AREA_CRITERION | KV_SN_RD_AREA_ON;
  if (phase >= 3) {
    const KtNat32 recorded = area_state();
    // The state is kept in the data's flags so that it can be compared and put back after the
    // loop.
    d->flags = (d->flags & ~area_bits) | recorded;
    area_switch(recorded, false);
  }
  if (phase == 4) {
    // While this flag is set, pre-render puts the saved shadows back for each intermediate render,
    // and post-render saves them again and switches them off for the solver.
    d->flags |= KV_SN_RD_SHADOWS_OVERRIDDEN;
    d->saved_shadows = number_or(KI_CONTROL_RADIOS_SHADOWS, 0) != 0 ? KI_TRUE : KI_FALSE;
    kv_sn_radio_set(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(KI_FALSE));
  }
  KtStatus status = KI_STATUS_OK;
  double x = 0;
  // Intermediate renders come back as OK and the loop continues. It ends at the limit, on any
  // other status, or when the percentage cannot be read; the settings below are put back in each
  // case.
  do status = update_step(v, KI_EXECUTE_RADIOSITY_SECONDARY, false);
  while (status == KI_STATUS_OK && kv_sn_radio_number(KI_CONTROL_RADIOS_PERCENT_DONE, &x) && x < limit);
  if (phase >= 3) {
    const KtNat32 recorded = d->flags & area_bits;
    // Switched on again only if it was on and the refinement still has the same shape. Recorded
    // 0x70 and now 0x30 match once the on bit is added; if the refinement was removed meanwhile,
    // 0x40 does not match and nothing is touched.
    if ((recorded & KV_SN_RD_AREA_ON) && (area_state() | KV_SN_RD_AREA_ON) == recorded) area_switch(recorded, true);
  }
  if (phase == 4) {
    d->flags &= ~KV_SN_RD_SHADOWS_OVERRIDDEN;
    kv_sn_radio_set(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(d->saved_shadows));
  }
  return status;
}

KtStatus secondary_2(KtRadiosityViewData *v, bool) noexcept { return secondary(v, 2); }
KtStatus secondary_3(KtRadiosityViewData *v, bool) noexcept { return secondary(v, 3); }
KtStatus secondary_4(KtRadiosityViewData *v, bool) noexcept { return secondary(v, 4); }

KtStatus completion(KtRadiosityViewData *v, bool) noexcept {
  // With the render flag off, render_now goes no further than the enable hook.
  v->run_flags &= ~KV_SN_RUN_RENDER;
  return render_now(v, true);
}

// A bracket for a phase that ran elsewhere or was skipped.
void simulate_progress(void *session, KtInt32 phase, KtDouble weight) noexcept {
  kv_sn_progress_begin(session, KI_PROGRESS_SESMAN_RADIOSITY, 0, kPhaseMessages[phase]);
  kv_sn_progress_set_weight(session, KI_PROGRESS_SESMAN_RADIOSITY, weight, 1);
  kv_sn_progress_percent(session, KI_PROGRESS_SESMAN_RADIOSITY, 100.0, 0);
  kv_sn_progress_end(session, KI_PROGRESS_SESMAN_RADIOSITY);
}

// Pushes control to value for one execute and puts it back.
KtStatus with_control(KtNat32 control, KtData value, KtNat32 execute) noexcept {
  KtData saved{};
  const bool have = !KI_FAILED(KiControlGet(control, &saved));
  kv_sn_radio_set(control, value);
  const KtStatus status = KiExecute(execute);
  if (have) kv_sn_radio_set(control, saved);
  return status;
}

}  // namespace

void kv_sn_radio_install_phases(KvSnRadioSlot *s) noexcept {
  const KvSnRadioPhase phases[KV_SN_RADIOSITY_PHASES] = {initial_meshing, primary,    secondary_2,
                                                         secondary_3,     secondary_4, completion};
  // The index is the phase number that sn_radiosity_get_phase returns, so the order of the table
  // must follow it.
  for (int p = 0; p < KV_SN_RADIOSITY_PHASES; ++p) s->phases[p] = phases[p];
}

KtInt32 sn_radiosity_get_phase(KtRadiosityViewData *v) noexcept {
  // A view out of time is sent straight to phase 5, which lets the executor finish with
  // completion. Controls that cannot be read give 5 as well, so the loop ends instead of spinning.
  if (!v || !v->data || (v->run_flags & KV_SN_RUN_TIME_UP)) return KV_SN_RADIOSITY_LAST_PHASE;
  double meshed = 0, q = 0, n = 0, x = 0;
  if (!kv_sn_radio_number(KI_CONTROL_RADIOS_MESHING_DONE, &meshed)) return KV_SN_RADIOSITY_LAST_PHASE;
  if (meshed < 100) return 0;
  if (!kv_sn_radio_number(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, &q) || !kv_sn_radio_number(KI_CONTROL_RADIOS_ITERATIONS, &n))
    return KV_SN_RADIOSITY_LAST_PHASE;
  // Primaries left mean phase 1, even before the first step. None left and no step taken means
  // there was nothing to shoot, so the run is over.
  if (n == 0 || q != 0) return q != 0 ? 1 : KV_SN_RADIOSITY_LAST_PHASE;
  if (!kv_sn_radio_number(KI_CONTROL_RADIOS_PERCENT_DONE, &x) || x > 99.999) return KV_SN_RADIOSITY_LAST_PHASE;
  const KtFloat *limits = v->data->limits;
  // With limits 15, 45 and 50, 10 percent done is phase 2, 20 is phase 3, 47 is phase 4 and 60 is
  // phase 5.
  return x < limits[0] ? 2 : x < limits[1] ? 3 : x < limits[2] ? 4 : KV_SN_RADIOSITY_LAST_PHASE;
}

KtStatus kv_sn_radio_interrupt(KtRadiosityViewData *v) noexcept {
  if (!v || !v->data) return KI_STATUS_BAD_ARGUMENT;
  const double now = kv_sn_radio_now();
  v->elapsed += KtFloat(now - v->call_start);
  v->call_start = now;
  const KtInt32 phase = v->data->phase;
  if (phase > KV_SN_RADIOSITY_LAST_PHASE) {
    v->run_flags &= ~KV_SN_RUN_INTERMEDIATE;
    return KI_STATUS_INVALID;
  }
  bool stop = false;
  // The time limit is tested before any render request, and the intermediate flag is cleared so
  // that update_step takes this as a real stop.
  if (phase < KV_SN_RADIOSITY_LAST_PHASE && v->time_limit > 0 && v->elapsed > v->time_limit) {
    v->run_flags = (v->run_flags | KV_SN_RUN_TIME_UP) & ~KV_SN_RUN_INTERMEDIATE;
    return KV_SN_RADIOSITY_INTERRUPTED;
  }
  if (phase == 1 && !(v->view_flags & KV_SN_RV_QUIET_PRIMARY))
    stop = number_or(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, v->primaries) < v->primaries;
  // In secondary phases the solver stops between shots, with no positive interval, or when the
  // interval has run out. With 5 seconds and a last render at 100, a check at 103 goes on during a
  // shot and one at 105 stops. An unreadable shot control counts as a shot in progress.
  if (phase >= 2 && phase <= 4 && !(v->view_flags & KV_SN_RV_QUIET_SECONDARY))
    stop = number_or(KI_CONTROL_RADIOS_SHOT_IN_PROGRESS, 1) == 0 || v->interval <= 0 ||
           now - v->last_render > v->interval - 1e-5;
  if (!stop) {
    v->run_flags &= ~KV_SN_RUN_INTERMEDIATE;
    return KI_STATUS_OK;
  }
  v->run_flags |= KV_SN_RUN_INTERMEDIATE;
  return KV_SN_RADIOSITY_INTERRUPTED;
}

// Action 1 puts the direct light back, 2 takes it out, 3 takes out the area light's share too, and
// 4 is 1 followed by 2. The flags record the outcome, and sn_radiosity_hybrid_choice reads them to
// pick the next action.
KtStatus sn_radiosity_hybrid_action(KtRadiosityViewData *v, KtNat32 action) noexcept {
  if (!v || !v->data) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 &flags = v->data->flags;
  KtStatus status = KI_STATUS_OK;
  switch (action) {
    case 0: return KI_STATUS_OK;
    case 1:
      status = KiExecute(KI_EXECUTE_RADIOSITY_REPLACE_DIRECT);
      if (status == KV_SN_RADIOSITY_INTERRUPTED) flags |= KV_SN_RD_HYBRID_INTERRUPTED;
      else if (!KI_FAILED(status)) flags &= ~kHybridFlags;
      return status;
    case 2:
    case 3: {
      const bool area = action == 3;
      status = with_control(KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, kv_cell_boolean(area ? KI_TRUE : KI_FALSE),
                            KI_EXECUTE_RADIOSITY_REMOVE_DIRECT);
      // An interrupted removal already sets the removed bits, together with the interrupted bit,
      // so the choice asks for the same action again until it completes.
      const KtNat32 removed = KV_SN_RD_DIRECT_REMOVED | (area ? KV_SN_RD_AREA_REMOVED : 0);
      if (status == KV_SN_RADIOSITY_INTERRUPTED)
        flags |= removed | KV_SN_RD_HYBRID_INTERRUPTED;
      else if (!KI_FAILED(status))
        flags = (flags | removed) & ~KV_SN_RD_HYBRID_INTERRUPTED;
      return status;
    }
    case 4:
      status = sn_radiosity_hybrid_action(v, 1);
      // The removal starts only after a complete replacement; otherwise the interrupted or failed
      // status goes back to the caller.
      return status == KI_STATUS_OK ? sn_radiosity_hybrid_action(v, 2) : status;
    default: return KI_STATUS_INVALID;
  }
}

// Compares what the view wants (0 nothing removed, 1 direct, 2 direct and area) with what the
// flags say is removed. Besides choosing, it clears the hybrid flags below phase 2.
KtNat32 sn_radiosity_hybrid_choice(KtRadiosityViewData *v, KtInt32 phase) noexcept {
  if (!v || !v->data) return 0;
  KtNat32 &flags = v->data->flags;
  KtNat32 wanted = 0;
  if (phase < 2)
    flags &= ~kHybridFlags;
  else if (!realtime_method(v) && !(v->view_flags & KV_SN_RV_NO_HYBRID))
    wanted = (v->view_flags & KV_SN_RV_EXTENDED_HYBRID) ? 2 : 1;
  const bool interrupted = (flags & KV_SN_RD_HYBRID_INTERRUPTED) != 0;
  if (!(flags & KV_SN_RD_DIRECT_REMOVED)) return wanted == 0 ? 0 : wanted == 1 ? 2 : 3;
  if (!(flags & KV_SN_RD_AREA_REMOVED)) return wanted == 0 ? 1 : wanted == 1 ? (interrupted ? 2 : 0) : 3;
  // Both are out: wanting only the direct light removed takes action 4, since area light can only
  // come back by replacing everything.
  return wanted == 0 ? 1 : wanted == 1 ? 4 : (interrupted ? 3 : 0);
}

KtStatus kv_sn_radiosity_view_execute(KtRadiosityViewData *v) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || !v || !v->data) return KI_STATUS_BAD_ARGUMENT;
  KtRadiosityData *d = v->data;
  kv_sn_radio_set(KI_CONTROL_RADIOS_NUM_PATCHES, kv_cell_boolean(KI_FALSE));
  kv_sn_radio_set(KI_CONTROL_RADIOS_INTERRUPT_INTERVAL, kv_cell_nat32(100));
  kv_sn_radio_set(KI_CONTROL_RADIOS_REFINE_FACTOR, kv_cell_float(0.0f));
  if (d->flags & KV_SN_RD_SHADOWS_OVERRIDDEN) {
    d->saved_shadows = number_or(KI_CONTROL_RADIOS_SHADOWS, 0) != 0 ? KI_TRUE : KI_FALSE;
    kv_sn_radio_set(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(KI_FALSE));
  }
  // Only a finished solution keeps its file, because the run below can carry an unfinished one
  // past what was parked. The next park makes a new file.
  if (d->phase != KV_SN_RADIOSITY_LAST_PHASE && d->file) std::fclose(d->file), d->file = nullptr;  // stale
  KtData on = kv_cell_boolean(KI_TRUE), interval = kv_cell_nat32(30);
  KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_RADIOSITY_ON, &on);
  KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_RADIOSITY_INTERVAL, &interval);
  KtInt32 p = sn_radiosity_get_phase(v);
  // Taken once, from the starting phase on, so the brackets of this run share one whole even when
  // it resumes midway.
  const KtDouble total = kv_sn_radios_weights_sum(p);
  KtInt32 last = p;
  KtStatus status = KI_STATUS_OK;
  for (;;) {
    p = sn_radiosity_get_phase(v);
    if (s->progress)
      for (KtInt32 q = last + 1; q < p; ++q) simulate_progress(v->session, q, kv_sn_radios_weight_get(q) / total);
    last = p;
    kv_sn_progress_begin(v->session, KI_PROGRESS_SESMAN_RADIOSITY, 0, kPhaseMessages[p]);
    kv_sn_progress_set_weight(v->session, KI_PROGRESS_SESMAN_RADIOSITY, total > 0 ? kv_sn_radios_weight_get(p) / total : 0, 1);
    if (p < KV_SN_RADIOSITY_LAST_PHASE) v->interrupt = kv_sn_radio_interrupt;
    // Compared with the phase stored in the data, not with the last pass, so a run resumed in the
    // same phase does not repeat its preparation.
    const bool changed = d->phase != p;
    d->phase = p;
    kv_sn_session_output_message(v->session, "Radiosity phase %u (init=%d)\n", unsigned(p), changed ? 1 : 0);
    status = s->phases[p](v, changed);
    // Removed right after the phase, so that no later execute is stopped by this view's check.
    v->interrupt = nullptr;
    const KtInt32 now = sn_radiosity_get_phase(v);
    KtDouble offset = 0;
    if (now == KV_SN_RADIOSITY_LAST_PHASE && !KI_FAILED(kv_sn_progress_get_offset(&offset)) && offset == 0)
      kv_sn_progress_percent(v->session, KI_PROGRESS_SESMAN_RADIOSITY, 100.0, 0);
    kv_sn_progress_end(v->session, KI_PROGRESS_SESMAN_RADIOSITY);
    // Running out of time is not an error: without the interrupt bit the loop goes round once
    // more, gets phase 5 and runs completion.
    if (v->run_flags & KV_SN_RUN_TIME_UP) status &= ~KV_SN_RADIOSITY_INTERRUPTED;
    if (status != KI_STATUS_OK || p == KV_SN_RADIOSITY_LAST_PHASE) break;
  }
  // A run that stopped early still closes its share of the progress, with brackets for the phases
  // up to 4 that did not run.
  if (s->progress && p < KV_SN_RADIOSITY_LAST_PHASE)
    for (KtInt32 q = p + 1; q <= 4; ++q) simulate_progress(v->session, q, kv_sn_radios_weight_get(q) / total);
  return status;
}
