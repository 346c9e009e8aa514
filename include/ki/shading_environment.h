/*
** Environment maps of the shading module (5): the handle, the bits of a
** map's flags word, and the least layer the environment interface shaders
** need (an empty record, its destruction). Building, sampling and placing
** maps are not here yet.
**
** A map belongs to the interface shader that made it (or, as the global
** map, to the module). Nothing here locks: a map is changed by one thread.
*/
#ifndef KI_SHADING_ENVIRONMENT_H
#define KI_SHADING_ENVIRONMENT_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtEnvironment *KtEnvironment;

/* Bits of a map's flags word. */
#define KI_ENVIRONMENT_FINITE 0x2u      /* a sphere of finite size around a centre */
#define KI_ENVIRONMENT_ORIENTED 0x4u    /* has an orientation transform */
#define KI_ENVIRONMENT_HEMISPHERE 0x8u
#define KI_ENVIRONMENT_UNBUILT 0x10000u /* made by an interface's load entry, not built yet */
#define KI_ENVIRONMENT_REBUILD 0x20000u /* what the map is made of changed */
#define KI_ENVIRONMENT_REPLACE 0x40000u /* only its place or orientation changed */

/* A new, cleared map record numbered by the module; null without memory or module. */
KI_API KtEnvironment KvEnvironmentCreate(void) KI_NOEXCEPT;
/* Destroys a map; 0x20000012 for null. */
KI_API KtStatus KiEnvironmentDestroy(KtEnvironment environment) KI_NOEXCEPT;

KI_END_DECLS

#endif
