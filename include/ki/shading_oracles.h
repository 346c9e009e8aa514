/*
** Lighting oracles of module 5: one record per built-in reflectance class
** (ids 0-12) whose evaluation function, its second word, replaces the
** whole lighting evaluation of that class. Every slot starts with the
** module's default oracle (light sources, the class's sum over the light
** groups, light collectors). The table belongs to the calling thread's
** module context: a render thread's copy holds its own copies of the
** records its source held; records set by a caller stay the caller's.
*/
#ifndef KI_SHADING_ORACLES_H
#define KI_SHADING_ORACLES_H

#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_LIGHTING_ORACLE_COUNT 13u
#define KI_LIGHTING_ORACLE_ALL 0xfffffffu /* KvLightingOracleSet: every class */

/* An oracle record: the evaluation is called as (module context,
   reflectance class, out colour) -> status. */
typedef struct _KtLightingOracle {
  void *data;
  KtFunc evaluate;
} KtLightingOracle;

/* Oracle records: a new one (its words not set; null without memory), a
   copy of both words, its end. */
KI_API KtLightingOracle *KvLightingOracleCreate(void) KI_NOEXCEPT;
KI_API KtLightingOracle *KvLightingOracleCopy(const KtLightingOracle *oracle) KI_NOEXCEPT;
KI_API KtStatus KvLightingOracleDestroy(KtLightingOracle *oracle) KI_NOEXCEPT;
/* The oracle (a KtLightingOracle) of a class id 0-12, null for none or beyond. */
KI_API void *KvLightingOracleGet(KtNat32 index) KI_NOEXCEPT;
/* Sets (null clears) the oracle of class 0-12, or of every class with
   KI_LIGHTING_ORACLE_ALL; KI_STATUS_BAD_ARGUMENT for another id. */
KI_API KtStatus KvLightingOracleSet(KtNat32 class_id, KtLightingOracle *oracle) KI_NOEXCEPT;

KI_END_DECLS

#endif
