/*
** The faceter's silhouette refinement (module 13): vertices put where the
** facing cosine of the normal changes sign along quad edges and trimming
** segments, quads beside split silhouette edges refined, and leaves
** triangulated through their whole boundary chain. Works on the calling
** thread's section and vertex batch. Compiles alone as C.
*/
#ifndef KI_FACETER_SILHOUETTE_H
#define KI_FACETER_SILHOUETTE_H

#include "ki/faceter.h"
#include "ki/faceter_quads.h"
#include "ki/geomops_triangulate.h"

KI_BEGIN_DECLS

typedef struct KtSurfaceData KtSurfaceData;
/* (vertex count, surface vertices, the faceter context) per polygon. */
typedef void (*KtSilhouettePolygonFunc)(KtInt32 count, KtSurfaceVertex **vertices, KtFacetContext *context);

/* The vertex on the silhouette between a and b (facing opposite ways), or
   null; chord: its point on the chord from a to b. An end found on the
   silhouette gets class 3 instead. */
KI_API KtSurfaceVertex *surface_vertex_interp_at_silho(KtSurfaceData *surface_data, KtSurfaceVertex *a,
                                                       KtSurfaceVertex *b, KtInt32 chord) KI_NOEXCEPT;
/* The same on the section's surface data; for segments a new segment with the vertex as data. */
KI_API KtSurfaceVertex *KvSurfVertexInterpAtSilhouette(KtSurfaceVertex *a, KtSurfaceVertex *b) KI_NOEXCEPT;
KI_API KtSegment *KvSegVertexInterpAtSilhouette(KtSegment *a, KtSegment *b) KI_NOEXCEPT;
/* Puts silhouette points into the trimming loops, rings' closing segments included. */
KI_API KtStatus KvSplitSegmentLoopsAtSilhouettes(KtSurfaceData *surface_data) KI_NOEXCEPT;
KI_API KtInt32 KvSurfaceVertexIsAtSilhouette(KtSurfaceVertex *vertex) KI_NOEXCEPT;
/* Convergence: 16 plus the bits of split edges that cross or touch the silhouette. */
KI_API KtNat8 KvSurfVertexSilhoQuadConverged(KtQuad *quad, KtQuad *parent) KI_NOEXCEPT;
KI_API KtNat8 KvSegVertexSilhoQuadConverged(KtQuad *quad, KtQuad *parent) KI_NOEXCEPT;
/* Splits the leaf's south and west edges (and its boundary east and north ones) at the silhouette; 0. */
KI_API KtInt32 KvSurfVertexSplitSilhoQuadEdges(KtQuad *quad) KI_NOEXCEPT;
/* Refines an untrimmed tree at the silhouettes; the edge splitting's status. */
KI_API KtStatus KvRefineSurfaceAtSilhouettes(KtSurfaceData *surface_data) KI_NOEXCEPT;
/* The same on a trimmed tree (cell records kept through the subdivision). */
KI_API KtStatus KvRefineTrimmedSurfaceAtSilho(KtSurfaceData *surface_data) KI_NOEXCEPT;
/* Triangulates every leaf of an untrimmed tree through its boundary chain. */
KI_API KtStatus KvTesselateSilhouetteQuadRoot(KtQuad *root, KtInt32 mode, KtSilhouettePolygonFunc polygon) KI_NOEXCEPT;
KI_API KtInt32 KvTesselateSurfVertexSilhoQuad(KtQuad *quad) KI_NOEXCEPT;
/* One tile of a trimmed tree through a chain of copies of its boundary points; the triangulation's status. */
KI_API KtStatus KvTesselateSegVertexSilhoQuad(KtQuad *quad, KtSegmentEmitFunc triangle,
                                              KtSegmentFilterFunc test) KI_NOEXCEPT;

KI_END_DECLS

#endif
