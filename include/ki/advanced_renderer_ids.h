/*
** Ids of the advanced renderer (module 32, "kirenadv"): the A-buffer
** "Full" mode and the four modes of the preview class. Constants only;
** compiles alone as C.
*/
#ifndef KI_ADVANCED_RENDERER_IDS_H
#define KI_ADVANCED_RENDERER_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecute), one a mode. */
#define KI_EXECUTE_ADVANCED_PREVIEW 0x200001u      /* "Preview": nearest polygon at pixel centres */
#define KI_EXECUTE_ADVANCED_FULL 0x200002u         /* "Full": the anti-aliased A-buffer */
#define KI_EXECUTE_ADVANCED_SHADOW_MAP 0x200003u   /* "Shadow Map": a depth measure a pixel */
#define KI_EXECUTE_ADVANCED_INTERMEDIATE 0x200004u /* "Intermediate": rendered as the preview */
#define KI_EXECUTE_ADVANCED_SIMPLE 0x200005u       /* "Simple": the preview with simple colour shading */

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_FIRST 0x200001u    /* KtNat32, 1 */
#define KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_INTERVAL 0x200002u /* KtNat32, 1 */
#define KI_CONTROL_ADVANCED_FULL_INTERRUPT_FIRST 0x200003u       /* KtNat32, 1 */
#define KI_CONTROL_ADVANCED_FULL_INTERRUPT_INTERVAL 0x200004u    /* KtNat32, 1 */
#define KI_CONTROL_ADVANCED_MERGE_THRESHOLD 0x200005u /* KtFloat, 0.99: least cosine merged; negative: none */
#define KI_CONTROL_ADVANCED_EDGE_ON 0x200006u         /* KtFloat, 0: |n.d| at or below it never merges */

/* Call-backs (get only), valid while a fragment of the Full mode is shaded. */
#define KI_CALL_BACK_ADVANCED_PIXEL_POLYGON 0x200001u   /* KtPoly (*)(void): the polygon clipped to the pixel */
#define KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE 0x200002u /* KtPrim (*)(void) */
#define KI_CALL_BACK_ADVANCED_PIXEL_AREA 0x200003u      /* KtFloat (*)(void): the fragment's coverage */
/* KtStatus (*)(KtFloat p1[2], KtFloat q1[2], KtFloat p2[2], KtFloat q2[2]) */
#define KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT 0x200004u

/* Free lists of each class: its active polygons and its edges. */
#define KI_FREE_LIST_ADVANCED_POLYGONS 0x200001u
#define KI_FREE_LIST_ADVANCED_EDGES 0x200002u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_ADVANCED_PREVIEW) == KI_MODULE_ADVANCED_RENDERER, "advanced renderer ids");
#endif

#endif
