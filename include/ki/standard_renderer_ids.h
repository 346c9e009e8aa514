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
#define KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING 0xC000Eu /* KtNat32, 1-16: rendered pixels per output pixel and axis */
#define KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH 0xC0013u /* KtNat32: the deepest nesting of rays of every kind */
#define KI_CONTROL_STANDARD_RENDERER_MEMORY 0xC0064u  /* KtGenericPtr: the memory record, its first word the memory state */

/* Call-backs (KiCallBackGet). The pixel format is KI_CONTROL_SCAN_LINE_OUTPUT
   and the depth rows KI_CALL_BACK_SCAN_LINE_SCAN_OUT (scan_line_ids.h). */
/* void *(*)(void *position, const KtFloat rgba[4]): writes one pixel into a
   scan-line buffer in the current pixel format, answers the next position. */
#define KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER 0xC0002u
/* KtInt32 (*)(void): non-zero when memory runs short and should be released. */
#define KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE 0xC0012u
/* KtInt32 (*)(void): memory ran out; 1 freed some and stop, 0 none, 2 freed some. */
#define KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED 0xC0013u

#endif
