/*
** Reference entities (type 2): an entity standing for another, its target,
** which it records by path and finds again by it. The session manager's
** core creates them, follows them and tells them when a target is
** modified, destroyed, moved or renamed. Valid between the session
** manager's initialise and terminate entries.
*/
#ifndef KI_ENTITY_REFERENCE_H
#define KI_ENTITY_REFERENCE_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Reference flags (variable KI_REFERENCE_VAR_FLAGS). */
#define KI_REFERENCE_TRACK 0x1u            /* a moved or renamed target updates the path */
#define KI_REFERENCE_NO_CACHE 0x2u         /* every follow looks the path up again */
#define KI_REFERENCE_DIES_WITH_TARGET 0x4u /* destroyed when the target is destroyed */
#define KI_REFERENCE_DIES_WHEN_LOST 0x8u   /* destroyed when a move or rename loses the target */
#define KI_REFERENCE_IN_SESSION 0x10000u   /* the path is relative to a session */
#define KI_REFERENCE_UPDATE_PATH 0x1000000u /* update the path at the next successful follow */
#define KI_REFERENCE_NOTIFYING 0x2000000u  /* in-progress marks of the notifications */
#define KI_REFERENCE_MODIFYING 0x4000000u

/* Variables: the path (KtString), the target (KtGenericPtr), the flags (KtBitfield). */
#define KI_REFERENCE_VAR_PATH 0x208001u
#define KI_REFERENCE_VAR_TARGET 0x208003u
#define KI_REFERENCE_VAR_FLAGS 0x20C002u

/* Events and messages of the notifications (KiSessionNotify, class 1). */
#define KI_REFERENCE_EVENT_DESTROYED 102u
#define KI_REFERENCE_EVENT_RENAMED 116u
#define KI_REFERENCE_EVENT_PATH 123u
#define KI_REFERENCE_MESSAGE_TARGET 115u   /* a reference's target had an event */
#define KI_REFERENCE_MESSAGE_INNER 122u    /* a referenced reference's target, or a child of a target */

/* A reference to target (its path), or, without one, to the path given as
   track; a track of 1 (or a name of 1, which also means no name) sets
   KI_REFERENCE_TRACK. Null on failure; the target gets one use count. */
KI_API KtEntity kv_sn_reference_create(const char *name, uintptr_t track, KtEntity target) KI_NOEXCEPT;
/* The number of references holding this entity as their target. */
KI_API KtInt32 kv_sn_reference_get_count(KtEntity entity) KI_NOEXCEPT;
/* Makes entity the owner of a reference record (data of a reference entity). */
KI_API KtStatus kv_sn_reference_set_owner(void *record, KtEntity entity) KI_NOEXCEPT;
/* Tells the references of entity its event (message 115, then 122 to the
   references of referenced references); KI_STATUS_BAD_ARGUMENT when none held it. */
KI_API KtStatus kv_sn_reference_notify(KtEntity entity, const char *name, KtNat32 event) KI_NOEXCEPT;
/* Marks every reference of entity modified, and theirs in turn. */
KI_API KtStatus kv_sn_reference_notify_modified(KtEntity entity) KI_NOEXCEPT;
/* Tells every reference of parent that child was attached or detached
   (message 122); 0 when one was told, KI_STATUS_BAD_ARGUMENT when none. */
KI_API KtStatus kv_sn_reference_notify_parent(KtEntity parent, KtEntity child, const char *name,
                                              KtNat32 event) KI_NOEXCEPT;

KI_END_DECLS

#endif
