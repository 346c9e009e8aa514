/*
** The plug-ins manager (module 164, "kiplgman"): its context (the folder
** and the paths derived from it, the list, the policy, the suppliers, the
** description free list), entry, controls, call-back table, the policy
** call, and the start-up sequence with load, rebuild and commit.
**
** Initialise makes the context; update declares the configuration's
** archive elements once the archive module is up and registers the
** bytecode bindings, each until it succeeds; terminate destroys it all.
** The session manager reaches initialise, load and commit through the
** call-back table at its own start. Main thread only; no locks.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC3Cu;
constexpr char kConfigName[] = "config.kpm", kBackupName[] = "config.kpm.bak", kArchivedName[] = "archived";

// The three paths from the folder; each replaces the one before, and one
// that cannot be made stays unset.
KtStatus kv_pn_set_plugins_dir(KvPnContext *c, const char *directory) noexcept {
  kv_pn_config_forget(c);  // another folder's configuration
  KtStatus s = kv_pn_replace_string_with_string_copy(&c->directory, directory);
  const std::pair<char **, const char *> paths[] = {
      {&c->config_path, kConfigName}, {&c->backup_path, kBackupName}, {&c->archived_path, kArchivedName}};
  for (auto [field, name] : paths) {
    KiDeallocate(*field);
    *field = c->directory ? kv_pn_build_full_file_path(c->directory, name) : kv_ss_text_copy(name);
    if (!*field) s |= KI_STATUS_NO_MEMORY;
  }
  return s;
}

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *copy = static_cast<KvPnContext *>(KiAllocate(sizeof(KvPnContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvPnContext));
  copy->directory = copy->config_path = copy->backup_path = copy->archived_path = nullptr;
  copy->stored_text = nullptr;
  copy->stored_size = 0;
  *slot = copy;
  return kv_pn_set_plugins_dir(copy, static_cast<KvPnContext *>(source)->directory);  // strings of its own
}

void free_strings(KvPnContext *c) noexcept {
  for (char *s : {c->directory, c->config_path, c->backup_path, c->archived_path}) KiDeallocate(s);
  c->directory = c->config_path = c->backup_path = c->archived_path = nullptr;
  kv_pn_config_forget(c);
}

KtStatus context_delete(void *record) noexcept {
  if (!record) return KI_STATUS_OK;  // the copy was never made (an earlier module's copy failed)
  free_strings(static_cast<KvPnContext *>(record));
  KiDeallocate(record);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_pn_term_vars(KvPnContext *c) noexcept {
  c->initialised = 0;
  c->policy = nullptr;
  c->policy_data = nullptr;
  free_strings(c);
  KtStatus s = KI_STATUS_OK;
  if (c->list) s |= kv_pn_plugins_list_destroy(c->list);  // its descriptions go back to the free list first
  c->list = nullptr;
  kv_pn_suppliers_destroy(c->suppliers);
  if (c->descriptions) s |= KiFreeListDestroy(c->descriptions);
  KiDeallocate(c);
  return s | KiContextUnregister(KI_MODULE_PLGMAN);
}

KtStatus kv_pn_init_vars() noexcept {
  auto *c = static_cast<KvPnContext *>(KiAllocate(sizeof(KvPnContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = {};
  c->active = KI_TRUE;
  c->rescan = KI_TRUE;
  c->unnamed_counter = 1;
  const KtStatus registered = KiContextRegister(KI_MODULE_PLGMAN, c, context_copy, context_delete, context_update);
  if (KI_FAILED(registered)) {
    KiDeallocate(c);
    return registered;
  }
  KtStatus s = kv_pn_set_plugins_dir(c, nullptr);
  c->descriptions = KiFreeListCreate(KI_FREE_LIST_PLUGIN_DESC, sizeof(_KtPlugInDesc));
  if (!c->descriptions) s |= KI_STATUS_NO_MEMORY;
  if (s != KI_STATUS_OK) kv_pn_term_vars(c);
  return s | registered;
}

KtStatus pn_entry_initialise() noexcept { return kv_pn_context() ? KtStatus(KI_STATUS_OK) : kv_pn_init_vars(); }

KtStatus pn_entry_terminate() noexcept {
  KvPnContext *c = kv_pn_context();
  return c ? kv_pn_term_vars(c) : KtStatus(KI_STATUS_OK);
}

KtStatus pn_entry_pre_terminate() noexcept { return KI_STATUS_OK; }

KtStatus pn_entry_update() noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  if (!c->elements_declared && KiModuleIsInitialised(KI_MODULE_KVAIO, 0) == KI_STATUS_OK) {
    s = kv_pn_declare_elements();
    if (s == KI_STATUS_OK) c->elements_declared = 1;
  }
  return s | kv_pn_register_vm_stubs(c);
}

// ---- controls and call-backs ----

void *context_record() noexcept { return kv_pn_context(); }

KtStatus set_directory(void *record, const KtData *cell) noexcept {
  if (!cell->value.str) return KI_STATUS_BAD_ARGUMENT;
  return kv_pn_set_plugins_dir(static_cast<KvPnContext *>(record), cell->value.str);
}

const KvControlRow kControlRows[] = {
    // the plug-ins policy: the host's alone
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_PLUGINS_ACTIVE, KI_TYPE_BOOLEAN, KvPnContext, active)),
    KV_CONTROL_RULE_SET(KI_CONTROL_PLUGINS_DIRECTORY, KI_TYPE_STRING, KvPnContext, directory, set_directory),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_PLUGINS_RESCAN, KI_TYPE_BOOLEAN, KvPnContext, rescan)),
    KV_CONTROL_FIELD(KI_CONTROL_PLUGINS_POLICY_DATA, KI_TYPE_GENERIC_PTR, KvPnContext, policy_data),
    KV_CONTROL_FIELD(KI_CONTROL_PLUGINS_POLICY, KI_TYPE_FUNC, KvPnContext, policy),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_PLUGINS_CONFIG_READ_ONLY, KI_TYPE_BOOLEAN, KvPnContext, read_only)),
};

// Sets take a plain value's word as it stands.
const KvControlTable kControls = {.rows = kControlRows, .record = context_record, .any_payload = true};

// The entry's control and call-back functions, answered from the tables.
constexpr KtControlFunc pn_entry_control_set = kv_control_set_from<kControls>;
constexpr KtControlFunc pn_entry_control_get = kv_control_get_from<kControls>;
KtStatus pn_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer({.functions = kv_pn_functions()}, mode, id, cell);
}

const KtModuleDescriptor kManagerModule = {
    .id = KI_MODULE_PLGMAN, .name = "kiplgman", .version = kVersion, .build_time = kBuildTime,
    .control_set = pn_entry_control_set, .control_get = pn_entry_control_get,
    .initialise = pn_entry_initialise, .terminate = pn_entry_terminate, .update = pn_entry_update,
    .call_back = pn_entry_call_back, .pre_terminate = pn_entry_pre_terminate,
};

void report_not_kept(KvPnContext *c) noexcept {
  kv_pn_report(KI_STATUS_INFO, KI_PLUGINS_MSG_NOT_OPERATIONAL, c->directory ? c->directory : ".");
}

}  // namespace

KvPnContext *kv_pn_context() noexcept { return static_cast<KvPnContext *>(KiContext(KI_MODULE_PLGMAN)); }

const char *kv_pn_directory() noexcept {
  KvPnContext *c = kv_pn_context();
  return c && c->directory ? c->directory : ".";
}

void kv_pn_report(KtStatus severity, KtInt32 number, const char *text) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_PLGMAN);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

KtInt32 kv_pn_policy_call(KtNat32 event, KtPlugInDesc d, _KtPlugInDescRef *list, KtData *answer) noexcept {
  KvPnContext *c = kv_pn_context();
  KtData local = kv_cell_enum(0);
  if (c && c->policy) {
    KtData *cell = answer ? answer : &local;
    *cell = kv_cell_enum(0);
    const KtInt32 agreed = c->policy(c->policy_data, event, d, list, cell);
    if (agreed == 0) return 0;
    if (cell->value.n32 != KI_PLUGINS_ANSWER_DEFAULT) return agreed;
  }
  // The default policy agrees to everything: new files installed enabled, loads preferred.
  if (answer && event == KI_PLUGINS_EVENT_NEW_FILE) *answer = kv_cell_enum(KI_PLUGINS_INSTALL_ENABLED);
  if (answer && event == KI_PLUGINS_EVENT_LOAD) *answer = kv_cell_enum(KI_PLUGINS_LOAD_PREFERRED);
  return 1;
}

extern "C" {

KtStatus KiEntryPlugInsManager(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kManagerModule, query, answer);
}

KtStatus KiPlugInsInitialise(void) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (c->initialised) return KI_STATUS_BAD_ARGUMENT;
  if (!c->active) return KI_STATUS_OK;
  const KtStatus loaded = kv_pn_config_load();
  KtStatus result;
  bool keep;
  if (KI_FAILED(loaded)) {  // no usable configuration: the first run in this folder
    const bool agreed = kv_pn_policy_call(KI_PLUGINS_EVENT_FIRST_RUN, nullptr, nullptr, nullptr) != 0;
    if (kv_pn_plugins_list_create_if_necessary(&c->list) != KI_STATUS_OK) {
      report_not_kept(c);
      c->initialised = 1;
      return KI_STATUS_OK;
    }
    result = kv_pn_plugins_list_scan_plugins_dir(c->list, !agreed);
    keep = false;
  } else {
    result = loaded;
    if (c->list) {
      result |= kv_pn_plugins_list_sweep_out_plugins_with_missing_files(c->list);
      result |= kv_pn_plugins_list_process_suspected_plugins(c->list);
    }
    if (c->rescan && kv_pn_plugins_list_create_if_necessary(&c->list) == KI_STATUS_OK)
      result |= kv_pn_plugins_list_scan_plugins_dir(c->list, true);
    keep = true;
  }
  if (result == KI_STATUS_OK) {
    result = kv_pn_plugins_list_process_pending_files(c->list) | kv_pn_plugins_list_on_init_process(c->list);
    if (result == KI_STATUS_OK) {
      if (!c->list || !c->list->descriptions) {
        c->operational = 1;
        c->initialised = 1;
        return KI_STATUS_OK;
      }
      if (kv_pn_config_save() == KI_STATUS_OK) keep = true;
    }
  }
  c->initialised = 1;
  if (keep) {
    c->operational = 1;
    return result;
  }
  report_not_kept(c);
  return KI_STATUS_OK;
}

KtStatus KiPlugInsLoad(void) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !c->initialised) return KI_STATUS_BAD_ARGUMENT;
  if (!c->active) return KI_STATUS_OK;
  if (kv_pn_plugins_list_create_if_necessary(&c->list) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
  return kv_pn_plugins_list_sweep_out_plugins_with_missing_files(c->list) | kv_pn_plugins_list_load_plugins(c->list);
}

KtStatus KiPlugInsListRebuild(void) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !c->active || !c->operational) return KI_STATUS_OK;
  KtStatus s = kv_pn_plugins_list_create_if_necessary(&c->list);
  if (s == KI_STATUS_OK) s = kv_pn_plugins_list_sweep_out_plugins_with_missing_files(c->list);
  if (s == KI_STATUS_OK) s = kv_pn_plugins_list_scan_plugins_dir(c->list, false);
  if (s == KI_STATUS_OK) s = kv_pn_config_save();
  return s;
}

KtStatus KiPlugInsCommit(void) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !c->active || !c->list || !c->operational) return KI_STATUS_OK;
  kv_pn_plugins_list_commit_plugins(c->list);
  return kv_pn_config_save();
}

}  // extern "C"
