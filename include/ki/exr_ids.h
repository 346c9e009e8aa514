/*
** Ids owned by the OpenEXR image file driver (module 157, "kidrvexr"):
** its controls, their values, its capability word and its statuses. The
** call-backs of its memory codec are KI_CALL_BACK_OPENEXR_DRIVER_COMPRESS
** and _DECOMPRESS (ki/driver_ids.h). Constants only; compiles alone as C.
*/
#ifndef KI_EXR_IDS_H
#define KI_EXR_IDS_H

#include "ki/ids.h"
#include "ki/status.h"

/* KtEnum: the channels written, KI_EXR_CHANNELS_... (0). */
#define KI_CONTROL_EXR_CHANNELS KI_ID(KI_MODULE_OPENEXR, 0x1)
/* KtEnum: 0 scan lines, 1 tiles (0). */
#define KI_CONTROL_EXR_STORAGE KI_ID(KI_MODULE_OPENEXR, 0x2)
/* KtNat32, not 0: the tile size while the storage is tiles (100 x 100). */
#define KI_CONTROL_EXR_TILE_WIDTH KI_ID(KI_MODULE_OPENEXR, 0x3)
#define KI_CONTROL_EXR_TILE_HEIGHT KI_ID(KI_MODULE_OPENEXR, 0x4)

#define KI_EXR_CHANNELS_RGB 0u
#define KI_EXR_CHANNELS_Y 1u   /* luminance only */
#define KI_EXR_CHANNELS_YC 2u  /* luminance and chroma */

#define KI_EXR_STORAGE_SCAN_LINES 0u
#define KI_EXR_STORAGE_TILES 1u

/* KI_CONTROL_DRIVER_COMPRESSION values (2 is refused). */
#define KI_EXR_COMPRESSION_NONE 0u
#define KI_EXR_COMPRESSION_RLE 1u
#define KI_EXR_COMPRESSION_ZIP 3u   /* sixteen scan lines a block */
#define KI_EXR_COMPRESSION_ZIPS 4u  /* one scan line a block: the default */
#define KI_EXR_COMPRESSION_PIZ 5u
#define KI_EXR_COMPRESSION_PXR24 6u

#define KI_EXR_DEFAULT_TILE_SIZE 100u

/* The image attribute "EnvironmentLayout" a read sets from the header's
   environment map (the environment module's layout codes). */
#define KI_EXR_LAYOUT_NONE 0u
#define KI_EXR_LAYOUT_LATITUDE_LONGITUDE 3u
#define KI_EXR_LAYOUT_CUBE 8u  /* a vertical strip of six faces */

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster
   files, keeps high dynamic range, has a gamma a session view reads. */
#define KI_EXR_DRIVER_CAPABILITY 0x4710u

/* No stream, no image, a bad rectangle or row, a size mismatch, or any
   failure of the library. */
#define KI_STATUS_EXR_FAILED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* Image begin could not allocate the pixel buffer. */
#define KI_STATUS_EXR_NO_MEMORY KI_STATUS_FATAL_NO_MEMORY
/* A refused control value, or an unknown storage at image end. */
#define KI_STATUS_EXR_REFUSED KI_STATUS_FAIL
/* Clear, colours, line2 and edge flag: taken, nothing drawn. */
#define KI_STATUS_EXR_NOTHING_DONE 0x100u

#endif
