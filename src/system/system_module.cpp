/*
** Module 1, "kisystem": the system-services module's entry, its control
** tables, its one execute (the module information diagnostics), and the
** process-wide variables the kernel keeps for it: the global status word,
** a stored control word, the seek growth limit, the call-backs of other
** modules that system services reach late-bound, and the generic-string
** state.
**
** Module 1's initialise and terminate run the fixed service steps of
** service_steps.cpp; its update routes diagnostic output and refreshes the
** cached call-backs, which are null while their modules are absent.
** Controls owned by other topics (diagnostics, journal, free lists,
** executes, progress) are those topics' control tables, consulted after
** module 1's own.
*/
#include <atomic>
#include <cassert>
#include <new>
#include <type_traits>

#include "ki/journal.h"
#include "ki/kva_ids.h"
#include "ki/shaderdb_ids.h"
#include "system/kernel_private.h"
#include "system/values/parameter_io_private.h"
#include "system/service_steps.h"
#include "system/bindings/vm_stubs.h"

namespace {

constexpr KtNat32 kBuildTime = 1352303198;  // 2012-11-07 15:46:38 UTC

// Other modules' call-backs kept by the variables record.
const KtNat32 kCachedCallBacks[] = {
    KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE,
    // archive elements and schemas
    KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA,
    KI_CALL_BACK_KVA_ATTRIBUTE_ADD,
    KI_CALL_BACK_KVA_ATTRIBUTE_GET,
    KI_CALL_BACK_KVA_WRITE_START_ELEMENT,
    KI_CALL_BACK_KVA_WRITE_END_ELEMENT,
    KI_CALL_BACK_KVA_READ_STACK_GET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_SET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_GET_PREV,
    KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE,
    KI_CALL_BACK_KVA_READ_STACK_RETURN,
    KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS,
    KI_CALL_BACK_KVA_READ_STACK_GET_ID,
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE,
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX,
    KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION,
    KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD,
    KI_CALL_BACK_KVA_INTERPRETER_GET,
    KI_CALL_BACK_KVA_INTERPRETER_WRITE,
    KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG,
    KI_CALL_BACK_KVA_WRITE_COMMENT,
    KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS,
    KI_CALL_BACK_SHADERDB_DICTIONARY_FIND,
    KI_CALL_BACK_SHADERDB_DICTIONARY_GET,
};
constexpr size_t kCachedCount = sizeof kCachedCallBacks / sizeof kCachedCallBacks[0];

struct SystemVariables {
  KtStatus global_status;      // polled through its address: atomic access only
  KtNat32 stored_word;         // KI_CONTROL_SYSTEM_STORED_WORD
  KtNat32 seek_growth_limit;   // KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT
  void *cached[kCachedCount];  // refreshed by every thread's update: atomic access only
  KvGStringState strings;  // the generic-string group, served by gstring.cpp
  KtNat32 vm_stubs_registered;  // set once a pass of kv_ss_register_vm_stubs succeeded
};

SystemVariables *vars;  // created by KiSystemInitialise, freed by KiSystemTerminate

static_assert(std::atomic_ref<KtStatus>::is_always_lock_free, "modules poll the status word from any thread");

void refresh_cached_call_backs() noexcept {
  if (!vars) return;
  // Render workers set their drivers, and so update, at once.
  for (size_t i = 0; i < kCachedCount; ++i)
    std::atomic_ref<void *>(vars->cached[i]).store(KiCallBackGet(kCachedCallBacks[i]), std::memory_order_relaxed);
}

// ---- controls ----

KtStatus global_status_get(const void *record, KtData *cell) noexcept {
  cell->value.ptr = &static_cast<SystemVariables *>(const_cast<void *>(record))->global_status;
  return KI_STATUS_OK;
}

KtStatus scene_time_get(const void *, KtData *cell) noexcept {
  cell->value.ptr = kv_ss_scene_time_address();
  return KI_STATUS_OK;
}

void *variables_record() noexcept { return vars; }

const KvControlRow kSystemControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_STORED_WORD, KI_TYPE_NAT32, SystemVariables, stored_word),
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_GLOBAL_STATUS, KI_TYPE_GENERIC_PTR, global_status_get, nullptr),
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_SCENE_TIME, KI_TYPE_GENERIC_PTR, scene_time_get, nullptr),
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT, KI_TYPE_NAT32, SystemVariables, seek_growth_limit),
};

// Addresses are read only: setting one answers as a bad argument does.
const KvControlTable kSystemControls = {kSystemControlRows, variables_record, KI_STATUS_UNKNOWN_ID,
                                        KI_STATUS_BAD_ARGUMENT};

// Module 1's own controls, then each topic's.
const KvControlTable *const kControlTables[] = {
    &kSystemControls,         &kv_ss_diagnostics_controls, &kv_ss_journal_controls,
    &kv_ss_free_list_controls, &kv_ss_execute_controls,     &kv_ss_progress_controls,
};

const KvControlTable *control_table(KtNat32 control) noexcept {
  if (!vars) return nullptr;
  for (const KvControlTable *t : kControlTables)
    if (kv_control_find(*t, control)) return t;
  return nullptr;
}

KtStatus system_control_get(KtNat32 control, KtData *cell) noexcept {
  const KvControlTable *t = control_table(control);
  if (!t) return KI_STATUS_UNKNOWN_ID;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return kv_control_get_answer(*t, control, cell);
}

KtStatus system_control_set(KtNat32 control, KtData *cell) noexcept {
  const KvControlTable *t = control_table(control);
  if (!t) return KI_STATUS_UNKNOWN_ID;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return kv_control_set_answer(*t, control, cell);
}

// ---- entry functions ----

KtStatus system_initialise() noexcept {
  refresh_cached_call_backs();
  return kv_ss_run_steps(kv_ss_module_initialise_steps);
}

KtStatus system_terminate() noexcept { return kv_ss_run_steps(kv_ss_terminate_steps); }

// The bytecode bindings come last, once the rest is up to date.
KtStatus system_update() noexcept {
  kv_ss_diagnostics_route_output();
  refresh_cached_call_backs();
  const KtStatus status = kv_ss_parameters_io_update();
  return status | kv_ss_register_vm_stubs();
}

KtStatus system_execute(KtNat32 execute) noexcept {
  if (execute == KI_EXECUTE_SYSTEM_MODULE_INFO) return kv_ss_module_info_diagnostics();
  return KI_STATUS_UNKNOWN_ID;
}

// Call-back slots are served by KiCallBackGet; progress has the defaults.
const KtModuleDescriptor kSystemModule = {
    .id = KI_MODULE_SYSTEM, .name = "kisystem", .build_time = kBuildTime,
    .control_set = system_control_set, .control_get = system_control_get,
    .initialise = system_initialise, .execute = system_execute, .terminate = system_terminate,
    .update = system_update,
};

}  // namespace

KtStatus KiEntrySystem(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSystemModule, query, answer);
}

KtStatus kv_ss_variables_create() noexcept {
  assert(!vars);
  void *block = KiAllocate(sizeof(SystemVariables));
  if (!block) return KI_STATUS_NO_MEMORY;
  vars = new (block) SystemVariables{};
  vars->seek_growth_limit = KI_SYSTEM_SEEK_GROWTH_DEFAULT;
  KtStatus status = kv_ss_gstrg_initialise(&vars->strings);
  if (KI_FAILED(status)) {
    KiDeallocate(vars);
    vars = nullptr;
  }
  return status;
}

void kv_ss_variables_destroy() noexcept {
  static_assert(std::is_trivially_destructible_v<SystemVariables>);
  if (!vars) return;
  kv_ss_gstrg_terminate(&vars->strings);
  KiDeallocate(vars);
  vars = nullptr;
}

KtNat32 *kv_ss_vm_stubs_guard() noexcept { return vars ? &vars->vm_stubs_registered : nullptr; }

KtNat32 kv_ss_seek_growth_limit() noexcept {
  return vars ? vars->seek_growth_limit : KI_SYSTEM_SEEK_GROWTH_DEFAULT;
}

void *kv_ss_cached_call_back(KtNat32 callback) noexcept {
  if (!vars) return nullptr;
  for (size_t i = 0; i < kCachedCount; ++i)
    if (kCachedCallBacks[i] == callback) return std::atomic_ref<void *>(vars->cached[i]).load(std::memory_order_relaxed);
  return nullptr;
}

void KvSystemSetGlobalStatus(KtStatus status) noexcept {
  if (vars) std::atomic_ref<KtStatus>(vars->global_status).store(status, std::memory_order_relaxed);
}

KtStatus KvSystemGetGlobalStatus(void) noexcept {
  return vars ? std::atomic_ref<KtStatus>(vars->global_status).load(std::memory_order_relaxed) : 0;
}
