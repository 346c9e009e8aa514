/*
** Rays for shaders (module 5): a shader that needs what a reflected,
** refracted or transmitted ray sees asks the shading module, which hands
** the ray to the connected ray tracer's shade call-back with the calling
** thread's globals saved around it (without a ray tracer the answer is
** black and 0); the transparency ray composites its result into "Co" and
** "alpha". Also the point-in-polygon tests that find where a sample lies
** in a polygon and which corners weigh on it, on screen offsets, texture
** coordinates, world points and geometry polygons.
**
** Everything works on the calling thread's globals and module context;
** nothing here locks.
*/
#ifndef KI_SHADING_RAYS_H
#define KI_SHADING_RAYS_H

#include "ki/geometry_services.h"
#include "ki/shading_context.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Ray kinds the shading globals' "sample_type" holds while a shader ray is
   traced; eye samples are KI_RAY_KIND_EYE. */
#define KI_RAY_KIND_PLAIN 0
#define KI_RAY_KIND_REFLECTED 1
#define KI_RAY_KIND_REFRACTED 2
#define KI_RAY_KIND_TRANSPARENCY 3
#define KI_RAY_KIND_EYE 5

/* The data of the ray events (KI_SHADING_EVENT_SECONDARY_BEGIN and the
   others): the caller's data and the direction. */
typedef struct _KtShaderRay {
  void *data;
  const KtFloat *direction;
} KtShaderRay;

/* The ray tracer's shade call-back (KI_CALL_BACK_SHADING_RAY_TRACE_SHADE):
   colour out, kind, origin (the caller's data), direction, weight; 1 when
   the ray hit something, else 0. */
typedef KtInt32 (*KtRayTraceShadeFunc)(KtFloat *colour, KtInt32 kind, const KtFloat *origin,
                                       const KtFloat *direction, KtDouble weight);

/* The shadow-ray call-backs the shading module connects
   (KI_CALL_BACK_RAY_SHADOWS_SHADOW, _NEXT_SHADOW): 1.0 when an occluder
   lies on the segment [near, far] of the ray, skipping the polygon given,
   0.0 otherwise. */
typedef KtFloat (*KtRayTraceShadowFunc)(const KtFloat origin[3], const KtFloat direction[3], KtDouble near,
                                        KtDouble far, KtPoly skip);

/* Traces a plain ray; colour out; the trace's status. */
KI_API KtStatus KiRayTrace(KtFloat *colour, const KtFloat *direction, void *data, KtDouble weight) KI_NOEXCEPT;
KI_API KtStatus KiRayTraceReflected(KtFloat *colour, const KtFloat *direction, void *data,
                                    KtDouble weight) KI_NOEXCEPT;
/* With the solid inside test on, the ray travels in the enclosing medium
   when the point is inside a solid, else in the material being shaded. */
KI_API KtStatus KiRayTraceRefracted(KtFloat *colour, const KtFloat *direction, void *data,
                                    KtDouble weight) KI_NOEXCEPT;
/* Continues the ray through a partly transparent point and composites what
   it sees into "Co" and "alpha"; colour out is the new "Co". An opaque
   point (alpha 1, "To" black) traces nothing and answers 0. */
KI_API KtStatus KiRayTraceAlpha(KtFloat *colour, const KtFloat *direction, void *data) KI_NOEXCEPT;

/* Point-in-polygon tests: 1 inside, 0 outside (also for a null context or
   ring). When inside, the context's vertex record (when it has one) is
   interpolated from the corners' records and its Ng becomes the first
   corner's. Texture: the sample at (Xo, Yo) across the corners' s, t
   range; world: across their Pw range, on their plane; offset: the
   context's Xo, Yo among the corners' Xo, Yo. */
KI_API KtInt32 KiShadeContextPointInTexturePolygon(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;
KI_API KtInt32 KiShadeContextPointInWorldPolygon(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;
KI_API KtInt32 KiShadeContextPointInOffsetPolygon(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;
/* Where a world point lies in a polygon of the primitive, tested on the two
   axes the normal (or null: x and y) leaves: the vertex records of the
   left edge's two corners then the right edge's, the left and right
   edges' horizontal weights, and each edge's weights of its two corners;
   1 inside, 0 outside. A missing edge's corners are the first corner, with
   edge weights (1, 0) and horizontal weight 0 (0.5 when both are missing). */
KI_API KtInt32 KvPointWeightPolygon(const KtFloat point[3], KtPrim primitive, KtPoly polygon, const KtFloat *normal,
                                    KtVert references[4], KtFloat horizontal[2], KtFloat left[2],
                                    KtFloat right[2]) KI_NOEXCEPT;

KI_END_DECLS

#endif
