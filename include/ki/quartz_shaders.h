/*
** The Quartz shader library module (73, "kishqrtz"): its entry and its
** initialise step. The module holds no state and registers nothing itself:
** the library's shaders register through KiInitialiseShaders, in the order
** of the engine's built-in list.
*/
#ifndef KI_QUARTZ_SHADERS_H
#define KI_QUARTZ_SHADERS_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryQuartzShaders(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* The initialise step: nothing to set up; 0. */
KI_API KtStatus KiInitialiseQuartzShaders(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
