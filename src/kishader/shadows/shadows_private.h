/*
** What the ray-traced shadows give the rest of the shading module: the
** render of execute id KI_EXECUTE_SHADING_RT_SHADOWS, its empty-pixel
** call-back, the start of a render for the shadow walk's once-per-render
** report, and the walk's limit. Included by the module's own files only.
*/
#ifndef KV_SI_SHADOWS_PRIVATE_H
#define KV_SI_SHADOWS_PRIVATE_H

#include "kishader/shading_private.h"

// Diagnostics.
#define KV_SI_MSG_SHADOW_BLOCKERS 1441  // warning: a shadow ray met more blockers than the walk follows

// The transparent-shadow walk follows at most this many blockers along a
// ray; a ray that meets one more is blocked.
constexpr KtNat32 KV_SI_MAX_SHADOW_BLOCKERS = 256;

// The ray-traced shadow render: the "shadow map" pipeline current and the
// empty-pixel call-back installed around the ray-trace core's shadows
// pass, both restored after it; the pass is not run when the pipeline
// cannot be made current.
KtStatus kv_si_execute_rt_shadows() noexcept;
// Empty pixels of that render: a pixel more transparent than the alpha
// threshold gets depth 1e20, so it casts no shadow. 0.
KtStatus si_rt_shadows_empty_pixel(KtShaderGlobals *g, KtShadingModuleContext *c, KtNat32 flags) noexcept;
// A new render (image set-up or the shadow render): the walk may report
// its limit once again.
void kv_si_shadow_render_begin(KtShadingModuleContext *c) noexcept;

#endif
