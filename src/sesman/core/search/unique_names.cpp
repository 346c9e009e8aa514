/*
** Names among siblings and the tests that read a directory's children:
** unique names (" (N)" after the base, one above the highest version
** present), renaming with its notifications, telling references that an
** entity or its subtree changed, saving an entity to a file, and the test
** whether a directory is one of the pre-defined archives.
**
** Name texts live in buffers of KI_SESMAN_NAME_BUFFER bytes and are cut
** to fit. Runs on the thread that owns the tree.
*/
#include <cstring>

#include "ki/sesman_application.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "sesman/core/search/search.h"
#include "sesman/core/sesman_strings.h"

namespace {

constexpr KtNat32 kNotifyEvent = 1;
constexpr KtNat32 kExactName = 0x3000083u;
constexpr KtNat32 kAnyVersion = 0x3000081u;
constexpr KtNat32 kDescendants = 0x3000001u;
constexpr KtNat32 kNoReferences = 0x40000000u;
constexpr KtNat32 kNoDescendants = 0x20000000u;
constexpr KtNat32 kFirstTypeName = 3100;
constexpr KtNat32 kLastTypeName = 3129;
constexpr KtNat32 kMaterial = 3;
constexpr size_t kName = KI_SESMAN_NAME_BUFFER;

const _KtMask *const kAllEntities = reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL);

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

KtStatus file_writer(void *buffer, KtNat32 length, FILE *stream) { return kv_sn_stream_to_file(buffer, length, stream); }

// The children of parent whose names match the pattern with the flags.
KtInt32 children_named(KtEntity parent, const char *pattern, KtNat32 flags, KtInt32 maximum,
                       KtEntityRef *list) noexcept {
  return kv_sn_entity_find(parent, pattern, kAllEntities, nullptr, 1, flags, maximum, list);
}

bool only(KtEntityRef list, KtEntity e) noexcept {
  for (KtEntityRef r = list; r; r = r->next)
    if (r->entity != e) return false;
  return true;
}

KtStatus rename_notified(KtEntity e, const char *name) noexcept {
  char old[kName];
  kv_sn_copy_cut(old, kv_sn_entity_printable(e), sizeof old);
  const KtStatus s = kv_sn_entity_assign_name(e, name);
  if (KI_FAILED(s)) return s;
  kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_RENAMED, e, old, kv_sn_entity_printable(e));
  return sn_notify_entity_references(e, 0, KV_SN_MSG_RENAMED);
}

// Name compare answers: 0 equal, 1 equal text in another form, 2 different.
KtStatus apply(KtEntity e, const char *name, KtNat32 compared) noexcept {
  if (compared == 0) return KI_STATUS_OK;
  if (compared == 1) return kv_sn_entity_assign_name(e, name);
  return rename_notified(e, name);
}

}  // namespace

KtStatus sn_entity_create_unique_name(KtEntity parent, KtEntity e, const char *wanted, char *out,
                                      size_t size) noexcept {
  if (!alive(parent) || !alive(e) || !wanted || !out || size == 0) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(parent)) || KI_FAILED(kv_sn_entity_complete_read(e)))
    return KI_STATUS_INVALID;
  char text[kName];
  KtStatus s = kv_sn_name_resolve(wanted, text, sizeof text);
  if (KI_FAILED(s)) return s;
  // Depth 1 lists the parent with its children: a parent named alike is
  // no sibling, so it is left out below.
  const bool sibling = e->parent == parent;
  KtEntityRef same = nullptr;
  children_named(parent, text, kExactName, 0, &same);
  for (KtEntityRef *at = &same; *at;) {
    if ((*at)->entity != parent) {
      at = &(*at)->next;
      continue;
    }
    KtEntityRef gone = *at;
    *at = gone->next;
    gone->next = nullptr;
    kv_sn_entity_ref_destroy(gone);
  }
  const bool free_name = only(same, e);
  kv_sn_entity_ref_destroy(same);
  if (free_name) {
    kv_sn_copy_cut(out, wanted, size);
    return KI_STATUS_OK;
  }

  char base[kName], pattern[kName], own[kName];
  kv_sn_name_base_version(text, base, sizeof base);
  KtNat32 own_version = 0;
  if (sibling && !KI_FAILED(kv_sn_entity_get_name(e, own, sizeof own)))
    own_version = kv_sn_name_base_version(own, pattern, sizeof pattern);
  kv_sn_string_sprintf(pattern, sizeof pattern, "%s (*)", base);
  KtEntityRef versions = nullptr;
  const KtInt32 n = children_named(parent, pattern, kAnyVersion, 0, &versions);
  if (n <= 0) {
    kv_sn_entity_ref_destroy(versions);
    return kv_sn_string_sprintf(out, size, "%s (2)", text);
  }
  KtNat32 highest = 0;
  for (KtEntityRef r = versions; r; r = r->next) {
    if (r->entity == parent || (sibling && r->entity == e)) continue;
    char name[kName], scratch[kName];
    if (KI_FAILED(kv_sn_entity_get_name(r->entity, name, sizeof name))) continue;
    const KtNat32 v = kv_sn_name_base_version(name, scratch, sizeof scratch);
    if (v > highest) highest = v;
  }
  kv_sn_entity_ref_destroy(versions);
  const KtNat32 version = own_version ? own_version : highest ? highest + 1 : 2;
  return kv_sn_string_sprintf(out, size, "%s (%u)", base, version);
}

KtStatus sn_entity_rename(KtEntity e, KtEntity parent, const char *name) noexcept {
  if (!alive(e) || !name) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(e)) || (parent && KI_FAILED(kv_sn_entity_complete_read(parent))))
    return KI_STATUS_INVALID;
  KtNat32 compared = kv_sn_entity_compare_name(e, name);
  if (!parent) return apply(e, name, compared);
  char unique[kName];
  if (parent == e->parent) {
    if (compared != 2) return apply(e, name, compared);
    const KtStatus s = sn_entity_create_unique_name(parent, e, name, unique, sizeof unique);
    if (KI_FAILED(s)) return s;
    return apply(e, unique, kv_sn_entity_compare_name(e, unique));
  }
  KtStatus s = sn_entity_create_unique_name(parent, e, name, unique, sizeof unique);
  if (KI_FAILED(s)) return s;
  compared = kv_sn_entity_compare_name(e, unique);
  if (compared == 2) return rename_notified(e, unique);
  s = apply(e, unique, compared);
  return s | sn_notify_entity_references(e, 0, KV_SN_MSG_PATH_CHANGED);
}

KtStatus sn_entity_set_name_id(KtEntity e, KtNat32 message) noexcept {
  char name[64];
  const KtStatus s = kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, message, name, sizeof name);
  return KI_FAILED(s) ? s : sn_entity_rename(e, nullptr, name);
}

KtStatus sn_notify_entity_references(KtEntity e, KtNat32 flags, KtNat32 message) noexcept {
  if ((flags & kNoReferences) || !alive(e)) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (e->item->uses) kv_sn_reference_notify(e, e->name, message);  // its answer says only whether one matched
  if (flags & kNoDescendants) return status;
  const KtEntityItem *i = e->item;
  if (!kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand) || (!i->data && !i->deferred)) return status;
  KtEntityRef list = nullptr;
  if (kv_sn_entity_find(e, nullptr, kAllEntities, nullptr, 0, kDescendants, 0, &list) < 0)
    status |= KI_STATUS_BAD_ARGUMENT;
  for (KtEntityRef r = list; r; r = r->next)
    if (r->entity != e) status |= kv_sn_entity_path_notify(r->entity);
  kv_sn_entity_ref_destroy(list);
  return status;
}

KtStatus kv_sn_entity_save(KtEntity e, const char *file, FILE *open) noexcept {
  if (!e || kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(e))) return KI_STATUS_INVALID;
  if (open) return kv_sn_entity_write(e, open, file_writer, 0);
  if (!file) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_entity_expand_all(e);
  FILE *f = nullptr;
  KtStatus s = kv_sn_file_open(file, KV_SN_OPEN_WRITE, nullptr, &f, nullptr);
  if (KI_FAILED(s) || !f) return KI_FAILED(s) ? s : KI_STATUS_BAD_ARGUMENT;
  s = kv_sn_entity_write(e, f, file_writer, 0);
  return s | kv_sn_file_close(file, f);
}

namespace {

// The type a child's name stands for in a pre-defined archive; 0 for none.
KtNat32 named_type(KtEntity c) noexcept {
  if (!c->name) return 0;
  uintptr_t catalogue = KV_SN_CATALOGUE_MAIN;
  const char *rest = nullptr;
  const KtNat32 id = kv_sn_messages_get_name_id(c->name, &catalogue, &rest);
  if (id) {
    if (catalogue != KV_SN_CATALOGUE_MAIN || rest || id < KV_SN_MESSAGE_USER) return 0;
    const KtNat32 user = id - KV_SN_MESSAGE_USER;
    return user > kFirstTypeName && user <= kLastTypeName ? user - kFirstTypeName : 0;
  }
  if (std::strcmp(c->name, "Materials") == 0) return kMaterial;
  if (std::strcmp(c->name, "Light Studios") == 0) return KI_ENTITY_TYPE_LIGHT_STUDIO;
  return kv_sn_entity_class_get_type(kv_sn_entity_class_lookup(c->name));
}

}  // namespace

KtInt32 kv_sn_entity_is_pre_defined_archive(KtEntity e) noexcept {
  if (!alive(e) || !kv_sn_entity_is_type(e, KI_ENTITY_TYPE_DIRECTORY)) return 0;
  KtEntityRef list = nullptr;
  if (kv_sn_entity_expand(e, kAllEntities, KI_ENTITY_EXPAND_QUIET | KI_ENTITY_EXPAND_HIDDEN, &list) < 0) return 0;
  bool seen[KI_ENTITY_TYPE_BUILT_IN_LAST + 1] = {};
  bool ok = true;
  for (KtEntityRef r = list; r && ok; r = r->next) {
    const KtNat32 type = kv_sn_entity_is_type(r->entity, KI_ENTITY_TYPE_DIRECTORY) ? named_type(r->entity) : 0;
    ok = type >= 1 && type <= KI_ENTITY_TYPE_BUILT_IN_LAST && !seen[type];
    if (ok) seen[type] = true;
  }
  kv_sn_entity_ref_destroy(list);
  return ok ? 1 : 0;
}

KtStatus KvEntityIsPreDefined(KtEntity e, KtNat32 flags, KtInt32 *result) noexcept {
  if (!result) return KI_STATUS_BAD_ARGUMENT;
  *result = 0;
  if (!alive(e)) return KI_STATUS_OK;
  if (flags & 0x1) {
    KtEntity target = kv_sn_entity_is_reference(e) ? kv_sn_entity_follow(nullptr, e, 1, nullptr) : e;
    if (!alive(target) || target->item->owner != KV_SN_APPL_SYSTEM_CREDENTIALS) return KI_STATUS_OK;
    e = target;
  }
  *result = kv_sn_entity_is_pre_defined_archive(e);
  return KI_STATUS_OK;
}
