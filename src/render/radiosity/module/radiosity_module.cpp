/*
** The radiosity module (6, "kiradios"): its entry, the module-state record
** (made zeroed at initialise, freed at terminate), the life-cycle steps it
** runs now, the executes, the call-back table that also binds the
** bytecode functions, and the diagnostics helper. The simulation executes
** go to the scene's run, the direct-light executes to their removal and
** replacement. One thread drives the module at a time.
*/
#include <new>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "render/radiosity/module/radiosity_private.h"
#include "render/radiosity/save/save.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

// The entry as bytecode sees it (a stub is named rp_autostub_ and the
// function's name): values only, no function of the module.
KtStatus rp_autostub_KiEntryRadiosity(KtNat32 query, KtData *answer) noexcept;

namespace {

KtRadiosityModuleState *g_state = nullptr;  // the one record, between initialise and terminate

constexpr KtNat32 kBuildTime = KI_RADIOSITY_BUILD_TIME;

// Refinements and the solution reach bytecode as handles (the kit's
// binding rule), so no stub hands a host pointer to a program. The rows
// are in the order bytecode registers them; the rest are call-backs only.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_DESCENDANTS, KiPrimitiveGetRadiosityDescendants),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_REPLACE_DIRECT, KiPrimitiveReplaceDirect),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_REMOVE_DIRECT, KiPrimitiveRemoveDirect),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_RESTORE, KiRadiosityRestore),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_SAVE, KiRadiositySave),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_PRIMITIVE_GET_REFINEMENT, KiPrimitiveGetRadiosityRefinement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_PRIMITIVE_SET_REFINEMENT, KiPrimitiveSetRadiosityRefinement),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE, KiRadiosityRefinementCriterionState),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_UNSET, KiRadiosityRefinementUnSetCriterion),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_GET, KiRadiosityRefinementGetCriterion),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_SET, KiRadiosityRefinementSetCriterion),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_DEBUG, KiRadiosityRefinementDebug),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_DESTROY, KiRadiosityRefinementDestroy),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_COPY, KiRadiosityRefinementCopy),
    KV_FUNCTION(KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE, KiRadiosityRefinementCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_GET_SOLUTION, KiRadiosityGetSolution),
    KV_BYTECODE_ONLY(KiEntryRadiosity, rp_autostub_KiEntryRadiosity, kCall),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_FROM_INTERFACE, KvRadiosityRefinementFromInterface),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_TO_INTERFACE, KvInterfaceFromRadiosityRefinement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_HAS_SOLUTION, KvRadiosityHasSolution),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS, KvRadiosityInterruptionProgressGet),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions, .unknown = KI_STATUS_ERROR_BAD_ARGUMENT,
                                    .get_only = KI_STATUS_ERROR_BAD_ARGUMENT};

// Runs at every update; the flag in the state record limits registration to once per record, so a
// module initialised again after terminate registers afresh.
KtStatus kv_rp_register_vm_stubs() noexcept {
  return g_state ? kv_functions_register_once(g_state->vm_stubs_registered, kFunctions) : KI_STATUS_OK;
}

// The state record: made zeroed with its starting values, and freed.
KtStatus kv_ra_init_vars() noexcept {
  // A second initialise is refused here, because overwriting g_state would lose the live record
  // and everything hung on it.
  if (g_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtRadiosityModuleState));
  if (!block) return KI_STATUS_FATAL_NO_MEMORY;
  // The block is raw memory, so the record is constructed in place. That is why kv_ra_term_vars
  // calls the destructor by hand before giving the block back.
  g_state = new (block) KtRadiosityModuleState{};  // zeroed
  KtRadiosityModuleState &s = *g_state;
  // State 1 is also what kv_ra_reset leaves after any reset but the keep-mesh one, so a new module
  // and a reset one start from the same state.
  s.shadows = KI_TRUE, s.convergence_target = 20, s.fraction = 0.2f, s.state = 1;
  return KI_STATUS_OK;
}

void kv_ra_term_vars() noexcept {
  if (!g_state) return;
  // The record holds the mutex that rp_entry_exec locks, so its destructor has to run while the
  // memory is still there. Clearing the pointer afterwards lets a later initialise through.
  g_state->~KtRadiosityModuleState();
  KiDeallocate(g_state);
  g_state = nullptr;
}

// Makes the record first, since the later steps work on it, then runs each step only if the one
// before did not fail. The first failure is returned with the earlier steps still in place;
// rp_entry_init then undoes them through kv_rp_terminate.
KtStatus kv_rp_initialise() noexcept {
  if (const KtStatus made = kv_ra_init_vars()) return made;
  KtRadiosityModuleState &s = *g_state;
  KtStatus status = kv_rp_init_refs();
  if (!KI_FAILED(status)) status = kv_ra_init_scene();
  if (!KI_FAILED(status)) status = kv_ra_init_loop();
  if (!KI_FAILED(status)) status = kv_ra_init_sources();
  if (!KI_FAILED(status)) status = kv_rp_init_mesh_stores(s);
  if (!KI_FAILED(status)) status = kv_ra_init_visibility();
  if (!KI_FAILED(status)) status = kv_rp_init_prgrs();
  if (!KI_FAILED(status)) status = kv_ra_init_energy();
  if (!KI_FAILED(status)) status = kv_rp_init_view();
  if (!KI_FAILED(status)) status = kv_rp_init_gather();
  if (!KI_FAILED(status)) status = kv_ra_init_plug_in();
  if (!KI_FAILED(status)) status = kv_rp_init_save();
  if (!KI_FAILED(status)) status = kv_rp_init_rest();
  if (!KI_FAILED(status)) status = kvs_radiosity_refinement_interf();
  if (!KI_FAILED(status)) status = kvs_radiosity_control_interface();
  // The control values come last, once the parts are up; kv_ra_reset ends with the same call.
  if (!KI_FAILED(status)) status = kv_ra_set_ctrl_from_qual_val(2);
  return status;
}

// Also takes down a half-made module, which is why several steps are guarded by their own flag or
// pointer. The results of the steps are ignored so that one failure does not keep the others from
// releasing what they hold.
KtStatus kv_rp_terminate() noexcept {
  if (!g_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityModuleState &s = *g_state;
  if (s.progress_initialised) kv_rp_term_prgrs();
  kv_rp_term_gather();
  kv_ra_term_plug_in();
  if (s.save_initialised) kv_rp_term_save();
  if (s.restore_initialised) kv_rp_term_rest();
  if (s.view_initialised) kv_rp_term_view();
  kv_rp_delete_scene(1);
  // The surfaces are reset while the mesh stores still exist; the stores themselves go near the
  // end.
  if (s.mesh.entities) kv_rp_reset_surfaces(KI_EXECUTE_RADIOSITY_RESET);
  if (s.sources.initialised) kv_ra_term_sources();
  kv_ra_term_energy();
  kv_ra_term_loop();
  kv_ra_term_visibility();
  kv_ra_term_scene();
  if (s.refinements) kv_rp_term_refs();
  kv_rp_term_mesh_stores(s);
  // The record goes last: kv_rp_state hands it to the steps above, and their flags live in it.
  kv_ra_term_vars();
  return KI_STATUS_OK;
}

// The engine's interrupt word, fetched again at every update.
KtStatus kv_ra_update_vars() noexcept {
  if (!g_state) return KI_STATUS_OK;
  KtData d{};
  // What is kept is the address of the engine's word, not its value, because rp_entry_exec writes
  // through it. If the query fails, the earlier address stays.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d) == KI_STATUS_OK)
    g_state->interrupt_status = static_cast<KtStatus *>(d.value.ptr);
  // While daisy_installed is set, the check in use is left alone; otherwise this fetch would
  // replace it at each update.
  if (!g_state->daisy_installed) g_state->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  return KI_STATUS_OK;
}

KtStatus rp_entry_init() noexcept {
  const KtStatus status = kv_rp_initialise();
  if (KI_FAILED(status) && g_state) kv_rp_terminate();  // nothing half made stays
  return status;
}
KtStatus rp_entry_term() noexcept { return kv_rp_terminate(); }
KtStatus rp_entry_update() noexcept {
  kv_ra_update_vars();
  // All three calls run even if one fails, and their statuses are merged. C++ does not fix the
  // order in which the operands of | are evaluated, so none of them may rely on another having run
  // first.
  return kv_rp_update_refs() | kv_rp_update_save() | kv_rp_register_vm_stubs();
}

}  // namespace

// The scene goes with its copies on every reset but the keep-mesh one:
// a soft reset that kept the lists would leave state 1 over a built
// scene, and every later run would do nothing.
KtStatus kv_ra_reset_scene(KtNat32 kind) noexcept {
  return kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH ? KI_STATUS_OK : kv_rp_delete_scene(1);
}

// Resets the parts one after another and stops at the first checked failure. The state is written
// only after the last of them, so a reset that breaks off keeps the old state number although some
// parts are already cleared.
KtStatus kv_ra_reset(KiRadiosityExecuteId kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = kv_ra_reset_loop(kind);
  // Loop and sources are both reset before either status is looked at; from here on a failure ends
  // the reset at once.
  status |= kv_ra_reset_sources(kind);
  if (KI_FAILED(status)) return status;
  status = kv_ra_reset_energy(kind);
  if (KI_FAILED(status)) return status;
  status = kv_ra_reset_scene(kind);
  if (KI_FAILED(status)) return status;
  status = kv_rp_reset_surfaces(kind);
  if (KI_FAILED(status)) return status;
  kv_ra_reset_visibility(kind);
  status = kv_rp_reset_refs(kind);
  if (KI_FAILED(status)) return status;
  status = kv_rp_reset_prgrs(kind);
  if (KI_FAILED(status)) return status;
  kv_rp_reset_mesh_stores(*s, kind);
  kv_rp_reset_plugin(kind);
  status = kv_rp_reset_view(kind);
  if (KI_FAILED(status)) return status;
  s->state = 0;
  // The keep-mesh reset leaves the scene standing and so ends in state 4 instead of 1. It also
  // returns before the control values are touched, so the user's settings survive it.
  if (kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) {
    s->state = 4;
    return KI_STATUS_OK;
  }
  s->state = 1;
  status = kv_ra_set_ctrl_from_qual_val(2);
  // Needs exactly KI_STATUS_OK: a warning from the line above is not a failure, yet it leaves this
  // switch as it was.
  if (status == KI_STATUS_OK) s->max_rad_include_lights = KI_FALSE;
  return status;
}

namespace {

// Sends each execute to its worker: resets to kv_ra_reset, the simulation kinds to kv_ra_simulate,
// and the two direct-light kinds to functions of their own.
KtStatus rp_entry_exec(KiRadiosityExecuteId id) noexcept {
  if (!g_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Held for the whole execute, so a second thread waits until the first is done. The mutex is
  // recursive, so an execute started from within another on the same thread does not deadlock. It
  // lives in the record, hence the null test before it.
  const std::lock_guard<std::recursive_mutex> hold(g_state->entry);
  // Clears an interrupt left over from earlier, which would otherwise still be standing when this
  // execute starts. The pointer is null until an update has fetched it.
  if (g_state->interrupt_status) *g_state->interrupt_status = 0;
  kv_rp_drop_light_table(*g_state);  // an execute may change the entities under it
  switch (id) {
    case KI_EXECUTE_RADIOSITY_RESET:
    case KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH:
    case KI_EXECUTE_RADIOSITY_RESET_SOFT:
      return kv_ra_reset(id);
    case KI_EXECUTE_RADIOSITY_PRE_HYBRID:
    case KI_EXECUTE_RADIOSITY_PRIMARY:
    case KI_EXECUTE_RADIOSITY_SECONDARY:
    case KI_EXECUTE_RADIOSITY_ONE_PRIMARY:
    // Simulated like the four above, but kv_rp_prgrs_subplist builds no list for this kind.
    case KI_EXECUTE_RADIOSITY_INITIAL_MESH:
      return kv_ra_simulate(id);
    case KI_EXECUTE_RADIOSITY_REMOVE_DIRECT:
      return kv_rp_exec_remove_direct();
    case KI_EXECUTE_RADIOSITY_REPLACE_DIRECT:
      return kv_rp_exec_replace_direct();
    default:
      return KI_STATUS_BAD_ARGUMENT;  // 0x60008 among them
  }
}

// The names stand in the order of the kinds that progress ids carry, so kind 4 is entry 3, the
// single solution step, and kind 6 is the parent. Kinds 0 and 8 give null. A new kind needs a name
// here, a higher bound here and the same bound in edge().
const char *rp_entry_process_string(KtNat32 kind) noexcept {
  static constexpr const char *kNames[] = {
      "Radiosity - Initial Meshing", "Radiosity - Remove Direct Illumination",
      "Radiosity - Replace Direct Illumination", "Radiosity - Single Solution Step", "Radiosity - Converging",
      "Radiosity - Parent Process", "Radiosity - Pre-meshing"};
  return kind >= 1 && kind <= 7 ? kNames[kind - 1] : nullptr;
}

// Only set 0 exists; the lookup of the id is left to the shared table code, working from
// kCallBacks.
KtStatus rp_entry_call_back(KtNat32 set, KtNat32 id, KtData *out) noexcept {
  if (set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_call_back_answer(kCallBacks, set, id, out);
}

// KiEntryRadiosity answers out of this record, which is how the functions above become reachable
// from outside. Designated initialisers have to follow the order in which the members are
// declared, so a new one must go in its proper place.
const KtModuleDescriptor kRadiosityModule = {
    .id = KI_MODULE_RADIOSITY, .name = "kiradios", .version = KV_SS_VERSION, .build_tag = KV_SS_BUILD_TAG,
    .build_time = kBuildTime, .multithreaded = true, .control_set = rp_entry_control_set,
    .control_get = rp_entry_control_get, .initialise = rp_entry_init, .execute = rp_entry_exec,
    .terminate = rp_entry_term, .update = rp_entry_update, .call_back = rp_entry_call_back,
    .process_name = rp_entry_process_string,
};

}  // namespace

// Null before initialise and after terminate; the progress functions test for that on each call.
KtRadiosityModuleState *kv_rp_state() noexcept { return g_state; }

// Sends one message as a begin, its arguments in list order, and an end. The type tag of each cell
// picks both the call and the union member that is read.
void kv_rp_diagnostic(KtStatus severity, KtInt32 number, std::initializer_list<KtData> arguments) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_RADIOSITY);
  for (const KtData &a : arguments) {
    switch (a.type) {
      case KI_TYPE_STRING: KiDiagnosticString(a.value.str); break;
      case KI_TYPE_DOUBLE: KiDiagnosticDouble(a.value.f64); break;
      case KI_TYPE_INT32: KiDiagnosticInt32(a.value.i32); break;
      case KI_TYPE_GENERIC_PTR: KiDiagnosticGenericPtr(a.value.ptr); break;
      // Any other tag goes out as the n32 member, so a value of a type not listed above has to be
      // converted by the caller first.
      default: KiDiagnosticNat32(a.value.n32); break;
    }
  }
  KiDiagnosticEnd();
}

// Hands the module's own entry to the kit, which asks it on the program's behalf, so both routes
// draw on the same descriptor.
KtStatus rp_autostub_KiEntryRadiosity(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryRadiosity, query, answer);
}

extern "C" KtStatus KiEntryRadiosity(KtNat32 query, KtData *out) noexcept {
  return kv_ss_module_answer(kRadiosityModule, query, out);
}
