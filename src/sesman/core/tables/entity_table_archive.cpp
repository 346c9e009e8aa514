/*
** Entity tables as archive elements: "EntityTable" holds one
** "EntityTableEntry" per written key; an entry carries the key in
** "entity_type" and either its entity as an "Entity" child (written by
** reference) or, with bit 31 of the key, the entity's path in "path".
**
** Reading makes the table before the entries are read; each entry stores
** into it. An entry whose entity is a reference to one read earlier only
** names it: that entity belongs to the element that read it, and the table
** never destroys it. A table element that ends with a failure is destroyed
** with the entities it read; otherwise it goes to the parent element, which
** takes the table out (kv_sn_entity_table_take_read) or keeps it as unknown
** content, written back as it was read. Runs on the thread of the archive
** read or write.
*/
#include "ki/entity_masks.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/tables/entity_table_private.h"
#include "system/kit/cells.h"

namespace {

enum : KtNat32 { kEntityType = 1, kPath = 2 };
constexpr KtNat32 kRequired = 1;  // attribute flag: the entry needs it
constexpr KtVersion kElementVersion = 0;
constexpr KtNat32 kDestroyDiscard = 1;

// One entry being written.
struct EntryWrite {
  KtNat32 key;
  KtConstGString path;  // null: the entity
  KtEntity entity;
};

KtStatus entry_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *e = static_cast<const EntryWrite *>(object);
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  KtData key = kv_cell_nat32(e->key);
  KtStatus status = KvKVAAttributeAdd(attributes, kEntityType, &key, 0);
  const KtGStringFuncs *f = kv_sn_string_funcs();
  if (e->path && f && !f->is_null(e->path)) status |= kv_sn_string_kva_write(e->path, attributes, kPath);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ENTITY_TABLE_ENTRY, attributes);
  if (e->entity && !KI_FAILED(status))
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, e->entity);
  return status;
}

KtStatus write_entry(KcWriter *writer, const EntryWrite &entry) noexcept {
  return KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY_TABLE_ENTRY, writer, 0, 0, const_cast<EntryWrite *>(&entry));
}

KtStatus table_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *w = static_cast<const KtEntityTableWrite *>(object);
  if (!w || !w->table || !w->table->entries) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ENTITY_TABLE, attributes);
  uintptr_t k = 0;
  void *value = nullptr;
  for (int more = KiHashTableGetFirst(w->table->entries, &k, &value); more && !KI_FAILED(status);
       more = KiHashTableGetNext(w->table->entries, &k, &value)) {
    const auto key = KtNat32(k);
    if (!value) continue;
    if (kv_sn_entity_table_is_path_key(w->table, key)) {
      status |= write_entry(writer, {key | KI_ENTITY_TABLE_PATH_BIT, static_cast<KtConstGString>(value), nullptr});
      continue;
    }
    auto entity = static_cast<KtEntity>(value);
    if (!kv_sn_entity_table_write_as_path(entity, w->root)) {
      status |= write_entry(writer, {key, nullptr, entity});
      continue;
    }
    KtGString path = kv_sn_entity_table_path_of(entity);
    if (!path) continue;  // a path that cannot be read: the key is not written
    status |= write_entry(writer, {key | KI_ENTITY_TABLE_PATH_BIT, path, nullptr});
    kv_sn_string_funcs()->dealloc(path);
  }
  return status;
}

KvSnReadTable *read_table_of(void *object) noexcept { return static_cast<KvSnReadTable *>(object); }

KtStatus table_push(KcTagStackElement *element) {
  auto *r = static_cast<KvSnReadTable *>(KiAllocate(sizeof(KvSnReadTable)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = KvSnReadTable{{&r->table, nullptr}, {}, nullptr};
  if (KI_FAILED(kv_sn_entity_table_init(&r->table))) {
    KiDeallocate(r);
    return KI_STATUS_NO_MEMORY;
  }
  return KvKVAReadStackSetData(element, r);
}

// The table's own entities go with it; the ones it names by reference stay.
void table_free(KvSnReadTable *r) noexcept {
  if (!r) return;
  uintptr_t key = 0;
  void *value = nullptr;
  for (int more = r->borrowed ? KiHashTableGetFirst(r->borrowed, &key, &value) : 0; more;
       more = KiHashTableGetNext(r->borrowed, &key, &value))
    if (value && r->table.entries && KiHashTableExtractRecord(r->table.entries, key) == value)
      KiHashTableStoreRecord(r->table.entries, key, nullptr);  // a present key: no node is made
  if (r->borrowed) KiHashTableDestroy(r->borrowed);
  kv_sn_entity_table_destroy(&r->table, kDestroyDiscard, 1);
  KiDeallocate(r);
}

KtStatus table_pop(KcTagStackElement *element, KtStatus status) {
  KvSnReadTable *r = read_table_of(KvKVAReadStackGetData(element));
  if (!r) return KI_STATUS_FAIL;
  KvKVAReadStackSetData(element, nullptr);
  if (!KI_FAILED(status)) status |= KvKVAReadStackReturn(element, r);
  if (KI_FAILED(status)) table_free(r);
  return status;
}

KtStatus table_destroy(_KtKVAObject *record) {
  table_free(read_table_of(record ? record->object : nullptr));
  return KI_STATUS_OK;
}

// The entity of the "Entity" child of index 0, taken from the element;
// *reference tells whether the child only refers to an entity read before.
KtEntity take_entity(KcTagStackElement *element, bool *reference) noexcept {
  *reference = false;
  _gref *list = KvKVAReadStackGetSubElements(element);
  for (_gref *node = list; node;) {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->object && (child->tag & KI_KVA_TAG_MASK) == KI_TAG_SESMAN_ENTITY && (child->group & 0xFF) == 0) {
      auto e = static_cast<KtEntity>(child->object);
      *reference = (child->flags & KI_KVA_CHILD_REFERENCE) != 0;
      const bool ended = kv_sn_child_names_ended_entity(child);  // no entry's
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      return ended ? nullptr : e;
    }
    if (node == list) break;
  }
  return nullptr;
}

bool borrowed(const KvSnReadTable *r, KtNat32 key, KtEntity e) noexcept {
  return e && r->borrowed && KiHashTableExtractRecord(r->borrowed, key) == e;
}

// Records whether key names an entity by reference (e) or not (null).
KtStatus mark_borrowed(KvSnReadTable *r, KtNat32 key, KtEntity e) noexcept {
  if (!e) return r->borrowed && KiHashTableExtractRecord(r->borrowed, key) ? KiHashTableStoreRecord(r->borrowed, key, nullptr)
                                                                         : KtStatus(KI_STATUS_OK);
  if (!r->borrowed && !(r->borrowed = KiHashTableCreate(KI_ENTITY_TABLE_BUCKETS))) return KI_STATUS_NO_MEMORY;
  return KiHashTableStoreRecord(r->borrowed, key, e);
}

// Stores into the enclosing table element's table; what cannot be stored
// is discarded, unless the entry only refers to it.
KtStatus entry_pop(KcTagStackElement *element, KtStatus status) {
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  // Only a table element's data is a table: an entry may stand anywhere in a file.
  const bool in_table = parent && KvKVAReadStackGetId(parent) == KtInt32(KI_TAG_SESMAN_ENTITY_TABLE);
  KvSnReadTable *r = in_table ? read_table_of(KvKVAReadStackGetData(parent)) : nullptr;
  bool reference = false;
  KtEntity e = take_entity(element, &reference);
  KtEntity own = reference ? nullptr : e;  // what this entry may discard
  if (!r) {
    kv_sn_entity_discard(own);
    return KI_STATUS_FAIL;
  }
  KtEntityTable *t = &r->table;
  const KtData *word = KvKVAReadStackGetAttribute(element, kEntityType, 1);
  KtNat32 key = 0;
  if (!word || word->type != KI_TYPE_NAT32) {
    status |= KI_STATUS_FAIL;
  } else {
    key = word->value.n32;
  }
  if (word && (key & KI_ENTITY_TABLE_PATH_BIT)) {
    key &= ~KI_ENTITY_TABLE_PATH_BIT;
    kv_sn_entity_discard(own);  // a path entry takes no entity
    KtGString path = nullptr;
    const KtStatus read = kv_sn_string_kva_read(&path, element, kPath);
    const KtGStringFuncs *f = kv_sn_string_funcs();
    if (KI_FAILED(read) || !path || !f || f->is_null(path))
      status |= KI_STATUS_FAIL;
    else
      status |= kv_sn_entity_table_set_path(t, key, path);
    if (path && f) f->dealloc(path);
    if (KI_FAILED(status)) kv_sn_entity_table_set_entity(t, key, nullptr);
    return status;
  }
  if (kv_sn_entity_table_is_path_key(t, key)) kv_sn_entity_table_set_entity(t, key, nullptr);
  KtEntity old = static_cast<KtEntity>(KiHashTableExtractRecord(t->entries, key));
  if (e && old == e) return status;  // the same entity again: nothing changes
  const bool old_owned = old && old != e && !borrowed(r, key, old);
  if (KI_FAILED(mark_borrowed(r, key, reference ? e : nullptr)) || KI_FAILED(KiHashTableStoreRecord(t->entries, key, e))) {
    kv_sn_entity_discard(own);
    return status | KI_STATUS_NO_MEMORY;
  }
  if (old_owned) kv_sn_entity_discard(old);  // a repeated key keeps the last entry
  return status;
}

}  // namespace

KtEntityTable kv_sn_entity_table_take_read(void *object) noexcept {
  KvSnReadTable *r = read_table_of(object);
  if (!r) return KtEntityTable{nullptr, reinterpret_cast<_KtMask *>(KI_MASK_NONE)};
  const KtEntityTable t = r->table;
  if (r->borrowed) KiHashTableDestroy(r->borrowed);
  KiDeallocate(r);
  return t;
}

namespace {

KcTagIntUser *declare(KtNat32 tag, const char *name, KtKVAReadPushFunc push, KtKVAReadPopFunc pop,
                      KtKVAWriteFunc write, KtKVADestroyFunc destroy) noexcept {
  KcTagIntUser *interpreter =
      KvKVAInterpreterDeclare(tag, name, kElementVersion, push, pop, write, destroy, nullptr, nullptr, nullptr);
  // The registry outlives one start of the engine: a later start finds the first's.
  return interpreter ? interpreter : static_cast<KcTagIntUser *>(KvKVAInterpreterGet(tag));
}

}  // namespace

KtStatus kv_sn_entity_table_declare_kva_tag_interpreters() noexcept {
  KcTagIntUser *table =
      declare(KI_TAG_SESMAN_ENTITY_TABLE, "EntityTable", table_push, table_pop, table_write, table_destroy);
  KcTagIntUser *entry =
      declare(KI_TAG_SESMAN_ENTITY_TABLE_ENTRY, "EntityTableEntry", nullptr, entry_pop, entry_write, nullptr);
  if (!table || !entry) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  if (!entry->GetAttribute(kEntityType))
    status |= KvKVAInterpreterDeclareAttributeEx(entry, kEntityType, "entity_type", KI_TYPE_NAT32, kRequired, nullptr);
  if (!entry->GetAttribute(kPath)) status |= KvKVAInterpreterDeclareAttribute(entry, kPath, "path", KI_TYPE_STRING);
  status |= KvKVAInterpreterAssignChildByObject(table, KI_TAG_SESMAN_ENTITY_TABLE_ENTRY);
  status |= KvKVAInterpreterAssignChildByObject(entry, KI_TAG_SESMAN_ENTITY);
  return status;
}
