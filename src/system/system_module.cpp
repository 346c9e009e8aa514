/*
** Module 1, "kisystem": the system-services module's entry, its control
** table, its one execute (the module information diagnostics), and the
** process-wide variables the kernel keeps for it: the global status word,
** a stored control word, the call-backs of other modules that system
** services reach late-bound, and the generic-string state.
**
** Module 1's initialise and terminate run the fixed service steps of
** service_steps.cpp; its update routes diagnostic output and refreshes the
** cached call-backs, which are null while their modules are absent.
** Controls owned by other topics (diagnostics, free lists, clocks, the
** journal) are forwarded to them.
*/
#include <atomic>
#include <cassert>
#include <new>
#include <type_traits>

#include "system/kernel_private.h"
#include "system/values/parameter_io_private.h"
#include "system/service_steps.h"

namespace {

constexpr KtNat32 kBuildTime = 0x509A825Eu;

// Other modules' call-backs kept by the variables record.
const KtNat32 kCachedCallBacks[] = {
    0x20001u,   // geometry: KiPropertyEnquire
    0x96041Eu, 0x960420u, 0x960421u, 0x960422u, 0x960423u, 0x960424u, 0x960425u, 0x960426u,
    0x960428u, 0x960429u, 0x96042Bu, 0x96042Cu, 0x96042Eu, 0x960431u, 0x960432u, 0x960433u,
    0x960435u, 0x960436u, 0x960438u, 0x960451u, 0x960452u,  // archive elements and schemas
    0x9B0405u,  // shader database: KiDataDictionaryFindDefinition
    0x9B0406u,  // shader database: KiDataDictionaryGet
};
constexpr size_t kCachedCount = sizeof kCachedCallBacks / sizeof kCachedCallBacks[0];

struct SystemVariables {
  KtStatus global_status;  // polled through its address: atomic access only
  KtNat32 stored_word;     // control 0x10004
  void *cached[kCachedCount];
  KvGStringState strings;  // the generic-string group, served by gstring.cpp
};

SystemVariables *vars;  // created by KiSystemInitialise, freed by KiSystemTerminate

static_assert(std::atomic_ref<KtStatus>::is_always_lock_free, "modules poll the status word from any thread");

void refresh_cached_call_backs() noexcept {
  if (!vars) return;
  for (size_t i = 0; i < kCachedCount; ++i) vars->cached[i] = KiCallBackGet(kCachedCallBacks[i]);
}

// ---- module 1's own controls ----

KtStatus stored_word_get(KtNat32, KtData *cell) noexcept {
  cell->type = KI_TYPE_NAT32;
  cell->value.n32 = vars->stored_word;
  return 0;
}

KtStatus stored_word_set(KtNat32, const KtData *cell) noexcept {
  vars->stored_word = cell->value.n32;
  return 0;
}

KtStatus global_status_get(KtNat32, KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = &vars->global_status;
  return 0;
}

KtStatus scene_time_get(KtNat32, KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = kv_ss_scene_time_address();
  return 0;
}

struct SystemControl {
  KtNat32 id;
  KtStatus (*get)(KtNat32, KtData *) noexcept;
  KtStatus (*set)(KtNat32, const KtData *) noexcept;  // null: get only
};

const SystemControl kControls[] = {
    {KI_CONTROL_SYSTEM_MESSAGE_FILE, kv_ss_diagnostics_control_get, kv_ss_diagnostics_control_set},
    {KI_CONTROL_SYSTEM_OUTPUT_FILE, kv_ss_diagnostics_control_get, kv_ss_diagnostics_control_set},
    {KI_CONTROL_SYSTEM_SEVERITY_MASK, kv_ss_diagnostics_control_get, kv_ss_diagnostics_control_set},
    {KI_CONTROL_SYSTEM_STORED_WORD, stored_word_get, stored_word_set},
    {KI_CONTROL_SYSTEM_JOURNAL_FILE, kv_get_journal_control, kv_set_journal_control},
    {KI_CONTROL_SYSTEM_JOURNAL_FLAGS, kv_get_journal_control, kv_set_journal_control},
    {KI_CONTROL_SYSTEM_GLOBAL_STATUS, global_status_get, nullptr},
    {KI_CONTROL_SYSTEM_PAGES_TO_HEAP, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
    {KI_CONTROL_SYSTEM_PAGE_SIZE, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
    {KI_CONTROL_SYSTEM_JOURNAL_PREFIX, kv_get_journal_control, kv_set_journal_control},
    {KI_CONTROL_SYSTEM_EXECUTE_REPEAT, kv_ss_execute_control_get, kv_ss_execute_control_set},
    {KI_CONTROL_SYSTEM_EXECUTE_TIMING, kv_ss_execute_control_get, kv_ss_execute_control_set},
    {KI_CONTROL_SYSTEM_SCENE_TIME, scene_time_get, nullptr},
    {KI_CONTROL_SYSTEM_GARBAGE_COLLECT, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
    {KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
    {KI_CONTROL_SYSTEM_GC_THRESHOLD, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
    {KI_CONTROL_SYSTEM_PROGRESS_MODE, kv_ss_progress_control_get, kv_ss_progress_control_set},
    {KI_CONTROL_SYSTEM_INTERNAL_HEAPS, kv_ss_free_list_control_get, kv_ss_free_list_control_set},
};

const SystemControl *find_control(KtNat32 id) noexcept {
  for (const SystemControl &c : kControls)
    if (c.id == id) return &c;
  return nullptr;
}

KtStatus system_control_get(KtNat32 control, KtData *cell) noexcept {
  const SystemControl *c = find_control(control);
  if (!c || !vars) return KI_STATUS_UNKNOWN_ID;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return c->get(control, cell);
}

KtStatus system_control_set(KtNat32 control, KtData *cell) noexcept {
  const SystemControl *c = find_control(control);
  if (!c || !vars) return KI_STATUS_UNKNOWN_ID;
  if (!cell || !c->set) return KI_STATUS_BAD_ARGUMENT;  // addresses are read only
  return c->set(control, cell);
}

// ---- entry functions ----

KtStatus system_initialise() noexcept {
  refresh_cached_call_backs();
  return kv_ss_run_steps(kv_ss_module_initialise_steps);
}

KtStatus system_terminate() noexcept { return kv_ss_run_steps(kv_ss_terminate_steps); }

// The bytecode registration joins this update when its topic is part of
// the build.
KtStatus system_update() noexcept {
  kv_ss_diagnostics_route_output();
  refresh_cached_call_backs();
  return kv_ss_parameters_io_update();
}

KtStatus system_execute(KtNat32 execute) noexcept {
  if (execute == KI_EXECUTE_SYSTEM_MODULE_INFO) return kv_ss_module_info_diagnostics();
  return KI_STATUS_UNKNOWN_ID;
}

const KtModuleDescriptor kSystemModule = {
    KI_MODULE_SYSTEM,                  // id
    "kisystem",                        // name
    KV_SS_BANNER,                      // banner
    KV_SS_VERSION,                     // version
    KV_SS_BUILD_TAG,                   // build tag
    kBuildTime,                        // build time
    true,                              // multithreaded
    system_control_set,                // control set
    system_control_get,                // control get
    system_initialise,                 // initialise
    nullptr,                           // purge
    system_execute,                    // execute
    system_terminate,                  // terminate
    system_update,                     // update
    nullptr,                           // call-back: slots are served by KiCallBackGet
    nullptr, nullptr, nullptr,         // progress: the defaults
    nullptr,                           // pre-terminate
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

void *kv_ss_cached_call_back(KtNat32 callback) noexcept {
  if (!vars) return nullptr;
  for (size_t i = 0; i < kCachedCount; ++i)
    if (kCachedCallBacks[i] == callback) return vars->cached[i];
  return nullptr;
}

void KvSystemSetGlobalStatus(KtStatus status) noexcept {
  if (vars) std::atomic_ref<KtStatus>(vars->global_status).store(status, std::memory_order_relaxed);
}

KtStatus KvSystemGetGlobalStatus(void) noexcept {
  return vars ? std::atomic_ref<KtStatus>(vars->global_status).load(std::memory_order_relaxed) : 0;
}
