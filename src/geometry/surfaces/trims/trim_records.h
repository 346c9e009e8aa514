// C++ only.
/*
** The polylines of trimming loops: curve segments (the vertices of one
** face edge's polyline, in curve-parameter order) and the curve-segment
** records of face edges (property 259, owning their vertices) and of
** primitive face loops (property 514, spanning their face edges' lists),
** and the point-in-loops test that reads them. Included through
** surfaces_private.h. Built and read on the thread that updates or facets
** the primitive; nothing here is shared between calls.
*/
#ifndef KV_SF_TRIM_RECORDS_H
#define KV_SF_TRIM_RECORDS_H

#include "ki/surfaces.h"

struct KtCurveSeg {
  KtDouble u, v;
  KtCurveSeg *next;  // the same face edge's next vertex; null at its last
  KtDouble t;        // the curve parameter of the point
};

struct KtCurveSegRecord {
  KtCurveSeg *first, *last;
  KtDouble u_min, u_max, v_min, v_max;
};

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

KtStatus KvInitialiseIntersectSegs() noexcept;
KtStatus KvPurgeIntersectSegs() noexcept;
KtStatus KvTerminateIntersectSegs() noexcept;

#endif
