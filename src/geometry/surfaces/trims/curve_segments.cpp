/*
** The polylines of trimming loops: each face edge's curve cut into
** segments until chords match the curve within 0.01 (relative), kept in
** the face edge's property 259, and the loop's record in property 514.
** A curve that never settles (a NaN, a wild class) stops cutting at a
** fixed depth, keeping what it has, and the build says so with
** KI_STATUS_DEGENERATE. Built on the thread that updates the primitive.
** A loop's kept point-query index goes whenever its polylines do.
*/
#include <cmath>

#include "geometry/surfaces/surfaces_private.h"

namespace {

// Used by close() as a mixed tolerance: the 1 makes it absolute for short lengths, the two lengths
// make it relative for long ones. For a chord of 1, a path of 1.02 passes (0.02 < 0.0302) and one
// of 1.04 does not (0.04 > 0.0304).
constexpr KtDouble kTolerance = 0.01;
constexpr KtDouble kProbe1 = 0.318309886, kProbe2 = 0.867879441;  // 1/pi and 1/2 + 1/e
constexpr int kMaxDepth = 30;

struct Point {
  KtDouble u, v;
};

KtDouble chord_length(Point a, Point b) noexcept { return std::hypot(b.u - a.u, b.v - a.v); }
// A NaN in either length makes the comparison false, so such a piece counts as unsettled and only
// the depth limit ends its cutting.
bool close(KtDouble l, KtDouble chord) noexcept {
  return std::fabs(l - chord) < kTolerance * (1 + std::fabs(l) + std::fabs(chord));
}

// One face edge's polyline under construction.
struct Segmenter {
  KtCurve *curve;
  KtCurveSegRecord *record;
  KtFreeList list;
  KtStatus status;

  Point at(KtDouble t) noexcept {
    KtDouble uv[2] = {0, 0};
    status |= curve->curve_class->uv_point(curve, t, uv);
    return {uv[0], uv[1]};
  }
  // The else-if is enough because the box starts as the first point, min equal to max, so no point
  // can lie below one bound and above the other.
  void widen(Point p) noexcept {
    KtCurveSegRecord &r = *record;
    if (p.u < r.u_min) r.u_min = p.u;
    else if (p.u > r.u_max) r.u_max = p.u;
    if (p.v < r.v_min) r.v_min = p.v;
    else if (p.v > r.v_max) r.v_max = p.v;
  }
  // Adds at the tail, so points must arrive in curve order. A failed allocation only sets the
  // status, which stops the recursion at its next call.
  void append(Point p, KtDouble t) noexcept {
    auto *s = static_cast<KtCurveSeg *>(KiFreeListAllocate(list));
    if (!s) {
      status |= KI_STATUS_FATAL_NO_MEMORY;
      return;
    }
    *s = KtCurveSeg{p.u, p.v, nullptr, t};
    if (record->last) record->last->next = s;
    else record->first = s;
    record->last = s;
  }
  // pa is left out because it is already the list's tail: the curve's first point, or the pb of
  // the stretch before. A curve that settles at once thus has three points.
  void accept(Point pm, KtDouble tm, Point pb, KtDouble tb) noexcept {
    append(pm, tm);
    widen(pm);
    append(pb, tb);
    widen(pb);
  }
  // Halves the range until the path through the midpoint is about as long as the chord. Each half
  // receives its own chord, c1 or c2, so no length is measured twice.
  void recurse(KtDouble ta, KtDouble tb, KtDouble chord, Point pa, Point pb, int depth) noexcept {
    if (KI_FAILED(status)) return;
    const KtDouble tm = (ta + tb) * 0.5;
    const Point pm = at(tm);
    const KtDouble c1 = chord_length(pa, pm), c2 = chord_length(pm, pb);
    bool settled = close(c1 + c2, chord);
    if (settled) {
      // The midpoint alone can be misleading. For v = sin(2 pi t) over 0 to 1 it lies on the chord
      // and c1 + c2 equals the chord, but the probe at 0.318 finds v near 0.91 and forces a cut.
      // The probes fall on either side of pm, so the five points are summed in curve order.
      const Point p1 = at(ta + (tb - ta) * kProbe1), p2 = at(ta + (tb - ta) * kProbe2);
      settled = close(chord_length(pa, p1) + chord_length(p1, pm) + chord_length(pm, p2) + chord_length(p2, pb), chord);
    }
    if (!settled && depth >= kMaxDepth) {
      status |= KI_STATUS_DEGENERATE;  // keeps what it has
      settled = true;
    }
    if (settled) return accept(pm, tm, pb, tb);
    // The earlier half goes first, which keeps the list in parameter order.
    recurse(ta, tm, c1, pa, pm, depth + 1);
    recurse(tm, tb, c2, pm, pb, depth + 1);
  }
  void piece(KtDouble ta, KtDouble tb) noexcept {
    const Point pa = at(ta), pb = at(tb);
    recurse(ta, tb, chord_length(pa, pb), pa, pb, 0);
  }
};

// Stops at the record's own last segment whatever its next holds, and reads next before the
// segment is given back.
void release_segments(KtSurfVars *v, KtCurveSegRecord *r) noexcept {
  if (!r) return;
  long n = 0;
  for (KtCurveSeg *s = r->first, *next; s && n < kKvSfMaxWalk; s = next, ++n) {
    next = s == r->last ? nullptr : s->next;
    KiFreeListDeallocate(v->seg_list, s);
  }
  KiFreeListDeallocate(v->seg_record_list, r);
}

// The property's value is a pointer element, so the cell holds the address of r and readers
// dereference once more. Storing null marks the polyline as absent.
KtStatus store(KtPrim p, KtFaceEdge *f, KtCurveSegRecord *r) noexcept {
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &r;
  return KiFaceEdgeSetSurfProperty(p, f, KI_SPROP_FACE_EDGE_CURVE_SEGS, &cell);
}
KtStatus store(KtPrim p, KtFaceLoop *l, KtCurveSegRecord *r) noexcept {
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &r;
  return KiFaceLoopSetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell);
}

// The whole range of the curve, cut at its discontinuities.
KtCurveSegRecord *segment_face_edge(KtSurfVars *v, KtPrim p, KtFaceEdge *f, KtStatus *status) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  if (!c || !c->curve_class || !c->curve_class->range || !c->curve_class->uv_point) {
    *status |= KI_STATUS_ERROR_BAD_ARGUMENT;
    return nullptr;
  }
  auto *r = static_cast<KtCurveSegRecord *>(KiFreeListAllocate(v->seg_record_list));
  if (!r) {
    *status |= KI_STATUS_FATAL_NO_MEMORY;
    return nullptr;
  }
  *r = KtCurveSegRecord{};
  Segmenter s{c, r, v->seg_list, KI_STATUS_OK};
  KtDouble start = 0, finish = 0;
  c->curve_class->range(c, &start, &finish);
  // The first point must be in the list and in the box before any piece runs: append continues
  // from it and widen compares against it.
  const Point first = s.at(start);
  s.append(first, start);
  r->u_min = r->u_max = first.u;
  r->v_min = r->v_max = first.v;
  const KtDouble *discs = nullptr;
  const KtNat32 count = c->curve_class->discs ? c->curve_class->discs(c, &discs) : 0;
  KtDouble from = start;
  // Each discontinuity becomes a point of the polyline instead of being smoothed over by a chord.
  // A range of 0 to 3 with cuts at 1 and 2 gives the pieces 0-1, 1-2 and 2-3. The cuts are taken
  // in the order given, so they have to ascend.
  for (KtNat32 i = 0; discs && i < count && !KI_FAILED(s.status); ++i) {
    s.piece(from, discs[i]);
    from = discs[i];
  }
  if (!KI_FAILED(s.status)) s.piece(from, finish);
  if (!KI_FAILED(s.status)) s.status |= store(p, f, r);
  *status |= s.status;
  // Covers a failed store too: the caller gets either a stored record or null, with the points
  // made so far given back.
  if (KI_FAILED(s.status)) {
    release_segments(v, r);
    return nullptr;
  }
  return r;
}

// The face edges of a primitive loop as stored, first to last, bounded.
template <class F>
void each_stored_edge(KtFaceLoop *l, F fn) noexcept {
  long n = 0;
  for (KtFaceEdge *f = l->first; f && n < kKvSfMaxWalk; f = f->next, ++n) {
    fn(f);
    if (f == l->last) break;
  }
}

}  // namespace

// Polylines are kept on primitive face edges, so a sub-edge answers with that of its primitive
// face edge, which spans the whole curve and not just the sub-edge's part.
KtCurveSegRecord *kv_sf_edge_segments(KtPrim p, KtFaceEdge *f) noexcept {
  KtData cell{};
  if (!f || KI_FAILED(KiFaceEdgeGetSurfProperty(p, kv_sf_is_sub_edge(f) ? &kv_sf_prim_edge(f)->base : f,
                                                KI_SPROP_FACE_EDGE_CURVE_SEGS, &cell)) ||
      !cell.value.ptr)
    return nullptr;
  return *static_cast<KtCurveSegRecord **>(cell.value.ptr);
}

// Builds every edge's polyline and a loop record that borrows their segments: its first and last
// point into the edges' lists, and its box is the union of theirs. A null box keeps the one set
// before. The caller has to store the record, as kv_sf_loop_segments does.
KtStatus KvPrimFaceLoopIntersectBegin(KtPrim p, KtFaceLoop *l, const KtDouble box[4], KtCurveSegRecord **out) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!l || !out || !v || !v->seg_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (box)
    for (int i = 0; i < 4; ++i) v->segment_box[i] = box[i];
  KtData kept{};
  if (KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &kept) == KI_STATUS_OK && kept.value.ptr)
    kv_sf_loop_index_drop(*static_cast<KtCurveSegRecord **>(kept.value.ptr));  // the polylines change under it
  auto *r = static_cast<KtCurveSegRecord *>(KiFreeListAllocate(v->seg_record_list));
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  *r = KtCurveSegRecord{};
  KtStatus status = KI_STATUS_OK;
  bool first = true;
  each_stored_edge(l, [&](KtFaceEdge *f) {
    // The walk cannot be broken off from here, so the edges after a failure are skipped one by
    // one.
    if (KI_FAILED(status)) return;
    KtCurveSegRecord *e = segment_face_edge(v, p, f, &status);
    if (!e) return;
    if (first) {
      *r = *e;  // an edge's record keeps no index
      first = false;
    } else {
      // fmin and fmax prefer a number to a NaN, so one edge's NaN bound does not spoil the loop's
      // box.
      r->u_min = std::fmin(r->u_min, e->u_min), r->v_min = std::fmin(r->v_min, e->v_min);
      r->u_max = std::fmax(r->u_max, e->u_max), r->v_max = std::fmax(r->v_max, e->v_max);
      r->last = e->last;
    }
    *out = r;
  });
  // Reached with no edge done, when the loop is empty or its first edge failed; the caller still
  // receives the record, zeroed, and can dispose of it.
  if (first) *out = r;
  return status;
}

KtStatus KvPrimFaceLoopIntersectEnd(KtPrim p, KtFaceLoop *l) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!l || !v || !v->seg_list) return KI_STATUS_OK;
  KtData cell{};
  if (KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell) == KI_STATUS_OK && cell.value.ptr)
    if (auto *r = *static_cast<KtCurveSegRecord **>(cell.value.ptr)) {
      kv_sf_loop_index_drop(r);
      // Only the record itself is given back here. Its segments belong to the edges' records and
      // go below; releasing them here as well would free them twice.
      KiFreeListDeallocate(v->seg_record_list, r);
      store(p, l, nullptr);
    }
  // Only the polylines go: the face edges keep their other properties.
  each_stored_edge(l, [&](KtFaceEdge *f) {
    if (KtCurveSegRecord *r = kv_sf_edge_segments(p, f)) {
      release_segments(v, r);
      store(p, f, nullptr);
    }
  });
  return KI_STATUS_OK;
}

// Returns the stored record or builds and stores one. A non-failing status such as a degenerate
// curve's is reported only by the call that builds; later calls find the record and return
// KI_STATUS_OK.
KtCurveSegRecord *kv_sf_loop_segments(KtPrim p, KtFaceLoop *l, KtStatus *status) noexcept {
  KtData cell{};
  *status = KI_STATUS_OK;
  if (KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell) == KI_STATUS_OK && cell.value.ptr)
    if (auto *r = *static_cast<KtCurveSegRecord **>(cell.value.ptr)) return r;
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  KtCurveSegRecord *r = nullptr;
  *status = KvPrimFaceLoopIntersectBegin(p, l, box, &r);
  if (r) *status |= store(p, l, r);
  if (KI_FAILED(*status)) {
    // Edges finished before the failure have already stored their polylines, so these are taken
    // down too and the next call starts afresh.
    KvPrimFaceLoopIntersectEnd(p, l);
    return nullptr;
  }
  return r;
}

KtStatus KvInitialiseIntersectSegs() noexcept {
  KtSurfVars *v = kv_sf_vars();
  // seg_list stands for all three lists: the other functions test it alone before using any of
  // them.
  if (!v || v->seg_list) return KI_STATUS_OK;
  v->seg_list = KiFreeListCreate(KI_FREE_LIST_SURF_CURVE_SEG, sizeof(KtCurveSeg));
  v->seg_record_list = KiFreeListCreate(KI_FREE_LIST_SURF_CURVE_SEG_RECORD, sizeof(KtCurveSegRecord));
  v->intersection_list = KiFreeListCreate(KI_FREE_LIST_SURF_INTERSECTION, sizeof(KtIntersection));
  if (!v->seg_list || !v->seg_record_list || !v->intersection_list || KI_FAILED(kv_sf_loop_indexes_begin())) {
    // Clears seg_list as well, so a partial start is not taken for a complete one and can be tried
    // again.
    KvTerminateIntersectSegs();
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus KvPurgeIntersectSegs() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (v && v->seg_list)
    KiFreeListPurge(v->seg_list), KiFreeListPurge(v->seg_record_list), KiFreeListPurge(v->intersection_list);
  return KI_STATUS_OK;
}

KtStatus KvTerminateIntersectSegs() noexcept {
  KtSurfVars *v = kv_sf_vars();
  kv_sf_loop_indexes_end();
  // Accepts lists that were never created, which the failure path of KvInitialiseIntersectSegs
  // relies on.
  if (v) kv_sf_destroy_lists({&v->seg_list, &v->seg_record_list, &v->intersection_list});
  return KI_STATUS_OK;
}
