/*
** The faceter's trimming (module 13): points against segment loops, loop
** nesting, orientation by turning angles, the kinds of a set of trimming
** loops and the removal of spikes; loops cut by quad-tree cells and the
** mirror points of closed surfaces; the monotone decomposition of a
** cell's rings. Every comparison is tolerant (the precision tolerances,
** read at each use) except where a function says exact. The predicates
** allocate nothing (but the cleaned copy of a loop with spikes); the cut
** and the decomposition make only the points and records they output,
** sharing and relinking the loops' own points, so a loop belongs to one
** thread at a time. Compiles alone as C.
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

/* ---- Cutting loops by cells (a cell is a box: u min, u max, v min, v max) ---- */

/* Side codes: on (tolerantly on the side's line) or out (beyond it). */
#define KV_CELL_SIDE_U_MIN 0x1u
#define KV_CELL_SIDE_U_MAX 0x2u
#define KV_CELL_SIDE_V_MIN 0x4u
#define KV_CELL_SIDE_V_MAX 0x8u

/* The vertex data of a new point at a + t (b - a); flag: the caller's
   interpolation switch, 0 for a box border. */
typedef KtSurfaceVertex *(*KtSegmentInterpolateFunc)(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 flag);
/* The vertex data of a mirror point (u, v) of source. */
typedef KtSurfaceVertex *(*KtSegmentMirrorFunc)(KtSegment *source, KtDouble u, KtDouble v);

/* Both side codes of a point; 1 when it lies on the box's border. */
KI_API KtInt32 point_cell_codes(const KtDouble box[4], const KtSegment *point, KtNat32 *on, KtNat32 *out) KI_NOEXCEPT;
KI_API KtNat32 point_on_class(const KtDouble box[4], const KtSegment *point) KI_NOEXCEPT;
/* Slab clip of (ua, va) -> (ub, vb): 1 with [*t_in, *t_out] inside the box,
   0 when rejected (never with no_reject). *touch: on entry whether one
   point of contact is accepted, on return whether it is one point. */
KI_API KtInt32 KvSegmentCellIntersection(KtDouble ua, KtDouble va, KtDouble ub, KtDouble vb, const KtDouble box[4],
                                         KtInt32 no_reject, KtDouble *t_in, KtDouble *t_out,
                                         KtInt32 *touch) KI_NOEXCEPT;
/* Where a -> b enters (mode 1) or leaves (0) the box: a, b or a new point after a. */
KI_API KtSegment *insert_intersection_segment(KtSegment *a, KtSegment *b, const KtDouble box[4], KtInt32 mode,
                                              const KtSegmentLoop *loop, KtInt32 flag,
                                              KtSegmentInterpolateFunc interpolate) KI_NOEXCEPT;
/* The run flag of point p between a and n (either may be null). */
KI_API KtInt32 point_in_cell(const KtSegment *a, const KtSegment *p, const KtSegment *n, const KtDouble box[4],
                             KtInt32 *cross, KtInt32 *touch, KtInt32 *position) KI_NOEXCEPT;
/* 1 when the box's centre lies strictly left of p -> q. */
KI_API KtInt32 centre_in(const KtDouble box[4], const KtSegment *p, const KtSegment *q) KI_NOEXCEPT;
/* Puts the pieces of the loop inside the box in front of *out (shared
   points; border points inserted into the loop's chain); 1 when any. */
KI_API KtInt32 KvClassifyCellWrtSegments(const KtDouble box[4], KtSegmentLoop *loop,
                                         KtSegmentInterpolateFunc interpolate, KtSegmentLoop **out, KtInt32 keep,
                                         KtInt32 flag) KI_NOEXCEPT;
/* Single-point mirror loops, for a surface closed in u or v, in front of *out. */
KI_API void KvGenerateMirrorSegmentLoops(const KtDouble box[4], KtInt32 closed_u, KtInt32 closed_v,
                                         const KtSegmentLoop *list, KtSegmentMirrorFunc mirror,
                                         KtSegmentLoop **out) KI_NOEXCEPT;
KI_API void mirror_segment(KtSegment *point, const KtDouble box[4], KtNat32 code, KtSegmentMirrorFunc mirror,
                           KtSegmentLoop **list) KI_NOEXCEPT;

/* ---- Monotone regions ---- */

/* Cuts the rings of the list (outer counter-clockwise, holes clockwise)
   along axis c (1: v) at every reflex extreme, so that each region is
   monotone; s is the other axis. The new list, every loop's last set. */
KI_API KtSegmentLoop *KvConvertToMonotoneRegions(KtSegmentLoop *list, KtInt32 c, KtInt32 s,
                                                 KtSegmentInterpolateFunc interpolate) KI_NOEXCEPT;
/* The far end of the cut from p along c (dir 1: towards larger c); null
   with *pred null when nothing was hit. */
KI_API KtSegment *find_intersection(KtSegment *p, KtSegmentLoop *loop, KtSegmentLoop *list, KtInt32 c, KtInt32 s,
                                    KtInt32 dir, KtSegmentInterpolateFunc interpolate, KtSegmentLoop **target_loop,
                                    KtSegment **pred, KtInt32 *vertex_flag, KtInt32 *level_flag) KI_NOEXCEPT;
/* Puts the runs of the loop through the triangle (p, b, (p.u, i.v)) in
   front of *out as shared pieces; 1 when any. */
KI_API KtInt32 classify_triangle_wrt_segments(const KtDouble box[4], const KtSegment *p, const KtSegment *i,
                                              const KtSegment *b, KtSegmentLoop *loop,
                                              KtSegmentLoop **out) KI_NOEXCEPT;

KI_END_DECLS

#endif
