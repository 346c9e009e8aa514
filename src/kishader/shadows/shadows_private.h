/*
** What the shadow files of the shading module share: the ray-traced
** shadow render of execute id KI_EXECUTE_SHADING_RT_SHADOWS with its
** empty-pixel call-back, the start of a render for the shadow walk's
** once-per-render report and the walk's limit; for the shadow maps, small
** vector helpers, the depth render's scan-line hook, the cube-face tables
** and the region sampler. Included by src/kishader/shadows/ files, the
** module's own files and their tests.
*/
#ifndef KV_SI_SHADOWS_PRIVATE_H
#define KV_SI_SHADOWS_PRIVATE_H

#include "kishader/shading_private.h"
#include "ki/shading_shadows.h"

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
// threshold gets depth 1e20, so it casts no shadow. 0. A
// KtEmptyPixelShadeFunc.
KtStatus si_rt_shadows_empty_pixel(KtShaderGlobals *g, void *module, KtNat32 flags) noexcept;
// A new render (image set-up or the shadow render): the walk may report
// its limit once again.
void kv_si_shadow_render_begin(KtShadingModuleContext *c) noexcept;

// Diagnostics of module 5 about shadows.
#define KV_SI_MSG_SHADOW_MAKING 454         // information: a light's shadow is being made
#define KV_SI_MSG_SHADOW_MADE 455           // information: made, or the valid map reused
#define KV_SI_MSG_SHADOW_FAILED 456         // a light's shadow failed (its status as severity)
#define KV_SI_MSG_SHADOW_LIGHT_LIST 991     // warning: the light list could not be restored
#define KV_SI_MSG_SHADOWS_FAILED 1231       // warning: this many lights made no shadow
#define KV_SI_MSG_SHADOWS_NOT_ENDED 1232    // warning: this many lights' shadows did not end

// The module's shadow settings as control rules over a module context:
// 0x50005 shadows on (boolean), 0x50007 the transparent-shadow mode, 0x50400
// the shadow-map mode (stored and reported only), 0x50401 the alpha
// threshold. Setters store the value as given.
KtStatus kv_si_get_shadow_status(const void *context, KtData *cell) noexcept;
KtStatus kv_si_set_shadow_status(void *context, const KtData *cell) noexcept;
KtStatus kv_si_get_transparent_shadow(const void *context, KtData *cell) noexcept;
KtStatus kv_si_set_transparent_shadow(void *context, const KtData *cell) noexcept;
KtStatus kv_si_get_shadow_map_mode(const void *context, KtData *cell) noexcept;
KtStatus kv_si_set_shadow_map_mode(void *context, const KtData *cell) noexcept;
KtStatus kv_si_get_alpha_threshold(const void *context, KtData *cell) noexcept;
KtStatus kv_si_set_alpha_threshold(void *context, const KtData *cell) noexcept;

// Frees a map's depth block and clears its regions.
void kv_si_shadow_map_free_depths(KtShadowMap *map) noexcept;
void kv_si_normalise3(KtFloat v[3]) noexcept;
void kv_si_cross3(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept;

// The depth render's scan-line hook: one delivered row of depths to the
// write position of the calling thread's context; a row past the block's
// end is refused (KI_STATUS_BAD_ARGUMENT) and nothing is written.
// The scan-line hook's type: a row of depths as the renderer hands it.
extern "C" KtStatus si_shadow_map_scanline_func(KtNat32 row, void *depths) noexcept;

// The six omni faces in the order they are rendered and stored.
struct KvSiCubeFace {
  KtFloat direction[3], up[3];
};
extern const KvSiCubeFace kv_si_cube_faces[KI_SHADOW_MAP_FACES];

// Face coordinates of a direction on a face (each a 32-bit float);
// KI_STATUS_ERROR_BAD_ARGUMENT for a face outside 0-5.
KtStatus si_get_shadow_uv(KtInt32 face, const KtDouble v[3], KtFloat *u, KtFloat *w) noexcept;
// The face a direction is seen on: its largest component, ties to x then y.
KtInt32 kv_si_primary_face(const KtDouble v[3]) noexcept;
// That face and the direction's coordinates on it.
KI_API KtInt32 kv_si_shadow_face_uv(const KtDouble v[3], KtFloat *u, KtFloat *w) noexcept;

// A filter rectangle of cells (inclusive bounds) and whether the whole
// footprint stays inside the face.
struct KvSiShadowRect {
  KtInt32 x0, x1, y0, y1;
  bool inside;
};
KvSiShadowRect si_get_shadow_region(KtDouble u, KtDouble w, const KtShadowMap *map) noexcept;
// Samples a rectangle against a region: occluded and counted samples; 1,
// 2 (nothing stored near) or 3 (part off the map).
KtStatus si_sample_shadow_region(const KvSiShadowRect &rect, KtDouble u, KtDouble w, KtDouble depth,
                                 const KtShadowMap *map, const KiShadowMapRegion *region, KtInt32 *occluded,
                                 KtInt32 *total) noexcept;
// The module's default region sampler (the jittered grid), the signature
// of the call-back slot KI_CALL_BACK_SHADING_SHADOW_REGION_SAMPLER.
using KvSiRegionSampler = KtStatus (*)(const KvSiShadowRect *rect, KtDouble x, KtDouble y, KtDouble depth,
                                       const KtShadowMap *map, const KiShadowMapRegion *region, KtInt32 *occluded,
                                       KtInt32 *total);
extern "C" KI_API KtStatus kv_si_sample_shadow_region(const KvSiShadowRect *rect, KtDouble x, KtDouble y, KtDouble depth,
                                               const KtShadowMap *map, const KiShadowMapRegion *region,
                                               KtInt32 *occluded, KtInt32 *total) noexcept;
// The next value of a context's jitter table (null: the calling thread's;
// the index wraps at 512).
KI_API KtFloat kv_si_next_jitter(KtShadingModuleContext *c) noexcept;

#endif
