/*
** Free lists: fixed-size blocks carved from pages, pages carved from large
** chunks. A freed block goes back on its list's own chain and is handed out
** first again, so allocation and deallocation are one pointer pop or push.
**
** Every list has an id (module << 16 | n) for the memory report. Blocks are
** at least 8 bytes and 8-byte aligned; the first pointer of a free block
** links it to the next, the last pointer of a page links it to the next page
** of its list. All list and page operations go through module 1's
** call-back slots (ids in ki/system_ids.h), so an application can put its
** own allocator behind them; the signatures below are those of the slots.
**
** The record is public so that callers can read a list's geometry; only the
** free-list functions change it. A list takes its lock while the engine is
** multi-threaded unless it was marked private; child lists share their
** parent's lock and page heap. While threads run, each thread keeps a few
** dozen of a locked list's free blocks of its own and takes and gives
** blocks without the lock; blocks in those caches count as in use until
** they go back (when a batch is full, at the thread's exit, or before a
** purge, collection, append or report on that thread).
*/
#ifndef KI_FREE_LIST_H
#define KI_FREE_LIST_H

#include "ki/thread.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Block and page alignment; also the bytes a block or page link takes. */
#define KI_FREE_LIST_ALIGNMENT 8u

typedef struct _KtFreeList *KtFreeList;
struct _KvFreeListFamily;

/* One free list, fields in the documented order; the family record that
   follows them is how a parent and its children share lock and heap. */
struct _KtFreeList {
  KtFreeList next;              /* older list in the registry */
  KtFreeList previous;          /* newer list in the registry */
  void *free_chain;             /* first free block */
  void *page_chain;             /* first page of this list */
  void *heap;                   /* page heap handle (page-create slot) */
  KtNat32 id;
  KtNat32 page_size;            /* bytes of each page, link included */
  KtNat32 usable_size;          /* page_size - KI_FREE_LIST_ALIGNMENT: where the link lives */
  KtNat32 block_size;           /* a multiple of KI_FREE_LIST_ALIGNMENT */
  KtNat32 blocks_per_page;
  KtNat32 blocks_in_use;
  KtNat32 pages_held;
  KtNat32 locking;              /* 1: lock while multi-threaded; 0: private */
  KtRecursiveLock lock;         /* shared with child lists */
  KtThreadId creator;
  KtFreeList parent;            /* child lists only; null once the parent is gone */
  struct _KvFreeListFamily *family;
  struct _KvFreeListCaches *caches; /* per-thread block caches; made when threads first use the list */
};

/* Signatures of the operation slots. A page heap is an opaque handle. */
typedef KtFreeList (*KtFreeListCreateFunc)(KtNat32 id, KtNat32 block_size);                 /* 0x10002 */
typedef KtFreeList (*KtFreeListCreateBlocksFunc)(KtNat32 id, KtNat32 block_size,
                                                 KtNat32 blocks_per_page);                  /* 0x10015 */
typedef KtStatus (*KtFreeListDestroyFunc)(KtFreeList list);                                 /* 0x10003 */
typedef void *(*KtFreeListAllocateFunc)(KtFreeList list);                                   /* 0x10004 */
typedef KtStatus (*KtFreeListDeallocateFunc)(KtFreeList list, void *block);                 /* 0x10005 */
typedef KtStatus (*KtFreeListPurgeFunc)(KtFreeList list);                                   /* 0x10006 */
typedef void *(*KtPageHeapCreateFunc)(KtFreeList list, KtNat32 page_size);                  /* 0x10007 */
typedef KtStatus (*KtPageHeapDestroyFunc)(void *heap);                                      /* 0x10008 */
typedef void *(*KtPageAllocateFunc)(KtNat32 page_size, void *heap);                         /* 0x10009 */
typedef KtStatus (*KtPageDeallocateFunc)(void *page, void *heap);                           /* 0x1000A */
typedef KtStatus (*KtPageHeapAppendFunc)(void *destination, void *source);                  /* 0x10010 */
typedef KtStatus (*KtPageHeapPurgeFunc)(void *heap);                                        /* 0x10011 */

/* A list of blocks of block_size bytes on default pages; null (diagnostic 1463) when refused. */
KI_API KtFreeList KiFreeListCreate(KtNat32 id, KtNat32 block_size) KI_NOEXCEPT;
/* The same with pages of blocks_per_page blocks (0: default pages). */
KI_API KtFreeList KiFreeListCreateVariable(KtNat32 id, KtNat32 block_size,
                                           KtNat32 blocks_per_page) KI_NOEXCEPT;
KI_API KtFreeList KiFreeListCreateDebug(KtNat32 id, KtNat32 block_size) KI_NOEXCEPT;
KI_API KtFreeList KiFreeListCreateVariableDebug(KtNat32 id, KtNat32 block_size,
                                                KtNat32 blocks_per_page) KI_NOEXCEPT;
/* A list with its own chains sharing the parent's geometry, heap and lock. */
KI_API KtFreeList KiFreeListChildCreate(KtFreeList parent) KI_NOEXCEPT;
KI_API KtFreeList KiFreeListChildCreateDebug(KtFreeList parent) KI_NOEXCEPT;

/* A block (not cleared), or null when no page can be had. */
KI_API void *KiFreeListAllocate(KtFreeList list) KI_NOEXCEPT;
/* Puts the block back; ignored while the list counts no block in use. 0. */
KI_API KtStatus KiFreeListDeallocate(KtFreeList list, void *block) KI_NOEXCEPT;
/* Gives every page back when no block is in use. */
KI_API KtStatus KiFreeListPurge(KtFreeList list) KI_NOEXCEPT;
/* Frees the list and its pages; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiFreeListDestroy(KtFreeList list) KI_NOEXCEPT;
/* Frees a child list and its pages; 0 for null. */
KI_API KtStatus KiFreeListChildDestroy(KtFreeList child) KI_NOEXCEPT;
/* Moves the child's pages and blocks into the parent; the child stays, empty. */
KI_API KtStatus KiFreeListAppend(KtFreeList parent, KtFreeList child) KI_NOEXCEPT;
/* Gives back every page whose blocks are all free, when the free blocks exceed the threshold. */
KI_API KtStatus KiFreeListGarbageCollect(KtFreeList list) KI_NOEXCEPT;
/* Non-zero marks the list as used by one thread only (no lock); 0 locks again. 0. */
KI_API KtStatus KiFreeListThreadSafetySet(KtFreeList list, int is_private) KI_NOEXCEPT;
/* 1 when the list takes no lock, else 0 (also for null). */
KI_API int KiFreeListThreadSafetyGet(KtFreeList list) KI_NOEXCEPT;
/* Debug diagnostics 293 per matching list that holds pages (0: all), then 294. */
KI_API KtStatus KiMemoryDiagnostic(KtNat32 id) KI_NOEXCEPT;

KI_END_DECLS

#endif
