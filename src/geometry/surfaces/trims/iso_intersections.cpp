/*
** Where the stretch of a face edge meets a line of constant u or v: a
** walk of its polyline with position codes, crossings refined on the
** curve (false position six times, then bisection), stretches along the
** line found by marching in thousandths, and the records listed in walk
** order. The record count, list and walk direction belong to one call
** (a state on the caller's stack), so faceting workers may split faces at
** once. The classifications of a loop and of an on-line stretch too.
*/
#include <cmath>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/memory.h"

namespace {

struct Pt {
  KtDouble uv[2];
  KtDouble t;
};

// The window grows with the size of both values, so it acts as an absolute tolerance near zero and
// a relative one far out: with tol 1e-10 and c = 0.5, an x within about 2e-10 of c counts as on
// it.
bool on_value(KtDouble x, KtDouble c, KtDouble tol) noexcept { return std::fabs(x - c) < (1 + std::fabs(x) + std::fabs(c)) * tol; }
bool same_t(KtDouble a, KtDouble b) noexcept { return on_value(a, b, 1e-10); }

// One call's state: the line, the curve, the direction and the records.
struct Walk {
  KtCurve *curve;
  KtDouble c;
  KtNat32 k;
  // Both sides of a parameter comparison are multiplied by it, so "earlier on the walk" reads as
  // "smaller" even when t runs downward.
  KtDouble d;  // +1 or -1: the order of the records
  KtFreeList list;
  KtIntersection *head = nullptr;
  KtNat32 count = 0;
  KtStatus status = KI_STATUS_OK;

  // A failed evaluation does not stop the walk. The status is only gathered here, and
  // KvFaceEdgeIsoParamIntersections drops all records at the end if it shows a failure.
  Pt at(KtDouble t) noexcept {
    Pt p{{0, 0}, t};
    status |= curve->curve_class->uv_point(curve, t, p.uv);
    return p;
  }
  KtNat32 code(const Pt &p) const noexcept {
    const KtDouble x = p.uv[k];
    return on_value(x, c, 1e-10) ? kKvSfOnLine : x < c ? kKvSfBelow : kKvSfAbove;
  }
  void add(KtNat32 before, KtNat32 after, KtDouble t) noexcept {
    auto *r = static_cast<KtIntersection *>(KiFreeListAllocate(list));
    if (!r) {
      status |= KI_STATUS_FATAL_NO_MEMORY;
      return;
    }
    *r = KtIntersection{t, nullptr, KtNat8(before & 0xF), KtNat8(after & 0xF)};
    ++count;
    // Both comparisons are strict, so a record with the same t goes behind those already there.
    // meet relies on this when it adds the start of a stretch and then its end at nearly the same
    // parameter.
    if (!head || d * head->t > d * t) {
      r->next = head;
      head = r;
      return;
    }
    KtIntersection *at = head;
    while (at->next && !(d * at->next->t > d * t)) at = at->next;
    r->next = at->next;
    at->next = r;
  }
  // The last parameter from `from` towards `to` still on the line, in thousandths.
  KtDouble march(KtDouble from, KtDouble to) noexcept {
    // The step is negative when `to` lies before `from`. From 0 to 1, a curve that leaves the line
    // at 0.2504 gives 0.25, as the sample at 0.251 is the first one off; a curve that leaves
    // within the first step gives `from` itself.
    const KtDouble step = (to - from) / 1000;
    KtDouble t = from;
    for (int i = 0; i < 1000; ++i) {
      const Pt p = at(t + step);
      if (!on_value(p.uv[k], c, 1e-10)) break;
      t += step;
    }
    return t;
  }
  // The crossing between w (code cw) and x, on opposite sides.
  Pt crossing(const Pt &w, KtNat32 cw, const Pt &x) noexcept {
    // False position keeps ta on w's side and tb on x's. With values 0.2 at t = 0 and 0.6 at t =
    // 1, and c = 0.3, the first guess is t = 0.25.
    KtDouble ta = w.t, fa = w.uv[k], tb = x.t, fb = x.uv[k];
    Pt p = w;
    for (int i = 0; i < 6; ++i) {
      if (fb == fa) break;
      p = at(ta + (tb - ta) * (c - fa) / (fb - fa));
      const KtDouble f = p.uv[k];
      if (on_value(f, c, 1e-12)) return p;
      // The left side is 1 below the line and 2 on or above it, so this test and the one in the
      // bisection need kKvSfBelow to be 1 and kKvSfAbove to be 2.
      if (KtNat32(f >= c) + 1 == cw) ta = p.t, fa = f;
      else tb = p.t, fb = f;
    }
    p = at((w.t + x.t) * 0.5);
    if (on_value(p.uv[k], c, 1e-12)) return p;
    // Bisection starts again from the whole stretch, not from the bracket false position left. It
    // accepts the looser 1e-10, the tolerance code() uses, or stops once the parameters can hardly
    // be told apart.
    KtDouble lo = w.t, hi = x.t;
    for (int i = 0; i < 2000; ++i) {
      if (std::fabs(lo - hi) < (1 + std::fabs(lo) + std::fabs(hi)) * 1e-15) break;
      if (KtNat32(p.uv[k] >= c) + 1 != cw) hi = p.t;
      else lo = p.t;
      p = at((lo + hi) * 0.5);
      if (on_value(p.uv[k], c, 1e-10)) break;
    }
    return p;
  }
  // An on-line meeting at x between w and y (either may be missing).
  void meet(const Pt *w, const Pt &x, const Pt *y) noexcept {
    // A missing neighbour means the walk starts or ends at x, which kKvSfNoStretch records on that
    // side. A stretch along the line yields one record where it begins and one where it ends:
    // samples below, on, on, on, above give (below, on) from the first on-line sample, nothing
    // from the second and (on, above) from the third.
    const KtNat32 cw = w ? code(*w) : 0, cy = y ? code(*y) : 0;
    if (!w) {
      if (!y) return add(kKvSfNoStretch, kKvSfNoStretch, x.t);
      if (cy == kKvSfOnLine) return add(kKvSfNoStretch, kKvSfOnLine, x.t);
      const KtDouble q = march(x.t, y->t);
      if (same_t(q, x.t)) return add(kKvSfNoStretch, cy, x.t);
      add(kKvSfNoStretch, kKvSfOnLine, x.t);
      return add(kKvSfOnLine, cy, q);
    }
    if (cw == kKvSfOnLine) {
      if (!y) return add(kKvSfOnLine, kKvSfNoStretch, x.t);
      if (cy == kKvSfOnLine) return;  // inside a stretch along the line
      return add(kKvSfOnLine, cy, march(x.t, y->t));
    }
    // The curve may have joined the line before the sample x, so the start of the stretch is
    // sought backwards, towards w.
    const KtDouble p = march(x.t, w->t);
    if (!y) {
      if (same_t(p, x.t)) return add(cw, kKvSfNoStretch, x.t);
      add(cw, kKvSfOnLine, p);
      return add(kKvSfOnLine, kKvSfNoStretch, x.t);
    }
    if (cy == kKvSfOnLine) return add(cw, kKvSfOnLine, p);
    const KtDouble q = march(x.t, y->t);
    // No measurable stretch on either side means a plain crossing, or a touch when cw equals cy;
    // one record covers both.
    if (same_t(p, x.t) && same_t(q, x.t)) return add(cw, cy, x.t);
    add(cw, kKvSfOnLine, same_t(p, x.t) ? x.t : p);
    add(kKvSfOnLine, cy, q);
  }
};

// The polyline nodes must run in the same direction as t0 to t1, since the searches below follow
// `next` and compare by d. Returns 0 when there is no polyline or no curve to evaluate.
KtNat32 intersect(KtPrim p, KtFaceEdge *e, KtDouble t0, KtDouble t1, KtDouble c, KtNat32 k, Walk &w) {
  KtCurveSegRecord *r = kv_sf_edge_segments(p, e);
  if (!r || !r->first || !w.curve || !w.curve->curve_class || !w.curve->curve_class->uv_point) return 0;
  const KtDouble mx = k ? r->v_max : r->u_max, mn = k ? r->v_min : r->u_min;
  // The box covers the whole edge, so a box clear of the line settles any part of it without a
  // walk. A box that merely touches c is still walked.
  if (!on_value(mx, c, 1e-10) && mx < c) return kKvSfBelow;
  if (!on_value(mn, c, 1e-10) && mn > c) return kKvSfAbove;
  const KtDouble d = w.d;
  // s becomes the node at or just before t0, last_before the last node ahead of t1, and f the node
  // after that. With nodes at 0, 0.25, 0.5, 0.75 and 1 and a range of 0.3 to 0.6, they are 0.25,
  // 0.5 and 0.75, and the points walked are 0.3, 0.5 and 0.6.
  KtCurveSeg *s = nullptr, *last_before = nullptr, *f = nullptr;
  if (r->first->t == t0 && r->last->t == t1) {
    s = r->first;
    last_before = f = r->last;
  } else {
    bool skip_end = false;
    if (same_t(r->first->t, t0)) {
      s = r->first;
    } else {
      KtCurveSeg *before = nullptr, *x = r->first;
      long n = 0;
      while (x && d * x->t < d * t0 && n++ < kKvSfMaxWalk) {
        before = x;
        x = x == r->last ? nullptr : x->next;
      }
      if (!x) {
        s = last_before = f = r->last;
        skip_end = true;
      } else {
        // The earlier node is taken so that t0 falls between s and its successor, unless x itself
        // sits at t0 and the earlier one does not.
        s = before && !(!same_t(before->t, t0) && same_t(x->t, t0)) ? before : x;
      }
    }
    if (!skip_end) {
      last_before = s;
      f = s == r->last || !s->next ? s : s->next;
      long n = 0;
      while (d * f->t < d * t1 && !same_t(f->t, t1) && f != r->last && f->next && n++ < kKvSfMaxWalk) {
        last_before = f;
        f = f->next;
      }
    }
  }
  auto seg = [](const KtCurveSeg *x) { return Pt{{x->u, x->v}, x->t}; };
  // A range of no length has no neighbours to compare, so on the line it gives a single record
  // without a stretch on either side, which cut_edge treats as a case of its own.
  if (t0 == t1) {
    const Pt q = s == f ? seg(s) : w.at(t0);
    if (w.code(q) != kKvSfOnLine) return w.code(q);
    w.add(kKvSfNoStretch, kKvSfNoStretch, s == f ? s->t : t0);
    return kKvSfOnLine;
  }
  std::vector<Pt> points;
  points.push_back(same_t(s->t, t0) ? seg(s) : w.at(t0));
  if (s == last_before) {
    points.push_back(w.at(t1));
  } else {
    long n = 0;
    for (KtCurveSeg *x = s->next; x && n++ < kKvSfMaxWalk; x = x->next) {
      points.push_back(seg(x));
      if (x == last_before) break;
    }
    if (last_before != f) points.push_back(w.at(t1));
  }
  for (size_t i = 0; i < points.size(); ++i) {
    const Pt *before = i ? &points[i - 1] : nullptr, *after = i + 1 < points.size() ? &points[i + 1] : nullptr;
    const KtNat32 cx = w.code(points[i]);
    if (cx == kKvSfOnLine) {
      w.meet(before, points[i], after);
    } else if (before && (w.code(*before) | cx) == (kKvSfBelow | kKvSfAbove)) {
      const Pt x = w.crossing(*before, w.code(*before), points[i]);
      w.meet(before, x, &points[i]);
    }
  }
  // Without a record no sample met the line or changed sides, so the last one speaks for the whole
  // range.
  return w.count ? kKvSfOnLine : w.code(points.back());
}

}  // namespace

KtNat32 KvFaceEdgeIsoParamIntersections(KtPrim p, KtFaceEdge *e, KtDouble t0, KtDouble t1, KtDouble c, KtNat32 k,
                                        KtNat32 *count, KtIntersection **list) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (count) *count = 0;
  if (list) *list = nullptr;
  if (!e || !v || !v->intersection_list || k > 1) return 0;
  // A sub-edge is measured on its primitive edge's curve and polyline, with t0 and t1 selecting
  // its part.
  KtFaceEdge *prim = kv_sf_is_sub_edge(e) ? &kv_sf_prim_edge(e)->base : e;
  Walk w{reinterpret_cast<KtCurve *>(prim->curve), c, k, t0 > t1 ? -1.0 : 1.0, v->intersection_list};
  KtNat32 result = 0;
  try {
    result = intersect(p, prim, t0, t1, c, k, w);
  } catch (...) {
    w.status |= KI_STATUS_FATAL_NO_MEMORY;
  }
  if (KI_FAILED(w.status)) {  // a failed evaluation leaves no half list
    KvFaceEdgeIntDataDestroy(w.head);
    return 0;
  }
  if (count) *count = w.count;
  // The caller owns the list and returns it through KvFaceEdgeIntDataDestroy. Without a list
  // pointer, the count and the result are still delivered.
  if (list) *list = w.head;
  else KvFaceEdgeIntDataDestroy(w.head);
  return result;
}

void KvFaceEdgeIntDataDestroy(KtIntersection *list) noexcept {
  KtSurfVars *v = kv_sf_vars();
  long n = 0;
  for (KtIntersection *r = list, *next; r && v && v->intersection_list && n < kKvSfMaxWalk; r = next, ++n) {
    next = r->next;
    KiFreeListDeallocate(v->intersection_list, r);
  }
}

// Every record is kept, each in a loop record of its own (a single output
// that the next record replaces would lose the ones before).
KtNat32 KvFaceLoopIsoParamIntersections(KtPrim p, KtFaceLoop *l, KtDouble c, KtNat32 k, KtNat32 *count,
                                        KtLoopIntersection **list) noexcept {
  if (count) *count = 0;
  if (list) *list = nullptr;
  KtFaceEdge *e = l ? kv_get_first_face_edge(l) : nullptr, *last = l ? kv_get_last_face_edge(l) : nullptr;
  KtLoopIntersection *head = nullptr, **tail = &head;
  KtNat32 result = 0, total = 0;
  bool met = false;
  for (long n = 0; e && n < kKvSfMaxWalk; e = kv_get_next_face_edge(e), ++n) {
    KtNat32 made = 0;
    KtIntersection *records = nullptr;
    result = KvFaceEdgeIsoParamIntersections(p, e, e->start, kv_sf_face_edge_finish(e), c, k, &made, &records);
    total += made;
    met |= records != nullptr;
    while (KtIntersection *r = records) {
      records = r->next;
      // Unlinking r first keeps the failure path below from freeing a record twice: r, the rest of
      // this edge's records and the finished loop records are then three separate lists.
      r->next = nullptr;  // each loop record owns one
      auto *x = static_cast<KtLoopIntersection *>(KiAllocate(sizeof(KtLoopIntersection)));
      if (!x) {
        KvFaceEdgeIntDataDestroy(r);
        KvFaceEdgeIntDataDestroy(records);
        KvFaceLoopIntDataDestroy(head);
        return 0;
      }
      *x = KtLoopIntersection{r, e, nullptr, nullptr};
      *tail = x;
      tail = &x->next;
    }
    if (e == last) break;
  }
  if (count) *count = total;
  if (list) *list = head;
  else KvFaceLoopIntDataDestroy(head);
  // If no edge met the line, the loop stays on one side and the last edge's answer holds for all
  // of it.
  return met ? kKvSfOnLine : result;
}

void KvFaceLoopIntDataDestroy(KtLoopIntersection *list) noexcept {
  for (long n = 0; list && n < kKvSfMaxWalk; ++n) {
    KtLoopIntersection *next = list->next;
    KvFaceEdgeIntDataDestroy(list->record);
    KiDeallocate(list);
    list = next;
  }
}

// A loop made by an earlier cut is judged by the box of the primitive loop that owns it. It may
// thus be reported on the line while lying wholly to one side; cut_loop then sorts its edges one
// by one.
KtNat32 KvFaceLoopIsoParamClassify(KtPrim p, KtFaceLoop *l, KtDouble c, KtNat32 k) noexcept {
  if (l && kv_sf_type(&l->header) != KI_ENTITY_PRIM_FACE_LOOP)
    l = kv_sf_type(l->owner) == KI_ENTITY_PRIM_FACE_LOOP ? reinterpret_cast<KtFaceLoop *>(l->owner) : nullptr;
  KtData cell{};
  if (!l || KI_FAILED(KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell)) || !cell.value.ptr)
    return 0;
  const KtCurveSegRecord *r = *static_cast<KtCurveSegRecord **>(cell.value.ptr);
  if (!r) return 0;
  const KtDouble mx = k ? r->v_max : r->u_max, mn = k ? r->v_min : r->u_min;
  if (!on_value(mx, c, 1e-10) && mx < c) return kKvSfBelow;
  // Touching counts as meeting: for c = 0.5, a u range of 0.1 to 0.4 is below, 0.5 to 0.9 on the
  // line and 0.6 to 0.9 above.
  if (on_value(mn, c, 1e-10) || !(mn > c)) return kKvSfOnLine;
  return kKvSfAbove;
}

// The direction of travel in the other coordinate picks the side: the stretch goes to the cell on
// its left, with u pointing right and v up. On u = 0.5, v going from 0.2 to 0.8 gives below and
// the reverse gives above; on a line of constant v, rising u gives above.
KtNat32 KvFaceEdgeClassifyOnSegment(KtFaceEdge *e, KtDouble ta, KtDouble tb, KtNat32 k) noexcept {
  auto *curve = e ? reinterpret_cast<KtCurve *>(e->curve) : nullptr;
  if (!curve || !curve->curve_class || !curve->curve_class->uv_point) return 0;
  KtDouble a[2] = {0, 0}, b[2] = {0, 0};
  curve->curve_class->uv_point(curve, ta, a);
  curve->curve_class->uv_point(curve, tb, b);
  const KtNat32 j = (k + 1) & 1;
  return ((b[j] <= a[j]) != (j != 0)) ? kKvSfBelow : kKvSfAbove;
}
