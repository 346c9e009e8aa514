/*
** Ids owned by the engine's own image format driver (module 28,
** "kidrvkvi"): its capability word, its author control and its statuses.
** Constants only; compiles alone as C.
*/
#ifndef KI_KVI_IDS_H
#define KI_KVI_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, reads files, writes raster
   files, draws vector primitives, has a gamma. */
#define KI_KVI_DRIVER_CAPABILITY 0x4B10u

/* KtString: the creator written into every file. Null (the default) writes
   the environment's USER; any other text is written instead (an empty
   text writes "(null)"), so a caller keeps the user's name out of files. */
#define KI_CONTROL_KVI_CREATOR KI_ID(KI_MODULE_KVI, 0x1)

/* An image primitive the writer does not write. */
#define KI_STATUS_KVI_NOT_WRITTEN KI_STATUS_FILEDRV_NOT_DONE
/* An image primitive kind the reader does not rebuild. */
#define KI_STATUS_KVI_NOT_READ 0x100u
/* Diagnostic of a failed write (module 28, no arguments). */
#define KI_DIAG_KVI_WRITE_FAILED 827

#endif
