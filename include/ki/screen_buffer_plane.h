/*
** Extra planes of screen buffers (module 69): per-pixel records of any
** layout, stored only for the pixels of a region, described by data
** descriptors (lists of named, typed fields). Descriptors and planes are
** module-wide and unlocked: one thread at a time makes, writes and
** destroys them. A null buffer argument means the calling thread's current
** buffer, which is charged for the plane's memory.
*/
#ifndef KI_SCREEN_BUFFER_PLANE_H
#define KI_SCREEN_BUFFER_PLANE_H

#include "ki/screen_buffer.h"
#include "ki/screen_buffer_region.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A descriptor of count entries (name, data-type code, value count,
   attribute word); its handle, 0 on failure. */
KI_API KtNat32 KiScreenBufferDataDescCreate(KtNat32 count, const KtNat32 *names, const KtNat32 *types,
                                            const KtNat32 *counts, const KtNat32 *attributes) KI_NOEXCEPT;
/* A new copy of predefined descriptor 0-17; 0 for any other number. */
KI_API KtNat32 KiScreenBufferDataDescCreateFromName(KtNat32 number) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferDataDescDestroy(KtNat32 handle) KI_NOEXCEPT;
/* The entries as four parallel arrays owned by the module, valid until the
   next enquiry; 2 for an unknown handle. */
KI_API KtStatus KiScreenBufferDataDescEnquire(KtNat32 handle, KtNat32 *count, const KtNat32 **names,
                                              const KtNat32 **types, const KtNat32 **counts,
                                              const KtNat32 **attributes) KI_NOEXCEPT;
/* 1 when every data name of a is one of b's, 0 when not, 2 for an unknown handle. */
KI_API KtStatus KiScreenBufferDataDescIsSubSet(KtNat32 a, KtNat32 b) KI_NOEXCEPT;
/* Appends to a every entry of b whose data name a lacks. */
KI_API KtStatus KiScreenBufferDataDescUnion(KtNat32 a, KtNat32 b) KI_NOEXCEPT;
/* The next data name free for applications (20, 21, ...). */
KI_API KtStatus KiScreenBufferGetNextDataName(KtNat32 *name) KI_NOEXCEPT;

/* The buffer's next plane id (from 1). */
KI_API KtStatus KiScreenBufferPlaneGetNextId(KtScreenBuffer buffer, KtNat32 *id) KI_NOEXCEPT;
/* An empty plane under an id not in use (else KI_STATUS_BAD_ARGUMENT). */
KI_API KtStatus KiScreenBufferPlaneCreate(KtScreenBuffer buffer, KtNat32 kind, KtNat32 id,
                                          KtNat32 descriptor) KI_NOEXCEPT;
/* Adds one page of 4096 bytes. */
KI_API KtStatus KiScreenBufferPlaneAllocateData(KtScreenBuffer buffer, KtNat32 kind, KtNat32 id) KI_NOEXCEPT;
/* Frees every page; the plane stays, empty. */
KI_API KtStatus KiScreenBufferPlaneDeallocateData(KtScreenBuffer buffer, KtNat32 kind, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferPlaneDestroy(KtScreenBuffer buffer, KtNat32 kind, KtNat32 id) KI_NOEXCEPT;
/* Writes the records of pixels x0..x1 of a row: at their data index when
   the region holds the span (bytes between the written end and the new
   offset read as zeros), else after everything written so far. */
KI_API KtStatus KiScreenBufferPlaneSetSpan(KtScreenBuffer buffer, KtScreenBufferRegion region, KtNat32 id,
                                           KtNat32 descriptor, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                           const void *data) KI_NOEXCEPT;
/* Reads them back from their data index; 2 when the region lacks the span
   or the records lie past what was written. */
KI_API KtStatus KiScreenBufferPlaneGetSpan(KtScreenBuffer buffer, KtScreenBufferRegion region, KtNat32 id,
                                           KtNat32 descriptor, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                           void *data) KI_NOEXCEPT;
KI_END_DECLS

#endif
