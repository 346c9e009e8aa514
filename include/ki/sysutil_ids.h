/*
** Ids owned by the system utilities module (module 167, "kisysutl"): its
** call-back numbers (get only) and the free list of importance records.
** The module has no controls and no executes. Stable numbers: plug-ins and
** bytecode address them by value. Constants only; compiles alone as C.
*/
#ifndef KI_SYSUTIL_IDS_H
#define KI_SYSUTIL_IDS_H

#include "ki/ids.h"

/* Free list of the importance records. */
#define KI_FREE_LIST_SYSUTIL_IMPORTANCE 0xA70001u

/* Call-backs of module 167 (KiCallBackGet). */
#define KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE 0xA70400u   /* KtImportanceCreateFunc */
#define KI_CALL_BACK_SYSUTIL_IMPORTANCE_DESTROY 0xA70401u  /* KtImportanceDestroyFunc */
#define KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT 0xA70402u   /* KtImportanceSelectFunc */

/* Diagnostics of module 167. */
#define KI_DIAGNOSTIC_SYSUTIL_TABLE_CAPPED 1028         /* the table cap, unsigned */
#define KI_DIAGNOSTIC_SYSUTIL_WEIGHTS_REPAIRED 1149     /* some weights were not positive */
#define KI_DIAGNOSTIC_SYSUTIL_NO_POSITIVE_WEIGHT 1150   /* no weight was positive */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE == KI_ID(KI_MODULE_SYSUTIL, 0x400), "sysutil call-backs");
#endif

#endif
