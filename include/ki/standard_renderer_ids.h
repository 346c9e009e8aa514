/*
** Ids of the standard renderer (module 12) that other modules read. The
** module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_STANDARD_RENDERER_IDS_H
#define KI_STANDARD_RENDERER_IDS_H

#include "ki/ids.h"

/* The execute ids of its scan-line renders (KiExecuteGet), first and last;
   KI_EXECUTE_RENDER_RADIOSITY (scan_line_ids.h) is one of them. */
#define KI_EXECUTE_STANDARD_RENDER_FIRST 0xC0001u
#define KI_EXECUTE_STANDARD_RENDER_LAST 0xC0003u

/* Controls (KiControlGet). */
#define KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH 0xC0013u /* KtNat32: the deepest nesting of rays of every kind */

#endif
