/*
** Ids owned by the PNG image file driver (module 168, "kidrvpng"): its
** capability word and its statuses. The driver keeps no controls or
** call-backs of its own: it answers the common driver controls
** (ki/driver_ids.h). Constants only; compiles alone as C.
*/
#ifndef KI_PNG_IDS_H
#define KI_PNG_IDS_H

#include "ki/ids.h"
#include "ki/status.h"

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, writes raster files, keeps
   high dynamic range, has a gamma a session view reads. */
#define KI_PNG_DRIVER_CAPABILITY 0x4710u

/* Image begin, a scan line or image end could not write the file (no
   output stream, an empty rectangle, a libpng or stream error). */
#define KI_STATUS_PNG_WRITE_FAILED (KI_SEVERITY_ERROR | KI_REASON_FAIL)
/* Clear, colours, line2 and edge flag: taken, nothing drawn. */
#define KI_STATUS_PNG_NOTHING_DONE 0x100u
/* Image type: a kind other than raster images. */
#define KI_STATUS_PNG_NOT_RASTER 0x102u
/* Input test and input data: not a PNG file, or one libpng refuses (a
   failure without diagnostic, as for a foreign file). */
#define KI_STATUS_PNG_NOT_READ KI_STATUS_FAIL

#endif
