/*
** The faceter's surface data (module 13): one face being faceted, from
** its initialisation through subdivision by the convergence tests and
** tessellation into facet polygons to its clean-up. Each record is used
** by one thread, the one whose context faces it. Compiles alone as C.
*/
#ifndef KI_FACETER_SURFACE_DATA_H
#define KI_FACETER_SURFACE_DATA_H

#include "ki/faceter.h"
#include "ki/faceter_quads.h"

KI_BEGIN_DECLS

typedef struct KtSurfaceData KtSurfaceData;

/* Sets the record up over a face (its primitive face) and its facet data;
   1 when the face can be faceted, else 0 (the reason in the facet data's state). */
KI_API KtInt32 KvSurfaceDataInit(KtSurfaceData *data, void *face, KtPrim source, KtContents contents, void *view,
                                 KtTransform transform, KtUseableFacetRefinement *refinement,
                                 const KtDouble *output_range, KtNat32 tessellation, KtNat32 sharing_mask,
                                 KtNat32 view_mode, void *topo_data, KtFacetInterruptFunc interrupt) KI_NOEXCEPT;
/* The head of a record over a face or sub-face. */
KI_API void KvSurfaceDataChildInit(KtSurfaceData *data, KtSurfaceData *root, void *face, KtNat32 mask) KI_NOEXCEPT;
KI_API void KvSurfaceDataInitSubdivLevels(KtSurfaceData *data) KI_NOEXCEPT;
/* Builds and refines the quad tree; failures go to the root's facet-data state. */
KI_API KtStatus KvSurfaceDataSubdivide(KtSurfaceData *data) KI_NOEXCEPT;
/* Turns the tree into the facet data's polygons; 0. */
KI_API KtStatus KvSurfaceDataTesselate(KtSurfaceData *data) KI_NOEXCEPT;
/* Releases children, trees, loops, corners; the facet data's clean-up status. */
KI_API KtStatus KvSurfaceDataClean(KtSurfaceData *data) KI_NOEXCEPT;
KI_API void KvSurfaceDataChildClean(KtSurfaceData *data) KI_NOEXCEPT;
/* The facet data's property call-back: second derivatives (0x413) and the surface's own. */
KI_API KtStatus surface_data_prop(void *data, KtDouble t, KtSurfaceVertex *vertex, KtNat32 id,
                                  KtData *cell) KI_NOEXCEPT;

/* Convergence: the subdivision code of a quad of the tree under subdivision. */
KI_API KtNat8 converged_surface(KtQuad *quad, KtQuad *parent) KI_NOEXCEPT;
KI_API KtNat8 check_convergence(KtQuad *quad, KtSurfaceData *data, KtSurfaceVertex *const corners[4]) KI_NOEXCEPT;
KI_API KtNat8 check_aspect_ratio(KtSurfaceData *data, KtSurfaceVertex *const corners[4], KtNat8 code,
                                 KtDouble ratio) KI_NOEXCEPT;

/* Replaces whichever of the derivatives at (u, v) is degenerate. */
KI_API KtStatus KvSurfaceDataRecalcDerivs(KtSurfaceData *data, KtDouble u, KtDouble v, KtDouble du[3],
                                          KtDouble dv[3]) KI_NOEXCEPT;

/* The tessellation's index buffer: the main context's (KI_STATUS_BAD_ARGUMENT
   made twice or freed without one), and a worker copy's. */
KI_API KtStatus KvInitialiseTesselate(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateTesselate(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseTesselate(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateTesselate(KtFacetContext *thread) KI_NOEXCEPT;
/* The polygon call-backs (count, surface vertices, faceter context). */
KI_API void generate_normal_polygon(KtInt32 count, KtSurfaceVertex **vertices, KtFacetContext *context) KI_NOEXCEPT;
KI_API void generate_reflected_polygon(KtInt32 count, KtSurfaceVertex **vertices,
                                       KtFacetContext *context) KI_NOEXCEPT;
KI_API void generate_normal_polygon_ret(KtInt32 count, KtSurfaceVertex **vertices,
                                        KtFacetContext *context) KI_NOEXCEPT;
KI_API void generate_reflected_polygon_ret(KtInt32 count, KtSurfaceVertex **vertices,
                                           KtFacetContext *context) KI_NOEXCEPT;
/* Facets one face of a surface primitive into *facets (also when it failed
   part way: the caller destroys it); the facet-data state word, negative
   when failed. */
KI_API KtNat32 KvPrimFaceCreateFacets(void *face, KtPrim primitive, KtContents contents, void *view,
                                      KtTransform transform, KtUseableFacetRefinement *refinement,
                                      const KtDouble *output_range, KtNat32 facet_mode, KtNat32 sharing,
                                      KtNat32 bound_class, KtFacetInterruptFunc interrupt, KtPrim *facets) KI_NOEXCEPT;
/* Clears the facets' protection (0); destroy also destroys them. */
KI_API KtStatus KvPrimFaceCleanFacets(void *face, KtPrim facets) KI_NOEXCEPT;
KI_API KtStatus KvPrimFaceDestroyFacets(void *face, KtPrim facets) KI_NOEXCEPT;
/* The context's face-faceting record: KI_STATUS_BAD_ARGUMENT made twice or
   freed without one, KI_STATUS_NO_MEMORY; a worker copy's own. */
KI_API KtStatus KvInitialiseFacet(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateFacet(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeFacet(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseFacet(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateFacet(KtFacetContext *thread) KI_NOEXCEPT;
/* The sample probing the convergence tests ask (the sampling's own layer). */
KI_API KtInt32 KvRandomSurfaceConvergence(KtSurfaceData *data, KtSurfaceVertex *const corners[4],
                                          KtNat32 flags) KI_NOEXCEPT;
KI_API KtInt32 KvCalcSamplePoints(KtSurfaceData *data, KtSurfaceVertex *const corners[4],
                                  KtDouble points[][3]) KI_NOEXCEPT;
KI_API void KvCalcSamplePointsUVScales(KtSurfaceData *data, KtDouble *u_scale, KtDouble *v_scale) KI_NOEXCEPT;

KI_END_DECLS

#endif
