/*
** The services of the session manager's entity database that the lower
** layers call: notifications, entity variables, search and type tests. The
** session manager implements them; an engine built without it leaves them
** unbound and its callers answer a clean failure.
*/
#ifndef KI_SESSION_H
#define KI_SESSION_H

#include "ki/handles.h"

KI_BEGIN_DECLS

/* One node of the entity list KiEntityFind returns. */
typedef struct _KtEntityRef {
  KtEntity entity;
  struct _KtEntityRef *next;
} *KtEntityRef;

/* Entity variables read by the lower layers. */
#define KI_ENTITY_VARIABLE_SHADER 65u      /* a shader entity's instance (generic pointer) */
#define KI_ENTITY_VARIABLE_MATERIAL 66u    /* a material entity's material (generic pointer) */
#define KI_ENTITY_VARIABLE_NAME 0x8001u    /* any entity's name (string) */

#define KI_ENTITY_TYPE_MATERIAL 3u         /* type index of the material entity */

/* KiEntityFind search value: the entities a material entity is made of. */
#define KI_ENTITY_SEARCH_BELOW_MATERIAL 0x3000006u

/* Notification class and message of a shader whose plug-in is missing. */
#define KI_NOTIFY_CLASS_PLUGIN 2u
#define KI_NOTIFY_MISSING_PLUGIN 131u

/* Hands a notification to the session manager's handler; printf-style arguments follow. */
KI_API KtStatus KiSessionNotify(void *session_view, KtNat32 notification_class, KtNat32 message, KtData *result,
                                ...) KI_NOEXCEPT;
/* Reads an entity variable; 0x40000082 when the re-entrancy guard refuses. */
KI_API KtStatus KiEntityGetVariable(KtEntity entity, KtNat32 variable, KtData *value) KI_NOEXCEPT;
struct _KtMask; /* an entity mask (ki/entity_core.h) */
/* Entities below root (null: the tree root) that the name (null or empty:
   any), mask, filter, depth and search flags select, at most maximum, in
   *found (cleared first); their count, -1 when refused or failed. */
KI_API KtInt32 KiEntityFind(KtEntity root, const char *name, const struct _KtMask *mask, void *filter,
                            KtInt32 depth, KtNat32 flags, KtInt32 maximum, KtEntityRef *found) KI_NOEXCEPT;
/* Non-zero when the entity is of that type index. */
KI_API KtBoolean KiEntityIsType(KtEntity entity, KtNat32 type) KI_NOEXCEPT;

KI_END_DECLS

#endif
