/*
** Heap memory and memory pools. All engine heap blocks come from KiAllocate;
** memory pools carve variable-size blocks from large blocks freed together.
**
** The heap functions work before the memory module (id 17, "kimemman") is
** installed and from any thread. A memory pool is not locked: one thread at
** a time. Pool blocks are 8-byte aligned and are freed only in bulk.
*/
#ifndef KI_MEMORY_H
#define KI_MEMORY_H

#include <stdio.h>
#include "ki/memory_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtMemoryPool *KtMemoryPool;

/* A heap block of at least size bytes, or null when the heap refuses. */
KI_API void *KiAllocate(size_t size) KI_NOEXCEPT;
/* Resizes like realloc (null block allocates); null leaves the old block valid. */
KI_API void *KiReallocate(void *block, size_t size) KI_NOEXCEPT;
/* Frees a block of KiAllocate/KiReallocate; null is allowed. */
KI_API void KiDeallocate(void *block) KI_NOEXCEPT;
/* The same as the plain forms; the place is not recorded. */
KI_API void *KiAllocateDebug(size_t size, const char *file, int line) KI_NOEXCEPT;
KI_API void *KiReallocateDebug(void *block, size_t size, const char *file, int line) KI_NOEXCEPT;
KI_API void KiDeallocateDebug(void *block, const char *file, int line) KI_NOEXCEPT;

/* Heap-debugging hooks kept for callers; they do nothing and return 0. */
KI_API KtStatus KiMemoryBlockChangeClass(void *block, KtNat32 block_class) KI_NOEXCEPT;
KI_API KtStatus KiMemoryBlockChangeIdentity(void *block, const char *file, int line) KI_NOEXCEPT;
KI_API KtStatus KiMemoryVerifyHeap(void) KI_NOEXCEPT;
/* Stores an allocation number to break at (nothing consults it); 18 for 0. */
KI_API KtStatus KiMemoryBreakPoint(KtNat32 allocation) KI_NOEXCEPT;
/* Writes the dump header to stream (stderr when null); 18 without a record. */
KI_API KtStatus KiMemoryDumpSince(KtNat32 allocation, FILE *stream) KI_NOEXCEPT;

/* The memory module's entry. */
KI_API KtStatus KiEntryMemory(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A pool of large blocks of at least 512 bytes; null for 0 or no memory. */
KI_API KtMemoryPool KiMemoryPoolCreate(size_t block_size) KI_NOEXCEPT;
/* An 8-aligned block of size bytes; null for a null pool, 0, or no memory. */
KI_API void *KiMemoryPoolAllocate(KtMemoryPool pool, size_t size) KI_NOEXCEPT;
/* Grows block in place when the space after it allows, else moves it. */
KI_API void *KiMemoryPoolReallocate(KtMemoryPool pool, void *block, size_t old_size,
                                    size_t new_size) KI_NOEXCEPT;
/* Does nothing: pool blocks are freed in bulk. */
KI_API void KiMemoryPoolDeallocate(KtMemoryPool pool, void *block) KI_NOEXCEPT;
/* Makes every large block reusable without returning any to the heap. */
KI_API KtStatus KiMemoryPoolFreeAll(KtMemoryPool pool) KI_NOEXCEPT;
/* Adds count spare blocks of the pool's block size. */
KI_API KtStatus KiMemoryPoolReserve(KtMemoryPool pool, KtNat32 count) KI_NOEXCEPT;
/* Returns every spare block to the heap. */
KI_API KtStatus KiMemoryPoolPurge(KtMemoryPool pool) KI_NOEXCEPT;
/* Bytes of large blocks the pool holds from the heap; 0 for null. */
KI_API size_t KiMemoryPoolMemoryAllocated(KtMemoryPool pool) KI_NOEXCEPT;
/* Frees every block and the pool; null is allowed. */
KI_API KtStatus KiMemoryPoolDestroy(KtMemoryPool pool) KI_NOEXCEPT;

KI_END_DECLS

#endif
