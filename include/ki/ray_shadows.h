/*
** The ray-traced shadows module (138, "kirayshw"): the doorway through
** which lights and shading reach shadow rays without linking the ray-trace
** core. Both calls run in the calling thread's ray-trace context; without
** the core no occluder is ever found.
*/
#ifndef KI_RAY_SHADOWS_H
#define KI_RAY_SHADOWS_H

#include "ki/geometry_services.h"
#include "ki/ray_shadows_ids.h"

KI_BEGIN_DECLS

/* 1.0 when an occluder lies on the segment from near plus the module's
   start offset to far, 0.0 otherwise. */
KI_API KtFloat KiRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                KtDouble farthest, KtPoly skip) KI_NOEXCEPT;
/* The next occluder along the segment of the previous shadow ray: 1.0 or 0.0. */
KI_API KtFloat KiRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                    KtDouble farthest, KtPoly skip) KI_NOEXCEPT;
/* The module's entry. */
KI_API KtStatus KiEntryRayTraceShadows(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
