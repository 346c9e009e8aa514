/*
** Ids owned by the TIFF image file driver (module 40, "kidrvtif"): its
** controls, capability word and statuses. Constants only; compiles alone
** as C.
*/
#ifndef KI_TIFF_IDS_H
#define KI_TIFF_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"

/* KtEnum: 0 until set to 1, which stays; no effect on any operation. */
#define KI_CONTROL_TIFF_FLAG KI_ID(KI_MODULE_TIFF, 0x1)
/* KtNat32: non-zero lets the reader accept LZW-compressed files (0). */
#define KI_CONTROL_TIFF_READ_LZW KI_ID(KI_MODULE_TIFF, 0x2)

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster files,
   has a gamma a session view reads. */
#define KI_TIFF_DRIVER_CAPABILITY 0x4310u

/* KI_CONTROL_DRIVER_COMPRESSION values. */
#define KI_TIFF_COMPRESSION_NONE 0u
#define KI_TIFF_COMPRESSION_PACKBITS 1u

/* An LZW strip in the old bit-reversed form. */
#define KI_STATUS_TIFF_OLD_LZW KI_STATUS_WARNING

#endif
