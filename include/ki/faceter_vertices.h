/*
** The faceter's surface vertices (module 13): the points at which a face
** being faceted is sampled, with the normal, derivatives and screen
** position the faceting asks for, shared between coincident users by
** reference count and sharing link. Each context (the main record or a
** worker's copy) allocates from its own list; a batch ties the vertices
** made to one surface data, one level deep. Compiles alone as C.
*/
#ifndef KI_FACETER_VERTICES_H
#define KI_FACETER_VERTICES_H

#include "ki/faceter.h"

KI_BEGIN_DECLS

/* The surface data of the face being faceted (laid out in the module). */
typedef struct KtSurfaceData KtSurfaceData;

/* A batch on the calling context; KI_STATUS_BAD_ARGUMENT nested twice or ended without one. */
KI_API KtStatus KvSurfaceVerticesBegin(KtSurfaceData *surface_data) KI_NOEXCEPT;
KI_API KtStatus KvSurfaceVerticesEnd(void) KI_NOEXCEPT;

/* A vertex at (u, v) with one reference, unevaluated; null when none can be had. */
KI_API KtSurfaceVertex *KvSurfaceVertexAllocate(KtSurfaceData *surface_data, KtDouble u, KtDouble v) KI_NOEXCEPT;
/* Allocated and evaluated. */
KI_API KtSurfaceVertex *KvSurfaceVertexCreate(KtSurfaceData *surface_data, KtDouble u, KtDouble v) KI_NOEXCEPT;
/* Mode 0x1: the point is kept; 0x2: not projected. */
KI_API KtStatus KvSurfaceVertexEvaluate(KtSurfaceVertex *vertex, KtSurfaceData *surface_data,
                                        KtNat32 mode) KI_NOEXCEPT;
/* Drops one reference (destroying an unlinked output vertex first); the references left. */
KI_API KtInt32 KvSurfaceVertexDestroy(KtSurfaceVertex *vertex, KtPrim primitive, KtInt32 ring_link) KI_NOEXCEPT;
KI_API KtInt32 KvSurfaceVertexCalcVisibility(KtFacetView *view, KtSurfaceVertex *vertex) KI_NOEXCEPT;

/* Sharing: a shares b means b uses a's output vertex. */
KI_API void *KvSurfaceVertexShare(KtSurfaceVertex *a, KtSurfaceVertex *b) KI_NOEXCEPT;
KI_API KtInt32 KvSurfaceVertexNormalShare(KtSurfaceVertex *a, KtSurfaceVertex *b) KI_NOEXCEPT;
KI_API KtInt32 KvSurfaceVertexTestShare(KtSurfaceVertex *a, KtSurfaceVertex *b) KI_NOEXCEPT;
KI_API void *KvSegmentVertexShare(KtSegment *a, KtSegment *b) KI_NOEXCEPT;
KI_API KtInt32 KvSegmentVertexNormalShare(KtSegment *a, KtSegment *b) KI_NOEXCEPT;
KI_API KtInt32 KvSegmentVertexTestShare(KtSegment *a, KtSegment *b) KI_NOEXCEPT;

/* The ends of the open trimming chains (and the root quad's boundary,
   edges in mask) share the coincident vertices of other chains. */
KI_API void KvShareOpenSegmentVertexData(KtSurfaceData *surface_data, KtNat32 edge_mask) KI_NOEXCEPT;
/* Data call-backs of clean-up: a vertex's reference dropped against the
   primitive of the surface data being cleaned. */
KI_API KtStatus destroy_segment_surface_vertex(void *vertex) KI_NOEXCEPT;
KI_API void destroy_quad_surface_vertex(void *vertex) KI_NOEXCEPT;

/* Derived vertices, on the current batch's surface data. */
KI_API KtSurfaceVertex *KvSurfaceVertexInterpolate(KtSurfaceVertex *a, KtSurfaceVertex *b) KI_NOEXCEPT;
KI_API KtSurfaceVertex *KvSegmentVertexInterpolate(KtSegment *a, KtSegment *b, KtDouble t,
                                                   KtInt32 linear) KI_NOEXCEPT;
KI_API KtSurfaceVertex *KvSegmentVertexMirror(KtSegment *segment, KtDouble u, KtDouble v) KI_NOEXCEPT;
/* b takes a's vertex when their points coincide; 1 when merged. */
KI_API KtInt32 KvSegmentVertexMerge(KtSegment *a, KtSegment *b) KI_NOEXCEPT;

/* Replacement normals where the surface's normal or derivatives vanish. */
KI_API KtStatus KvSurfaceDataRecalcNormal(KtSurfaceData *surface_data, KtSurfaceVertex *vertex,
                                          KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KvSurfaceDataRecalcDerivNormal(KtSurfaceData *surface_data, KtSurfaceVertex *vertex,
                                               KtDouble normal[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
