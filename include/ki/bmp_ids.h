/*
** Ids owned by the BMP image file driver (module 38, "kidrvbmp"): its
** capability word and statuses. It answers the common driver controls
** (ki/driver_ids.h) and keeps none of its own. Constants only; compiles
** alone as C.
*/
#ifndef KI_BMP_IDS_H
#define KI_BMP_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"
#include "ki/status.h"

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster
   files, has a gamma a session view reads. */
#define KI_BMP_DRIVER_CAPABILITY 0x4310u

/* A write or seek on the output stream failed, or no output stream. */
#define KI_STATUS_BMP_WRITE_FAILED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* The writer's row buffers could not be allocated. */
#define KI_STATUS_BMP_WRITE_NO_MEMORY (KI_SEVERITY_ERROR | KI_REASON_NO_MEMORY)
/* A reading routine failed (input test and input data add 0x2). */
#define KI_STATUS_BMP_READ_FAILED KI_SEVERITY_ERROR
/* A bit-field mask that gives no channel. */
#define KI_STATUS_BMP_BAD_MASK 0x100u

#endif
