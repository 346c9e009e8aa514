/*
** The passes that keep the plug-ins list in step with the plug-ins folder
** and bring enabled plug-ins into the engine: the scan, the sweep of
** vanished files, the suspects of a failed last load, the deletions and
** moves left for a new start, the start-of-session pass, loading one
** description and the load pass that picks one version of each plug-in.
**
** Native code is not opened by default: a scan opens a bundle that the
** list does not already describe only when the application has set a
** policy, which is then asked about it (event 2); without one the bundle
** is reported and left alone. Paths read from the configuration are
** deleted or moved only inside the plug-ins and archived folders. Main
** thread only.
*/
#include <algorithm>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/plugin_files.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kKeep = 0xFFFu;  // origin, load and disposition fields
constexpr KtStatus kLoadFailed = KI_STATUS_WARNING;  // a load failure that only the state explains

KtNat32 disposition(KtPlugInDesc d) noexcept { return d->state & KI_PLUGIN_DESC_DISPOSITION_MASK; }
bool loaded(KtPlugInDesc d) noexcept { return (d->state & KI_PLUGIN_DESC_LOAD_MASK) == KI_PLUGIN_DESC_LOADED; }

void set_reason(KtPlugInDesc d, KtNat32 reason, bool last_session) noexcept {
  d->state = (d->state & kKeep) | reason;
  if (last_session) d->last_session_state = d->state;
}

bool has_policy() noexcept {
  KvPnContext *c = kv_pn_context();
  return c && c->policy;
}

KtStatus make_plugin(KtNat32 kind, const char *path, KtPlugIn *p) noexcept {
  *p = nullptr;
  return kind == 1 ? KvPlugInCreateFromNativeLibrary(path, nullptr, p) : KvPlugInCreateFromArchiveFile(path, nullptr, p);
}

// Scans one folder for one kind; the disposition is enabled for the
// plug-ins folder and archived for the archived folder.
KtStatus pn_find_plugin_files(_KtPlugInsList *list, const char *folder, KtNat32 kind, KtNat32 disp, bool ask) noexcept {
  char *path = nullptr;
  void *listing = kv_plgman_get_first_file(folder, kind, &path);
  if (!listing) return KI_STATUS_OK;
  KtStatus result = KI_STATUS_OK;
  for (; path && result == KI_STATUS_OK; KiDeallocate(path), path = kv_plgman_get_next_file(listing, folder, kind)) {
    // New native code runs only with the application's say.
    const bool described = kv_pn_plugins_list_find_placed_in_file(list, path, nullptr) != nullptr;
    if (kind == 1 && !described && !has_policy()) {
      kv_pn_report(KI_STATUS_WARNING, KI_PLUGINS_MSG_NATIVE_NOT_OPENED, path);
      continue;
    }
    KtPlugIn p = nullptr;
    const KtStatus made = make_plugin(kind, path, &p);
    if (KI_FAILED(made) && (made & KI_STATUS_PLUGIN_REFUSED) != KI_STATUS_PLUGIN_REFUSED) result |= made;
    if (!p) continue;
    KtPlugInDesc d = nullptr;
    KtStatus s = kv_pn_plugin_desc_build_for_plugin(&d, p, path);
    if (!d) {
      result |= s;
      KiPlugInDestroy(p);
      continue;
    }
    s = kv_pn_desc_set_file_name(d, path);
    d->state = (d->state & ~KI_PLUGIN_DESC_DISPOSITION_MASK) | disp;
    KtNat32 added = 0;
    if (s == KI_STATUS_OK) {
      const bool in_archive = disp == KI_PLUGIN_DESC_ARCHIVED;
      KtNat32 install = in_archive ? KI_PLUGINS_INSTALL_ARCHIVED : KI_PLUGINS_INSTALL_ENABLED;
      KtPlugInDesc same = kv_pn_plugins_list_find_the_same_plugin(list, d);
      // A file replaced under the same name: its old descriptions go.
      while (KtPlugInDesc old = kv_pn_plugins_list_find_placed_in_file(list, d->file_name, same)) {
        if (!kv_pn_plugins_list_detach(list, old)) break;
        kv_pn_plugin_desc_destroy(old);
      }
      if (!same) {
        bool agreed = true;
        if (ask || kind == 1) {
          KtData answer = kv_cell_enum(0);
          agreed = kv_pn_policy_call(KI_PLUGINS_EVENT_NEW_FILE, d, nullptr, &answer) != 0;
          if (agreed && !in_archive && answer.value.n32) install = answer.value.n32;
        }
        if (agreed) s = pn_install_plugin(list, d, install, &added);
      }
    }
    if (!added) kv_pn_plugin_desc_destroy(d);  // with its plug-in
    result |= s;
  }
  KiDeallocate(path);
  kv_plgman_close_dir(listing);
  return result;
}

KtInt32 file_is_missing(KtPlugInDesc d) noexcept {
  char *path = kv_pn_desc_get_full_file_path(d);
  const bool missing = path && !kv_pn_file_exists(path);
  KiDeallocate(path);
  return missing ? 1 : 0;
}

KtInt32 is_pending_archive(KtPlugInDesc d) noexcept { return disposition(d) == KI_PLUGIN_DESC_ARCHIVE_PENDING; }
KtInt32 is_removed(KtPlugInDesc d) noexcept { return disposition(d) == KI_PLUGIN_DESC_REMOVED; }

// The descriptions a filter keeps, as an array; empty when memory runs out.
std::vector<KtPlugInDesc> matching(_KtPlugInsList *list, KtNat32 mask, KtPlugInDescFilter filter) noexcept {
  _KtPlugInDescRef *found = nullptr;
  std::vector<KtPlugInDesc> all;
  kv_pn_plugins_list_generic_find(list, mask, nullptr, KI_PLUGINS_FIND_ANY_CLASS, nullptr, 0, filter, 0, 0xFFFFFFFFu,
                                  &found);
  try {
    if (_KtPlugInDescRef *node = found) do {
        node = node->next;
        all.push_back(node->desc);
      } while (node != found);
  } catch (...) {
    all.clear();
  }
  KiPlugInDescReferenceDestroy(found, KI_FALSE);
  return all;
}

// The reason a description of mark dm loses with against a rival of mark cm.
KtNat32 losing_reason(KtPlugInDesc d, KtPlugInDesc rival) noexcept {
  const KtNat32 by_version =
      rival->version > d->version ? KI_PLUGIN_REASON_NEWER_VERSION : KI_PLUGIN_REASON_OTHER_VERSION_LOADED;
  if (rival->load_mark == 4) return d->load_mark == 4 ? KI_PLUGIN_REASON_NEWER_VERSION : KI_PLUGIN_REASON_NONE;
  if (rival->load_mark == 3) return d->load_mark == 4 ? by_version : KI_PLUGIN_REASON_NEWER_VERSION;
  return by_version;  // loaded before the pass
}

// The order of the load pass: candidates first, then by class, type,
// supplier, name, preference and version.
bool load_order(KtPlugInDesc a, KtPlugInDesc b) noexcept {
  const bool ca = a->load_mark >= 3, cb = b->load_mark >= 3;
  if (ca != cb) return ca;
  if (a->plugin_class != b->plugin_class) return a->plugin_class > b->plugin_class;
  const bool na = a->type == KI_PLUGIN_TYPE_NATIVE, nb = b->type == KI_PLUGIN_TYPE_NATIVE;
  if (na != nb) return na;
  if (int s = kv_pn_safe_compare_strings(a->supplier, b->supplier)) return s < 0;
  if (int n = kv_pn_safe_compare_strings(a->name, b->name)) return n < 0;
  if (ca && a->load_mark != b->load_mark) return a->load_mark < b->load_mark;
  return a->version > b->version;
}

KtPlugInDesc loaded_rival(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  try {
    for (KtPlugInDesc other : kv_pn_plugins_list_array(list))
      if (other != d && loaded(other) && kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(other, d))
        return other;
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

KtStatus kv_pn_plugins_list_scan_plugins_dir(_KtPlugInsList *list, bool ask) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !list) return KI_STATUS_BAD_ARGUMENT;
  const char *folder = kv_pn_directory();
  kv_pn_report(KI_STATUS_INFO, KI_PLUGINS_MSG_SCANNING, folder);
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 kind = 1; kind <= 3; ++kind) s |= pn_find_plugin_files(list, folder, kind, KI_PLUGIN_DESC_ENABLED, ask);
  for (KtNat32 kind = 1; kind <= 3; ++kind)
    s |= pn_find_plugin_files(list, c->archived_path, kind, KI_PLUGIN_DESC_ARCHIVED, ask);
  return s;
}

KtStatus kv_pn_plugins_list_sweep_out_plugins_with_missing_files(_KtPlugInsList *list) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtPlugInDesc d : matching(list, KI_PLUGIN_DESC_NOT_LOADED, file_is_missing))
    if (kv_pn_plugins_list_detach(list, d)) s |= kv_pn_plugin_desc_destroy(d);
  return s;
}

KtStatus kv_pn_plugins_list_process_suspected_plugins(_KtPlugInsList *list) noexcept {
  _KtPlugInDescRef *suspects = nullptr;
  const KtInt32 n = kv_pn_plugins_list_generic_find(list, KI_PLUGIN_DESC_ENABLED, nullptr, KI_PLUGINS_FIND_ANY_CLASS,
                                                    nullptr, 0, nullptr, 2, 0x400BFFFu, &suspects);
  if (n > 0 && kv_pn_policy_call(KI_PLUGINS_EVENT_SUSPECTS, nullptr, suspects, nullptr)) {
    _KtPlugInDescRef *node = suspects;
    do {
      node = node->next;
      node->desc->state = (node->desc->state & 0xFu) | KI_PLUGIN_REASON_SUSPECTED | KI_PLUGIN_DESC_SUSPENDED;
    } while (node != suspects);
  }
  return KiPlugInDescReferenceDestroy(suspects, KI_FALSE);
}

KtStatus kv_pn_plugins_list_process_pending_files(_KtPlugInsList *list) noexcept {
  if (!list) return KI_STATUS_OK;
  constexpr KtStatus kReported = 0x554u;  // a plain file failure (2) is not reported
  KtStatus result = KI_STATUS_OK;
  auto note = [&result](KtStatus s) {
    if (s & kReported) result |= s;
  };
  for (KtPlugInDesc d : matching(list, KI_PLUGINS_FIND_ANY_STATE, is_pending_archive)) {
    const KtStatus moved = kv_pn_move_desc_file(d, true);
    note(moved);
    if (moved != KI_STATUS_OK) continue;
    if (kv_pn_string_list_remove(list->archiving, d->file_name) == KI_STATUS_OK)
      d->state = (d->state & ~KI_PLUGIN_DESC_DISPOSITION_MASK) | KI_PLUGIN_DESC_ARCHIVED;
  }
  while (const char *first = kv_pn_string_list_get_first(list->archiving)) {
    note(kv_pn_move_file(first, true));  // refused when it is no bare name of the folder
    kv_pn_string_list_remove(list->archiving, first);
  }
  for (KtPlugInDesc d : matching(list, KI_PLUGINS_FIND_ANY_STATE, is_removed)) {
    if (!kv_pn_plugins_list_detach(list, d)) continue;
    char *path = kv_pn_desc_get_full_file_path(d);
    if (path) note(kv_pn_remove_confined(path));
    KiDeallocate(path);
    note(kv_pn_plugin_desc_destroy(d));
  }
  while (const char *first = kv_pn_string_list_get_first(list->removal)) {
    kv_pn_remove_confined(first);  // failures ignored
    kv_pn_string_list_remove(list->removal, first);
  }
  return result;
}

KtStatus kv_pn_plugin_desc_on_init_process(KtPlugInDesc d) noexcept {
  KtNat32 reason = d->state & KI_PLUGIN_DESC_REASON_MASK;
  switch (disposition(d)) {
    case KI_PLUGIN_DESC_ENABLED: reason = KI_PLUGIN_REASON_ENABLED_AT_START; break;
    case KI_PLUGIN_DESC_DISABLED: reason = KI_PLUGIN_REASON_DISABLED_AT_START; break;
    case KI_PLUGIN_DESC_SUSPENDED:
      reason = reason == KI_PLUGIN_REASON_SUSPECTED ? KI_PLUGIN_REASON_SUSPECTED : KI_PLUGIN_REASON_SUSPENDED;
      break;
    case KI_PLUGIN_DESC_ARCHIVED: reason = KI_PLUGIN_REASON_ARCHIVED; break;
    case KI_PLUGIN_DESC_ARCHIVE_PENDING: reason = KI_PLUGIN_REASON_ARCHIVE_PENDING; break;
    case KI_PLUGIN_DESC_REMOVED: reason = KI_PLUGIN_REASON_REMOVED; break;
    default: break;
  }
  d->state = (d->state & (KI_PLUGIN_DESC_ORIGIN_MASK | KI_PLUGIN_DESC_DISPOSITION_MASK)) | KI_PLUGIN_DESC_NOT_LOADED |
             reason;
  return KI_STATUS_OK;
}

KtStatus kv_pn_plugins_list_on_init_process(_KtPlugInsList *list) noexcept {
  try {
    for (KtPlugInDesc d : kv_pn_plugins_list_array(list)) kv_pn_plugin_desc_on_init_process(d);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_pn_plugin_desc_load_and_initialise(KtPlugInDesc d) noexcept {
  if (!d->plugin) {
    KtStatus s = KI_STATUS_FAIL;
    if (d->file_name) {
      char *path = kv_pn_desc_get_full_file_path(d);
      if (!path) s = KI_STATUS_NO_MEMORY;
      else if (d->type == KI_PLUGIN_TYPE_NATIVE) s = KvPlugInCreateFromNativeLibrary(path, nullptr, &d->plugin);
      else if (d->type == KI_PLUGIN_TYPE_ARCHIVE) s = KvPlugInCreateFromArchiveFile(path, d->file_name, &d->plugin);
      KiDeallocate(path);
      if (!d->plugin && s == KI_STATUS_OK) s = KI_STATUS_FAIL;
    }
    if (d->plugin) {
      // A plug-in without a name or supplier takes the description's.
      for (auto [key, text] : {std::pair{"KVD:name", d->name}, {"KVD:supplier", d->supplier}}) {
        KtData cell = kv_cell_string(nullptr);
        if (text && KiPlugInGetArg(d->plugin, key, nullptr, &cell) == KI_STATUS_OK && (!cell.value.str || !*cell.value.str)) {
          const KtData value = kv_cell_string(text);
          s |= KiPlugInSetArg(d->plugin, key, nullptr, &value);
        }
      }
    }
    if (KI_FAILED(s) || !d->plugin) {
      set_reason(d, d->file_name ? KI_PLUGIN_REASON_LOAD_FAILED : KI_PLUGIN_REASON_NO_FILE, true);
      return s;
    }
  }
  KtStatus s = KI_STATUS_OK;
  KtNat32 validity = KI_PLUGIN_VALID;
  const KtStatus validated = KiPlugInValidate(d->plugin, &validity);
  if (KI_FAILED(validated) || validity != KI_PLUGIN_VALID) {
    s |= kLoadFailed;
    set_reason(d, KI_PLUGIN_REASON_ENGINE_TOO_OLD, false);
  } else {
    const KtStatus initialised = KiPlugInInitialise(d->plugin, reinterpret_cast<void *>(&KiCallBackGet),
                                                    reinterpret_cast<void *>(&KiCallBackSet));
    s |= initialised;
    if (initialised != KI_STATUS_OK) set_reason(d, KI_PLUGIN_REASON_INIT_FAILED, false);
    else d->state = (d->state & 0xFF3u) | KI_PLUGIN_DESC_LOADED;
  }
  d->last_session_state = d->state;
  return s;
}

KtStatus kv_pn_plugins_list_load_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  if (disposition(d) != KI_PLUGIN_DESC_ENABLED) return kv_pn_plugin_desc_on_init_process(d);
  if (KtPlugInDesc rival = loaded_rival(list, d)) {
    set_reason(d, d->version < rival->version ? KI_PLUGIN_REASON_NEWER_VERSION : KI_PLUGIN_REASON_OTHER_VERSION_LOADED,
               true);
    return KI_STATUS_OK;
  }
  const KtStatus s = kv_pn_plugin_desc_load_and_initialise(d);
  return s == KI_STATUS_OK || s == kLoadFailed ? KtStatus(KI_STATUS_OK) : kLoadFailed;
}

KtStatus kv_pn_plugins_list_load_plugins(_KtPlugInsList *list) noexcept {
  std::vector<KtPlugInDesc> all;
  try {
    all = kv_pn_plugins_list_array(list);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus result = KI_STATUS_OK;
  bool any_before = false;
  for (KtPlugInDesc d : all) {
    any_before = any_before || loaded(d);
    if (disposition(d) != KI_PLUGIN_DESC_ENABLED || loaded(d)) {
      d->load_mark = 1;
      continue;
    }
    if (d->plugin) {
      KtNat32 validity = KI_PLUGIN_VALID;
      const KtStatus v = KiPlugInValidate(d->plugin, &validity);
      if (KI_FAILED(v) || validity != KI_PLUGIN_VALID) {
        set_reason(d, KI_PLUGIN_REASON_ENGINE_TOO_OLD, true);
        d->load_mark = 1;
        continue;
      }
    }
    KtData answer = kv_cell_enum(0);
    if (!kv_pn_policy_call(KI_PLUGINS_EVENT_LOAD, d, nullptr, &answer)) {
      d->state = (d->state & 0xFu) | KI_PLUGIN_DESC_SUSPENDED | KI_PLUGIN_REASON_SUSPENDED;
      d->last_session_state = d->state;
      d->load_mark = 1;
      continue;
    }
    d->load_mark = answer.value.n32 == KI_PLUGINS_LOAD_SKIP ? 2 : answer.value.n32 == KI_PLUGINS_LOAD_PREFERRED ? 4 : 3;
  }
  if (all.size() > 1) std::stable_sort(all.begin(), all.end(), load_order);
  KtPlugInDesc last = nullptr;  // loaded in this pass, while nothing was before it
  for (KtPlugInDesc d : all) {
    if (d->load_mark == 2) {
      set_reason(d, KI_PLUGIN_REASON_SKIPPED, false);
      continue;
    }
    if (d->load_mark < 3) continue;
    KtPlugInDesc rival = any_before ? loaded_rival(list, d)
                         : last && kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(last, d) ? last
                                                                                                        : nullptr;
    if (rival) {
      set_reason(d, losing_reason(d, rival), true);
      continue;
    }
    if (kv_pn_plugin_desc_load_and_initialise(d) == KI_STATUS_OK) {
      if (!any_before) last = d;
      if (!d->committed) kv_pn_config_save();  // a crash in the next load leaves this one on record
    }
  }
  for (KtPlugInDesc d : all) d->load_mark = 0;
  return result;
}
