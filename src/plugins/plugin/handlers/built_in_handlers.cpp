/*
** The four handlers the module makes at start (shader, handler, module,
** shader extension), kept in the context's list that owns them, and the
** functions of the handler and module classes, which serve native
** plug-ins only. The shader and shader-extension functions live with the
** shader plug-ins.
**
** A start that fails part-way destroys what it made; every handler it
** destroys leaves the registry and the list first, so no registry entry is
** left pointing at a freed handler.
*/
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "plugins/plugin/handlers/handlers_private.h"
#include "plugins/plugin/plugin_private.h"
#include "system/kit/cells.h"

namespace {

// Start is driven by a table: for each row kv_pl_init_plugs creates a handler, writes the row into
// it through the named-argument setter, registers it under its class and appends it to the
// context's list. kv_pl_term_plugs undoes this by destroying the list, whose callback unregisters
// and frees the handlers, and a failed start calls it too. The handler and module callbacks in the
// table check that the plug-in is native and then forward to the shared native functions. The
// module context must exist before the start.
struct BuiltIn {
  KtNat32 plugin_class;
  const char *name;
  KtNat32 kva_tag;
  KtPlugInInitialiseFunc initialise;
  KtPlugInActionFunc enable, disable, unload;
  KtPlugInDestructorFunc destructor;
};

// Accepts null, so the callbacks can pass their plug-in on unchecked.
bool native(KtPlugIn p) noexcept { return p && p->type == KI_PLUGIN_TYPE_NATIVE; }

// The handler and module classes share this and differ just in the message number they pass as
// loaded.
KtStatus initialise_native(KtPlugIn p, void *a, void *b, KtInt32 loaded) noexcept {
  if (!native(p)) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = kv_pl_native_initialise(p, a, b);
  // Reported after success alone; on failure this function passes the status on and adds no
  // message.
  if (status == KI_STATUS_OK) kv_pl_report_text(KI_STATUS_INFO, loaded, p->name ? p->name : "Unknown");
  return status;
}

// The native entry point a handler or module plug-in's action calls.
KtStatus native_action(KtPlugIn p, KtStatus (*entry)(KtPlugIn) noexcept) noexcept {
  // The type is tested before the call, so a plug-in of another type never reaches a native entry
  // point.
  return native(p) && entry ? entry(p) : KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

KtStatus kv_pl_initialise_handler(KtPlugIn p, void *a, void *b) noexcept {
  return initialise_native(p, a, b, KI_PLUGIN_MSG_HANDLER_LOADED);
}
KtStatus kv_pl_enable_handler(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_enable); }
KtStatus kv_pl_disable_handler(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_disable); }
KtStatus kv_pl_unload_handler(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_unload); }

KtStatus kv_pl_initialise_module(KtPlugIn p, void *a, void *b) noexcept {
  return initialise_native(p, a, b, KI_PLUGIN_MSG_MODULE_LOADED);
}
KtStatus kv_pl_enable_module(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_enable); }
KtStatus kv_pl_disable_module(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_disable); }
KtStatus kv_pl_unload_module(KtPlugIn p) noexcept { return native_action(p, kv_pl_native_unload); }

namespace {

// Row order is the order of creation and registration. Null marks a callback the class does not
// have; describe writes those nulls to the handler like the other values.
const BuiltIn kBuiltIns[] = {
    {KI_PLUGIN_CLASS_SHADER, "shader", KI_PLUGIN_TAG_SHADER_PROTOTYPE, kv_pl_initialise_shader, kv_pl_enable_shader,
     kv_pl_disable_shader, kv_pl_unload_shader, kv_pl_destructor_shader},
    {KI_PLUGIN_CLASS_HANDLER, "handler", KI_PLUGIN_NO_KVA_TAG, kv_pl_initialise_handler, kv_pl_enable_handler,
     kv_pl_disable_handler, kv_pl_unload_handler, nullptr},
    {KI_PLUGIN_CLASS_MODULE, "module", KI_PLUGIN_NO_KVA_TAG, kv_pl_initialise_module, kv_pl_enable_module,
     kv_pl_disable_module, kv_pl_unload_module, nullptr},
    {KI_PLUGIN_CLASS_SHADER_EXTENSION, "shader-extension", KI_PLUGIN_TAG_SHADER_EXTENSION,
     kv_pl_initialise_shader_extension, nullptr, nullptr, nullptr, kv_pl_destructor_shader_extension},
};

template <class F>
KtData func_cell(F f) noexcept {
  return kv_cell_function(reinterpret_cast<void *>(f));
}

// The statuses are joined with |, so all the setters run even after one has failed, and the result
// is KI_STATUS_OK only if all succeeded.
KtStatus describe(KtPlugInHandler h, const BuiltIn &b) noexcept {
  const KtData cls = kv_cell_word(KI_TYPE_ENUM, b.plugin_class);
  // Serves as version and required version alike; KiPlugInHandlerSet accepts a requirement equal
  // to the engine's version.
  const KtData version = kv_cell_word(KI_TYPE_ENUM, KI_PLUGIN_ENGINE_VERSION);
  const KtData name = kv_cell_pointer(KI_TYPE_STRING, b.name);
  const KtData tag = kv_cell_word(KI_TYPE_NAT32, b.kva_tag);
  const KtData init = func_cell(b.initialise), enable = func_cell(b.enable), disable = func_cell(b.disable),
               unload = func_cell(b.unload), destructor = func_cell(b.destructor);
  return KiPlugInHandlerSetArg(h, "KVD:class", &cls) | KiPlugInHandlerSetArg(h, "KVD:version", &version) |
         KiPlugInHandlerSetArg(h, "KVD:required version", &version) | KiPlugInHandlerSetArg(h, "KVD:name", &name) |
         KiPlugInHandlerSetArg(h, "KVD:KVA tag", &tag) |
         KiPlugInHandlerSetArg(h, "KVD:initialise function", &init) |
         KiPlugInHandlerSetArg(h, "KVD:enable function", &enable) |
         KiPlugInHandlerSetArg(h, "KVD:disable function", &disable) |
         KiPlugInHandlerSetArg(h, "KVD:unload function", &unload) |
         KiPlugInHandlerSetArg(h, "KVD:destructor", &destructor);
}

// Takes h out of the registry wherever it is registered, then frees it.
KtStatus discard(KtPlugInHandler h) noexcept {
  // Searched by the class stored in the handler, which may still be 0 if describe failed.
  // Comparing the pointers keeps a different handler registered under that number in place.
  KtPlugInHandler registered = nullptr;
  if (kv_pl_handler_lookup(h->plugin_class, &registered) == KI_STATUS_OK && registered == h)
    KiPlugInHandlerSet(nullptr, h->plugin_class);
  return KiPlugInHandlerDestroy(h);
}

// Fits discard to the list's callback, which takes an untyped pointer and returns nothing.
void discard_item(void *h) { discard(static_cast<KtPlugInHandler>(h)); }

}  // namespace

// All or nothing: on failure the handlers made so far are destroyed and the first error is
// returned.
KtStatus kv_pl_init_plugs() noexcept {
  KvPlContext *c = kv_pl_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  for (const BuiltIn &b : kBuiltIns) {
    KtPlugInHandler h = KiPlugInHandlerCreate();
    if (!h) {
      // Covers the rows already done: if the third creation fails, this destroys the first two
      // handlers.
      kv_pl_term_plugs();
      return KI_STATUS_NO_MEMORY;
    }
    KtStatus status = describe(h, b);
    if (status == KI_STATUS_OK) status = KiPlugInHandlerSet(h, b.plugin_class);
    // Made only after successful registration, so a null node means either an earlier failure or
    // no memory for the node; the return below tells them apart by status.
    _gref *node = status == KI_STATUS_OK ? KiGenericReferenceCreate(h) : nullptr;
    if (!node) {
      // h is not in the list yet, so kv_pl_term_plugs would not reach it.
      discard(h);
      kv_pl_term_plugs();
      return status == KI_STATUS_OK ? KI_STATUS_NO_MEMORY : status;
    }
    // From here the list owns h. The returned head is stored because the first append starts from
    // an empty list.
    c->built_in_handlers = KiGenericReferenceAppend(c->built_in_handlers, node);
  }
  return KI_STATUS_OK;
}

// With no context or an empty list there is nothing to do, so calling it again after a stop
// succeeds.
KtStatus kv_pl_term_plugs() noexcept {
  KvPlContext *c = kv_pl_context();
  if (!c || !c->built_in_handlers) return KI_STATUS_OK;
  const KtStatus status = KiGenericReferenceDestroy(c->built_in_handlers, discard_item);
  // Cleared so that a second call does not walk freed nodes.
  c->built_in_handlers = nullptr;
  return status;
}
