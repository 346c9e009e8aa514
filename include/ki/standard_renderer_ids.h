/*
** Ids of the standard renderer (module 12, "kirenstd"): the settings other
** renderers read at every render start, the hooks it offers, its execute
** ids, the cells of a scan-line class and the module's free lists, the
** pixel format (0xC000F) and the scan-out hook (0xC0001). Class call-back
** and class control ids are two
** numberings of their own, apart from the module's. Constants only;
** compiles alone as C.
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
/* Values of the selector: the field a render is of, or a whole frame. */
#define KI_STANDARD_RENDERER_FIELD_FIRST 0xC0001u
#define KI_STANDARD_RENDERER_FIELD_SECOND 0xC0002u
#define KI_STANDARD_RENDERER_FRAME 0xC0003u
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
   KI_EXECUTE_RENDER_RADIOSITY is one of them. */
#define KI_EXECUTE_STANDARD_RENDERER_FLAT 0xC0001u
#define KI_EXECUTE_STANDARD_RENDERER_GOURAUD 0xC0002u
#define KI_EXECUTE_STANDARD_RENDERER_PHONG 0xC0003u
#define KI_EXECUTE_STANDARD_RENDER_FIRST KI_EXECUTE_STANDARD_RENDERER_FLAT
#define KI_EXECUTE_STANDARD_RENDER_LAST KI_EXECUTE_STANDARD_RENDERER_PHONG

/* Functions handed out as call-backs (get only). */
#define KI_CALL_BACK_SCAN_LINE_EXECUTE 0xC0400u
#define KI_CALL_BACK_SCAN_LINE_GET_CONTROL 0xC0401u
#define KI_CALL_BACK_SCAN_LINE_SET_CONTROL 0xC0402u
#define KI_CALL_BACK_SCAN_LINE_SET_CALL_BACK 0xC0403u
#define KI_CALL_BACK_SCAN_LINE_DESTROY_CLASS 0xC0404u
#define KI_CALL_BACK_SCAN_LINE_CREATE_CLASS 0xC0405u
#define KI_CALL_BACK_SCAN_LINE_CREATE_EDGES 0xC0406u
#define KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE 0xC0407u
#define KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE_LAST 0xC0408u
#define KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE_FIRST 0xC0409u
#define KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_AFTER 0xC040Au
#define KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_FIRST 0xC040Bu
#define KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_LAST 0xC040Cu
#define KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE 0xC040Du
#define KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE_LAST 0xC040Eu
#define KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE_FIRST 0xC040Fu
#define KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_AFTER 0xC0410u
#define KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_FIRST 0xC0411u
#define KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_LAST 0xC0412u
#define KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_STOP 0xC0413u
#define KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_CONTINUE 0xC0414u
#define KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_RELEASE 0xC0415u

/* Call-back cells of a scan-line class (KiScanLineSetCallBack). */
#define KI_SCAN_LINE_CALLBACK_INIT_POLYGON 0xC0004u    /* void (*)(KtScanLinePolygon *) */
#define KI_SCAN_LINE_CALLBACK_INIT_EDGE 0xC0005u       /* KtScanLineInitEdgeFunc */
#define KI_SCAN_LINE_CALLBACK_PRE_SHADE 0xC0006u       /* void (*)(KtScanLinePolygon *) */
#define KI_SCAN_LINE_CALLBACK_POST_SHADE 0xC0007u      /* void (*)(KtScanLinePolygon *) */
#define KI_SCAN_LINE_CALLBACK_SHADE_EDGE_UP 0xC0008u   /* KtScanLineShadeEdgeFunc */
#define KI_SCAN_LINE_CALLBACK_SHADE_EDGE_DOWN 0xC0009u /* KtScanLineShadeEdgeFunc */
#define KI_SCAN_LINE_CALLBACK_INSERT_EDGE 0xC000Au     /* KtScanLineInsertEdgeFunc */
#define KI_SCAN_LINE_CALLBACK_UPDATE 0xC000Bu          /* KtScanLineUpdateFunc */
#define KI_SCAN_LINE_CALLBACK_INIT_METHOD 0xC000Cu     /* KtStatus (*)(void) */
#define KI_SCAN_LINE_CALLBACK_TERM_METHOD 0xC000Du     /* KtStatus (*)(void) */
#define KI_SCAN_LINE_CALLBACK_CONVERT 0xC000Eu         /* void (*)(KtInt32 row) */
#define KI_SCAN_LINE_CALLBACK_DISCARD_POLYGON 0xC000Fu /* void (*)(KtScanLinePolygon *) */
#define KI_SCAN_LINE_CALLBACK_PROGRESS 0xC0010u        /* void (*)(KtDouble percentage) */

/* Control cells of a scan-line class (KiScanLineSetControl/GetControl). */
#define KI_SCAN_LINE_CONTROL_SKIP_LEVEL_EDGES 0xC0007u   /* KtBoolean, true */
#define KI_SCAN_LINE_CONTROL_VERTEX_NORMALS 0xC0008u     /* KtBoolean, true */
#define KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST 0xC0009u  /* KtGenericPtr */
#define KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST 0xC000Au     /* KtGenericPtr */
#define KI_SCAN_LINE_CONTROL_SCAN_BUFFER 0xC000Bu        /* KtGenericPtr: the cell holding the row buffer */
#define KI_SCAN_LINE_CONTROL_SHADING_METHOD 0xC000Cu     /* KtEnum */
#define KI_SCAN_LINE_CONTROL_CLASS_FLAG 0xC000Du         /* KtBoolean, false: the class's own */
#define KI_SCAN_LINE_CONTROL_INTERRUPT_FIRST 0xC0010u    /* KtNat32, 1 */
#define KI_SCAN_LINE_CONTROL_INTERRUPT_INTERVAL 0xC0011u /* KtNat32, 1 */

/* Free lists of the module. */
#define KI_FREE_LIST_STANDARD_RENDERER_POLYGONS 0xC0001u
#define KI_FREE_LIST_STANDARD_RENDERER_EDGES 0xC0002u
#define KI_FREE_LIST_SCAN_LINE_CLASSES 0xC0003u

/* Progress ids: (kind << 8) | these, kind 1 flat, 2 Gouraud, 3 Phong. */
#define KI_PROGRESS_STANDARD_RENDERER_BEGIN 0xC0003u
#define KI_PROGRESS_STANDARD_RENDERER_LINE 0xC0005u
#define KI_PROGRESS_STANDARD_RENDERER_END 0xC0009u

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
   row arrives (a KtScanLineScanOutFunc of ki/standard_renderer.h), or null. */
#define KI_CALL_BACK_SCAN_LINE_SCAN_OUT 0xC0001u
/* Execute of module 12 that the render method of radiosity views runs. */
#define KI_EXECUTE_RENDER_RADIOSITY 0xC0002u

#endif
