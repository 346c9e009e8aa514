/*
** Ids owned by the memory module (module 17, "kimemman"): its call-back
** numbers (get only). The module has no controls and no executes. Stable
** numbers: plug-ins and bytecode address them by value. Constants only;
** compiles alone as C.
*/
#ifndef KI_MEMORY_IDS_H
#define KI_MEMORY_IDS_H

#include "ki/ids.h"

/* Call-backs of module 17 (KiCallBackGet); each answers the function of that name. */
#define KI_CALL_BACK_MEMORY_REALLOCATE 0x110400u  /* KiReallocate */
#define KI_CALL_BACK_MEMORY_DEALLOCATE 0x110401u  /* KiDeallocate */
#define KI_CALL_BACK_MEMORY_ALLOCATE 0x110402u    /* KiAllocate */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_MEMORY_ALLOCATE == KI_ID(KI_MODULE_MEMORY, 0x402), "memory call-backs");
#endif

#endif
