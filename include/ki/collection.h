/*
** Collections and version histories.
**
** A collection is a named set of engine records ("elements") kept in
** several sorted indices at once: index 0 insertion order, 1 by id, 2 by
** name (made when the first named elements arrive in an empty collection),
** 3 by version (histories), and caller-defined indices from 256 up. Ids
** 4-255 are refused. Every element begins with a kind tag in 0x1000-0x1FFF
** and a 32-bit id; the layouts below are shared by every module that puts
** records in collections. Collections and histories are elements too, so
** they nest.
**
** Elements are not owned unless a destroy function is given at
** destruction. Collections carry no lock: build them, then read them, or
** serialise access. Each addition reallocates and re-sorts the indices, so
** add large sets with one KiCollectionAddList.
*/
#ifndef KI_COLLECTION_H
#define KI_COLLECTION_H

#include <stdio.h>

#include "ki/types.h"
#include "ki/version.h"

KI_BEGIN_DECLS

/* Kind tags. (tag & 0xF000) == 0x1000 is an element; (tag & 0xFF00) == 0x1100
   a named element; (tag & 0xFFF0) == 0x1120 a versioned element. */
#define KI_KIND_ELEMENT 0x1000u
#define KI_KIND_NAMED 0x1100u
#define KI_KIND_COLLECTION 0x1110u
#define KI_KIND_HISTORY 0x1111u
#define KI_KIND_VERSIONED 0x1120u
#define KI_KIND_CONSTRAINT_TYPE 0x1200u

#define KI_KIND_IS_ELEMENT(tag) (((tag) & 0xF000u) == KI_KIND_ELEMENT)
#define KI_KIND_IS_NAMED(tag) (((tag) & 0xFF00u) == KI_KIND_NAMED)
#define KI_KIND_IS_VERSIONED(tag) (((tag) & 0xFFF0u) == KI_KIND_VERSIONED)
#define KI_KIND_IS_COLLECTION(tag) (((tag) & 0xFFF0u) == KI_KIND_COLLECTION)
#define KI_KIND_IS_HISTORY(tag) (((tag) & 0xFFFFu) == KI_KIND_HISTORY)

/* Index ids. */
#define KI_INDEX_INSERTION 0u
#define KI_INDEX_ID 1u
#define KI_INDEX_NAME 2u
#define KI_INDEX_VERSION 3u
#define KI_INDEX_FIXED_COUNT 4u
#define KI_INDEX_FIRST_EXTRA 256u

/* Search modes of KiCollectionSearchBy. */
#define KI_SEARCH_BELOW (-1) /* exact, else the greatest element below the key */
#define KI_SEARCH_EXACT 0
#define KI_SEARCH_ABOVE 1    /* exact, else the least element above the key */

/* Element layouts: the words every element, named element and versioned
   element begins with. */
typedef struct _KtCollectable {
  KtNat32 tag;
  KtNat32 id;
} KtCollectable;

typedef struct _KtNamedCollectable {
  KtNat32 tag;
  KtNat32 id;
  const char *name; /* never null */
} KtNamedCollectable;

typedef struct _KtVersionedElement {
  KtNat32 tag;
  KtNat32 id;
  const char *name;
  KtVersion version;
} KtVersionedElement;

/* -1, 0 or 1 as the key cell is below, equal to or above the element. */
typedef KtInt32 (*KtCollectionKeyCompare)(const KtData *key, const void *element);
/* -1, 0 or 1 as element a sorts before, with or after element b. */
typedef KtInt32 (*KtCollectionElementOrder)(const void *a, const void *b);
/* Destroys one element (second argument 0); non-zero stops the destruction. */
typedef KtStatus (*KtCollectionElementDestroy)(void *element, KtNat32 flags);
/* Returns a copy of the element, or null when it cannot. */
typedef void *(*KtCollectionElementCopy)(void *element);
/* Writes one element line; a failed status counts as a failed line. */
typedef KtStatus (*KtCollectionElementDump)(FILE *file, void *element);

typedef struct _KtCollectionIndex {
  KtCollectionKeyCompare key_compare;     /* null for index 0 */
  KtCollectionElementOrder element_order; /* null for index 0 */
  KtNat32 id;
  KtNat32 flags;                          /* always 0 */
  KtNat32 count;
  void **elements;                        /* count element pointers, room for more */
  KtNat32 placed;                         /* elements[0, placed) are in order; the rest are put in place by the next read */
} KtCollectionIndex;

struct _KtCollection {
  KtNat32 tag;  /* 0x1110, or 0x1111 for a history */
  KtNat32 id;
  const char *name;
  KtCollectionIndex *indices[KI_INDEX_FIXED_COUNT];
  KtCollectionIndex **extra;
  KtNat32 extra_count;
};
typedef struct _KtCollection *KtCollection;
typedef struct _KtCollection *KtHistory;

#ifdef __cplusplus
static_assert(offsetof(KtNamedCollectable, name) == 8, "name is the third word");
static_assert(offsetof(KtVersionedElement, version) == 8 + sizeof(void *), "version follows the name");
static_assert(offsetof(struct _KtCollection, name) == 8, "a collection is a named element");
#endif

/* A new collection with indices 0 and 1; the name is not copied. Null when memory runs out. */
KI_API KtCollection KiCollectionCreate(const char *name) KI_NOEXCEPT;
/* Destroys elements (last first) with the function, then the indices and the collection. */
KI_API KtStatus KiCollectionDestroy(KtCollection collection, KtCollectionElementDestroy destroy) KI_NOEXCEPT;
KI_API KtStatus KiCollectionAddElement(KtCollection collection, void *element) KI_NOEXCEPT;
/* Adds n elements to every index that takes their kind. */
KI_API KtStatus KiCollectionAddList(KtCollection collection, KtNat32 n, void *const *elements) KI_NOEXCEPT;
KI_API KtStatus KiCollectionRemoveElement(KtCollection collection, void *element) KI_NOEXCEPT;
/* Makes index `id` (0-3 or 256 up) with its operations and optionally its own elements. */
KI_API KtStatus KiCollectionCreateIndex(KtCollection collection, KtNat32 id, KtCollectionKeyCompare key_compare,
                                        KtCollectionElementOrder element_order, KtNat32 n,
                                        void *const *elements, KtNat32 reserved) KI_NOEXCEPT;
/* Kept for callers; does nothing. */
KI_API KtStatus KiCollectionAddToIndex(void) KI_NOEXCEPT;
/* Removes the element from one index; the key (or null) says where to start looking. */
KI_API KtStatus KiCollectionRemoveFromIndex(KtCollection collection, KtNat32 id, void *element,
                                            const KtData *key) KI_NOEXCEPT;
/* The index's element count; 0 for an index that does not exist. */
KI_API KtStatus KiCollectionGetCount(KtCollection collection, KtNat32 id, KtNat32 *count) KI_NOEXCEPT;
KI_API KtStatus KiCollectionGetElement(KtCollection collection, KtNat32 id, KtNat32 position,
                                       void **element) KI_NOEXCEPT;
KI_API KtStatus KiCollectionGetPosition(KtCollection collection, KtNat32 id, const void *element,
                                        KtNat32 *position) KI_NOEXCEPT;
/* Bisects a sorted index for the key; mode -1/0/1 as KI_SEARCH_...; position may be null. */
KI_API KtStatus KiCollectionSearchBy(KtCollection collection, KtNat32 id, const KtData *key, KtInt32 mode,
                                     KtNat32 *position, void **element) KI_NOEXCEPT;
/* Sorts the sorted indices again after elements' ids, names or versions changed. */
KI_API KtStatus KvCollectionUpdate(KtCollection collection) KI_NOEXCEPT;
/* A new collection of the same kind and name holding copies (or the same pointers). */
KI_API KtStatus KvCollectionCopy(KtCollection collection, KtCollectionElementCopy copy_element,
                                 KtCollection *copy) KI_NOEXCEPT;
/* Writes the collection, its indices and elements as text lines. */
KI_API KtStatus KiCollectionDump(FILE *file, KtCollection collection, KtCollectionElementDump dump) KI_NOEXCEPT;

/* An empty history (indices 0, 1 and 3); null when memory runs out. */
KI_API KtHistory KiHistoryCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiHistoryDestroy(KtHistory history, KtCollectionElementDestroy destroy) KI_NOEXCEPT;
/* Versioned elements only. */
KI_API KtStatus KiHistoryAddElement(KtHistory history, void *element) KI_NOEXCEPT;
KI_API KtStatus KiHistoryAddList(KtHistory history, KtNat32 n, void *const *elements) KI_NOEXCEPT;
/* Mode -1: the element in force at the version (greatest version not above it). */
KI_API KtStatus KiHistoryGetElementAtVersion(KtHistory history, KtVersion version, KtInt32 mode,
                                             void **element) KI_NOEXCEPT;
KI_API KtStatus KiHistoryGetLatestElement(KtHistory history, void **element) KI_NOEXCEPT;
KI_API KtStatus KiHistoryGetEarliestElement(KtHistory history, void **element) KI_NOEXCEPT;

KI_END_DECLS

#endif
