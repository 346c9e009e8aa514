// C++ only.
/*
** Surface connection: the records of the connect component (sampled
** points, candidates, sliver pairs), the component's state, the state of
** one run, and the operations its files share. Included by the files of
** src/geometry/surfaces/connect/ only.
**
** Everything here runs on the calling thread, one run at a time. The
** settings stay in KtSurfVars; a run copies them into its own record and
** lowers only its copy of the tolerance for the coarse passes, so a run
** always leaves the settings as it found them. The sticky interrupt and
** the trial direction outlive a run and live in the component. Each
** member's bounds, transform and face are read once per run into its
** member record, and a face edge's data through the surface-object calls,
** so no byte offsets into run-time record layouts are cached here.
*/
#ifndef KV_SF_CONNECT_PRIVATE_H
#define KV_SF_CONNECT_PRIVATE_H

#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/handles.h"
#include "ki/transform_calls.h"

// Diagnostic of the statistics: the share of connected face edges in percent.
constexpr KtInt32 kKvSfMsgConnectStats = 825;

// Quality bits.
constexpr KtBitfield kKvConnLevel = 0x0F, kKvConnTwoCoarse = 0x02, kKvConnListQ0 = 0x04, kKvConnFiner = 0x08,
                     kKvConnListMode = 0x10, kKvConnWideSlivers = 0x20, kKvConnNoSelf = 0x40,
                     kKvConnNoTangentSplit = 0x80;
constexpr KtStatus kKvConnInterrupted = 0x40;  // the driver's interrupt bit
constexpr float kKvConnBoundsMargin = 0.00001f;

struct KtConnectionPoint {
  KtDouble x, y, z;
  KtDouble parameter;
  KtConnectionPoint *previous, *next;
};

struct KtConnectionCandidate {
  KtPrim partner_primitive;
  KtFaceEdge *partner;
  KtConnectionCandidate *next;
  KtTransform partner_transform;
  KtDouble length;
  KtDouble tolerance;
};

struct KtSliverPair {
  KtFaceEdge *first, *second;
  KtSliverPair *next;
};

// The component, from the module's initialise to its terminate.
struct KvSfConnect {
  KtFreeList point_list, candidate_list, sliver_list;
  KtSurfContents *base_contents;
  KtNat32 interrupted;      // sticky until the next run
  KtNat32 trial_direction;  // 1 same, 2 opposite, of the last trial join
  KtNat32 use_sweep;        // 1: the pairwise passes filter pairs by a sweep on x
  decltype(&KiTransformDoublePoint) transform_point;
  decltype(&KiTransformBounds) transform_bounds;
  KtStatus (*check_interrupt)(KtDriver driver) noexcept;  // the imaging module's, by its number
};

// One surface primitive of a run, as the passes see it.
struct KvSfConnMember {
  KtPrim primitive;
  KtTransform transform;
  KtPrimFace *face;
  KtBounds saved;  // the bounds before the run, put back exactly at its end
  KtBounds world;  // what the comparisons use
  KtNat32 changed;
};

// The working state of one run: its copy of the settings and the join's bookkeeping.
struct KvSfConnRun {
  KtDouble tolerance, tolerance_squared, half_tolerance_squared;
  KtDouble actual_tolerance;
  KtDouble min_length;
  KtBitfield quality;
  KtBoolean multi_link;
  KtFaceEdge *first_remainder, *second_remainder;
  KtFaceEdge *first_piece;
  KtNat32 piece_count, links_made;
  KtConnectionCandidate *candidates;  // circular; the head
  std::vector<KvSfConnMember> members;

  void set_tolerance(KtDouble t) noexcept {
    tolerance = t;
    tolerance_squared = t * t;
    half_tolerance_squared = 0.5 * tolerance_squared;
  }
  void reset_join() noexcept {
    first_remainder = second_remainder = first_piece = nullptr;
    piece_count = links_made = 0;
  }
};

// The component and the run now going (null between runs).
KI_API KvSfConnect *kv_sf_connect() noexcept;  // exported for tests
KvSfConnRun *kv_sf_conn_run() noexcept;
// Starts a run from the settings (fetching the call-backs); ends it.
KvSfConnRun *kv_sf_conn_begin() noexcept;
void kv_sf_conn_end() noexcept;
// The sticky interrupt: asks the driver while it is clear; nonzero once set.
KtNat32 check_interrupt() noexcept;

// ---- a face edge's connection data (surface properties 257, 258, 260; 513 for loops) ----

struct KvSfEdgeData {
  KtBounds *bounds;
  KtDouble *arc_length;
  KtConnectionPoint **points;
};
// The data of a face edge of the primitive, its record made on demand; false without one.
bool kv_sf_edge_data(KtPrim p, KtFaceEdge *f, KvSfEdgeData *out) noexcept;
KtBounds *kv_sf_loop_bounds(KtPrim p, KtFaceLoop *l) noexcept;
// Frees the face edge's points and marks its arc length unmeasured.
void kv_sf_edge_forget(KtPrim p, KtFaceEdge *f) noexcept;
// The face edge's data, sampled when not measured; false when it cannot be had.
bool kv_sf_edge_sampled(KtPrim p, KtFaceEdge *f, KtTransform tr, KvSfEdgeData *out, KtStatus *status) noexcept;

// ---- geometry ----

bool kv_sf_bounds_overlap(const KtBounds &a, const KtBounds &b) noexcept;
KtBounds *kv_sf_prim_bounds(KtPrim p) noexcept;
KtTransform kv_sf_prim_transform(KtPrim p) noexcept;
bool kv_sf_is_surface(KtPrim p) noexcept;
// A point of the face edge's curve, in world space when tr is given.
KtStatus kv_sf_edge_point(KtFaceEdge *f, KtDouble t, KtTransform tr, KtDouble out[3]) noexcept;
inline const KtDouble *kv_sf_xyz(const KtConnectionPoint *p) noexcept { return &p->x; }
// Whether a face edge has companions other than itself.
inline bool kv_sf_has_companions(KtFaceEdge *f) noexcept { return KvFaceEdgeNumberOfCompanions(f) > 1; }
inline bool kv_sf_free_edge(KtFaceEdge *f) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  return (r && r->multi_link) || !kv_sf_has_companions(f);
}

// The face edges of a loop in walk order. The next one is taken before fn
// runs: fn may split the face edge and deals with its pieces itself.
template <class F>
KtStatus kv_sf_each_edge(KtFaceLoop *l, F fn) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtFaceEdge *f = kv_get_first_face_edge(l);
  for (long n = 0; f && n < kKvSfMaxWalk; ++n) {
    KtFaceEdge *next = f == kv_get_last_face_edge(l) ? nullptr : kv_get_next_face_edge(f);
    status |= fn(f);
    if (KI_FAILED(status) && (status & KI_SEVERITY_ERROR)) break;
    f = next;
  }
  return status;
}
template <class F>
KtStatus kv_sf_each_loop(KtPrimFace *face, F fn) noexcept {
  KtStatus status = KI_STATUS_OK;
  long n = 0;
  for (KtFaceLoop *l = face ? face->loops : nullptr; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    status |= fn(l);
    if (KI_FAILED(status) && (status & KI_SEVERITY_ERROR)) break;
    if (l->next == face->loops) break;
  }
  return status;
}

// ---- predicates ----

KtNat32 sf_point_near_edge(const KtDouble p[3], const KtDouble a[3], const KtDouble b[3]) noexcept;
KtInt32 sf_point_on_infront_behind_edge(const KtDouble p[3], const KtDouble a[3], const KtDouble b[3],
                                        KtDouble *distance, KtDouble *length) noexcept;
KtNat32 sf_face_loops_overlap(KtPrim p1, KtFaceLoop *l1, KtPrim p2, KtFaceLoop *l2) noexcept;
KtNat32 sf_check_deriv_discontinuity(KtCurve *curve, KtDouble a, KtDouble b) noexcept;

// ---- sampling (sampling.cpp) ----

KtStatus KvFaceEdgeArcLengthPoints(KtFaceEdge *f, KtTransform tr, KtConnectionPoint **first, KtBounds *bounds,
                                   KtDouble *arc_length) noexcept;
KtStatus insert_curve_point(KtConnectionPoint *before, KtConnectionPoint *after, KtFaceEdge *f, KtDouble t,
                            KtTransform tr) noexcept;
KtNat32 reset_feptsprops(KtPrim p, KtFaceEdge *f, KtConnectionPoint *first) noexcept;
void kv_sf_free_points(KtConnectionPoint *first) noexcept;
KtStatus KvPrimitiveSetConnectData(KtPrim p, KtFaceLoop *first, KtTransform tr) noexcept;
KtStatus KvFaceEdgeBothEndsSame(const KtConnectionPoint *a, const KtConnectionPoint *b, KtNat32 *code) noexcept;
KtNat32 KvFaceEdgeCompareTouchingEdges(const KtConnectionPoint *a, const KtConnectionPoint *b, KtNat32 *code) noexcept;
// Splits f at t: *f keeps the first part (a new sub-edge for an unsplit
// primitive face edge), *second the rest; both parts are sampled anew when next used.
KtStatus sf_sard(KtPrim p, KtFaceEdge **second, KtFaceEdge **f, KtDouble t) noexcept;

// ---- pair test and join (pair_test.cpp, join.cpp) ----

// The parameter rules of the join.
bool kv_sf_same_parameter(KtDouble a, KtDouble b) noexcept;
bool kv_sf_inside(KtFaceEdge *f, KtDouble t) noexcept;

struct KvSfStretch {
  KtFaceEdge *partner;
  KtInt32 first_start, first_end;      // indices into the first face edge's points
  KtInt32 partner_start, partner_end;  // indices into the partner's points
  KtNat32 opposite;
  KtNat32 joined;
  KtTransform first_transform, partner_transform;
  KtNat32 join;
  KtFaceEdge *next_piece;
};
using KvSfPolyline = std::vector<KtConnectionPoint *>;
KvSfPolyline kv_sf_polyline(KtConnectionPoint *first) noexcept;

KtStatus sf_internal_join_faceedges(KtPrim p1, KtFaceEdge *f1, const KvSfPolyline &a, KtPrim p2,
                                    const KvSfPolyline &b, KvSfStretch *s) noexcept;
KtStatus KvFaceEdgeConnect(KtPrim p1, KtFaceEdge *f1, KtTransform t1, KtPrim p2, KtFaceEdge *f2, KtTransform t2,
                           KtNat32 *result, KtNat32 join) noexcept;
KtStatus KvFaceEdgeCheckDisconnEdges(KtPrim p1, KtFaceEdge *f1, KtPrim p2, KtFaceEdge *f2, KtTransform t1,
                                     KtTransform t2, KtNat32 *joined, KtNat32 join, KtNat32 trial) noexcept;
KtStatus kv_sf_add_candidate(KtPrim p2, KtFaceEdge *f2, KtTransform t2, KtDouble length) noexcept;
void kv_sf_clear_candidates() noexcept;

// ---- loops, lists and clean-up (pairing.cpp) ----

KtStatus KvFaceEdgeCompareFaceLoops(KtPrim p1, KtFaceLoop *l1, KtTransform t1, KtPrim p2, KtFaceLoop *l2,
                                    KtTransform t2) noexcept;
KtStatus KvFaceEdgeCompareFloopSingle(KtPrim p, KtFaceLoop *l, KtTransform t) noexcept;
KtStatus KvFaceEdgePrimConnList(KtPrim p, KtTransform t, KtFaceEdge *e, size_t after) noexcept;
KtStatus KvPrimCleanFaceEdgeData(KtPrim p, KtNat32 final) noexcept;

// ---- pre- and post-processing (preprocess.cpp) ----

// Collects the run's members from the list and prepares them.
KtStatus sf_split_face_edges_at_discs(KtPrimRef list) noexcept;
void connect_surfaces_debug(KtPrimRef list, KtNat32 restore, KtNat32 skip_count) noexcept;
KtStatus KvPrimitiveAddTrimBoundary(KtPrim p) noexcept;

KtStatus KvInitialiseSurfaceConnectApi() noexcept;
KtStatus KvTerminateSurfaceConnectApi() noexcept;
KtStatus KvInitialiseSurfaceConnect() noexcept;
KtStatus KvPurgeSurfaceConnect() noexcept;
KtStatus KvTerminateSurfaceConnect() noexcept;

#endif
