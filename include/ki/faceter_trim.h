/*
** The faceter's trimming predicates (module 13): points against segment
** loops, loop nesting, orientation by turning angles, the kinds of a set
** of trimming loops, and the removal of spikes. Every comparison is
** tolerant (the precision tolerances, read at each use) except where a
** function says exact. Nothing here allocates but the cleaned copy of a
** loop with spikes. Loops and points belong to one thread at a time.
** Compiles alone as C.
*/
#ifndef KI_FACETER_TRIM_H
#define KI_FACETER_TRIM_H

#include "ki/faceter.h"
#include "ki/geomops_triangulate.h"

KI_BEGIN_DECLS

/* Loop flags of the trimming, beside those of faceter.h. */
#define KV_SEGMENT_LOOP_EXTERIOR 0x2u
#define KV_SEGMENT_LOOP_REPAIRED 0x4u
#define KV_SEGMENT_LOOP_BOX_BORDER 0x40u
/* Whole kinds: outer (ring, exterior, outer) and hole (ring, hole). */
#define KV_SEGMENT_LOOP_KIND_OUTER 0x00Bu
#define KV_SEGMENT_LOOP_KIND_HOLE 0x011u
/* The bits a new kind keeps of the old word. */
#define KV_SEGMENT_LOOP_KIND_KEEP 0x807u

/* Point classes of KvClassifyPointWrtSegments. */
#define KV_POINT_INSIDE 0
#define KV_POINT_ON 1
#define KV_POINT_OUTSIDE 2

/* 0: the spike at point may go; else it stays. */
typedef KtInt32 (*KtSegmentVetoFunc)(KtSegment *point, KtSegmentLoop *loop);

/* 1 when (u, v) lies strictly inside the loop; 0 outside or on it. */
KI_API KtInt32 KvPointInSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) KI_NOEXCEPT;
/* KV_POINT_INSIDE, KV_POINT_ON or KV_POINT_OUTSIDE. */
KI_API KtInt32 KvClassifyPointWrtSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) KI_NOEXCEPT;
/* How many other loops of the list contain the loop (judged by its first
   point not on each); -1 when every point lies on some other loop. */
KI_API KtInt32 KvGetClosedSegmentLoopDepth(const KtSegmentLoop *loop, const KtSegmentLoop *list) KI_NOEXCEPT;
/* Removes spikes; 1 when the loop changed or is degenerate. count and sum
   (corners and turn measures of the clean loop) are set when the walk ends. */
KI_API KtInt32 KvProcessDegenerateLoop(KtSegmentLoop *loop, KtSegmentVetoFunc veto, KtSegmentUserFunc free_data,
                                       KtInt32 *count, KtDouble *sum) KI_NOEXCEPT;
/* Sets a ring's kind from its turning angles; its points never change. */
KI_API void KvClassifySegmentLoop(KtSegmentLoop *loop) KI_NOEXCEPT;
/* Settles the kinds of a list of loops (linked by user); 0 when no loop
   could serve as reference. *reversed: the set runs the other way round. */
KI_API KtInt32 KvClassifyClosedSegmentLoops(KtSegmentLoop *list, KtInt32 *reversed) KI_NOEXCEPT;

/* 1 when a -> b -> c doubles back on itself at b. */
KI_API KtInt32 degenerate_segments(const KtSegment *a, const KtSegment *b, const KtSegment *c) KI_NOEXCEPT;
/* The first closed loop of the list that is no box border; *counter
   counts the box borders passed. */
KI_API KtSegmentLoop *get_next_closed_segment_loop(KtSegmentLoop *list, KtInt32 *counter) KI_NOEXCEPT;
/* The point of a ring whose next is its first. */
KI_API KtSegment *last_of_segments(const KtSegmentLoop *loop) KI_NOEXCEPT;
KI_API void set_last_segments(KtSegmentLoop *list) KI_NOEXCEPT;
/* The point of the loop whose next is p; null when none is. */
KI_API KtSegment *find_previous_segment(const KtSegmentLoop *loop, const KtSegment *p) KI_NOEXCEPT;
/* 1 when p, q, r turn clockwise at q. */
KI_API KtInt32 point_interior(const KtSegment *p, const KtSegment *q, const KtSegment *r) KI_NOEXCEPT;
/* 1 when p -> q -> r turns clockwise at q or goes straight on. */
KI_API KtInt32 local_min_or_max(const KtSegment *p, const KtSegment *q, const KtSegment *r) KI_NOEXCEPT;
/* 1 when x lies in the box (u min, u max, v min, v max) and inside the
   triangle a, b, (a.u, c.v); points carrying a's or b's data are out. */
KI_API KtInt32 point_in_triangle(const KtSegment *x, const KtDouble box[4], const KtSegment *a, const KtSegment *c,
                                 const KtSegment *b) KI_NOEXCEPT;

KI_END_DECLS

#endif
