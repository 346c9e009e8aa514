/*
** Empty pixels of the shading module: the routine chosen per image from
** the background and foreground shaders, the module steps that start
** them, and the tone handling each asks for. Included by the module's
** own files only.
*/
#ifndef KV_SI_PIXELS_PRIVATE_H
#define KV_SI_PIXELS_PRIVATE_H

#include "kishader/shading_private.h"

#define KV_SI_MSG_BAD_FOREGROUND 361
#define KV_SI_MSG_SATURATION_GUESS 1155
#define KV_SI_MSG_VANISHING_GUESS 100

// An empty-pixel routine: (module, tone here, keep colour) -> status.
using KvSiPixelShade = KtStatus (*)(KtShadingModuleContext *, KtNat32, KtNat32);

// The module's default empty-pixel function (call-back slot
// KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE): flags 0x1 reset the globals,
// 0x8 choose the routine again, 0x2 make the pixel ray (0x40: always; 0x10
// keeps "modI"), 0x4 tone here, 0x20 keep "Co".
// Of type KtEmptyPixelShadeFunc; module is the KtShadingModuleContext.
extern "C" KtStatus kv_si_empty_pixel_shade(KtShaderGlobals *globals, void *module, KtNat32 flags) noexcept;
// Chooses the routine (blank, back, fore, both) and whether a ground shader
// reads "unitI"; at image set-up and on request.
KtStatus kv_si_setup_empty_pixel_shade(KtShadingModuleContext *module) noexcept;
KtStatus kv_si_pixel_shade_blank(KtShadingModuleContext *module, KtNat32 tone_here, KtNat32 keep_colour) noexcept;
KtStatus kv_si_pixel_shade_back(KtShadingModuleContext *module, KtNat32 tone_here, KtNat32 keep_colour) noexcept;
KtStatus kv_si_pixel_shade_fore(KtShadingModuleContext *module, KtNat32 tone_here, KtNat32 keep_colour) noexcept;
KtStatus kv_si_pixel_shade_both(KtShadingModuleContext *module, KtNat32 tone_here, KtNat32 keep_colour) noexcept;
// The tone of a background or foreground colour already made: tone it, or
// bring a toned one back (inverse), as the tone flag and the renderer's
// deferred tone clamp ask.
KtStatus kv_si_background_tone(KtNat32 background_tone_flag, KtNat32 tone_here) noexcept;
KtStatus kv_si_foreground_tone(KtNat32 foreground_tone_flag, KtNat32 tone_here) noexcept;

KtStatus kv_si_init_backgrounds() noexcept;
KtStatus kv_si_term_backgrounds() noexcept;
KtStatus kv_si_init_foregrounds() noexcept;
KtStatus kv_si_term_foregrounds() noexcept;
KtStatus kv_si_init_sampl() noexcept;
KtStatus kv_si_term_sampl() noexcept;

// The scan-sample method kept for the renderers (control 0x50014).
KtNat32 kv_si_get_scan_sample_method() noexcept;
KtStatus kv_si_set_scan_sample_method(KtNat32 method) noexcept;

#endif
