/*
** Screen-buffer regions (module 69): sets of pixels kept as horizontal
** spans per row, each span carrying the data index of its first pixel so
** that its pixels map onto records of an extra plane. Regions belong to no
** buffer, but span access and the pixel count clip to the sub-image of the
** calling thread's current buffer. One region is used by one thread at a
** time.
*/
#ifndef KI_SCREEN_BUFFER_REGION_H
#define KI_SCREEN_BUFFER_REGION_H

#include "ki/data.h"
#include "ki/screen_buffer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtScreenBufferRegion *KtScreenBufferRegion;

/* An empty region, or null without memory. */
KI_API KtScreenBufferRegion KiScreenBufferRegionCreate(void) KI_NOEXCEPT;
/* Frees the region and its spans. */
KI_API KtStatus KiScreenBufferRegionDestroy(KtScreenBufferRegion region) KI_NOEXCEPT;
/* Adds x0..x1 (either order) of a row; the newest span wins the pixels it
   covers, pixels kept by older spans keep their data indices.
   KI_STATUS_BAD_ARGUMENT when the row lies over 65535 rows from the
   region's nearest non-empty row. */
KI_API KtStatus KiScreenBufferRegionAddSpan(KtScreenBufferRegion region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                            KtInt32 data_index) KI_NOEXCEPT;
/* 1 when one span holds all of x0..x1 of the row, else 0. */
KI_API KtInt32 KiScreenBufferRegionContainsSpan(KtScreenBufferRegion region, KtInt32 row, KtInt32 x0,
                                                KtInt32 x1) KI_NOEXCEPT;
KI_API KtInt32 KiScreenBufferRegionContainsPixel(KtScreenBufferRegion region, KtInt32 x, KtInt32 row) KI_NOEXCEPT;
/* The bounds of the span holding the pixel; 2 when none does. */
KI_API KtStatus KiScreenBufferRegionGetSpanByPixel(KtScreenBufferRegion region, KtInt32 x, KtInt32 row,
                                                   KtInt32 *start, KtInt32 *end) KI_NOEXCEPT;
/* The data index of pixel x0 of the span holding or overlapping x0..x1; 2 when none. */
KI_API KtStatus KiScreenBufferRegionGetSpanData(KtScreenBufferRegion region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                                KtInt32 *data_index) KI_NOEXCEPT;
/* Ten cursors a region: begin writes 1-10 (0 and 2 when all are taken). */
KI_API KtStatus KiScreenBufferRegionAccessBegin(KtScreenBufferRegion region, KtInt32 *cursor) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferRegionAccessEnd(KtScreenBufferRegion region, KtInt32 cursor) KI_NOEXCEPT;
/* The next span (clipped to the current buffer's sub-image), result
   KI_SCREEN_BUFFER_ACCESS_SPAN, or KI_SCREEN_BUFFER_ACCESS_END after the last. */
KI_API KtStatus KiScreenBufferRegionSpanAccessNext(KtScreenBufferRegion region, KtInt32 cursor, KtInt32 *row,
                                                   KtInt32 *start, KtInt32 *end, KtInt32 *data_index,
                                                   KtEnum *result) KI_NOEXCEPT;
/* KI_SCREEN_BUFFER_REGION_BOUNDS (four Nat32 valid until the thread's next
   enquiry), _KIND or _PIXELS (within the current sub-image, all without one). */
KI_API KtStatus KiScreenBufferRegionEnquire(KtScreenBufferRegion region, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* A new region of the same spans and data indices, or null. */
KI_API KtScreenBufferRegion KiScreenBufferRegionCopy(KtScreenBufferRegion region) KI_NOEXCEPT;
/* Pixel-set operations; the result replaces a's spans (data indices 0 for
   what b brings or the operation makes), b is unchanged. The difference is
   symmetric: the pixels in exactly one of the two. */
KI_API KtStatus KiScreenBufferRegionUnion(KtScreenBufferRegion a, KtScreenBufferRegion b) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferRegionIntersection(KtScreenBufferRegion a, KtScreenBufferRegion b) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferRegionDifference(KtScreenBufferRegion a, KtScreenBufferRegion b) KI_NOEXCEPT;

KI_END_DECLS

#endif
