/*
** What the two forms of entity tables share: whether a key holds a path,
** whether an entity is written as its path relative to a root, and the
** path of an entity as a new generic string. C++ only; included by the
** files of src/sesman/core/tables.
*/
#ifndef KV_SN_ENTITY_TABLE_PRIVATE_H
#define KV_SN_ENTITY_TABLE_PRIVATE_H

#include "ki/sesman_entity_table.h"

// The root that writes every entity as its path.
#define KV_SN_ENTITY_TABLE_ALL_PATHS (reinterpret_cast<KtEntity>(uintptr_t{1}))

bool kv_sn_entity_table_is_path_key(const KtEntityTable *table, KtNat32 key) noexcept;
// Root 1: always; another root: when the entity belongs to a session other than the root.
bool kv_sn_entity_table_write_as_path(KtEntity entity, KtEntity root) noexcept;
// Null when the path cannot be read; freed with the current table's dealloc.
KtGString kv_sn_entity_table_path_of(KtEntity entity) noexcept;

// What a read "EntityTable" element holds. The write's form comes first, so
// that a table kept as unknown content is written back as it was read; the
// keys whose entity the archive gave by reference are in borrowed (key ->
// entity): those entities belong to the elements that read them.
struct KvSnReadTable {
  KtEntityTableWrite write;  // {&table, no root}
  KtEntityTable table;
  KtHashTable borrowed;  // null while none
};

// The table of a read "EntityTable" record, moved out; the record is freed.
// Null gives a table without entries.
KI_API KtEntityTable kv_sn_entity_table_take_read(void *object) KI_NOEXCEPT;

#endif
