/*
** The real-time OpenGL renderer (module 111, "kiopengl"), built as its
** least layer: the render loop over the replaceable hooks, one primitive
** drawn through the renderer's drawing slot, the draw-buffer choice and the
** two mode controls; and the entry of its device module (116, "kiogldrv",
** ki/opengl_device.h). The GL conversion of primitives comes with the full
** renderer; until then no primitive is drawn unless a drawer is installed
** under KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER.
*/
#ifndef KI_OPENGL_H
#define KI_OPENGL_H

#include "ki/geometry.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl_ids.h"

KI_BEGIN_DECLS

/* Image begin; for each scene pass begin pass, the primitive-list render
   of the current geometry state's input list, end pass; image end. The
   statuses OR-ed. */
KI_API KtStatus KiOpenGLRender(void) KI_NOEXCEPT;
/* Draws one primitive with the current GL state; status. */
KI_API KtStatus KiOpenGLPrimitiveRender(KtPrim primitive) KI_NOEXCEPT;
/* Discards the GL data cached for a primitive; 0 for null. */
KI_API KtStatus KiOpenGLPrimitiveInvalidate(KtPrim primitive, KtNat32 flags) KI_NOEXCEPT;
/* Selects the draw buffer: 0 back, 1 front, 3 to 6 stereo; other values
   KI_STATUS_BAD_ARGUMENT. Nothing on a single-buffered context. */
KI_API KtStatus KiOpenGLSetDrawBuffer(KtNat32 buffer) KI_NOEXCEPT;
/* The module entries. */
KI_API KtStatus KiEntryOpenGL(KtNat32 query, KtData *answer) KI_NOEXCEPT;
KI_API KtStatus KiEntryOGLDrv(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
