/*
** The tone steps other parts of the shading module call: tone-and-clamp
** of a context's current globals (the pixel, vertex and ray shading run
** it after their pipelines), the per-image decision whether backgrounds
** and foregrounds are toned, the reduced resolution of an automatic
** set-up and the module steps. Included by the module's own files only.
*/
#ifndef KV_SI_TONE_PRIVATE_H
#define KV_SI_TONE_PRIVATE_H

#include "kishader/shading_private.h"
#include "ki/shader_setup.h"

// Diagnostics of the tone list.
#define KV_SI_MSG_NOT_A_TONE_SHADER 946
#define KV_SI_MSG_TONE_NODE_EMPTY 988

// Runs the tone list on the context's current globals in list order (the
// first non-zero status stops it and is the result), then clamps "Co"
// into [0, clamp vertex max] when clamp vertex shade is on.
KtStatus kv_si_tone_and_clamp(KtShadingModuleContext *context) noexcept;
// Once per image: whether the background and foreground are toned (the
// two tone_setup words); without a tone list they keep their values.
KtStatus kv_si_setup_tone() noexcept;
// The resolution factor of the reduced rendering, stored in the record's
// scale unless its flag word has bit 0x4; KI_STATUS_SHADING_NO_SETUP_RECORD
// for a null record, a view failure as it came (the record unchanged).
KtStatus kv_si_thumbnail_resolution(KtAutoSetupContext record, KtBoolean halve) noexcept;
// The unit normal of the plane through three points, (0, 0, 1) when they
// do not span one.
void plane_from_3(KtFloat normal[3], const KtFloat p1[3], const KtFloat p2[3], const KtFloat p3[3]) noexcept;

KtStatus kv_si_init_tone() noexcept;
KtStatus kv_si_term_tone() noexcept;

#endif
