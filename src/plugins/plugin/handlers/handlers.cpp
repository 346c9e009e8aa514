/*
** Class handlers: their records (free list 0x940002), named arguments, the
** registry from class number to handler and class enabling.
**
** The registry is a binary tree in the module context keyed by class + 1
** (the tree takes no key 0, and class 0 is a handler's default); it never
** owns the handlers it lists, so replacing or removing one leaves it to
** its owner. Unprotected: changed from one thread at a time.
*/
#include <cstring>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "plugins/plugin/handlers/handlers_private.h"
#include "plugins/plugin/module/plugin_bindings.h"
#include "plugins/plugin/objects/arguments.h"
#include "plugins/plugin/plugin_private.h"

namespace {

using H = _KtPlugInHandler;

// Ties each key to its type and its field in the handler record. The getter, the setter and the
// bytecode setter all search these rows, so a new argument needs one row here and no new code in
// the three functions.
const KvPlArgRow kHandlerArgs[] = {
    KV_PL_ARG("KVD:class", KI_TYPE_ENUM, H, plugin_class, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:version", KI_TYPE_ENUM, H, version, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:required version", KI_TYPE_ENUM, H, required_version, KvPlArgKind::kWord),
    KV_PL_ARG_HOST_ONLY("KVD:data", KI_TYPE_GENERIC_PTR, H, data),  // its owner's
    KV_PL_ARG_HOST_ONLY("KVD:initialise function", KI_TYPE_FUNC, H, initialise),
    KV_PL_ARG_HOST_ONLY("KVD:enable function", KI_TYPE_FUNC, H, enable),
    KV_PL_ARG_HOST_ONLY("KVD:disable function", KI_TYPE_FUNC, H, disable),
    KV_PL_ARG_HOST_ONLY("KVD:unload function", KI_TYPE_FUNC, H, unload),
    KV_PL_ARG_HOST_ONLY("KVD:destructor", KI_TYPE_FUNC, H, destructor),
    KV_PL_ARG("KVD:floating point precision", KI_TYPE_NAT32, H, floating_point_precision, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:multithread support", KI_TYPE_BOOLEAN, H, multithread_support, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:name", KI_TYPE_STRING, H, name, KvPlArgKind::kString),
    KV_PL_ARG_HOST_ONLY("KVD:KVA tag", KI_TYPE_NAT32, H, kva_tag),  // archives pick the payload's element by it
};

// Widened before the addition: on a 64-bit platform class 0xFFFFFFFF gives key 0x100000000 and
// does not wrap to the forbidden 0. Class 0 gives key 1.
uintptr_t key_of(KtNat32 plugin_class) noexcept { return uintptr_t(plugin_class) + 1; }

// A registry failure: the warning, the event, and the failure ORed with the event's status.
KtStatus registry_failure(KtStatus failure, KtInt32 message, KtNat32 event, KtNat32 plugin_class) noexcept {
  // The warning goes out before the event. KiPlugInClassEnable passes KI_STATUS_OK as its failure,
  // so there the result is the event's status alone.
  kv_pl_report_nat32(KI_STATUS_WARNING, message, plugin_class);
  return failure | kv_pl_notify_nat32(event, plugin_class);
}

}  // namespace

// *handler is null whenever the status is not KI_STATUS_OK, which lets KiPlugInHandlerGet ignore
// the status.
KtStatus kv_pl_handler_lookup(KtNat32 plugin_class, KtPlugInHandler *handler) noexcept {
  *handler = nullptr;
  KvPlContext *c = kv_pl_context();
  if (!c) return KI_STATUS_FAIL;
  void *data = nullptr;
  const KtStatus status = KiBinaryTreeGetData(c->registry, key_of(plugin_class), &data);
  if (status == KI_STATUS_OK) *handler = static_cast<KtPlugInHandler>(data);
  return status;
}

extern "C" {

// Returns null without a module context or a free record. The new handler is not registered; that
// takes KiPlugInHandlerSet.
KtPlugInHandler KiPlugInHandlerCreate(void) noexcept {
  KvPlContext *c = kv_pl_context();
  auto *h = c ? static_cast<KtPlugInHandler>(KiFreeListAllocate(c->handlers)) : nullptr;
  if (!h) return nullptr;
  // Zeroing leaves the name and the callbacks null and the class and required version 0, so a
  // value not set later reads as absent.
  std::memset(h, 0, sizeof *h);
  h->enabled = 1;
  h->kva_tag = KI_PLUGIN_NO_KVA_TAG;
  return h;
}

// Does not look at the registry. A registered handler must be taken out first, or the tree would
// go on pointing at a freed record.
KtStatus KiPlugInHandlerDestroy(KtPlugInHandler handler) noexcept {
  KvPlContext *c = kv_pl_context();
  if (!handler || !c) return KI_STATUS_BAD_ARGUMENT;
  // The name is the handler's own allocation; the block behind "KVD:data" stays with its owner.
  KiDeallocate(handler->name);
  return KiFreeListDeallocate(c->handlers, handler);
}

KtStatus KiPlugInHandlerGetArg(KtPlugInHandler handler, const char *key, KtData *out) noexcept {
  if (!handler || !key || !out) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  // The search sets status whether or not a row is found, so an unknown key returns its error and
  // leaves *out alone.
  const KvPlArgRow *row = kv_pl_arg_find(kHandlerArgs, key, &status);
  if (row) kv_pl_arg_read(*row, handler, out);
  return status;
}

KtStatus KiPlugInHandlerSetArg(KtPlugInHandler handler, const char *key, const KtData *value) noexcept {
  if (!handler || !key || !value) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  const KvPlArgRow *row = kv_pl_arg_find(kHandlerArgs, key, &status);
  // Without a row nothing is written and the search's status is the answer.
  return row ? kv_pl_arg_write(*row, handler, value) : status;
}

// A null handler unregisters the class; any other handler is registered under it, replacing the
// present one. Failures are reported as a warning and an event as well as by the status.
KtStatus KiPlugInHandlerSet(KtPlugInHandler handler, KtNat32 plugin_class) noexcept {
  KvPlContext *c = kv_pl_context();
  void *old = nullptr;
  if (!handler) {
    if (!c) return registry_failure(KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_MSG_UNREGISTER_FAILED,
                                    KI_PLUGIN_EVENT_UNREGISTER_FAILED, plugin_class);
    // Looked up before the removal, so that unregistering an empty class succeeds quietly and does
    // not end in a warning.
    KtStatus status = KiBinaryTreeGetData(c->registry, key_of(plugin_class), &old);
    if (status == KI_STATUS_FAIL) return KI_STATUS_OK;  // nothing registered
    if (status == KI_STATUS_OK) status = KiBinaryTreeRemove(c->registry, key_of(plugin_class));
    if (status == KI_STATUS_OK) return KI_STATUS_OK;
    return registry_failure(status, KI_PLUGIN_MSG_UNREGISTER_FAILED, KI_PLUGIN_EVENT_UNREGISTER_FAILED, plugin_class);
  }
  // A handler made for one class is refused under another, while one of KI_PLUGIN_CLASS_ANY may go
  // under any number. A required version above the engine's is refused; an equal one passes.
  const bool accepted = c && handler->required_version <= KI_PLUGIN_ENGINE_VERSION &&
                        (handler->plugin_class == KI_PLUGIN_CLASS_ANY || handler->plugin_class == plugin_class);
  KtStatus status = accepted ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  if (accepted) {
    status = KiBinaryTreeGetData(c->registry, key_of(plugin_class), &old);
    // The old entry has to leave before the insert, as both use the same key.
    if (status == KI_STATUS_OK) status = KiBinaryTreeRemove(c->registry, key_of(plugin_class));  // replaced, not destroyed
    else if (status == KI_STATUS_FAIL) status = KI_STATUS_OK;
    if (status == KI_STATUS_OK) status = KiBinaryTreeInsert(c->registry, key_of(plugin_class), handler);
  }
  if (status == KI_STATUS_OK) return KI_STATUS_OK;
  return registry_failure(status, KI_PLUGIN_MSG_REGISTER_REFUSED, KI_PLUGIN_EVENT_REGISTER_REFUSED, plugin_class);
}

// Gives null for a class without a handler, with no warning or event.
KtPlugInHandler KiPlugInHandlerGet(KtNat32 plugin_class) noexcept {
  KtPlugInHandler handler;
  kv_pl_handler_lookup(plugin_class, &handler);
  return handler;
}

// The flag is kept on the handler, not on the class: registering another handler brings that
// handler's own flag, which is 1 from creation.
KtStatus KiPlugInClassEnable(KtNat32 plugin_class, KtBoolean enabled) noexcept {
  if (KtPlugInHandler handler = KiPlugInHandlerGet(plugin_class)) {
    handler->enabled = enabled;
    return KI_STATUS_OK;
  }
  return registry_failure(KI_STATUS_OK, KI_PLUGIN_MSG_NO_CLASS_HANDLER, KI_PLUGIN_EVENT_NO_CLASS_HANDLER, plugin_class);
}

}  // extern "C"

KtStatus kv_pl_bytecode_handler_set_arg(KtPlugInHandler handler, const char *key, const KtData *value) noexcept {
  // The check comes first, so a refused argument leaves the handler unchanged; an allowed one
  // takes the same path as a call from the host.
  const KtStatus allowed = kv_pl_arg_bytecode_check(kHandlerArgs, key, nullptr, value, true);
  return allowed != KI_STATUS_OK ? allowed : KiPlugInHandlerSetArg(handler, key, value);
}
