/*
** Ids of the scan-line renderer (module 32) that other modules test for.
** The module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_SCAN_LINE_IDS_H
#define KI_SCAN_LINE_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_SCAN_LINE 0x200001u            /* scan-line render */
#define KI_EXECUTE_SCAN_LINE_VIEW 0x200002u       /* render of the current view */
#define KI_EXECUTE_SCAN_LINE_PLAIN 0x200003u      /* no light sources and no ray tracer */
#define KI_EXECUTE_SCAN_LINE_RAY_TRACED 0x200004u /* scan-line render with the ray-trace core */

/* Call-backs of the advanced scan-line renderer: () -> what lies under the
   pixel being rendered, or null. */
#define KI_CALL_BACK_SCAN_LINE_PIXEL_POLYGON 0x200001u
#define KI_CALL_BACK_SCAN_LINE_PIXEL_PRIMITIVE 0x200002u

/* Control of the renderer's output (module 12, KiControlSet): an enumeration. */
#define KI_CONTROL_SCAN_LINE_OUTPUT 0xC000Fu
#define KI_SCAN_LINE_OUTPUT_SETUP 0xC0002u               /* an automatic set-up image */
#define KI_SCAN_LINE_OUTPUT_SETUP_NO_BACKGROUND 0xC0005u /* the same without the background */
/* The pixel formats of KI_CONTROL_SCAN_LINE_OUTPUT. */
#define KI_SCAN_LINE_PIXEL_RGB_NAT8 0xC0001u          /* 3 bytes a pixel */
#define KI_SCAN_LINE_PIXEL_RGB_FLOAT 0xC0002u         /* 12 bytes */
#define KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED 0xC0003u /* 12 bytes */
#define KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED 0xC0004u /* 16 bytes */
#define KI_SCAN_LINE_PIXEL_RGBA_FLOAT 0xC0005u        /* 16 bytes */
/* Call-back of module 12: the scan-out hook through which each finished
   row of depths arrives, KtStatus (*)(KtNat32 row, const KtFloat *depths),
   or null. */
#define KI_CALL_BACK_SCAN_LINE_SCAN_OUT 0xC0001u
/* Execute of module 12 that the render method of radiosity views runs. */
#define KI_EXECUTE_RENDER_RADIOSITY 0xC0002u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_SCAN_LINE) == KI_MODULE_SCAN_LINE, "scan-line ids");
#endif

#endif
