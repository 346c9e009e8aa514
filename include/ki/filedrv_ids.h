/*
** Ids shared by every image file driver module: the version words with
** their banners' order, the capability bits a file driver sets and the
** statuses of the frame. Each format's own ids live in its header
** (tiff_ids.h, png_ids.h, ...). Constants only; compiles alone as C.
*/
#ifndef KI_FILEDRV_IDS_H
#define KI_FILEDRV_IDS_H

#include "ki/ids.h"
#include "ki/status.h"

/* Entry query 15 of the file driver modules: their build, in seconds since 1970. */
#define KI_FILEDRV_BUILD_TIME 0x509A8269u

/* Capability bits a file driver sets (KI_CONTROL_DRIVER_CAPABILITY). */
#define KI_FILEDRV_CAPABILITY_FILE 0x10u        /* writes to the stream of KI_CONTROL_DRIVER_FILE */
#define KI_FILEDRV_CAPABILITY_READS 0x100u      /* input test and input data */
#define KI_FILEDRV_CAPABILITY_WRITES 0x200u     /* writes raster image files */
#define KI_FILEDRV_CAPABILITY_HDR 0x400u        /* keeps high dynamic range */
#define KI_FILEDRV_CAPABILITY_VECTOR 0x800u     /* draws vector primitives */
#define KI_FILEDRV_CAPABILITY_GAMMA 0x4000u     /* a gamma a session view reads */

/* An operation that does nothing; also the input test and input data of a
   driver that reads no file (the null driver's answer). */
#define KI_STATUS_FILEDRV_NOT_DONE 0x102u
/* A control the driver does not answer in that direction. */
#define KI_STATUS_FILEDRV_UNKNOWN KI_STATUS_UNKNOWN_ID
/* Image begin without an output stream. */
#define KI_STATUS_FILEDRV_NO_STREAM (KI_SEVERITY_ERROR | KI_REASON_FAIL)

#endif
