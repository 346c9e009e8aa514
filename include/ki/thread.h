/*
** Threads, locks, signals, semaphores and thread-specific data on POSIX
** threads. Lock helpers OR 2 into the caller's status when the thread layer
** fails; a null lock does nothing.
*/
#ifndef KI_THREAD_H
#define KI_THREAD_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtLock *KtLock;
typedef struct _KtRecursiveLock *KtRecursiveLock;
typedef struct _KtReadWriteLock *KtReadWriteLock;
typedef struct _KtSignal *KtSignal;
typedef struct _KtSemaphore *KtSemaphore;
typedef struct _KtThread *KtThread;
typedef struct _KtThreadKey *KtThreadKey;

typedef void *(*KtThreadFunc)(void *argument);
typedef void (*KtThreadJoinFunc)(void *argument);

/* Plain locks. */
KI_API KtLock KiThreadLockCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadLockDestroy(KtLock lock) KI_NOEXCEPT;
KI_API void KiThreadDebugLock(KtLock lock, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadDebugUnlock(KtLock lock, KtStatus *status) KI_NOEXCEPT;

/* Recursive locks: owner thread and depth. */
KI_API KtRecursiveLock KiThreadLockRecursiveCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadLockRecursiveDestroy(KtRecursiveLock lock) KI_NOEXCEPT;
KI_API void KiThreadLockRecursive(KtRecursiveLock lock, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadUnlockRecursive(KtRecursiveLock lock, KtStatus *status) KI_NOEXCEPT;

KI_END_DECLS

#endif
