/*
** The plug-ins module (148, "kiplugin"): its context record (context 148,
** byte-copied for render threads, the copies sharing the free lists, the
** registry and the lists), entry, control, call-back table, the late
** binding of the archive, object I/O, session-manager and bytecode-machine
** functions at every update, and the notifications and diagnostics the
** module's topics share.
**
** Initialise makes the context and the built-in handlers and hands the
** shader database the bytecode interpreter's call; terminate takes it back
** and destroys the handlers, then the registry and the free lists. Late-bound
** slots are written only by the update on the main thread; every user
** tests its slot first, so the module works with any of those modules
** absent.
*/
#include <cassert>
#include <cstdarg>
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/gstring.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/sesman_ids.h"
#include "ki/vm_ids.h"
#include "plugins/plugin/handlers/handlers_private.h"
#include "plugins/plugin/module/plugin_bindings.h"
#include "plugins/plugin/plugin_private.h"
#include "shaderdb/entries/interpreter_slot.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4f26dc41u;
constexpr KtNat32 kNotifyClass = 3;  // the class of the plug-ins' session events

// The late-bound ids, in slot order.
constexpr KtNat32 kKvaIds[KV_PL_KVA_COUNT] = {
    KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA,     KI_CALL_BACK_KVA_ATTRIBUTE_ADD,
    KI_CALL_BACK_KVA_ATTRIBUTE_GET,            KI_CALL_BACK_KVA_WRITE_START_ELEMENT,
    KI_CALL_BACK_KVA_WRITE_END_ELEMENT,        KI_CALL_BACK_KVA_READ_STACK_GET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_SET_DATA,      KI_CALL_BACK_KVA_READ_STACK_GET_PREV,
    KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE, KI_CALL_BACK_KVA_READ_STACK_RETURN,
    KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS, KI_CALL_BACK_KVA_READ_STACK_GET_ID,
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE,      KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE,
    KI_CALL_BACK_KVA_INTERPRETER_GET,          KI_CALL_BACK_KVA_INTERPRETER_WRITE,
    KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG,        KI_CALL_BACK_KVA_MAP_TAG2LOB,
};
constexpr KtNat32 kObjectIds[KV_PL_OBJECT_COUNT] = {
    KI_CALL_BACK_IOMGR_OBJECT_OPEN, KI_CALL_BACK_IOMGR_OBJECT_READ, KI_CALL_BACK_IOMGR_OBJECT_WRITE,
    KI_CALL_BACK_IOMGR_OBJECT_CLOSE, KI_CALL_BACK_IOMGR_OBJECT_GET_STORED_OBJECTS_COUNT,
};
constexpr KtNat32 kSesmanIds[KV_PL_SM_COUNT] = {
    KI_CALL_BACK_SESMAN_ENTITY_DESTROY,      KI_CALL_BACK_SESMAN_ENTITY_SAVE,
    KI_CALL_BACK_SESMAN_ENTITY_FIND,         KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE,
    KI_CALL_BACK_SESMAN_ENTITY_REF_DESTROY,  KI_CALL_BACK_SESMAN_SESSION_NOTIFY,
    KI_CALL_BACK_SESMAN_MASK_FLAG_OPERATION, KI_CALL_BACK_SESMAN_SHADER_TABLE_MODIFY,
    KI_CALL_BACK_SESMAN_STRING_TO_GSTRING,
};
constexpr KtNat32 kVmIds[KV_PL_VM_COUNT] = {
    KI_CALL_BACK_VM_PROGRAM_CREATE,          KI_CALL_BACK_VM_PROGRAM_DESTROY,
    KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID,    KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED_BY_ID,
    KI_CALL_BACK_VM_PROGRAM_GET_FUNCTION_ID, KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_ID,
    KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_BY_ID, KI_CALL_BACK_VM_PROGRAM_INVOKE,
    KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM,     KI_CALL_BACK_VM_VARIABLE_SET_VALUE,
    KI_CALL_BACK_VM_VARIABLE_GET_VALUE,
};

// ---- the context ----

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *copy = static_cast<KvPlContext *>(KiAllocate(sizeof(KvPlContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvPlContext));
  *slot = copy;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) noexcept {
  KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_pl_term_vars(KvPlContext *c) noexcept {
  assert(c);  // made by kv_pl_init_vars, which every caller has seen succeed
  KtStatus status = KI_STATUS_OK;
  if (c->registry) status |= KiBinaryTreeDestroy(c->registry);
  if (c->handlers) status |= KiFreeListDestroy(c->handlers);
  if (c->plugins) status |= KiFreeListDestroy(c->plugins);
  KiDeallocate(c);
  return status | KiContextUnregister(KI_MODULE_PLUGIN);
}

KtStatus kv_pl_init_vars() noexcept {
  auto *c = static_cast<KvPlContext *>(KiAllocate(sizeof(KvPlContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  const KtStatus registered = KiContextRegister(KI_MODULE_PLUGIN, c, context_copy, context_delete, context_update);
  if (KI_FAILED(registered)) {
    KiDeallocate(c);
    return registered;
  }
  c->plugins = KiFreeListCreate(KI_FREE_LIST_PLUGIN, sizeof(_KtPlugIn));
  c->handlers = KiFreeListCreate(KI_FREE_LIST_PLUGIN_HANDLER, sizeof(_KtPlugInHandler));
  c->registry = KiBinaryTreeCreate(nullptr);  // the registry never owns its handlers
  if (c->plugins && c->handlers && c->registry) return registered;
  kv_pl_term_vars(c);
  return KI_STATUS_NO_MEMORY | registered;
}

KtStatus plugin_initialise() noexcept {
  if (kv_pl_context()) return KI_STATUS_OK;
  KtStatus status = kv_pl_init_vars();
  if (status != KI_STATUS_OK) return status;
  status = kv_pl_init_plugs();  // undoes its own part when it fails
  if (status != KI_STATUS_OK) kv_pl_term_vars(kv_pl_context());  // a failed start is not terminated
  else kv_db_interpreter().fill(&KiRunTimeInterpCallFunction);
  return status;
}

KtStatus plugin_terminate() noexcept {
  KvPlContext *c = kv_pl_context();
  if (!c) return KI_STATUS_OK;
  kv_db_interpreter().empty(&KiRunTimeInterpCallFunction);
  const KtStatus status = kv_pl_term_plugs();
  return status | kv_pl_term_vars(c);
}

// ---- late binding ----

template <size_t N>
void bind_group(void *(&slots)[N], const KtNat32 (&ids)[N], KtNat32 module) noexcept {
  const bool present = KiModuleIsInitialised(module, 0) == KI_STATUS_OK;
  for (size_t i = 0; i < N; ++i) slots[i] = present ? KiCallBackGet(ids[i]) : nullptr;
}

KtStatus kv_pl_update_vars(KvPlContext *c) noexcept {
  if (!c->kva[0]) bind_group(c->kva, kKvaIds, KI_MODULE_KVAIO);
  bind_group(c->object_io, kObjectIds, KI_MODULE_IOMGR);
  bind_group(c->sesman, kSesmanIds, KI_MODULE_SESMAN);
  if (!c->vm[0]) bind_group(c->vm, kVmIds, KI_MODULE_VM);
  return KI_STATUS_OK;
}

KtStatus plugin_update() noexcept {
  KvPlContext *c = kv_pl_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_pl_update_vars(c);
  status |= kv_pl_update_kvaio();
  return status | kv_pl_register_vm_stubs(c);
}

KtStatus plugin_execute(KtNat32) noexcept { return 0x100; }  // the module has no execute ids

// ---- control and call-backs ----

void *context_record() noexcept { return kv_pl_context(); }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_PLUGIN_SHOW_DISABLED, KI_TYPE_BOOLEAN, KvPlContext, show_disabled),
};

// The set stores the value word whatever the cell's type code.
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = context_record,
    .any_payload = true,
};

// A set changes nothing and answers 0, whatever the id.
KtStatus plugin_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_OK;
  return kv_call_back_answer({.functions = kv_pl_functions()}, mode, id, cell);
}

const KtModuleDescriptor kPlugInModule = {
    .id = KI_MODULE_PLUGIN, .name = "kiplugin", .version = kVersion, .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = plugin_initialise, .execute = plugin_execute, .terminate = plugin_terminate,
    .update = plugin_update, .call_back = plugin_call_back,
};

}  // namespace

// ---- shared with the module's topics ----

KvPlContext *kv_pl_context() noexcept { return static_cast<KvPlContext *>(KiContext(KI_MODULE_PLUGIN)); }

KtStatus kv_pl_notify_nat32(KtNat32 event, KtNat32 value) noexcept {
  auto notify = kv_pl_bound<KvPlSessionNotify>(&KvPlContext::sesman, KV_PL_SM_SESSION_NOTIFY);
  return notify ? notify(nullptr, kNotifyClass, event, nullptr, value) : KI_STATUS_OK;
}

KtStatus kv_pl_notify_texts(KtNat32 event, const char *a, const char *b, const char *c) noexcept {
  auto notify = kv_pl_bound<KvPlSessionNotify>(&KvPlContext::sesman, KV_PL_SM_SESSION_NOTIFY);
  if (!notify) return KI_STATUS_OK;
  auto convert = kv_pl_bound<decltype(&KvStringToGString)>(&KvPlContext::sesman, KV_PL_SM_STRING_TO_GSTRING);
  // The converted texts live in the string layer's rotating temporary
  // buffers: they are not freed here.
  const char *given[3] = {a, b, c};
  KtGString converted[3] = {};
  for (int i = 0; i < 3; ++i)
    if (convert && given[i]) converted[i] = convert(given[i]);
  auto pick = [&](int i) -> const char * { return converted[i] ? converted[i] : given[i]; };
  return notify(nullptr, kNotifyClass, event, nullptr, pick(0), pick(1), pick(2));
}

void kv_pl_report_text(KtStatus severity, KtInt32 number, const char *text) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_PLUGIN);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

void kv_pl_report_nat32(KtStatus severity, KtInt32 number, KtNat32 value) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_PLUGIN);
  KiDiagnosticNat32(value);
  KiDiagnosticEnd();
}

extern "C" KtStatus KiEntryPlugIn(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPlugInModule, query, answer);
}
