/*
** The ray-trace core (module 136, "kiraycor"): visibility, shadow and
** shaded rays into the current scene through a lazily refined octree kept
** per render thread, the record of the last hit, ray-depth bookkeeping and
** a Phong-lobe direction sampler. Every call acts on the calling thread's
** own context: each render thread traces and asks about its own rays.
*/
#ifndef KI_RAY_CORE_H
#define KI_RAY_CORE_H

#include "ki/geometry_services.h"
#include "ki/ray_core_ids.h"

KI_BEGIN_DECLS

/* A ray kind (KI_RAY_CORE_KIND_*): the index of a thread's depth counters,
   maximum depths and contribution thresholds. */
typedef KtInt32 KiRayKind;

/* What the shading core's eye-ray shading receives with a ray: the eye
   sample and alternative-filter flags and two pixel-footprint doubles. */
typedef struct _KtRayTraceEyeSample {
  KtInt32 eye_sample;
  KtInt32 alternative;
  KtDouble footprint[2];
} KtRayTraceEyeSample;

/* The module's entry. */
KI_API KtStatus KiEntryRayTraceCore(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Prepares ray tracing of the current render on this thread; the sticky status. */
KI_API KtStatus KiRayTraceInitialise(void) KI_NOEXCEPT;
/* Ends it: frees the octree and hands back the geometry expansions. */
KI_API KtStatus KiRayTraceTerminate(void) KI_NOEXCEPT;

/* The hit of the calling thread's last traced ray: the primitive and
   polygon hit (null when nothing was hit) and the point on its plane; 0. */
KI_API KtStatus KiRayTraceIntersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) KI_NOEXCEPT;
/* The polygon and primitive of the last hit; null after a miss. */
KI_API KtPoly KiRayTraceIntersectPolygon(void) KI_NOEXCEPT;
KI_API KtPrim KiRayTraceIntersectPrimitive(void) KI_NOEXCEPT;
/* The ray parameter of the last hit. */
KI_API KtDouble KiRayTraceIntersectDistance(void) KI_NOEXCEPT;

/* The nearest polygon hit between the two distances, skip excepted, seen
   through the view filter (back faces of one-sided primitives are not hit);
   null when the ray escapes. */
KI_API KtPoly KiRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                   KtDouble farthest, KtPoly skip) KI_NOEXCEPT;
/* The same; flag 1 traces a visibility ray (kind 5) with the alternative filter. */
KI_API KtPoly KvRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                   KtDouble farthest, KtPoly skip, KtInt32 flag) KI_NOEXCEPT;
/* 1.0 when an occluder lies between the two distances (the epsilon added to nearest), else 0.0. */
KI_API KtFloat KvRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                KtDouble farthest, KtPoly skip) KI_NOEXCEPT;
/* The previous shadow ray again: 1.0 for the next occluder beyond those found, 0.0 when none is left. */
KI_API KtFloat KvRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                    KtDouble farthest, KtPoly skip) KI_NOEXCEPT;

/* Shades a ray of a kind from origin into colour; 1 when something was hit. */
KI_API KtInt32 KiRayTraceShade(KtFloat colour[3], KiRayKind kind, const KtFloat origin[3], const KtFloat direction[3],
                               KtDouble weight) KI_NOEXCEPT;
/* The same between explicit distances. */
KI_API KtInt32 KvRayTraceShade(KtFloat colour[3], KiRayKind kind, const KtFloat origin[3], const KtFloat direction[3],
                               KtDouble nearest, KtDouble farthest, KtDouble weight) KI_NOEXCEPT;
/* Traces and shades one ray on this thread; 1 for a hit, 0 for a miss. */
KI_API KtInt32 KvRayTrace(KtFloat colour[3], const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                          KtDouble farthest, KtPrim skip_primitive, KtPoly skip_polygon, KtDouble weight,
                          const KtRayTraceEyeSample *sample) KI_NOEXCEPT;

/* The depth counter of a ray kind. */
KI_API KtInt32 KvRayTraceGetRayDepth(KiRayKind kind) KI_NOEXCEPT;
/* Sets the depth counter of a kind and the current weight; 0. */
KI_API KtStatus kv_rt_set_render_data(KiRayKind kind, KtInt32 depth, KtDouble weight) KI_NOEXCEPT;
/* 1 while no reflected or refracted ray is being traced. */
KI_API KtInt32 KvRayTraceShadingEyeSample(void) KI_NOEXCEPT;
/* A direction in the Phong lobe cos^exponent around the unit axis; its cosine. */
KI_API KtDouble KvRayTracePhongDirection(const KtFloat axis[3], KtDouble exponent, KtFloat direction[3]) KI_NOEXCEPT;

/* Texture purging and the memory-release state are the frame's: ki/ray_trace_frame.h. */
/* Asks the driver for an interrupt: 0x40 (ORed into the global status word) or 0. */
KI_API KtInt32 KvRayTraceCheckInterrupt(void) KI_NOEXCEPT;
/* Reports progress (module << 16 | process << 8 | 5) with the fraction. */
KI_API void KvRayTraceProgress(KtNat32 module, KtNat32 process, KtDouble fraction) KI_NOEXCEPT;

KI_END_DECLS

#endif
