/*
** The session manager's own thread layer: plain and recursive locks,
** signals, threads that end with a 32-bit value, and a thread id of three
** values (0 the thread that started the session manager, 1 the render-queue
** thread, 2 any other) by which per-thread state is kept in three slots.
**
** Lock records come from the thread sub-module's free list, so locks can be
** made only while the session manager is initialised, and every lock must
** be destroyed before it terminates. The mutex, signal and thread cells are
** module 1's (ki/thread.h). Failures of the platform give 2, which callers
** OR into their own status. For the session manager's sub-modules and the
** tests that drive them; applications use ki/thread.h.
*/
#ifndef KI_SESMAN_THREADS_H
#define KI_SESMAN_THREADS_H

#include "ki/thread.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Lock kinds. */
#define KI_SESMAN_LOCK_PLAIN 0u
#define KI_SESMAN_LOCK_RECURSIVE 1u

/* Thread ids of kv_sn_thread_get_id. */
#define KI_SESMAN_THREAD_STARTING 0u
#define KI_SESMAN_THREAD_RENDER_QUEUE 1u
#define KI_SESMAN_THREAD_OTHER 2u

/* A lock, fields in this order. The inner mutex guards depth and owner; an
   owner is kept when the depth drops to 0, so the depth alone says whether
   the lock is held. */
typedef struct _KtSesmanLock {
  KtLock outer;      /* the mutex that is held */
  KtLock inner;      /* recursive locks only */
  void *reserved;    /* null */
  KtInt32 depth;     /* the owner's nesting, recursive locks only */
  KtThreadId owner;  /* recursive locks only */
  KtNat32 kind;      /* KI_SESMAN_LOCK_PLAIN or KI_SESMAN_LOCK_RECURSIVE */
} KtSesmanLock;

typedef struct _KtSignal KtSesmanSignal;
typedef struct _KtThread KtSesmanThread;

/* A lock of the kind; null for another kind or when memory runs out. */
KI_API KtSesmanLock *kv_sn_lock_create(KtNat32 kind) KI_NOEXCEPT;
/* 0; KI_STATUS_BAD_ARGUMENT for null; 2 when a mutex is held (the lock is then kept). */
KI_API KtStatus kv_sn_lock_destroy(KtSesmanLock *lock) KI_NOEXCEPT;
/* 0; KI_STATUS_BAD_ARGUMENT for null or an unknown kind; 2 when the platform fails. */
KI_API KtStatus kv_sn_lock(KtSesmanLock *lock) KI_NOEXCEPT;
/* As kv_sn_lock; also KI_STATUS_BAD_ARGUMENT, changing nothing, for a
   recursive lock the caller does not hold. */
KI_API KtStatus kv_sn_unlock(KtSesmanLock *lock) KI_NOEXCEPT;
/* The caller's nesting on a recursive lock it holds, else 0. */
KI_API KtInt32 kv_sn_lock_get_depth(KtSesmanLock *lock) KI_NOEXCEPT;

/* Signals: null when memory runs out. */
KI_API KtSesmanSignal *kv_sn_signal_create(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_signal_destroy(KtSesmanSignal *signal) KI_NOEXCEPT;
/* Wakes one waiter. */
KI_API KtStatus kv_sn_signal(KtSesmanSignal *signal) KI_NOEXCEPT;
/* Waits with the lock held, which is held again on return. A recursive lock
   must be held once by the caller: KI_STATUS_BAD_ARGUMENT when not held,
   KI_STATUS_INVALID (no wait) when held more than once. */
KI_API KtStatus kv_sn_signal_wait(KtSesmanLock *lock, KtSesmanSignal *signal) KI_NOEXCEPT;

/* Starts function(argument) on a new thread; null when refused. */
KI_API KtSesmanThread *kv_sn_thread_create(KtThreadFunc function, void *argument) KI_NOEXCEPT;
/* Ends the calling thread with value for the joiner. The platform unwinds
   the stack, so this is not noexcept. */
KI_API KtStatus kv_sn_thread_exit(KtNat32 value);
/* Waits for the thread and frees it; *status (when given) is 0 when it
   ended with the value 0, else KI_STATUS_INVALID. KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus kv_sn_thread_join(KtSesmanThread *thread, KtStatus *status) KI_NOEXCEPT;
KI_API KtThreadId kv_sn_thread_self(void) KI_NOEXCEPT;
/* KI_SESMAN_THREAD_STARTING, _RENDER_QUEUE or _OTHER. */
KI_API KtNat32 kv_sn_thread_get_id(void) KI_NOEXCEPT;
/* Called by the render queue's thread as it starts (on 1) and ends (on 0):
   the calling thread is then, or no longer, id 1.
   KI_STATUS_MODULE_NOT_INITIALISED before the session manager starts. */
KI_API KtStatus kv_sn_thread_set_render_queue(KtInt32 on) KI_NOEXCEPT;
/* 1: threads are always available to the session manager. */
KI_API KtInt32 kv_sn_thread_avaliable(void) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_thread_num_of_processors(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
