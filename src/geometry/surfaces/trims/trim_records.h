// C++ only.
/*
** The polylines of trimming loops: curve segments (the vertices of one
** face edge's polyline, in curve-parameter order) and the curve-segment
** records of face edges (property 259, owning their vertices) and of
** primitive face loops (property 514, spanning their face edges' lists),
** and the point-in-loops test that reads them. Included through
** surfaces_private.h. Built on the thread that updates or facets the
** primitive; read by any thread (a loop's kept crossing index is published
** once, atomically).
*/
#ifndef KV_SF_TRIM_RECORDS_H
#define KV_SF_TRIM_RECORDS_H

#include "ki/surfaces.h"

struct KtCurveSeg {
  KtDouble u, v;
  KtCurveSeg *next;  // the same face edge's next vertex; null at its last
  KtDouble t;        // the curve parameter of the point
};

struct KvSfLoopIndex;    // point_in_loops.cpp
struct KtCurveSegRecord {
  KtCurveSeg *first, *last;
  KtDouble u_min, u_max, v_min, v_max;
  KvSfLoopIndex *index;  // a loop's only: made by the first point query, dropped with the polylines
};

// One meeting of a face edge with an iso-parameter line. Position codes:
// 1 below, 2 above, 4 on the line, 12 no stretch (the interval's end).
struct KtIntersection {
  KtDouble t;
  KtIntersection *next;  // in walk order
  KtNat8 before, after;  // the codes of the stretches just before and after t
};
constexpr KtNat32 kKvSfBelow = 1, kKvSfAbove = 2, kKvSfOnLine = 4, kKvSfNoStretch = 12;

// The meetings of the stretch t0..t1 of a face edge (its primitive face
// edge's polyline) with the line where coordinate k (0 u, 1 v) equals c:
// 4 and the records from t0 towards t1 (*list, *count; the caller's, for
// KvFaceEdgeIntDataDestroy), else the side 1 or 2 of the whole stretch.
// 0 when the face edge has no polyline.
KI_API KtNat32 KvFaceEdgeIsoParamIntersections(KtPrim primitive, KtFaceEdge *edge, KtDouble t0, KtDouble t1,
                                               KtDouble c, KtNat32 k, KtNat32 *count,
                                               KtIntersection **list) noexcept;
KI_API void KvFaceEdgeIntDataDestroy(KtIntersection *list) noexcept;
// One meeting of a loop with the line: the face edge's record and that face edge.
struct KtLoopIntersection {
  KtIntersection *record;
  KtFaceEdge *edge, *previous;
  KtLoopIntersection *next;  // in walk order
};
// The same for every face edge of a loop in walk order: the count of all,
// 4 with the records (*list, the caller's, for KvFaceLoopIntDataDestroy)
// when any face edge meets the line, else the last face edge's answer.
KI_API KtNat32 KvFaceLoopIsoParamIntersections(KtPrim primitive, KtFaceLoop *loop, KtDouble c, KtNat32 k,
                                               KtNat32 *count, KtLoopIntersection **list) noexcept;
KI_API void KvFaceLoopIntDataDestroy(KtLoopIntersection *list) noexcept;
// The side of a loop from its polyline's bounds: 1, 2, or 4 when it reaches the line.
KI_API KtNat32 KvFaceLoopIsoParamClassify(KtPrim primitive, KtFaceLoop *loop, KtDouble c, KtNat32 k) noexcept;
// The side given to a stretch of a face edge that runs along the line.
KI_API KtNat32 KvFaceEdgeClassifyOnSegment(KtFaceEdge *edge, KtDouble ta, KtDouble tb, KtNat32 k) noexcept;

// Builds the segments of every face edge of a primitive face loop and the
// loop's record (*out, also after each face edge); 0x40000012 for a null
// loop or out, 0x40000006 without a record. A curve that will not settle
// stops at the depth limit, keeping what it has, with KI_STATUS_DEGENERATE.
KI_API KtStatus KvPrimFaceLoopIntersectBegin(KtPrim primitive, KtFaceLoop *loop, const KtDouble box[4],
                                             KtCurveSegRecord **out) noexcept;
// Releases what Begin built and clears the properties that held it; 0.
KI_API KtStatus KvPrimFaceLoopIntersectEnd(KtPrim primitive, KtFaceLoop *loop) noexcept;
// The loop's record (property 514), built on first use; null without one.
KI_API KtCurveSegRecord *kv_sf_loop_segments(KtPrim primitive, KtFaceLoop *loop, KtStatus *status) noexcept;
// A face edge's record (property 259), or null.
KI_API KtCurveSegRecord *kv_sf_edge_segments(KtPrim primitive, KtFaceEdge *edge) noexcept;

// 0 when the point lies inside the trimmed region of the face (or of the
// loops reached from a primitive face loop), 1 outside. The loops' records
// must exist (kv_sf_loop_segments).
KI_API KtNat32 KvPointInFaceLoops(KtPrim primitive, KtTopologyEntity *loop_or_face, const KtDouble point[2]) noexcept;
// The same by walking every polyline vertex and scanning every crossing,
// without the kept index: what the index must answer.
KI_API KtNat32 kv_sf_point_in_loops_walked(KtPrim primitive, KtTopologyEntity *loop_or_face,
                                           const KtDouble point[2]) noexcept;
// Drops a loop record's kept index (before its polylines change or go).
void kv_sf_loop_index_drop(KtCurveSegRecord *record) noexcept;
// The kept indices' registry, made at initialise and ended (with every
// index still kept) at terminate.
KtStatus kv_sf_loop_indexes_begin() noexcept;
void kv_sf_loop_indexes_end() noexcept;

// Cuts every loop of cell a along the line where coordinate k equals c and
// gives the pieces to a and b (b's loops are replaced); 0 or a failure.
KI_API KtStatus KvFaceLoopSplit(KtPrim primitive, KtFace *a, KtFace *b, KtDouble c, KtNat32 k) noexcept;
// Distributes the face's loops over its sub-face grid, marking the empty
// cells outside the trimmed region; 0 or a failure.
KI_API KtStatus KvPrimFaceSplitFaceLoops(KtPrim primitive, KtPrimFace *face, KtNat32 nu, const KtDouble *u,
                                         KtNat32 nv, const KtDouble *v) noexcept;

KtStatus KvInitialiseIntersectSegs() noexcept;
KtStatus KvPurgeIntersectSegs() noexcept;
KtStatus KvTerminateIntersectSegs() noexcept;

#endif
