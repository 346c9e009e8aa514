/*
** Ids of the sketch module (130) that the session views reach late-bound:
** the current sketch style, saved and put back around an update. The
** module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_SKETCH_IDS_H
#define KI_SKETCH_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_SKETCH_STYLE_GET 0x820000u /* KiSketchStyleGet: () -> style */
#define KI_CALL_BACK_SKETCH_STYLE_SET 0x820001u /* KiSketchStyleSet: (style) -> status */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_SKETCH_STYLE_SET) == KI_MODULE_SKETCH, "sketch ids");
#endif

#endif
