/*
** Vertex and ray shading (module 5): shading at a vertex record (a vertex
** of a primitive, or a record interpolated at a ray's hit) through the
** vertex-pipeline slot and the pipeline slot of the calling thread's slot
** table, with the tone handling an eye sample needs and the path
** bookkeeping of the globals (path length, alpha depth, distance from the
** ray origin, transmission) that ray-traced shadows read; the shading of
** the last traced ray's hit with a chosen pipeline in preview mode; and
** baking shading into the vertex colours of the current primitive list.
**
** Everything works on the calling thread's globals and module context;
** nothing here locks. Renderers set the hit distance ("modI") and the
** shading point ("Pw") before a ray is shaded.
*/
#ifndef KI_SHADING_VERTEX_H
#define KI_SHADING_VERTEX_H

#include "ki/geometry_services.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The most KvRayShadePipeline calls one thread nests; a deeper call
   answers black and 0. */
#define KI_RAY_SHADE_PIPELINE_NESTING 150u

/* Shades a vertex record of the primitive; an empirical primitive's result
   is inverse-toned unless the screen buffer tones. */
KI_API KtStatus KiVertexShade(KtPrim primitive, KtVert vertex) KI_NOEXCEPT;
/* Shades a vertex record as an eye sample: the pixel ray, the core, then
   tone and clamp (or the inverse tone of an empirical primitive while the
   screen buffer tones) and, when the render asks for it, a transparency
   ray through the point. front chooses the front-sample events (else the
   back-sample ones); x and y go to the begin event. */
KI_API KtStatus KiEyeVertexShade(KtPrim primitive, KtVert vertex, KtInt32 front, KtDouble x,
                                 KtDouble y) KI_NOEXCEPT;
/* Bakes "Co" x scale into the colour of every vertex of the current
   primitive list and gives every primitive a new constant material, which
   is answered; null without a list. */
KI_API KtMaterial KiApplyVertexShading(KtDouble scale) KI_NOEXCEPT;

/* Shades the hit of an eye ray (direction of unit length) on the polygon
   of the primitive, with tone and clamp as KiEyeVertexShade. */
KI_API KtStatus KiEyeRayShade(const KtFloat origin[3], const KtFloat direction[3], KtPrim primitive, KtPoly polygon,
                              KtInt32 front, KtDouble x, KtDouble y) KI_NOEXCEPT;
/* Shades the hit of any other ray. */
KI_API KtStatus KiRayShade(const KtFloat origin[3], const KtFloat direction[3], KtPrim primitive,
                           KtPoly polygon) KI_NOEXCEPT;
/* Shades the hit of the ray this thread traced last, with the pipeline
   (null: the module's) in preview mode, into colour (black when the ray
   hit nothing or the calls nest deeper than KI_RAY_SHADE_PIPELINE_NESTING);
   KI_STATUS_BAD_ARGUMENT for a null argument, else the polygon set-up's
   status. */
KI_API KtStatus KvRayShadePipeline(const KtFloat origin[3], const KtFloat direction[3], KtShader pipeline,
                                   KtFloat colour[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
