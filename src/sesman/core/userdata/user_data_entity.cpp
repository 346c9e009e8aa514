/*
** User data through entities: the item's list behind the access checks,
** a reference replaced by its final target unless the caller asks for the
** handle's own item, and inherited lookups that climb the ancestors.
** Callers' flags carry bit 0x4 as they see it; the lists hold it inverted.
**
** The cores of KiEntityGetUserData and KiEntitySetUserData; they run on
** the caller's thread inside the interface guard.
*/
#include <cstdint>

#include "ki/entity_user_data.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/userdata/user_data.h"

namespace {

constexpr KtStatus kMissing = KI_STATUS_FAIL;  // no entry of that name

// The entity whose item is asked: 0, or the refusal to give.
KtStatus target(KtEntity &e, KtNat32 flags, KtNat32 right, const char *function) noexcept {
  if (!kv_sn_tree() || !e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (e->item->flags & KI_ENTITY_HEADER) return kv_sn_entity_header_refusal(e, function);
  if (!(flags & KI_USER_DATA_OWN_ITEM) && kv_sn_entity_is_reference(e)) {
    KtEntity t = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (!t || kv_sn_dead(t) || !t->item) return KI_STATUS_BAD_ARGUMENT;
    e = t;
  }
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (!(kv_sn_entity_get_access(e, right, KI_ENTITY_ACCESS_OWNER) & right)) return sn_entity_access_failure(e, right);
  return KI_STATUS_OK;
}

// The list of an ancestor, null when it has none or cannot be read.
const void *ancestor_list(KtEntity p) noexcept {
  if (kv_sn_dead(p) || !p->item || kv_sn_entity_complete_read(p) != KI_STATUS_OK) return nullptr;
  return p->item->user_data;
}

}  // namespace

KtStatus kv_sn_entity_get_user_data(KtEntity e, const void *key, KtNat32 flags, KtData *value) noexcept {
  const KtStatus refused = target(e, flags, KI_ENTITY_RIGHT_READ, "KiEntityGetUserData()");
  if (refused != KI_STATUS_OK) return refused;
  const KtNat32 stored = (flags & ~KI_USER_DATA_OWN_ITEM) ^ KI_USER_DATA_MARKED;
  KtStatus status = kv_sn_user_data_get_value(e->item->user_data, key, stored & ~KI_USER_DATA_INHERIT, value);
  if (!(stored & KI_USER_DATA_INHERIT)) return status;
  const uintptr_t k = reinterpret_cast<uintptr_t>(key);
  if (k > KI_USER_DATA_NAMES) {  // a name: the nearest ancestor that lets descendants see it
    for (KtEntity p = e->parent; p && status == kMissing; p = p->parent)
      status = kv_sn_user_data_get_value(ancestor_list(p), key, stored, value);
  } else if (k == KI_USER_DATA_NAMES) {  // every ancestor adds its inheritable names
    for (KtEntity p = e->parent; p && status <= kMissing; p = p->parent)
      status = kv_sn_user_data_get_value(ancestor_list(p), key, stored, value);
  }
  return status;
}

KtStatus kv_sn_entity_set_user_data(KtEntity e, const void *key, KtNat32 flags, KtData *value) noexcept {
  const KtStatus refused = target(e, flags, KI_ENTITY_RIGHT_WRITE, "KiEntitySetUserData()");
  if (refused != KI_STATUS_OK) return refused;
  const KtNat32 stored = (flags & ~KI_USER_DATA_OWN_ITEM) ^ KI_USER_DATA_MARKED;
  return kv_sn_user_data_set_value(&e->item->user_data, key, stored, value);
}
