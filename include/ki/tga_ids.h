/*
** Ids owned by the Targa image file driver (module 39, "kidrvtga"): its
** control, capability word and statuses. Constants only; compiles alone
** as C.
*/
#ifndef KI_TGA_IDS_H
#define KI_TGA_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"
#include "ki/status.h"

/* KtNat32: 1 (the default) writes the USER environment variable as the
   extension area's author name; 0 writes the author field empty. */
#define KI_CONTROL_TGA_AUTHOR KI_ID(KI_MODULE_TGA, 0x1)

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster
   files, has a gamma a session view reads. */
#define KI_TGA_DRIVER_CAPABILITY 0x4310u

/* KI_CONTROL_DRIVER_COMPRESSION values. */
#define KI_TGA_COMPRESSION_RAW 0u
#define KI_TGA_COMPRESSION_RLE 1u

/* A write or read on a stream failed, or image begin found no stream. */
#define KI_STATUS_TGA_IO_FAILED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* Input test: an image type and depth the reader does not read. */
#define KI_STATUS_TGA_UNSUPPORTED 0x102u
#endif
