/*
** Monotone regions: the rings of a cell are cut along the cut axis at
** every reflex extreme, from the corner to the nearest boundary in the
** direction of the region's interior, and spliced along the cut, so that
** every line across the cut axis meets each region in one interval. A cut
** ends on an existing point, on a new point of the hit edge (with an
** interpolation call-back), or on a point visible from the corner, found
** by classifying the loops' points against the triangle between the
** corner, the candidate and the cut's foot.
**
** Points are relinked in place and copied with KvCopySegment; the loops'
** last pointers are unset while rings are spliced and set again at the
** end. The walk is bounded: a corner the search cannot resolve is left.
** The section (switch and tolerance) is fixed at initialisation; the
** loops belong to one faceting thread.
*/
#include <cmath>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_trim.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kOuterBits = KV_SEGMENT_LOOP_OUTER;  // 0x008 or the box border
constexpr KtDouble kFar = 1e20;

KtDouble t1() noexcept { return kv_fa_precision(0); }

KtDouble at(const KtSegment *p, KtInt32 k) noexcept { return k == 0 ? p->x : p->y; }

bool eq(KtDouble a, KtDouble b) noexcept { return kv_tolerance::relative_equal(a, b, t1()); }

bool same_data(const KtSegment *a, const KtSegment *b) noexcept { return a == b || (a->user && a->user == b->user); }

KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept { return kv_fa_next_loop(l); }

bool is_hole(const KtSegmentLoop *l) noexcept { return l->flags & KV_SEGMENT_LOOP_HOLE; }

kv_fa_mono_state *section() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->mono : nullptr;
}

// Whether the corner (w, x, n) lets P see into it: a tie between hits at one height.
bool corner_passes(const KtSegment *p, const KtSegment *w, const KtSegment *x, const KtSegment *n) noexcept {
  if (KvConcaveSegments(w, x, n)) return point_interior(p, w, x) || point_interior(p, x, n);
  return point_interior(p, w, x) && point_interior(p, x, n);
}

void free_records(KtSegmentLoop *&list) noexcept { KvDeallocateSegmentLoop(&list, 0, nullptr); }

void put_piece(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop **out) noexcept {
  if (KtSegmentLoop *l = KvSegmentLoopCreate(flags, first, last, *out)) *out = l;
  else kv_fa_mem_error();
}

struct Hit {
  KtSegmentLoop *loop = nullptr;
  KtSegment *r = nullptr, *t = nullptr;
  KtInt32 vertex = 0, level = 0;
};

// The triangle (P, B, (x, I[c])) and its bounding box.
void triangle_box(const KtSegment *p, const KtSegment *b, const KtSegment *i, KtDouble box[4]) noexcept {
  box[0] = std::fmin(p->x, std::fmin(b->x, i->x));
  box[1] = std::fmax(p->x, std::fmax(b->x, i->x));
  box[2] = std::fmin(p->y, std::fmin(b->y, i->y));
  box[3] = std::fmax(p->y, std::fmax(b->y, i->y));
}

bool loop_holds(const KtSegmentLoop *l, const KtSegment *t) noexcept {
  const KtSegment *last = l->last ? l->last : last_of_segments(l);
  for (const KtSegment *s = l->first; s; s = s->next) {
    if (s == t) return true;
    if (s == last || s->next == l->first) break;
  }
  return false;
}

// The cut's far end when an edge was hit and no point may be made: a point
// of the boundary visible from P (section 8 of the search).
void visible_point(KtSegment *p, KtSegmentLoop *lp, KtSegmentLoop *list, KtInt32 c, KtInt32 s, KtInt32 dir,
                   KtDouble best, Hit &h) noexcept {
  const kv_fa_mono_state *m = section();
  const KtDouble mono = m ? m->tolerance : kv_tolerance::kMonotoneFactor * t1(), x = at(p, s), y = at(p, c);
  const auto level = [&](KtDouble a) { return kv_tolerance::relative_equal(a, y, mono); };
  const auto beyond = [&](const KtSegment *q) { return (dir ? at(q, c) >= y : at(q, c) <= y) && !level(at(q, c)); };
  KtSegment *r = h.r, *rn = r->next, *b;
  KtInt32 a;
  if (beyond(r) && !(beyond(rn) && std::fabs(at(rn, s) - x) <= std::fabs(at(r, s) - x))) {
    b = r;
    a = dir ? 1 : 0;
  } else {
    b = rn;
    a = dir ? 0 : 1;
  }
  h.t = b;
  h.r = b == r ? find_previous_segment(h.loop, b) : r;
  KtSegment foot{0, 0, nullptr, nullptr};
  (s == 0 ? foot.x : foot.y) = x;
  (c == 0 ? foot.x : foot.y) = best;
  KtDouble box[4];
  triangle_box(p, b, &foot, box);
  set_last_segments(list);
  KtSegmentLoop *runs = nullptr;
  for (KtSegmentLoop *l = list; l; l = next_of(l))
    if (l == lp || is_hole(l) || is_hole(lp)) classify_triangle_wrt_segments(box, p, &foot, b, l, &runs);
  for (int rounds = 0; runs && rounds < 4096; ++rounds) {
    KtDouble best_m = kFar;
    KtSegment *new_r = nullptr, *new_t = nullptr;
    const KtDouble du = b->x - p->x, dv = b->y - p->y, dl = std::hypot(du, dv);
    for (KtSegmentLoop *run = runs; run; run = next_of(run)) {
      if (run->flags & (KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_SINGLE)) continue;  // no edge to take
      // The edge q0 -> q1 measured from q0: the run's first two points, or its last two.
      KtSegment *q0, *q1, *cand_r, *cand_t;
      if (a == dir) {
        q0 = run->first;
        q1 = q0->next;
        cand_r = q0;
        cand_t = q1;
      } else {
        KtSegment *q2 = run->last ? run->last : KvFindLastSegment(run->first);
        q1 = run->first;
        while (q1->next && q1->next != q2) q1 = q1->next;
        q0 = q1;  // the measure is taken from q1
        cand_r = find_previous_segment(run, q1);
        if (!cand_r) cand_r = q1;
        cand_t = q1;
        q1 = q2;
      }
      if (!q1) continue;
      const KtDouble gu = q1->x - q0->x, gv = q1->y - q0->y, eu = q0->x - p->x, ev = q0->y - p->y;
      const KtDouble den = du * gv - dv * gu;
      KtDouble measure;
      if (a != dir && std::fabs(den) < t1()) {
        measure = dl > 0 ? (eu * du + ev * dv) / dl : kFar;
        cand_r = q0;
        cand_t = q1;
      } else {
        measure = (eu * gv - ev * gu) / den;
      }
      if (measure < best_m) {
        best_m = measure;
        new_r = cand_r;
        new_t = cand_t;
      }
    }
    if (!new_r) break;
    h.r = new_r;
    h.t = new_t;
    h.loop = nullptr;
    b = new_t;
    triangle_box(p, b, &foot, box);  // the foot keeps best inside the box
    KtSegmentLoop *next_runs = nullptr;
    for (KtSegmentLoop *run = runs; run; run = next_of(run))
      classify_triangle_wrt_segments(box, p, &foot, b, run, &next_runs);
    free_records(runs);
    runs = next_runs;
  }
  free_records(runs);
  for (KtSegmentLoop *l = list; l; l = next_of(l)) l->last = nullptr;  // splices follow
  if (!h.loop) {
    for (KtSegmentLoop *l = list; l && !h.loop; l = next_of(l))
      if ((l == lp || is_hole(l) || is_hole(lp)) && loop_holds(l, h.t)) h.loop = l;
  }
  h.vertex = 1;
}

}  // namespace

KtInt32 classify_triangle_wrt_segments(const KtDouble box[4], const KtSegment *p, const KtSegment *i,
                                       const KtSegment *b, KtSegmentLoop *loop, KtSegmentLoop **out) noexcept {
  if (!box || !loop || !loop->first || !out) return 0;
  const KtSegmentLoop *before = *out;
  const KtNat32 shared = loop->flags | KV_SEGMENT_LOOP_SHARED;
  if (loop->flags & KV_SEGMENT_LOOP_SINGLE) {
    const KtSegment *q = loop->first;
    const bool on_u = eq(q->x, box[0]) || eq(q->x, box[1]), on_v = eq(q->y, box[2]) || eq(q->y, box[3]);
    const bool within_v = q->y > box[2] && q->y < box[3], within_u = q->x > box[0] && q->x < box[1];
    if ((on_u && within_v) || (on_v && (on_u || within_u))) put_piece(shared, loop->first, loop->first, out);
    return *out != before;
  }
  const auto inside = [&](const KtSegment *q) { return point_in_triangle(q, box, p, i, b) == 1; };
  constexpr KtNat32 kPiece = KV_SEGMENT_LOOP_OPEN | KV_SEGMENT_LOOP_SHARED;
  KtSegment *last = loop->last ? loop->last : KvFindLastSegment(loop->first);
  if (loop->flags & KV_SEGMENT_LOOP_RING) {
    KtSegment *k = loop->first;
    while (inside(k)) {  // the first point outside
      k = k == last ? loop->first : k->next;
      if (k == loop->first) {
        put_piece(shared, loop->first, last, out);
        return 1;
      }
    }
    KtSegment *prev = k, *start = nullptr;
    for (KtSegment *cur = k == last ? loop->first : k->next;; cur = cur == last ? loop->first : cur->next) {
      if (inside(cur)) {
        if (!start) start = prev;
      } else if (start) {
        put_piece(kPiece, start, cur, out);
        start = nullptr;
      }
      if (cur == k) break;
      prev = cur;
    }
    return *out != before;
  }
  KtSegment *prev = nullptr, *start = nullptr;
  for (KtSegment *cur = loop->first; cur; cur = cur->next) {
    if (inside(cur)) {
      if (!start) start = prev ? prev : cur;
    } else if (start) {
      put_piece(kPiece, start, cur, out);
      start = nullptr;
    }
    if (cur == last) break;
    prev = cur;
  }
  if (start) put_piece(kPiece, start, last, out);  // the run reaches the chain's end
  return *out != before;
}

KtSegment *find_intersection(KtSegment *p, KtSegmentLoop *lp, KtSegmentLoop *list, KtInt32 c, KtInt32 s,
                             KtInt32 dir, KtSegmentInterpolateFunc f, KtSegmentLoop **target_loop, KtSegment **pred,
                             KtInt32 *vertex_flag, KtInt32 *level_flag) noexcept {
  Hit h;
  const KtDouble x = at(p, s), y = at(p, c);
  KtDouble best = dir ? kFar : -kFar, tbest = 0;
  const auto beyond = [&](KtDouble q) { return (y < q) == (dir != 0); };
  const auto nearer = [&](KtDouble q) { return (q < best) == (dir != 0); };
  bool edge_hit = false;
  for (KtSegmentLoop *l = list; l; l = next_of(l)) {
    if (l != lp && (l->flags & kOuterBits) && (lp->flags & kOuterBits)) continue;  // outer regions never join
    if (!l->first) continue;
    KtSegment *w = last_of_segments(l), *xp = l->first;
    bool side = eq(at(w, s), x) ? at(xp, s) < x : at(w, s) < x;
    for (;;) {
      if (!eq(at(xp, s), x)) {
        const bool side2 = at(xp, s) < x;
        if (side2 != side) {
          if (eq(at(w, c), y) && eq(at(xp, c), y)) {
            if (!eq(at(w, s), x) && (x < at(w, s)) == (dir != 0)) {
              h = Hit{l, w, nullptr, 0, 1};
              best = y;
              edge_hit = true;
            }
          } else if (beyond(at(w, c)) || beyond(at(xp, c))) {
            const KtDouble t = (x - at(w, s)) / (at(xp, s) - at(w, s));
            if (std::fabs(t) >= t1()) {
              const KtDouble q = at(w, c) + t * (at(xp, c) - at(w, c));
              if (beyond(q) && nearer(q) && (x < at(w, s)) == (dir != 0)) {
                h = Hit{l, w, nullptr, 0, 0};
                tbest = t;
                best = q;
                edge_hit = true;
              }
            } else {
              const bool level = eq(at(w, c), y), tie = eq(at(w, c), best);
              if (tie || level || (beyond(at(w, c)) && nearer(at(w, c)))) {
                KtSegment *wp = find_previous_segment(l, w);
                if (!tie || (wp && corner_passes(p, wp, w, xp))) {
                  h = Hit{l, wp, w, 1, level ? 1 : 0};
                  best = at(w, c);
                  edge_hit = false;
                }
              }
            }
          }
        }
        side = side2;
      } else {
        if (!same_data(xp, p)) {
          const bool tie = eq(at(xp, c), best), level = eq(at(xp, c), y);
          if (tie || level || (beyond(at(xp, c)) && nearer(at(xp, c)))) {
            bool ok = true;
            if (is_hole(lp) && l != lp && !is_hole(l)) {
              const bool both_off = !eq(at(w, s), x) && !eq(at(xp->next, s), x);
              if (!both_off && !KvPointInSegments(p->x, p->y, l)) break;  // the rest of l is passed over
            }
            if (tie && !corner_passes(p, w, xp, xp->next)) ok = false;
            if (ok) {
              h = Hit{l, w, xp, 1, level ? 1 : 0};
              best = at(xp, c);
              edge_hit = false;
            }
          }
        }
        side = at(xp->next, s) < x;
      }
      if (xp->next == l->first || !xp->next) break;
      w = xp;
      xp = xp->next;
    }
  }
  if (h.r && edge_hit && !h.level) {
    if (f) {
      const kv_fa_mono_state *m = section();
      KtDouble q[2];
      q[s] = x;
      q[c] = best;
      h.t = KvCreateSegment(q, f(h.r, h.r->next, tbest, m ? m->interpolation : 1), nullptr);
      if (!h.t) h = Hit{};  // no memory: the corner stays as it is
    } else {
      visible_point(p, lp, list, c, s, dir, best, h);
    }
  }
  if (target_loop) *target_loop = h.loop;
  if (pred) *pred = h.r;
  if (vertex_flag) *vertex_flag = h.vertex;
  if (level_flag) *level_flag = h.level;
  return h.t;
}

KtSegmentLoop *KvConvertToMonotoneRegions(KtSegmentLoop *list, KtInt32 c, KtInt32 s,
                                          KtSegmentInterpolateFunc f) noexcept {
  if (!list) return nullptr;
  KtSegmentLoop *result = list;
  // Splices leave the last pointers stale: walks find the ends meanwhile.
  KtNat32 points = 0;
  for (KtSegmentLoop *l = result; l; l = next_of(l)) {
    l->last = nullptr;
    points += KvSegmentCount(l);
  }
  // Each cut settles a corner; a walk that does not end is cut short.
  unsigned long long budget = 64ull * (points + 16);
  const auto cls_in = [&](const KtSegment *a, const KtSegment *b) {
    return at(a, c) == at(b, c) ? 1 : at(a, c) < at(b, c) ? 2 : 0;
  };
  for (KtSegmentLoop *l = list; l && budget; l = next_of(l)) {
    KtSegment *prev = last_of_segments(l), *cur = l->first, *next = cur ? cur->next : nullptr;
    if (!prev || !next) continue;
    KtInt32 d = cls_in(prev, cur);
    while (budget--) {
      const KtInt32 e = at(next, c) == at(cur, c) ? 1 : at(next, c) < at(cur, c) ? 2 : 0;
      KtInt32 dir = -1;
      if ((d == 0 && e != 2) || (d == 1 && e == 0)) dir = 0;
      else if ((d == 2 && e != 0) || (d == 1 && e == 2)) dir = 1;
      KtSegment *go_on = nullptr;  // the point the walk goes on from after a cut
      if (dir >= 0 && local_min_or_max(prev, cur, next)) {
        KtSegmentLoop *tl = nullptr;
        KtSegment *r = nullptr;
        KtInt32 vertex = 0, level = 0;
        KtSegment *t = find_intersection(cur, l, result, c, s, dir, f, &tl, &r, &vertex, &level);
        KtSegment *c1 = nullptr, *c2 = nullptr;
        bool spliced = false;
        if (r && (t || (level && !vertex))) {
          if (!level) {
            if (!vertex) t->next = r->next;
            c1 = KvCopySegment(cur, nullptr);
            c2 = KvCopySegment(t, nullptr);
            if (c1 && c2) {
              cur->next = t;
              r->next = c2;
              c2->next = c1;
              spliced = true;
            } else {  // no memory: the corner stays as it is
              KvDeallocateSegment(&c1, nullptr);
              KvDeallocateSegment(&c2, nullptr);
              if (!vertex) KvDeallocateSegment(&t, nullptr);
            }
          } else if (vertex) {
            KtSegment *n = cur->next;
            cur->next = t->next;
            t->next = n;
            spliced = true;
          } else if ((c1 = KvCopySegment(cur, nullptr))) {
            cur->next = r->next;
            r->next = c1;
            spliced = true;
          }
        }
        if (spliced) {
          l->last = nullptr;
          KtSegment *from_far = level ? r : c2;
          if (tl && tl != l) {  // two rings became one
            KtSegmentLoop **link = &result;
            while (*link && *link != tl) link = &next_of(*link);
            if (*link) *link = next_of(tl);
            const KtNat32 both = l->flags | tl->flags;
            l->flags = both & KV_SEGMENT_LOOP_OPEN                 ? KV_SEGMENT_LOOP_OPEN
                       : both & kOuterBits                          ? KV_SEGMENT_LOOP_KIND_OUTER
                       : both & KV_SEGMENT_LOOP_HOLE                ? KV_SEGMENT_LOOP_KIND_HOLE
                                                                    : KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED;
            tl->flags |= KV_SEGMENT_LOOP_SHARED;
            tl->user = nullptr;
            tl->first = tl->last = nullptr;
            KvSegmentLoopDestroy(tl, nullptr);
            // On at the cut's far end, not behind it: the joined loop's
            // corners (not yet visited when it lay behind) are judged too.
            go_on = prev;
          } else {  // one ring became two
            KtSegment *w = l->first;
            bool cur_first = w == cur;
            for (KtNat32 guard = 0; !cur_first && w != r && guard <= points * 4 + 16; ++guard) {
              w = w->next;
              if (w == cur) cur_first = true;
            }
            const bool hole = is_hole(l);
            if (cur_first) {
              KtSegmentLoop *n = KvSegmentLoopCreate(l->flags, level ? r : c1, nullptr, next_of(l));
              if (n) {
                next_of(l) = n;
                if (hole) (KvPointInSegments(r->x, r->y, n) ? n : l)->flags = KV_SEGMENT_LOOP_KIND_OUTER;
              } else {
                kv_fa_mem_error();
              }
              go_on = find_previous_segment(l, cur);
            } else {
              KtSegmentLoop *n = KvSegmentLoopCreate(l->flags, cur, nullptr, result);
              if (n) {
                result = n;
                if (hole) (KvPointInSegments(r->x, r->y, n) ? l : n)->flags = KV_SEGMENT_LOOP_KIND_OUTER;
              } else {
                kv_fa_mem_error();
              }
              go_on = from_far;
            }
          }
        }
      }
      if (go_on) {
        prev = go_on->next;
        cur = prev->next;
        next = cur->next;
        d = cls_in(prev, cur);
      } else {
        prev = cur;
        cur = next;
        next = next->next;
        d = e == 0 ? 2 : e == 2 ? 0 : 1;
      }
      if (cur == l->first) break;
    }
  }
  set_last_segments(result);
  return result;
}

KtStatus KvInitialiseSegments2dMono() noexcept {
  kv_fa_mono_state *m = section();
  if (!m || m->initialised) return KI_STATUS_BAD_ARGUMENT;
  m->interpolation = 1;
  m->tolerance = kv_tolerance::kMonotoneFactor * kv_fa_precision(0);
  m->initialised = 1;
  return KI_STATUS_OK;
}

KtStatus KvPurgeSegments2dMono() noexcept {
  const kv_fa_mono_state *m = section();
  return m && m->initialised ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvTerminateSegments2dMono() noexcept {
  kv_fa_mono_state *m = section();
  if (!m || !m->initialised) return KI_STATUS_BAD_ARGUMENT;
  m->initialised = 0;
  return KI_STATUS_OK;
}
