/*
** The OpenEXR image file driver module (157, "kidrvexr"): its entry and
** its memory codec. The driver buffers an image as floats and writes it at
** image end as an OpenEXR file of halves (scan lines or tiles, RGB, Y or
** YC, the compression of KI_CONTROL_DRIVER_COMPRESSION) from the stream's
** position, and reads OpenEXR files into high-dynamic-range images
** (kind 3, depth 96). Image codec 5 reaches the memory functions through
** the module's call-backs.
*/
#ifndef KI_EXR_DRIVER_H
#define KI_EXR_DRIVER_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry; initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverExr(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* A kind-3 image as a PIZ-compressed OpenEXR stream in a new KiAllocate
   block (the caller frees it); both outs cleared first. */
KI_API KtStatus KiDriverEXRCompress(KtImage *image, void **data, KtNat32 *size) KI_NOEXCEPT;
/* Reads an OpenEXR stream (borrowed) into the image's pixels as three
   floats a pixel; its data window must be the image's size. */
KI_API KtStatus KiDriverEXRDecompress(const void *data, KtNat32 size, KtImage *image) KI_NOEXCEPT;

KI_END_DECLS

#endif
