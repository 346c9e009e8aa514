/*
** Ids owned by the PostScript driver (module 41, "kidrvps"): its controls,
** capability word, operation answers and diagnostics. Constants only;
** compiles alone as C.
*/
#ifndef KI_PS_IDS_H
#define KI_PS_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"

/* KtBoolean: write Encapsulated PostScript instead of a page (false). */
#define KI_CONTROL_PS_ENCAPSULATED KI_ID(KI_MODULE_PS, 0x1)
/* KtEnum: 1 writes rasters in greyscale, anything else in colour (0). */
#define KI_CONTROL_PS_MODE KI_ID(KI_MODULE_PS, 0x2)
/* KtString: the %%Creator text of encapsulated files; null (the default)
   writes USER. Copied at set, so a caller may free its text. */
#define KI_CONTROL_PS_CREATOR KI_ID(KI_MODULE_PS, 0x3)

/* Entry query 15: the module's build, in seconds since 1970. */
#define KI_PS_BUILD_TIME 0x4F26DBBAu

/* KI_CONTROL_DRIVER_CAPABILITY: file driver, writes raster files, draws
   vector primitives, has a gamma. */
#define KI_PS_DRIVER_CAPABILITY 0x7A10u

/* The input test's answer: the driver reads nothing. */
#define KI_STATUS_PS_READS_NOTHING 0x100u
/* A primitive kind or point form the driver does not draw. */
#define KI_STATUS_PS_NOT_DRAWN 0x100u
/* Out of memory for the line cache or the point buffer. */
#define KI_STATUS_PS_NO_MEMORY KI_REASON_NO_MEMORY

/* Diagnostics (module 41). */
#define KI_DIAG_PS_ERROR 100      /* error: allocation or stream failure, with its text */
#define KI_DIAG_PS_SCALE 598      /* warning: scale set while the units are not 4 */
#define KI_DIAG_PS_UNITS 599      /* warning: unknown logical units */
#define KI_DIAG_PS_DASH_ZERO 600  /* warning: a dash length of 0 */

/* KI_CONTROL_DRIVER_LOGICAL_UNITS values: points, millimetres,
   thousandths of an inch, printers' points (72.27 an inch) and the caller's own scale. */
#define KI_PS_UNITS_POINTS 0u
#define KI_PS_UNITS_MILLIMETRES 1u
#define KI_PS_UNITS_MILS 2u
#define KI_PS_UNITS_TEX_POINTS 3u
#define KI_PS_UNITS_SCALED 4u

#endif
