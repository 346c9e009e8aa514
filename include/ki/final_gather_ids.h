/*
** Ids of the irradiance-cache final-gather module (163) that the session
** views reach late-bound: the call-backs of its final-gather objects, each
** taking the plug-in light that holds the cache. The module itself is not
** built. Constants only; compiles alone as C.
*/
#ifndef KI_FINAL_GATHER_IDS_H
#define KI_FINAL_GATHER_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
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

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN) == KI_MODULE_FINAL_GATHER, "final-gather ids");
#endif

#endif
