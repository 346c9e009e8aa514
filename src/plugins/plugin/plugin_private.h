// C++ only.
/*
** The plug-ins module's (148) private model: the plug-in object and the
** class handler as records, the module context that holds the free lists,
** the handler registry, the built-in handlers and the late-bound functions
** of other modules, and the one accessor to that context.
**
** Included by the files of src/plugins/plugin/ (objects, handlers, the
** bytecode methods, shader plug-ins, archives, native bundles) and by the
** plug-in database (src/plugins/database/). Nothing here locks: the
** registry and the objects are changed from one thread at a time; render
** threads get byte copies of the context that share everything it points to.
*/
#ifndef KV_PL_PLUGIN_PRIVATE_H
#define KV_PL_PLUGIN_PRIVATE_H

#include <cassert>
#include <cstddef>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/handles.h"
#include "ki/plugin.h"
#include "ki/status.h"
#include "ki/types.h"

// One translated text of a plug-in: both strings owned.
struct KvPlLocaleEntry {
  char *locale;
  char *text;
};

// The plug-in object; fields in the order of the model.
struct _KtPlugIn {
  KtEnum plugin_class;               // "KVD:class"; KI_PLUGIN_CLASS_NONE at creation
  KtEnum type;                       // "KVD:type": KI_PLUGIN_TYPE_NATIVE, KI_PLUGIN_TYPE_ARCHIVE
  char *name;                        // "KVD:name", owned
  KtVersion version;                 // "KVD:version"
  KtVersion required_version;        // "KVD:required version"
  KtVersion compiler_version;        // kept through archives only
  KtBitfield contents;               // "KVD:contents", stored only
  KtPlugInDestructorFunc destructor; // "KVD:destructor"; null: the handler's
  void *data;                        // "KVD:data", the payload
  KtNat32 kva_tag;                   // "KVD:KVA tag", stored only
  KtBoolean multithread_support;     // "KVD:multithread support"
  KtNat32 floating_point_precision;  // "KVD:floating point precision", bytes
  char *supplier;                    // "KVD:supplier", owned
  _gref *locale_texts;               // of KvPlLocaleEntry
  void *handle;                      // the native bundle; set by the bundle loader only
  KtNat32 initialised;               // 1 after a successful KiPlugInInitialise
  void *unknown_archive_data;        // unread archive content, freed with KvKVADestroyUnknownData
  KtInt32 use_count;                 // holders of the object
  KtBitfield flags;                  // "KVD:flags": KI_PLUGIN_FLAG_DISABLED, others stored only
};

// A class handler; fields in the order of the model.
struct _KtPlugInHandler {
  KtEnum plugin_class;  // the class served; KI_PLUGIN_CLASS_ANY registers under any
  KtNat32 enabled;      // 0: actions of the class's plug-ins do nothing
  KtVersion version;
  char *name;           // owned
  KtVersion required_version;
  KtPlugInInitialiseFunc initialise;
  KtPlugInActionFunc enable;
  KtPlugInActionFunc disable;
  KtPlugInActionFunc unload;
  KtPlugInDestructorFunc destructor;
  void *data;
  KtNat32 floating_point_precision;
  KtBoolean multithread_support;
  KtNat32 kva_tag;      // KI_PLUGIN_NO_KVA_TAG: no archive payload
};

// Late-bound functions, by group. Each slot is fetched with KiCallBackGet
// only while its module is initialised and is null otherwise; cast it to the
// function's type at the call and test it first.
enum KvPlKvaSlot {
  KV_PL_KVA_DESTROY_UNKNOWN_DATA,
  KV_PL_KVA_ATTRIBUTE_ADD,
  KV_PL_KVA_ATTRIBUTE_GET,
  KV_PL_KVA_WRITE_START_ELEMENT,
  KV_PL_KVA_WRITE_END_ELEMENT,
  KV_PL_KVA_READ_STACK_GET_DATA,
  KV_PL_KVA_READ_STACK_SET_DATA,
  KV_PL_KVA_READ_STACK_GET_PREV,
  KV_PL_KVA_READ_STACK_GET_ATTRIBUTE,
  KV_PL_KVA_READ_STACK_RETURN,
  KV_PL_KVA_READ_STACK_GET_SUB_ELEMENTS,
  KV_PL_KVA_READ_STACK_GET_ID,
  KV_PL_KVA_INTERPRETER_DECLARE,
  KV_PL_KVA_INTERPRETER_DECLARE_ATTRIBUTE,
  KV_PL_KVA_INTERPRETER_GET,
  KV_PL_KVA_INTERPRETER_WRITE,
  KV_PL_KVA_DATA_TYPE_GET_TAG,
  KV_PL_KVA_MAP_TAG2LOB,
  KV_PL_KVA_COUNT
};
enum KvPlObjectSlot {
  KV_PL_OBJECT_OPEN,
  KV_PL_OBJECT_READ,
  KV_PL_OBJECT_WRITE,
  KV_PL_OBJECT_CLOSE,
  KV_PL_OBJECT_GET_STORED_OBJECTS_COUNT,
  KV_PL_OBJECT_COUNT
};
enum KvPlSesmanSlot {
  KV_PL_SM_ENTITY_DESTROY,
  KV_PL_SM_ENTITY_SAVE,
  KV_PL_SM_ENTITY_FIND,
  KV_PL_SM_ENTITY_GET_VARIABLE,
  KV_PL_SM_ENTITY_REF_DESTROY,
  KV_PL_SM_SESSION_NOTIFY,
  KV_PL_SM_MASK_FLAG_OPERATION,
  KV_PL_SM_SHADER_TABLE_MODIFY,
  KV_PL_SM_STRING_TO_GSTRING,
  KV_PL_SM_COUNT
};
// The session manager's calls behind those slots, spelled here: the manager
// stands above the plug-ins, which reach it by call-back number only.
struct _KtMask;
using KvPlEntityDestroy = KtStatus (*)(KtEntity) noexcept;                              // KiEntityDestroy
using KvPlEntityGetVariable = KtStatus (*)(KtEntity, KtNat32, KtData *) noexcept;       // KiEntityGetVariable
using KvPlEntityFind = KtInt32 (*)(KtEntity, const char *, const _KtMask *, void *, KtInt32, KtNat32, KtInt32,
                                   KtEntityRef *) noexcept;                             // KiEntityFind
using KvPlEntityRefDestroy = KtStatus (*)(KtEntityRef) noexcept;                        // KiEntityRefDestroy
using KvPlMaskFlagOperation = _KtMask *(*)(_KtMask *, KtNat32, ...) noexcept;          // KiMaskFlagOperation
using KvPlSessionNotify = KtStatus (*)(void *, KtNat32, KtNat32, KtData *, ...) noexcept;  // KiSessionNotify
using KvPlShaderTableModify = KtStatus (*)(KtShaderPrototype, KtNat32) noexcept;       // KvShaderTableModify
enum KvPlVmSlot {
  KV_PL_VM_PROGRAM_CREATE,
  KV_PL_VM_PROGRAM_DESTROY,
  KV_PL_VM_PROGRAM_INVOKE_BY_ID,
  KV_PL_VM_PROGRAM_FUNCTION_DEFINED_BY_ID,
  KV_PL_VM_PROGRAM_GET_FUNCTION_ID,
  KV_PL_VM_PROGRAM_GET_UNIFORM_ID,
  KV_PL_VM_PROGRAM_GET_UNIFORM_BY_ID,
  KV_PL_VM_PROGRAM_INVOKE,
  KV_PL_VM_PROGRAM_GET_UNIFORM,
  KV_PL_VM_VARIABLE_SET_VALUE,
  KV_PL_VM_VARIABLE_GET_VALUE,
  KV_PL_VM_COUNT
};

// The module context (context 148); fields in the order of the model.
struct KvPlContext {
  KtFreeList plugins;             // KI_FREE_LIST_PLUGIN
  KtFreeList handlers;            // KI_FREE_LIST_PLUGIN_HANDLER
  KtBinaryTree registry;          // class number -> KtPlugInHandler
  _gref *built_in_handlers;       // owns the four built-in handlers
  void *kva[KV_PL_KVA_COUNT];     // archive I/O (module 150)
  void *object_io[KV_PL_OBJECT_COUNT];  // object I/O manager (module 149)
  void *sesman[KV_PL_SM_COUNT];   // session manager (module 23)
  void *vm[KV_PL_VM_COUNT];       // bytecode machine (module 154)
  KtNat32 stubs_registered;       // the bytecode bindings are all registered
  KtBoolean show_disabled;        // KI_CONTROL_PLUGIN_SHOW_DISABLED
};

// The calling thread's context; null while the module is not initialised.
KvPlContext *kv_pl_context() noexcept;

// A late-bound function of the context as type F, or null (no context, or
// its module absent): kv_pl_bound<F>(&KvPlContext::sesman, KV_PL_SM_SESSION_NOTIFY).
template <class F, size_t N>
F kv_pl_bound(void *(KvPlContext::*group)[N], size_t slot) noexcept {
  assert(slot < N);  // the group's own slot names
  KvPlContext *c = kv_pl_context();
  return c && slot < N ? reinterpret_cast<F>((c->*group)[slot]) : nullptr;
}

// Notifies session event `event` with the arguments through the late-bound
// KiSessionNotify (notification class 3); 0 when notifications are absent.
KtStatus kv_pl_notify_nat32(KtNat32 event, KtNat32 value) noexcept;
// The same with texts, each converted with KvStringToGString first (up to three).
KtStatus kv_pl_notify_texts(KtNat32 event, const char *a, const char *b = nullptr,
                            const char *c = nullptr) noexcept;
// Diagnostic `number` of module 148 with one text, or one number.
void kv_pl_report_text(KtStatus severity, KtInt32 number, const char *text) noexcept;
void kv_pl_report_nat32(KtStatus severity, KtInt32 number, KtNat32 value) noexcept;

// ---- provided by the other topics of the module ----
// Archive elements of plug-ins, declared at the first update that finds the
// archive module (archive/).
KtStatus kv_pl_update_kvaio() noexcept;
// Native bundles (native/): releases a bundle, and calls a plug-in's
// initialise, enable, disable and unload entry points.
KtStatus kv_plugin_close_library(void *bundle) noexcept;
KtStatus kv_pl_native_initialise(KtPlugIn plugin, void *a, void *b) noexcept;
KtStatus kv_pl_native_enable(KtPlugIn plugin) noexcept;
KtStatus kv_pl_native_disable(KtPlugIn plugin) noexcept;
KtStatus kv_pl_native_unload(KtPlugIn plugin) noexcept;
// The shader and shader-extension handlers' functions (shaders/).
KtStatus kv_pl_initialise_shader(KtPlugIn plugin, void *a, void *b) noexcept;
KtStatus kv_pl_enable_shader(KtPlugIn plugin) noexcept;
KtStatus kv_pl_disable_shader(KtPlugIn plugin) noexcept;
KtStatus kv_pl_unload_shader(KtPlugIn plugin) noexcept;
KtStatus kv_pl_destructor_shader(KtPlugIn plugin, void *data) noexcept;
KtStatus kv_pl_initialise_shader_extension(KtPlugIn plugin, void *a, void *b) noexcept;
KtStatus kv_pl_destructor_shader_extension(KtPlugIn plugin, void *data) noexcept;

#endif
