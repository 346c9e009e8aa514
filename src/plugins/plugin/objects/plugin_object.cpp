/*
** Plug-in objects: creation from the free list with their defaults, use
** counts and destruction with the payload's destructor, the named "KVD:"
** arguments with the locale texts, validation against the engine version,
** and initialise, terminate, enable, disable and unload through the
** class's handler.
**
** Destroying never calls a handler's unload or terminate: only the payload
** destructor (the plug-in's own, else its class handler's) runs. Nothing
** locks: a plug-in is used from one thread at a time.
*/
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/version.h"
#include "plugins/plugin/handlers/handlers_private.h"
#include "plugins/plugin/module/plugin_bindings.h"
#include "plugins/plugin/objects/arguments.h"
#include "plugins/plugin/plugin_private.h"
#include "system/kit/text_copy.h"

namespace {

using P = _KtPlugIn;

constexpr char kLocaleKey[] = "KVD:locale_info";
constexpr KtVersion kIgnoredBits = 0xFFFu;  // validation ignores the low 12 bits of versions

const KvPlArgRow kPlugInArgs[] = {
    KV_PL_ARG("KVD:class", KI_TYPE_ENUM, P, plugin_class, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:type", KI_TYPE_ENUM, P, type, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:version", KI_TYPE_ENUM, P, version, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:required version", KI_TYPE_ENUM, P, required_version, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:contents", KI_TYPE_BITFIELD, P, contents, KvPlArgKind::kWord),
    KV_PL_ARG_HOST_ONLY("KVD:data", KI_TYPE_GENERIC_PTR, P, data),  // the destructor frees it
    KV_PL_ARG_HOST_ONLY("KVD:destructor", KI_TYPE_FUNC, P, destructor),
    KV_PL_ARG("KVD:floating point precision", KI_TYPE_NAT32, P, floating_point_precision, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:multithread support", KI_TYPE_BOOLEAN, P, multithread_support, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:KVA tag", KI_TYPE_NAT32, P, kva_tag, KvPlArgKind::kWord),
    KV_PL_ARG("KVD:handle", KI_TYPE_GENERIC_PTR, P, handle, KvPlArgKind::kReadOnly),
    KV_PL_ARG("KVD:name", KI_TYPE_STRING, P, name, KvPlArgKind::kString),
    KV_PL_ARG("KVD:supplier", KI_TYPE_STRING, P, supplier, KvPlArgKind::kString),
    KvPlArgRow{kLocaleKey, KI_TYPE_STRING, 0, 0, KvPlArgKind::kSpecial},
    KV_PL_ARG("KVD:flags", KI_TYPE_BITFIELD, P, flags, KvPlArgKind::kWord),
};

// ---- locale texts ----

// The first entry of the ring whose locale name equals locale, or null.
KvPlLocaleEntry *locale_find(_gref *list, const char *locale) noexcept {
  if (!list) return nullptr;
  _gref *node = list->next;  // the ring's first
  do {
    auto *entry = static_cast<KvPlLocaleEntry *>(node->item);
    if (std::strcmp(entry->locale, locale) == 0) return entry;
    node = node->next;
  } while (node != list->next);
  return nullptr;
}

void locale_free(void *item) {
  auto *entry = static_cast<KvPlLocaleEntry *>(item);
  KiDeallocate(entry->locale);
  KiDeallocate(entry->text);
  KiDeallocate(entry);
}

KtStatus locale_get(KtPlugIn p, const KtData *in, KtData *out) noexcept {
  if (!in || !in->value.str) return KI_STATUS_BAD_ARGUMENT;
  const KvPlLocaleEntry *entry = locale_find(p->locale_texts, in->value.str);
  if (!entry) return KI_STATUS_FAIL;
  out->type = KI_TYPE_STRING;
  std::memset(&out->value, 0, sizeof out->value);
  out->value.str = entry->text;
  return KI_STATUS_OK;
}

KtStatus locale_set(KtPlugIn p, const KtData *in, const KtData *value) noexcept {
  if (!in || !in->value.str || !value->value.str) return KI_STATUS_BAD_ARGUMENT;
  char *text = kv_ss_text_copy(value->value.str);
  if (!text) return KI_STATUS_NO_MEMORY;
  if (KvPlLocaleEntry *entry = locale_find(p->locale_texts, in->value.str)) {
    KiDeallocate(entry->text);
    entry->text = text;
    return KI_STATUS_OK;
  }
  auto *entry = static_cast<KvPlLocaleEntry *>(KiAllocate(sizeof(KvPlLocaleEntry)));
  _gref *node = entry ? KiGenericReferenceCreate(entry) : nullptr;
  char *locale = node ? kv_ss_text_copy(in->value.str) : nullptr;
  if (!locale) {
    if (node) KiGenericReferenceDestroy(node, nullptr);
    KiDeallocate(entry);
    KiDeallocate(text);
    return KI_STATUS_NO_MEMORY;
  }
  entry->locale = locale;
  entry->text = text;
  p->locale_texts = KiGenericReferenceAppend(p->locale_texts, node);
  return KI_STATUS_OK;
}

// ---- the handler's actions ----

using Action = KtPlugInActionFunc _KtPlugInHandler::*;

KtStatus act(KtPlugIn p, Action which) noexcept {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KtPlugInHandler h = KiPlugInHandlerGet(p->plugin_class);
  if (!h) return KI_STATUS_FAIL;
  if (!h->enabled || !(h->*which)) return KI_STATUS_OK;
  return (h->*which)(p);
}

}  // namespace

extern "C" {

KtPlugIn KiPlugInCreate(void) noexcept {
  KvPlContext *c = kv_pl_context();
  auto *p = c ? static_cast<KtPlugIn>(KiFreeListAllocate(c->plugins)) : nullptr;
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->plugin_class = KI_PLUGIN_CLASS_NONE;
  p->kva_tag = KI_PLUGIN_NO_KVA_TAG;
  p->use_count = 1;
  return p;
}

KtStatus KvPlugInIncrementUseCount(KtPlugIn plugin) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  ++plugin->use_count;
  return KI_STATUS_OK;
}

KtStatus KiPlugInDestroy(KtPlugIn plugin) noexcept {
  KvPlContext *c = kv_pl_context();
  if (!plugin || !c) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->use_count > 0 && plugin->use_count-- > 1) return KI_STATUS_OK;  // still held
  KtStatus status = KI_STATUS_OK;
  if (plugin->data) {
    KtPlugInDestructorFunc destructor = plugin->destructor;
    if (!destructor)
      if (KtPlugInHandler h = KiPlugInHandlerGet(plugin->plugin_class)) destructor = h->destructor;
    if (destructor) status = destructor(plugin, plugin->data);
  }
  if (plugin->handle) {
    kv_plugin_close_library(plugin->handle);
    plugin->handle = nullptr;
  }
  if (plugin->unknown_archive_data) {
    using DestroyUnknown = KtStatus (*)(void *) noexcept;
    if (auto destroy = kv_pl_bound<DestroyUnknown>(&KvPlContext::kva, KV_PL_KVA_DESTROY_UNKNOWN_DATA))
      status |= destroy(plugin->unknown_archive_data);
  }
  KiDeallocate(plugin->name);
  KiDeallocate(plugin->supplier);
  status |= KiGenericReferenceDestroy(plugin->locale_texts, locale_free);
  return status | KiFreeListDeallocate(c->plugins, plugin);
}

KtStatus KiPlugInGetArg(KtPlugIn plugin, const char *key, const KtData *in, KtData *out) noexcept {
  if (!plugin || !key || !out) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  const KvPlArgRow *row = kv_pl_arg_find(kPlugInArgs, key, &status);
  if (!row) return status;
  if (row->kind == KvPlArgKind::kSpecial) return locale_get(plugin, in, out);
  kv_pl_arg_read(*row, plugin, out);
  return KI_STATUS_OK;
}

KtStatus KiPlugInSetArg(KtPlugIn plugin, const char *key, const KtData *in, const KtData *value) noexcept {
  if (!plugin || !key || !value) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status;
  const KvPlArgRow *row = kv_pl_arg_find(kPlugInArgs, key, &status);
  if (!row) return status;
  if (row->kind == KvPlArgKind::kSpecial) return locale_set(plugin, in, value);
  return kv_pl_arg_write(*row, plugin, value);
}

KtStatus KiPlugInValidate(KtPlugIn plugin, KtNat32 *validity) noexcept {
  if (!plugin || !validity) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 v = KI_PLUGIN_VALID;
  const KtVersion current = KiVersionCurrent();
  if ((plugin->required_version & ~kIgnoredBits) > (current & ~kIgnoredBits)) {
    const char *name = plugin->name ? plugin->name : "Unknown";
    kv_pl_report_text(KI_STATUS_WARNING, KI_PLUGIN_MSG_NEEDS_NEWER, name);
    KiDiagnosticBegin(KI_STATUS_WARNING, KI_PLUGIN_MSG_VERSIONS, KI_MODULE_PLUGIN);
    KiDiagnosticNat32(plugin->required_version);
    KiDiagnosticNat32(current);
    KiDiagnosticEnd();
    kv_pl_notify_texts(KI_PLUGIN_EVENT_NEEDS_NEWER, name);
    v |= KI_PLUGIN_NEEDS_NEWER_ENGINE;
  }
  *validity = v;
  return KI_STATUS_OK;
}

KtStatus KiPlugInInitialise(KtPlugIn plugin, void *a, void *b) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  KtPlugInHandler h = nullptr;
  const KtStatus found = kv_pl_handler_lookup(plugin->plugin_class, &h);
  if (found != KI_STATUS_OK && found != KI_STATUS_FAIL) return found;
  if (!h || !h->enabled || !h->initialise) return KI_STATUS_OK;
  const KtStatus status = h->initialise(plugin, a, b);
  if (status == KI_STATUS_OK) plugin->initialised = 1;
  return status;
}

KtStatus KiPlugInTerminate(KtPlugIn plugin) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  plugin->initialised = 0;
  return KI_STATUS_OK;
}

KtStatus KvPlugInEnable(KtPlugIn plugin) noexcept { return act(plugin, &_KtPlugInHandler::enable); }
KtStatus KvPlugInDisable(KtPlugIn plugin) noexcept { return act(plugin, &_KtPlugInHandler::disable); }
KtStatus KvPlugInUnload(KtPlugIn plugin) noexcept { return act(plugin, &_KtPlugInHandler::unload); }

}  // extern "C"

KtStatus kv_pl_bytecode_set_arg(KtPlugIn plugin, const char *key, const KtData *in, const KtData *value) noexcept {
  const KtStatus allowed = kv_pl_arg_bytecode_check(kPlugInArgs, key, in, value, true);
  return allowed != KI_STATUS_OK ? allowed : KiPlugInSetArg(plugin, key, in, value);
}

KtStatus kv_pl_bytecode_get_arg(KtPlugIn plugin, const char *key, const KtData *in, KtData *out) noexcept {
  const KtStatus allowed = kv_pl_arg_bytecode_check(kPlugInArgs, key, in, nullptr, false);
  return allowed != KI_STATUS_OK ? allowed : KiPlugInGetArg(plugin, key, in, out);
}
