/*
** Finding entities below a root: by name pattern (name mode) or by a path
** matched one item per level (path mode), filtered by mask, capabilities
** and a call-back, limited in depth and number, kept inside the archive of
** the root unless asked otherwise. The found entities are prepended to
** the caller's list as they are found, so the list runs from the last
** found to the first.
**
** A path is split into its items once, before the walk: the walk goes
** back to an item whenever a sibling matches the same level again. The
** walk holds the tree's recursive lock and marks each entity it descends
** through, so a linked handle met below its own item is reported once
** instead of walked for ever.
*/
#include <new>
#include <string>
#include <vector>

#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/masks/masks.h"
#include "sesman/core/search/search.h"

namespace {

constexpr KtNat32 kFollowAll = 0x3;
constexpr KtNat32 kFollowArchives = 0x2;
constexpr KtNat32 kCapabilityAction = 18;
constexpr KtNat32 kFromRoot = 0x1000003u;
constexpr KtNat32 kFromArchive = 0x100000eu;
constexpr KtNat32 kReplaceFlags = 0x1000001u;
constexpr KtStatus kNothingFound = 2;
constexpr uintptr_t kFirstCapabilityMask = 2;

const _KtMask *const kAllEntities = reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL);

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

struct Walk {
  KvSnTreeSlot *tree;
  const KtEntitySearch *record;
  const char *name;                 // name mode: the pattern, or null
  bool path_mode;
  std::vector<std::string> items;   // path mode: one per level
  KtNat32 flags;
  KtEntity archive;                 // the archive filter, or null
  KtInt32 count;
  KtEntityRef *list;
};

// Alternatives (below 200, 300 to 398) need one found; other members are
// all required. Common action 18 answers whether e has capability c.
bool has_capability(KtEntity e, KtNat32 c) noexcept {
  KtInt32 has = 0;
  return kv_sn_entity_action_call(e, kCapabilityAction, c, &has) == KI_STATUS_OK && has;
}

}  // namespace

KtInt32 kv_sn_entity_has_capabilities(KtEntity e, KtInt32 all, const _KtMask *caps) noexcept {
  if (!caps) return all ? 0 : 1;
  if (KI_FAILED(kv_sn_entity_complete_read(e))) return 0;
  KtNat32 *members = nullptr;
  const KtInt32 n = kv_sn_mask_get_flags(caps, &members);
  if (n <= 0 || !members) return 1;
  bool asked = false, found = false;
  for (KtInt32 k = 0; k < n; ++k) {
    const KtNat32 c = members[k];
    if (c < 200 || (c >= 300 && c <= 398)) {
      if (!found) {
        asked = true;
        found = has_capability(e, c);
      }
    } else if (all && !has_capability(e, c)) {
      return 0;
    }
  }
  return !asked || found ? 1 : 0;
}

KtEntity kv_sn_entity_root_of(KtEntity e, KtNat32 flags) noexcept {
  if (!alive(e)) return nullptr;
  const KtNat32 wanted = kv_sn_entity_is_type(e, KI_ENTITY_TYPE_ARCHIVE) ? kFollowArchives : 0x1;
  if ((flags & wanted) && kv_sn_entity_is_reference(e)) {
    KtEntity target = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (alive(target)) e = target;
  }
  while (e->parent) e = e->parent;
  return e;
}

namespace {

void found(Walk &w, KtEntity q) noexcept {
  ++w.count;
  if (!w.list) return;
  KtEntityRef node = kv_sn_entity_ref_prepend(*w.list, q);
  if (node) *w.list = node;  // out of memory: the list is shorter, the count stays
}

bool reached(const Walk &w) noexcept { return w.record->maximum > 0 && w.count >= w.record->maximum; }

const _KtMask *mask_of(const KtEntitySearch *r) noexcept { return r->mask == kAllEntities ? nullptr : r->mask; }

bool in_mask(const Walk &w, KtEntity q) noexcept { return kv_sn_entity_in_mask(q, mask_of(w.record)) != 0; }

bool name_matches(const Walk &w, KtEntity q, const char *pattern) noexcept {
  return q->name && kv_sn_entity_name_matches(q->name, pattern, w.flags) != 0;
}

bool accepted(const Walk &w, KtEntity q) noexcept {
  const KtEntitySearch *r = w.record;
  if (w.name && !name_matches(w, q, w.name)) return false;
  if (!in_mask(w, q)) return false;
  if (reinterpret_cast<uintptr_t>(r->capability_mask) >= kFirstCapabilityMask &&
      !kv_sn_entity_has_capabilities(q, 1, r->capability_mask))
    return false;
  return !r->filter || r->filter(q, r->mask, q->item->data) != 0;
}

bool descends(const Walk &w, KtEntity q, KtInt32 d) noexcept {
  if (d == 1 || kv_sn_entity_is_leaf(q)) return false;
  if ((w.flags & KI_ENTITY_FIND_DIRECTORIES) && !kv_sn_entity_is_type(q, KI_ENTITY_TYPE_DIRECTORY)) return false;
  if (kv_sn_entity_is_reference(q) && !(w.flags & KI_ENTITY_FIND_REFERENCES)) return false;
  if (w.archive && kv_sn_entity_is_type(q, KI_ENTITY_TYPE_ARCHIVE) && kv_sn_entity_root_of(q, kFollowAll) != w.archive)
    return false;
  return true;
}

bool visit(Walk &w, KtEntity q, KtInt32 d, size_t item);

// Walks q's children with depth d - 1; true when the walk stops.
bool walk_children(Walk &w, KtEntity q, KtInt32 d, size_t item) noexcept {
  KtEntityRef children = nullptr;
  const KtInt32 n = kv_sn_expand_locked(w.tree, q, kAllEntities, w.flags & KI_ENTITY_FIND_EXPAND_BITS, &children);
  bool stop = false;
  if (n > 0) {
    q->item->flags |= KI_ENTITY_INTERNAL_21;
    for (KtEntityRef r = children; r && !stop; r = r->next) stop = visit(w, r->entity, d > 0 ? d - 1 : 0, item);
    q->item->flags &= ~KI_ENTITY_INTERNAL_21;
  }
  kv_sn_entity_ref_destroy(children);
  return stop;
}

// One entity of the walk at depth d matching path item `item`; true when
// the walk stops.
bool visit(Walk &w, KtEntity q, KtInt32 d, size_t item) {
  if (!alive(q) || KI_FAILED(kv_sn_entity_complete_read(q))) return true;
  if (w.path_mode) {
    if (item == 0 && (w.flags & KI_ENTITY_FIND_ARCHIVE_PART)) {
      w.flags &= ~KI_ENTITY_FIND_ARCHIVE_PART;
      if (w.items.empty()) {
        found(w, q);
        return true;
      }
      return descends(w, q, d) && walk_children(w, q, d, 0);
    }
    if (item >= w.items.size() || !name_matches(w, q, w.items[item].c_str())) return false;
    if (item + 1 == w.items.size()) {
      if (in_mask(w, q)) found(w, q);
      return reached(w);
    }
    return descends(w, q, d) && walk_children(w, q, d, item + 1);
  }
  if (accepted(w, q)) {
    found(w, q);
    if (reached(w)) return true;
  }
  return descends(w, q, d) && walk_children(w, q, d, 0);
}

// Splits a path into the walk's items; false for a path without items.
bool split(Walk &w, const char *path, KtEntity *archive_root, bool need_archive) noexcept {
  KtConstGString separator = kv_sn_string_get_special(KI_SESMAN_SPECIAL_PATH_SEPARATOR);
  if (!separator) return false;
  auto *parser = new (std::nothrow) KtPathParser;
  if (!parser) return false;
  bool ok = kv_sn_path_begin(parser, path, separator, "\"'") == KI_STATUS_OK;
  if (ok) {
    const char *archive = kv_sn_path_get_archive(parser);
    if (archive) {
      w.flags |= KI_ENTITY_FIND_ARCHIVE_PART;
      if (archive_root) *archive_root = kv_sn_archive_lookup(archive);
    }
    ok = archive || !need_archive;
    for (const char *item; ok && (item = kv_sn_path_get_item(parser));) w.items.emplace_back(item);
    ok = ok && (archive || !w.items.empty());
  }
  kv_sn_path_end(parser);
  delete parser;
  return ok;
}

KtEntity filter_of(KtEntity root, KtNat32 flags) noexcept {
  if (flags & KI_ENTITY_FIND_NO_FILTER) return nullptr;
  if (flags & KI_ENTITY_FIND_REFERENCES) {
    KtEntity a = kv_sn_entity_root_of(root, kFollowAll);
    return a ? a : kv_sn_entity_root_of(root, kFollowArchives);
  }
  return kv_sn_entity_root_of(root, kFollowArchives);
}

}  // namespace

KtStatus kv_sn_entity_search(KtEntity root, KtEntitySearch *search, KtInt32 *count, KtEntityRef *list) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtEntitySearch none{nullptr, 0, kAllEntities, nullptr, nullptr, 0, 0, 0};
  const KtEntitySearch *r = search ? search : &none;
  KtInt32 local = 0;
  if (!count) count = &local;
  *count = 0;
  if (root && (!alive(root) || KI_FAILED(kv_sn_entity_complete_read(root)))) return KI_STATUS_BAD_ARGUMENT;

  Walk w{t, r, nullptr, false, {}, r->flags, nullptr, 0, list};
  const char *name = r->name;
  char id_name[64];
  if (!name && r->name_id) {
    if (KI_FAILED(kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, r->name_id, id_name, sizeof id_name)))
      return KI_STATUS_BAD_ARGUMENT;
    name = id_name;
    w.flags |= KI_ENTITY_FIND_NAME_ID;
  }
  const KtInt32 depth = r->depth > 0 ? r->depth + 1 : 0;
  std::string single;
  if (root) {
    w.name = name;
    if (name && !(w.flags & KI_ENTITY_FIND_PLAIN_NAME)) {
      if (!split(w, name, nullptr, false)) return KI_STATUS_BAD_ARGUMENT;
      w.path_mode = w.items.size() > 1 || (w.flags & KI_ENTITY_FIND_ARCHIVE_PART);
      if (!w.path_mode) {
        if (r->depth < 0) return KI_STATUS_BAD_ARGUMENT;
        single = w.items.front();
        w.name = single.c_str();
      }
    }
    w.archive = filter_of(root, w.flags);
  } else {
    KtEntity archive = nullptr;
    if (!name || !split(w, name, &archive, true) || !alive(archive)) return KI_STATUS_BAD_ARGUMENT;
    root = archive;
    w.path_mode = true;
    w.archive = (w.flags & KI_ENTITY_FIND_NO_FILTER) ? nullptr : archive;
  }
  if (w.path_mode && (w.flags & KI_ENTITY_FIND_EVERY_ARCHIVE)) {
    w.flags |= KI_ENTITY_FIND_REFERENCES | KI_ENTITY_FIND_NO_FILTER;
    w.archive = nullptr;
  }
  if (kv_sn_dead(root)) return KI_STATUS_BAD_ARGUMENT;

  kv_sn_lock(t->lock);
  assert(kv_sn_tree_locked(t));  // listings and searches run under the tree lock
  if (t->expansion_nesting++ == 0) t->expansion_root = root;
  visit(w, root, depth, 0);
  assert(t->expansion_nesting > 0);
  if (--t->expansion_nesting == 0) t->expansion_root = nullptr;
  kv_sn_unlock(t->lock);
  *count = w.count;
  return KI_STATUS_OK;
}

KtInt32 kv_sn_entity_find(KtEntity root, const char *name, const _KtMask *mask, void *filter, KtInt32 depth,
                          KtNat32 flags, KtInt32 maximum, KtEntityRef *list) noexcept {
  KtEntitySearch r{name, 0, mask, nullptr, reinterpret_cast<KtEntitySearchFilter>(filter), depth, maximum, flags};
  KtInt32 count = 0;
  return KI_FAILED(kv_sn_entity_search(root, &r, &count, list)) ? -1 : count;
}

namespace {

KtEntity first_found(KtEntity root, KtEntitySearch &r) noexcept {
  KtEntityRef list = nullptr;
  KtInt32 count = 0;
  KtEntity e = nullptr;
  if (!KI_FAILED(kv_sn_entity_search(root, &r, &count, &list)) && count > 0 && list) {
    KtEntityRef last = list;
    while (last->next) last = last->next;
    e = last->entity;  // the list runs from the last found
  }
  kv_sn_entity_ref_destroy(list);
  return e;
}

}  // namespace

KtEntity kv_sn_entity_find_with_capability(KtEntity root, KtNat32 capability, KtNat32 flags) noexcept {
  _KtMask *caps = kv_sn_mask(capability);
  if (reinterpret_cast<uintptr_t>(caps) < kFirstCapabilityMask) return nullptr;
  KtEntitySearch r{nullptr, 0, kAllEntities, caps, nullptr, 0, 1, flags};
  return first_found(root, r);
}

KtEntity kv_sn_entity_find_from_path(KtEntity root, const char *path, KtNat32 mode) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !path || !*path) return nullptr;
  KtConstGString separator = kv_sn_string_get_special(KI_SESMAN_SPECIAL_PATH_SEPARATOR);
  if (root && separator)
    while (*path && *path == *separator) ++path;
  if (!*path) return root;
  KtEntitySearch r{path, 0, nullptr, nullptr, nullptr, -1, 1, root ? kFromRoot : kFromArchive};
  const KtNat32 kept = t->path_mode;
  t->path_mode = mode;
  KtEntity e = first_found(root, r);
  t->path_mode = kept;
  return e;
}

KtStatus kv_sn_entity_find_and_replace(KtEntity root, KtEntity e, KtNat32 flags) noexcept {
  if (!alive(e)) return KI_STATUS_BAD_ARGUMENT;
  KtEntitySearch r{nullptr, 0, kv_sn_mask(kv_sn_entity_get_type(e, nullptr)), nullptr, nullptr, 0, 1, kReplaceFlags};
  KtEntity old = first_found(root, r);
  if (!old || !old->parent || old->parent == root) return kNothingFound;
  return kv_sn_entity_exchange(e, old->parent, nullptr, flags);
}
