/*
** Containers for the engine's own bookkeeping: hash tables from
** pointer-sized keys to records, height-balanced binary trees from
** pointer-sized keys to data, and rings of item pointers built from generic
** references, optionally drawn from a private reference pool (a generator).
** Also the engine's data alignment and its assertion report.
**
** Nodes come from free lists of module 1 that exist from the second system
** start to module 1's end; a container must be destroyed before then. None
** of them locks: each is used by one thread at a time. Generators are
** private free lists, one per thread or job.
*/
#ifndef KI_CONTAINERS_H
#define KI_CONTAINERS_H

#include <stdint.h>

#include "ki/free_list.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Called with an item or datum when its container lets go of it. */
typedef void (*KtDestroyFunc)(void *item);
/* Answers the copy of an item. */
typedef void *(*KtCopyFunc)(void *item);

/* ---- Hash tables ---- */

typedef struct _KtHashTable *KtHashTable;

/* A table with the smallest odd prime not below max(size, 5) buckets; null
   when memory runs out. */
KI_API KtHashTable KiHashTableCreate(KtNat32 size) KI_NOEXCEPT;
/* Store record under key, replacing the record of a present key; 0, or
   KI_STATUS_NO_MEMORY when no node can be had. */
KI_API KtStatus KiHashTableStoreRecord(KtHashTable table, uintptr_t key, void *record) KI_NOEXCEPT;
/* The record under key, or null; the entry stays. */
KI_API void *KiHashTableExtractRecord(KtHashTable table, uintptr_t key) KI_NOEXCEPT;
/* Takes key and its record out of the table (the record is not destroyed):
   1 when it was there, else 0. The other entries keep their order. Ends an
   iteration standing on that entry. */
KI_API int KvHashTableRemoveRecord(KtHashTable table, uintptr_t key) KI_NOEXCEPT;
/* Iteration in bucket order, and chain order within a bucket: 1 with an
   entry, 0 at the end. One iteration per table at a time; no stores during it. */
KI_API int KiHashTableGetFirst(KtHashTable table, uintptr_t *key, void **record) KI_NOEXCEPT;
KI_API int KiHashTableGetNext(KtHashTable table, uintptr_t *key, void **record) KI_NOEXCEPT;
/* Empty *table when it has at least size buckets, else replace it by a new
   table of size (null when that fails). */
KI_API KtStatus KiHashTableReset(KtHashTable *table, KtNat32 size) KI_NOEXCEPT;
/* Free the table and its nodes; records are not destroyed. */
KI_API KtStatus KiHashTableDestroy(KtHashTable table) KI_NOEXCEPT;

/* ---- Binary trees ---- */

typedef struct _KtBinaryTree *KtBinaryTree;

/* An empty tree; destroy (or null) is called with each datum the tree drops. */
KI_API KtBinaryTree KiBinaryTreeCreate(KtDestroyFunc destroy) KI_NOEXCEPT;
/* Insert key (never 0) with data; a present key gets the new data. */
KI_API KtStatus KiBinaryTreeInsert(KtBinaryTree tree, uintptr_t key, void *data) KI_NOEXCEPT;
/* *data := the key's data (0, or 2 when absent). */
KI_API KtStatus KiBinaryTreeGetData(KtBinaryTree tree, uintptr_t key, void **data) KI_NOEXCEPT;
/* Remove key, destroying its data; 0, or 2 when absent. */
KI_API KtStatus KiBinaryTreeRemove(KtBinaryTree tree, uintptr_t key) KI_NOEXCEPT;
/* The smallest and the largest key; an empty tree gives 0 and KI_STATUS_ERROR_BAD_ARGUMENT. */
KI_API KtStatus KiBinaryTreeGetFirstNode(KtBinaryTree tree, uintptr_t *key) KI_NOEXCEPT;
KI_API KtStatus KiBinaryTreeGetLastNode(KtBinaryTree tree, uintptr_t *key) KI_NOEXCEPT;
/* The smallest key above key, wrapping round to the smallest of the tree. */
KI_API KtStatus KiBinaryTreeGetNextNode(uintptr_t key, KtBinaryTree tree, uintptr_t *next) KI_NOEXCEPT;
/* Destroy every node (children first) and its data, then the tree. */
KI_API KtStatus KiBinaryTreeDestroy(KtBinaryTree tree) KI_NOEXCEPT;

/* ---- Generic references ---- */

/* A ring of references identified by its last one, whose next is the first;
   the empty list is null. */
typedef struct _gref {
  struct _gref *next;
  void *item;
} _gref;

/* A one-element list holding item; null when exhausted. */
KI_API _gref *KiGenericReferenceCreate(void *item) KI_NOEXCEPT;
/* list followed by other; either null gives the other. */
KI_API _gref *KiGenericReferenceAppend(_gref *list, _gref *other) KI_NOEXCEPT;
/* Detach the first reference into *reference (a one-element list) and
   answer the rest. */
KI_API _gref *KiGenericReferenceRemove(_gref *list, _gref **reference) KI_NOEXCEPT;
/* One reference per non-null items[i], in order; null when none. */
KI_API _gref *KiGenericListCreate(KtInt32 count, void *const *items) KI_NOEXCEPT;
/* A list of copy(item) (without copy, the same items) in the same order. */
KI_API _gref *KiGenericReferenceCopy(_gref *list, KtCopyFunc copy) KI_NOEXCEPT;
/* Free every reference, calling destroy (when given) with each non-null item. */
KI_API KtStatus KiGenericReferenceDestroy(_gref *list, KtDestroyFunc destroy) KI_NOEXCEPT;
/* The shared reference free list. */
KI_API KtFreeList KiGenericReferenceGetFreeList(void) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiGenericReferenceDebug(void) KI_NOEXCEPT;

/* A generator: a private child of the reference free list for one thread. */
KI_API KtFreeList KiGenericReferenceGeneratorCreate(void) KI_NOEXCEPT;
KI_API KtFreeList KiGenericReferenceGeneratorDebugCreate(void) KI_NOEXCEPT;
/* Hand the generator's blocks back to the shared list and destroy it. */
KI_API KtStatus KiGenericReferenceGeneratorDestroy(KtFreeList generator) KI_NOEXCEPT;
/* The operations above, drawing from and returning to a generator. */
KI_API _gref *KiGenericReferenceGeneratorAllocate(void *item, KtFreeList generator) KI_NOEXCEPT;
KI_API _gref *KiGenericGeneratorListCreate(KtInt32 count, void *const *items,
                                           KtFreeList generator) KI_NOEXCEPT;
KI_API _gref *KiGenericReferenceGeneratorCopy(_gref *list, KtCopyFunc copy,
                                              KtFreeList generator) KI_NOEXCEPT;
KI_API KtStatus KiGenericReferenceGeneratorDeallocate(_gref *list, KtDestroyFunc destroy,
                                                      KtFreeList generator) KI_NOEXCEPT;

/* ---- Alignment and assertions ---- */

/* The alignment in bytes of every engine data word on this host. */
KI_API KtInt32 KiAlignmentGet(void) KI_NOEXCEPT;
/* Report debug diagnostic 100 of module 1 with text and number. */
KI_API void KiAssert(const char *text, KtInt32 number) KI_NOEXCEPT;

KI_END_DECLS

#endif
