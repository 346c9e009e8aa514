/*
** The session manager's entity core as its later layers, plug-ins and
** tests call it: the interface guard of the public functions. Valid
** between the module's initialise and terminate entries; before and after,
** the guard refuses every call.
*/
#ifndef KI_ENTITY_CORE_H
#define KI_ENTITY_CORE_H

#include <stdint.h>

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct KvSnGuardDescriptor KvSnGuardDescriptor;

/* Enters the guard of (key, object): key is the caller's module id, object
   null or an entity action id (compared as a number). The descriptor to end,
   or null when the call is refused (the caller answers KI_STATUS_REFUSED). */
KI_API KvSnGuardDescriptor *kv_sn_func_begin(KtNat32 key, uintptr_t object) KI_NOEXCEPT;
/* Leaves the guard: 0; KI_STATUS_FAIL for null. */
KI_API KtStatus kv_sn_func_end(KvSnGuardDescriptor *descriptor) KI_NOEXCEPT;
/* The nesting of the descriptor of (key, object); -1 when there is none. */
KI_API KtInt32 kv_sn_func_nesting(KtNat32 key, uintptr_t object) KI_NOEXCEPT;

KI_END_DECLS

#endif
