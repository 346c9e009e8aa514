/*
** The TIFF image file driver module (40, "kidrvtif"): its entry. The
** driver writes 8-bit RGB images as little-endian baseline TIFF files, one
** row per strip, uncompressed or PackBits, from the stream's position (so
** a file may lie inside a larger one), and reads 8-bit greyscale, palette,
** RGB and RGBA files that are uncompressed or PackBits, and LZW RGB and
** RGBA files while KI_CONTROL_TIFF_READ_LZW is non-zero.
*/
#ifndef KI_TIFF_DRIVER_H
#define KI_TIFF_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverTif(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
