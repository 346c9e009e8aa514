/*
** Entity tables: the map operations (a path key resolved when it is asked
** for, copy, expand, destroy) and the legacy object-stream form, one
** 32-bit word per entry followed by the entity or the path, ended by 0.
**
** Paths are owned generic strings of the current table; entities are the
** table's. A path under a key past the mask's flags (1023) is refused, so
** the mask always tells a path from an entity. One thread at a time per
** table; callers hold the session manager's interface guard.
*/
#include <cstring>
#include <vector>

#include "ki/data_object.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/notify.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/tables/entity_table_private.h"

namespace {

// Keeps two kinds of value in one hash table, entities and owned path strings, with the path_keys
// mask telling which kind a key holds. Asking for an entity turns a path into the entity it names,
// so a lookup may change the table, while reading the path, copying and saving leave paths as they
// are. Each change of kind must update the record and the mask together, or a string would be used
// as an entity. Saving and restoring share one word layout, in which marker bits on the key say
// what follows.
constexpr KtNat32 kLastMaskFlag = 1023;
constexpr KtNat32 kFindAnyArchive = 1;  // kv_sn_entity_find_from_path: the path may start in any archive
constexpr KtNat32 kCopyDeep = 4;

// The mask is a constant cast to a pointer, so nothing is allocated for it here.
_KtMask *empty_mask() noexcept { return reinterpret_cast<_KtMask *>(KI_MASK_NONE); }

// Null stands both for a key that was never stored and for one cleared by storing null; callers
// treat the two alike.
void *record_of(const KtEntityTable *t, KtNat32 key) noexcept {
  return t && t->entries ? KiHashTableExtractRecord(t->entries, key) : nullptr;
}

void free_path(void *path) noexcept {
  const KtGStringFuncs *f = kv_sn_string_funcs();
  if (path && f) f->dealloc(static_cast<KtGString>(path));
}

// The caller owns the result and releases it with free_path.
KtGString copy_path(KtConstGString path) noexcept {
  const KtGStringFuncs *f = kv_sn_string_funcs();
  return f && path ? f->new_string(path) : nullptr;
}

// Without a string table every path counts as empty, so kv_sn_entity_table_set_path refuses it
// before trying to copy.
bool empty_text(KtConstGString path) noexcept {
  const KtGStringFuncs *f = kv_sn_string_funcs();
  return !path || !f || f->is_null(path);
}

// The key leaves the path keys, its path discarded.
void drop_path(KtEntityTable *t, KtNat32 key) noexcept {
  // The record still holds the freed pointer after this, so the caller must store a new value
  // under the key straight away.
  free_path(record_of(t, key));
  t->path_keys = kv_sn_mask_flag_operation(t->path_keys, KI_MASK_REMOVE, key);
}

// A path key resolves when its path names an entity: the entity replaces it.
KtEntity resolve(KtEntityTable *t, KtNat32 key) noexcept {
  auto *path = static_cast<const char *>(record_of(t, key));
  KtEntity e = path ? kv_sn_entity_find_from_path(nullptr, path, kFindAnyArchive) : nullptr;
  // Storing comes before freeing: if the lookup or the store fails, the path and its mask flag
  // stay in place and a later call can try again.
  if (!e || KI_FAILED(KiHashTableStoreRecord(t->entries, key, e))) return nullptr;
  free_path(const_cast<char *>(path));
  t->path_keys = kv_sn_mask_flag_operation(t->path_keys, KI_MASK_REMOVE, key);
  return e;
}

KtEntity session_of(KtEntity e) noexcept { return kv_sn_entity_get_ancestor(e, KI_ENTITY_TYPE_SESSION); }

}  // namespace

// The range test comes first, so a key such as 1024 is an entity key without the mask being asked.
bool kv_sn_entity_table_is_path_key(const KtEntityTable *t, KtNat32 key) noexcept {
  return t && key <= kLastMaskFlag && kv_sn_mask_flag_in_mask(t->path_keys, key) != 0;
}

// Without a root the entity itself is written. With a real root a path is used only for an entity
// of another session; an entity that has no session is written itself.
bool kv_sn_entity_table_write_as_path(KtEntity entity, KtEntity root) noexcept {
  if (!root) return false;
  if (root == KV_SN_ENTITY_TABLE_ALL_PATHS) return true;
  KtEntity session = session_of(entity);
  return session && session != root;
}

// The path is built in a local buffer and has to be copied out; the caller frees the copy.
KtGString kv_sn_entity_table_path_of(KtEntity entity) noexcept {
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  if (kv_sn_entity_get_path(entity, 0, area, sizeof area) != KI_STATUS_OK) return nullptr;
  return copy_path(area);
}

// The mask is set even if creating the hash table fails; entries is then null, which the other
// functions take as no table.
KtStatus kv_sn_entity_table_init(KtEntityTable *table) noexcept {
  if (!table) return KI_STATUS_BAD_ARGUMENT;
  table->entries = KiHashTableCreate(KI_ENTITY_TABLE_BUCKETS);
  table->path_keys = empty_mask();
  return table->entries ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

// Null may also mean a path that names no entity yet; such a key remains a path key.
KtEntity kv_sn_entity_table_get_entity(KtEntityTable *table, KtNat32 key) noexcept {
  if (!table || !table->entries) return nullptr;
  if (kv_sn_entity_table_is_path_key(table, key)) return resolve(table, key);
  return static_cast<KtEntity>(record_of(table, key));
}

KtEntity kv_sn_entity_table_set_entity(KtEntityTable *table, KtNat32 key, KtEntity entity) noexcept {
  if (!table || !table->entries) return nullptr;
  // A path that can be resolved is turned into its entity first, so the caller gets back what the
  // key stood for. The old entity is returned, not destroyed.
  KtEntity old = kv_sn_entity_table_get_entity(table, key);
  if (kv_sn_entity_table_is_path_key(table, key)) drop_path(table, key);  // unresolved: its path goes
  if (KI_FAILED(KiHashTableStoreRecord(table->entries, key, entity))) return nullptr;
  return old;
}

// The table keeps its own copy, so the caller still owns the string it passed.
KtStatus kv_sn_entity_table_set_path(KtEntityTable *table, KtNat32 key, KtConstGString path) noexcept {
  if (!table || !table->entries || key > kLastMaskFlag || empty_text(path)) return KI_STATUS_BAD_ARGUMENT;
  KtGString copy = copy_path(path);
  if (!copy) return KI_STATUS_NO_MEMORY;
  // The new mask is held aside until the store has succeeded, so a failure leaves both the mask
  // and the old record unchanged.
  _KtMask *keys = kv_sn_mask_flag_operation(table->path_keys, KI_MASK_ADD, key);
  // Both facts about the old value are read now, because the store below replaces the record.
  void *old = record_of(table, key);
  const bool old_path = kv_sn_entity_table_is_path_key(table, key);
  if (kv_sn_mask_status() != KI_STATUS_OK || KI_FAILED(KiHashTableStoreRecord(table->entries, key, copy))) {
    free_path(copy);
    return KI_STATUS_NO_MEMORY;
  }
  if (old_path) free_path(old);  // an entity there before stays the caller's
  table->path_keys = keys;
  return KI_STATUS_OK;
}

// Hands out the table's own string without resolving it; it is valid only until the key is changed
// or resolved.
KtConstGString kv_sn_entity_table_get_path(const KtEntityTable *table, KtNat32 key) noexcept {
  return kv_sn_entity_table_is_path_key(table, key) ? static_cast<KtConstGString>(record_of(table, key)) : nullptr;
}

// Key 0 asks for a search through all keys. The result is the key that was cleared, or 0 if none
// was; an entity held under several keys loses only the first one met.
KtNat32 kv_sn_entity_table_remove_entity(KtEntityTable *table, KtNat32 key, KtEntity entity) noexcept {
  if (!table || !table->entries || !entity) return 0;
  if (key) {
    // A path key never matches, since its record is a string and not an entity.
    if (kv_sn_entity_table_is_path_key(table, key) || record_of(table, key) != entity) return 0;
    KiHashTableStoreRecord(table->entries, key, nullptr);
    return key;
  }
  uintptr_t k = 0;
  void *value = nullptr;
  KtNat32 found = 0;
  for (int more = KiHashTableGetFirst(table->entries, &k, &value); more && !found;
       more = KiHashTableGetNext(table->entries, &k, &value))
    if (value == entity && !kv_sn_entity_table_is_path_key(table, KtNat32(k))) found = KtNat32(k);
  if (found) KiHashTableStoreRecord(table->entries, found, nullptr);  // after the walk: no store during it
  return found;
}

// Adds the entities whose keys are in the mask to the front of the list, so they end up in the
// reverse of the order they were gathered, and returns how many were added.
KtInt32 kv_sn_entity_table_expand(KtEntityTable *table, const _KtMask *mask, KtEntityRef *list) noexcept {
  if (!table || !table->entries || !list) return 0;
  std::vector<KtNat32> keys;
  uintptr_t k = 0;
  void *value = nullptr;
  for (int more = KiHashTableGetFirst(table->entries, &k, &value); more;
       more = KiHashTableGetNext(table->entries, &k, &value))
    if (value && kv_sn_mask_flag_in_mask(mask, KtNat32(k))) keys.push_back(KtNat32(k));
  KtInt32 added = 0;
  for (KtNat32 key : keys) {  // resolving stores, so not during the walk
    KtEntity e = kv_sn_entity_table_get_entity(table, key);
    // A path that does not resolve is skipped and not counted.
    if (!e) continue;
    KtEntityRef grown = kv_sn_entity_ref_prepend(*list, e);
    // Entities added before the list failed to grow stay in it and are counted.
    if (!grown) break;
    *list = grown;
    ++added;
  }
  return added;
}

// The target should be empty: its mask is replaced and values under the same keys are overwritten
// without being freed.
KtStatus kv_sn_entity_table_copy(KtEntityTable *target, const KtEntityTable *source) noexcept {
  if (!target || !target->entries || !source || !source->entries) return KI_STATUS_BAD_ARGUMENT;
  target->path_keys = source->path_keys;
  uintptr_t k = 0;
  void *value = nullptr;
  KtStatus status = KI_STATUS_OK;
  for (int more = KiHashTableGetFirst(source->entries, &k, &value); more;
       more = KiHashTableGetNext(source->entries, &k, &value)) {
    if (!value) continue;
    // Paths are copied as text and not resolved, so they match the mask taken over above.
    void *copy = kv_sn_entity_table_is_path_key(source, KtNat32(k))
                     ? static_cast<void *>(copy_path(static_cast<KtConstGString>(value)))
                     : static_cast<void *>(kv_sn_entity_copy(static_cast<KtEntity>(value), nullptr, kCopyDeep));
    if (!copy) status |= KI_STATUS_WARNING;  // that key stays empty in the target
    KiHashTableStoreRecord(target->entries, k, copy);
  }
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

// With destroy_entities 0 the entities live on and only paths and the table go. One failure does
// not stop the rest, as the statuses are combined.
KtStatus kv_sn_entity_table_destroy(KtEntityTable *table, KtNat32 destroy_mode, KtNat32 destroy_entities) noexcept {
  if (!table || !table->entries) return KI_STATUS_OK;
  uintptr_t k = 0;
  void *value = nullptr;
  KtStatus status = KI_STATUS_OK;
  for (int more = KiHashTableGetFirst(table->entries, &k, &value); more;
       more = KiHashTableGetNext(table->entries, &k, &value)) {
    if (!value) continue;
    if (kv_sn_entity_table_is_path_key(table, KtNat32(k)))
      free_path(value);
    else if (destroy_entities)
      status |= kv_sn_entity_destroy(static_cast<KtEntity>(value), destroy_mode);
  }
  status |= KiHashTableDestroy(table->entries);
  // A null entries makes a second call return at once.
  table->entries = nullptr;
  table->path_keys = empty_mask();
  return status;
}

// ---- the legacy object-stream form ----

namespace {

KtStatus write_word(KtNat32 word, _KtStream *stream) noexcept {
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
}

}  // namespace

KtStatus kv_sn_entity_save_wrt_root(KtNat32 key, KtEntity entity, KtEntity root, _KtStream *stream) noexcept {
  // Only the marked word is written; nothing follows it.
  if (!entity) return write_word(key | KI_ENTITY_TABLE_EMPTY_BIT, stream);
  if (!kv_sn_entity_table_write_as_path(entity, root)) {
    KtStatus status = write_word(key, stream);
    return KI_FAILED(status) ? status : status | kv_sn_entity_encode(entity, stream);
  }
  KtGString path = kv_sn_entity_table_path_of(entity);
  // The path is fetched before the word is written, so a failure here leaves no word without its
  // content in the stream.
  if (!path) return KI_STATUS_INVALID;
  KtStatus status = write_word(key | KI_ENTITY_TABLE_PATH_BIT, stream);
  if (!KI_FAILED(status)) status |= kv_sn_string_encode(path, stream);
  free_path(path);
  return status;
}

namespace {

// One entry; *raw keeps the word as stored, *word loses its bits.
KtStatus restore_entry(KtNat32 *raw, KtNat32 *word, KtEntity *entity, KtGString *path, _KtStream *stream) noexcept {
  *entity = nullptr;
  *path = nullptr;
  *raw = *word = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, raw, stream);
  // A failed read is made to look like the end word, so a caller testing raw stops either way and
  // finds the reason in the status.
  if (KI_FAILED(status)) *raw = 0;
  *word = *raw;
  if (*raw == 0) return status;
  if (*raw & KI_ENTITY_TABLE_EMPTY_BIT) {
    *word &= ~KI_ENTITY_TABLE_EMPTY_BIT;
    return status;
  }
  // The word KI_ENTITY_TABLE_PATH_BIT | 5 gives word 5 and a path, plain 5 gives word 5 and an
  // entity.
  if (!(*raw & KI_ENTITY_TABLE_PATH_BIT)) return status | kv_sn_entity_decode(entity, stream);
  *word &= ~KI_ENTITY_TABLE_PATH_BIT;
  return status | kv_sn_string_decode(path, stream);
}

}  // namespace

// The caller owns the decoded path. An empty entry returns its key with neither entity nor path,
// while word 0 means the end or a failed read.
KtStatus kv_sn_entity_restore_wrt_root(KtNat32 *word, KtEntity *entity, KtGString *path, _KtStream *stream) noexcept {
  if (!word || !entity || !path) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 raw = 0;
  return restore_entry(&raw, word, entity, path, stream);
}

KtStatus kv_sn_entity_table_save(const KtEntityTable *table, KtEntity root, _KtStream *stream) noexcept {
  if (!table || !table->entries || !stream) return KI_STATUS_BAD_ARGUMENT;
  uintptr_t k = 0;
  void *value = nullptr;
  KtStatus status = KI_STATUS_OK;
  for (int more = KiHashTableGetFirst(table->entries, &k, &value); more && !KI_FAILED(status);
       more = KiHashTableGetNext(table->entries, &k, &value)) {
    const auto key = KtNat32(k);
    if (!value || key == 0) continue;  // the word 0 ends the table: key 0 has no legacy form
    // Path keys are written as paths whatever the root is, and are not resolved for it.
    if (kv_sn_entity_table_is_path_key(table, key)) {
      status |= write_word(key | KI_ENTITY_TABLE_PATH_BIT, stream);
      if (!KI_FAILED(status)) status |= kv_sn_string_encode(static_cast<KtConstGString>(value), stream);
      continue;
    }
    auto e = static_cast<KtEntity>(value);
    // An entity that fails this test is left out without an error.
    if (!kv_sn_entity_version_is_valid(e, 0)) continue;
    status |= kv_sn_entity_save_wrt_root(key, e, root, stream);
  }
  // The end word is written only after every entry succeeded.
  return KI_FAILED(status) ? status : status | write_word(0, stream);
}

KtStatus kv_sn_entity_table_restore(KtEntityTable *table, KtNat32 stop_at_failure, _KtStream *stream) noexcept {
  if (!table || !table->entries || !stream) return KI_STATUS_BAD_ARGUMENT;
  for (;;) {
    KtNat32 raw = 0, key = 0;
    KtEntity e = nullptr;
    KtGString path = nullptr;
    KtStatus status = restore_entry(&raw, &key, &e, &path, stream);
    // This test must precede the failure handling below, which would otherwise go on reading after
    // the end.
    if (raw == 0) return status;  // the end, or the word itself could not be read
    if (!KI_FAILED(status)) {
      if (raw & KI_ENTITY_TABLE_PATH_BIT) {
        status = empty_text(path) ? KtStatus(KI_STATUS_FAIL) : kv_sn_entity_table_set_path(table, key, path);
      } else {
        if (kv_sn_entity_table_is_path_key(table, key)) drop_path(table, key);
        // For an empty entry e is null, so the key is cleared.
        status = KiHashTableStoreRecord(table->entries, key, e);
      }
    }
    // Freed on success too, because kv_sn_entity_table_set_path stored a copy.
    free_path(path);
    if (!KI_FAILED(status)) continue;
    // An entity that was decoded but not stored has no other holder here.
    if (e) kv_sn_entity_discard(e);
    kv_sn_session_output_message(nullptr, "(kv_sn_entity_table_restore) Failed for type %u\n", raw);
    // Otherwise reading goes on with the next word, and the failure is told only by the message,
    // not by the final status.
    if (stop_at_failure) return status;
  }
}
