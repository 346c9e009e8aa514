/*
** What the ray-trace core (module 136) offers the renderers and the
** shading module beyond its call-backs: traced and shaded rays, shadow
** rays, the hit of the calling thread's last traced ray, a visibility
** query, interrupts and progress. The core is not part of the engine yet:
** inside the engine these names are weak references, null until the core
** is linked, and every caller tests the function before it calls. Per thread: each
** render thread asks about its own rays.
*/
#ifndef KI_RAY_CORE_H
#define KI_RAY_CORE_H

#include "ki/geometry_services.h"
#include "ki/ray_core_ids.h"

KI_BEGIN_DECLS

/* What a traced ray tells the shading of what it hit: whether it is an eye
   sample, whether the alternative filter continues it, and two doubles of
   pixel footprint. */
typedef struct KtRayTraceEyeSample {
  KtInt32 eye_sample;
  KtInt32 alternative_filter;
  KtDouble footprint[2];
} KtRayTraceEyeSample;

/* The hit of the calling thread's last traced ray: the primitive and
   polygon hit (null when nothing was hit) and the world-space point. */
KI_API KtStatus KiRayTraceIntersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) KI_NOEXCEPT;
/* The first polygon hit along the ray between the two distances, the
   polygon skip excepted; null when the ray escapes. */
KI_API KtPoly KiRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                   KtDouble farthest, KtPoly skip) KI_NOEXCEPT;

/* Shadow rays: 1.0 when an occluder lies between the two distances (the
   ray epsilon added to the nearer), 0.0 otherwise. The next-shadow call
   repeats the previous shadow ray and answers the occluder beyond the one
   already found. */
KI_API KtFloat KvRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                KtDouble farthest, KtPoly skip) KI_NOEXCEPT;
KI_API KtFloat KvRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                    KtDouble farthest, KtPoly skip) KI_NOEXCEPT;

/* Traces and shades one ray on the calling thread's context: its colour
   (three floats); 1 when something was hit. */
KI_API KtInt32 KvRayTrace(KtFloat colour[3], const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                          KtDouble farthest, KtPrim skip_primitive, KtPoly skip_polygon, KtFloat weight,
                          const KtRayTraceEyeSample *eye) KI_NOEXCEPT;
/* Asks the driver for an interrupt: 0x40 (also OR-ed into the global status
   word) when there was one, else 0. */
KI_API KtInt32 KvRayTraceCheckInterrupt(void) KI_NOEXCEPT;
/* Reports progress id (module << 16) | (process << 8) | 5 with the fraction. */
KI_API void KvRayTraceProgress(KtNat32 module, KtNat32 process, KtDouble fraction) KI_NOEXCEPT;

KI_END_DECLS

#ifdef KI_BUILDING_ENGINE
#pragma weak KiRayTraceIntersect
#pragma weak KiRayTraceVisibility
#pragma weak KvRayTraceShadow
#pragma weak KvRayTraceShadowNext
#pragma weak KvRayTrace
#pragma weak KvRayTraceCheckInterrupt
#pragma weak KvRayTraceProgress
#endif

#endif
