/*
** Ids owned by the Radiance picture file driver (module 160, "kidrvhdr"):
** its controls, their values, its capability word and its statuses. The
** call-backs of its memory codec are KI_CALL_BACK_HDR_DRIVER_COMPRESS and
** _DECOMPRESS (ki/driver_ids.h). Constants only; compiles alone as C.
*/
#ifndef KI_HDR_IDS_H
#define KI_HDR_IDS_H

#include "ki/ids.h"
#include "ki/status.h"

/* KtEnum: 1 (a minus sign before Y) stores the top row first, 0 the bottom row (1). */
#define KI_CONTROL_HDR_Y_DIRECTION KI_ID(KI_MODULE_HDR, 0x1)
/* KtEnum: 0 (a plus sign before X) runs left to right, 1 right to left (0). */
#define KI_CONTROL_HDR_X_DIRECTION KI_ID(KI_MODULE_HDR, 0x2)
/* KtFloat, not 0: the header's EXPOSURE line, written unless 1.0 (1.0). */
#define KI_CONTROL_HDR_EXPOSURE KI_ID(KI_MODULE_HDR, 0x3)
/* KtFloat, not 0: the header's GAMMA line, written unless 1.0 (1.0). */
#define KI_CONTROL_HDR_GAMMA KI_ID(KI_MODULE_HDR, 0x4)

/* KI_CONTROL_DRIVER_COMPRESSION values. */
#define KI_HDR_COMPRESSION_FLAT 0u
#define KI_HDR_COMPRESSION_RLE 1u

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster
   files, keeps high dynamic range, has a gamma a session view reads. */
#define KI_HDR_DRIVER_CAPABILITY 0x4710u

/* Bad data, no stream or buffer, a bad row, a size mismatch. */
#define KI_STATUS_HDR_FAILED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* A display or image state error; no pixel data to compress. */
#define KI_STATUS_HDR_STATE KI_STATUS_BAD_ARGUMENT
/* A buffer could not be allocated. */
#define KI_STATUS_HDR_NO_MEMORY KI_STATUS_NO_MEMORY
/* A refused control value. */
#define KI_STATUS_HDR_REFUSED (KI_SEVERITY_INFO | KI_REASON_FAIL)
/* Clear, colours, line2 and edge flag: taken, nothing drawn. */
#define KI_STATUS_HDR_NOTHING_DONE 0x100u

#endif
