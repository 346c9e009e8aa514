/*
** Distributing a primitive face's trimming loops over its sub-face grid:
** the loops become plain loops of the first cell, each cell is cut along
** the line it shares with the next (along the first row in u, then up
** every column in v), and the pieces of a cut loop are regrouped into loops
** of the cells on either side. A cell left without a loop is marked when
** it lies outside the trimmed region, so the faceter skips it.
**
** Whether an empty cell lies outside is read by crossing parity (the
** number of loops round its midpoint, odd inside), which holds for outer
** loops in either direction; the point-in-loops test keeps its pinned
** clockwise reading. Everything a cut keeps (the open loops, the pending
** record, the owner of the pieces) lives in a state on the caller's stack,
** so faceting workers may split different primitives at once.
*/
#include <vector>

#include "geometry/common/tolerance.h"
#include "geometry/surfaces/surfaces_private.h"

namespace {

using kv_tolerance::relative_equal;

struct Side {
  KtFace *face;
  KtFaceLoop *open = nullptr;
  std::vector<KtFaceLoop *> made;  // new loops from the loop being cut, oldest first
};

struct Cut {
  KtPrim p;
  KtDouble c;
  KtNat32 k;
  Side a, b;
  KtTopologyEntity *source = nullptr;  // the owner of the loop being cut
  bool has_pending = false;
  KtIntersection pending{};
  KtStatus status = KI_STATUS_OK;
};

KtSurface *surface_of(const Side &s) noexcept { return s.face->surface; }

KvDiscSurfCurve *disc_curve(KtFaceEdge *e) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *c = reinterpret_cast<KtCurve *>(e->curve);
  return c && v && c->curve_class == v->disc_curve_ops ? reinterpret_cast<KvDiscSurfCurve *>(c) : nullptr;
}

// A new curve over the primitive face edge's own, seen on the surface.
bool rebind(Cut &x, KtFaceEdge *e, KtSurface *s) noexcept {
  auto *base = reinterpret_cast<KtCurve *>(kv_sf_prim_edge(e)->base.curve);
  KtCurve *c = KvDiscSurfCurveCreate(s, base);
  if (!c) {
    x.status |= KI_STATUS_FATAL_NO_MEMORY;
    return false;
  }
  e->curve = reinterpret_cast<KtSurfaceCurve *>(c);
  return true;
}

// Splits *e at t for its side's surface; *e may become the new first sub-edge.
KtFaceEdge *face_edge_split(Cut &x, KtFaceEdge **e, KtSurface *side, KtSurface *other, KtDouble t) noexcept {
  KtFaceEdge *first = nullptr;
  KtFaceEdge *rest = KvFaceEdgeSplit(*e, t, &first);
  if (!rest) {
    x.status |= KI_STATUS_FAIL;
    return nullptr;
  }
  if (first) {
    rebind(x, first, side);
    *e = first;
  } else if (KvDiscSurfCurve *d = disc_curve(*e)) {
    d->surface = side;
  }
  if (side != other) rebind(x, rest, other);
  return rest;
}

void record_loop(KtFaceEdge *e, KtFaceLoop *l) noexcept {
  if (kv_sf_is_sub_edge(e)) e->loop = &l->header;
  else e->link = &l->header;
}

// Gives e (up to t with split) to the side; the remainder after t, or null.
KtFaceEdge *add(Cut &x, Side &s, Side &other, KtFaceEdge *e, bool split, KtDouble t) noexcept {
  KtFaceEdge *rest = nullptr;
  if (split) {
    rest = face_edge_split(x, &e, surface_of(s), surface_of(other), t);
    if (!rest) return nullptr;
  } else if (KvDiscSurfCurve *d = disc_curve(e)) {
    d->surface = surface_of(s);
  }
  if (!s.open) {
    KtFaceLoop *l = KvFaceLoopCreate();
    if (!l) {
      x.status |= KI_STATUS_FATAL_NO_MEMORY;
      return rest;
    }
    l->first = e;
    l->owner = x.source;
    s.made.push_back(l);
    s.open = l;
  }
  s.open->last = e;
  record_loop(e, s.open);
  return rest;
}

KtNat32 on_segment(KtFaceEdge *e, const KtIntersection *prev, KtDouble to, KtNat32 k) noexcept {
  return KvFaceEdgeClassifyOnSegment(e, prev ? prev->t : e->start, to, k);
}

// One face edge of a loop that reaches the line; the piece the walk goes on from.
KtFaceEdge *cut_edge(Cut &x, KtFaceEdge *e) noexcept {
  KtNat32 count = 0;
  KtIntersection *list = nullptr;
  const KtNat32 result =
      KvFaceEdgeIsoParamIntersections(x.p, e, e->start, kv_sf_face_edge_finish(e), x.c, x.k, &count, &list);
  if (result != kKvSfOnLine || !list) {
    KvFaceEdgeIntDataDestroy(list);
    if (result == kKvSfBelow) add(x, x.a, x.b, e, false, 0);
    else add(x, x.b, x.a, e, false, 0);
    return e;
  }
  KtIntersection *r1 = list, *from = r1;
  // The record before the next cut: the pending one belongs to the
  // previous face edge, so its parameter is not e's.
  const KtIntersection *prev = nullptr;
  KtNat32 prev_after = x.has_pending ? x.pending.after : 0;
  bool have_prev = x.has_pending;
  auto finish = [&](KtIntersection *last) {
    x.pending = *last;
    x.pending.next = nullptr;
    x.has_pending = true;
    KvFaceEdgeIntDataDestroy(list);
  };
  if (r1->before == kKvSfNoStretch && r1->after == kKvSfNoStretch) {
    KtFaceEdge *rest = add(x, x.a, x.b, e, true, r1->t);
    if (rest) add(x, x.b, x.a, rest, false, 0);
    x.a.open = x.b.open = nullptr;
    finish(r1);
    return rest ? rest : e;
  }
  if (r1->before == kKvSfNoStretch) {
    if (!r1->next) {
      if (x.has_pending) {
        if (r1->after == kKvSfBelow) add(x, x.a, x.b, e, false, 0), x.b.open = nullptr;
        else add(x, x.b, x.a, e, false, 0), x.a.open = nullptr;
      } else if (r1->after == kKvSfBelow) {
        add(x, x.a, x.b, e, false, 0);
      } else if (r1->after == kKvSfAbove) {
        add(x, x.b, x.a, e, false, 0);
      }  // along the line from the start with nothing before: neither side
      finish(r1);
      return e;
    }
    from = r1->next;
    prev = r1;
    prev_after = r1->after;
    have_prev = true;
  }
  KtIntersection *last = from;
  for (KtIntersection *s = from; s; s = s->next) {
    last = s;
    if (!s->next && s->after == kKvSfNoStretch) break;
    const KtNat32 code = have_prev ? prev_after : s->before;
    KtFaceEdge *rest = e;
    if (code == kKvSfAbove) {
      rest = add(x, x.b, x.a, e, true, s->t);
      if (s->after == kKvSfBelow) x.b.open = nullptr;
    } else if (code == kKvSfBelow) {
      rest = add(x, x.a, x.b, e, true, s->t);
      if (s->after == kKvSfAbove) x.a.open = nullptr;
    } else if (code == kKvSfOnLine) {
      if (on_segment(e, prev, s->t, x.k) == kKvSfBelow) {
        rest = add(x, x.a, x.b, e, true, s->t);
        x.b.open = nullptr;
        if (s->after == kKvSfAbove) x.a.open = nullptr;
      } else {
        rest = add(x, x.b, x.a, e, true, s->t);
        x.a.open = nullptr;
        if (s->after == kKvSfBelow) x.b.open = nullptr;
      }
    }
    if (!rest) {  // a failed split: the rest of the edge stays where it was
      finish(last);
      return e;
    }
    e = rest;
    prev = s;
    prev_after = s->after;
    have_prev = true;
  }
  const bool at_end = !last->next && last->after == kKvSfNoStretch;
  const KtNat32 code = at_end ? last->before : last->after;
  if (code == kKvSfAbove) {
    add(x, x.b, x.a, e, false, 0);
    x.a.open = nullptr;
  } else if (code == kKvSfBelow) {
    add(x, x.a, x.b, e, false, 0);
    x.b.open = nullptr;
  } else if (code == kKvSfOnLine) {
    if (on_segment(e, prev, kv_sf_face_edge_finish(e), x.k) == kKvSfBelow) {
      add(x, x.a, x.b, e, false, 0);
      x.b.open = nullptr;
    } else {
      add(x, x.b, x.a, e, false, 0);
      x.a.open = nullptr;
    }
  }
  finish(last);
  return e;
}

bool uv_at(KtFaceEdge *f, KtDouble t, KtDouble uv[2]) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  return c && c->curve_class && c->curve_class->uv_point && !KI_FAILED(c->curve_class->uv_point(c, t, uv));
}

// The side's new loops into its result list; a closed loop cut open at its
// walk's start has its first and last pieces joined.
void append_face_loops(Side &s, bool closed, std::vector<KtFaceLoop *> &result) noexcept {
  if (closed && s.made.size() > 1) {
    KtFaceLoop *oldest = s.made.front(), *newest = s.made.back();
    KtFaceEdge *f = oldest->first, *l = newest->last;
    KtDouble a[2], b[2];
    if (uv_at(f, f->start, a) && uv_at(l, kv_sf_face_edge_finish(l), b) && relative_equal(a[0], b[0], 1e-10) &&
        relative_equal(a[1], b[1], 1e-10)) {
      long n = 0;
      for (KtFaceEdge *e = f; e && n < kKvSfMaxWalk; e = kv_get_next_face_edge(e), ++n) {
        record_loop(e, newest);
        if (e == oldest->last) break;
      }
      newest->last = oldest->last;
      KvEntityDelete(&oldest->header);
      s.made.erase(s.made.begin());
    }
  }
  result.insert(result.end(), s.made.begin(), s.made.end());
}

// Face edges no side took still name the cut loop: they are cleared before
// it goes, so that cleaning the face later writes into no freed loop.
void forget(KtFaceLoop *l, KtFaceEdge *first, KtFaceEdge *stop) noexcept {
  if (KtFaceEdge *s = kv_sf_first_sub_edge(first)) first = s;
  long n = 0;
  for (KtFaceEdge *e = first; e && n < kKvSfMaxWalk; ++n) {
    KtTopologyEntity *&named = kv_sf_is_sub_edge(e) ? e->loop : e->link;
    if (named == &l->header) named = nullptr;
    e = kv_get_next_face_edge(e);
    if (e == first || e == stop || (stop && e == kv_sf_first_sub_edge(stop))) break;
  }
}

void cut_loop(Cut &x, KtFaceLoop *l, std::vector<KtFaceLoop *> &ra, std::vector<KtFaceLoop *> &rb) {
  const bool closed = KvFaceLoopIsClosed(l) != 0;
  x.source = l->owner;
  x.a.open = x.b.open = nullptr;
  x.a.made.clear(), x.b.made.clear();
  x.has_pending = false;
  const KtNat32 cls = KvFaceLoopIsoParamClassify(x.p, l, x.c, x.k);
  if (cls == kKvSfBelow) {
    ra.push_back(l);
    return;
  }
  if (cls == kKvSfAbove) {
    if (surface_of(x.b)) {
      KtFaceEdge *stop = kv_get_next_face_edge(kv_get_last_face_edge(l));
      long n = 0;
      for (KtFaceEdge *e = kv_get_first_face_edge(l); e && n < kKvSfMaxWalk; e = kv_get_next_face_edge(e), ++n) {
        if (KvDiscSurfCurve *d = disc_curve(e)) d->surface = surface_of(x.b);
        if (e == kv_get_last_face_edge(l) || e == stop) break;
      }
    }
    rb.push_back(l);
    return;
  }
  KtFaceEdge *first = kv_get_first_face_edge(l);
  KtFaceEdge *stop = kv_get_next_face_edge(kv_get_last_face_edge(l));
  const bool single = first == kv_get_last_face_edge(l);
  long n = 0;
  for (KtFaceEdge *e = first; e && n < kKvSfMaxWalk; ++n) {
    e = cut_edge(x, e);
    if (single) break;
    e = kv_get_next_face_edge(e);
    if (e == stop || (stop && e == kv_sf_first_sub_edge(stop))) break;
  }
  forget(l, first, stop);
  KvEntityDelete(&l->header);
  append_face_loops(x.a, closed, ra);
  append_face_loops(x.b, closed, rb);
}

KtFaceLoop *as_list(const std::vector<KtFaceLoop *> &loops) noexcept {
  KtFaceLoop *head = nullptr;
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    (*it)->next = head;
    head = *it;
  }
  return head;
}

// ---- the grid ----

// 1 when the midpoint of the cell lies inside the trimmed region, 2 outside:
// crossings of the polylines by the ray towards +u, odd inside.
KtNat32 disc_surf_is_in(KtPrim p, KtPrimFace *face, KtFace *cell) noexcept {
  auto *piece = reinterpret_cast<KvDiscSurface *>(cell->surface);
  const KtDouble u = (piece->u_lo + piece->u_hi) * 0.5, v = (piece->v_lo + piece->v_hi) * 0.5;
  bool inside = false;
  long n = 0;
  for (KtFaceLoop *l = face->loops; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    long m = 0;
    for (KtFaceEdge *f = l->first; f && m < kKvSfMaxWalk; f = f->next, ++m) {
      if (KtCurveSegRecord *r = kv_sf_edge_segments(p, f)) {
        long k = 0;
        for (KtCurveSeg *s = r->first; s && s != r->last && s->next && k < kKvSfMaxWalk; s = s->next, ++k) {
          const KtCurveSeg *t = s->next;
          if ((s->v > v) != (t->v > v) && u < s->u + (v - s->v) * (t->u - s->u) / (t->v - s->v)) inside = !inside;
        }
      }
      if (f == l->last) break;
    }
  }
  return inside ? 1 : 2;
}

void mark(KtFace *cell) noexcept { cell->surface->flags |= kKvSfCellOutside; }

// Cuts the run of cells (stride apart) at the values in direction k.
KtStatus split_run(KtPrim p, KtPrimFace *face, KtFace **cells, long stride, KtNat32 n, const KtDouble *values,
                   KtNat32 k) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtNat32 s = 0;
  for (KtNat32 i = 1; i <= n; ++i) {
    KtFace *a = cells[long(i - 1) * stride], *b = cells[long(i) * stride];
    if (a->loops) {
      status |= KvFaceLoopSplit(p, a, b, values[i - 1], k);
      if (a->loops) s = 0;
      else if (s == 0 && (s = disc_surf_is_in(p, face, a)) == 2) mark(a);
    } else if (s == 0) {
      if ((s = disc_surf_is_in(p, face, a)) == 2) mark(a), mark(b);
    } else if (s == 2) {
      mark(b);
    }
  }
  KtFace *last = cells[long(n) * stride];
  if (!last->loops && (s == 0 || n == 0) && disc_surf_is_in(p, face, last) == 2) mark(last);
  return status;
}

}  // namespace

KtStatus KvFaceLoopSplit(KtPrim p, KtFace *a, KtFace *b, KtDouble c, KtNat32 k) noexcept {
  if (!a || !b || k > 1) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Cut x{p, c, k, Side{a, nullptr, {}}, Side{b, nullptr, {}}};
  try {
    std::vector<KtFaceLoop *> ra, rb;
    KtFaceLoop *l = a->loops;
    a->loops = b->loops = nullptr;
    for (long n = 0; l && n < kKvSfMaxWalk; ++n) {
      KtFaceLoop *next = l->next;
      cut_loop(x, l, ra, rb);
      l = next;
    }
    a->loops = as_list(ra);
    b->loops = as_list(rb);
  } catch (...) {
    x.status |= KI_STATUS_FATAL_NO_MEMORY;
  }
  return x.status;
}

KtStatus KvPrimFaceSplitFaceLoops(KtPrim p, KtPrimFace *face, KtNat32 nu, const KtDouble *u, KtNat32 nv,
                                  const KtDouble *v) noexcept {
  if (!face || !face->sub_faces || face->columns != nu + 1 || face->rows != nv + 1 || (nu && !u) || (nv && !v))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtSurfContents *before = KiPrimitiveGetSurfContents(p);
  const KtNat32 ids[2] = {KI_SPROP_FACE_EDGE_CURVE_SEGS, KI_SPROP_FACE_LOOP_CURVE_SEGS};
  KtStatus status = KiPrimitiveSetSurfContents(p, KiSurfContentsUnion(before, 2, ids));
  long n = 0;
  for (KtFaceLoop *l = face->loops; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    KtStatus built = KI_STATUS_OK;
    kv_sf_loop_segments(p, l, &built);
    status |= built;
  }
  KtFace **grid = face->sub_faces;
  const long columns = long(nu) + 1;
  grid[0]->loops = KvPrimFaceCreateFaceLoops(face);
  status |= split_run(p, face, grid, 1, nu, u, 0);
  for (long i = 0; i < columns; ++i) {
    KtFace *first = grid[i];
    if (first->loops && nv > 0) {
      status |= split_run(p, face, grid + i, columns, nv, v, 1);
    } else if (!first->loops && (first->surface->flags & kKvSfCellOutside)) {
      for (KtNat32 j = 1; j <= nv; ++j) mark(grid[long(j) * columns + i]);
    }
  }
  n = 0;
  for (KtFaceLoop *l = face->loops; l && n < kKvSfMaxWalk; l = l->next, ++n) KvPrimFaceLoopIntersectEnd(p, l);
  status |= KiPrimitiveSetSurfContents(p, before);
  return status;
}
