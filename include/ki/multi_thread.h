/*
** Functions of the multi-threaded rendering module (82) that other modules
** call. The module is not built yet: its callers reach these through its
** call-backs (ki/multi_thread_ids.h), which are null while it is absent;
** the signatures here are those of the call-back slots.
*/
#ifndef KI_MULTI_THREAD_H
#define KI_MULTI_THREAD_H

#include "ki/multi_thread_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Non-zero while the worker threads are being restarted
   (KI_CALL_BACK_MULTI_THREAD_RESTARTING). */
KI_API KtNat32 KvMultiThreadWorkersRestarting(void) KI_NOEXCEPT;
typedef KtNat32 (*KtMultiThreadWorkersRestartingFunc)(void);

/* 1 while the calling thread takes part in a farmed render
   (KI_CALL_BACK_MULTI_THREAD_FARMING). */
KI_API KtBoolean KiMultiThreadIsFarming(void) KI_NOEXCEPT;
typedef KtBoolean (*KtMultiThreadIsFarmingFunc)(void);

KI_END_DECLS

#endif
