/*
** The radiosity sub-module's life cycle and small services: the module
** record, the solver functions bound at each update, the facet refinement
** kept while the faceter is up, phase weights and progress messages, the
** solver's controls as numbers, and pushing the solution as the current
** primitive list. Runs on the thread that starts, updates and stops the
** session manager, and on the thread rendering a session view.
*/
#include <chrono>
#include <cmath>

#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/radiosity_ids.h"
#include "ki/scan_line_ids.h"
#include "sesman/core/sesman_private.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

// Six weights, one for each phase 0 to 5. The last counts a hundredth of the others, so the full
// sum is 5.01 and the sum from phase 4 on is 1.01.
constexpr KtDouble kDefaultWeights[KV_SN_RADIOSITY_PHASES] = {1, 1, 1, 1, 1, 0.01};
// A zero entry means no message for that process. The zero at index 5 is a placeholder, since that
// process is answered from kSecondaryMessages before this table is read.
constexpr KtNat32 kProcessMessages[] = {0, 610, 611, 612, 613, 0, 613};  // by process; 5 by phase
constexpr KtNat32 kSecondaryMessages[] = {614, 615, 616};                  // phases 2, 3, 4

// The faceter's own signatures: a call through another type is undefined.
using FacetCreate = decltype(&KiFacetRefinementCreate);
using FacetDestroy = decltype(&KiFacetRefinementDestroy);
using FacetSet = decltype(&KiFacetRefinementSetCriterion);

bool module_up(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

// Does nothing when no refinement is held, so both update and terminate may call it freely. When
// no destroy call-back is bound, only the pointer is cleared.
void drop_facet_refinement(KvSnRadioSlot *s) noexcept {
  if (!s->facet_refinement) return;
  if (auto destroy = KvCallBackAs<FacetDestroy>(KI_CALL_BACK_FACET_REFINEMENT_DESTROY))
    destroy(static_cast<KtFacetRefinement *>(s->facet_refinement));
  s->facet_refinement = nullptr;
}

// Flatness 0 and normal deviation 20 degrees, levels 1 to 4.
KtStatus make_facet_refinement(KvSnRadioSlot *s) noexcept {
  auto create = KvCallBackAs<FacetCreate>(KI_CALL_BACK_FACET_REFINEMENT_CREATE);
  auto set = KvCallBackAs<FacetSet>(KI_CALL_BACK_FACET_REFINEMENT_SET);
  KtFacetRefinement *r = create ? create() : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  // Stored before the criteria are set, so that drop_facet_refinement can still release it when
  // one of them is refused.
  s->facet_refinement = r;
  if (!set) return KI_STATUS_OK;
  KtData cells[] = {kv_cell_double(0.0), kv_cell_double(20.0), kv_cell_nat32(1), kv_cell_nat32(4)};
  const KtNat32 criteria[] = {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_NORMAL_DEVIATION,
                              KI_FACET_CRITERION_MIN_LEVEL, KI_FACET_CRITERION_MAX_LEVEL};
  KtStatus status = KI_STATUS_OK;
  // The statuses are gathered with OR, so the remaining criteria are still tried after one fails.
  for (int k = 0; k < 4; ++k) status |= set(r, criteria[k], &cells[k]);
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

}  // namespace

// Null both before initialise has finished and after terminate. The other functions go through
// this test, so they answer with an error, null or zero while the sub-module is down.
KvSnRadioSlot *kv_sn_radio_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->radio && v->radio->initialised ? v->radio : nullptr;
}

// Seconds on a steady clock that changes to the system time don't move. The starting point is
// arbitrary, so only the difference of two readings means anything.
double kv_sn_radio_now() noexcept {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Widens whatever numeric type the control holds to a double. Use *out only when the result is
// true: an infinite or NaN value is written there before false is returned.
bool kv_sn_radio_number(KtNat32 control, double *out) noexcept {
  KtData cell{};
  if (KI_FAILED(KiControlGet(control, &cell))) return false;
  switch (cell.type) {
    case KI_TYPE_FLOAT: *out = cell.value.f32; return std::isfinite(*out);
    case KI_TYPE_DOUBLE: *out = cell.value.f64; return std::isfinite(*out);
    case KI_TYPE_INT32: *out = cell.value.i32; return true;
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BITFIELD: case KI_TYPE_BOOLEAN:
      *out = cell.value.n32;
      return true;
    default: return false;
  }
}

// The cell is taken by value, so callers can pass a temporary although KiControlSet wants an
// address.
KtStatus kv_sn_radio_set(KtNat32 control, KtData cell) noexcept { return KiControlSet(control, &cell); }

KtStatus kv_sn_radio_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->radio) return KI_STATUS_BAD_ARGUMENT;  // initialised already
  auto *s = kv_sn_record_new<KvSnRadioSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  // Declared before the record is hooked into the session manager's variables, so a failure here
  // only has to free the record.
  const KtStatus declared = kv_sn_radiosity_state_declare();
  if (KI_FAILED(declared)) {
    KiDeallocate(s);
    return declared;
  }
  kv_sn_radio_install_phases(s);
  for (int p = 0; p < KV_SN_RADIOSITY_PHASES; ++p) s->weights[p] = kDefaultWeights[p];
  s->progress = true;
  s->initialised = true;
  // Published last, once phases, weights and flags are filled in. A non-null pointer here is also
  // what makes a second initialise fail.
  v->radio = s;
  return KI_STATUS_OK;
}

// Brings the bindings in line with the modules that are up now, so it has to run again after the
// radiosity or faceter module starts or stops.
KtStatus kv_sn_radio_update() noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (module_up(KI_MODULE_RADIOSITY)) {
    s->get_solution = KvCallBackAs<KtPrimRef (*)()>(KI_CALL_BACK_RADIOSITY_GET_SOLUTION);
    s->has_solution = KvCallBackAs<KtBoolean (*)()>(KI_CALL_BACK_RADIOSITY_HAS_SOLUTION);
    s->save = KvCallBackAs<KtStatus (*)()>(KI_CALL_BACK_RADIOSITY_SAVE);
    s->restore = KvCallBackAs<KtStatus (*)()>(KI_CALL_BACK_RADIOSITY_RESTORE);
  } else {
    // With the solver down these must not keep their old addresses. A null get_solution makes
    // kv_sn_radio_push refuse.
    s->get_solution = nullptr, s->has_solution = nullptr, s->save = nullptr, s->restore = nullptr;
  }
  KtStatus status = KI_STATUS_OK;
  // The refinement follows the faceter: dropped when it is down, made once when it is up, and kept
  // as it is by later updates.
  if (!module_up(KI_MODULE_FACETER))
    drop_facet_refinement(s);
  else if (!s->facet_refinement)
    status = make_facet_refinement(s);
  // Assigned only on the first update, so an execute function put there afterwards is not
  // overwritten.
  if (!s->method_assigned) s->method.execute = KI_EXECUTE_RENDER_RADIOSITY, s->method_assigned = true;
  return status;
}

// Holds nothing to purge; it only reports whether the sub-module is initialised.
KtStatus kv_sn_radio_purge() noexcept { return kv_sn_radio_slot() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_radio_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The refinement and the render method are owned by the record, so both go before its memory
  // does.
  drop_facet_refinement(s);
  kv_sn_render_method_terminate(&s->method, 1);
  s->initialised = false;
  KiDeallocate(s);
  // Cleared so that kv_sn_radio_slot answers null and a later initialise is accepted.
  v->radio = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radio_set_hooks(const KvSnRadioHooks *hooks) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The hooks are copied, so the caller's structure need not outlive the call. Null resets them
  // all to empty.
  s->hooks = hooks ? *hooks : KvSnRadioHooks{};
  return KI_STATUS_OK;
}

void *kv_sn_radio_facet_refinement() noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  return s ? s->facet_refinement : nullptr;
}

KtRadiosityData *kv_sn_radio_current() noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  return s ? s->current : nullptr;
}

// A phase outside 0 to 5, or a sub-module that is down, weighs 0.
KtDouble kv_sn_radios_weight_get(KtInt32 phase) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  return s && phase >= 0 && phase < KV_SN_RADIOSITY_PHASES ? s->weights[phase] : 0.0;
}

void kv_sn_radios_weight_set(KtInt32 phase, KtDouble value) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (s && phase >= 0 && phase < KV_SN_RADIOSITY_PHASES) s->weights[phase] = value;
}

// Sums the weights from the given phase to the last. A negative start counts as 0, and a start of
// 6 or more gives 0.
KtDouble kv_sn_radios_weights_sum(KtInt32 from) noexcept {
  KtDouble sum = 0;
  for (KtInt32 p = from < 0 ? 0 : from; p < KV_SN_RADIOSITY_PHASES; ++p) sum += kv_sn_radios_weight_get(p);
  return sum;
}

// Process 5 depends on the phase of the current data: phase 3, for example, gives 615. Without
// current data, or outside phases 2 to 4, the answer is 0, as for a process beyond the table.
KtNat32 kv_sn_radios_msgID_from_proc_id(KtNat32 process) noexcept {
  if (process == 5) {
    KtRadiosityData *d = kv_sn_radio_current();
    return d && d->phase >= 2 && d->phase <= 4 ? kSecondaryMessages[d->phase - 2] : 0;
  }
  return process < sizeof kProcessMessages / sizeof *kProcessMessages ? kProcessMessages[process] : 0;
}

// The solver's solution becomes the current primitive list; the list of
// before the first push comes back with the last pop.
KtStatus kv_sn_radio_push() noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  KtPrimRef solution = s && s->get_solution ? s->get_solution() : nullptr;
  if (!solution) return KI_STATUS_BAD_ARGUMENT;
  // Only the outermost push saves the list. A nested one would save the solution itself and lose
  // the list to return to.
  if (s->pushed_depth == 0) s->pushed_list = KiPrimitiveListGet();
  KtStatus status = KiPrimitiveListSet(solution);
  if (KI_FAILED(status)) return status;
  // Counted only after the list was set, so a failed push must not be matched by a pop.
  ++s->pushed_depth;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radio_pop() noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s || s->pushed_depth == 0) return KI_STATUS_BAD_ARGUMENT;
  // After two pushes the first pop takes the depth from 2 to 1 and leaves the current list alone;
  // the second reaches 0 and puts the saved list back.
  if (--s->pushed_depth > 0) return KI_STATUS_OK;
  KtPrimRef before = s->pushed_list;
  s->pushed_list = nullptr;
  return KiPrimitiveListSet(before);
}

KtStatus kv_sn_radiosity_view_start() noexcept { return kv_sn_radio_push(); }

KtStatus kv_sn_radiosity_view_finish() noexcept {
  // Must pair with a kv_sn_radiosity_view_start that succeeded; with nothing pushed, the pop
  // reports a bad argument.
  const KtStatus status = kv_sn_radio_pop();
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}
