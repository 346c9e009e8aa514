/*
** The Radiance picture file driver module (160, "kidrvhdr"): its entry
** and its memory codec. The driver writes high-dynamic-range images as
** Radiance files (RGBE, flat or run-length scan lines, either direction)
** and reads RGBE and XYZE files into images of kind 3, depth 96. Image
** codec 6 reaches the memory functions through the module's call-backs;
** they keep their state per call, so a worker may run them while the main
** thread writes or reads a file.
*/
#ifndef KI_HDR_DRIVER_H
#define KI_HDR_DRIVER_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry; initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverHdr(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* A kind-3 image as a run-length Radiance stream in a new KiAllocate block
   (the caller frees it); both outs cleared first. */
KI_API KtStatus KiDriverHDRCompress(KtImage *image, void **data, KtNat32 *size) KI_NOEXCEPT;
/* Reads a Radiance stream (borrowed) into the image's pixels as three
   floats a pixel; its resolution must be the image's size. */
KI_API KtStatus KiDriverHDRDecompress(const void *data, KtNat32 size, KtImage *image) KI_NOEXCEPT;

KI_END_DECLS

#endif
