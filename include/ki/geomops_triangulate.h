/*
** Triangulation in the geometric-operations module: two-dimensional
** segment loops and the polygons of polygon and mesh primitives.
**
** A segment loop is a closed counter-clockwise chain of points, each with
** the caller's pointer; its triangulation reports every triangle as the
** three pointers of its corners, counter-clockwise, and reports a point
** visited twice (the ends of a bridge to a hole) by one pointer.
** Segments and loops come from the calling thread's lists.
*/
#ifndef KI_GEOMOPS_TRIANGULATE_H
#define KI_GEOMOPS_TRIANGULATE_H

#include "ki/containers.h"
#include "ki/geomops.h"

KI_BEGIN_DECLS

/* Called with the user pointer of a segment being destroyed. */
typedef KtStatus (*KtSegmentUserFunc)(void *user);
/* Called with the three user pointers of each triangle; a failed status stops the triangulation. */
typedef KtStatus (*KtSegmentEmitFunc)(void *a, void *b, void *c);
/* Non-zero for a point at which the loop is cut first. */
typedef KtInt32 (*KtSegmentFilterFunc)(void *user);

/* A segment at point (two doubles) before next; null without memory. */
KI_API KtSegment *KiSegmentCreate(const KtDouble *point, void *user, KtSegment *next) KI_NOEXCEPT;
/* Calls destroy with the user pointer (both given), then frees the segment. */
KI_API KtStatus KiSegmentDestroy(KtSegment *segment, KtSegmentUserFunc destroy) KI_NOEXCEPT;
/* A loop of the segments first to last (KI_SEGMENT_LOOP_... flags); null without memory. */
KI_API KtSegmentLoop *KiSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, void *user) KI_NOEXCEPT;
/* Frees the loop and, unless it is KI_SEGMENT_LOOP_SHARED, its segments (destroy called for each). */
KI_API KtStatus KiSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentUserFunc destroy) KI_NOEXCEPT;
/* Triangulates a closed counter-clockwise loop, cutting it at the points filter marks first. */
KI_API KtStatus KiSegmentLoopTriangulate(KtSegmentLoop *loop, KtSegmentEmitFunc emit,
                                         KtSegmentFilterFunc filter) KI_NOEXCEPT;
/* The same in a mode: 0 lets a crossing at a shared end pass (polygons), 1 does not (callers). */
KI_API KtStatus KvTriangulateSegmentLoop(KtSegmentLoop *loop, KtNat32 mode, KtSegmentEmitFunc emit,
                                         KtSegmentFilterFunc filter) KI_NOEXCEPT;

/* Triangulation modes of KiPrimitiveTriangulate (KI_TRIANGULATE_...). */
#define KI_TRIANGULATE_ONLY 0u          /* triangles, then the refinement's edge swaps */
#define KI_TRIANGULATE_TO_COUNT 1u      /* and refine to the refinement's polygon count */
#define KI_TRIANGULATE_TO_LENGTH 2u     /* and refine to its maximum edge length */
#define KI_TRIANGULATE_BY_METHOD 3u     /* as the refinement's method says */

/* Replaces every polygon of a polygon or mesh primitive by triangles, in place. */
KI_API KtStatus KiPrimitiveTriangulate(KtPrim primitive, KtNat32 mode) KI_NOEXCEPT;
/* Runs the refinements of a circular list (at least two) over one kept mesh. */
KI_API KtStatus KiPrimitiveHierarchicalTriangulate(KtPrim primitive, struct _gref *refinements) KI_NOEXCEPT;

KI_END_DECLS

#endif
