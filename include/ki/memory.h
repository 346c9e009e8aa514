/*
** Heap memory and memory pools. All engine heap blocks come from KiAllocate;
** memory pools carve variable-size blocks from large blocks freed together.
*/
#ifndef KI_MEMORY_H
#define KI_MEMORY_H

#include <stdio.h>
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtMemoryPool *KtMemoryPool;

KI_API void *KiAllocate(size_t size) KI_NOEXCEPT;
KI_API void *KiReallocate(void *block, size_t size) KI_NOEXCEPT;
KI_API void KiDeallocate(void *block) KI_NOEXCEPT;
KI_API void *KiAllocateDebug(size_t size, const char *file, int line) KI_NOEXCEPT;
KI_API void *KiReallocateDebug(void *block, size_t size, const char *file, int line) KI_NOEXCEPT;
KI_API void KiDeallocateDebug(void *block, const char *file, int line) KI_NOEXCEPT;

KI_API KtStatus KiEntryMemory(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
