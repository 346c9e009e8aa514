/*
** Ids owned by the layered container driver (module 131, "kidrvepx"): its
** control, free list, capability word, private TIFF tag and statuses.
** Constants only; compiles alone as C.
*/
#ifndef KI_EPX_IDS_H
#define KI_EPX_IDS_H

#include "ki/filedrv_ids.h"
#include "ki/ids.h"
#include "ki/output_renderer_ids.h" /* the layers: KI_OUTPUT_LAYER_COLOUR, _DEPTH, _MATERIAL */
#include "ki/status.h"

/* KtNat32: the X and Y resolution (per inch) of every layer written after a set (72). */
#define KI_CONTROL_EPX_RESOLUTION KI_ID(KI_MODULE_EPX, 0x3)

/* The channel handles, one per layer being written. */
#define KI_FREE_LIST_EPX_CHANNELS KI_ID(KI_MODULE_EPX, 0x1)

/* KI_CONTROL_DRIVER_CAPABILITY: file driver that reads and writes raster files. */
#define KI_EPX_DRIVER_CAPABILITY 0x0310u

/* The private TIFF tag of every layer's IFD: a LONG offset of its layer block. */
#define KI_EPX_LAYER_TAG 34953u

/* Channel begin: a null handle cell or a channel that is not a layer. */
#define KI_STATUS_EPX_UNSUPPORTED 0x100u
/* Layer end of a layer that was not begun (also ORed into the depth and
   material ends while the colour layer was never begun). */
#define KI_STATUS_EPX_NOT_BEGUN KI_STATUS_SYSTEM_NOT_INITIALISED
/* Layer begin without an output stream. */
#define KI_STATUS_EPX_NO_STREAM KI_STATUS_FILEDRV_NO_STREAM

#endif
