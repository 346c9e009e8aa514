/*
** Pixels of the shading module (5) beyond the pipeline: the foreground
** shader (the background is in ki/shading.h), the shading of pixels no
** primitive covers, what lies under the pixel being rendered, whether a
** primitive needs interior samples, and how bright a pixel can become
** (its saturation value) or still matter (its vanishing value).
**
** All work on the calling thread's module context and globals, no lock.
*/
#ifndef KI_SHADING_PIXELS_H
#define KI_SHADING_PIXELS_H

#include "ki/geometry_services.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

struct _KtShaderGlobals;

/* The empty-pixel function the call-back slot
   KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE holds: the thread's globals, the
   shading module's context (opaque to others) and the flags below. */
typedef KtStatus (*KtEmptyPixelShadeFunc)(struct _KtShaderGlobals *globals, void *module_context, KtNat32 flags);

/* The current foreground shader, or null. */
KI_API KtShader KiForegroundGet(void) KI_NOEXCEPT;
/* Null or a shader of class KI_SHADER_CLASS_FOREGROUND (else
   KI_STATUS_BAD_ARGUMENT, diagnostic 361, the stored one kept). The module
   does not take a use of it. */
KI_API KtStatus KiForegroundSet(KtShader shader) KI_NOEXCEPT;
/* Shades a pixel no primitive covers through the module's empty-pixel
   function (call-back slot KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE): flags
   0x1 reset the globals first, 0x2 make the pixel ray when a ground shader
   reads "unitI" (0x40: always; 0x10 keeps "modI"), 0x4 tone the colour
   here, 0x8 choose the routine again, 0x20 keep "Co" where nothing is
   drawn. "alpha" ends 0. */
KI_API KtStatus KiEmptyPixelShade(KtNat32 flags) KI_NOEXCEPT;
/* The primitive under the current pixel, or null (queries off, or no
   scan-line renderer to ask). */
KI_API KtPrim KiPixelPrimitiveGet(void) KI_NOEXCEPT;
/* The polygon under the current pixel for an eye sample, or null; a query
   made while one is answered gets null. */
KI_API KtPoly KiPixelPolygonGet(void) KI_NOEXCEPT;
/* 1 when KiPixelPolygonGet can answer for the current sample, else 0. */
KI_API KtInt32 KiPixelPolygonAvailable(void) KI_NOEXCEPT;
/* 1 when the primitive's material needs interior samples from the
   scan-line renderers (it needs ray tracing, or one of its shaders asks
   under an anti-aliasing mode with any of the bits 0x2a), else 0. */
KI_API KtInt32 KiScanSampleMethod(KtPrim primitive) KI_NOEXCEPT;
/* The saturation value of this render (three floats): the set value, the
   tone mapping's limit, the clamp, the thread's cached value or a guess
   from the scene's lights and grounds. A failed guess gives white,
   diagnostic 1155 and the failure. */
KI_API KtStatus KiPixelSaturationValue(KtFloat *colour) KI_NOEXCEPT;
/* The vanishing value: the saturation value / 256 (a failed guess: 1/256,
   diagnostic 100 and the failure). */
KI_API KtStatus KvPixelVanishingValue(KtFloat *colour) KI_NOEXCEPT;

KI_END_DECLS

#endif
