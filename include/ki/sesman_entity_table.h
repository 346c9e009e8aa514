/*
** Entity tables of the session manager: small maps from a key (31 bits: an
** entity type index or a slot chosen by the owner) to an entity. Sessions
** keep their current entity of each type in one, session views their
** scene, view, render style and controllers. A key whose entity lives in
** another session, or could not be found when the table was read back,
** holds the entity's path instead and is resolved when next asked for.
**
** The table owns its entities and path strings (generic strings of the
** current table); its record belongs to its owner. Only keys 0-1023 can
** hold a path (the path keys are a mask); a path offered under a larger
** key is refused. Used under the session manager's interface guard, one
** thread at a time per table.
*/
#ifndef KI_SESMAN_ENTITY_TABLE_H
#define KI_SESMAN_ENTITY_TABLE_H

#include "ki/containers.h"
#include "ki/entity_core.h"
#include "ki/gstring.h"
#include "ki/stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct {
  KtHashTable entries; /* key -> entity, or path for a path key; null value: empty */
  _KtMask *path_keys;  /* keys holding a path; starts as the empty mask */
} KtEntityTable;

/* Key bits of both stored forms. */
#define KI_ENTITY_TABLE_PATH_BIT 0x80000000u  /* the entry holds the path */
#define KI_ENTITY_TABLE_EMPTY_BIT 0x40000000u /* legacy form: an empty key */
#define KI_ENTITY_TABLE_BUCKETS 5u

/* A new empty table in *table; KI_STATUS_NO_MEMORY when none can be made. */
KI_API KtStatus kv_sn_entity_table_init(KtEntityTable *table) KI_NOEXCEPT;
/* The entity under key (a path key resolved first), or null. */
KI_API KtEntity kv_sn_entity_table_get_entity(KtEntityTable *table, KtNat32 key) KI_NOEXCEPT;
/* Stores entity (or null) under key; the entity that was there. */
KI_API KtEntity kv_sn_entity_table_set_entity(KtEntityTable *table, KtNat32 key, KtEntity entity) KI_NOEXCEPT;
/* Stores a copy of path under key as a path key; KI_STATUS_BAD_ARGUMENT for
   an empty path or a key past the mask's flags. */
KI_API KtStatus kv_sn_entity_table_set_path(KtEntityTable *table, KtNat32 key, KtConstGString path) KI_NOEXCEPT;
/* The path of a path key, or null (the table's own string). */
KI_API KtConstGString kv_sn_entity_table_get_path(const KtEntityTable *table, KtNat32 key) KI_NOEXCEPT;
/* Clears key when it holds exactly entity; key 0: the first key holding it.
   The key cleared, or 0. */
KI_API KtNat32 kv_sn_entity_table_remove_entity(KtEntityTable *table, KtNat32 key, KtEntity entity) KI_NOEXCEPT;
/* Puts the entity of every non-empty key in mask in front of *list; how many. */
KI_API KtInt32 kv_sn_entity_table_expand(KtEntityTable *table, const _KtMask *mask, KtEntityRef *list) KI_NOEXCEPT;
/* Copies every key of source into target (paths as strings, entities as copies); 0. */
KI_API KtStatus kv_sn_entity_table_copy(KtEntityTable *target, const KtEntityTable *source) KI_NOEXCEPT;
/* Frees the paths, and destroys the entities when destroy_entities is set. */
KI_API KtStatus kv_sn_entity_table_destroy(KtEntityTable *table, KtNat32 destroy_mode,
                                           KtNat32 destroy_entities) KI_NOEXCEPT;

/* The legacy object-stream form: words of data type 2, each followed by its
   payload, ended by the word 0. A root of 1 writes every entity as its path;
   another root writes entities of other sessions as paths. */
KI_API KtStatus kv_sn_entity_table_save(const KtEntityTable *table, KtEntity root, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_entity_table_restore(KtEntityTable *table, KtNat32 stop_at_failure,
                                           _KtStream *stream) KI_NOEXCEPT;
/* One entry of the legacy form. */
KI_API KtStatus kv_sn_entity_save_wrt_root(KtNat32 key, KtEntity entity, KtEntity root, _KtStream *stream) KI_NOEXCEPT;
/* Reads one entry: *word the key (bits cleared), *entity or *path (a new
   string) per its bits; both null for an empty key. */
KI_API KtStatus kv_sn_entity_restore_wrt_root(KtNat32 *word, KtEntity *entity, KtGString *path,
                                              _KtStream *stream) KI_NOEXCEPT;

/* The archive elements "EntityTable" and "EntityTableEntry". */
KI_API KtStatus kv_sn_entity_table_declare_kva_tag_interpreters(void) KI_NOEXCEPT;

/* What the "EntityTable" element writes: the table relative to a root. */
typedef struct {
  const KtEntityTable *table;
  KtEntity root;
} KtEntityTableWrite;

KI_END_DECLS

#endif
