/*
** Entity classes: the record every entity's item points to, the table of
** built-in classes (type indices 1 to 29) and the table of user classes
** (type index 512 + slot, growing by 16 slots, emptied slots reused).
**
** Classes are made and destroyed while the session manager starts and
** stops, or by the application on its own thread; the tables take no lock.
*/
#include <cstdlib>
#include <cstring>

#include "ki/image.h"
#include "ki/memory.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/tree.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

// Slot number -> record position of the callback.
constexpr KvSnCallback kSlotToRecord[KV_SN_CALLBACK_COUNT] = {
    kDestroy, kDefault, kCopy, kMerge, kExchange, kExpand, kFollow, kSetVar,
    kGetVar, kUpdate, kPurge, kAction, kSave, kRestore, kDebug};
constexpr bool every_record_once() noexcept {
  for (KtNat32 r = 0; r < KV_SN_CALLBACK_COUNT; ++r) {
    KtNat32 n = 0;
    for (KvSnCallback c : kSlotToRecord) n += c == r;
    if (n != 1) return false;
  }
  return true;
}
static_assert(every_record_once(), "each record position has one slot");

// Grows the user table to hold slot `count` (capacity a multiple of 16).
bool grow_user_table(KvSnTreeSlot *t) noexcept {
  const KtNat32 capacity = (t->user_count / KV_SN_USER_STEP + 1) * KV_SN_USER_STEP;
  auto **user = static_cast<KtEntityClassRecord **>(KiAllocate(capacity * sizeof(KtEntityClassRecord *)));
  auto *find = static_cast<KtNat32 *>(KiAllocate((KV_SN_BUILT_IN_SLOTS + capacity) * sizeof(KtNat32)));
  if (!user || !find) {
    KiDeallocate(user);
    KiDeallocate(find);
    return false;
  }
  std::memset(user, 0, capacity * sizeof *user);
  if (t->user) std::memcpy(user, t->user, t->user_capacity * sizeof *user);
  KiDeallocate(t->user);
  KiDeallocate(t->find);
  t->user = user;
  t->find = find;
  t->user_capacity = capacity;
  return true;
}

// Walks the occupied user slots, stopping once `user_count` were seen.
template <class F>
KtEntityClassRecord *each_user(const KvSnTreeSlot *t, F &&f) noexcept {
  KtNat32 seen = 0;
  for (KtNat32 i = 0; i < t->user_capacity && seen < t->user_count; ++i) {
    if (!t->user[i]) continue;
    ++seen;
    if (f(t->user[i])) return t->user[i];
  }
  return nullptr;
}

}  // namespace

KtEntityClassRecord *kv_sn_entity_class_create(const char *name, KtNat32 index) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !name || index > KI_ENTITY_TYPE_BUILT_IN_LAST) return nullptr;
  auto *c = static_cast<KtEntityClassRecord *>(KiFreeListAllocate(t->classes));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->name = kv_ss_text_copy(name);
  if (!c->name) {
    KiFreeListDeallocate(t->classes, c);
    return nullptr;
  }
  c->children_mask = reinterpret_cast<void *>(uintptr_t(1));  // the mask "None"
  c->flags = KI_ENTITY_CLASS_DEFERRED;
  c->valid_stamp = c->updated_stamp = c->modified_stamp = 3;
  c->archive_tag = KV_SN_NO_TAG;
  if (index != 0) {
    c->type = index;
    t->built_in[index] = c;  // the previous occupant is not destroyed
    return c;
  }
  KtNat32 slot = 0;
  if (t->user_count < t->user_capacity) {
    while (t->user[slot]) ++slot;
  } else {
    if (!grow_user_table(t)) {
      KiDeallocate(c->name);
      KiFreeListDeallocate(t->classes, c);
      return nullptr;
    }
    slot = t->user_count;
  }
  t->user[slot] = c;
  ++t->user_count;
  c->type = KI_ENTITY_TYPE_USER_FIRST + slot;
  return c;
}

KtEntityClassRecord *kv_sn_entity_class_create_user(const char *name, const char *prototype) noexcept {
  if (!prototype) return nullptr;
  char *copy = kv_ss_text_copy(prototype);
  if (!copy) return nullptr;
  KtEntityClassRecord *c = kv_sn_entity_class_create(name, 0);
  if (!c) {
    KiDeallocate(copy);
    return nullptr;
  }
  c->prototype = copy;
  c->archive_tag = KI_TAG_SESMAN_SHADER_DESC;
  c->flags |= KI_ENTITY_CLASS_USER;
  return c;
}

void kv_sn_entity_class_destroy(KtEntityClassRecord *c) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !c) return;
  KiDeallocate(c->name);
  KiDeallocate(c->prototype);
  if (c->image) KiImageDestroy(c->image);
  if (c->type_data) KiFreeListDestroy(c->type_data);
  if (c->type >= KI_ENTITY_TYPE_USER_FIRST) {
    const KtNat32 slot = c->type - KI_ENTITY_TYPE_USER_FIRST;
    if (slot < t->user_capacity && t->user[slot] == c) t->user[slot] = nullptr;  // the count stays
  } else if (c->type < KV_SN_BUILT_IN_SLOTS && t->built_in[c->type] == c) {
    t->built_in[c->type] = nullptr;
  }
  KiFreeListDeallocate(t->classes, c);
}

void kv_sn_classes_destroy_all(KvSnTreeSlot *t) noexcept {
  // Replaced built-in classes are no longer in a slot; their owners free them.
  for (KtNat32 i = 0; i < KV_SN_BUILT_IN_SLOTS; ++i)
    if (t->built_in[i]) kv_sn_entity_class_destroy(t->built_in[i]);
  for (KtNat32 i = 0; i < t->user_capacity; ++i)
    if (t->user[i]) kv_sn_entity_class_destroy(t->user[i]);
  KiDeallocate(t->user);
  KiDeallocate(t->find);
  t->user = nullptr;
  t->find = nullptr;
  t->user_capacity = t->user_count = 0;
}

KtStatus kv_sn_entity_class_set_callback(KtEntityClassRecord *c, KtNat32 slot, void *function) noexcept {
  if (!c || slot >= KV_SN_CALLBACK_COUNT) return KI_STATUS_BAD_ARGUMENT;
  c->callbacks[kSlotToRecord[slot]] = function;
  return KI_STATUS_OK;
}

KtNat32 kv_sn_entity_class_get_type(const KtEntityClassRecord *c) noexcept { return c ? c->type : 0; }

KtStatus kv_sn_entity_class_init_tag(KtEntityClassRecord *c, KtNat32 tag) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->archive_tag = tag;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_class_set_attrib(KtEntityClassRecord *c, KtNat32 kind, const KtData *value) noexcept {
  if (!c || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_ENTITY_CLASS_ATTR_IMAGE: {
      auto *given = static_cast<KtImage *>(value->value.ptr);
      KtImage *copy = nullptr;
      if (given) {
        const KtStatus status = KiImageDup(given, &copy);
        if (KI_FAILED(status)) return status;
      }
      if (c->image) KiImageDestroy(c->image);
      c->image = copy;
      return KI_STATUS_OK;
    }
    case KI_ENTITY_CLASS_ATTR_CHILDREN_MASK: c->children_mask = value->value.ptr; return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_FLAGS:
      if (!(value->value.n32 & KV_SN_FLAG_OPERATION_BITS)) return KI_STATUS_BAD_ARGUMENT;  // a plain replace is refused
      c->flags = KiFlagOperation(c->flags, value->value.n32);
      return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_VALID_STAMP: c->valid_stamp = c->modified_stamp = value->value.n32; return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG: c->archive_tag = value->value.n32; return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_FREE_LIST: c->type_data = static_cast<KtFreeList>(value->value.ptr); return KI_STATUS_OK;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus kv_sn_entity_class_get_attrib(const KtEntityClassRecord *c, KtNat32 kind, KtData *value) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!c || !value || !t) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_ENTITY_CLASS_ATTR_NAME:
      // One buffer of the module record: valid until the next call.
      std::strncpy(t->class_name, c->name, sizeof t->class_name - 1);
      t->class_name[sizeof t->class_name - 1] = '\0';
      *value = kv_cell_string(t->class_name);
      return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_IMAGE: *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->image); return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_CHILDREN_MASK:
      *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c->children_mask);
      return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_FLAGS: *value = kv_cell_word(KI_TYPE_BITFIELD, c->flags); return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_VALID_STAMP: *value = kv_cell_nat32(c->valid_stamp); return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_UPDATED_STAMP: *value = kv_cell_nat32(c->updated_stamp); return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP: *value = kv_cell_nat32(c->modified_stamp); return KI_STATUS_OK;
    case KI_ENTITY_CLASS_ATTR_ARCHIVE_TAG: *value = kv_cell_nat32(c->archive_tag); return KI_STATUS_OK;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus kv_sn_entity_class_init_image(const char *name, KtImage *image) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_class_lookup(name);
  if (!image || !c) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = image->CompressedData ? KiImageDataDecode(image) : KI_STATUS_OK;
  if (KI_FAILED(status)) return status;
  if (c->image && c->image != image) KiImageDestroy(c->image);
  c->image = image;
  return KI_STATUS_OK;
}

KtEntityClassRecord *kv_sn_entity_type_get_class(KtNat32 index) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return nullptr;
  if (index < KV_SN_BUILT_IN_SLOTS) return t->built_in[index];
  if (index < KI_ENTITY_TYPE_USER_FIRST) return nullptr;
  const KtNat32 slot = index - KI_ENTITY_TYPE_USER_FIRST;
  return slot < t->user_capacity ? t->user[slot] : nullptr;
}

KtEntityClassRecord *kv_sn_entity_type_get_user_class(KtNat32 index) noexcept {
  return index >= KI_ENTITY_TYPE_USER_FIRST ? kv_sn_entity_type_get_class(index) : nullptr;
}

const char *kv_sn_entity_type_get_name(KtNat32 index) noexcept {
  const KtEntityClassRecord *c = kv_sn_entity_type_get_class(index);
  return c ? c->name : nullptr;
}

KtStatus kv_sn_entity_type_get_attrib(KtNat32 index, KtNat32 kind, KtData *value) noexcept {
  const KtEntityClassRecord *c = kv_sn_entity_type_get_class(index);
  return c ? kv_sn_entity_class_get_attrib(c, kind, value) : KI_STATUS_BAD_ARGUMENT;
}

KtEntityClassRecord *kv_sn_kva_tag_get_entity_type(KtNat32 tag) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || tag == KV_SN_NO_TAG) return nullptr;
  for (KtEntityClassRecord *c : t->built_in)
    if (c && c->archive_tag == tag) return c;
  return nullptr;
}

KtEntityClassRecord *kv_sn_entity_class_lookup(const char *name) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !name) return nullptr;
  // A class still being made, or read from a damaged archive, may have no name yet.
  for (KtEntityClassRecord *c : t->built_in)
    if (c && c->name && std::strcmp(c->name, name) == 0) return c;
  return each_user(t, [name](const KtEntityClassRecord *c) { return c->name && std::strcmp(c->name, name) == 0; });
}

KtInt32 kv_sn_entity_class_find(KtNat32 flags, const KtNat32 **indices) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (indices) *indices = nullptr;
  if (!t) return 0;
  if (!t->find) {
    t->find = static_cast<KtNat32 *>(KiAllocate(KV_SN_BUILT_IN_SLOTS * sizeof *t->find));
    if (!t->find) return 0;
  }
  KtInt32 n = 0;
  for (const KtEntityClassRecord *c : t->built_in)
    if (c && (c->flags & flags) == flags) t->find[n++] = c->type;
  each_user(t, [&](const KtEntityClassRecord *c) {
    if ((c->flags & flags) == flags) t->find[n++] = c->type;
    return false;
  });
  if (indices) *indices = t->find;
  return n;
}
