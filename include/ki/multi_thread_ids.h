/*
** Ids of the multi-threaded rendering module (82) that other modules reach
** late-bound. The module itself is not built; while it is absent its
** call-backs are null. Constants only; compiles alone as C.
*/
#ifndef KI_MULTI_THREAD_IDS_H
#define KI_MULTI_THREAD_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_MULTI_THREAD_FARMING 0x52000Bu    /* whether farming is on */
#define KI_CALL_BACK_MULTI_THREAD_RESTARTING 0x520438u /* workers restarting */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_MULTI_THREAD_FARMING) == KI_MODULE_MULTI_THREAD, "multi-thread ids");
#endif

#endif
