/*
** Sketch (module 130, "kisketch"): a view rendered as a drawing by a
** sketch style object, which replaces the scene's materials, renders its
** passes and composes the buffers. The module keeps one current sketch
** style (an interface shader of class 0x8C0001, held by a use of it) and
** runs it on its two execute ids; KiSketchStyleRender prepares the engine
** state around a style's render (a float screen buffer with alpha, image
** scale 1, no driver output until the end, a frozen render list, the NPR
** edge defaults) and puts every setting it changed back. Style objects are
** opaque handles made by the factories and destroyed by
** KiSketchStyleDestroy; their settings are addressed by small indices.
** One sketch render at a time, on the calling thread.
*/
#ifndef KI_SKETCH_H
#define KI_SKETCH_H

#include "ki/handles.h"
#include "ki/sketch_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A sketch style object. */
typedef struct KiSketchStyle KiSketchStyle;

/* The module's entry. */
KI_API KtStatus KiEntrySketch(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The current sketch style, or null (also while the module is down). */
KI_API KtShader KiSketchStyleGet(void) KI_NOEXCEPT;
/* Makes an interface shader of class 0x8C0001 the current style, taking a
   use of it and dropping the previous one's; null clears it. Another class:
   KI_STATUS_BAD_ARGUMENT, the current style unchanged. */
KI_API KtStatus KiSketchStyleSet(KtShader shader) KI_NOEXCEPT;
/* Renders the current view through a style (render flag 1 full, 0
   preview) inside the module's preparation and restoration. */
KI_API KtStatus KiSketchStyleRender(KiSketchStyle *style, KtNat32 render_flag) KI_NOEXCEPT;
/* Destroys a style object; 2 for null. */
KI_API KtStatus KiSketchStyleDestroy(KiSketchStyle *style) KI_NOEXCEPT;
/* Sets and reads one setting of a style by index (the cell's value words,
   a colour's three, else one); 2 for a null style or an unknown index. */
KI_API KtStatus KiSketchStyleSetArg(KiSketchStyle *style, KtNat32 index, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiSketchStyleGetArg(KiSketchStyle *style, KtNat32 index, KtData *cell) KI_NOEXCEPT;

/* The draw-render styles, each with its defaults; null without memory. */
KI_API KiSketchStyle *KiSketchStyleCreateStipple(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreatePenInk(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateOilPainting(void) KI_NOEXCEPT;
/* The edge-render styles (cartoon, ink print, lines and shadow), each with
   its defaults; null without memory. */
KI_API KiSketchStyle *KiSketchStyleCreateCartoon(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateInkPrint(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateLinesShadows(void) KI_NOEXCEPT;

/* The post-process styles "contour" and "mosaic", the pencil styles "hand
   drawn", "soft pencil" and "rough pencil", and the edge-render styles
   "colour wash" and "lines and colour fill", each with its defaults; null
   without memory. */
KI_API KiSketchStyle *KiSketchStyleCreateContour(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateMosaic(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateHandDrawn(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateSoftPencil(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateRoughPencil(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateColourWash(void) KI_NOEXCEPT;
KI_API KiSketchStyle *KiSketchStyleCreateLinesColourFill(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
