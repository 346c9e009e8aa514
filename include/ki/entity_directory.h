/*
** Directory entities (type 1): the session manager's general container,
** an ordered list of child entities limited by an optional child mask, and
** the template directory, which holds at most one child of each entity
** type. Other entity types keep a directory record inside their own type
** data and call the record operations directly. Valid between the session
** manager's initialise and terminate entries, inside its interface guard.
*/
#ifndef KI_ENTITY_DIRECTORY_H
#define KI_ENTITY_DIRECTORY_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/stream.h"

KI_BEGIN_DECLS

typedef struct KvSnDirectory KvSnDirectory;

/* Directory flags. */
#define KI_DIRECTORY_TEMPLATE 0x1u /* holds at most one child per entity type */

/* Variables: the child mask (KtGenericPtr), read and written. */
#define KI_DIRECTORY_VAR_CHILD_MASK 0x108001u
/* Actions: set the template of a type (type, entity), get it (type, KtEntity *). */
#define KI_DIRECTORY_ACTION_SET_TEMPLATE 0x800Du
#define KI_DIRECTORY_ACTION_GET_TEMPLATE 0x800Eu

/* A record with the flags and child mask (null accepts every entity); null
   when none is left. */
KI_API KvSnDirectory *kv_sn_dir_create(KtNat32 flags, _KtMask *mask) KI_NOEXCEPT;
/* A plain directory entity around a new record; null on failure. */
KI_API KtEntity kv_sn_directory_create(const char *name, void *mask) KI_NOEXCEPT;
/* Takes entity as a child at position (null: first, or last with
   KI_ENTITY_EXCHANGE_AFTER), before it or after it with that flag. */
KI_API KtStatus kv_sn_dir_add(KvSnDirectory *record, KtEntity entity, KtEntity position, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_remove(KvSnDirectory *record, KtEntity entity) KI_NOEXCEPT;
/* 1 when entity is a child (or the plain directory's template directory). */
KI_API KtInt32 kv_sn_dir_is_child(const KvSnDirectory *record, KtEntity entity) KI_NOEXCEPT;
/* 1 when the directory would take entity at position. */
KI_API KtInt32 kv_sn_dir_accept_child(const KvSnDirectory *record, KtEntity entity, KtEntity position,
                                      KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_set_child_mask(KvSnDirectory *record, _KtMask *mask) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_get_child_mask(const KvSnDirectory *record, _KtMask **mask) KI_NOEXCEPT;
/* 1 for a null record or one without children. */
KI_API KtInt32 kv_sn_dir_is_empty(const KvSnDirectory *record) KI_NOEXCEPT;
/* Prepends the children (and a plain directory's template directory,
   first) to list; the number prepended, -1 for a null record. */
KI_API KtInt32 kv_sn_dir_expand(KvSnDirectory *record, const _KtMask *mask, KtNat32 flags,
                                KtEntityRef *list) KI_NOEXCEPT;
/* Destroys every child; 2 when one would not go (the record keeps it). */
KI_API KtStatus kv_sn_dir_clean(KvSnDirectory *record, KtNat32 flags) KI_NOEXCEPT;
/* Cleans and, when that succeeded, frees the record. */
KI_API KtStatus kv_sn_dir_destroy(KvSnDirectory *record, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_purge_entities(KvSnDirectory *record, KtNat32 flags) KI_NOEXCEPT;
/* A new record with the flags, mask and (unless copy flag 0x8) copies of
   the children in order. */
KI_API KtStatus kv_sn_dir_copy(const KvSnDirectory *record, KtNat32 flags, KvSnDirectory **out) KI_NOEXCEPT;
/* The object-stream form of a record. */
KI_API KtStatus kv_sn_dir_save(const KvSnDirectory *record, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_restore(_KtStream *stream, KvSnDirectory **out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_dir_debug(const KvSnDirectory *record, KtNat32 flags) KI_NOEXCEPT;
/* Moves entity into a directory entity whatever its child mask. */
KI_API KtStatus kv_sn_directory_add_entity(KtEntity directory, KtEntity entity) KI_NOEXCEPT;

KI_END_DECLS

#endif
