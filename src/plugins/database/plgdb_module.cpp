/*
** The plug-in database (module 158, "kiplgdb"): the handler of plug-in
** class 5 and the list of the native bundles it has accepted, with four
** settings that are stored and answered through its controls only.
**
** Its context (context 158) is made by initialise and destroyed by
** terminate; render-thread copies share the list and the handler. The
** handler accepts native plug-ins only and then looks up the bundle's
** "KiPlugInDLLInitialise" through its lookup hook, which in this build
** finds no function: an accepted plug-in stays listed and its
** initialisation answers 2. No locks: the handler runs on the thread that
** initialises plug-ins.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/plugin.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC3Bu;
// This module's plain statuses carry no severity bits.
constexpr KtStatus kRefused = 18;
constexpr KtStatus kNoHandler = 6;
constexpr KtStatus kNotFound = 2;

// One accepted plug-in: its bundle and the object.
struct KvPdEntry {
  void *handle;
  KtPlugIn plugin;
};

using KvPdInitialise = KtStatus (*)(KtPlugIn plugin, void *get, void *set);

struct KvPdContext {
  _gref *accepted;  // of KvPdEntry
  KtPlugInHandler handler;
  KtInt32 setting_4;
  KtInt32 setting_3;
  KtInt32 setting_2;
  KtInt32 setting_1;
};

KvPdContext *context() noexcept { return static_cast<KvPdContext *>(KiContext(KI_MODULE_PLGDB)); }

// The bundle's entry point of that name. This build resolves none.
void *kv_pd_plugin_load_function(void *handle, const char *name) noexcept { return nullptr; }

// The plug-in's name for a report, or "Unknown"; the status of the read.
KtStatus name_of(KtPlugIn plugin, const char **name) noexcept {
  KtData cell{};
  const KtStatus status = KiPlugInGetArg(plugin, "KVD:name", nullptr, &cell);
  *name = status == KI_STATUS_OK && cell.value.str ? cell.value.str : "Unknown";
  return status;
}

KtStatus pd_initialise_database(KtPlugIn plugin, void *get, void *set) noexcept {
  KvPdContext *c = context();
  if (!plugin || !c) return kRefused;
  KtData cell{};
  KtStatus status = KiPlugInGetArg(plugin, "KVD:type", nullptr, &cell);
  if (status != KI_STATUS_OK) return status;
  if (cell.value.n32 == 0) return KI_STATUS_OK;
  if (cell.value.n32 != KI_PLUGIN_TYPE_NATIVE) return kRefused;
  if (KiPlugInGetArg(plugin, "KVD:handle", nullptr, &cell) != KI_STATUS_OK) return kRefused;
  auto *entry = static_cast<KvPdEntry *>(KiAllocate(sizeof(KvPdEntry)));
  _gref *node = entry ? KiGenericReferenceCreate(entry) : nullptr;
  if (!node) {
    KiDeallocate(entry);
    return kRefused;
  }
  *entry = {cell.value.ptr, plugin};
  c->accepted = KiGenericReferenceAppend(c->accepted, node);
  auto initialise = reinterpret_cast<KvPdInitialise>(kv_pd_plugin_load_function(entry->handle, "KiPlugInDLLInitialise"));
  if (!initialise) return kNotFound;  // listed, not initialised
  const KtStatus answer = initialise(plugin, get, set);
  const char *name;
  status = name_of(plugin, &name);
  KiDiagnosticBegin(answer ? KI_STATUS_WARNING : KI_STATUS_INFO,
                    answer ? KI_PLUGIN_MSG_DATABASE_FAILED : KI_PLUGIN_MSG_DATABASE_LOADED, KI_MODULE_PLUGIN);
  KiDiagnosticString(name);
  KiDiagnosticEnd();
  return status;
}

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *copy = static_cast<KvPdContext *>(KiAllocate(sizeof(KvPdContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvPdContext));
  *slot = copy;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *record) noexcept {
  KiDeallocate(record);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_pd_init_vars() noexcept {
  auto *c = static_cast<KvPdContext *>(KiAllocate(sizeof(KvPdContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = {nullptr, nullptr, 20, 1, 5, 1};
  const KtStatus status = KiContextRegister(KI_MODULE_PLGDB, c, context_copy, context_delete, context_update);
  if (KI_FAILED(status)) KiDeallocate(c);
  return status;
}

KtStatus kv_pd_init_plugin_handler(KvPdContext *c) noexcept {
  KtPlugInHandler h = KiPlugInHandlerCreate();
  if (!h) return kNoHandler;
  c->handler = h;
  const KtData cls = kv_cell_enum(KI_PLUGIN_CLASS_DATABASE), version = kv_cell_enum(KI_PLUGIN_ENGINE_VERSION),
               init = kv_cell_function(reinterpret_cast<void *>(&pd_initialise_database));
  return KiPlugInHandlerSetArg(h, "KVD:class", &cls) | KiPlugInHandlerSetArg(h, "KVD:version", &version) |
         KiPlugInHandlerSetArg(h, "KVD:required version", &version) |
         KiPlugInHandlerSetArg(h, "KVD:initialise function", &init) |
         KiPlugInHandlerSet(h, KI_PLUGIN_CLASS_DATABASE);
}

// Takes the handler out of the registry first (when it is still the one
// registered), so the plug-ins module never keeps a freed handler.
KtStatus kv_pd_term_plugin_handler(KvPdContext *c) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (c->handler) {
    if (KiPlugInHandlerGet(KI_PLUGIN_CLASS_DATABASE) == c->handler) status |= KiPlugInHandlerSet(nullptr, KI_PLUGIN_CLASS_DATABASE);
    status |= KiPlugInHandlerDestroy(c->handler);
  }
  status |= KiGenericReferenceDestroy(c->accepted, [](void *entry) { KiDeallocate(entry); });
  c->handler = nullptr;
  c->accepted = nullptr;
  return status;
}

KtStatus kv_pd_term_vars(KvPdContext *c) noexcept {
  KiDeallocate(c);
  return KiContextUnregister(KI_MODULE_PLGDB);
}

KtStatus pd_entry_terminate() noexcept;

KtStatus pd_entry_terminate() noexcept;

KtStatus pd_entry_initialise() noexcept {
  if (context()) return KI_STATUS_OK;
  KtStatus status = kv_pd_init_vars();
  if (KI_FAILED(status)) return status;
  status |= kv_pd_init_plugin_handler(context());
  if (KI_FAILED(status)) pd_entry_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus pd_entry_terminate() noexcept {
  KvPdContext *c = context();
  if (!c) return KI_STATUS_OK;
  const KtStatus status = kv_pd_term_plugin_handler(c);
  return status | kv_pd_term_vars(c);
}

KtStatus pd_entry_update() noexcept { return KI_STATUS_OK; }
KtStatus pd_entry_execute(KtNat32) noexcept { return 0x100; }
KtStatus pd_entry_call_back(KtNat32, KtNat32, KtData *) noexcept { return kRefused; }  // no call-backs
KtStatus pd_entry_pre_terminate() noexcept { return KI_STATUS_OK; }
const char *pd_entry_process_string(KtNat32) noexcept { return nullptr; }

void *context_record() noexcept { return context(); }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_PLGDB_SETTING_1, KI_TYPE_NAT32, KvPdContext, setting_1),
    KV_CONTROL_FIELD(KI_CONTROL_PLGDB_SETTING_2, KI_TYPE_NAT32, KvPdContext, setting_2),
    KV_CONTROL_FIELD(KI_CONTROL_PLGDB_SETTING_3, KI_TYPE_NAT32, KvPdContext, setting_3),
    KV_CONTROL_FIELD(KI_CONTROL_PLGDB_SETTING_4, KI_TYPE_NAT32, KvPdContext, setting_4),
};

// Sets store the value word whatever the cell's type.
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = context_record,
    .any_payload = true,
};

KtStatus pd_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControls, id, cell); }
KtStatus pd_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControls, id, cell); }

const KtModuleDescriptor kPlugInDataBase = {
    .id = KI_MODULE_PLGDB, .name = "kiplgdb", .version = kVersion, .build_time = kBuildTime,
    .control_set = pd_entry_control_set, .control_get = pd_entry_control_get,
    .initialise = pd_entry_initialise, .execute = pd_entry_execute, .terminate = pd_entry_terminate,
    .update = pd_entry_update, .call_back = pd_entry_call_back, .process_name = pd_entry_process_string,
    .pre_terminate = pd_entry_pre_terminate,
};

}  // namespace

extern "C" KtStatus KiEntryPlugInDataBase(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPlugInDataBase, query, answer);
}
