/*
** Ids of the standard renderer (module 12, "kirenstd"): the settings other
** renderers read at every render start, the hooks it offers and its
** execute ids. Only its settings and hooks are built so far; the
** scan-line framework that renders is not. The pixel format (0xC000F) and
** the scan-out hook, the depth-row writer (0xC0001), are named in
** ki/scan_line_ids.h. Constants only; compiles alone as C.
*/
#ifndef KI_STANDARD_RENDERER_IDS_H
#define KI_STANDARD_RENDERER_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_STANDARD_RENDERER_FLAT_FIRST 0xC0001u     /* KtNat32, 1: rows before the first interrupt check */
#define KI_CONTROL_STANDARD_RENDERER_FLAT_INTERVAL 0xC0002u  /* KtNat32, 10 */
#define KI_CONTROL_STANDARD_RENDERER_GOURAUD_FIRST 0xC0003u  /* KtNat32, 1 */
#define KI_CONTROL_STANDARD_RENDERER_GOURAUD_INTERVAL 0xC0004u /* KtNat32, 10 */
#define KI_CONTROL_STANDARD_RENDERER_PHONG_FIRST 0xC0005u    /* KtNat32, 1 */
#define KI_CONTROL_STANDARD_RENDERER_PHONG_INTERVAL 0xC0006u /* KtNat32, 10 */
#define KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING 0xC000Eu   /* KtNat32, 1-16: rendered pixels per output pixel and axis */
#define KI_CONTROL_STANDARD_RENDERER_SELECTOR 0xC0012u       /* KtEnum, 0xC0003: held for other modules */
/* KtGenericPtr, get only: the renderer's memory record, its first word the memory state. */
#define KI_CONTROL_STANDARD_RENDERER_MEMORY 0xC0064u
#define KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH 0xC0013u /* KtNat32: the deepest nesting of rays of every kind */
#define KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD 0xC0014u      /* KtFloat: contribution threshold, general rays */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH 0xC0015u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH 0xC0016u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH 0xC0017u /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD 0xC0018u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD 0xC0019u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD 0xC001Au /* KtFloat */

/* Call-backs (KiCallBackGet/KiCallBackSet). */
/* void *(*)(void *position, const KtFloat rgba[4]): writes one pixel into a
   scan-line buffer in the current pixel format, answers the next position. */
#define KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER 0xC0002u
#define KI_CALL_BACK_STANDARD_RENDERER_BACKGROUND 0xC0003u /* background filler */
#define KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT 0xC0011u /* (kind, depth, double weight, out colour) -> status: a ray not traced */
/* KtInt32 (*)(void): non-zero when memory runs short and should be released. */
#define KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE 0xC0012u
/* KtInt32 (*)(void): memory ran out; 0 nothing freed (stop), 1 freed some and
   stop asking, 2 freed some. */
#define KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED 0xC0013u

/* Execute ids (KiExecute): renders with the flat, Gouraud and Phong class;
   KI_EXECUTE_RENDER_RADIOSITY (scan_line_ids.h) is one of them. */
#define KI_EXECUTE_STANDARD_RENDERER_FLAT 0xC0001u
#define KI_EXECUTE_STANDARD_RENDERER_GOURAUD 0xC0002u
#define KI_EXECUTE_STANDARD_RENDERER_PHONG 0xC0003u
#define KI_EXECUTE_STANDARD_RENDER_FIRST KI_EXECUTE_STANDARD_RENDERER_FLAT
#define KI_EXECUTE_STANDARD_RENDER_LAST KI_EXECUTE_STANDARD_RENDERER_PHONG

#endif
