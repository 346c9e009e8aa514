/*
** What every entity answers through the session manager's entity core:
** numbered variables and actions, the access rights of the current user,
** and the lazy update, enable and purge of entities. The public Ki shells
** and the entity types call these functions; they run inside the interface
** guard on the caller's thread and take no lock.
**
** A variable or action id is (type index << 20) | modifier bits | 0x8000
** (writable variable, writing action) | 0x4000 (flag operation) | number.
** Ids are compared with the modifier bits cleared.
*/
#ifndef KI_ENTITY_VARIABLES_H
#define KI_ENTITY_VARIABLES_H

#include <stdarg.h>
#include <stdio.h>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef KtNat32 KiEntityVariableId;
typedef KtNat32 KiEntityActionId;

#define KI_ENTITY_ID_TYPE_SHIFT 20u
#define KI_ENTITY_ID_NO_FOLLOW 0x80000u   /* ask the handle's own item, even of a reference */
#define KI_ENTITY_ID_JOURNAL 0x40000u     /* journal the call (actions) */
#define KI_ENTITY_ID_OWNER 0x20000u       /* in: owner shortcut; to a class: the caller may not write */
#define KI_ENTITY_ID_PROBE 0x10000u       /* only ask whether served and allowed; quiet */
#define KI_ENTITY_ID_MODIFIERS 0xF0000u
#define KI_ENTITY_ID_WRITABLE 0x8000u     /* writable variable, writing action */
#define KI_ENTITY_ID_FLAG_OPERATION 0x4000u
#define KI_ENTITY_ID_NUMBER 0xFFFu
#define KI_ENTITY_COMMON_LAST 63u         /* type 0 numbers the core serves itself */

/* Common variables (type 0). */
#define KI_ENTITY_VAR_PARENT 0x0002u
#define KI_ENTITY_VAR_FOLLOW_ONCE 0x0004u
#define KI_ENTITY_VAR_TYPE_DATA 0x0005u
#define KI_ENTITY_VAR_FINAL_TARGET 0x0006u
#define KI_ENTITY_VAR_ARCHIVE 0x0007u
#define KI_ENTITY_VAR_PATH 0x0008u
#define KI_ENTITY_VAR_RIGHTS 0x000Au
#define KI_ENTITY_VAR_LINKS 0x000Bu
#define KI_ENTITY_VAR_USES 0x000Fu
#define KI_ENTITY_VAR_USER_CLASS 0x0010u
#define KI_ENTITY_VAR_TYPE 0x0011u
#define KI_ENTITY_VAR_CLASS_NAME 0x0012u
#define KI_ENTITY_VAR_CLASS_IMAGE 0x0013u
#define KI_ENTITY_VAR_ICON 0x0018u        /* the entity's image, else the class image */
#define KI_ENTITY_VAR_CLASS_DATA 0x0019u
#define KI_ENTITY_VAR_STAMP 0x001Au
#define KI_ENTITY_VAR_ROOT 0x001Bu
#define KI_ENTITY_VAR_ARCHIVE_FLAGS 0x001Cu
#define KI_ENTITY_VAR_PATH_2 0x0022u
#define KI_ENTITY_VAR_CAPABILITIES 0x0023u
#define KI_ENTITY_VAR_SELECTED_PRIMITIVE 0x004Eu /* asked of selectable classes */
#define KI_ENTITY_VAR_STATE 0x8003u
#define KI_ENTITY_VAR_FLAGS 0x8009u
#define KI_ENTITY_VAR_ID 0x800Cu
#define KI_ENTITY_VAR_NAME 0x8001u
#define KI_ENTITY_VAR_OWNER 0x800Du
#define KI_ENTITY_VAR_GROUP 0x800Eu
#define KI_ENTITY_VAR_NAME_ID 0x801Du
#define KI_ENTITY_VAR_CENTRE 0x8020u
/* Type 0 variables the classes serve and the core treats specially. */
#define KI_ENTITY_VAR_IMAGE 0x8040u
#define KI_ENTITY_VAR_SHADER_INDEX 0x8045u
#define KI_ENTITY_VAR_WORKING_SHADER 0x0041u /* shader-backed types: KtShader, read-only */
#define KI_ENTITY_VAR_SHADER_STATE 0x8046u   /* shader-backed types: descriptor state / request bits */
#define KI_ENTITY_VAR_CLASS_DEFINED 0x0047u
#define KI_ENTITY_VAR_CAPABILITY 0x004Fu    /* interface-backed types: the interface capability number */
#define KI_ENTITY_VAR_POSITION 0x8048u
#define KI_ENTITY_VAR_TARGET 0x8049u
#define KI_ENTITY_VAR_DIRECTION 0x804Au
#define KI_ENTITY_VAR_UNIT_DIRECTION 0x804Cu

/* Common actions (type 0). */
#define KI_ENTITY_ACTION_GET_INT 6u         /* variable id, KtInt32 * */
#define KI_ENTITY_ACTION_GET_DOUBLE 7u      /* variable id, double * */
#define KI_ENTITY_ACTION_GET_POINTER 8u     /* variable id, void ** */
#define KI_ENTITY_ACTION_LOAD_IMAGE 0x8002u /* file name, FILE * or null */
#define KI_ENTITY_ACTION_SET_INT 0x8003u    /* variable id, KtInt32 */
#define KI_ENTITY_ACTION_SET_DOUBLE 0x8004u /* variable id, double */
#define KI_ENTITY_ACTION_SET_POINTER 0x8005u /* variable id, void * */
#define KI_ENTITY_ACTION_INHERITED 0x800Cu  /* to the entity: null, then 1 or 0; to a parent: child, flags */
#define KI_ENTITY_ACTION_TEMPLATE 0x800Eu   /* type index, KtEntity * */
#define KI_ENTITY_ACTION_ENABLE 0x8010u     /* level */
/* Actions that shader-backed entities serve on their shader's arguments by
   shader-table index: read (index, value kind, KtData *out; with kind
   KI_SHADER_ARG_QUERY_VALUE an interface argument yields {KI_TYPE_SHADER,
   the entity attached}) and write (index, const KtData *). */
#define KI_ENTITY_ACTION_ARGUMENT_GET 0x000Au
#define KI_ENTITY_ACTION_ARGUMENT_SET 0x8009u
/* More of them: an attribute write (index, kind, KtData *), whether the
   shader has a capability (number, KtBoolean *out), an explicit execute
   (execute id) and embedding the texture file its "file name" names
   (embed flags: 0x1 keep the name, 0x2 keep an image, 0x4 private too). */
#define KI_ENTITY_ACTION_ATTRIBUTE_SET 0x800Bu
#define KI_ENTITY_ACTION_HAS_CAPABILITY 18u
#define KI_ENTITY_ACTION_EXECUTE 19u
#define KI_ENTITY_ACTION_EMBED_TEXTURE 0x800Fu
/* A session's selection: a circular KtPrimRef list (read only). */
#define KI_ENTITY_VAR_SESSION_SELECTION 0xC0000Fu
#define KI_ENTITY_ACTION_RENDER 0xB00001u   /* a session view's render request */

/* A class status bit: succeeded without changing the entity. */
#define KI_ENTITY_UNCHANGED 0x08000000u

/* Enable levels. */
#define KI_ENTITY_ENABLE_ON 0x1u    /* else off */
#define KI_ENTITY_ENABLE_QUERY 0x2u /* else a change */

/* Access rights (requests and answers of kv_sn_entity_get_access). */
#define KI_ENTITY_RIGHT_READ 0x1u
#define KI_ENTITY_RIGHT_WRITE 0x2u
#define KI_ENTITY_RIGHT_EXPAND 0x4u
#define KI_ENTITY_RIGHT_DESTROY 0x8u
#define KI_ENTITY_RIGHT_OWNER 0x10u
#define KI_ENTITY_RIGHT_PRIVATE 0x20u     /* private shader arguments */
#define KI_ENTITY_RIGHT_ADMINISTRATOR 0x40u /* reported, never granted on request */
#define KI_ENTITY_RIGHT_READ_DERIVED 0x80u
#define KI_ENTITY_RIGHT_READ_IN_WRITABLE 0x100u
#define KI_ENTITY_RIGHTS_ALL 0x1BFu
/* Request modes. */
#define KI_ENTITY_ACCESS_QUIET 0x10000u
#define KI_ENTITY_ACCESS_OWNER 0x20000u
/* Access override word: its low 9 bits join every item's rights. */
#define KI_ENTITY_OVERRIDE_RIGHTS 0x1FFu
#define KI_ENTITY_OVERRIDE_READ_ONLY 0x200u /* read-only archives writable */
#define KI_ENTITY_OVERRIDE_ALL 0x3FFu

/* Flag-word masks: bits a replacing write keeps, bits a write may change. */
#define KI_ENTITY_FLAGS_READ_ONLY 0x30FDE400u
#define KI_ENTITY_FLAGS_WRITABLE 0x0F021BFFu
#define KI_ENTITY_RESERVED_22 0x400000u
#define KI_ENTITY_RESERVED_23 0x800000u
#define KI_ENTITY_RESERVED_28 0x10000000u
#define KI_ENTITY_RESERVED_29 0x20000000u

/* Update flags of one entity's update. */
#define KI_ENTITY_UPDATE_FAILED 0x1u
#define KI_ENTITY_UPDATE_INCOMPLETE 0x2u
#define KI_ENTITY_UPDATE_DONE 0x4u
#define KI_ENTITY_UPDATE_CURRENT 0x8u  /* nothing to do */
#define KI_ENTITY_UPDATE_STATIC 0x10u  /* nothing to update */
/* Item update stamps; 4 and above: the counter of the last update. */
#define KI_ENTITY_STAMP_FAILED 0u
#define KI_ENTITY_STAMP_STATIC 1u
#define KI_ENTITY_STAMP_INCOMPLETE 2u
#define KI_ENTITY_STAMP_NEW 3u

/* Class callbacks called here (besides those of ki/entity_core.h). */
typedef KtEntity (*KtEntityDefaultFunc)(void);
typedef KtStatus (*KtEntityActionFunc)(KtEntity entity, void *data, KtNat32 action, va_list args);
typedef KtStatus (*KtEntityUpdateFunc)(KtEntity entity, void *data, KtInt32 argument, KtNat32 *flags);
typedef KtStatus (*KtEntityPurgeFunc)(KtEntity entity, void *data, KtNat32 flags);

/* ---- access rights ---- */

/* The subset of requested (masked with KI_ENTITY_RIGHTS_ALL) that the
   current user holds on the entity; 0 for null. Never fails. */
KI_API KtNat32 kv_sn_entity_get_access(KtEntity entity, KtNat32 requested, KtNat32 mode) KI_NOEXCEPT;
/* Reports the missing rights (notification class 0, message 100):
   KI_STATUS_ACCESS_DENIED. */
KI_API KtStatus sn_entity_access_failure(KtEntity entity, KtNat32 rights) KI_NOEXCEPT;
/* 1 when the entity or an ancestor is the root of a read-only archive. */
KI_API KtInt32 sn_entity_is_in_read_only_archive(KtEntity entity) KI_NOEXCEPT;
/* The identity the rights are tested against; the application object's
   logins write it. Group ids have 10 bits, user ids 22. */
KI_API KtStatus kv_sn_entity_set_identity(KtNat32 user, KtNat32 group) KI_NOEXCEPT;
/* Replaces the access override word; answers the old one for restoring. */
KI_API KtNat32 kv_sn_entity_set_access_override(KtNat32 word) KI_NOEXCEPT;

/* ---- variables ---- */

/* Reads one variable into value; a null entity stands for the class
   default entity of the id's type. */
KI_API KtStatus kv_sn_entity_get_variable(KtEntity entity, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* Writes one variable; a flag-operation write leaves the combined word in
   value. */
KI_API KtStatus kv_sn_entity_set_variable(KtEntity entity, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* The common variables (type 0, numbers up to 63) alone. */
KI_API KtStatus sn_entity_get_pre_def_variable(KtEntity entity, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* Gives an inherited item a private copy before a write. */
KI_API KtStatus sn_entity_disinherit(KtEntity entity) KI_NOEXCEPT;

/* ---- actions ---- */

/* Dispatches an action; args is the list after the action id (a double is
   one argument). The list is read through a copy: args itself is left as
   it was. */
KI_API KtStatus kv_sn_entity_action(KtEntity entity, KtNat32 action, va_list args) KI_NOEXCEPT;
/* The same with the arguments written out. */
KI_API KtStatus kv_sn_entity_action_call(KtEntity entity, KtNat32 action, ...) KI_NOEXCEPT;

/* ---- update, enable, purge ---- */

/* A stamp and the entity it was taken of (kv_sn_entity_time_update). */
typedef struct KtEntityTimeRecord {
  KtEntity entity;
  KtNat32 stamp; /* 0: none taken yet */
} KtEntityTimeRecord;

/* Brings the entity up to date: the highest stamp met; flags, when given,
   receive its update flags. */
KI_API KtNat32 kv_sn_entity_update_state(KtEntity entity, KtInt32 argument, KtNat32 *flags) KI_NOEXCEPT;
/* 1 when the record's entity changed since its stamp (change 1 first time,
   2 later), else 0 with change 0. */
KI_API KtInt32 kv_sn_entity_time_update(KtEntityTimeRecord *record, KtNat32 *change) KI_NOEXCEPT;
/* The template the nearest ancestor offers for the entity's type: 0, or 2
   with null. */
KI_API KtStatus kv_sn_entity_get_template(KtEntity entity, KtEntity *out) KI_NOEXCEPT;
/* Enables, disables or asks (KI_ENTITY_ENABLE_...). */
KI_API KtStatus kv_sn_entity_enable(KtEntity entity, KtNat32 level) KI_NOEXCEPT;
/* Marks the entity modified, its ancestors child-modified, and its archive. */
KI_API KtStatus kv_sn_entity_set_modified(KtEntity entity) KI_NOEXCEPT;
/* Gives back the reloadable content of the entity through its class. */
KI_API KtStatus kv_sn_entity_purge(KtEntity entity, KtNat32 flags) KI_NOEXCEPT;
/* The entity's image into out (a generic pointer, may be null); with
   fallback the class image stands in. */
KI_API KtStatus kv_sn_entity_get_image(KtEntity entity, KtInt32 fallback, KtData *out) KI_NOEXCEPT;

/* Tree-change notification message about entity under parent (other: the
   other entity of a move or exchange); sent only on the session manager's
   own thread and never while an archive is read. */
KI_API KtStatus kv_sn_entity_tree_notify(KtEntity entity, KtEntity parent, KtEntity other, KtNat32 flags,
                                         KtNat32 message) KI_NOEXCEPT;

KI_END_DECLS

#endif
