/*
** Private interface of the session manager's thread sub-module (thred):
** its slot record, its start, purge and stop, and the list and lock other
** slots make together. The lock, signal and thread calls themselves are in
** ki/sesman_threads.h.
**
** The slot is made first of all sub-modules and stopped last but one, so
** every other sub-module may make its locks while it is up. Included by
** sesman_private.h and by the sub-module's own files.
*/
#ifndef KV_SN_SESMAN_LOCKS_H
#define KV_SN_SESMAN_LOCKS_H

#include <atomic>

#include "ki/free_list.h"
#include "ki/sesman_threads.h"

// The thread slot: the starting thread and the lock records.
struct KvSnThredSlot {
  KtThreadId starting;                    // the thread that initialised the session manager
  std::atomic<KtThreadId> render_queue;   // written by the queue thread, read by all
  std::atomic<bool> render_queue_set;
  KtFreeList locks;                       // KtSesmanLock records
};

// The free list and plain lock a sub-module's slot keeps, made together:
// KI_STATUS_NO_MEMORY leaves neither (both null).
KtStatus kv_sn_list_and_lock_create(KtNat32 list_id, size_t block_size, KtFreeList *list,
                                    KtSesmanLock **lock) noexcept;

// Sub-module operations on the module record's thread slot (null while
// down): initialise refuses a second start with KI_STATUS_BAD_ARGUMENT and
// answers KI_STATUS_NO_MEMORY when its list cannot be made.
KtStatus kv_sn_thred_initialise() noexcept;
KtStatus kv_sn_thred_purge() noexcept;
KtStatus kv_sn_thred_terminate() noexcept;

#endif
