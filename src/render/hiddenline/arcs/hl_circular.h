/*
** The circular store's operations: filing vectors of one circle under an
** arc record, chaining them round the circle into arcs and full circles,
** and the output that groups, cuts and stacks the arcs before drawing
** each stack once. Runs on the thread of the module's execution; the
** store is the one in KtHLVars. C++ only.
*/
#ifndef KV_HL_CIRCULAR_H
#define KV_HL_CIRCULAR_H

#include <cmath>

#include "render/hiddenline/hl_private.h"

struct KvHLOutput;

KI_API KtStatus kv_hl_init_circular() noexcept;   // 2 when initialised, KI_STATUS_NO_MEMORY
KI_API KtStatus kv_hl_term_circular() noexcept;   // 2 when not initialised
KI_API KtStatus kv_hl_clean_circular() noexcept;  // 0 when not initialised
KI_API KtStatus kv_hl_reset_circular() noexcept;
// Files v under the arc of its primitive and user word on that circle.
// 0 (v taken, or destroyed when too short), 2 when not initialised,
// KI_STATUS_NO_MEMORY: v left to the caller.
KI_API KtStatus kv_hl_add_circular(KtHLVector *v, const KtFloat centre[4], KtDouble radius) noexcept;
// The counter-clockwise angle of p round c, in (0, 2π] (0 on the centre).
KI_API KtDouble hl_point_angle(const KtFloat *centre, const KtFloat *point, KtDouble radius) noexcept;
// Builds the arc's chain from its members; leftovers go to a new arc
// behind it.
KI_API void hl_build_arc(KtHLCircle *arc) noexcept;
void hl_empty_circle_vectors(KtHLCircle *arc) noexcept;
void hl_free_arc(KtHLCircle *arc) noexcept;
// The vector's point at end (0 start, 1 end) and the chain's ends.
inline KtFloat *hl_end(KtHLVector *v, int end) noexcept { return end ? v->end : v->start; }
inline const KtFloat *hl_end(const KtHLVector *v, int end) noexcept { return end ? v->end : v->start; }
// 1 when the chained vector runs from start to end.
inline int hl_forward(const KtHLVector *v) noexcept { return (v->flags & 0x800u) ? 0 : 1; }
// Pair tests through the call-backs or their defaults.
KtInt32 hl_check_connect(const KtHLDrivingEdge *chain, const KtHLDrivingEdge *candidate) noexcept;

// ---- output ----
KI_API int hl_interval_internal(const KtHLCircle *arc, KtDouble *out, KtDouble angle, KtDouble theta) noexcept;
KI_API int hl_arc_common_interval(const KtHLCircle *j, const KtHLCircle *k, KtDouble *s1, KtDouble theta,
                                  KtDouble *e1, KtDouble *s2, KtDouble *e2) noexcept;
KI_API int hl_match_circle(const KtHLCircle *j, const KtHLCircle *k, KtDouble *s1, KtDouble theta, KtDouble *e1,
                           KtDouble *s2, KtDouble *e2) noexcept;
KI_API int hl_divide_circle(KtHLCircle *arc, KtHLCircle **pieces, KtDouble a, KtDouble b, KtDouble theta) noexcept;
// Centres within the tolerance in x and y, radii closer than it.
bool hl_circles_agree(const KtHLCircle *a, const KtHLCircle *b) noexcept;
inline bool hl_length_equal(double a, double b, double tolerance) noexcept { return std::fabs(a - b) < tolerance; }
// The arc's identity with its end point `end` first (flags as they are).
void hl_circle_drvedge(KtHLDrivingEdge &d, const KtHLCircle *arc, int end) noexcept;
int hl_circle_priority(const KtHLCircle *a, const KtHLCircle *b) noexcept;
KI_API int hl_intervals_add(const KtHLCircle *j, const KtHLCircle *k, int *j_end, KtDouble theta, int *k_end,
                            KtDouble *s, KtDouble *e) noexcept;
int hl_connect_stacks(const KtHLCircle *a, int a_end, int b_end, const KtHLCircle *b) noexcept;
KI_API int hl_intersect_interval(const KtHLCircle *arc, KtDouble *angle, KtDouble tolerance) noexcept;
// Cuts every arc of the stack at the angle; the new stack holds the parts
// after it (upper 0) or before it (upper 1); null when none can be had.
KtHLCircleStack *hl_divide_stack(KtHLCircleStack *stack, int upper, KtDouble angle) noexcept;
// Pulls the end of a nearby grid line onto end e of the arc v stands for:
// 1 when one moved or none had to, 0 when none qualified.
KI_API int kv_hl_check_circle_arc(KtHLVector *v, int e) noexcept;
int hl_find_chain(const KtHLCircle *arc, int end) noexcept;
// Merges, marks, orders and joins the stacks, closes nearly full circles,
// pulls line ends onto arc ends and cuts arcs at crossings; 0.
KtStatus hl_check_stacks(KtHLCircleStack **stacks, KtDouble t) noexcept;
// Builds, groups, cuts and stacks the arcs, and draws each stack once;
// the store ends empty.
KI_API KtStatus kv_hl_output_circular(KvHLOutput &out) noexcept;

#endif
