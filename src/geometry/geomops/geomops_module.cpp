/*
** The geometric-operations module (22, "kigeops"): its entry, the
** variables record, the ordered step lists of initialise, update, purge
** and terminate, the execute ids, and the helpers every operation shares
** (interrupt check, progress, diagnostics).
**
** The step lists are data. Initialise and terminate run every row
** whatever the earlier rows answered and return the OR of their statuses;
** a row whose part is not built here answers 0. The record is
** process-wide; these steps run on the thread that starts and stops the
** engine.
*/
#include <iterator>
#include <new>

#include "geometry/geomops/intersect/intersect_private.h"
#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"
#include "ki/system_ids.h"
#include "ki/transform_ids.h"
#include "system/kit/cells.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/step_list.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC14u;

KtGeopsVars *kv_go_gv_vars = nullptr;

struct Step {
  const char *name;
  KtStatus (*run)() noexcept;
};

// Step 1: the record, the main context, the controls at their defaults.
KtStatus kv_go_init_vars() noexcept {
  if (kv_go_gv_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtGeopsVars));
  if (!block) return KI_STATUS_FAIL;
  kv_go_gv_vars = new (block) KtGeopsVars{};
  kv_go_controls_default(*kv_go_gv_vars);
  kv_go_gv_vars->process = KI_GEOMOPS_PROCESS_INTERPENETRATION;
  const KtStatus status = kv_go_init_context(*kv_go_gv_vars);
  return status | kv_go_update_outside(*kv_go_gv_vars);
}

// Step 4: the offsets table starts empty.
KtStatus kv_go_init_prim() noexcept {
  kv_go_reset_offsets();
  return KI_STATUS_OK;
}

KtStatus kv_go_term_vars() noexcept {
  if (!kv_go_gv_vars) return KI_STATUS_OK;
  const KtStatus status = kv_go_term_context();
  kv_go_free_offsets();
  kv_go_gv_vars->~KtGeopsVars();
  KiDeallocate(kv_go_gv_vars);
  kv_go_gv_vars = nullptr;
  return status;
}

// Initialise, in this order. The loop, intersection and orientation lists
// come with those operations.
constexpr Step kInitialise[] = {
    {"vars", kv_go_init_vars},
    {"api", kv_go_init_api},
    {"segs_2d_triangulate", KvInitialiseSegs2dTriangulate},
    {"prim", kv_go_init_prim},
    {"d0_prop", kv_go_init_d0_prop},
    {"loops", kv_go_loops_free_list_init},
    {"intersection", kv_go_isect_free_list_init},
    {"tri_mesh", kv_go_init_tri_mesh},
    {"meshing_call_backs", kv_go_init_call_backs},
    {"meshing_refinements", kv_go_init_refinements},
    {"mesh", kv_go_init_mesh_lists},
    {"orientation", kv_go_norm_initialise},
};
static_assert(std::size(kInitialise) == 12);

// Terminate, in this order; the record goes after the lists it holds.
constexpr Step kTerminate[] = {
    {"orientation", kv_go_norm_terminate},
    {"mesh", kv_go_term_mesh_lists},
    {"meshing_refinements", kv_go_term_refinements},
    {"meshing_call_backs", kv_go_term_call_backs},
    {"tri_mesh", kv_go_term_tri_mesh},
    {"api", kv_go_term_api},
    {"segs_2d_triangulate", KvTerminateSegs2dTriangulate},
    {"vars", kv_go_term_vars},
    {"loops", kv_go_loops_free_list_term},
    {"intersection", kv_go_isect_free_list_term},
};

KtStatus update_vars() noexcept { return kv_go_gv_vars ? kv_go_update_outside(*kv_go_gv_vars) : KI_STATUS_OK; }

KtStatus update_codecs() noexcept {
  KtGeopsVars *v = kv_go_gv_vars;
  if (!v || v->codecs_declared || KiModuleIsInitialised(KI_MODULE_IOMGR, 0) != KI_STATUS_OK) return KI_STATUS_OK;
  v->codecs_declared = 1;  // once, whatever the status
  return kv_go_declare_tri_mesh_codecs(*v);
}

KtStatus update_interpreters() noexcept {
  KtGeopsVars *v = kv_go_gv_vars;
  if (!v || v->interpreters_declared || !v->outside.archive.declare) return KI_STATUS_OK;
  v->interpreters_declared = 1;
  return kv_go_declare_tri_mesh_interpreters(*v);
}

// Update, after every module is initialised and at every system update.
constexpr Step kUpdate[] = {
    {"vars", update_vars},
    {"vm_stubs", kv_go_register_vm_stubs},
    {"codecs", update_codecs},
    {"interpreters", update_interpreters},
};

constexpr Step kPurge[] = {
    {"context", kv_go_purge_context},
};


bool up() noexcept { return kv_go_gv_vars != nullptr; }

const char *go_entry_process_string(KtNat32 process) noexcept {
  return process == KI_GEOMOPS_PROCESS_INTERPENETRATION ? "Interpenetration" : nullptr;
}

const KtModuleDescriptor kGeopsModule = {
    .id = KI_MODULE_GEOMOPS,
    .name = "kigeops",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = kv_go_control_set,
    .control_get = kv_go_control_get,
    .initialise = kv_start_steps<kInitialise, kTerminate, up>,
    .purge = kv_run_steps<kPurge>,
    .execute = kv_go_execute,
    .terminate = kv_run_steps<kTerminate>,
    .update = kv_run_steps<kUpdate>,
    .call_back = kv_go_call_back,
    .process_name = go_entry_process_string,
};

}  // namespace

KtPrimRef kv_go_input_list() noexcept {
  KtPrimRef list = nullptr;
  if (KtGeometryState state = KiGeometryStateGet()) KiGeometryStateGetInputList(state, &list);
  return list;
}

KtGeopsVars *kv_go_vars() noexcept { return kv_go_gv_vars; }

KtStatus kv_go_update_outside(KtGeopsVars &v) noexcept {
  KvGoOutside &o = v.outside;
  KvCallBackInto(o.check_interrupt, KI_DRIVER_OP_CHECK_INTERRUPT);
  KtData cell = kv_cell(KI_TYPE_NULL);
  o.global_status = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK
                        ? static_cast<KtNat32 *>(cell.value.ptr) : nullptr;
  v.process = KI_GEOMOPS_PROCESS_INTERPENETRATION;
  v.progress_interval = 100;
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK)
    o.archive = {};
  else if (!o.archive.declare)
    o.archive = KvKvaElementCalls::fetch();
  KvCallBackInto(o.data_write, KI_CALL_BACK_OBJECT_DATA_WRITE);
  KvCallBackInto(o.data_read, KI_CALL_BACK_OBJECT_DATA_READ);
  o.transforms = KvTransformCalls::fetch();
  return KI_STATUS_OK;
}

KtStatus kv_go_check_interrupt() noexcept {
  KtGeopsVars *v = kv_go_gv_vars;
  if (!v) return KI_STATUS_OK;
  KtNat32 *word = v->outside.global_status;
  if (v->outside.check_interrupt && v->outside.check_interrupt() == KI_DRIVER_INTERRUPTED) {
    if (word) __atomic_fetch_or(word, 0x40u, __ATOMIC_RELAXED);
    return 64;
  }
  return word && (__atomic_load_n(word, __ATOMIC_RELAXED) & 0x40u) ? 64 : KI_STATUS_OK;
}

KtStatus kv_go_progress(KtDouble percent) noexcept {
  const KtNat32 process = kv_go_gv_vars ? kv_go_gv_vars->process : KI_GEOMOPS_PROCESS_INTERPENETRATION;
  KtData value = kv_cell_double(percent);
  return KiProgress((KI_MODULE_GEOMOPS << 16) | (process << 8) | 5u, &value);
}

KtStatus kv_go_report(KtStatus status, KtInt32 number, std::initializer_list<KtNat32> args) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMOPS);
  for (KtNat32 a : args) KiDiagnosticNat32(a);
  KiDiagnosticEnd();
  return status;
}

// Every primitive of the state's input list triangulated in mode 3, from
// the list's head; the first failure stops it.
KtStatus kv_go_exec_triangulate() noexcept {
  const KtPrimRef list = kv_go_input_list();
  if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto triangulate = KvCallBackAs<KtStatus (*)(KtPrim, KtNat32) noexcept>(KI_CALL_BACK_GEOMOPS_PRIMITIVE_TRIANGULATE);
  if (!triangulate) return KI_STATUS_ERROR_NOT_SUPPORTED;
  KtPrimRef r = list;
  do {
    if (const KtStatus s = triangulate(r->primitive, 3)) return s;
    r = r->next;
  } while (r && r != list);
  return KI_STATUS_OK;
}

// The two-sided primitives of the state's input list get their sides duplicated.
KtStatus kv_go_exec_duplicate_sides() noexcept {
  const KtPrimRef list = kv_go_input_list();
  if (!list) return KI_STATUS_OK;
  auto duplicate = KvCallBackAs<KtStatus (*)(KtPrimRef, KtNat32) noexcept>(
      KI_CALL_BACK_GEOMOPS_PRIMITIVE_REFERENCE_DUPLICATE_SIDES);
  return duplicate ? duplicate(list, 0) : KI_STATUS_ERROR_NOT_SUPPORTED;
}

// Triangulation and duplicate sides are reached by their call-back ids:
// one that is not offered answers KI_STATUS_ERROR_NOT_SUPPORTED.
KtStatus kv_go_execute(KtNat32 id) noexcept {
  switch (id) {
    case KI_EXECUTE_GEOMOPS_TRIANGULATE: return kv_go_exec_triangulate();
    case KI_EXECUTE_GEOMOPS_DUPLICATE_SIDES: return kv_go_exec_duplicate_sides();
    case KI_EXECUTE_GEOMOPS_INTERPENETRATE: return kv_go_poly_interpenetrate();
    default: return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
}

extern "C" KtStatus KiEntryGeometryOperators(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kGeopsModule, query, answer);
}
