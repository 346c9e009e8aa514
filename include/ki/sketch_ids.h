/*
** Ids of the sketch module (130, "kisketch"): its call-backs, execute ids
** and progress codes. The session views reach the current sketch style
** through the two call-backs, saved and put back around an update.
** Constants only; compiles alone as C.
*/
#ifndef KI_SKETCH_IDS_H
#define KI_SKETCH_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_SKETCH_STYLE_GET 0x820000u /* KiSketchStyleGet: () -> style */
#define KI_CALL_BACK_SKETCH_STYLE_SET 0x820001u /* KiSketchStyleSet: (style) -> status */

/* Executes: the current sketch style rendered as a preview or in full. */
#define KI_EXECUTE_SKETCH_PREVIEW 0x820000u
#define KI_EXECUTE_SKETCH_FULL 0x820001u

/* Progress codes, (phase << 8) OR these: a phase begins, a percentage
   (KI_TYPE_DOUBLE), a phase ends. */
#define KI_PROGRESS_SKETCH_BEGIN 0x820003u
#define KI_PROGRESS_SKETCH_PERCENT 0x820005u
#define KI_PROGRESS_SKETCH_END 0x820009u

/* Phases of the progress codes (their process names). */
#define KI_SKETCH_PHASE_PREVIEW 0u
#define KI_SKETCH_PHASE_FULL 1u
#define KI_SKETCH_PHASE_PRIMARY 2u       /* "Primary operation": renderer passes */
#define KI_SKETCH_PHASE_SUPPLEMENTARY 3u /* "Supplementary operation": edges, post-processes, composition */

/* The render flag of a style's render. */
#define KI_SKETCH_RENDER_PREVIEW 0u
#define KI_SKETCH_RENDER_FULL 1u

/* Version words of the sketch interface shaders and their parameters. */
#define KI_SKETCH_VERSION_6_5 0x6050300u /* the shaders' identity and first settings */
#define KI_SKETCH_VERSION_7_0 0x7000300u /* "anti aliasing" */
#define KI_SKETCH_VERSION_7_5 0x7050300u /* "lines and colour fill" */
#define KI_SKETCH_VERSION_7_6 0x7060300u /* the fill of "lines and shadow" */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_SKETCH_STYLE_SET) == KI_MODULE_SKETCH, "sketch ids");
static_assert(KI_ID_MODULE(KI_PROGRESS_SKETCH_END) == KI_MODULE_SKETCH, "sketch ids");
#endif

#endif
