/*
** Listing, finding and reshaping the entity tree: the search record of
** KiEntitySearch, the expand, search and exchange flags, and the session
** manager's own entry points of these operations that its layers, entity
** types and tests call. Valid between the session manager's initialise
** and terminate; the public shells of ki/entity.h reach the same cores.
**
** Lists come as reference lists (KtEntityRef) that the caller frees with
** kv_sn_entity_ref_destroy. Listing and searching hold the tree's
** recursive lock; nothing here may be called from another thread while
** the tree is changed.
*/
#ifndef KI_ENTITY_SEARCH_H
#define KI_ENTITY_SEARCH_H

#include <stdio.h>

#include "ki/api.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Expand flags (kv_sn_entity_expand, KiEntityGetChildren). */
#define KI_ENTITY_EXPAND_QUIET 0x1u        /* owner shortcut; a refusal is not reported */
#define KI_ENTITY_EXPAND_RECURSIVE 0x2u    /* the descendants without children */
#define KI_ENTITY_EXPAND_BY_NAME 0x4u
#define KI_ENTITY_EXPAND_BY_TYPE 0x8u
#define KI_ENTITY_EXPAND_ADD 0x10u         /* keep the caller's list */
#define KI_ENTITY_EXPAND_REVERSE 0x20u
#define KI_ENTITY_EXPAND_HIDDEN 0x1000000u /* hidden children too */
#define KI_ENTITY_EXPAND_ENABLED 0x4000000u /* leave out disabled children */

/* Search flags (KtEntitySearch.flags, kv_sn_entity_find). */
#define KI_ENTITY_FIND_ARCHIVE_PART 0x1u   /* the root stands for the path's first part */
#define KI_ENTITY_FIND_EVERY_ARCHIVE 0x2u  /* also: names match exactly */
#define KI_ENTITY_FIND_REFERENCES 0x4u     /* descend into references */
#define KI_ENTITY_FIND_NO_FILTER 0x8u      /* no archive filter */
#define KI_ENTITY_FIND_NAME_ID 0x40u       /* set when the name came from a message id */
#define KI_ENTITY_FIND_PLAIN_NAME 0x80u    /* never a path */
#define KI_ENTITY_FIND_DIRECTORIES 0x100u  /* descend into directories only */
#define KI_ENTITY_FIND_EXPAND_BITS 0x3F000000u

/* A search filter: non-zero accepts the entity. */
typedef KtInt32 (*KtEntitySearchFilter)(KtEntity entity, const _KtMask *mask, void *type_data);

/* The search record. Name, masks and filter are host pointers. */
struct KtEntitySearch {
  const char *name;               /* pattern or path; null for none */
  KtNat32 name_id;                /* with no name: the message-id name of this id */
  const _KtMask *mask;            /* 5 counts as 0 ("All") */
  const _KtMask *capability_mask; /* applies from the value 2 up */
  KtEntitySearchFilter filter;    /* null accepts all */
  KtInt32 depth;                  /* levels; 0 or less: no limit */
  KtInt32 maximum;                /* 0: no limit */
  KtNat32 flags;                  /* KI_ENTITY_FIND_... */
};

/* Exchange flags (KiEntitySetEntity, kv_sn_entity_exchange). */
#define KI_ENTITY_MOVE_PROBE 0x1u
#define KI_ENTITY_MOVE_ASK_UP 0x2u         /* an answer 4 goes to the parent's parent */
#define KI_ENTITY_MOVE_BEFORE 0x4u
#define KI_ENTITY_MOVE_AFTER 0x8u
#define KI_ENTITY_MOVE_KEEP_INHERITED 0x10u
#define KI_ENTITY_MOVE_TAKE_OUT 0x10000u
#define KI_ENTITY_MOVE_ADD 0x20000u        /* the name is made unique under the parent */
#define KI_ENTITY_MOVE_REFERENCE 0x40000u
#define KI_ENTITY_MOVE_COPY 0x80000u
#define KI_ENTITY_MOVE_REORDER 0x100000u
#define KI_ENTITY_MOVE_INTERNAL 0x20000000u
#define KI_ENTITY_MOVE_QUIET 0x40000000u
#define KI_ENTITY_MOVE_UNCHECKED 0x80000000u

/* Answers of a class's exchange callback to a probe. */
#define KI_ENTITY_EXCHANGE_DONE 0u
#define KI_ENTITY_EXCHANGE_REFUSED 1u
#define KI_ENTITY_EXCHANGE_ELSEWHERE 2u /* placed below the parent, in a child of its own */
#define KI_ENTITY_EXCHANGE_ASK_UP 4u
#define KI_ENTITY_EXCHANGE_PLACE_REFERENCE 8u
/* Mode bits of the exchange callback beside ki/entity_core.h's. */
#define KI_ENTITY_EXCHANGE_PROBE 0x1u
#define KI_ENTITY_EXCHANGE_BEFORE 0x4u
#define KI_ENTITY_EXCHANGE_ADD_ASKED 0x20000u
#define KI_ENTITY_EXCHANGE_REORDER 0x100000u

/* Copy flags (KiEntityCreateCopy). */
#define KI_ENTITY_COPY_LINK 0x1u
#define KI_ENTITY_COPY_REFERENCE 0x2u
#define KI_ENTITY_COPY_REFERENCE_AWARE 0x4u
#define KI_ENTITY_COPY_OWNER 0x10u
#define KI_ENTITY_COPY_INHERITED 0x20u

/* Assign flags (KiEntityAssign). */
#define KI_ENTITY_ASSIGN_LINK 0x1u
#define KI_ENTITY_ASSIGN_ANY_TYPE 0x100u
#define KI_ENTITY_ASSIGN_MOVE 0x10000u
#define KI_ENTITY_ASSIGN_CHECK_SOURCE 0x20000u

/* Reads every lazily loaded descendant. */
KI_API KtInt32 kv_sn_entity_expand_all(KtEntity entity) KI_NOEXCEPT;
/* The first child of the type; null when none. */
KI_API KtEntity kv_sn_entity_get_child(KtEntity entity, KtNat32 type) KI_NOEXCEPT;
/* The first entity below root holding the capability; null when none. */
KI_API KtEntity kv_sn_entity_find_with_capability(KtEntity root, KtNat32 capability, KtNat32 flags) KI_NOEXCEPT;
/* The entity at the path (null root: the path starts with an archive part). */
KI_API KtEntity kv_sn_entity_find_from_path(KtEntity root, const char *path, KtNat32 mode) KI_NOEXCEPT;
/* Puts entity in place of the first entity of its type below root; 2 when
   there is none to replace. */
KI_API KtStatus kv_sn_entity_find_and_replace(KtEntity root, KtEntity entity, KtNat32 flags) KI_NOEXCEPT;
/* A name for entity under parent that no other child has (wanted, or it
   with " (N)"), into out (KI_SESMAN_NAME_BUFFER bytes). */
KI_API KtStatus sn_entity_create_unique_name(KtEntity parent, KtEntity entity, const char *wanted, char *out,
                                             size_t size) KI_NOEXCEPT;
/* Renames the entity as a child of parent (null: as it stands). */
KI_API KtStatus sn_entity_rename(KtEntity entity, KtEntity parent, const char *name) KI_NOEXCEPT;
KI_API KtStatus sn_entity_set_name_id(KtEntity entity, KtNat32 message) KI_NOEXCEPT;
/* Tells the entity's references and those of its descendants the message. */
KI_API KtStatus sn_notify_entity_references(KtEntity entity, KtNat32 flags, KtNat32 message) KI_NOEXCEPT;
/* 1 for a directory of only type-named directories, else 0. */
KI_API KtInt32 kv_sn_entity_is_pre_defined_archive(KtEntity entity) KI_NOEXCEPT;
/* Flag 0x1: also owned by user 2 of group 2 (references followed). */
KI_API KtStatus KvEntityIsPreDefined(KtEntity entity, KtNat32 flags, KtInt32 *result) KI_NOEXCEPT;

KI_END_DECLS

#endif
