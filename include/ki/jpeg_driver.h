/*
** The JPEG file driver module (79, "kidrvjpg"): its entry and its
** in-memory coder, which the image codec table reaches by call-back
** (KI_CALL_BACK_JPEG_DRIVER_COMPRESS, KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS).
** Its driver writes baseline JPEG files and reads greyscale, RGB and
** four-component ones as RGB (controls in ki/jpeg_ids.h).
*/
#ifndef KI_JPEG_DRIVER_H
#define KI_JPEG_DRIVER_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Encodes an 8-bit RGB image (depth 24 or 32) as a JPEG stream in a new
   block from KiAllocate; 0x40000002 for a width or height of 0 or above
   65535 (or another depth), 2 when encoding fails. */
KI_API KtStatus KiDriverJPGCompress(KtImage *image, void **block, KtNat32 *size) KI_NOEXCEPT;
/* Decodes a JPEG stream into the image's pixels as RGB bytes, allocating
   them (at the stream's size) when it has none; 0, or 2 when the stream
   cannot be decoded, ends early or is not of the image's size, or
   0x20000012 (diagnosed) when its frame asks more memory than the image
   byte limit. */
KI_API KtStatus KiDriverJPGDecompress(const void *block, KtNat32 size, KtImage *image) KI_NOEXCEPT;

KI_END_DECLS

#endif
