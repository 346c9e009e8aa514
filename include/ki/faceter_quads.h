/*
** The faceter's quad trees (module 13): a surface's parameter rectangle
** refined into quads whose edges are shared with their neighbours, so a
** split made from one side is seen from the other. Corners carry points
** the caller owns; the caller's call-backs decide each quad's subdivision
** code and make the midpoints. Each tree is built, read and destroyed by
** the thread that made it. Compiles alone as C.
*/
#ifndef KI_FACETER_QUADS_H
#define KI_FACETER_QUADS_H

#include "ki/faceter_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct KtQuadVertex KtQuadVertex;
typedef struct KtQuadEdge KtQuadEdge;
typedef struct KtQuad KtQuad;
typedef struct KtQuadRoot KtQuadRoot;

/* Edges: 0 south, 1 east, 2 north, 3 west; corners 0 SW, 1 SE, 2 NE, 3 NW. */
#define KV_QUAD_SOUTH 0
#define KV_QUAD_EAST 1
#define KV_QUAD_NORTH 2
#define KV_QUAD_WEST 3

/* Subdivision codes: edge bits 0x1-0x8, 0x10 asks for a split. */
#define KV_QUAD_FINAL 0u     /* converged for good, never forced */
#define KV_QUAD_LEAF 16u     /* converged, may be forced later */
#define KV_QUAD_SPLIT_U 21u  /* west, east */
#define KV_QUAD_SPLIT_V 26u  /* south, north */
#define KV_QUAD_SPLIT_4 31u  /* south-west, south-east, north-east, north-west */

/* Root flags and periods. */
#define KV_QUAD_ROOT_RUNNING 0x400u
#define KV_QUAD_ROOT_RESPECT 0x800u
#define KV_QUAD_PERIODIC_U 0x1u
#define KV_QUAD_PERIODIC_V 0x2u

/* Levels above this are never made: a forced chain ends there. */
#define KV_QUAD_LEVEL_STOP 50

typedef KtNat8 (*KtQuadConvergedFunc)(KtQuad *quad, KtQuad *parent);
typedef void *(*KtQuadInterpolateFunc)(void *a, void *b);
typedef void (*KtQuadNotifyFunc)(KtQuad *quad, KtQuad **children, KtNat32 code);
typedef void (*KtQuadDestroyFunc)(void *data);

typedef struct KtQuadProcs {
  KtQuadConvergedFunc converged;
  KtQuadInterpolateFunc interpolate;
  KtQuadNotifyFunc notify;
} KtQuadProcs;

/* Records; null when no block is left. */
KI_API KtQuadVertex *KvQuadVertexCreate(void *point) KI_NOEXCEPT;
KI_API KtQuadEdge *KvQuadEdgeCreate(KtQuadVertex *start, KtQuadVertex *end, KtQuad *left, KtQuad *right) KI_NOEXCEPT;
KI_API KtQuad *KvQuadCreate(void) KI_NOEXCEPT;
/* A root quad over four corner points (SW, SE, NE, NW) with its root record. */
KI_API KtQuad *KvRootQuadCreate(void *const corners[4]) KI_NOEXCEPT;
/* Destroys a root's tree; points (not of shared vertices) and quad data go
   to the call-backs, which may be null. Other quads are left alone, and so
   are vertices, edges and quads made by their create calls outside the
   tree's own operations. */
KI_API void KvQuadDestroy(KtQuad *root, KtQuadDestroyFunc destroy_point, KtQuadDestroyFunc destroy_data) KI_NOEXCEPT;

/* Settings of a root. */
KI_API void KvSetQuadPeriod(KtQuad *root, KtNat32 period) KI_NOEXCEPT;
KI_API KtNat32 KvGetQuadPeriod(KtQuad *quad) KI_NOEXCEPT;
KI_API KtNat32 KvSetQuadCollapsedEdges(KtQuad *root, KtNat32 edges) KI_NOEXCEPT;
KI_API void KvSetQuadBoundaryRespect(KtQuad *root, KtInt32 on) KI_NOEXCEPT;
KI_API KtInt32 KvRespectQuadBoundaries(KtQuad *root) KI_NOEXCEPT;
KI_API const KtQuadProcs *KvQuadSetProcs(KtQuad *root, const KtQuadProcs *procs) KI_NOEXCEPT;
KI_API const KtQuadProcs *KvQuadGetProcs(KtQuad *root) KI_NOEXCEPT;
/* The root quad of the neighbouring tree across edge i (null clears). */
KI_API void KvSetQuadNeighbour(KtQuad *root, KtInt32 edge, KtQuad *neighbour) KI_NOEXCEPT;
KI_API void KvSetRootQuadData(KtQuad *quad, void *data) KI_NOEXCEPT;
KI_API void *KvGetRootQuadData(KtQuad *quad) KI_NOEXCEPT;
KI_API void KvSetQuadData(KtQuad *quad, void *data) KI_NOEXCEPT;
KI_API void *KvGetQuadData(KtQuad *quad) KI_NOEXCEPT;

/* Queries. */
KI_API KtQuad *KvGetRootQuad(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvRootQuad(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvLeafQuad(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvGetNumberOfQuadChildren(KtQuad *quad) KI_NOEXCEPT;  /* -1 for null */
KI_API KtQuad *KvGetQuadChild(KtQuad *quad, KtInt32 i) KI_NOEXCEPT;
KI_API KtNat32 KvGetQuadSubdivisionMethod(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvCurrentQuadLongitudinalLevel(KtQuad *quad) KI_NOEXCEPT; /* -2 for null */
KI_API KtInt32 KvCurrentQuadLatitudinalLevel(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvCurrentQuadLevel(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvRestrictedQuadSubdivision(void) KI_NOEXCEPT;
/* Edge i of the quad, looked up in its children when it was handed over. */
KI_API KtQuadEdge *KvQuadFindEdge(KtQuad *quad, KtInt32 i) KI_NOEXCEPT;
/* Halvings from ancestor down to edge; 0 for the same, -1 when not inside. */
KI_API KtInt32 KvRelativeQuadEdgeDepth(KtQuadEdge *edge, KtQuadEdge *ancestor) KI_NOEXCEPT;
/* An edge's halves (null when unsplit), ends and sides. */
KI_API KtQuadEdge *KvQuadEdgeHalf(KtQuadEdge *edge, KtInt32 second) KI_NOEXCEPT;
KI_API void *KvQuadEdgePoint(KtQuadEdge *edge, KtInt32 end) KI_NOEXCEPT;
KI_API KtQuad *KvQuadEdgeSide(KtQuadEdge *edge, KtInt32 right) KI_NOEXCEPT;

/* Splits an unsplit edge at a new vertex of point (halves with its sides); 1 when split. */
KI_API KtInt32 KvQuadEdgeSplitAt(KtQuadEdge *edge, void *point) KI_NOEXCEPT;
/* The vertex at an edge's start (0) or end (1). */
KI_API KtQuadVertex *KvQuadEdgeVertex(KtQuadEdge *edge, KtInt32 end) KI_NOEXCEPT;

/* (vertex, edge) -> non-zero to stop a walk at that edge. */
typedef KtInt32 (*KtQuadAcceptFunc)(KtQuadVertex *vertex, KtQuadEdge *edge);
/* The next leaf edge at vertex (an end of the leaf edge given) turning
   counter-clockwise or clockwise; with accept, the first it accepts. Null at
   the boundary (counter-clockwise: unless told to go on along it), or when
   the walk comes back. */
KI_API KtQuadEdge *KvQuadVertexGetNextCCWQuadEdge(KtQuadVertex *vertex, KtQuadEdge *edge, KtInt32 stop_at_boundary,
                                                  KtQuadAcceptFunc accept) KI_NOEXCEPT;
KI_API KtQuadEdge *KvQuadVertexGetNextCWQuadEdge(KtQuadVertex *vertex, KtQuadEdge *edge, KtInt32 flag,
                                                 KtQuadAcceptFunc accept) KI_NOEXCEPT;

/* Subdivides the tree: 1 when it ran, 0 for null or while one runs here. */
KI_API KtInt32 KvSubdivideQuad(KtQuad *root, KtInt32 restriction, KtInt32 depth, KtQuadConvergedFunc converged,
                               KtQuadInterpolateFunc interpolate, KtQuadNotifyFunc notify) KI_NOEXCEPT;
/* Aligns the edges in mask with the neighbouring trees': 0x1 an edge was
   split, 0x2 a quad was subdivided. */
KI_API KtNat32 KvQuadAlignEdges(KtQuad *root, KtNat32 mask, KtInt32 restriction, KtQuadInterpolateFunc interpolate,
                                KtQuadNotifyFunc notify) KI_NOEXCEPT;

/* ---- Reading and finishing a tree ---- */
/* (quad) -> a status; bit 0x2 (leaves) or any non-zero (all quads) stops. */
typedef KtInt32 (*KtQuadApplyFunc)(KtQuad *quad);
/* (point, edge bit) -> a point to put in its place, or null. */
typedef void *(*KtQuadVertexFunc)(void *point, KtNat32 edge_bit);
/* (a, b) -> the point both vertices are to carry, or null to leave them. */
typedef void *(*KtQuadShareFunc)(void *a, void *b);
typedef void (*KtQuadShareNotifyFunc)(void *a, void *b);
/* (vertex count, points, the faceter context) once per polygon. */
typedef void (*KtQuadEmitFunc)(KtInt32 count, void **points, void *context);

/* Corner points 0-3 into out; answers corner 3's. */
KI_API void *KvGetQuadCorners(KtQuad *quad, void *out[4]) KI_NOEXCEPT;
/* Each edge's midpoint (null when unsplit); the number found, -1 for null. */
KI_API KtInt32 KvGetQuadMidVertices(KtQuad *quad, void *out[4]) KI_NOEXCEPT;
/* The points along edge i, each once, at most *count (at least 1); the
   number listed, also into *count (-2 for a bad index, -1 for null: 0). */
KI_API KtInt32 KvGetQuadEdgeVertices(KtQuad *quad, KtInt32 i, KtInt32 *count, void **out) KI_NOEXCEPT;
KI_API KtInt32 KvBoundaryQuad(KtQuad *quad) KI_NOEXCEPT;
KI_API KtInt32 KvQuadBoundaryEdge(KtQuad *quad, KtInt32 i) KI_NOEXCEPT;
KI_API KtNat32 KvFindBoundaryEdges(KtQuad *quad) KI_NOEXCEPT;
KI_API KtQuad *KvCurrentQuad(void) KI_NOEXCEPT;
KI_API KtQuad *KvGetNeighbouringQuad(void) KI_NOEXCEPT;
KI_API KtInt32 KvApplyToQuad(KtQuad *root, KtQuadApplyFunc function, KtInt32 leaves_only) KI_NOEXCEPT;
KI_API void KvApplyToQuadVertices(KtQuad *quad, KtQuadVertexFunc function) KI_NOEXCEPT;
KI_API void KvApplyToQuadEdgeVertices(KtQuad *quad, KtNat32 mask, KtQuadVertexFunc function) KI_NOEXCEPT;
/* The two sides of a periodic root's seams carry the same points. */
KI_API void KvShareQuadEdges(KtQuad *root, KtQuadShareFunc share) KI_NOEXCEPT;
/* The same with the neighbouring trees of the edges in mask; 0 when split
   trees differ (after the pairs walked) or nothing to do, else 1. */
KI_API KtInt32 KvQuadShareEdges(KtQuad *root, KtNat32 mask, KtQuadShareNotifyFunc notify,
                                KtQuadShareFunc share) KI_NOEXCEPT;
/* Every vertex along the edges in mask takes one point (poles). */
KI_API void KvCollapseQuadEdges(KtQuad *quad, KtNat32 mask, KtQuadShareFunc share) KI_NOEXCEPT;
/* Polygons of a leaf (modes 0-2: one 4-8-gon; 3: triangles; 4: triangles
   and quads), counter-clockwise; of every leaf of a tree. */
KI_API void KvTesselateRestrictedLeafQuad(KtQuad *leaf, KtInt32 mode, KtQuadEmitFunc emit) KI_NOEXCEPT;
KI_API void KvTesselateQuad(KtQuad *root, KtInt32 mode, KtQuadEmitFunc emit) KI_NOEXCEPT;

KI_END_DECLS

#endif
