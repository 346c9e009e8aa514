/*
** Ids of the wireframe renderer (module 10, "kirenwir"): its controls and
** its execute. Constants only; compiles alone as C.
*/
#ifndef KI_WIREFRAME_IDS_H
#define KI_WIREFRAME_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_WIREFRAME_DRAW_BOUNDS 0xA0001u /* KtBoolean, false: boxes instead of the deepest primitives */
#define KI_CONTROL_WIREFRAME_DEPTH 0xA0002u       /* KtInt32, -1: expansion levels, negative without limit */
#define KI_CONTROL_WIREFRAME_ALL_EDGES 0xA0003u   /* KtBoolean, false: stored only */

/* Execute (KiExecute): draws the scene as lines on the current driver. */
#define KI_EXECUTE_WIREFRAME 0xA0001u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_WIREFRAME) == KI_MODULE_WIREFRAME, "wireframe ids");
#endif

#endif
