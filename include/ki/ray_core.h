/*
** What the ray-trace core (module 136) offers the shading module beyond
** its call-backs: the hit of the calling thread's last traced ray and a
** visibility query. The core is not part of the engine yet: inside the
** engine both names are weak references, null until the core is linked,
** and every caller tests the function before it calls. Per thread: each
** render thread asks about its own rays.
*/
#ifndef KI_RAY_CORE_H
#define KI_RAY_CORE_H

#include "ki/geometry_services.h"
#include "ki/ray_core_ids.h"

KI_BEGIN_DECLS

/* The hit of the calling thread's last traced ray: the primitive and
   polygon hit (null when nothing was hit) and the world-space point. */
KI_API KtStatus KiRayTraceIntersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) KI_NOEXCEPT;
/* The first polygon hit along the ray between the two distances, the
   polygon skip excepted; null when the ray escapes. */
KI_API KtPoly KiRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                   KtDouble farthest, KtPoly skip) KI_NOEXCEPT;

KI_END_DECLS

#ifdef KI_BUILDING_ENGINE
#pragma weak KiRayTraceIntersect
#pragma weak KiRayTraceVisibility
#endif

#endif
