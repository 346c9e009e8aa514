/*
** Shadows of the shading module (5): shadow maps (depth pictures of the
** scene seen from a light, made before shading starts), their creation
** for every light of a list, the module's shadow bounds, and the
** evaluation of a map at a shading point (percentage-closer filtering,
** sampling across cube faces, the penumbra of area lights, light methods
** 7 and 12).
**
** Maps are made on the thread that prepares the render and only read
** while shading: the evaluators work on copies of the record and keep no
** state but the calling thread's jitter index and a light context's cache.
*/
#ifndef KI_SHADING_SHADOWS_H
#define KI_SHADING_SHADOWS_H

#include "ki/handles.h"
#include "ki/shader.h"
#include "ki/shading_lights.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* ---- shadow maps ---- */

/* The map kinds (a map's kind field). */
typedef enum KiShadowMapKind {
  KI_SHADOW_MAP_OMNI = 0,
  KI_SHADOW_MAP_SPOT = 1,
  KI_SHADOW_MAP_PARALLEL = 2, /* never made; evaluated as orthographic */
  KI_SHADOW_MAP_ORTHOGRAPHIC = 3,
  KI_SHADOW_MAP_AREA = 4
} KiShadowMapKind;

#define KI_SHADOW_MAP_FACES 6
#define KI_SHADOW_MAP_MAX_RESOLUTION 8192
#define KI_SHADOW_MAP_EMPTY_DEPTH 1e20f        /* a cell where nothing was seen */
#define KI_SHADOW_SAMPLE_ON_MAP_ONLY 0x1u      /* sampling flag: count only samples on the map */

/* Where one face's depths lie: the stored rectangle's bounds (inclusive
   cells of the face), its rows one after the other. A face that saw
   nothing has four zero bounds. */
typedef struct KiShadowMapRegion {
  KtFloat *depths;
  KtInt32 first_column, last_column, first_row, last_row;
} KiShadowMapRegion;

typedef struct _KtShadowMap {
  KtInt32 valid;
  KtInt32 kind;                 /* KiShadowMapKind */
  KtFloat position[3];
  KtFloat direction[3];
  KtFloat up[3];
  KtFloat angle_or_size;        /* spot: cone angle in degrees; orthographic: requested width */
  KtPrim area_primitive;
  KtDouble near_clip, far_clip;
  KtNat32 sampling_flags;
  KtInt32 resolution;           /* cells per side, at most 8192 */
  KtInt32 requested_resolution;
  KtInt32 samples;
  KtFloat size_factor;
  KtFloat bias;
  KtFloat tolerance_factor;
  KtFloat squared_tolerance_factor;
  KtFloat near_distance;
  KtFloat ortho_width;
  KtFloat inverse_ortho_width;
  KtFloat centre[3];
  KtFloat area;
  KtInt32 single_primitive;
  KtFloat view_direction[3];
  KtFloat right[3];             /* screen right axis */
  KtFloat down[3];              /* screen down axis */
  KtFloat filter_radius[2];
  KtInt32 sample_columns, sample_rows;
  KtFloat step[2];
  KtFloat half_step[2];
  KiShadowMapRegion regions[KI_SHADOW_MAP_FACES]; /* the first depth pointer is the one block */
} KtShadowMap;

/* Creators: a new map in *map (null on failure); the first argument is the
   requested resolution. KI_STATUS_NO_MEMORY when the record or the depths
   cannot be had. */
KI_API KtStatus KiLightClippedSpotShadowMapCreate(KtInt32 resolution, const KtFloat position[3],
                                                  const KtFloat direction[3], const KtFloat up[3], KtFloat cone_angle,
                                                  KtDouble near_clip, KtDouble far_clip, KtShadowMap **map) KI_NOEXCEPT;
KI_API KtStatus KiLightSpotShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                           const KtFloat up[3], KtFloat cone_angle, KtShadowMap **map) KI_NOEXCEPT;
KI_API KtStatus KiLightClippedOrthoShadowMapCreate(KtInt32 resolution, const KtFloat position[3],
                                                   const KtFloat direction[3], const KtFloat up[3], KtFloat width,
                                                   KtDouble near_clip, KtDouble far_clip, KtShadowMap **map) KI_NOEXCEPT;
KI_API KtStatus KiLightOrthoShadowMapCreate(KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                                            const KtFloat up[3], KtFloat width, KtShadowMap **map) KI_NOEXCEPT;
KI_API KtStatus KiLightOmniShadowMapCreate(KtInt32 resolution, const KtFloat position[3], KtShadowMap **map) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaShadowMapCreate(KtInt32 resolution, KtPrim primitive, KtShadowMap **map) KI_NOEXCEPT;
/* Distant lights make no map: 0. */
KI_API KtStatus KiLightDistantShadowMapCreate(void) KI_NOEXCEPT;

/* Validators: clear the map's valid field unless it still matches (exact
   equality; resolution 0 matches any); always 0. */
KI_API KtStatus KiLightClippedSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                                    const KtFloat direction[3], const KtFloat up[3], KtFloat cone_angle,
                                                    KtDouble near_clip, KtDouble far_clip) KI_NOEXCEPT;
KI_API KtStatus KiLightClippedOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                                     const KtFloat direction[3], const KtFloat up[3], KtFloat width,
                                                     KtDouble near_clip, KtDouble far_clip) KI_NOEXCEPT;
KI_API KtStatus KiLightSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                             const KtFloat direction[3], const KtFloat up[3],
                                             KtFloat cone_angle) KI_NOEXCEPT;
KI_API KtStatus KiLightOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                              const KtFloat direction[3], const KtFloat up[3]) KI_NOEXCEPT;
KI_API KtStatus KiLightOmniShadowMapValidate(KtShadowMap *map, KtInt32 resolution,
                                             const KtFloat position[3]) KI_NOEXCEPT;
KI_API KtStatus KiLightAreaShadowMapValidate(KtShadowMap *map, KtInt32 resolution, KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiLightDistantShadowMapValidate(void) KI_NOEXCEPT;

/* The valid field (0 for null); storing a map into a pointer; the end of a map and its depths. */
KI_API KtStatus KiLightShadowMapGetValid(const KtShadowMap *map, KtInt32 *valid) KI_NOEXCEPT;
KI_API KtStatus KiLightShadowMapSetValid(KtShadowMap **slot, KtShadowMap *map) KI_NOEXCEPT;
KI_API KtStatus KiLightShadowMapDestroy(KtShadowMap *map) KI_NOEXCEPT;
/* The depth view's up vector for a light direction: +x near the z axis, else +z. */
KI_API KtStatus KiLightCalculateUpVector(const KtFloat direction[3], KtFloat up[3]) KI_NOEXCEPT;
/* Unit right = direction x up and down = direction x right. */
KI_API KtStatus KiLightCalculateScreen(const KtFloat direction[3], const KtFloat up[3], KtFloat right[3],
                                       KtFloat down[3]) KI_NOEXCEPT;

/* The shadow of one light shader instance (its methods 6 and 4), of every
   light of a circular list, and their ends. */
KI_API KtStatus KiLightCreateShadow(KtShader light) KI_NOEXCEPT;
KI_API KtStatus KiLightListCreateShadows(KtShaderRef list) KI_NOEXCEPT;
KI_API KtStatus KiLightListDestroyShadows(KtShaderRef list) KI_NOEXCEPT;

/* The module's shadow bounds (x min, x max, y min, y max, z min, z max):
   Get answers 2 while none are set. */
KI_API KtStatus KiShadowBoundsSet(const KtFloat bounds[6]) KI_NOEXCEPT;
KI_API KtStatus KiShadowBoundsGet(KtFloat bounds[6]) KI_NOEXCEPT;
KI_API KtStatus KiShadowBoundsReset(void) KI_NOEXCEPT;

/* One face of a light's map as a viewable RGB picture (transposed, depth as
   hue); null without one. */
KI_API KtImage *KiShadowMapToImage(KtShader light, KtInt32 face) KI_NOEXCEPT;

/* ---- evaluation ---- */

/* Sets how a map is sampled (bias, samples per axis, footprint, depth tolerance); 0. */
KI_API KtStatus KiLightShadowMapSetSampling(KtShadowMap *map, KtFloat bias, KtInt32 samples, KtFloat size_factor,
                                            KtFloat tolerance) KI_NOEXCEPT;
/* The lit fraction of the footprint at face coordinates (u, w) of a region. */
KI_API KtFloat KiLightSampleShadow(KtDouble u, KtDouble w, KtDouble depth, const KtShadowMap *map,
                                   const KiShadowMapRegion *region) KI_NOEXCEPT;
/* 1 with the nearest blocker's depth in *found when a stored depth below
   depth lies within radius (map widths) of (u, w); else 0. */
KI_API KtInt32 KiLightGetShadowDistance(KtDouble u, KtDouble w, KtDouble radius, const KtShadowMap *map,
                                        const KiShadowMapRegion *region, KtDouble depth,
                                        KtDouble *found) KI_NOEXCEPT;
/* The shadow factor of a map between a point and its light (direction
   toward the light, distance); KI_STATUS_BAD_ARGUMENT for an unknown kind. */
KI_API KtStatus KiLightPointToPointSoftShadow(const KtShadowMap *map, const KtFloat point[3],
                                              const KtFloat direction[3], const KtFloat normal[3], KtFloat distance,
                                              KtFloat *factor) KI_NOEXCEPT;
/* Light method 7: the map's shadow of a sample, cached in the context. */
KI_API KtStatus KiLightEvaluateSoftShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                          KtInt32 *visible) KI_NOEXCEPT;
/* Light method 12: a quick estimate; *state 1 final, 2 or 3 when the exact test must follow. */
KI_API KtStatus KiLightApproximateHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                             KtInt32 *visible, KtInt32 *state) KI_NOEXCEPT;

KI_END_DECLS

#endif
