/*
** The services of the session manager's entity database that the lower
** layers call: notifications, entity variables, search and type tests. The
** session manager implements them; an engine built without it leaves them
** unbound and its callers answer a clean failure.
*/
#ifndef KI_SESSION_H
#define KI_SESSION_H

#include "ki/handles.h"
#include "ki/sesman_ids.h"

KI_BEGIN_DECLS

/* The node of the list KiEntityFind returns (KtEntityRef) is in ki/handles.h;
   the entity variables, types, search values and notifications the lower
   layers pass are numbered in ki/sesman_ids.h. Those layers call these
   functions by call-back number, through their own spelling of the types. */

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
