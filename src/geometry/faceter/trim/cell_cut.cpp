/*
** Cutting segment loops by quad-tree cells: the side codes of a point
** against a cell, the slab clip of a segment, the judging of each point
** of a walk along a loop, the cut itself and the mirror points of closed
** surfaces.
**
** The cut shares the loop's points: each piece it outputs (flag 0x800)
** points into the source chain, and points where the loop crosses the
** cell's border are inserted into that chain, so a loop must not be cut
** by two threads at once. A segment running along a side of the cell
** belongs to the cell only when the cell lies on its left (the
** counter-clockwise sense), so a loop's length is shared out among a grid
** of cells exactly once. Only new points and records are allocated.
*/
#include <cmath>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_trim.h"

namespace {

constexpr KtNat32 kPiece = KV_SEGMENT_LOOP_OPEN | KV_SEGMENT_LOOP_SHARED;
constexpr KtNat32 kPointLoop = KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_SHARED;

// Used by eq() to compare coordinates, while t2() serves for segment parameters and for the test
// whether a segment runs parallel to a side.
KtDouble t1() noexcept { return kv_fa_precision(0); }
KtDouble t2() noexcept { return kv_fa_precision(1); }

bool eq(KtDouble a, KtDouble b) noexcept { return kv_tolerance::relative_equal(a, b, t1()); }

void codes(const KtDouble box[4], const KtSegment *p, KtNat32 &on, KtNat32 &out) noexcept {
  on = out = 0;
  if (eq(p->x, box[0])) on |= KV_CELL_SIDE_U_MIN;
  else if (p->x < box[0]) out |= KV_CELL_SIDE_U_MIN;
  else if (eq(p->x, box[1])) on |= KV_CELL_SIDE_U_MAX;
  else if (p->x > box[1]) out |= KV_CELL_SIDE_U_MAX;
  if (eq(p->y, box[2])) on |= KV_CELL_SIDE_V_MIN;
  else if (p->y < box[2]) out |= KV_CELL_SIDE_V_MIN;
  else if (eq(p->y, box[3])) on |= KV_CELL_SIDE_V_MAX;
  else if (p->y > box[3]) out |= KV_CELL_SIDE_V_MAX;
}

KtNat32 lowest_bit(KtNat32 s) noexcept { return s & (~s + 1); }

// Whether a -> p (incoming) or p -> n (outgoing) runs along p's side the
// counter-clockwise way, or comes from no side beyond p's.
bool along(const KtSegment *p, KtNat32 on_p, const KtSegment *x, bool incoming, const KtDouble box[4]) noexcept {
  KtNat32 on_x, out_x;
  codes(box, x, on_x, out_x);
  const KtNat32 s = on_p & on_x;
  // Without a common side, the segment is refused only when x lies beyond a side that p is on, as
  // it then leads away from the cell.
  if (!s) return (out_x & on_p) == 0;
  bool ok;
  switch (lowest_bit(s)) {
    case KV_CELL_SIDE_U_MIN: ok = incoming ? p->y < x->y : x->y < p->y; break;
    case KV_CELL_SIDE_U_MAX: ok = incoming ? x->y < p->y : p->y < x->y; break;
    case KV_CELL_SIDE_V_MIN: ok = incoming ? x->x < p->x : p->x < x->x; break;
    default: ok = incoming ? p->x < x->x : x->x < p->x; break;
  }
  // Here p is a corner and the run follows one of its two sides. It is refused when x lies beyond
  // the other side, on the side's extension. For the corner (0, 0) of a unit box, going out to (0,
  // -1) has the right sense for U_MIN, but x is out beyond V_MIN, so the result is false.
  if (ok && (on_p ^ s)) return (on_p ^ s) != out_x;
  return ok;
}

// The settings of one cut. The output goes to the front of the caller's list, and keep says
// whether mere contact points are reported as well.
struct Cut {
  const KtDouble *box;
  KtSegmentLoop *loop;
  KtSegmentInterpolateFunc f;
  KtSegmentLoop **out;
  KtInt32 keep, g;

  // The list head moves only when the record was created, so a failed allocation leaves the list
  // as it was.
  void put(KtNat32 flags, KtSegment *first, KtSegment *last) const noexcept {
    if (KtSegmentLoop *l = KvSegmentLoopCreate(flags, first, last, *out)) *out = l;
    else kv_fa_mem_error();
  }
  // A new point at a + t (b - a) after 'after', data from (from, b, t_data).
  KtSegment *insert(KtSegment *after, KtSegment *a, KtSegment *b, KtDouble t, KtSegment *from,
                    KtDouble t_data) const noexcept {
    // The position is taken on the whole segment a -> b, but the data may start from another
    // point, so t and t_data can differ.
    const KtDouble p[2] = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y)};
    KtSegment *s = KvCreateSegment(p, f(from, b, t_data, g), after->next);
    if (s) after->next = s;
    return s;
  }
  // The part of prev -> x inside the cell, neither end in a run; the last
  // point inserted after prev, or null.
  KtSegment *clip(KtSegment *prev, KtSegment *x, KtInt32 prev_pos, KtInt32 pos) const noexcept {
    KtDouble tin = 0, tout = 0;
    // On entry touch tells the intersection whether a contact in a single point is acceptable; on
    // return it tells whether that is what was found.
    KtInt32 touch = keep;
    if (!KvSegmentCellIntersection(prev->x, prev->y, x->x, x->y, box, 0, &tin, &tout, &touch)) return nullptr;
    const KtDouble t = t2();
    if (!touch) {
      // With no interpolator no data can be made for new points, so the whole segment becomes the
      // piece, including what sticks out of the cell.
      if (!f) {
        put(kPiece, prev, x);
        return nullptr;
      }
      KtSegment *start = prev, *inserted = nullptr;
      if (prev_pos != 1 && std::fabs(tin) >= t) {
        if (KtSegment *s = insert(prev, prev, x, tin, prev, tin)) start = inserted = s;
      }
      KtSegment *end = x;
      if (pos != 1 && !kv_tolerance::equals_one(tout, t)) {
        // Once a start point was inserted, the data runs from there to x and the parameter must be
        // rescaled. With tin 0.25 and tout 0.75 it becomes 0.5 / 0.75 = 2/3.
        const KtDouble t_data = start == prev ? tout : (tout - tin) / (1 - tin);
        if (KtSegment *s = insert(start, prev, x, tout, start, t_data)) end = inserted = s;
      }
      put(kPiece, start, end);
      return inserted;
    }
    if (!f) {
      put(kPiece, prev, x);
      return nullptr;
    }
    // An end on the border is left out here because point_in_cell() judges that point's contact
    // itself; otherwise the same contact could be reported twice.
    if (prev_pos != 1 && pos != 1 && centre_in(box, prev, x)) {
      if (KtSegment *s = insert(prev, prev, x, tin, prev, tin)) {
        put(kPointLoop, s, s);
        return s;
      }
    }
    return nullptr;
  }
};

}  // namespace

// Returns 1 only for a point on the border proper: on a side and beyond none. Either output may be
// null.
KtInt32 point_cell_codes(const KtDouble box[4], const KtSegment *point, KtNat32 *on, KtNat32 *out) noexcept {
  KtNat32 a, b;
  codes(box, point, a, b);
  if (on) *on = a;
  if (out) *out = b;
  return a && !b ? 1 : 0;
}

// A point beyond the cell but in line with a side still reports that side, unlike the result of
// point_cell_codes().
KtNat32 point_on_class(const KtDouble box[4], const KtSegment *point) noexcept {
  KtNat32 on, out;
  codes(box, point, on, out);
  return on;
}

// Clips the parameter range 0..1 against the u slab, then the v slab. With no_reject set it
// returns 1 for whatever segment is given, and t_in may then exceed t_out. On a 0 result the
// outputs are not written.
KtInt32 KvSegmentCellIntersection(KtDouble ua, KtDouble va, KtDouble ub, KtDouble vb, const KtDouble box[4],
                                  KtInt32 no_reject, KtDouble *t_in, KtDouble *t_out, KtInt32 *touch) noexcept {
  const KtDouble t = t2();
  const KtInt32 touch_in = touch ? *touch : 0;
  // Trivial rejection by the segment's bounding box comes first.
  if (!no_reject) {
    const KtDouble u_hi = std::fmax(ua, ub), u_lo = std::fmin(ua, ub), v_hi = std::fmax(va, vb),
                   v_lo = std::fmin(va, vb);
    if ((u_hi < box[0] && !eq(u_hi, box[0])) || (u_lo > box[1] && !eq(u_lo, box[1])) ||
        (v_hi < box[2] && !eq(v_hi, box[2])) || (v_lo > box[3] && !eq(v_lo, box[3])))
      return 0;
  }
  const auto single = [t](KtDouble a, KtDouble b) {
    return kv_fa_close_to(a, b, t) || (std::fabs(a) < t && std::fabs(b) < t);
  };
  // When contact is allowed, only a range reversed by more than the tolerance is empty; otherwise
  // a range shrunk to one point is refused too.
  const auto rejected = [&](KtDouble a, KtDouble b) {
    if (no_reject) return false;
    return touch_in ? !single(a, b) && b < a : b <= a || single(a, b);
  };
  KtDouble tin = 0, tout = 1;
  // One slab: p0 + t d within [lo, hi]; along a side only the
  // counter-clockwise sense (the cell on the left) meets the cell.
  const auto slab = [&](KtDouble p0, KtDouble d, KtDouble lo, KtDouble hi, KtDouble q0, KtDouble q1,
                        bool u_slab) -> bool {
    // A parallel segment cannot be divided by d, and it leaves the range unchanged. One wholly
    // outside the slab was already dropped by the bounding box test, so only the sense along a
    // side remains to be checked.
    if (std::fabs(d) <= t) {
      if (no_reject) return true;
      if (eq(p0, lo)) {
        if (u_slab ? q0 < q1 : q1 < q0) return false;
        if (eq(q0, q1)) return false;
      } else if (eq(p0, hi)) {
        if (u_slab ? q1 < q0 : q0 < q1) return false;
        if (eq(q0, q1)) return false;
      }
      return true;
    }
    // The sign of d decides which side is entered first. From u = -1 to u = 3 against 0..1, k is
    // 0.25, enter is 0.25 and leave is 0.5.
    const KtDouble k = 1 / d, enter = ((k > 0 ? lo : hi) - p0) * k, leave = ((k > 0 ? hi : lo) - p0) * k;
    tin = std::fmax(tin, enter);
    tout = std::fmin(tout, leave);
    return !rejected(tin, tout);
  };
  if (!slab(ua, ub - ua, box[0], box[1], va, vb, true)) return 0;
  if (!slab(va, vb - va, box[2], box[3], ua, ub, false)) return 0;
  if (t_in) *t_in = tin;
  if (t_out) *t_out = tout;
  if (touch_in && touch) *touch = single(tin, tout) ? 1 : 0;
  return 1;
}

// Finds where a -> b enters the cell (mode 1) or leaves it (other modes) and links a point there
// behind a. When the crossing falls on an end within tolerance, that end is returned and the chain
// stays unchanged, so callers must compare the result with a and b to know whether a point was
// added.
KtSegment *insert_intersection_segment(KtSegment *a, KtSegment *b, const KtDouble box[4], KtInt32 mode,
                                       const KtSegmentLoop *loop, KtInt32 flag,
                                       KtSegmentInterpolateFunc interpolate) noexcept {
  KtDouble tin = 0, tout = 0;
  KtInt32 touch = 0;
  KvSegmentCellIntersection(a->x, a->y, b->x, b->y, box, 1, &tin, &tout, &touch);
  const KtDouble t = t2();
  KtDouble at;
  if (mode == 1) {
    if (std::fabs(tin) < t) return a;
    if (kv_fa_close_to(tin, tout, t)) return b;
    at = tin;
  } else {
    if (kv_tolerance::equals_one(tout, t)) return b;
    if (std::fabs(tin) < t && std::fabs(tout) < t) return a;
    at = tout;
  }
  const KtInt32 g = loop && (loop->flags & KV_SEGMENT_LOOP_BOX_BORDER) ? 0 : flag;
  const KtDouble p[2] = {a->x + at * (b->x - a->x), a->y + at * (b->y - a->y)};
  KtSegment *s = KvCreateSegment(p, interpolate ? interpolate(a, b, at, g) : nullptr, a->next);
  if (!s) return mode == 1 ? a : b;  // no memory: the nearer end of the run stands in
  a->next = s;
  return s;
}

// Tells whether the cell's centre lies strictly left of the line p -> q, not whether it is inside
// anything. For p (0, 0), q (1, 0) and a unit box the product is 0.5, so the result is 1; a centre
// on the line gives 0.
KtInt32 centre_in(const KtDouble box[4], const KtSegment *p, const KtSegment *q) noexcept {
  const KtDouble cu = (box[0] + box[1]) * 0.5, cv = (box[2] + box[3]) * 0.5;
  return (q->x - p->x) * (cv - p->y) - (q->y - p->y) * (cu - p->x) > 0 ? 1 : 0;
}

// Judges p from its neighbours, null at the ends of an open chain. The result is 1 when p belongs
// to a run that goes on through the cell, and the position is 0 inside, 1 on the border, 2
// outside. Cross marks that a -> p may have a part in the cell although p carries no run onwards.
KtInt32 point_in_cell(const KtSegment *a, const KtSegment *p, const KtSegment *n, const KtDouble box[4],
                      KtInt32 *cross_out, KtInt32 *touch_out, KtInt32 *position_out) noexcept {
  KtNat32 on_p, out_p;
  codes(box, p, on_p, out_p);
  KtInt32 cross = 0, touch = 0, position, result = 0;
  if (!on_p && !out_p) {
    position = 0;
    result = 1;
  } else if (out_p) {  // not on the border
    position = 2;
    if (!a) {
      cross = 1;
    } else {
      KtNat32 on_a, out_a;
      const bool border = point_cell_codes(box, a, &on_a, &out_a);
      // If a and p are both beyond one side, the segment cannot meet the cell. For a on the border
      // its own sides count instead, since leaving outwards across them does not enter the cell
      // either.
      cross = (out_p & (border ? on_a : out_a)) == 0;
    }
  } else {
    position = 1;
    const bool in = a && along(p, on_p, a, true, box), leaves = n && along(p, on_p, n, false, box);
    if (!a && !n) {
      touch = 1;
      result = 1;
    } else if (a && n) {
      // When only the outgoing segment belongs to the cell, nothing is reported here. The walk
      // handles p with the next point, where position 1 makes p the start of the piece.
      if (in) {
        cross = !leaves;
        result = leaves;
      } else if (!leaves) {
        const bool la = centre_in(box, a, p), ln = centre_in(box, p, n);
        touch = KvConcaveSegments(a, p, n) ? la || ln : la && ln;
      }
    } else if (a) {
      if (in) cross = 1;
      else touch = centre_in(box, a, p);
    } else if (!leaves) {
      touch = centre_in(box, p, n);
    }
  }
  if (cross_out) *cross_out = cross;
  if (touch_out) *touch_out = touch;
  if (position_out) *position_out = position;
  return result;
}

// Walks the loop once, opening a run where point_in_cell() turns to 1 and closing it where it
// turns back to 0. Segments between two points outside any run go to clip(). Returns 1 when at
// least one record was added to the list.
KtInt32 KvClassifyCellWrtSegments(const KtDouble box[4], KtSegmentLoop *loop, KtSegmentInterpolateFunc f,
                                  KtSegmentLoop **out, KtInt32 keep, KtInt32 flag) noexcept {
  if (!box || !loop || !loop->first || !out) return 0;
  const KtSegmentLoop *before = *out;
  const Cut cut{box, loop, f, out, keep, loop->flags & KV_SEGMENT_LOOP_BOX_BORDER ? 0 : flag};
  KtInt32 cross, touch, pos;
  KtSegment *s0 = loop->first;
  if (loop->flags & KV_SEGMENT_LOOP_SINGLE) {
    if (!keep || !point_in_cell(nullptr, s0, nullptr, box, &cross, &touch, &pos)) return 0;
    // A lone point inside the cell is marked as a ring, one on the border is not.
    const KtNat32 ring = touch ? 0 : KV_SEGMENT_LOOP_RING;
    cut.put(((loop->flags | KV_SEGMENT_LOOP_SHARED) & ~KV_SEGMENT_LOOP_RING) | ring, s0, s0);
    return *out != before;
  }
  const bool ring = loop->flags & KV_SEGMENT_LOOP_RING;
  KtSegment *sl = loop->last ? loop->last : KvFindLastSegment(s0);
  // In an open chain the walk must end at sl even if sl->next is set, because a piece shares its
  // points with a longer source chain.
  const auto next_of = [&](KtSegment *x) -> KtSegment * { return !ring && x == sl ? nullptr : x->next; };
  KtInt32 cross0, touch0, pos0;
  const KtInt32 r0 = point_in_cell(ring ? sl : nullptr, s0, next_of(s0), box, &cross0, &touch0, &pos0);
  // A run already open at s0 of a ring began before s0. Its end is held back in held_end until the
  // closing segment shows where it starts.
  bool open = r0, held = r0 && ring;
  KtSegment *start = s0, *held_end = nullptr;
  if (!r0 && !ring && touch0 && keep) cut.put(kPointLoop, s0, s0);
  KtInt32 pos_last = pos0;
  KtSegment *prev = s0;
  KtInt32 prev_pos = pos0;
  for (KtSegment *x = s0 == sl ? nullptr : s0->next; x;) {
    KtSegment *next = next_of(x);
    const KtInt32 r = point_in_cell(prev, x, next, box, &cross, &touch, &pos);
    if (!open) {
      if (!r) {
        if (touch && keep) cut.put(kPointLoop, x, x);
        else if (cross) cut.clip(prev, x, prev_pos, pos);
      } else {
        open = true;
        start = !f || prev_pos == 1 ? prev : insert_intersection_segment(prev, x, box, 1, loop, flag, f);
      }
    } else if (!r) {
      KtSegment *end = f && pos != 1 ? insert_intersection_segment(prev, x, box, 0, loop, flag, f) : x;
      if (held) {
        held_end = end;
        held = false;
      } else {
        cut.put(kPiece, start, end);
      }
      open = false;
    }
    pos_last = pos;
    prev_pos = pos;
    prev = x;
    if (x == sl || !x->next) break;
    x = x->next;
  }
  if (!ring) {
    if (open) cut.put(kPiece, start, sl);  // the run reaches the chain's end
    return *out != before;
  }
  // The closing segment sl -> s0.
  if (open && r0) {
    // Still held means that no point ended the run, so the loop lies wholly in the cell and keeps
    // its own flags. Otherwise the last run passes through s0 and joins the held one in a single
    // piece.
    if (held) cut.put(loop->flags | KV_SEGMENT_LOOP_SHARED, start, loop->last ? loop->last : sl);
    else cut.put(kPiece, start, held_end);
  } else if (open) {
    KtSegment *end = f && pos0 != 1 ? insert_intersection_segment(sl, s0, box, 0, loop, flag, f) : s0;
    // A point inserted behind sl is now the ring's last one. Only this record is updated; others
    // sharing the chain keep their old last point.
    if (end != s0 && end != sl) loop->last = end;
    cut.put(kPiece, start, end);
  } else if (r0) {
    KtSegment *begin = f && pos_last != 1 ? insert_intersection_segment(sl, s0, box, 1, loop, flag, f) : sl;
    if (begin != s0 && begin != sl) loop->last = begin;
    cut.put(kPiece, begin, held_end);
  } else if (touch0 && keep) {
    cut.put(kPointLoop, s0, s0);
  } else if (cross0) {
    if (KtSegment *inserted = cut.clip(sl, s0, pos_last, pos0)) loop->last = inserted;
  }
  return *out != before;
}

// Copies a point to the opposite side for each side in code. A corner gets three copies: in a unit
// box (0, 0) yields (1, 0), (0, 1) and (1, 1). These are new points outside the source chain;
// without a mirror function they carry the same user data as the original.
void mirror_segment(KtSegment *point, const KtDouble box[4], KtNat32 code, KtSegmentMirrorFunc mirror,
                    KtSegmentLoop **list) noexcept {
  const bool in_u = code & (KV_CELL_SIDE_U_MIN | KV_CELL_SIDE_U_MAX),
             in_v = code & (KV_CELL_SIDE_V_MIN | KV_CELL_SIDE_V_MAX);
  const KtDouble mu = code & KV_CELL_SIDE_U_MIN ? box[1] : box[0], mv = code & KV_CELL_SIDE_V_MIN ? box[3] : box[2];
  const auto add = [&](KtDouble u, KtDouble v) {
    const KtDouble p[2] = {u, v};
    KtSegment *s = KvCreateSegment(p, mirror ? mirror(point, u, v) : point->user, nullptr);
    if (!s) return;
    if (KtSegmentLoop *l = KvSegmentLoopCreate(KV_SEGMENT_LOOP_SINGLE, s, s, *list)) *list = l;
    else KvDeallocateSegment(&s, nullptr);
  };
  if (in_u) add(mu, point->y);
  if (in_v) add(point->x, mv);
  if (in_u && in_v) add(mu, mv);
}

void KvGenerateMirrorSegmentLoops(const KtDouble box[4], KtInt32 closed_u, KtInt32 closed_v,
                                  const KtSegmentLoop *list, KtSegmentMirrorFunc mirror, KtSegmentLoop **out) noexcept {
  if (!box || !out) return;
  // Only sides of closed directions stay in the mask, so with neither direction closed nothing is
  // mirrored.
  const KtNat32 m = (closed_u ? KV_CELL_SIDE_U_MIN | KV_CELL_SIDE_U_MAX : 0u) |
                    (closed_v ? KV_CELL_SIDE_V_MIN | KV_CELL_SIDE_V_MAX : 0u);
  for (const KtSegmentLoop *l = list; l; l = static_cast<const KtSegmentLoop *>(l->user)) {
    if (!l->first) continue;
    if (l->flags & KV_SEGMENT_LOOP_SINGLE) {
      if (const KtNat32 c = point_on_class(box, l->first) & m) mirror_segment(l->first, box, c, mirror, out);
      continue;
    }
    if (!(l->flags & KV_SEGMENT_LOOP_RING)) continue;
    KtSegment *q = l->last ? l->last : KvFindLastSegment(l->first), *r = l->first;
    do {
      KtSegment *s = r->next;
      if (!s) break;
      const KtNat32 kq = point_on_class(box, q) & m, kr = point_on_class(box, r) & m, ks = point_on_class(box, s) & m;
      // A ring point is skipped when it and both neighbours lie on one common closed side, being
      // merely the middle of a run along it.
      if (kr && !(kq & kr & ks) && KvAngleBetweenSegments(q, r, s) > 0) mirror_segment(r, box, kr, mirror, out);
      q = r;
      r = s;
    } while (r != l->first);
  }
}
