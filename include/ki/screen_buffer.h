/*
** Screen buffers (module 69, "kiscrbuf"): images held in memory in up to
** four planes (colour, alpha, depth and an 8-bit counter) that renderers
** fill through the current image driver while a buffer is current, and
** that post-processing, tone mapping and styles read and rewrite.
**
** Modules below the render area reach these functions by their call-back
** numbers (ki/screen_buffer_ids.h), never by linking to them.
*/
#ifndef KI_SCREEN_BUFFER_H
#define KI_SCREEN_BUFFER_H

#include "ki/handles.h"
#include "ki/image.h"
#include "ki/screen_buffer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* KtScreenBuffer is declared in ki/handles.h. */
typedef KtNat32 KtScreenBufferVal;
/* A per-buffer control id (KI_CONTROL_SCREEN_BUFFER_...). */
typedef KtNat32 KiScreenBufferControl;

/* The module's entry. */
KI_API KtStatus KiEntryScreenBuffer(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- life cycle ---- */
/* A new 1 x 1 buffer without planes, or null. */
KI_API KtScreenBuffer KiScreenBufferCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferDestroy(KtScreenBuffer buffer) KI_NOEXCEPT;
/* A new exact copy, or null. */
KI_API KtScreenBuffer KiScreenBufferCopy(KtScreenBuffer buffer) KI_NOEXCEPT;
/* Makes destination an exact copy of source. */
KI_API KtStatus KiScreenBufferCopyContents(KtScreenBuffer destination, KtScreenBuffer source) KI_NOEXCEPT;
/* Frees the selected planes and allocates them afresh, cleared. */
KI_API KtStatus KiScreenBufferAllocateData(KtScreenBuffer buffer, KtScreenBufferVal planes) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferDeallocateData(KtScreenBuffer buffer, KtScreenBufferVal planes) KI_NOEXCEPT;
/* The mask of the planes that hold data. */
KI_API KtStatus KiScreenBufferCheckContents(KtScreenBuffer buffer, KtScreenBufferVal *planes) KI_NOEXCEPT;

/* ---- controls ---- */
/* A control of one buffer; the cell's type must be the control's. */
KI_API KtStatus KiScreenBufferSetControl(KtScreenBuffer buffer, KiScreenBufferControl control,
                                         const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetControl(KtScreenBuffer buffer, KiScreenBufferControl control,
                                         KtData *value) KI_NOEXCEPT;
/* x min, x max, y min, y max, inclusive; x max or y max 0: the whole buffer. */
KI_API KtStatus KiScreenBufferSetSubImage(KtScreenBuffer buffer, const KtNat32 rectangle[4]) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetSubImage(KtScreenBuffer buffer, KtNat32 rectangle[4]) KI_NOEXCEPT;
/* Converts the selected planes to a plane format. */
KI_API KtStatus KiScreenBufferSetPrecision(KtScreenBuffer buffer, KtScreenBufferVal planes, KtEnum format) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetPrecision(KtScreenBuffer buffer, KtScreenBufferVal planes, KtEnum *format) KI_NOEXCEPT;

/* ---- the current buffer ---- */
/* The calling thread's current buffer, or null. */
KI_API KtScreenBuffer KiScreenBufferGet(void) KI_NOEXCEPT;
/* Makes buffer (or none) current and the target of the current driver. */
KI_API KtStatus KiScreenBufferSet(KtScreenBuffer buffer) KI_NOEXCEPT;

/* ---- pixels and scan lines ---- */
KI_API KtStatus KiScreenBufferGetPixel(KtScreenBuffer buffer, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetPixel(KtScreenBuffer buffer, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       const KtData *value) KI_NOEXCEPT;
/* Sets the sub-image part of the selected planes to value. */
KI_API KtStatus KiScreenBufferClear(KtScreenBuffer buffer, KtScreenBufferVal planes, const KtData *value) KI_NOEXCEPT;
/* Rows count from the sub-image's y min; arrays hold one element per
   sub-image column: RGB 3, RGBA and RGBZ 4, RGBAZ 5 floats, nat8 3 bytes. */
KI_API KtStatus KiScreenBufferGetScanRGBFloat(KtScreenBuffer buffer, KtNat32 row, KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetScanRGBFloat(KtScreenBuffer buffer, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetScanRGBAFloat(KtScreenBuffer buffer, KtNat32 row, KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetScanRGBAFloat(KtScreenBuffer buffer, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetScanRGBZFloat(KtScreenBuffer buffer, KtNat32 row, KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetScanRGBZFloat(KtScreenBuffer buffer, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetScanRGBAZFloat(KtScreenBuffer buffer, KtNat32 row, KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetScanRGBAZFloat(KtScreenBuffer buffer, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferGetScanRGBNat8(KtScreenBuffer buffer, KtNat32 row, KtNat8 *pixels) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSetScanRGBNat8(KtScreenBuffer buffer, KtNat32 row, const KtNat8 *pixels) KI_NOEXCEPT;

/* ---- images ---- */
/* A new 24-bit image of the sub-image, or null. */
KI_API KtImage *KiScreenBufferCreateImage(KtScreenBuffer buffer) KI_NOEXCEPT;
/* Copies a 24- or 32-bit image into the buffer at the image's position. */
KI_API KtStatus KiScreenBufferCopyImage(KtScreenBuffer buffer, KtImage *image) KI_NOEXCEPT;
/* A new buffer holding an image file, or null. */
KI_API KtScreenBuffer KiScreenBufferReadImage(const char *name) KI_NOEXCEPT;

/* ---- the current driver ---- */
/* Shows the buffer's sub-image on the current driver. */
KI_API KtStatus KiScreenBufferDisplay(KtScreenBuffer buffer) KI_NOEXCEPT;
/* A light view of the buffer: its own record (sub-image, controls) over the
   buffer's planes, which it never frees or resizes; null for a bad buffer
   or without memory. Destroyed with KvScreenBufferViewDestroy, before the
   buffer. Lets several threads address rows of one buffer (not for bytecode). */
KI_API KtScreenBuffer KvScreenBufferViewCreate(KtScreenBuffer buffer) KI_NOEXCEPT;
KI_API KtStatus KvScreenBufferViewDestroy(KtScreenBuffer view) KI_NOEXCEPT;
/* Row y (image coordinates, from column 0) of the colour (3 floats a pixel)
   or alpha plane (1 float) where that plane is stored as floats across the
   whole width, for host code that works a row in place; null otherwise,
   and for writing (write non-zero) also while the buffer accumulates or
   stencil-tests, whose writes are no plain stores (not for bytecode). */
KI_API KtFloat *KvScreenBufferRowFloats(KtScreenBuffer buffer, KtScreenBufferVal plane, KtNat32 y,
                                        KtBoolean write) KI_NOEXCEPT;
/* Row y of the sample-counter plane, one byte a pixel from column 0, for
   host code that updates cells in place (atomically where threads share
   the buffer); null where the plane is not stored so (not for bytecode). */
KI_API KtNat8 *KvScreenBufferRowCounters(KtScreenBuffer buffer, KtNat32 y) KI_NOEXCEPT;
/* Writes the buffer to a high-dynamic-range image file (not for bytecode). */
KI_API KtStatus KvScreenBufferExportHDR(KtScreenBuffer buffer, const char *file) KI_NOEXCEPT;

KI_END_DECLS

#endif
