/*
** Per-module contexts: each module registers its state record under its
** module id, and KiContext(id) answers the calling thread's record of that
** module.
**
** Until the first thread starts every thread reads the main table. Each
** worker thread of the render farm clones the registered records through
** their copy call-backs (KiContextCopy) when it starts and drops the clones
** (KiContextDestroy) when it ends; the render thread shares the main
** records. Registration is for module start-up and shut-down, when no
** worker thread exists.
*/
#ifndef KI_CONTEXT_H
#define KI_CONTEXT_H

#include "ki/thread.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Fill *slot with a copy of source for the calling thread; 0 or a status. */
typedef KtStatus (*KtContextCopyFunc)(void *source, void **slot);
/* Drop a thread's copy (null for a copy that was never made). */
typedef KtStatus (*KtContextDestroyFunc)(void *context);
/* Stored with the registration; system services never call it. */
typedef KtStatus (*KtContextUpdateFunc)(void *context);

/* Register context as module's main record; the table grows for large ids.
   KI_STATUS_NO_MEMORY when it cannot grow. */
KI_API KtStatus KiContextRegister(KtNat32 module, void *context, KtContextCopyFunc copy,
                                  KtContextDestroyFunc destroy,
                                  KtContextUpdateFunc update) KI_NOEXCEPT;
/* Forget module's registration and clear its main entry; 0. */
KI_API KtStatus KiContextUnregister(KtNat32 module) KI_NOEXCEPT;
/* The calling thread's record of module; null outside the table. */
KI_API void *KiContext(KtNat32 module) KI_NOEXCEPT;
/* The same, always read from the calling thread's own table. */
KI_API void *KiContextDebug(KtNat32 module) KI_NOEXCEPT;
/* Give the calling (worker) thread a table of copies of every record. */
KI_API KtStatus KiContextCopy(void) KI_NOEXCEPT;
/* Destroy the calling thread's copies, last registered first, and its table. */
KI_API KtStatus KiContextDestroy(void) KI_NOEXCEPT;
/* The variable that holds the key whose per-thread value is the thread's table. */
KI_API KtThreadKey *KiContextThreadSpecificData(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
