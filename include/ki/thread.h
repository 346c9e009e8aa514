/*
** Threads, locks, signals, semaphores and thread-specific data on POSIX
** threads.
**
** The engine runs single-threaded until the first thread is created with
** KiThreadCreate (or announced with KiThreadStarting); from then until the
** last one is joined, system services lock and read per-thread tables.
** Every lock helper takes a pointer to the caller's status and ORs 2 into
** it when the thread layer fails; a null lock does nothing. Plain locks and
** signals show their platform cell so that modules may lock, unlock and
** wait inline (wait on signal->condition with lock->mutex held).
**
** Thread-specific data lives in 128 slots. While no thread of the layer
** runs, a slot's value is a plain process-wide word (no POSIX look-up);
** values survive the switches into and out of threaded mode.
*/
#ifndef KI_THREAD_H
#define KI_THREAD_H

#include <pthread.h>

#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_THREAD_TSD_SLOTS 128

/* Call-backs of the shading module run by the render-thread switch. */
#define KI_CALL_BACK_SHADING_RENDER_THREAD_BEGIN 0x506D4u /* KtThreadHookFunc */
#define KI_CALL_BACK_SHADING_RENDER_THREAD_END 0x506D5u   /* KtThreadHookFunc */

typedef pthread_t KtThreadId;

/* The platform cells behind the handles. */
struct _KtLock {
  pthread_mutex_t mutex; /* default attributes */
};
struct _KtSignal {
  pthread_cond_t condition; /* default attributes */
};
struct _KtThread {
  pthread_t thread;
};
struct _KtThreadKey {
  KtNat32 slot; /* 0 .. KI_THREAD_TSD_SLOTS - 1 */
};

typedef struct _KtLock *KtLock;
typedef struct _KtRecursiveLock *KtRecursiveLock;
typedef struct _KtReadWriteLock *KtReadWriteLock;
typedef struct _KtSignal *KtSignal;
typedef struct _KtSemaphore *KtSemaphore;
typedef struct _KtThread *KtThread;
typedef struct _KtThreadKey *KtThreadKey;

/* A thread's function; its result is not used (KiThreadExit passes a value). */
typedef void *(*KtThreadFunc)(void *argument);
/* Called with the thread's argument once the thread has been joined. */
typedef void (*KtThreadJoinFunc)(void *argument);
/* The shading module's render-thread hooks: () -> status. */
typedef KtStatus (*KtThreadHookFunc)(void);

/* Threads. */

/* Start function(argument) on a new thread; null when the platform refuses. */
KI_API KtThread KiThreadCreate(KtThreadFunc function, void *argument,
                               KtThreadJoinFunc on_join) KI_NOEXCEPT;
/* Wait for a KiThreadCreate thread; out gets its KiThreadExit value, or 2
   when it returned. An unknown or already joined thread: KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiThreadJoin(KtThread thread, KtStatus *out) KI_NOEXCEPT;
/* End the calling thread with value for the joiner. The platform unwinds the
   thread's stack (destructors run), so this one is not noexcept: calling it
   from inside a noexcept function ends the process. */
KI_API void KiThreadExit(KtStatus value) __attribute__((noreturn));
KI_API KtThreadId KiThreadSelf(void) KI_NOEXCEPT;
/* Processors this process may be scheduled on; at least 1. */
KI_API KtNat32 KiThreadProcessors(void) KI_NOEXCEPT;
KI_API KtThread KiThreadMain(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadMainSet(KtThread thread) KI_NOEXCEPT;
KI_API KtThread KiThreadRender(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadRenderSetThread(KtThread thread) KI_NOEXCEPT;
/* Make the calling thread the render thread; 0. */
KI_API KtStatus KiThreadRenderSet(void) KI_NOEXCEPT;
/* Make the calling thread the render thread sharing the main contexts and
   run KI_CALL_BACK_SHADING_RENDER_THREAD_BEGIN; KI_STATUS_BAD_ARGUMENT on the main thread. */
KI_API KtStatus KiThreadRenderInitialise(void) KI_NOEXCEPT;
/* Run KI_CALL_BACK_SHADING_RENDER_THREAD_END, give the render role back to the main thread and drop
   the calling thread's shared table; KI_STATUS_BAD_ARGUMENT on the main thread. */
KI_API KtStatus KiThreadRenderTerminate(void) KI_NOEXCEPT;
/* 1 when the calling thread is neither the main nor the render thread. */
KI_API int KiThreadIsChild(void) KI_NOEXCEPT;
/* Announce a thread made outside KiThreadCreate before making it, and its
   end; engine locking stays on meanwhile. Stopping more often than
   starting: KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiThreadStarting(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadStopping(void) KI_NOEXCEPT;

/* Plain locks: null when out of memory or the mutex cannot be made. */
KI_API KtLock KiThreadLockCreate(void) KI_NOEXCEPT;
/* 2 when the mutex cannot be destroyed (it is held); the lock is then kept. */
KI_API KtStatus KiThreadLockDestroy(KtLock lock) KI_NOEXCEPT;
KI_API void KiThreadDebugLock(KtLock lock, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadDebugUnlock(KtLock lock, KtStatus *status) KI_NOEXCEPT;

/* Recursive locks: owner thread and depth. An unlock by another thread or
   at depth 0 is refused with 2. */
KI_API KtRecursiveLock KiThreadLockRecursiveCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadLockRecursiveDestroy(KtRecursiveLock lock) KI_NOEXCEPT;
KI_API void KiThreadLockRecursive(KtRecursiveLock lock, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadUnlockRecursive(KtRecursiveLock lock, KtStatus *status) KI_NOEXCEPT;

/* Read-write locks: many readers or one writer. The result is also stored
   in out when given; an unlock without its lock or a null lock: KI_STATUS_BAD_ARGUMENT. */
KI_API KtReadWriteLock KiThreadLockReadWriteCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadLockReadWriteDestroy(KtReadWriteLock lock) KI_NOEXCEPT;
KI_API KtStatus KiThreadLockReadWrite(KtReadWriteLock lock, int write, KtStatus *out) KI_NOEXCEPT;
KI_API KtStatus KiThreadUnlockReadWrite(KtReadWriteLock lock, int write, KtStatus *out) KI_NOEXCEPT;

/* Signals (condition variables). */
KI_API KtSignal KiThreadSignalCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadSignalDestroy(KtSignal signal) KI_NOEXCEPT;
/* Wake one waiter / every waiter. */
KI_API void KiThreadSignal(KtSignal signal, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadSignalBroadcast(KtSignal signal, KtStatus *status) KI_NOEXCEPT;

/* Counting semaphores, created at 0. Claim posts (adds one); Release waits
   (takes one, blocking at 0). 2 when the platform call fails. */
KI_API KtSemaphore KiThreadSemaphoreCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadSemaphoreDestroy(KtSemaphore semaphore) KI_NOEXCEPT;
KI_API KtStatus KiThreadSemaphoreClaim(KtSemaphore semaphore) KI_NOEXCEPT;
KI_API KtStatus KiThreadSemaphoreRelease(KtSemaphore semaphore) KI_NOEXCEPT;

/* Thread-specific data: null when out of memory or all 128 slots are used. */
KI_API KtThreadKey KiThreadSpecificDataCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiThreadSpecificDataDestroy(KtThreadKey key) KI_NOEXCEPT;
KI_API void *KiThreadDebugTSDGet(KtThreadKey key) KI_NOEXCEPT;
KI_API KtStatus KiThreadDebugTSDSet(KtThreadKey key, void *value) KI_NOEXCEPT;

/* Accepted for old callers; they do nothing. */
KI_API void *KiThreadBegin(void) KI_NOEXCEPT;
KI_API void *KiThreadEnd(void) KI_NOEXCEPT;
KI_API void *KiThreadLockNameSet(void *lock, const char *name) KI_NOEXCEPT;
KI_API const char *KiThreadLockNameGet(void *lock) KI_NOEXCEPT;
KI_API void KiThreadDebugWait(KtSignal signal, KtLock lock, KtStatus *status) KI_NOEXCEPT;
KI_API void KiThreadDebugTimedWait(KtSignal signal, KtLock lock, KtNat32 milliseconds,
                                   KtStatus *status) KI_NOEXCEPT;

/* The platform thread layer, also used directly by other modules. */

/* 1: POSIX threads are there (the layer initialises itself on first use). */
KI_API int mac_can_use_pthreads(void) KI_NOEXCEPT;
/* The calling thread's value of slot 0-127; null for other slots. */
KI_API void *mac_tsd_key_get_value(KtNat32 slot) KI_NOEXCEPT;
/* 0; 2 when the POSIX call fails; KI_STATUS_BAD_ARGUMENT for a slot not in use. */
KI_API KtStatus mac_tsd_key_set_value(KtNat32 slot, void *value) KI_NOEXCEPT;
/* A system-scope thread running function(argument); null when refused. The
   thread's pthread result is what it gives pthread_exit, else null. */
KI_API KtThread mac_pthread_create(KtThreadFunc function, void *argument) KI_NOEXCEPT;
KI_API KtNat32 mac_num_cpus_online(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
