/*
** Classification against segment loops: the crossing-parity point test,
** nesting depth, spike removal, orientation by the sum of turn measures,
** and the kinds of a whole list of trimming loops decided by depth and
** one reference loop. The trimming (cutting by cells, monotone regions,
** the trimmed root and the cove) is built on these.
**
** A loop is walked from first through last (last found when unset) and
** closed back to first, so a piece that shares a longer chain is judged
** as itself. The predicates allocate nothing; only the cleaned copy of a
** loop with spikes takes points, and frees them again. One thread at a
** time per loop; tolerances are the process-wide precision ones.
*/
#include <cmath>
#include <numbers>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_trim.h"

namespace {

constexpr KtNat32 kDegenerateKeep = 0x803u;
constexpr KtNat32 kDegenerateSet = KV_SEGMENT_LOOP_DEGENERATE | KV_SEGMENT_LOOP_REPAIRED;
constexpr KtNat32 kKindBits = ~KV_SEGMENT_LOOP_KIND_KEEP;
constexpr KtNat32 kOuterBit = 0x008u;  // the trimming's outer bit (box borders have 0x040)

KtDouble t1() noexcept { return kv_fa_precision(0); }
KtDouble t3() noexcept { return kv_fa_precision(2); }

KtSegment *last_of(const KtSegmentLoop *l) noexcept { return l->last ? l->last : KvFindLastSegment(l->first); }

// Calls f(p, q) on each edge of the closed polygon first .. last, first;
// stops early when f answers true. A loop of one point has no edge.
template <typename F>
void each_edge(const KtSegmentLoop *l, F &&f) noexcept {
  const KtSegment *last = last_of(l);
  for (const KtSegment *p = l->first; p;) {
    const KtSegment *q = p == last ? l->first : p->next;
    if (!q || q == p) return;
    if (f(p, q) || p == last || q == l->first) return;
    p = q;
  }
}

bool single_point(const KtSegmentLoop *l) noexcept { return l->first == last_of(l); }

// The abscissa at height v of an edge that crosses it.
KtDouble crossing_at(const KtSegment *p, const KtSegment *q, KtDouble v) noexcept {
  return p->x - (p->x - q->x) * (p->y - v) / (p->y - q->y);
}
bool crosses(const KtSegment *p, const KtSegment *q, KtDouble v) noexcept { return (p->y <= v) != (q->y <= v); }

KtDouble turn_measure(KtDouble alpha) noexcept { return alpha > 0 ? 2 * std::numbers::pi - alpha : -alpha; }

bool same_point(const KtSegment *a, const KtSegment *b) noexcept {
  return kv_tolerance::relative_equal(a->x, b->x, t1()) && kv_tolerance::relative_equal(a->y, b->y, t1());
}

void make_degenerate(KtSegmentLoop *l) noexcept { l->flags = (l->flags & kDegenerateKeep) | kDegenerateSet; }

void free_point(KtSegment *s, KtSegmentUserFunc free_data) noexcept { KvDeallocateSegment(&s, free_data); }

// Whether b, between a and c, is a spike; else its turn goes into the sums.
bool spike_at(KtSegment *a, KtSegment *b, KtSegment *c, KtSegmentLoop *l, KtSegmentVetoFunc veto, KtInt32 &count,
              KtDouble &sum) noexcept {
  const KtDouble alpha = KvAngleBetweenSegments(a, b, c);
  const bool spike = veto ? degenerate_segments(a, b, c) && veto(b, l) == 0 : std::fabs(alpha) < t3();
  if (!spike) {
    ++count;
    sum += turn_measure(alpha);
  }
  return spike;
}

// The kind from n corners of turn measures summing to s.
KtNat32 kind_of_sum(KtInt32 n, KtDouble s) noexcept {
  const KtDouble half_turns = n * std::numbers::pi;
  const bool outer = s < half_turns || std::fabs(s - half_turns) < t3() * (1 + std::fabs(s) + std::fabs(half_turns));
  return outer ? KV_SEGMENT_LOOP_KIND_OUTER : KV_SEGMENT_LOOP_KIND_HOLE;
}

KtNat32 kind_of_depth(KtInt32 depth, KtInt32 reversed) noexcept {
  const bool odd = (depth & 1) != 0;  // -1 (lying on another loop) is odd
  return odd != (reversed != 0) ? KV_SEGMENT_LOOP_KIND_HOLE : KV_SEGMENT_LOOP_KIND_OUTER;
}

}  // namespace

KtInt32 KvPointInSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) noexcept {
  if (!loop || !loop->first) return 0;
  KtInt32 count = 0;
  bool on = false;
  const KtDouble t = t1();
  each_edge(loop, [&](const KtSegment *p, const KtSegment *q) {
    if (!crosses(p, q, v)) return false;
    const KtDouble x = crossing_at(p, q, v);
    if (kv_tolerance::relative_equal(x, u, t)) return on = true;
    if (x < u) ++count;
    return false;
  });
  return !on && (count & 1) ? 1 : 0;
}

KtInt32 KvClassifyPointWrtSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) noexcept {
  if (!loop || !loop->first) return KV_POINT_OUTSIDE;
  if (single_point(loop)) return loop->first->x == u && loop->first->y == v ? KV_POINT_ON : KV_POINT_OUTSIDE;
  KtInt32 count = 0;
  bool on = false;
  const KtDouble t = t1();
  each_edge(loop, [&](const KtSegment *p, const KtSegment *q) {
    if (crosses(p, q, v)) {
      const KtDouble x = crossing_at(p, q, v);
      if (kv_tolerance::relative_equal(x, u, t)) return on = true;
      if (x < u) ++count;
      return false;
    }
    // Touching the line without crossing: on only along a horizontal edge
    // or at the end point itself, never merely within the edge's u range.
    if (p->y == v && q->y == v) return on = std::fmin(p->x, q->x) <= u && u <= std::fmax(p->x, q->x);
    if ((p->y == v && p->x == u) || (q->y == v && q->x == u)) return on = true;
    return false;
  });
  if (on) return KV_POINT_ON;
  return count & 1 ? KV_POINT_INSIDE : KV_POINT_OUTSIDE;
}

KtInt32 KvGetClosedSegmentLoopDepth(const KtSegmentLoop *loop, const KtSegmentLoop *list) noexcept {
  if (!loop || !loop->first) return 0;
  KtInt32 depth = 0;
  const KtSegment *last = last_of(loop);
  for (const KtSegmentLoop *l = list; l; l = static_cast<const KtSegmentLoop *>(l->user)) {
    if (l == loop) continue;
    KtInt32 c = KV_POINT_ON;
    for (const KtSegment *s = loop->first; s && c == KV_POINT_ON;) {
      c = KvClassifyPointWrtSegments(s->x, s->y, l);
      if (s == last || s->next == loop->first) break;
      s = s->next;
    }
    if (c == KV_POINT_ON) return -1;
    if (c == KV_POINT_INSIDE) ++depth;
  }
  return depth;
}

KtInt32 degenerate_segments(const KtSegment *a, const KtSegment *b, const KtSegment *c) noexcept {
  const KtDouble xu = a->x - b->x, xv = a->y - b->y, yu = c->x - b->x, yv = c->y - b->y;
  const KtDouble d = xu * yu + xv * yv, t = t1();
  if (d < t) return 0;
  const KtDouble xx = xu * xu + xv * xv, yy = yu * yu + yv * yv;
  // The shorter vector projected onto the longer must land on its end.
  KtDouble pu, pv;
  const KtSegment *target;
  if (yy > xx) {
    pu = b->x + d / yy * yu;
    pv = b->y + d / yy * yv;
    target = a;
  } else {
    pu = b->x + d / xx * xu;
    pv = b->y + d / xx * xv;
    target = c;
  }
  return kv_tolerance::relative_equal(pu, target->x, t) && kv_tolerance::relative_equal(pv, target->y, t) ? 1 : 0;
}

KtInt32 KvProcessDegenerateLoop(KtSegmentLoop *loop, KtSegmentVetoFunc veto, KtSegmentUserFunc free_data,
                                KtInt32 *count_out, KtDouble *sum_out) noexcept {
  if (!loop || !loop->first || (loop->flags & KV_SEGMENT_LOOP_SINGLE)) return 0;
  const bool ring = loop->flags & KV_SEGMENT_LOOP_RING;
  KtInt32 result = 0;
  for (;;) {  // each pass removes a point, so the passes end
    KtSegment *last = last_of(loop), *after = last->next;
    KtSegment *a = loop->first, *b = a->next;
    if (!b || b == after || b == a) {
      make_degenerate(loop);
      return 1;
    }
    KtSegment *c = b->next;
    if (!c || c == after) {
      if (!ring) return result;
      make_degenerate(loop);
      return 1;
    }
    KtInt32 count = 0;
    KtDouble sum = 0;
    bool removed = false;
    while (c && c != after) {
      if (spike_at(a, b, c, loop, veto, count, sum)) {
        a->next = c;
        free_point(b, free_data);
        if (same_point(a, c)) {
          a->next = c->next;
          if (c == last) loop->last = a;
          free_point(c, free_data);
        }
        removed = true;
        break;
      }
      a = b;
      b = c;
      c = c->next;
    }
    if (removed) {
      result = 1;
      continue;
    }
    if (ring) {
      // The last two corners: at the last point, then at the first.
      KtSegment *before = a, *first = loop->first, *second = first->next;
      if (spike_at(before, last, first, loop, veto, count, sum)) {
        before->next = first;
        loop->last = before;
        free_point(last, free_data);
        if (same_point(before, first) && before != first) {
          loop->first = first->next;
          before->next = first->next;
          free_point(first, free_data);
        }
        result = 1;
        continue;
      }
      KtSegment *new_last = last;
      if (spike_at(new_last, first, second, loop, veto, count, sum)) {
        new_last->next = second;
        loop->first = second;
        free_point(first, free_data);
        if (same_point(new_last, second) && new_last != second) {
          loop->first = second->next;
          new_last->next = second->next;
          free_point(second, free_data);
        }
        result = 1;
        continue;
      }
    }
    if (count_out) *count_out = count;
    if (sum_out) *sum_out = sum;
    return result;
  }
}

void KvClassifySegmentLoop(KtSegmentLoop *loop) noexcept {
  if (!loop || !(loop->flags & KV_SEGMENT_LOOP_RING)) return;
  if (!loop->first) {
    make_degenerate(loop);
    return;
  }
  KtSegment *last = last_of(loop);
  KtInt32 points = 1;
  for (KtSegment *s = loop->first; s != last && s->next && points < 3; s = s->next) ++points;
  if (points < 3) {
    make_degenerate(loop);
    return;
  }
  KtInt32 n = 0;
  KtDouble sum = 0;
  bool spike = false;
  for (KtSegment *a = loop->first;;) {  // corners second .. last, then first
    KtSegment *b = a == last ? loop->first : a->next;
    KtSegment *c = b == last ? loop->first : b->next;
    const KtDouble alpha = KvAngleBetweenSegments(a, b, c);
    if (std::fabs(alpha) < t3()) {
      spike = true;
      break;
    }
    sum += turn_measure(alpha);
    ++n;
    if (b == loop->first) break;
    a = b;
  }
  if (spike) {
    // Judged on a cleaned copy: the loop's own points never change.
    KtSegmentLoop copy{loop->flags, loop->first, last, nullptr};
    if (!KvCopySegmentLoop(&copy, 0x2u, nullptr)) return;  // no memory: the kind stays unset
    n = 0;
    sum = 0;
    if (KvProcessDegenerateLoop(&copy, nullptr, nullptr, &n, &sum) == 1) copy.flags |= KV_SEGMENT_LOOP_REPAIRED;
    loop->flags = (copy.flags & ~KV_SEGMENT_LOOP_SHARED) | (loop->flags & KV_SEGMENT_LOOP_SHARED);
    KtSegment *end = last_of(&copy);
    for (KtSegment *s = copy.first; s;) {
      KtSegment *next = s == end ? nullptr : s->next;
      free_point(s, nullptr);
      s = next;
    }
    if (loop->flags & KV_SEGMENT_LOOP_DEGENERATE) return;
  }
  loop->flags = kind_of_sum(n, sum) | (loop->flags & KV_SEGMENT_LOOP_KIND_KEEP);
}

KtSegmentLoop *get_next_closed_segment_loop(KtSegmentLoop *list, KtInt32 *counter) noexcept {
  for (KtSegmentLoop *l = list; l; l = kv_fa_next_loop(l)) {
    if (l->flags & KV_SEGMENT_LOOP_BOX_BORDER) {
      if (counter) ++*counter;
    } else if (l->flags & KV_SEGMENT_LOOP_CLOSED) {
      return l;
    }
  }
  return nullptr;
}

KtInt32 KvClassifyClosedSegmentLoops(KtSegmentLoop *list, KtInt32 *reversed_out) noexcept {
  KtInt32 reversed = 1;
  if (!list) {
    if (reversed_out) *reversed_out = reversed;
    return 1;
  }
  KtInt32 borders = 0;
  KtSegmentLoop *reference = nullptr;
  while (KtSegmentLoop *l = get_next_closed_segment_loop(list, &borders)) {
    const KtNat32 expected = kind_of_depth(KvGetClosedSegmentLoopDepth(l, list), 0);
    KvClassifySegmentLoop(l);
    if (l->flags & KV_SEGMENT_LOOP_DEGENERATE) continue;  // no longer closed: the scan moves past it
    reference = l;
    reversed = (l->flags & kKindBits) != (expected & kKindBits);
    break;
  }
  if (!reference) {
    for (KtSegmentLoop *l = list; l && !reference; l = kv_fa_next_loop(l)) {
      KtNat32 kind;
      if (l->flags & (KV_SEGMENT_LOOP_OUTER)) kind = KV_SEGMENT_LOOP_KIND_OUTER;
      else if (l->flags & KV_SEGMENT_LOOP_HOLE) kind = KV_SEGMENT_LOOP_KIND_HOLE;
      else continue;
      reference = l;
      reversed = kind != kind_of_depth(KvGetClosedSegmentLoopDepth(l, list), 0);
    }
    if (!reference) {
      if (reversed_out) *reversed_out = 1;
      return 0;
    }
  }
  for (KtSegmentLoop *l = list; l; l = kv_fa_next_loop(l)) {
    if (l->flags & (KV_SEGMENT_LOOP_CLOSED | KV_SEGMENT_LOOP_DEGENERATE)) {
      l->flags = (l->flags & KV_SEGMENT_LOOP_KIND_KEEP) | kind_of_depth(KvGetClosedSegmentLoopDepth(l, list), reversed);
    } else if (l->flags & KV_SEGMENT_LOOP_SINGLE) {
      if ((KvGetClosedSegmentLoopDepth(l, list) & 1) == reversed) l->flags |= KV_SEGMENT_LOOP_EXTERIOR;
    } else if (l->flags & KV_SEGMENT_LOOP_BOX_BORDER) {
      ++borders;
    }
  }
  if ((borders & 1) && reversed) {
    for (KtSegmentLoop *l = list; l; l = kv_fa_next_loop(l)) {
      if ((l->flags & kOuterBit) && !(l->flags & KV_SEGMENT_LOOP_BOX_BORDER))
        l->flags = (l->flags & (KV_SEGMENT_LOOP_SHARED | KV_SEGMENT_LOOP_REPAIRED | KV_SEGMENT_LOOP_EXTERIOR)) |
                   KV_SEGMENT_LOOP_KIND_HOLE;
      else if (l->flags & KV_SEGMENT_LOOP_HOLE)
        l->flags = (l->flags & (KV_SEGMENT_LOOP_SHARED | KV_SEGMENT_LOOP_REPAIRED)) | KV_SEGMENT_LOOP_KIND_OUTER;
    }
  }
  if (reversed_out) *reversed_out = reversed;
  return 1;
}

KtSegment *last_of_segments(const KtSegmentLoop *loop) noexcept {
  if (!loop || !loop->first) return nullptr;
  KtSegment *s = loop->first;
  while (s->next && s->next != loop->first) s = s->next;
  return s;
}

void set_last_segments(KtSegmentLoop *list) noexcept {
  for (KtSegmentLoop *l = list; l; l = kv_fa_next_loop(l)) l->last = last_of_segments(l);
}

KtSegment *find_previous_segment(const KtSegmentLoop *loop, const KtSegment *p) noexcept {
  if (!loop || !loop->first) return nullptr;
  for (KtSegment *s = loop->first;;) {
    if (s->next == p) return s;
    s = s->next;
    if (!s || s == loop->first) return nullptr;
  }
}

KtInt32 point_interior(const KtSegment *p, const KtSegment *q, const KtSegment *r) noexcept {
  return (p->x - q->x) * (r->y - q->y) - (r->x - q->x) * (p->y - q->y) < 0 ? 1 : 0;
}

KtInt32 local_min_or_max(const KtSegment *p, const KtSegment *q, const KtSegment *r) noexcept {
  const KtDouble alpha = KvAngleBetweenSegments(p, q, r);
  return alpha > 0 || -alpha < t1() ? 1 : 0;
}

KtInt32 point_in_triangle(const KtSegment *x, const KtDouble box[4], const KtSegment *a, const KtSegment *c,
                          const KtSegment *b) noexcept {
  if (x == a || x == b || (x->user && (x->user == a->user || x->user == b->user))) return 0;
  if (x->x < box[0] || x->x > box[1] || x->y < box[2] || x->y > box[3]) return 0;
  const KtDouble t = t1();
  const KtDouble s = (x->x - a->x) / (b->x - a->x);
  const KtDouble r = (x->y - a->y - (b->y - a->y) * s) / (c->y - a->y);
  // Within (0, 1), zero by tolerance, never one; NaN fails.
  const auto accept = [t](KtDouble w) { return (w <= 0 ? -w < t : w < 1) && !kv_tolerance::equals_one(w, t); };
  return accept(s) && accept(r) && accept(s + r) ? 1 : 0;
}
