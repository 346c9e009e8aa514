/*
** The variables every entity answers (type 0, numbers up to 63): reads of
** the handle, item, class, path and rights, and the writes of the name
** (with its message-id forms), name id, state, flag word, item id, owner,
** group and centre.
**
** Strings handed to a reader are new KiAllocate blocks the reader frees.
** Safe forms: writing the handle state needs write right (any value there
** could mark a live handle as being destroyed).
**
** Caller's thread, inside the guard; no lock.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kUserBits = 0x3FFFFFu;
constexpr KtNat32 kGroupShift = 22;
constexpr KtNat32 kItemIdBits = 0xFFFFu;
constexpr KtNat32 kFlagWordMask = 0xCF021BFFu;  // operation bits and the writable bits
constexpr KtNat32 kOperation = 0xC0000000u;
constexpr KtNat32 kOperand = 0x3FFFFFFFu;
constexpr KtNat32 kNotifyEvent = 1;
constexpr KtNat32 kRootFollowArchive = 0x2, kRootFollowOther = 0x1;
constexpr size_t kIdNameBytes = 64;  // a message-id name of the main catalogue, any encoding


KtStatus answer_string(KtData *value, const char *text) noexcept {
  char *copy = kv_ss_text_copy(text);
  if (!copy) return KI_STATUS_NO_MEMORY;
  *value = kv_cell_string(copy);
  return KI_STATUS_OK;
}

// The entity after its reference chain; null when the follow fails.
KtEntity final_target(KtEntity e) noexcept {
  if (!kv_sn_entity_is_reference(e)) return e;
  KtEntity t = kv_sn_entity_follow(nullptr, e, 1, nullptr);
  return t && t->item && !kv_sn_dead(t) ? t : nullptr;
}

// Topmost ancestor; references are followed first as the archive rule says.
KtEntity root_of(KtEntity e, KtNat32 flags) noexcept {
  const bool archive = e->item->entity_class->type == KI_ENTITY_TYPE_ARCHIVE;
  if (flags & (archive ? kRootFollowArchive : kRootFollowOther)) {
    KtEntity t = final_target(e);
    if (t) e = t;
  }
  while (e->parent) e = e->parent;
  return e;
}

// The path of an entity as a new string: resolved names, or stored ones.
KtStatus entity_path(KtEntity e, bool raw, KtData *value) noexcept {
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  if (kv_sn_entity_get_path(e, raw, area, sizeof area) != KI_STATUS_OK) return KI_STATUS_INVALID;
  return answer_string(value, area);
}

// Text of a name (the stored text when it cannot be resolved).
void name_text(const char *name, char *out, size_t size) noexcept {
  if (kv_sn_name_resolve(name, out, size) != KI_STATUS_OK) {
    std::strncpy(out, name ? name : "", size - 1);
    out[size - 1] = '\0';
  }
}

bool sibling_named(KtEntity e, const char *text) noexcept {
  if (!e->parent) return false;
  KtEntityRef list = nullptr;
  kv_sn_entity_get_children(e->parent, 0x1000000u, &list);
  bool found = false;
  char other[KI_SESMAN_NAME_BUFFER];
  for (KtEntityRef r = list; r && !found; r = r->next) {
    if (r->entity == e) continue;
    kv_sn_entity_get_name(r->entity, other, sizeof other);
    found = std::strcmp(other, text) == 0;
  }
  kv_sn_entity_ref_destroy(list);
  return found;
}

// Renames e under its parent: a new text is made unique among its siblings
// with " (N)", then message 116 goes out and the references are told.
KtStatus rename_entity(KtEntity e, const char *name) noexcept {
  if (!name || !*name) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 same = kv_sn_entity_compare_name(e, name);
  if (same == 0) return KI_STATUS_OK;
  char unique[KI_SESMAN_NAME_BUFFER + 16];
  std::strncpy(unique, name, sizeof unique - 1);
  unique[sizeof unique - 1] = '\0';
  char new_text[KI_SESMAN_NAME_BUFFER];
  name_text(name, new_text, sizeof new_text);
  if (same != 1 && sibling_named(e, new_text)) {
    char base[KI_SESMAN_NAME_BUFFER];
    kv_sn_name_base_version(new_text, base, sizeof base);
    for (KtNat32 n = 2; n != 0; ++n) {
      kv_sn_string_sprintf(unique, sizeof unique, "%s (%u)", base, n);
      if (!sibling_named(e, unique)) break;
    }
  }
  char old_text[KI_SESMAN_NAME_BUFFER];
  kv_sn_entity_get_name(e, old_text, sizeof old_text);
  const KtStatus s = kv_sn_entity_assign_name(e, unique);
  if (s != KI_STATUS_OK) return s;
  if (same != 1) {  // equal texts in another form are replaced silently
    kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_RENAMED, e, kv_sn_name_for_output(old_text), kv_sn_entity_printable(e));
    kv_sn_entity_path_notify(e);
  }
  return KI_STATUS_OK;
}

// The name write: the user-kind message-id name of id 0 asks for the
// literal text of a message-id name; a message-id name whose text is the
// new name keeps its form. A name of another catalogue is rewritten in the
// plain id form only when that form gives the same text, since the plain
// form names a message of the main catalogue.
KtStatus write_name(KtEntity e, const char *name) noexcept {
  if (!name || !*name) return KI_STATUS_BAD_ARGUMENT;
  uintptr_t catalogue = KV_SN_CATALOGUE_MAIN;
  const char *rest = nullptr;
  if (kv_sn_messages_get_name_id(name, &catalogue, &rest) == KV_SN_MESSAGE_USER && catalogue == KV_SN_CATALOGUE_MAIN &&
      !rest)
    return kv_sn_entity_zero_name_id(e);
  const KtNat32 own = kv_sn_messages_get_name_id(e->name, &catalogue, &rest);
  if (!own || kv_sn_entity_compare_name(e, name) != 0) return rename_entity(e, name);
  if (catalogue == KV_SN_CATALOGUE_MAIN || rest) return KI_STATUS_OK;
  char plain[kIdNameBytes], text[KI_SESMAN_NAME_BUFFER];
  if (kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, own, plain, sizeof plain) != KI_STATUS_OK ||
      kv_sn_name_resolve(plain, text, sizeof text) != KI_STATUS_OK || kv_sn_entity_compare_name(e, text) != 0)
    return KI_STATUS_OK;
  return kv_sn_entity_assign_name(e, plain);
}

// The name-id write: the message-id name of the id, or for 0 the literal
// text of a message-id name.
KtStatus write_name_id(KtEntity e, KtNat32 id) noexcept {
  if (id == 0) return kv_sn_entity_zero_name_id(e);
  char name[kIdNameBytes];
  const KtStatus s = kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, id, name, sizeof name);
  return s != KI_STATUS_OK ? s : rename_entity(e, name);
}

// Reads position and target through the class.
KtStatus points(KtEntity e, KtData *position, KtData *target) noexcept {
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  if (!get) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = get(e, e->item->data, KI_ENTITY_VAR_TARGET, target);
  if (KI_FAILED(s)) return s;
  return get(e, e->item->data, KI_ENTITY_VAR_POSITION, position);
}

}  // namespace

KtStatus sn_entity_get_pre_def_variable(KtEntity e, KtNat32 id, KtData *value) noexcept {
  if (!e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 key = kv_sn_id_key(id);
  const bool follows = !(id & KI_ENTITY_ID_NO_FOLLOW);
  switch (key) {
    case KI_ENTITY_VAR_PARENT: case KI_ENTITY_VAR_FOLLOW_ONCE: case KI_ENTITY_VAR_TYPE_DATA:
    case KI_ENTITY_VAR_FINAL_TARGET: case KI_ENTITY_VAR_STAMP: case KI_ENTITY_VARIABLE_NAME: case KI_ENTITY_VAR_STATE:
    case KI_ENTITY_VAR_NAME_ID:
      break;
    case KI_ENTITY_VAR_ARCHIVE: case KI_ENTITY_VAR_PATH: case KI_ENTITY_VAR_RIGHTS: case KI_ENTITY_VAR_LINKS:
    case KI_ENTITY_VAR_USES: case KI_ENTITY_VAR_USER_CLASS: case KI_ENTITY_VAR_TYPE: case KI_ENTITY_VAR_CLASS_NAME:
    case KI_ENTITY_VAR_CLASS_IMAGE: case KI_ENTITY_VAR_ICON: case KI_ENTITY_VAR_CLASS_DATA: case KI_ENTITY_VAR_ROOT:
    case KI_ENTITY_VAR_ARCHIVE_FLAGS: case KI_ENTITY_VAR_PATH_2: case KI_ENTITY_VAR_FLAGS: case KI_ENTITY_VAR_ID:
    case KI_ENTITY_VAR_OWNER: case KI_ENTITY_VAR_GROUP: case KI_ENTITY_VAR_CENTRE:
      if (follows && !(e = final_target(e))) return KI_STATUS_BAD_ARGUMENT;
      break;
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
  if (kv_sn_id_probe(id)) return KI_STATUS_OK;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KtEntityItem *i = e->item;
  KtEntityClassRecord *c = i->entity_class;
  switch (key) {
    case KI_ENTITY_VAR_PARENT:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->parent);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_FOLLOW_ONCE: {
      auto follow = kv_sn_callback<KtEntityFollowFunc>(c, kFollow);
      if (!follow) {
        *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e);
        return KI_STATUS_OK;
      }
      if (i->flags & KI_ENTITY_HEADER) return KI_STATUS_BAD_ARGUMENT;
      if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, i->data ? follow(e, i->data) : e);
      return KI_STATUS_OK;
    }
    case KI_ENTITY_VAR_TYPE_DATA:
      if (i->flags & KI_ENTITY_HEADER) return KI_STATUS_BAD_ARGUMENT;
      kv_sn_entity_update_state(e, 0, nullptr);
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->item->data);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_FINAL_TARGET: {
      KtEntity t = final_target(e);
      if (!t) return KI_STATUS_BAD_ARGUMENT;
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t);
      return KI_STATUS_OK;
    }
    case KI_ENTITY_VAR_ARCHIVE:  // no archive entity exists before the archive layer
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_PATH: return entity_path(e, false, value);
    case KI_ENTITY_VAR_PATH_2: return entity_path(e, true, value);
    case KI_ENTITY_VAR_RIGHTS:
      *value = kv_cell_word(KI_TYPE_BITFIELD, kv_sn_entity_get_access(e, KI_ENTITY_RIGHTS_ALL, KI_ENTITY_ACCESS_QUIET));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_LINKS:
      *value = kv_cell_nat32(KtNat32(kv_sn_entity_linked_count(e)));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_USES:
      *value = kv_cell_nat32(i->uses);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_USER_CLASS:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->type > KI_ENTITY_TYPE_BUILT_IN_LAST ? c : nullptr);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_TYPE:
      *value = kv_cell_nat32(c->type);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_CLASS_NAME:
      *value = kv_cell_string(kv_sn_string_get_constant(c->name));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_CLASS_IMAGE:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->image);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_ICON: return kv_sn_entity_get_image(e, 1, value);
    case KI_ENTITY_VAR_CLASS_DATA: {
      auto get = kv_sn_callback<KtEntityVarFunc>(c, kGetVar);
      if (get && get(e, i->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_CLASS_DATA, nullptr) == KI_STATUS_OK) {
        kv_sn_entity_update_state(e, 0, nullptr);
        return get(e, e->item->data, KI_ENTITY_VAR_CLASS_DATA, value);
      }
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
      return KI_STATUS_OK;
    }
    case KI_ENTITY_VAR_STAMP: {
      KtNat32 stamp = i->stamp;
      if (follows && kv_sn_entity_is_reference(e)) kv_sn_entity_follow(nullptr, e, 1, &stamp);
      *value = kv_cell_nat32(stamp);
      return KI_STATUS_OK;
    }
    case KI_ENTITY_VAR_ROOT:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, root_of(e, 0));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_ARCHIVE_FLAGS:
      *value = kv_cell_word(KI_TYPE_BITFIELD, kv_sn_archive_root_get_flags(root_of(e, 0)));
      return KI_STATUS_OK;
    case KI_ENTITY_VARIABLE_NAME: {
      char text[KI_SESMAN_NAME_BUFFER];
      if (kv_sn_entity_get_name(e, text, sizeof text) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
      return answer_string(value, text);
    }
    case KI_ENTITY_VAR_NAME_ID:
      *value = kv_cell_nat32(kv_sn_messages_get_name_id(e->name, nullptr, nullptr));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_STATE:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(uintptr_t{e->state}));
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_FLAGS:
      *value = kv_cell_word(KI_TYPE_BITFIELD, i->flags);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_ID:
      *value = kv_cell_nat32(i->id);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_OWNER:
      *value = kv_cell_nat32(i->owner & kUserBits);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_GROUP:
      *value = kv_cell_nat32(i->owner >> kGroupShift);
      return KI_STATUS_OK;
    case KI_ENTITY_VAR_CENTRE: {
      KtData p{}, t{};
      const KtStatus s = points(e, &p, &t);
      if (KI_FAILED(s)) return s;
      *value = kv_cell(KI_TYPE_DOUBLE_POINT);
      for (int k = 0; k < 3; ++k) value->value.d[k] = (p.value.d[k] + t.value.d[k]) / 2;
      return KI_STATUS_OK;
    }
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

// The common writes; the header and writable-bit checks are done.
KtStatus kv_sn_entity_set_common(KtEntity e, KtNat32 id, KtData *value) noexcept {
  const KtNat32 key = kv_sn_id_key(id);
  const KtNat32 mode = id & (KI_ENTITY_ID_PROBE | KI_ENTITY_ID_OWNER);
  KtNat32 expected = KI_TYPE_NAT32;
  switch (key) {
    case KI_ENTITY_VARIABLE_NAME: expected = KI_TYPE_STRING; break;
    case KI_ENTITY_VAR_STATE: expected = KI_TYPE_GENERIC_PTR; break;
    case KI_ENTITY_VAR_FLAGS: expected = KI_TYPE_BITFIELD; break;
    case KI_ENTITY_VAR_ID: case KI_ENTITY_VAR_OWNER: case KI_ENTITY_VAR_GROUP: case KI_ENTITY_VAR_NAME_ID: break;
    case KI_ENTITY_VAR_CENTRE: expected = KI_TYPE_DOUBLE_POINT; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  if (key != KI_ENTITY_VARIABLE_NAME && key != KI_ENTITY_VAR_STATE && key != KI_ENTITY_VAR_NAME_ID &&
      !(id & KI_ENTITY_ID_NO_FOLLOW)) {
    if (kv_sn_dead(e) || !(e = final_target(e))) return KI_STATUS_BAD_ARGUMENT;
  }
  if (kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  if (kv_sn_id_probe(id)) {
    if (key != KI_ENTITY_VAR_CENTRE) return KI_STATUS_OK;
    if (!set) return KI_STATUS_BAD_ARGUMENT;
    const bool served = !KI_FAILED(set(e, e->item->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_POSITION, nullptr)) &&
                        !KI_FAILED(set(e, e->item->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_TARGET, nullptr));
    return served ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  }
  auto needs = [&](KtNat32 right) noexcept {
    return (kv_sn_entity_get_access(e, right, mode) & right) ? KI_STATUS_OK : sn_entity_access_failure(e, right);
  };
  KtStatus s = KI_STATUS_OK;
  if (key == KI_ENTITY_VAR_CENTRE && KI_FAILED(s = needs(KI_ENTITY_RIGHT_WRITE))) return s;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus t = kv_sn_type_check_value(id, value, expected)) return t;  // the one "Bad type" refusal
  KtEntityItem *i = e->item;
  const KtSesmanVars *v = kv_sn_vars();
  switch (key) {
    case KI_ENTITY_VARIABLE_NAME:
      if (KI_FAILED(s = needs(KI_ENTITY_RIGHT_WRITE))) return s;
      if (KI_FAILED(s = write_name(e, value->value.str))) return s;
      return kv_sn_entity_set_modified(e);
    case KI_ENTITY_VAR_STATE:
      if (KI_FAILED(s = needs(KI_ENTITY_RIGHT_WRITE))) return s;
      e->state = KtNat32(reinterpret_cast<uintptr_t>(value->value.ptr));
      break;
    case KI_ENTITY_VAR_FLAGS: {
      const KtNat32 word = value->value.n32 & kFlagWordMask;
      const KtNat32 m = word & kOperand;
      const bool marked_only = m == KI_ENTITY_MARKED;
      if (!marked_only) {
        if (KI_FAILED(s = needs(KI_ENTITY_RIGHT_OWNER))) return s;
        if (!(v->access_override & KI_ENTITY_OVERRIDE_READ_ONLY) && sn_entity_is_in_read_only_archive(e))
          return sn_entity_access_failure(e, KI_ENTITY_RIGHT_WRITE);
      }
      switch (word & kOperation) {
        case KI_ENTITY_ADD_FLAGS: i->flags |= m; break;
        case KI_ENTITY_REMOVE_FLAGS: i->flags &= ~m; break;
        case kOperation: i->flags ^= m; break;
        default: i->flags = (i->flags & KI_ENTITY_FLAGS_READ_ONLY) | m; break;
      }
      if (marked_only) return KI_STATUS_OK;
      break;
    }
    case KI_ENTITY_VAR_NAME_ID:
      if (KI_FAILED(s = needs(KI_ENTITY_RIGHT_WRITE))) return s;
      if (KI_FAILED(s = write_name_id(e, value->value.n32))) return s;
      break;
    case KI_ENTITY_VAR_ID:
      if (KI_FAILED(s = needs(KI_ENTITY_RIGHT_WRITE))) return s;
      i->id = uint16_t(value->value.n32 & kItemIdBits);
      break;
    case KI_ENTITY_VAR_OWNER:
      if (v->credentials & kUserBits) return sn_entity_access_failure(e, KI_ENTITY_RIGHT_ADMINISTRATOR);
      if (!kv_sn_user_fits(value->value.n32)) return KI_STATUS_BAD_ARGUMENT;
      i->owner = (i->owner & ~kUserBits) | value->value.n32;
      break;
    case KI_ENTITY_VAR_GROUP:
      if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_OWNER, 0) & KI_ENTITY_RIGHT_OWNER))
        return sn_entity_access_failure(e, KI_ENTITY_RIGHT_OWNER);
      if (!kv_sn_group_fits(value->value.n32)) return KI_STATUS_BAD_ARGUMENT;
      i->owner = (i->owner & kUserBits) | (value->value.n32 << kGroupShift);
      break;
    case KI_ENTITY_VAR_CENTRE: {
      if (!set) return KI_STATUS_BAD_ARGUMENT;
      KtData p{}, t{};
      if (KI_FAILED(s = points(e, &p, &t))) return s;
      for (int k = 0; k < 3; ++k) {
        const double offset = value->value.d[k] - (p.value.d[k] + t.value.d[k]) / 2;
        p.value.d[k] += offset;
        t.value.d[k] += offset;
      }
      p.type = t.type = KI_TYPE_DOUBLE_POINT;
      s = set(e, i->data, KI_ENTITY_VAR_POSITION, &p);
      if (KI_FAILED(s)) return s;
      s |= set(e, i->data, KI_ENTITY_VAR_TARGET, &t);
      if (KI_FAILED(s)) return s;
      break;
    }
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
  kv_sn_entity_set_modified(e);
  kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_VARIABLE_SET, key, kv_sn_entity_printable(e), e);
  return KI_STATUS_OK;
}
