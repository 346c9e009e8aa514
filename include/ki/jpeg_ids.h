/*
** Ids owned by the JPEG image file driver (module 79, "kidrvjpg"): its
** controls, capability word and statuses (its call-back ids are the image
** codec's, in ki/driver_ids.h). Constants only; compiles alone as C.
*/
#ifndef KI_JPEG_IDS_H
#define KI_JPEG_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"
#include "ki/status.h"

/* KtNat32, 0-100 (a set above 100 stores 100): the writer's quality (85). */
#define KI_CONTROL_JPEG_QUALITY KI_ID(KI_MODULE_JPEG, 0x1)
/* KtNat32, 0-100 (a set above 100 stores 100): the library's smoothing (0). */
#define KI_CONTROL_JPEG_SMOOTHING KI_ID(KI_MODULE_JPEG, 0x2)

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads and writes raster
   files, has a gamma a session view reads. */
#define KI_JPEG_DRIVER_CAPABILITY 0x4310u

/* No output or input stream, or a side of 0 or above 65535. */
#define KI_STATUS_JPEG_WRITE_REFUSED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* The gamma row buffer could not be allocated. */
#define KI_STATUS_JPEG_NO_MEMORY (KI_SEVERITY_ERROR | KI_REASON_NO_MEMORY)

#endif
