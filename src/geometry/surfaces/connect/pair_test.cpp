/*
** The pair test of two face edges: a whole match (arc lengths, ends,
** touching) is linked at once; otherwise, at a quality level above 2, the
** stretch along which their samples run together is found and handed to
** the join, measured for a trial, or kept as a candidate. Main thread only.
*/
#include <algorithm>
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"

// Index 0 is the given point and the rest follow in ring order. The entries point at the ring's
// own nodes, so the result is usable only while they live. A null start gives an empty polyline,
// and a ring of one node gives one point.
KvSfPolyline kv_sf_polyline(KtConnectionPoint *first) noexcept {
  KvSfPolyline out;
  if (!first) return out;
  KtConnectionPoint *q = first;
  do {
    out.push_back(q);
    q = q->next;
  } while (q != first && out.size() < (1u << 22));
  return out;
}

// Candidates form a ring whose head never moves on insertion: adding A, B, C leaves A, C, B. The
// entry takes the run's tolerance at the time of the call, so a caller that changed it must
// restore it first.
KtStatus kv_sf_add_candidate(KtPrim p2, KtFaceEdge *f2, KtTransform t2, KtDouble length) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  auto *c = static_cast<KtConnectionCandidate *>(KiFreeListAllocate(kv_sf_connect()->candidate_list));
  if (!c) return KI_STATUS_FATAL_NO_MEMORY;
  *c = KtConnectionCandidate{p2, f2, nullptr, t2, length, r->tolerance};
  if (!r->candidates) {
    c->next = c;
    r->candidates = c;
  } else {  // right after the head
    c->next = r->candidates->next;
    r->candidates->next = c;
  }
  return KI_STATUS_OK;
}

// The ring is cut behind its head, so the walk starts at the second entry, reaches the head last
// and ends there. With a single entry the head is its own successor and is freed once.
void kv_sf_clear_candidates() noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  KvSfConnect *k = kv_sf_connect();
  if (!r || !r->candidates) return;
  KtConnectionCandidate *c = r->candidates->next;
  r->candidates->next = nullptr;
  while (c) {
    KtConnectionCandidate *next = c->next;
    KiFreeListDeallocate(k->candidate_list, c);
    c = next;
  }
  r->candidates = nullptr;
}

namespace {

// Limits are inclusive and stored as low, high per axis. If the boxes lie further apart than the
// growth, low exceeds high and no point passes.
bool in_box(const KtConnectionPoint *p, const KtBounds &b) noexcept {
  return p->x >= b.v[0] && p->x <= b.v[1] && p->y >= b.v[2] && p->y <= b.v[3] && p->z >= b.v[4] && p->z <= b.v[5];
}

// The chords are not normalised: the sign tells whether they run the same way, and one chord
// passed twice gives its squared length.
KtDouble dot3(const KtConnectionPoint *a0, const KtConnectionPoint *a1, const KtConnectionPoint *b0,
              const KtConnectionPoint *b1) noexcept {
  return (a1->x - a0->x) * (b1->x - b0->x) + (a1->y - a0->y) * (b1->y - b0->y) + (a1->z - a0->z) * (b1->z - b0->z);
}

// Segment j runs from point j to point j + 1, so j may be at most the size minus 2.
bool near_seg(const KvSfPolyline &b, KtInt32 j, const KtConnectionPoint *p) noexcept {
  return sf_point_near_edge(kv_sf_xyz(p), kv_sf_xyz(b[j]), kv_sf_xyz(b[j + 1])) != 0;
}

// The partner segment in [lo, hi) near p, searched from `from` in the direction (0: both ways); -1 for none.
KtInt32 find_seg(const KvSfPolyline &b, KtInt32 lo, KtInt32 hi, KtInt32 from, int dir,
                 const KtConnectionPoint *p) noexcept {
  // The first near segment in search order wins, not the closest one. The start index itself is
  // tested, so successive points may land on the same segment.
  if (dir >= 0)
    for (KtInt32 j = std::max(from, lo); j < hi; ++j)
      if (near_seg(b, j, p)) return j;
  if (dir <= 0)
    for (KtInt32 j = std::min(from, hi - 1); j >= lo; --j)
      if (near_seg(b, j, p)) return j;
  if (dir == 0)
    for (KtInt32 j = lo; j < hi; ++j)
      if (near_seg(b, j, p)) return j;
  return -1;
}

bool closed_polyline(const KvSfPolyline &a, KtDouble t) noexcept {
  const KtConnectionPoint *f = a.front(), *l = a.back();
  return std::fabs(f->x - l->x) < t && std::fabs(f->y - l->y) < t && std::fabs(f->z - l->z) < t;
}

}  // namespace

// Finding no common stretch is not an error: the status stays OK and *joined is left untouched, so
// the caller must preset it. The samples must already exist, which KvFaceEdgeConnect ensures
// before calling.
KtStatus KvFaceEdgeCheckDisconnEdges(KtPrim p1, KtFaceEdge *f1, KtPrim p2, KtFaceEdge *f2, KtTransform t1,
                                     KtTransform t2, KtNat32 *joined, KtNat32 join, KtNat32 trial) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  KvSfEdgeData d1{}, d2{};
  if (!kv_sf_edge_data(p1, f1, &d1) || !kv_sf_edge_data(p2, f2, &d2) || !*d1.points || !*d2.points)
    return KI_STATUS_OK;
  // The tolerance on entry, kept because step 4 changes the run's value and it must be put back.
  const KtDouble t = r->tolerance;
  const KvSfPolyline a = kv_sf_polyline(*d1.points), b = kv_sf_polyline(*d2.points);
  const auto na = static_cast<KtInt32>(a.size()), nb = static_cast<KtInt32>(b.size());
  if (na < 2 || nb < 2) return KI_STATUS_OK;
  // 1. the overlap box
  KtBounds box;
  const auto grow = static_cast<KtFloat>(t);
  for (int i = 0; i < 6; i += 2) {
    // With x ranges 0..10 and 8..20 and a tolerance of 0.1, the box spans 7.9..10.1.
    box.v[i] = std::max(d1.bounds->v[i], d2.bounds->v[i]) - grow;
    box.v[i + 1] = std::min(d1.bounds->v[i + 1], d2.bounds->v[i + 1]) + grow;
  }
  // 2. where the walks start
  KtInt32 a0 = 0;
  while (a0 < na && !in_box(a[a0], box)) ++a0;
  KtInt32 b_first = 0, b_last = nb - 1;
  while (b_first < nb && !in_box(b[b_first], box)) ++b_first;
  while (b_last >= 0 && !in_box(b[b_last], box)) --b_last;
  if (a0 == na || b_first == nb) return KI_STATUS_OK;
  a0 = std::max(0, a0 - 2);
  // The window takes in one segment on either side of the points inside the box. With 10 points
  // and 3..6 inside, lo is 2 and hi is 8: segments 2..7, points 2..8.
  const KtInt32 lo = std::max(0, b_first - 1);
  const KtInt32 hi = b_last == nb - 1 ? nb - 1 : std::min(nb - 1, b_last + 2);  // segments [lo, hi)
  if (hi <= lo) return KI_STATUS_OK;
  // When the window's ends coincide, segments on both sides of the seam are close in space but far
  // apart in index, which the walk below must notice.
  const bool window_closed = std::fabs(b[lo]->x - b[hi]->x) < t && std::fabs(b[lo]->y - b[hi]->y) < t &&
                             std::fabs(b[lo]->z - b[hi]->z) < t;
  // 3. the coarse pre-check
  if (t != r->actual_tolerance) {
    bool admitted = false, previous_near = false;
    int outside = 0;
    for (KtInt32 i = a0; i < na && !admitted; ++i) {
      if (!in_box(a[i], box) && ++outside >= 2) return KI_STATUS_OK;
      const bool is_near = find_seg(b, lo, hi, lo, 1, a[i]) >= 0;
      if (previous_near && is_near) admitted = true;
      else if (previous_near && !is_near) return KI_STATUS_OK;
      previous_near = is_near;
    }
    if (!admitted) return KI_STATUS_OK;
  }
  // 4. the full walk at the actual tolerance
  r->set_tolerance(r->actual_tolerance);
  KtInt32 i_first = -1, i_last = -1, j_first = -1, j_last = -1, j_prev = -1;
  int dir = 0;
  KtNat32 opposite = 0;
  bool dir_known = false;
  for (KtInt32 i = a0; i < na; ++i) {
    const KtInt32 j = find_seg(b, lo, hi, j_prev < 0 ? lo : j_prev, dir, a[i]);
    // Misses before the stretch are skipped; the first miss after it has begun ends it, so only
    // one unbroken run is kept. On a closed window a jump such as from segment 2 to 40 counts as a
    // miss.
    if (j < 0 || (window_closed && j_prev >= 0 && std::abs(j - j_prev) > 5)) {
      if (i_first >= 0) break;
      continue;
    }
    if (i_first < 0) {
      i_first = i;
      j_first = j;
    } else if (!dir_known) {
      // moving on along the first polyline walks the partner's segments down: it runs the other way
      opposite = j == j_first ? (dot3(a[i_first], a[i], b[j], b[j + 1]) > 0 ? 0 : 1) : (j < j_first ? 1 : 0);
      // From here on the search goes one way only, so later points cannot fall back to segments
      // already passed.
      dir = opposite ? -1 : 1;
      dir_known = true;
    }
    i_last = i;
    j_last = j;
    j_prev = j;
  }
  KtNat32 count = i_first < 0 ? 0 : static_cast<KtNat32>(i_last - i_first + 1);
  // a closed first polyline may start inside the stretch: try again from its third point
  if (count == 1 && i_first == 0 && closed_polyline(a, r->tolerance) && na > 3) {
    // This pass searches the whole window for each point and tracks no direction, so dir_known is
    // cleared and step 6 takes it from the chords. If it finds nothing, the single point stands.
    KtInt32 i2 = -1, i2_last = -1, j2 = -1, j2_last = -1;
    for (KtInt32 i = 2; i < na; ++i) {
      const KtInt32 j = find_seg(b, lo, hi, lo, 0, a[i]);
      if (j < 0) {
        if (i2 >= 0) break;
        continue;
      }
      if (i2 < 0) {
        i2 = i;
        j2 = j;
      }
      i2_last = i;
      j2_last = j;
    }
    if (i2 >= 0) {
      i_first = i2;
      i_last = i2_last;
      j_first = j2;
      j_last = j2_last;
      count = static_cast<KtNat32>(i_last - i_first + 1);
      dir_known = false;
    }
  }
  KtStatus status = KI_STATUS_OK;
  KvSfStretch s{};
  s.partner = f2;
  s.first_transform = t1;
  s.partner_transform = t2;
  s.join = join;
  // Every return after step 4 must go through here, or the caller would carry on with the actual
  // tolerance.
  auto done = [&](KtStatus st) {
    r->set_tolerance(t);
    return st;
  };
  if (count == 0 || (count == 1 && trial)) return done(KI_STATUS_OK);
  if (count == 1) {
    // 5. a single point: its segment must be parallel to the partner's
    const KtInt32 i = i_first;
    // A chord of zero length yields 0, which fails the 0.99 test below (about 8 degrees) and so
    // counts as not parallel.
    auto unit_cos = [&](KtInt32 i0, KtInt32 i1) {
      const KtDouble la = std::sqrt(dot3(a[i0], a[i1], a[i0], a[i1]));
      const KtDouble lb = std::sqrt(dot3(b[j_first], b[j_first + 1], b[j_first], b[j_first + 1]));
      return la > 0 && lb > 0 ? dot3(a[i0], a[i1], b[j_first], b[j_first + 1]) / (la * lb) : 0.0;
    };
    KtInt32 s0 = i == na - 1 ? i - 1 : i, s1 = s0 + 1;
    KtDouble c = unit_cos(s0, s1);
    // At a corner only one of the two adjoining chords may follow the partner, so an inner point
    // also tries the chord before it.
    if (i > 0 && i < na - 1 && std::fabs(c) < 0.99) {
      s0 = i - 1;
      s1 = i;
      c = unit_cos(s0, s1);
    }
    if (std::fabs(c) < 0.99) return done(KI_STATUS_OK);
    opposite = c > 0 ? 0 : 1;
    // The single point becomes a stretch of one segment on each polyline.
    i_first = s0;
    i_last = s1;
    j_last = j_first;
  } else {
    // 6. the direction, when the walk left it open
    if (!dir_known) opposite = dot3(a[i_first], a[i_last], b[j_first], b[j_last + 1]) > 0 ? 0 : 1;
  }
  // the stretch made maximal: an end moves outward while the other
  // polyline's corresponding end lies near the segment beyond it
  KtInt32 jl = std::min(j_first, j_last), jh = std::max(j_first, j_last) + 1;  // partner points jl..jh
  auto near = [](const KtConnectionPoint *p, const KtConnectionPoint *s0, const KtConnectionPoint *s1) {
    return sf_point_near_edge(kv_sf_xyz(p), kv_sf_xyz(s0), kv_sf_xyz(s1)) != 0;
  };
  // Growth is limited by the polylines' ends, not by the box window. Each pass widens at least one
  // end or stops the loop. A stretch made from a single point is not widened.
  for (bool moved = count >= 2; moved;) {
    moved = false;
    // When the directions differ, the ends pair crosswise: with a at 2..5 and b at 4..8, a[2]
    // faces b[8] and a[5] faces b[4].
    const KtConnectionPoint *b_at_a_first = opposite ? b[jh] : b[jl], *b_at_a_last = opposite ? b[jl] : b[jh];
    const KtConnectionPoint *a_at_b_first = opposite ? a[i_last] : a[i_first];
    const KtConnectionPoint *a_at_b_last = opposite ? a[i_first] : a[i_last];
    if (i_first > 0 && near(b_at_a_first, a[i_first - 1], a[i_first])) --i_first, moved = true;
    if (i_last < na - 1 && near(b_at_a_last, a[i_last], a[i_last + 1])) ++i_last, moved = true;
    if (jl > 0 && near(a_at_b_first, b[jl - 1], b[jl])) --jl, moved = true;
    if (jh < nb - 1 && near(a_at_b_last, b[jh], b[jh + 1])) ++jh, moved = true;
  }
  s.first_start = i_first;
  s.first_end = i_last;
  // The partner's range is ascending even when it runs the other way; only the opposite flag
  // carries the direction.
  s.partner_start = jl;
  s.partner_end = jh;
  s.opposite = opposite;
  KvSfConnect *k = kv_sf_connect();
  if (join) {
    status |= sf_internal_join_faceedges(p1, f1, a, p2, b, &s);
    if (joined) *joined = s.joined;
  } else if (trial) {
    const KtDouble whole = std::fabs(kv_sf_face_edge_finish(f1) - f1->start);
    const KtDouble part = std::fabs(a[i_last]->parameter - a[i_first]->parameter);
    // A trial needs more than a tenth of the parameter range: of 4, a part of 0.3 is passed over
    // and 0.5 is tried.
    if (whole > 0 && part > 0.1 * whole) {
      status |= sf_internal_join_faceedges(p1, f1, a, p2, b, &s);
      if (s.joined) k->trial_direction = s.opposite ? 2 : 1;
    }
  } else {
    // Restored before the call, because the candidate records the run's current tolerance.
    r->set_tolerance(t);
    status |= kv_sf_add_candidate(p2, f2, t2, std::fabs(a[i_last]->parameter - a[i_first]->parameter));
  }
  return done(status);
}

// *result is 0 for nothing joined, 1 for a partial join with free pieces and 2 for a complete one.
// Without join it stays 0 and matches only become candidates.
KtStatus KvFaceEdgeConnect(KtPrim p1, KtFaceEdge *f1, KtTransform t1, KtPrim p2, KtFaceEdge *f2, KtTransform t2,
                           KtNat32 *result, KtNat32 join) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  *result = 0;
  if (f1 == f2) return KI_STATUS_OK;
  if (r->multi_link && KvFaceEdgeIsCompanion(f1, f2)) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KvSfEdgeData d1{}, d2{};
  if (!kv_sf_edge_sampled(p1, f1, t1, &d1, &status) || !kv_sf_edge_sampled(p2, f2, t2, &d2, &status)) return status;
  if (!kv_sf_bounds_overlap(*d1.bounds, *d2.bounds)) return status;
  const KtDouble a1 = *d1.arc_length, a2 = *d2.arc_length;
  KtConnectionPoint *pa = *d1.points, *pb = *d2.points;
  // Lengths 10 and 12 pass (2 < 2.3), 10 and 13 do not (3 > 2.4). The 1 in the sum keeps the
  // margin from vanishing for very short edges.
  if (std::fabs(a1 - a2) < 0.1 * (1 + std::fabs(a1) + std::fabs(a2))) {
    KtNat32 code = 0;
    KvFaceEdgeBothEndsSame(pa, pb, &code);
    if (code) {
      KtNat32 walk = code > 2 ? code - 2 : code;
      // a closed polyline decides its direction by its first chords
      if (code > 2) walk = 0;
      if (KvFaceEdgeCompareTouchingEdges(pa, pb, &walk)) {
        if (join) {
          bool opposite;
          if (a2 < std::max(0.01, r->tolerance)) {
            // In the ring, previous of the first point is the last sample, so this compares the
            // end-to-end chords. A product of zero counts as opposite.
            const KtDouble d = (pa->previous->x - pa->x) * (pb->previous->x - pb->x) +
                               (pa->previous->y - pa->y) * (pb->previous->y - pb->y) +
                               (pa->previous->z - pa->z) * (pb->previous->z - pb->z);
            opposite = !(d > 0);
          } else {
            opposite = walk != 1;
          }
          status |= KiFaceEdgeLink(f1, f2, opposite ? 1 : 0);
          if (!KI_FAILED(status)) *result = 2;
        } else {
          // Measured as a parameter span, like the partial stretches, so that picking the longest
          // candidate compares like with like.
          status |= kv_sf_add_candidate(p2, f2, t2, std::fabs(pa->previous->parameter - pa->parameter));
        }
        // A whole match ends here even if the link failed; the partial search is not tried after
        // it.
        return status;
      }
    }
  }
  if ((r->quality & kKvConnLevel) > 2 && a1 > r->min_length && a2 > r->min_length) {
    KtNat32 joined = 0;
    // Cleared first, so that the piece count read below belongs to this join.
    r->reset_join();
    status |= KvFaceEdgeCheckDisconnEdges(p1, f1, p2, f2, t1, t2, &joined, join, 0);
    if (join && joined) *result = r->piece_count == 0 ? 2 : 1;  // 1: pieces of it are still free
  }
  return status;
}
