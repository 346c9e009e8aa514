/*
** Installing plug-ins: the plug-ins of a native bundle or an archive file
** from anywhere on disk, and archive plug-in objects the engine already
** holds. Each install asks the policy first (events 4 and 5), then copies
** or writes the plug-in's file into the plug-ins folder under a name built
** from its supplier, name and version with every unsafe character
** replaced, places the description in the list and loads it.
**
** A plug-in object stays the caller's until a description in the list
** holds it. Main thread only.
*/
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/memory.h"
#include "ki/plugin_files.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"

namespace {

// Drops quotes and turns every byte other than a letter, a digit, "_" and "." into "_".
std::string kv_pn_file_name_do_correct_characters(const std::string &name) {
  std::string out;
  for (const unsigned char ch : name) {
    if (ch == '\'' || ch == '"') continue;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                       ch == '.';
    out += plain ? static_cast<char>(ch) : '_';
  }
  return out;
}

std::string formatted(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The file name a plug-in gets in the plug-ins folder.
std::string install_file_name(KtPlugInDesc d, const char *source) {
  const char *supplier = d->supplier_made_up || !d->supplier ? "unknown" : d->supplier;
  const char *name = d->name ? d->name : "unknown";
  std::string file;
  if (d->type != KI_PLUGIN_TYPE_ARCHIVE) {
    const char *slash = source ? std::strrchr(source, '/') : nullptr;
    file = formatted("%s_0x%08x_%s", supplier, d->version, slash ? slash + 1 : source ? source : "unknown");
  } else {
    KtData handler_name = kv_cell_string(nullptr);
    KtPlugInHandler h = KiPlugInHandlerGet(d->plugin_class);
    if (h && KiPlugInHandlerGetArg(h, "KVD:name", &handler_name) == KI_STATUS_OK && handler_name.value.str &&
        *handler_name.value.str)
      file = formatted("%s_%s_%s_0x%08x.kvp", handler_name.value.str, supplier, name, d->version);
    else
      file = formatted("0x%04x_%s_%s_0x%08x.kvp", d->plugin_class, supplier, name, d->version);
  }
  return kv_pn_file_name_do_correct_characters(file);
}

// Puts the plug-in's file into the plug-ins folder and names the description after it.
KtStatus place_file(KtPlugInDesc d, const char *source) noexcept {
  try {
    const std::string name = install_file_name(d, source);
    char *path = kv_pn_build_full_file_path(kv_pn_directory(), name.c_str());
    if (!path) return KI_STATUS_NO_MEMORY;
    KtStatus s = d->type == KI_PLUGIN_TYPE_ARCHIVE ? KvPlugInSaveToArchiveFile(path, d->plugin)
                                                   : kv_plgman_copy_file(source, path);
    KiDeallocate(path);
    if (s == KI_STATUS_OK) s = kv_pn_desc_set_file_name(d, name.c_str());
    return s;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtNat32 install_kind(const KtData &answer) noexcept {
  return answer.value.n32 ? answer.value.n32 : KI_PLUGINS_INSTALL_ENABLED;
}

// Asks the policy, places the file and the description; *out the
// description when the list now holds it. The plug-in stays the caller's otherwise.
KtStatus install_described(_KtPlugInsList *list, KtPlugInDesc d, KtNat32 event, const char *source,
                           KtPlugInDesc *out) noexcept {
  KtData answer = kv_cell_enum(0);
  if (kv_pn_plugins_list_find_the_same_plugin(list, d) || !kv_pn_policy_call(event, d, nullptr, &answer)) {
    kv_pn_plugin_desc_discard(d);
    return KI_STATUS_OK;
  }
  KtStatus s = place_file(d, source);
  KtNat32 added = 0;
  if (s == KI_STATUS_OK) s = pn_install_plugin(list, d, install_kind(answer), &added);
  if (added) *out = d;
  else kv_pn_plugin_desc_discard(d);
  return s;
}

_KtPlugInsList *active_list(KtStatus *s) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !c->active) return nullptr;
  *s = kv_pn_plugins_list_create_if_necessary(&c->list);
  return *s == KI_STATUS_OK ? c->list : nullptr;
}

KtStatus append_out(_KtPlugInDescRef **out, KtPlugInDesc d) noexcept {
  if (!out) return KI_STATUS_OK;
  _KtPlugInDescRef *node = KiPlugInDescReferenceCreate(d);
  if (!node) return KI_STATUS_NO_MEMORY;
  *out = KiPlugInDescReferenceAppend(*out, node);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_pn_plugins_list_install_plugin_from_file(_KtPlugInsList *list, KtPlugIn plugin, const char *source,
                                                     KtPlugInDesc *out) noexcept {
  *out = nullptr;
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  KtPlugInDesc d = nullptr;
  KtStatus s = kv_pn_plugin_desc_build_for_plugin(&d, plugin, source);
  if (!d) return s;
  s = kv_pn_desc_set_file_name(d, source);
  if (s != KI_STATUS_OK) {
    kv_pn_plugin_desc_discard(d);
    return s;
  }
  return install_described(list, d, KI_PLUGINS_EVENT_INSTALL_FROM_FILE, source, out);
}

KtStatus kv_pn_plugins_list_install_archive_plugin(_KtPlugInsList *list, KtPlugIn plugin, KtPlugInDesc *out) noexcept {
  *out = nullptr;
  KtPlugInDesc d = nullptr;
  const KtStatus s = kv_pn_plugin_desc_build_for_plugin(&d, plugin, nullptr);
  if (!d) return s;
  const KtStatus installed = install_described(list, d, KI_PLUGINS_EVENT_INSTALL_PLUGIN, nullptr, out);
  if (*out) KvPlugInIncrementUseCount(plugin);  // the caller and the description both hold it
  return installed;
}

extern "C" {

KtStatus KiPlugInsInstallFromFile(const char *path, KtNat32 kind, _KtPlugInDescRef **out) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!path || kind > 3 || !c || !c->active) return KI_STATUS_BAD_ARGUMENT;
  if (out) {
    KiPlugInDescReferenceDestroy(*out, KI_FALSE);
    *out = nullptr;
  }
  if (kind == 0)
    kind = kv_pn_file_name_has_this_extension(path, ".kva") || kv_pn_file_name_has_this_extension(path, ".kvp") ? 2 : 1;
  const char *slash = std::strrchr(path, '/');
  const char *file = slash ? slash + 1 : path;
  if (kind == 1) {
    KtPlugIn p = nullptr;
    KtStatus s = KvPlugInCreateFromNativeLibrary(path, const_cast<char *>(file), &p);
    if (s != KI_STATUS_OK || !p) return s;
    _KtPlugInsList *list = active_list(&s);
    if (!list) return KI_STATUS_NO_MEMORY | KiPlugInDestroy(p);
    KtPlugInDesc d = nullptr;
    s = kv_pn_plugins_list_install_plugin_from_file(list, p, path, &d);
    if (!d) return s | KiPlugInDestroy(p);
    if (out && append_out(out, d) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
    return kv_pn_plugins_list_load_plugin(list, d);
  }
  _gref *plugins = nullptr;
  const KtStatus read = KvPlugInCreateFromMultiArchiveFile(path, const_cast<char *>(file), &plugins);
  if (!plugins) return read;
  KtStatus s = KI_STATUS_OK;
  _KtPlugInsList *list = active_list(&s);
  if (!list) return read | KI_STATUS_NO_MEMORY | KiPlugInReferenceDestroy(plugins, KI_TRUE);
  KtStatus result = read;
  _gref *node = plugins;
  do {
    node = node->next;
    auto p = static_cast<KtPlugIn>(node->item);
    if (!p) continue;
    KtPlugInDesc d = nullptr;
    s = kv_pn_plugins_list_install_plugin_from_file(list, p, path, &d);
    if (d) {
      node->item = nullptr;  // the description's now, with the node's use
      s |= kv_pn_plugins_list_load_plugin(list, d) | append_out(out, d);
    } else {
      s |= KI_STATUS_WARNING;  // not installed
    }
    if (s != KI_STATUS_OK) {
      if (d) {
        kv_pn_plugin_desc_destroy_plugin_object(d);  // installed, not loaded
        d->state = (d->state & ~KI_PLUGIN_DESC_LOAD_MASK) | KI_PLUGIN_DESC_NOT_LOADED;
      }
      if (KI_FAILED(s)) {
        result |= s;
        break;
      }
    }
  } while (node != plugins);
  return result | KiPlugInReferenceDestroy(plugins, KI_TRUE);  // the plug-ins not taken
}

KtStatus KiPlugInsInstallPlugIn(KtPlugIn plugin, KtPlugInDesc *out) noexcept {
  KvPnContext *c = kv_pn_context();
  if (out) *out = nullptr;
  if (!plugin || !c || !c->active) return KI_STATUS_BAD_ARGUMENT;
  KtData type = kv_cell_enum(0);
  KtStatus s = KiPlugInGetArg(plugin, "KVD:type", nullptr, &type);
  if (s != KI_STATUS_OK) return s;
  if (type.value.n32 != KI_PLUGIN_TYPE_ARCHIVE) return KI_STATUS_NOT_SUPPORTED;
  if (kv_pn_plugins_list_find_plugin(c->list, plugin)) return KI_STATUS_BAD_ARGUMENT;
  _KtPlugInsList *list = active_list(&s);
  if (!list) return s;
  KtPlugInDesc placed = nullptr;
  s = kv_pn_plugins_list_install_archive_plugin(list, plugin, &placed);
  if (!placed || s != KI_STATUS_OK) return s;
  if (out) *out = placed;
  return kv_pn_plugins_list_load_plugin(list, placed);
}

}  // extern "C"
