/*
** Plug-in descriptions and the plug-ins list: the records with their
** state word, building a description from a plug-in object (with the names
** made up for plug-ins that lack a name or supplier), the identity rules,
** the searches, the accessors, the reference lists and placing a
** description in the list by install kind.
**
** A failed build never destroys the plug-in it was given: the description
** lets go of it first. No locks; the list is reached from the context.
*/
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/memory.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"

static_assert(sizeof(_KtPlugInDescRef) == sizeof(_gref) && offsetof(_KtPlugInDescRef, desc) == offsetof(_gref, item),
              "a description node is a generic reference node");

namespace {

constexpr size_t kMadeUpMax = 1023;  // longest made-up text

_gref *g(_KtPlugInDescRef *r) noexcept { return reinterpret_cast<_gref *>(r); }
_KtPlugInDescRef *r(_gref *g) noexcept { return reinterpret_cast<_KtPlugInDescRef *>(g); }

_KtPlugInsList *list_of_context() noexcept {
  KvPnContext *c = kv_pn_context();
  return c && c->active ? c->list : nullptr;
}

// A made-up text, cut to kMadeUpMax characters.
std::string made_up(const char *format, ...) noexcept {
  char text[kMadeUpMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    return text;
  } catch (...) {
    return {};
  }
}

KtStatus read_word(KtPlugIn p, const char *key, KtNat32 preset, KtNat32 *field) noexcept {
  KtData cell = kv_cell_enum(preset);
  const KtStatus s = KiPlugInGetArg(p, key, nullptr, &cell);
  *field = cell.value.n32;
  return s;
}

KtStatus read_text(KtPlugIn p, const char *key, char **field) noexcept {
  KtData cell = kv_cell_string(nullptr);
  KtStatus s = KiPlugInGetArg(p, key, nullptr, &cell);
  return s | kv_pn_replace_string_with_string_copy(field, cell.value.str);
}

bool empty(const char *s) noexcept { return !s || !*s; }

// The name a native bundle's file gives: its last component without a
// leading "unknown_" and "0x<hex>_" that the manager's own copies carry.
std::string derived_name(const char *source) {
  const char *base = std::strrchr(source, '/');
  base = base ? base + 1 : source;
  if (kv_pn_is_prefix(base, "unknown_")) {
    base += 8;
    if (kv_pn_is_prefix(base, "0x")) {
      const char *p = base + 2;
      while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
      if (*p == '_') base = p + 1;
    }
  }
  return base;
}

bool state_matches(KtNat32 state, KtNat32 mask) noexcept {
  const KtNat32 origin = (mask & KI_PLUGIN_DESC_ORIGIN_MASK) ? mask & KI_PLUGIN_DESC_ORIGIN_MASK : KI_PLUGIN_DESC_ORIGIN_MASK;
  const KtNat32 load = (mask & KI_PLUGIN_DESC_LOAD_MASK) ? mask & KI_PLUGIN_DESC_LOAD_MASK : KI_PLUGIN_DESC_LOAD_MASK;
  const KtNat32 disposition = (mask & KI_PLUGIN_DESC_DISPOSITION_MASK) ? mask & KI_PLUGIN_DESC_DISPOSITION_MASK
                                                                       : KI_PLUGIN_DESC_DISPOSITION_MASK;
  const KtNat32 reason = (mask & KI_PLUGIN_DESC_REASON_MASK) ? mask & KI_PLUGIN_DESC_REASON_MASK : KI_PLUGIN_DESC_REASON_MASK;
  if (!(state & origin) || !(state & load) || !(state & disposition)) return false;
  return !(state & KI_PLUGIN_DESC_REASON_MASK) || (state & reason);
}

}  // namespace

// ---- descriptions ----

KtPlugInDesc kv_pn_plugin_desc_create() noexcept {
  KvPnContext *c = kv_pn_context();
  auto *d = c ? static_cast<KtPlugInDesc>(KiFreeListAllocate(c->descriptions)) : nullptr;
  if (!d) return nullptr;
  *d = {};
  d->plugin_class = KI_PLUGINS_FIND_ANY_CLASS;
  d->type = 1;
  d->state = KI_PLUGIN_DESC_NEW;
  d->last_session_state = KI_PLUGIN_DESC_NOT_LOADED | KI_PLUGIN_REASON_NONE;
  return d;
}

KtStatus kv_pn_plugin_desc_destroy_plugin_object(KtPlugInDesc d) noexcept {
  if (!d || !d->plugin) return KI_STATUS_OK;
  const KtStatus s = KiPlugInDestroy(d->plugin);
  d->plugin = nullptr;
  return s;
}

KtStatus kv_pn_plugin_desc_destroy(KtPlugInDesc d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = kv_pn_plugin_desc_destroy_plugin_object(d);
  KiDeallocate(d->name);
  KiDeallocate(d->supplier);
  KiDeallocate(d->file_name);
  KvPnContext *c = kv_pn_context();
  if (c) KiFreeListDeallocate(c->descriptions, d);
  return s;
}

void kv_pn_plugin_desc_discard(KtPlugInDesc d) noexcept {
  if (!d) return;
  d->plugin = nullptr;
  kv_pn_plugin_desc_destroy(d);
}

KtStatus kv_pn_desc_set_plugin_name(KtPlugInDesc d, const char *name) noexcept {
  return kv_pn_replace_string_with_string_copy(&d->name, name);
}

KtStatus kv_pn_desc_set_supplier_name(KtPlugInDesc d, const char *supplier) noexcept {
  return kv_pn_replace_string_with_string_copy(&d->supplier, supplier);
}

KtStatus kv_pn_desc_set_file_name(KtPlugInDesc d, const char *path) noexcept {
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return kv_pn_replace_string_with_string_copy(&d->file_name, slash ? slash + 1 : path);
}

char *kv_pn_desc_get_full_file_path(KtPlugInDesc d) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !d || !d->file_name) return nullptr;
  const bool archived = (d->state & KI_PLUGIN_DESC_ARCHIVED) || (d->state & KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER);
  return kv_pn_build_full_file_path(archived ? c->archived_path : kv_pn_directory(), d->file_name);
}

KtStatus kv_pn_plugin_desc_build_for_plugin(KtPlugInDesc *out, KtPlugIn plugin, const char *source) noexcept {
  *out = nullptr;
  KvPnContext *c = kv_pn_context();
  KtPlugInDesc d = kv_pn_plugin_desc_create();
  if (!d || !c) return KI_STATUS_NO_MEMORY;
  d->plugin = plugin;
  KtStatus s = read_word(plugin, "KVD:class", KI_PLUGINS_FIND_ANY_CLASS, &d->plugin_class) |
               read_text(plugin, "KVD:name", &d->name) | read_word(plugin, "KVD:type", 1, &d->type) |
               read_word(plugin, "KVD:version", 0, &d->version) |
               read_word(plugin, "KVD:required version", 0, &d->required_version) |
               read_word(plugin, "KVD:contents", 0, &d->contents) | read_text(plugin, "KVD:supplier", &d->supplier);
  if (KI_FAILED(s)) {
    kv_pn_plugin_desc_discard(d);
    return s;
  }
  try {
    const bool had_name = !empty(d->name), had_supplier = !empty(d->supplier);
    std::string derived;
    if (source && d->type == KI_PLUGIN_TYPE_NATIVE && !(had_name && had_supplier)) derived = derived_name(source);
    KtNat32 drawn = 0;
    if (!had_supplier) {
      std::string supplier;
      if (d->type == KI_PLUGIN_TYPE_ARCHIVE) {
        if (had_name) supplier = made_up("Unknown supplier of '%s'", d->name);
        else supplier = made_up("Unknown supplier for archive plug-in no %d", drawn = c->unnamed_counter++);
      } else if (d->type == KI_PLUGIN_TYPE_NATIVE) {
        if (derived.empty()) s = KI_STATUS_BAD_ARGUMENT;
        else supplier = made_up("Unknown supplier of '%s'", derived.c_str());
      }
      if (!supplier.empty()) s |= kv_pn_desc_set_supplier_name(d, supplier.c_str());
      d->supplier_made_up = 1;
    }
    if (!KI_FAILED(s) && !had_name) {
      std::string name;
      if (d->type == KI_PLUGIN_TYPE_ARCHIVE) name = made_up("Unnamed archive plug-in no %d", drawn);
      else if (d->type == KI_PLUGIN_TYPE_NATIVE) {
        if (derived.empty()) s = KI_STATUS_BAD_ARGUMENT;
        else name = made_up("Unnamed plug-in from '%s'", derived.c_str());
      }
      if (!name.empty()) s |= kv_pn_desc_set_plugin_name(d, name.c_str());
    }
    if (!KI_FAILED(s)) {
      // The made-up values go back where the plug-in has none.
      if (!had_name && d->name) {
        const KtData cell = kv_cell_string(d->name);
        s |= KiPlugInSetArg(plugin, "KVD:name", nullptr, &cell);
      }
      if (!had_supplier && d->supplier) {
        const KtData cell = kv_cell_string(d->supplier);
        s |= KiPlugInSetArg(plugin, "KVD:supplier", nullptr, &cell);
      }
    }
  } catch (...) {
    s |= KI_STATUS_NO_MEMORY;
  }
  if (KI_FAILED(s)) {
    kv_pn_plugin_desc_discard(d);
    return s;
  }
  *out = d;
  return s;
}

bool kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(KtPlugInDesc a, KtPlugInDesc b) noexcept {
  return kv_pn_are_strings_the_same(a->name, b->name) && kv_pn_are_strings_the_same(a->supplier, b->supplier) &&
         a->plugin_class == b->plugin_class && a->contents == b->contents;
}

bool kv_pn_plugin_desc_are_plugins_the_same(KtPlugInDesc a, KtPlugInDesc b) noexcept {
  return kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(a, b) && a->version == b->version;
}

// ---- the list ----

std::vector<KtPlugInDesc> kv_pn_plugins_list_array(_KtPlugInsList *list) {
  std::vector<KtPlugInDesc> all;
  if (!list || !list->descriptions) return all;
  _KtPlugInDescRef *node = list->descriptions;
  do {
    node = node->next;
    all.push_back(node->desc);
  } while (node != list->descriptions);
  return all;
}

_KtPlugInsList *kv_pn_plugins_list_create() noexcept {
  auto *list = static_cast<_KtPlugInsList *>(KiAllocate(sizeof(_KtPlugInsList)));
  if (list) *list = {};
  return list;
}

KtStatus kv_pn_plugins_list_create_if_necessary(_KtPlugInsList **holder) noexcept {
  if (!*holder) *holder = kv_pn_plugins_list_create();
  return *holder ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pn_plugins_list_destroy(_KtPlugInsList *list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = KiPlugInDescReferenceDestroy(list->descriptions, KI_TRUE);
  kv_pn_string_list_destroy(list->removal);
  kv_pn_string_list_destroy(list->archiving);
  KiDeallocate(list);
  return s;
}

KtPlugInDesc kv_pn_plugins_list_find_plugin(_KtPlugInsList *list, KtPlugIn plugin) noexcept {
  if (!list || !plugin || !list->descriptions) return nullptr;
  _KtPlugInDescRef *node = list->descriptions;
  do {
    node = node->next;
    if (node->desc->plugin == plugin) return node->desc;
  } while (node != list->descriptions);
  return nullptr;
}

bool kv_pn_plugins_list_find_plugin_desc(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  if (!list || !d || !list->descriptions) return false;
  _KtPlugInDescRef *node = list->descriptions;
  do {
    node = node->next;
    if (node->desc == d) return true;
  } while (node != list->descriptions);
  return false;
}

KtPlugInDesc kv_pn_plugins_list_find_the_same_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  if (!list || !d || !list->descriptions) return nullptr;
  _KtPlugInDescRef *node = list->descriptions;
  do {
    node = node->next;
    if (node->desc != d && kv_pn_plugin_desc_are_plugins_the_same(node->desc, d)) return node->desc;
  } while (node != list->descriptions);
  return nullptr;
}

bool kv_pn_plugins_list_is_new_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  return !kv_pn_plugins_list_find_the_same_plugin(list, d);
}

KtPlugInDesc kv_pn_plugins_list_find_placed_in_file(_KtPlugInsList *list, const char *path,
                                                    KtPlugInDesc excluded) noexcept {
  if (!list || !path || !list->descriptions) return nullptr;
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  _KtPlugInDescRef *node = list->descriptions;
  do {
    node = node->next;
    KtPlugInDesc d = node->desc;
    if (d == excluded || !d->file_name) continue;
    const char *own = std::strrchr(d->file_name, '/');
    own = own ? own + 1 : d->file_name;
    if (!std::strcmp(d->file_name, path) || !std::strcmp(own, base)) return d;
  } while (node != list->descriptions);
  return nullptr;
}

KtInt32 kv_pn_plugins_list_generic_find(_KtPlugInsList *list, KtNat32 state_mask, const char *supplier,
                                        KtNat32 plugin_class, const char *name, KtVersion version,
                                        KtPlugInDescFilter filter, KtNat32 committed, KtNat32 last_session_mask,
                                        _KtPlugInDescRef **out) noexcept {
  std::vector<KtPlugInDesc> left;
  try {
    left = kv_pn_plugins_list_array(list);
  } catch (...) {
    return 0;  // no array, nothing counted
  }
  auto keep = [&left](auto &&rule) {
    std::erase_if(left, [&rule](KtPlugInDesc d) { return !rule(d); });
    return !left.empty();
  };
  if (state_mask != KI_PLUGINS_FIND_ANY_STATE && !keep([&](KtPlugInDesc d) { return state_matches(d->state, state_mask); }))
    return 0;
  if (plugin_class != KI_PLUGINS_FIND_ANY_CLASS && !keep([&](KtPlugInDesc d) { return d->plugin_class == plugin_class; }))
    return 0;
  if (version != 0 && version != KI_PLUGINS_FIND_LATEST && !keep([&](KtPlugInDesc d) { return d->version == version; }))
    return 0;
  if (committed == 1 && !keep([](KtPlugInDesc d) { return d->committed != 0; })) return 0;
  if (committed == 2 && !keep([](KtPlugInDesc d) { return d->committed == 0; })) return 0;
  if (last_session_mask != 0xFFFFFFFFu &&
      !keep([&](KtPlugInDesc d) { return (d->last_session_state & ~last_session_mask) == 0; }))
    return 0;
  if (supplier && !keep([&](KtPlugInDesc d) { return d->supplier && !std::strcmp(d->supplier, supplier); })) return 0;
  if (name && !keep([&](KtPlugInDesc d) { return d->name && !std::strcmp(d->name, name); })) return 0;
  if (filter && !keep([&](KtPlugInDesc d) { return filter(d) != 0; })) return 0;
  if (version == KI_PLUGINS_FIND_LATEST) {
    for (size_t i = 0; i < left.size();) {
      bool dropped_earlier = false;
      for (size_t j = i + 1; j < left.size();) {
        if (!kv_pn_plugin_desc_are_different_versions_of_the_same_plugin(left[i], left[j])) {
          ++j;
        } else if (left[i]->version < left[j]->version) {
          left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
          dropped_earlier = true;
          break;
        } else {
          left.erase(left.begin() + static_cast<std::ptrdiff_t>(j));
        }
      }
      if (!dropped_earlier) ++i;
    }
  }
  KtInt32 n = 0;
  for (KtPlugInDesc d : left) {
    if (!out) {
      ++n;
      continue;
    }
    if (_KtPlugInDescRef *node = KiPlugInDescReferenceCreate(d)) {
      *out = KiPlugInDescReferenceAppend(*out, node);
      ++n;
    }
  }
  return n;
}

void kv_pn_plugins_list_commit_plugins(_KtPlugInsList *list) noexcept {
  try {
    for (KtPlugInDesc d : kv_pn_plugins_list_array(list))
      if ((d->state & KI_PLUGIN_DESC_LOAD_MASK) == KI_PLUGIN_DESC_LOADED) d->committed = KI_TRUE;
  } catch (...) {
  }
}

KtStatus kv_pn_glist_add_object(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  _KtPlugInDescRef *node = KiPlugInDescReferenceCreate(d);
  if (!node) return KI_STATUS_NO_MEMORY;
  list->descriptions = KiPlugInDescReferenceAppend(list->descriptions, node);
  return KI_STATUS_OK;
}

bool kv_pn_plugins_list_detach(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  if (!list || !list->descriptions) return false;
  _KtPlugInDescRef *prev = list->descriptions, *node = prev->next;
  do {
    if (node->desc == d) {
      if (node == prev) list->descriptions = nullptr;
      else {
        prev->next = node->next;
        if (list->descriptions == node) list->descriptions = prev;
      }
      node->next = node;
      KiGenericReferenceDestroy(g(node), nullptr);
      return true;
    }
    prev = node;
    node = node->next;
  } while (prev != list->descriptions);
  return false;
}

KtStatus pn_install_plugin(_KtPlugInsList *list, KtPlugInDesc d, KtNat32 kind, KtNat32 *added) noexcept {
  *added = 0;
  d->committed = KI_FALSE;
  d->load_mark = 0;
  KtNat32 state = 0;
  switch (kind) {
    case KI_PLUGINS_INSTALL_REJECT: {
      char *path = kv_pn_desc_get_full_file_path(d);
      const KtStatus s = path ? kv_plgman_remove_file(path) : KtStatus(KI_STATUS_OK);
      KiDeallocate(path);
      return s;
    }
    case KI_PLUGINS_INSTALL_ENABLED:
      state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_NOT_LOADED | KI_PLUGIN_DESC_ENABLED | KI_PLUGIN_REASON_ENABLED_AT_START;
      break;
    case KI_PLUGINS_INSTALL_SUSPENDED:
    case KI_PLUGINS_INSTALL_SUSPENDED_TOO:
      state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_NOT_LOADED | KI_PLUGIN_DESC_SUSPENDED | KI_PLUGIN_REASON_SUSPENDED;
      break;
    case KI_PLUGINS_INSTALL_AND_ARCHIVE:
    case KI_PLUGINS_INSTALL_ARCHIVED:
      state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_NOT_LOADED | KI_PLUGIN_DESC_ARCHIVED | KI_PLUGIN_REASON_ARCHIVED;
      break;
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
  if (kv_pn_glist_add_object(list, d) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
  *added = 1;
  KtStatus s = KI_STATUS_OK;
  if (kind == KI_PLUGINS_INSTALL_AND_ARCHIVE) {
    d->state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_NOT_LOADED;  // its file is still in the plug-ins folder
    if (kv_pn_move_desc_file(d, true) != KI_STATUS_OK) {
      state = KI_PLUGIN_DESC_INSTALLED | KI_PLUGIN_DESC_NOT_LOADED | KI_PLUGIN_DESC_ARCHIVE_PENDING |
              KI_PLUGIN_REASON_ARCHIVE_PENDING;
      if (!list->archiving && !(list->archiving = kv_pn_string_list_create())) s = KI_STATUS_NO_MEMORY;
      else s = kv_pn_string_list_add(list->archiving, d->file_name, false);
    }
  }
  d->state = d->last_session_state = state;
  return s;
}

// ---- the interface ----

extern "C" {

KtInt32 KiPlugInsFind(KtNat32 state_mask, const char *supplier, KtNat32 plugin_class, const char *name,
                      KtVersion version, KtPlugInDescFilter filter, _KtPlugInDescRef **out) noexcept {
  if (out) {
    KiPlugInDescReferenceDestroy(*out, KI_FALSE);
    *out = nullptr;
  }
  _KtPlugInsList *list = list_of_context();
  if (!list) return 0;
  return kv_pn_plugins_list_generic_find(list, state_mask, supplier, plugin_class, name, version, filter, 0,
                                         0xFFFFFFFFu, out);
}

KtPlugInDesc KiPlugInsFindPlugInDesc(KtPlugIn plugin) noexcept {
  KvPnContext *c = kv_pn_context();
  return c ? kv_pn_plugins_list_find_plugin(c->list, plugin) : nullptr;
}

KtInt32 KiPlugInsIsNewPlugIn(const char *supplier, const char *name, KtVersion *version) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!supplier || !name || !c || !c->list) return 1;
  KtVersion highest = 0;
  try {
    for (KtPlugInDesc d : kv_pn_plugins_list_array(c->list))
      if (kv_pn_are_strings_the_same(d->supplier, supplier) && kv_pn_are_strings_the_same(d->name, name) &&
          d->version > highest)
        highest = d->version;
  } catch (...) {
  }
  if (version) *version = highest;
  return highest == 0 ? 1 : 0;  // a version 0 counts as none
}

KtPlugIn KiPlugInDescGetPlugIn(KtPlugInDesc desc) noexcept { return desc ? desc->plugin : nullptr; }
KtNat32 KiPlugInDescGetState(KtPlugInDesc desc) noexcept { return desc ? desc->state : 0; }
const char *KiPlugInDescGetFileName(KtPlugInDesc desc) noexcept { return desc ? desc->file_name : nullptr; }

KtStatus KiPlugInDescGetPlugInArg(KtPlugInDesc desc, const char *key, const KtData *in, KtData *out) noexcept {
  if (!desc) return KI_STATUS_BAD_ARGUMENT;
  if (desc->plugin) return KiPlugInGetArg(desc->plugin, key, in, out);
  if (!key || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!std::strstr(key, "KVD")) return KI_STATUS_FAIL;
  const struct {
    const char *key;
    KtNat32 type;
    KtNat32 word;
  } words[] = {
      {"KVD:class", KI_TYPE_ENUM, desc->plugin_class},
      {"KVD:type", KI_TYPE_ENUM, desc->type},
      {"KVD:version", KI_TYPE_ENUM, desc->version},
      {"KVD:required version", KI_TYPE_ENUM, desc->required_version},
      {"KVD:contents", KI_TYPE_BITFIELD, desc->contents},
  };
  for (const auto &w : words)
    if (!std::strcmp(key, w.key)) {
      kv_cell_answer(out, kv_cell_word(w.type, w.word));
      return KI_STATUS_OK;
    }
  if (!std::strcmp(key, "KVD:name") || !std::strcmp(key, "KVD:supplier")) {
    kv_cell_answer(out, kv_cell_string(key[4] == 'n' ? desc->name : desc->supplier));  // lent, not a copy
    return KI_STATUS_OK;
  }
  return KI_STATUS_FAIL;
}

KtStatus KiPlugInDescSetPlugInArg(KtPlugInDesc desc, const char *key, const KtData *in, const KtData *value) noexcept {
  if (!desc) return KI_STATUS_BAD_ARGUMENT;
  if (!desc->plugin) return KI_STATUS_FAIL;
  return KiPlugInSetArg(desc->plugin, key, in, value);
}

_KtPlugInDescRef *KiPlugInDescReferenceCreate(KtPlugInDesc desc) noexcept { return r(KiGenericReferenceCreate(desc)); }

_KtPlugInDescRef *KiPlugInDescReferenceAppend(_KtPlugInDescRef *list, _KtPlugInDescRef *other) noexcept {
  return r(KiGenericReferenceAppend(g(list), g(other)));
}

_KtPlugInDescRef *KiPlugInDescReferenceRemove(_KtPlugInDescRef *list, _KtPlugInDescRef **node) noexcept {
  _gref *removed = nullptr;
  _gref *rest = KiGenericReferenceRemove(g(list), node ? &removed : nullptr);
  if (node) *node = r(removed);
  return r(rest);
}

KtStatus KiPlugInDescReferenceDestroy(_KtPlugInDescRef *list, KtBoolean destroy) noexcept {
  if (!destroy) return KiGenericReferenceDestroy(g(list), nullptr);
  KtStatus s = KI_STATUS_OK;
  if (list) {
    _KtPlugInDescRef *node = list;
    do {
      node = node->next;
      if (node->desc) s |= kv_pn_plugin_desc_destroy(node->desc);
    } while (node != list);
  }
  return s | KiGenericReferenceDestroy(g(list), nullptr);
}

}  // extern "C"
