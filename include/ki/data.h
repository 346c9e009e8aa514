/*
** Typed value cells and the data-type table.
**
** A KtData cell (ki/types.h) carries one value whose meaning is given by a
** data-type code 0-63; the constant table read by the KiType... enquiries
** gives each code its name, base type, transfer type, size, text form and
** default constraint type. Codes above 63 are undefined: the enquiries give
** "KtUndefined" or 0. Pointer codes have the host pointer size, so the byte
** comparison of two pointer cells sees whole pointers.
**
** A cell never owns what its value points to. KiDataToString writes into a
** 1024-character buffer per thread that the next call overwrites.
*/
#ifndef KI_DATA_H
#define KI_DATA_H

#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_DATA_TEXT_SIZE 1024

/* Default constraint types of the table (constraint type ids). */
#define KI_CONSTRAINT_TYPE_NONE 0u
#define KI_CONSTRAINT_TYPE_RANGE 1u
#define KI_CONSTRAINT_TYPE_ENUMERATION 2u
#define KI_CONSTRAINT_TYPE_STRING_LIST 3u
#define KI_CONSTRAINT_TYPE_BITFIELD 4u
#define KI_CONSTRAINT_TYPE_CAPABILITY 5u

/* KiDataIsEquivalent answers. */
#define KI_DATA_EQUIVALENT 1
#define KI_DATA_COERCIBLE 6
#define KI_DATA_NOT_EQUIVALENT (-1)

/* A zeroed cell from the value free list; null when it is exhausted or not started. */
KI_API KtData *KiDataCreate(void) KI_NOEXCEPT;
/* Returns a cell of KiDataCreate to the free list (null ignored); returns null. */
KI_API KtData *KiDataDestroy(KtData *cell) KI_NOEXCEPT;
/* A zeroed heap block of count cells that knows its count; null for 0 or no memory. */
KI_API KtData *KiDataArrayCreate(KtNat32 count) KI_NOEXCEPT;
/* Frees a block of KiDataArrayCreate, only (null ignored); returns null. */
KI_API KtData *KiDataArrayDestroy(KtData *array) KI_NOEXCEPT;
/* Copy cell number index out of / into an array of KiDataArrayCreate; an index at or past its count is refused (diagnostic 1206). */
KI_API KtStatus KiDataArrayGetElement(const KtData *array, KtNat32 index, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiDataArraySetElement(KtData *array, KtNat32 index, const KtData *cell) KI_NOEXCEPT;

/* *equal := 1 or 0; 2 for one null cell or different codes. */
KI_API KtStatus KiDataCompare(const KtData *a, const KtData *b, KtBoolean *equal) KI_NOEXCEPT;
/* 1 same code, 6 a generic pointer asked as a shader, else -1. */
KI_API KtInt32 KiDataIsEquivalent(const KtData *cell, KtNat32 code) KI_NOEXCEPT;
/* Makes cell of code `code` where that needs no conversion (generic pointer to shader). */
KI_API KtStatus KiDataCoerce(KtData *cell, KtNat32 code) KI_NOEXCEPT;
/* The cell as text in the per-thread buffer; *text null on failure. */
KI_API KtStatus KiDataToString(const KtData *cell, KtString *text) KI_NOEXCEPT;
/* Multiplies a numeric value in place; a factor of exactly 1 changes nothing. */
KI_API KtStatus KvDataScale(KtData *cell, KtFloat factor) KI_NOEXCEPT;

/* Table enquiries. */
KI_API const char *KiDataGetTypeName(const KtData *cell) KI_NOEXCEPT;
KI_API const char *KiTypeGetTypeName(KtNat32 code) KI_NOEXCEPT;
KI_API KtNat32 KiTypeGetBaseType(KtNat32 code) KI_NOEXCEPT;
KI_API KtNat32 KiTypeGetTransferType(KtNat32 code) KI_NOEXCEPT;
KI_API KtNat32 KiTypeGetTypeSize(KtNat32 code) KI_NOEXCEPT;
KI_API KtNat32 KiTypeGetDefaultConstraintType(KtNat32 code) KI_NOEXCEPT;
/* The base type, except 2 for shaders and interfaces (their capability numbers). */
KI_API KtNat32 KiTypeGetRangeBaseType(KtNat32 code) KI_NOEXCEPT;

KI_END_DECLS

#endif
