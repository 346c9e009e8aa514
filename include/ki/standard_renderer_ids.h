/*
** Ids of the standard renderer (module 12, "kirenstd"): the settings other
** renderers read at every render start, the hooks it offers and its
** execute ids. Only its settings and hooks are built so far; the
** scan-line framework that renders is not. The pixel format (0xC000F) and
** the scan-out hook (0xC0001) are named in ki/scan_line_ids.h. Constants
** only; compiles alone as C.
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
#define KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING 0xC000Eu   /* KtNat32, 1 */
#define KI_CONTROL_STANDARD_RENDERER_SELECTOR 0xC0012u       /* KtEnum, 0xC0003: held for other modules */
#define KI_CONTROL_STANDARD_RENDERER_STATUS_WORD 0xC0064u    /* KtGenericPtr, get only: the render status word */
#define KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH 0xC0013u /* KtNat32: the deepest nesting of rays of every kind */
#define KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD 0xC0014u      /* KtFloat: contribution threshold, general rays */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH 0xC0015u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH 0xC0016u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH 0xC0017u /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD 0xC0018u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD 0xC0019u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD 0xC001Au /* KtFloat */

/* Call-backs (KiCallBackGet/KiCallBackSet). */
#define KI_CALL_BACK_STANDARD_RENDERER_CONVERTER 0xC0002u  /* pixel converter */
#define KI_CALL_BACK_STANDARD_RENDERER_BACKGROUND 0xC0003u /* background filler */
#define KI_CALL_BACK_STANDARD_RENDERER_SLICE 0xC0012u      /* () -> non-zero ends the pass after the line */
#define KI_CALL_BACK_STANDARD_RENDERER_MEMORY_POLICY 0xC0013u /* () -> 0 stop, 1 continue, 2 release and continue */
#define KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT 0xC0011u /* (kind, depth, double weight, out colour) -> status: a ray not traced */

/* Execute ids (KiExecute): renders with the flat, Gouraud and Phong class. */
#define KI_EXECUTE_STANDARD_RENDERER_FLAT 0xC0001u
#define KI_EXECUTE_STANDARD_RENDERER_GOURAUD 0xC0002u
#define KI_EXECUTE_STANDARD_RENDERER_PHONG 0xC0003u

#endif
