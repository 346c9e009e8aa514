/*
** Ids of the irradiance-cache final-gather module (163) that the session
** views reach late-bound: the call-backs of its final-gather objects, each
** taking the plug-in light that holds the cache; its controls, free lists
** and progress process. Constants only; compiles alone as C.
*/
#ifndef KI_FINAL_GATHER_IDS_H
#define KI_FINAL_GATHER_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_FINAL_GATHER_FROM_INTERFACE 0xA30400u /* KvICFGObjectInitialiseFromInterface */
#define KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN 0xA30401u /* KvICFGObjectImageBegin: (light) -> status */
#define KI_CALL_BACK_FINAL_GATHER_IMAGE_END 0xA30402u   /* KvICFGObjectImageEnd: (light) -> status */
#define KI_CALL_BACK_FINAL_GATHER_RESET_CACHE 0xA30403u /* KvICFGObjectResetCache: (light) -> status */
/* KvICFGObjectInitialiseCache: (light, controller shader, progress-render
   call-back, data) -> status, the cache filled for the view; the call-back
   is KtStatus (*)(void *data). */
#define KI_CALL_BACK_FINAL_GATHER_INITIALISE_CACHE 0xA30404u
/* KvICFGObjectInitialiseShowCache: (light, show-cache shader) -> status. */
#define KI_CALL_BACK_FINAL_GATHER_INITIALISE_SHOW 0xA30405u
/* KvICFGObjectHasCache: (light, KtBoolean *out) -> status. */
#define KI_CALL_BACK_FINAL_GATHER_HAS_CACHE 0xA30406u
/* KvICFGCacheInitialising: () -> KtInt32, 1 while a final gather fills its cache. */
#define KI_CALL_BACK_FINAL_GATHER_CACHE_INITIALISING 0xA30407u

/* Controls, per render thread. */
#define KI_CONTROL_IRRADIANCE_CONTINUE_AFTER_INTERRUPT 0xA30001u /* KtBoolean, 1 */
#define KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR 0xA30064u           /* KtBoolean, 0: default colour when updates are off */
#define KI_CONTROL_IRRADIANCE_INTERRUPT_INTERVAL 0xA30065u       /* KtNat32, 50: hemisphere rays between status checks */

/* Free lists. */
#define KI_FREE_LIST_IRRADIANCE_VOXELS 0xA30001u
#define KI_FREE_LIST_IRRADIANCE_SAMPLES 0xA30002u
#define KI_FREE_LIST_IRRADIANCE_BUMP_SAMPLES 0xA30003u
#define KI_FREE_LIST_IRRADIANCE_INIT_JOBS 0xA30004u     /* the view initialisation's jobs */

/* The geometry's expansion flags (KI_CONTROL_GEOMETRY_EXPANSION_FLAGS) added
   while the view-dependent initialisation runs. */
#define KI_IRRADIANCE_VIEW_EXPANSION_FLAGS 0x82800u
/* The shared generator's seed before a cache fills: every fill draws the same sequence. */
#define KI_IRRADIANCE_FILL_SEED 0x12345678u

/* Versions of the module's shader definitions. */
#define KI_FINAL_GATHER_VERSION_6_0 0x6000300u /* the dictionary's "intensity" */
#define KI_FINAL_GATHER_VERSION_7_6 0x7060300u
#define KI_FINAL_GATHER_VERSION_7_7 0x7070300u
#define KI_FINAL_GATHER_VERSION_7_8 0x7080300u
#define KI_FINAL_GATHER_VERSION_7_9 0x7090300u
#define KI_FINAL_GATHER_VERSION_8_0 0x8000300u
#define KI_FINAL_GATHER_VERSION_8_3 0x8030300u

/* Progress: (module << 16) | (process << 8) | event. */
#define KI_PROCESS_IRRADIANCE_VIEW_INITIALISATION 1u
#define KI_PROGRESS_IRRADIANCE_VIEW_BEGIN 0xA30103u /* null value */
#define KI_PROGRESS_IRRADIANCE_VIEW_VALUE 0xA30105u /* a float percentage */
#define KI_PROGRESS_IRRADIANCE_VIEW_END 0xA30109u   /* null value */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN) == KI_MODULE_FINAL_GATHER, "final-gather ids");
#endif

#endif
