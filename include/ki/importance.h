/*
** Importance sampling, the one service of the system utilities module
** (id 167, "kisysutl"). From a list of weights it builds a record that
** turns a uniform number in [0, 1) into the index of an outcome chosen
** with probability proportional to its weight, in constant time per draw.
**
** Weights spanning many decades are split by decade into up to four
** strata, each with its own lookup table of outcome indices, so that no
** table grows with the full dynamic range; a table never exceeds
** KI_IMPORTANCE_TABLE_LIMIT entries. A finished record is read-only and
** may be shared between threads; records come from the module's free list
** and live from KvImportanceDataCreate to KvImportanceDataDestroy.
**
** Other modules reach the functions late-bound through the module's
** call-backs below (KiCallBackGet).
*/
#ifndef KI_IMPORTANCE_H
#define KI_IMPORTANCE_H

#include "ki/sysutil_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_IMPORTANCE_MAX_STRATA 4u
#define KI_IMPORTANCE_TABLE_LIMIT 1000000u

/* Lower and upper end of each stratum's interval of the cumulative probability. */
typedef struct _KtImportanceBounds {
  KtDouble *lower;
  KtDouble *upper;
} KtImportanceBounds;

/* One importance record, fields in the documented order. A stratum that
   received no outcome has size 0, no table and lower == upper. */
typedef struct _KtImportanceData {
  KtNat32 strata;                 /* 1 to KI_IMPORTANCE_MAX_STRATA */
  KtNat32 *table_sizes;           /* entries of each stratum's table */
  KtNat32 outcomes;               /* the number of weights given */
  KtNat32 **tables;               /* per stratum: outcome indices, or null */
  KtImportanceBounds *bounds;     /* arrays of strata doubles each */
  KtDouble *inverse_widths;       /* 1 / (upper - lower); 0 for an empty interval */
} KtImportanceData;

typedef KtImportanceData *(*KtImportanceCreateFunc)(KtDouble *weights, KtNat32 count, KtStatus *status);
typedef KtStatus (*KtImportanceDestroyFunc)(KtImportanceData *record);
typedef KtNat32 (*KtImportanceSelectFunc)(KtDouble x, const KtImportanceData *record);

/* A record for count weights, or null with *status set (KI_STATUS_ERROR_BAD_ARGUMENT
   for no usable weight, KI_STATUS_NO_MEMORY for no memory). Non-positive weights are
   replaced in the caller's array by the smallest positive one. */
KI_API KtImportanceData *KvImportanceDataCreate(KtDouble *weights, KtNat32 count,
                                                KtStatus *status) KI_NOEXCEPT;
/* The outcome index for x; x is clamped to [0, 1), NaN to 0. A null record answers 0. */
KI_API KtNat32 KvImportanceDataSelectOutcome(KtDouble x, const KtImportanceData *record) KI_NOEXCEPT;
/* A deep copy; null with *status 0 for a null record, KI_STATUS_NO_MEMORY for no memory. */
KI_API KtImportanceData *KvImportanceDataCopy(const KtImportanceData *record,
                                              KtStatus *status) KI_NOEXCEPT;
/* Frees the record and everything it holds; 0 for null. */
KI_API KtStatus KvImportanceDataDestroy(KtImportanceData *record) KI_NOEXCEPT;

/* The entry of the system utilities module (id 167). */
KI_API KtStatus KiEntrySystemUtilities(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
