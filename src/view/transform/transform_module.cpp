/*
** The transforms module's frame (15, "kixform"): its entry, the variables
** record with the free lists and built-in classes, the two controls, the
** call-back table, and the ordered steps of initialise, purge and
** terminate. The record is process-wide; these steps run on the thread
** that starts and stops the system.
*/
#include <cstring>

#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "view/transform/transform_private.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DF39u;

// Another name for kv_xf_state, so assigning it here sets or clears the pointer the module's other
// files share.
KvTransformVariables *&g_vars = kv_xf_state;

KtFreeList make_list(KtNat32 id, size_t size) noexcept {
  return KiFreeListCreate(id, static_cast<KtNat32>(size));
}

// ---- initialise steps, in order ----

KtStatus init_variables() noexcept {
  auto *v = static_cast<KvTransformVariables *>(KiAllocate(sizeof(KvTransformVariables)));
  if (!v) return KI_STATUS_NO_MEMORY;
  // Zeroing matters to the clean-up: tear_down tells which free lists were made by which pointers
  // are not null.
  std::memset(v, 0, sizeof *v);
  v->group_transform = 0;
  v->tolerance = 1e-10;
  // Published before the other steps run, since they all work through g_vars.
  g_vars = v;
  return KI_STATUS_OK;
}

KtStatus init_transforms() noexcept {
  // The free list comes first because the shared identity is allocated from it on the lines below.
  if (!(g_vars->transform_list = make_list(KI_FREE_LIST_TRANSFORM, sizeof(_KtTransform)))) return KI_STATUS_NO_MEMORY;
  kv_xf_class_init(g_vars->identity_class, "kv:identity-transform", KV_XF_KIND_IDENTITY);
  if (!(g_vars->shared_identity = KvAllocateTransform())) return KI_STATUS_NO_MEMORY;
  g_vars->shared_identity->use_count = 0;  // held by the module, never released
  return KI_STATUS_OK;
}

KtStatus init_property() noexcept { return kv_xf_geometry_update(g_vars); }

KtStatus init_linear() noexcept {
  if (!(g_vars->linear_list = make_list(KI_FREE_LIST_TRANSFORM_LINEAR, sizeof(KvLinearData))))
    return KI_STATUS_NO_MEMORY;
  kv_xf_linear_class_init(g_vars->linear_class);
  return KI_STATUS_OK;
}

KtStatus init_procedural() noexcept {
  // If the second list cannot be made, the first stays in the record and xf_initialise's clean-up
  // destroys it.
  if (!(g_vars->procedural_list = make_list(KI_FREE_LIST_TRANSFORM_PROCEDURAL, sizeof(KvProceduralData))) ||
      !(g_vars->class_list = make_list(KI_FREE_LIST_TRANSFORM_CLASS, sizeof(KvProceduralClass))))
    return KI_STATUS_NO_MEMORY;
  kv_xf_procedural_class_init(g_vars->placeholder_class, "kv:general-transform");
  g_vars->classes = nullptr;
  return KI_STATUS_OK;
}

KtStatus init_lists() noexcept {
  if (!(g_vars->node_list = make_list(KI_FREE_LIST_TRANSFORM_NODE, sizeof(KvListNode)))) return KI_STATUS_NO_MEMORY;
  kv_xf_list_class_init(g_vars->list_class);
  return KI_STATUS_OK;
}

// Runs after init_procedural, because linear motion creates a procedural class of its own.
KtStatus init_motion() noexcept { return kv_xf_motion_init(g_vars); }

// ---- terminate and purge ----

KtStatus destroy_list(KtFreeList &list) noexcept {
  // Tearing down strictly reports a missing list as an error. The reference clears the record's
  // own field, even when the destroy fails, so a list is not destroyed twice.
  if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtStatus s = KiFreeListDestroy(list);
  list = nullptr;
  return s;
}

// Undoes whatever initialise made, in the reverse order of its steps.
KtStatus tear_down(bool strict) noexcept {
  KvTransformVariables *v = g_vars;
  KtStatus s = KI_STATUS_OK;
  // Strict is the terminate case: each step runs, a missing list counts as an error, and failures
  // are combined. Otherwise only what exists is destroyed and statuses are dropped. If class_list
  // could not be made, for example, just the procedural, linear and transform lists are destroyed.
  auto step = [&](KtStatus r) {
    if (strict && KI_FAILED(r)) s |= r;
  };
  // Motion goes first because its class is a procedural one and must be destroyed before the class
  // list is.
  if (v->motion_list || strict) step(kv_xf_motion_terminate(v));
  if (v->node_list || strict) step(destroy_list(v->node_list));
  if (v->class_list || strict) step(destroy_list(v->class_list));
  if (v->procedural_list || strict) step(destroy_list(v->procedural_list));
  if (v->linear_list || strict) step(destroy_list(v->linear_list));
  if (v->transform_list || strict) step(destroy_list(v->transform_list));
  // The record goes last, as the steps above read their lists from it. Clearing the pointer makes
  // later calls refuse and lets the module be initialised again.
  KiDeallocate(v);
  g_vars = nullptr;
  return s;
}

KtStatus xf_initialise() noexcept {
  // A second initialise is refused, so the running record is neither replaced nor leaked.
  if (g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  static constexpr KtStatus (*kSteps[])() noexcept = {init_variables,  init_transforms, init_property, init_linear,
                                                      init_procedural, init_lists,      init_motion};
  for (auto step : kSteps) {
    const KtStatus s = step();
    if (KI_FAILED(s)) {
      // The pointer is still null when init_variables itself failed, and then there is nothing to
      // undo. The caller gets the status of the step that failed, not of the clean-up.
      if (g_vars) tear_down(false);  // an engine that failed to start keeps nothing
      return s;
    }
  }
  return KI_STATUS_OK;
}

KtStatus xf_purge() noexcept {
  if (!g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtFreeList list : {g_vars->transform_list, g_vars->linear_list, g_vars->procedural_list, g_vars->class_list,
                          g_vars->node_list, g_vars->motion_list}) {
    // Purging stops at the first missing list or failure, and lists earlier in the order have
    // already been purged by then.
    if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
    const KtStatus s = KiFreeListPurge(list);
    if (KI_FAILED(s)) return s;
  }
  return KI_STATUS_OK;
}

KtStatus xf_terminate() noexcept {
  if (!g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return tear_down(true);
}

// ---- controls and call-backs ----

void *control_record() noexcept { return g_vars; }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_XFORM_GROUP_TRANSFORM, KI_TYPE_BOOLEAN, KvTransformVariables, group_transform),
    KV_CONTROL_FIELD(KI_CONTROL_XFORM_TOLERANCE, KI_TYPE_DOUBLE, KvTransformVariables, tolerance),
};
// The record is fetched through a function because this table is constant while the record comes
// and goes with initialise and terminate.
const KvControlTable kControls = {.rows = kControlRows,
                                  .record = control_record,
                                  .unknown = KI_STATUS_ERROR_BAD_ARGUMENT,
                                  .read_only = KI_STATUS_ERROR_BAD_ARGUMENT,
                                  .any_payload = true};  // sets do not look at the code

// The rows are the bindings' table (transform_bindings.cpp).
const KvCallBackTable kCallBacks = {.functions = kv_xf_functions(),
                                    .unknown = KI_STATUS_ERROR_BAD_ARGUMENT,
                                    .get_only = KI_STATUS_ERROR_BAD_ARGUMENT};

// Binds what the neighbouring modules offer as they come and go, then
// offers this module's functions to bytecode.
KtStatus xf_entry_update() noexcept {
  // Refused until initialise has made the record and its transform list.
  if (!g_vars || !g_vars->transform_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = kv_xf_geometry_update(g_vars);
  // The statuses are combined rather than replaced, so one that does not count as a failure still
  // reaches the caller. A failure stops here, and the functions are not registered for bytecode
  // until the three bindings before them have succeeded.
  if (KI_FAILED(s)) return s;
  s |= kv_xf_archive_update(g_vars);
  if (KI_FAILED(s)) return s;
  s |= kv_xf_legacy_update(g_vars);
  if (KI_FAILED(s)) return s;
  return s | kv_xf_register_vm_stubs();
}

const KtModuleDescriptor kTransformModule = {
    .id = KI_MODULE_TRANSFORM,
    .name = "kixform",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>,
    .control_get = kv_control_get_from<kControls>,
    .initialise = xf_initialise,
    .purge = xf_purge,
    .terminate = xf_terminate,
    .update = xf_entry_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

// Null means the module is not running; initialise, purge, terminate and update all decide by it.
KvTransformVariables *kv_xf_state = nullptr;

extern "C" KtStatus KiEntryTransforms(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kTransformModule, query, answer);
}
