/*
** Tone lists of the shading module (5): the ordered list of tone shaders
** (class KI_SHADER_CLASS_TONE) that maps shaded colours into what an image
** can show, its inverse list (the same shaders, last first, whose inverse
** entries undo the mapping), tone-and-clamp of the calling thread's "Co",
** scan lines of float pixels and the automatic set-up of a list on a
** reduced rendering.
**
** Everything works on the calling thread's module context and globals;
** the list functions take no lock and are called between renders.
*/
#ifndef KI_SHADING_TONE_H
#define KI_SHADING_TONE_H

#include "ki/handles.h"
#include "ki/shading_context.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The inverse tone list the module built from the tone list, or null. */
KI_API KtShaderRef KiToneInverseListGet(void) KI_NOEXCEPT;
/* Runs the auto-set-up entry of every shader of the list (null: the
   module's tone list) on a reduced rendering, each later shader measuring
   the picture toned by the earlier ones; the OR of their statuses. */
KI_API KtStatus KiToneListAutoSetup(KtShaderRef list) KI_NOEXCEPT;
/* Tone-maps "Co" of the calling thread's globals with the tone list and
   clamps it when clamp vertex shade is on; the first failing shader's
   status (the clamp runs anyway). */
KI_API KtStatus KiToneShade(void) KI_NOEXCEPT;
/* Runs the inverse entry of every shader of the inverse list on the
   calling thread's globals; the last call's status, 0 without a list. */
KI_API KtStatus KiInverseToneShade(void) KI_NOEXCEPT;
/* Tone (or inverse tone) of a shade context's colour on the calling
   thread's globals; the result goes into the context's "Co" and into
   colour (three floats, may be null); 0. */
KI_API KtStatus KiShaderEvaluateTone(KtShadeContext context, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiShaderEvaluateInverseTone(KtShadeContext context, KtFloat *colour) KI_NOEXCEPT;
/* Tone and clamp a scan line of count float pixels in place, 4 (RGBA,
   alpha untouched) or 3 floats a pixel; the thread's globals are saved
   and restored around it. The OR of the pixels' statuses. */
KI_API KtStatus KvToneClampScanRGBA(KtFloat *pixels, KtNat32 count) KI_NOEXCEPT;
KI_API KtStatus KvToneClampScanRGB(KtFloat *pixels, KtNat32 count) KI_NOEXCEPT;
/* Around a render: with tone clamping wanted (KI_CONTROL_SHADING_TONE_CLAMP),
   a current screen buffer and a tone list, the buffer keeps unclamped rows
   and tone-clamps those it passes on, and the standard renderer sends float
   rows; otherwise nothing changes. KI_STATUS_ERROR_NOT_SUPPORTED while
   already active. Terminate puts the renderer's output format back; 0. */
KI_API KtStatus KvShadingToneClampInitialise(void) KI_NOEXCEPT;
KI_API KtStatus KvShadingToneClampTerminate(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
