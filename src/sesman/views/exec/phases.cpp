/*
** The render phases of a session view: the phase table (names, progress
** keys and messages, controller capabilities, weights) as data, the stages
** each render runs through them with their marks, weighted progress, and
** the main-render phase's choice of renderer.
**
** Stage order within a render: 0 for every phase in list order; 1 and 2
** per phase in list order; 3 in list order just before the renderer and 4
** in reverse order just after it; 5 and 6 in reverse order at the end, also
** after a failure. A phase without its controller, or whose module is not
** there, skips itself in stage 0.
**
** Runs on the updating thread. The current list is per thread and is put
** back after each render, so a nested render (a radiosity preview) sees
** its own list and returns to the outer one.
*/
#include <new>

#include "ki/control.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

// Runs one session-view render as a list of phases, each a function called once per stage with its
// state kept in flag bits. A view builds its list on first use and keeps it, while kv_sn_execute
// makes the list the thread's current one, sets up each phase and runs stage 0, then stages 1 and
// 2. Stage 0 sets the flags that decide which later stages a phase gets, and done marks decide
// which closing stages it is owed. Stages 3 and 4 are not driven from there but from main_render,
// around the renderer. A call made while a phase is running takes a short path that only runs
// main_render.
constexpr KtNat32 kGrowBy = 7;
constexpr KtNat32 kRenderBracket = 0x170E00u;
constexpr KtNat32 kNestedMessage = 624;
constexpr KtNat32 kOpenGLEnable = KI_CONTROL_OPENGL_TONE_AUTOSETUP;
constexpr KtNat32 kProgressWeighted = 0x1u;  // session-manager progress flags
// The top bit of a mark word means "clear these bits after the stage", so no done mark may itself
// use that bit.
constexpr KtNat32 kMarkerClearAfter = 0x80000000u;
constexpr KtNat32 kOutputCapability = KV_SN_METHOD_CAN_OUTPUT;
constexpr KtNat32 kPanorama = 219, kRealTime = 212, kIir = 218;
constexpr KtNat32 kWindowDevice = KI_SESSION_VIEW_INT_DEVICE_DRIVER;

enum Phase : KtNat32 { kRadiosity, kPhotonMap, kCaustics, kFinalGather, kToneMapping, kMainRender, kPostprocess };

KtStatus phase_never(KtRenderPhaseList *, KtRenderPhase *p, KtNat32 stage) noexcept;

// A row is copied into a fresh KtRenderPhase by kv_sn_execute_initialise; capability is what the
// phase's controller is searched by before stage 0.
struct PhaseRow {
  const char *name;
  KtNat32 key, message, capability;
  KtRenderPhaseFunc function;
};

// The phases in list order; the index is also the weight index.
constexpr PhaseRow kPhases[KV_SN_PHASE_COUNT] = {
    {"RADIOSITY", 0x170500u, 609, 304, sn_execute_phase_radiosity},
    {"PHOTON_MAP", 0x170900u, 621, 305, sn_execute_phase_photon_map},
    {"CAUSTICS", 0x170A00u, 622, 311, sn_execute_phase_caustics},
    {"FINAL_GATHER", 0x170B00u, 623, 306, sn_execute_phase_final_gather},
    {"TONE_MAPPING", 0x170700u, 618, 307, sn_execute_phase_tone_mapping},
    {"MAIN_RENDER", 0x170C00u, 617, 302, sn_execute_phase_main_render},
    {"POSTPROCESS", 0x170D00u, 625, 308, sn_execute_phase_postprocess},
};

// Stage marks: positive ones are set after the stage, negative ones clear their bits.
constexpr KtNat32 kMarks[KV_SN_STAGE_IDLE] = {KV_SN_PHASE_STAGE0_DONE, 0, KV_SN_PHASE_STAGE2_DONE,
                                               KV_SN_PHASE_STAGE3_DONE, kMarkerClearAfter | KV_SN_PHASE_STAGE3_DONE,
                                               kMarkerClearAfter | KV_SN_PHASE_STAGE2_DONE,
                                               kMarkerClearAfter | KV_SN_PHASE_STAGE0_DONE};

// Null outside a render. It stands in where a caller passes no list, and when its current phase is
// set it tells kv_sn_execute that the call comes from inside a phase.
thread_local KtRenderPhaseList *tl_current = nullptr;

// The only two statuses that let a render go on; a status that is neither stops the loops even if
// it is not a failure.
bool done_or_nothing(KtStatus s) noexcept { return s == KI_STATUS_OK || s == KV_SN_NOTHING_TO_DO; }
bool runs(const KtRenderPhase &p, KtNat32 flag) noexcept { return (p.flags & flag) && !(p.flags & KV_SN_PHASE_SKIP); }

// Runs one stage of one phase and keeps its done marks. stage must be 0 to 6, as it indexes
// kMarks; KV_SN_STAGE_IDLE lies past the end of that table.
KtStatus sn_execute_phase(KtRenderPhaseList *list, KtRenderPhase *p, KtNat32 stage) noexcept {
  if (p->flags & KV_SN_PHASE_SKIP) return KI_STATUS_OK;
  const KtNat32 mark = kMarks[stage];
  const bool positive = mark && !(mark & kMarkerClearAfter);
  // An old mark is dropped before the call, so that a phase answering KV_SN_NOTHING_TO_DO ends up
  // unmarked and gets no closing stage.
  if (positive) p->flags &= ~mark;
  // Stages nest: main_render runs stage 3 from inside stage 1 on the same list, and
  // kv_sn_execute_enable compares against list->stage, so the outer value has to come back.
  const KtNat32 saved_stage = list->stage;
  list->stage = stage;
  KtStatus result = p->function(list, p, stage);
  list->stage = saved_stage;
  if (result & KI_DRIVER_INTERRUPTED) p->flags |= KV_SN_PHASE_INTERRUPTED;
  // A closing stage clears its mark whatever it returned, so it is not run twice for one opening.
  // Stage 4, for example, clears KV_SN_PHASE_STAGE3_DONE.
  if (mark & kMarkerClearAfter) p->flags &= ~(mark & ~kMarkerClearAfter);
  if (result == KV_SN_NOTHING_TO_DO) return KI_STATUS_OK;
  // A stage that failed half way may have left things set, so it still earns its closing stage.
  if (positive) p->flags |= mark;  // also after a failure
  return result;
}

constexpr KtNat32 kControllerSearch = 0x4000000u;  // the search options of a phase's controller
constexpr KtNat32 kRenderStyle = 117;

// Before stage 0: the phase's controller (an interface entity of the view
// with the phase's capability), its interface shader, and the render
// method of a render style under it. A new controller forgets the stamp.
KtStatus sn_execute_setup_phase(KtRenderPhaseList *list, KtRenderPhase *p) noexcept {
  // Flags last for one render only: a skip or a stage request from the previous render must not
  // leak into this one.
  p->flags = 0;
  p->shader = nullptr;
  KtEntity controller = kv_sn_session_view_find_controller(list->view, p->capability, kControllerSearch, 1);
  if (controller != p->controller) {
    p->controller = controller;
    p->controller_stamp = 0;
  }
  // Having no controller is no error here; the phase's own stage 0 decides, with a null shader,
  // whether it has work.
  if (!controller) return KI_STATUS_OK;
  KtData cell{};
  if (const KtStatus s = kv_sn_entity_get_variable(controller, KI_ENTITY_VAR_WORKING_SHADER, &cell); KI_FAILED(s))
    return s;
  p->shader = cell.value.ptr;
  if (KtEntity style = kv_sn_entity_find_with_capability(controller, kRenderStyle, kControllerSearch))
    return kv_sn_render_method_assign_style(&p->method, style);
  return KI_STATUS_OK;
}

// The skip is set again in each render because the setup step clears the flags first.
KtStatus phase_never(KtRenderPhaseList *, KtRenderPhase *p, KtNat32 stage) noexcept {
  if (stage == 0) p->flags |= KV_SN_PHASE_SKIP;
  return KI_STATUS_OK;
}

}  // namespace

// False when there is no controller at all, so callers that need one must test for it separately.
bool kv_sn_execute_controller_disabled(const KtRenderPhase *p) noexcept {
  return p->controller && (kv_sn_entity_get_item_flags(p->controller) & KI_ENTITY_DISABLED);
}

// Needs both the view's flag and a non-zero control; a control that cannot be read counts as off.
bool kv_sn_execute_post_only(const KtSessionViewData *v) noexcept {
  KtData cell{};
  return (v->view_int_flags & 0x100000u) && KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &cell) == KI_STATUS_OK &&
         cell.value.n32;
}

namespace {

// Wraps the renderer in stages 3 and 4. It is reached from the main phase's stage 1 and from
// nested, and takes its method from the view, which is how nested gets another method used.
KtStatus main_render(KtRenderPhaseList *list) noexcept {
  KtSessionViewData *v = list->view;
  KtRenderMethod *m = v->update_method;
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  const KtSessionViewModuleData *data = kv_sn_sview_data();
  // An output method may only draw into the driver kept in calls.epx; without the module data no
  // driver can match, so the render is refused.
  if (kv_sn_render_method_has_capability(m, kOutputCapability) && (!data || v->image_driver != data->calls.epx)) {
    sn_sview_output(v->session, "Execute failed: \"%s\"\n", "Invalid ZEZU output");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus result = KI_STATUS_OK;
  for (KtNat16 i = 0; i < list->count && done_or_nothing(result); ++i)
    if (runs(list->phases[i], KV_SN_PHASE_STAGE3)) result = sn_execute_phase(list, &list->phases[i], 3);
  // The first matching capability wins, so a method with both kPanorama and kRealTime goes to the
  // panorama renderer. Annotation follows only the incremental and ordinary renderers, and only on
  // exactly KI_STATUS_OK. It is left out when both a post list and a post buffer exist.
  if (done_or_nothing(result) && !kv_sn_execute_post_only(v)) {
    if (v->update_method) m = v->update_method;  // a phase may have put another method in for the renderer
    if (kv_sn_render_method_has_capability(m, kPanorama))
      result = kv_sn_session_view_execute_qtvr(0, v);
    else if (kv_sn_render_method_has_capability(m, kRealTime))
      result = kv_sn_session_view_execute_real_time(0, v);
    else if (kv_sn_render_method_has_capability(m, KV_SN_METHOD_ONLY_EXECUTES))
      result = kv_sn_session_view_execute_only(0, v);
    else if ((result = kv_sn_render_method_has_capability(m, kIir) ? kv_sn_session_view_execute_iir(0, v)
                                                                   : kv_sn_session_view_execute_render(0, v)) ==
                 KI_STATUS_OK &&
             !(list->post_list && list->post_buffer))
      result = kv_sn_session_view_annotate_and_highlight(v);  // over the finished picture, unless it is post-processed
  }
  // Runs after a failed render too, since stage 3 may have changed global state: the post-process
  // phase, for one, attaches its screen buffer there and detaches it in stage 4. Statuses from
  // stage 4 are dropped, so the renderer's own result is returned. With 7 phases the index goes 6
  // down to 0, and the test before the decrement keeps the unsigned counter from wrapping inside
  // the loop.
  for (KtNat16 i = list->count; i-- > 0;)
    if (list->phases[i].flags & KV_SN_PHASE_STAGE3_DONE) sn_execute_phase(list, &list->phases[i], 4);
  return result;
}

}  // namespace

KtStatus sn_execute_phase_main_render(KtRenderPhaseList *list, KtRenderPhase *p, KtNat32 stage) noexcept {
  switch (stage) {
    case 0:
      if (kv_sn_execute_post_only(list->view)) {
        // Nothing is rendered: the post-processed picture is shown through the backing store.
        p->flags |= KV_SN_PHASE_SKIP;
        return kv_sn_sview_setup_backing_store(list->view, 1);
      }
      // Without this flag kv_sn_execute would pass over stage 1 and nothing would be drawn.
      p->flags |= KV_SN_PHASE_STAGE1;
      return KI_STATUS_OK;
    case 1: return main_render(list);
    // This answer leaves no done mark, so stages 2 to 5 stay without effect for this phase.
    default: return KV_SN_NOTHING_TO_DO;
  }
}

// They never take part: stage 0 marks them skipped.
KtStatus sn_execute_phase_photon_map(KtRenderPhaseList *l, KtRenderPhase *p, KtNat32 stage) noexcept {
  return phase_never(l, p, stage);
}
KtStatus sn_execute_phase_caustics(KtRenderPhaseList *l, KtRenderPhase *p, KtNat32 stage) noexcept {
  return phase_never(l, p, stage);
}

namespace {

// Slot 0 belongs to index -1, so phase indices are shifted by one: MAIN_RENDER, index 5, uses
// weights[6]. Gives null for an index out of range or when the session-view variables are not
// there.
KtDouble *weight_slot(KtInt32 index) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->sview || index < -1 || index >= KtInt32(KV_SN_PHASE_COUNT)) return nullptr;
  return &v->sview->weights[index + 1];
}

bool weighted_progress() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_SESMAN_PROGRESS_FLAGS, &cell) == KI_STATUS_OK && (cell.value.n32 & kProgressWeighted);
}

// Draws an intermediate image for the phase that is running in outer. Only the renderer and stages
// 3 and 4 run on list; its setup and its other stages do not. A view without a window device draws
// nothing and reports success.
KtStatus nested(KtRenderPhaseList *outer, KtRenderPhaseList *list) noexcept {
  KtSessionViewData *v = list->view;
  if (!(v->view_int_flags & kWindowDevice)) return KI_STATUS_OK;
  KtRenderPhase *p = outer->current;
  kv_sn_progress_begin(v->session, p->progress_key, 1, kNestedMessage);
  kv_sn_render_method_update(&p->method);
  KtRenderMethod *saved = v->update_method;
  // The running phase's own method replaces the view's for this image only, and only if it has a
  // shader. main_render reads v->update_method, so the swap must come before it and be undone
  // after it.
  if (p->method.shader) v->update_method = &p->method;
  const KtStatus result = main_render(list);
  v->update_method = saved;
  kv_sn_progress_end(v->session, p->progress_key);
  return result;
}

}  // namespace

// Overwrites the list without releasing anything, so it must be given raw memory or a terminated
// list. If the allocation fails, phases stays null and count stays zero.
KtStatus kv_sn_execute_initialise(KtRenderPhaseList *list, KtSessionViewData *view) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  *list = KtRenderPhaseList{};
  list->view = view;
  list->stage = KV_SN_STAGE_IDLE;
  list->tone_mode = -1;
  list->tone_state = 1;
  // kGrowBy must not be less than KV_SN_PHASE_COUNT, because the loop below fills that many slots
  // without checking.
  list->phases = static_cast<KtRenderPhase *>(KiAllocate(kGrowBy * sizeof(KtRenderPhase)));
  if (!list->phases) return KI_STATUS_NO_MEMORY;
  list->capacity = kGrowBy;
  for (KtNat32 i = 0; i < KV_SN_PHASE_COUNT; ++i) {
    const PhaseRow &r = kPhases[i];
    // KiAllocate gives raw memory, so each phase has to be constructed in place before its fields
    // are assigned.
    KtRenderPhase &p = *new (&list->phases[i]) KtRenderPhase{};
    p.function = r.function;
    p.progress_key = r.key;
    p.message = r.message;
    p.weight_index = KtInt32(i);
    p.capability = r.capability;
    p.name = r.name;
  }
  list->count = KV_SN_PHASE_COUNT;
  return KI_STATUS_OK;
}

// Drops what a render gathered, but keeps each phase's function, keys, capability and name, so the
// list can run again without being initialised.
void kv_sn_execute_reset(KtRenderPhaseList *list) noexcept {
  if (!list) return;
  for (KtNat16 i = 0; i < list->count; ++i) {
    KtRenderPhase &p = list->phases[i];
    // The method must be terminated before it is overwritten, or what it holds would be lost.
    kv_sn_render_method_terminate(&p.method, 0);
    p.method = KtRenderMethod{};
    p.shader = nullptr;
    p.controller = nullptr;
    p.controller_stamp = 0;
    p.flags = 0;
  }
}

// Frees what the list holds but not the list itself, which stays with the caller. The reset comes
// first because it walks the phases array freed below.
KtStatus kv_sn_execute_terminate(KtRenderPhaseList *list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_execute_reset(list);
  kv_sn_execute_release_tones(list);
  kv_sn_execute_release_post(list);
  KiDeallocate(list->phases);
  list->phases = nullptr;
  list->capacity = list->count = 0;
  return KI_STATUS_OK;
}

KtDouble kv_sn_phase_weight_get(KtInt32 index) noexcept {
  const KtDouble *w = weight_slot(index);
  return w ? *w : 0.0;
}

void kv_sn_phase_weight_set(KtInt32 index, KtDouble value) noexcept {
  if (KtDouble *w = weight_slot(index)) *w = value;
}

// Counts the phases of the thread's current list that will run stage 1, so it means something only
// after stage 0 has set the flags. Zero when no list is current.
KtDouble kv_sn_phase_weights_sum() noexcept {
  const KtRenderPhaseList *list = tl_current;
  KtDouble sum = 0;
  for (KtNat16 i = 0; list && i < list->count; ++i)
    if (runs(list->phases[i], KV_SN_PHASE_STAGE1)) sum += kv_sn_phase_weight_get(list->phases[i].weight_index);
  return sum;
}

// Lets a running phase switch a stage of a later phase on or off. Selector 0 is the skip flag and
// 1 to 3 are the stages.
KtStatus kv_sn_execute_enable(KtRenderPhaseList *list, KtNat32 index, KtNat32 selector, KtInt32 on) noexcept {
  if (!list) list = tl_current;
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  if (selector > 6) return KI_STATUS_INVALID;
  // Only phases after the current one, and stages not yet passed, can be changed. From stage 1 of
  // phase 0, stage 2 of phase 5 is accepted, while selector 0 is refused because 0 < 1. An idle
  // list has no current phase, so it refuses too.
  if (selector >= 4 || selector < list->stage || index >= list->count || !list->current ||
      &list->phases[index] <= list->current)
    return KI_STATUS_BAD_ARGUMENT;
  KtRenderPhase &p = list->phases[index];
  // A skipped phase stays skipped for the rest of the render; passing on as 0 cannot bring it
  // back.
  if (p.flags & KV_SN_PHASE_SKIP) return KV_SN_NOTHING_TO_DO;
  static constexpr KtNat32 kFlag[4] = {KV_SN_PHASE_SKIP, KV_SN_PHASE_STAGE1, KV_SN_PHASE_STAGE2, KV_SN_PHASE_STAGE3};
  if (on)
    p.flags |= kFlag[selector];
  else
    p.flags &= ~kFlag[selector];
  return KI_STATUS_OK;
}

KtStatus kv_sn_execute(KtRenderPhaseList *list) noexcept {
  if (!list) list = tl_current;
  if (!list || !list->view) return KI_STATUS_BAD_ARGUMENT;
  KtRenderPhaseList *previous = tl_current;
  // A current phase in the thread's list means that phase called in. Running the full sequence
  // here would restart phases that are still open.
  if (previous && previous->current) {  // an intermediate image from inside a phase
    tl_current = list;
    const KtStatus result = nested(previous, list);
    tl_current = previous;
    return result;
  }
  tl_current = list;
  KtSessionViewData *v = list->view;
  KtData gl{};
  // The control is switched off for the render and put back at the end only if its old value could
  // be read; otherwise it is left alone.
  const bool gl_read = KiControlGet(kOpenGLEnable, &gl) == KI_STATUS_OK;
  if (gl_read) {
    KtData off = kv_cell_boolean(0);
    KiControlSet(kOpenGLEnable, &off);
  }
  KtStatus result = KI_STATUS_OK;
  // Setup and stage 0 go together, phase by phase. After a failure the later phases get neither,
  // and with no stage 0 mark they get no stage 6 either.
  for (KtNat16 i = 0; i < list->count && done_or_nothing(result); ++i) {
    KtRenderPhase *p = &list->phases[i];
    list->current = p;
    result = sn_execute_setup_phase(list, p);
    if (done_or_nothing(result)) result = sn_execute_phase(list, p, 0);
  }
  if (done_or_nothing(result)) {
    const bool weighted = weighted_progress();
    // Taken after stage 0, when the flags show who takes part. Two phases weighing 1 and 3 get
    // shares of 0.25 and 0.75; a total of 0 gives each the full 1.0.
    const KtDouble total = weighted ? kv_sn_phase_weights_sum() : 0.0;
    kv_sn_progress_begin(v->session, kRenderBracket, 1, 0);
    if (weighted) kv_sn_progress_set_weight(v->session, kRenderBracket, 0.99, 0);
    for (KtNat16 i = 0; i < list->count && done_or_nothing(result); ++i) {
      KtRenderPhase *p = &list->phases[i];
      list->current = p;
      if (runs(*p, KV_SN_PHASE_STAGE1)) {
        kv_sn_progress_begin(v->session, p->progress_key, 1, p->message);
        if (weighted)
          kv_sn_progress_set_weight(v->session, p->progress_key,
                                    total > 0 ? kv_sn_phase_weight_get(p->weight_index) / total : 1.0, 0);
        result = sn_execute_phase(list, p, 1);
        kv_sn_progress_end(v->session, p->progress_key);
      }
      // The flag is tested only now because stage 1, just finished, may have changed it.
      if (done_or_nothing(result) && runs(*p, KV_SN_PHASE_STAGE2)) result = sn_execute_phase(list, p, 2);
    }
    kv_sn_progress_end(v->session, kRenderBracket);
    // The first bracket was weighted 0.99; this second one under the same key carries progress to
    // 100 percent, also when a phase has failed.
    kv_sn_progress_begin(v->session, kRenderBracket, 1, 0);
    if (weighted) kv_sn_progress_set_weight(v->session, kRenderBracket, 1.0, 0);
    kv_sn_progress_percent(v->session, kRenderBracket, 100.0, 0);
    kv_sn_progress_end(v->session, kRenderBracket);
  }
  // Closes in reverse, so a phase is closed before those it was opened after. Stage 5 runs only if
  // stage 2 left its mark, and always before stage 6. A skipped phase may carry the stage 0 mark
  // too, but sn_execute_phase returns at once for it.
  for (KtNat16 i = list->count; i-- > 0;) {
    KtRenderPhase *p = &list->phases[i];
    if (!(p->flags & KV_SN_PHASE_STAGE0_DONE)) continue;
    list->current = p;
    if (p->flags & KV_SN_PHASE_STAGE2_DONE) sn_execute_phase(list, p, 5);
    sn_execute_phase(list, p, 6);
  }
  // Must be cleared before returning, or a later render on this list's thread could be taken for a
  // nested one.
  list->current = nullptr;
  if (gl_read) KiControlSet(kOpenGLEnable, &gl);
  tl_current = previous;
  return result == KV_SN_NOTHING_TO_DO ? KI_STATUS_OK : result;
}

// The list is created on the view's first render and kept in v->execution, so later renders reuse
// its controllers, tones and post buffer until kv_sn_session_view_execute_free.
KtStatus kv_sn_session_view_execute_phases(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  auto *list = static_cast<KtRenderPhaseList *>(v->execution);
  if (!list) {
    list = static_cast<KtRenderPhaseList *>(KiAllocate(sizeof(KtRenderPhaseList)));
    if (!list) return KI_STATUS_NO_MEMORY;
    // A status other than zero counts as failure; the list is then freed and never stored, so the
    // next render tries again.
    if (KtStatus s = kv_sn_execute_initialise(list, v)) {
      KiDeallocate(list);
      return s;
    }
    v->execution = list;
  }
  return kv_sn_execute(list);
}

void kv_sn_session_view_execute_free(KtSessionViewData *v) noexcept {
  if (!v) return;
  // Done even when the view has no list. The incremental renderer writes through this slot when it
  // finds another view's cache, so a pointer to a view that is gone would be followed.
  if (KtSessionViewData **owner = kv_sn_exefw_iir_owner(); owner && *owner == v) *owner = nullptr;
  if (!v->execution) return;
  auto *list = static_cast<KtRenderPhaseList *>(v->execution);
  kv_sn_execute_terminate(list);
  KiDeallocate(list);
  v->execution = nullptr;
}
