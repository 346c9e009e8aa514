/*
** Walking loops round the winged edges after an edge was inserted, their
** classification (boundary, island, hole) by orientation in the plane's
** projection, holes assigned to their containers by the even-odd rule,
** and the split of a polygon into one polygon per container with its
** holes. Walks are capped (5000 steps), so a broken structure ends them.
** Called by edge insertion and loop creation; single-threaded.
*/
#include <vector>

#include "geometry/geomops/edgeloops/edgeloops_private.h"

namespace {

constexpr int kStepCap = 5000;

// The direction the polygon walks c in, arriving at w.
bool walks_forward(const KvGoTopo &t, KtPoly poly, KtEdge c, KtVert w) noexcept {
  return t.interior(c) ? t.start(c) == w : poly == t.poly(c, 0);
}

// Next edge and arrival vertex after walking c.
void advance(const KvGoTopo &t, KtEdge &c, KtVert &w, bool forward) noexcept {
  if (forward) w = t.end(c), c = t.wing(c, 0);
  else w = t.start(c), c = t.wing(c, 1);
}

// Splices ring b (by its first loop) behind the last loop of ring a; answers the first of the whole.
KtEdgeLoop *join(KtEdgeLoop *a, KtEdgeLoop *b) noexcept {
  if (!a) return b;
  if (!b) return a;
  KtEdgeLoop *a_last = a, *b_last = b;
  while (a_last->next != a) a_last = a_last->next;
  while (b_last->next != b) b_last = b_last->next;
  a_last->next = b, b_last->next = a;
  return a;
}

// Relinks loops into one ring in vector order; the first or null.
KtEdgeLoop *ring_of(const std::vector<KtEdgeLoop *> &loops) noexcept {
  for (size_t i = 0; i < loops.size(); ++i) loops[i]->next = loops[(i + 1) % loops.size()];
  return loops.empty() ? nullptr : loops.front();
}

// Even-odd containment of point (u, v) in a loop: 1 inside, 0 outside, -1 on the loop.
int contains(const KtEdgeLoop *loop, const KvGoTopo &t, int u, int v, const KtFloat *pt) noexcept {
  bool inside = false;
  const KtEdgeUse *w = loop->uses;
  do {
    w = w->next;
    const KtFloat *p = t.pos(kv_go_use_start(t, w)), *q = t.pos(kv_go_use_end(t, w));
    // on the container itself: outside
    const KtFloat cross = (q[u] - p[u]) * (pt[v] - p[v]) - (q[v] - p[v]) * (pt[u] - p[u]);
    if (cross == 0 && pt[u] >= std::min(p[u], q[u]) && pt[u] <= std::max(p[u], q[u]) &&
        pt[v] >= std::min(p[v], q[v]) && pt[v] <= std::max(p[v], q[v]))
      return -1;
    const bool p_up = p[v] >= pt[v], q_up = q[v] >= pt[v];
    if (p_up == q_up) continue;
    if (p[u] >= pt[u] && q[u] >= pt[u]) {
      inside = !inside;
      continue;
    }
    const KtFloat at = p[u] + (pt[v] - p[v]) * (q[u] - p[u]) / (q[v] - p[v]);
    if (at >= pt[u]) inside = !inside;
  } while (w != loop->uses);
  return inside ? 1 : 0;
}

// Whether a hole lies in a container: judged at the hole's test point (the
// start of the edge of its last use), or, when the container passes through
// that point, at the hole's next corner off the container. A hole that
// touches its container at a corner would otherwise be taken as outside
// and dropped, its area then counted twice.
bool hole_inside(const KtEdgeLoop *hole, const KtEdgeLoop *container, const KvGoTopo &t, int u, int v) noexcept {
  const int first = contains(container, t, u, v, t.pos(t.start(hole->uses->edge)));
  if (first >= 0) return first == 1;
  const KtEdgeUse *w = hole->uses;
  do {
    w = w->next;
    const int at = contains(container, t, u, v, t.pos(kv_go_use_start(t, w)));
    if (at >= 0) return at == 1;
  } while (w != hole->uses);
  return false;
}

}  // namespace

bool go_walk_and_check_a_loop(KtPoly poly, const KvGoTopo &t, KtEdge e, int side, bool *passed_back) noexcept {
  *passed_back = false;
  const bool dir0 = side == 1;
  KtEdge c = e, first = nullptr;
  KtVert w = dir0 ? t.start(e) : t.end(e);
  int hits = 0, first_seen = 0, first_limit = 1;  // e is reached at step 0
  for (int step = 0; step < kStepCap; ++step) {
    if (!c) return false;
    const bool fwd = walks_forward(t, poly, c, w);
    if (c == e) {
      if (step > 0) {
        if (fwd == dir0) return true;
        if (++hits >= 2) return false;  // a third time at e
        *passed_back = true;
      }
    } else if (!first) {
      first = c;
      if (t.poly(c, 0) && t.poly(c, 1)) first_limit = 2;
    } else if (c == first && ++first_seen >= first_limit) {
      return false;
    }
    advance(t, c, w, step == 0 ? dir0 : fwd);
  }
  return false;
}

KtEdgeLoop *go_walk_a_loop(KtPoly poly, const KvGoTopo &t, KtEdge e, int side) noexcept {
  KtEdgeLoop *loop = kv_go_loop_new(KI_LOOP_UNCLASSIFIED);
  if (!loop) {
    kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
    return nullptr;
  }
  const bool dir0 = side == 1;
  auto fail = [&]() -> KtEdgeLoop * {
    go_wipe_eloop(loop->uses, t);
    kv_go_loop_free(loop);
    return nullptr;
  };
  KtEdge c = e;
  KtVert w = dir0 ? t.start(e) : t.end(e), first_arrival = nullptr;
  for (int step = 0;; ++step) {
    if (step >= kStepCap || !c) return fail();
    const bool fwd = step == 0 ? dir0 : walks_forward(t, poly, c, w);
    if (go_add_to_edge_loop(loop, c, fwd)) return fail();
    t.add_flags(c, fwd ? kKvGoEdgeForward : kKvGoEdgeBackward);
    advance(t, c, w, fwd);
    if (step == 0) first_arrival = w;
    if (c == e && w != first_arrival) break;
  }
  if (side == 1) {
    KtEdgeUse *u = loop->uses;
    do {
      u = u->next;
      if ((t.flags(u->edge) & (kKvGoEdgeForward | kKvGoEdgeBackward)) == (kKvGoEdgeForward | kKvGoEdgeBackward))
        u->flags |= kKvGoUseDoubled;
    } while (u != loop->uses);
  }
  return loop;
}

bool go_bdry_loop_inner(const KtEdgeLoop *loop, const KvGoTopo &t) noexcept {
  const KtEdgeUse *u = loop->uses;
  if (!u) return false;
  do {
    u = u->next;
    if (!t.interior(u->edge)) return false;
  } while (u != loop->uses);
  return true;
}

KtNat8 go_loop_classify(const KtEdgeLoop *loop, const KvGoTopo &t, int u, int v, bool up, bool shortcut) noexcept {
  const KtEdgeUse *w = loop->uses;
  if (!w) return KI_LOOP_HOLE;
  if (shortcut) {
    do {
      w = w->next;
      if (t.flags(w->edge) & kKvGoEdgeOpen) return KI_LOOP_BOUNDARY;
    } while (w != loop->uses);
  }
  KtFloat sum = 0;
  do {
    w = w->next;
    if (w->flags & kKvGoUseDoubled) continue;
    const KtFloat *p = t.pos(kv_go_use_start(t, w)), *q = t.pos(kv_go_use_end(t, w));
    sum += (p[u] - q[u]) * (p[v] + q[v]);
  } while (w != loop->uses);
  if (up ? sum > 0 : sum < 0) return go_bdry_loop_inner(loop, t) ? KI_LOOP_ISLAND : KI_LOOP_BOUNDARY;
  return KI_LOOP_HOLE;  // clockwise, flat or empty
}

void go_compare_holes_with_bdry(KtEdgeLoop *containers, KtEdgeLoop **holes, const KvGoTopo &t, int u, int v) noexcept {
  if (!containers || !*holes) return;
  std::vector<KtEdgeLoop *> ring, left;
  try {
    KtEdgeLoop *l = containers;
    do ring.push_back(l), l = l->next;
    while (l != containers);
    l = *holes;
    do left.push_back(l), l = l->next;
    while (l != *holes);
    std::vector<KtEdgeLoop *> out;
    for (KtEdgeLoop *c : ring) {
      out.push_back(c);
      if (c->kind != KI_LOOP_BOUNDARY && c->kind != KI_LOOP_ISLAND) continue;  // holes placed earlier
      for (auto it = left.begin(); it != left.end();) {
        if (hole_inside(*it, c, t, u, v)) out.push_back(*it), it = left.erase(it);
        else ++it;
      }
    }
    ring_of(out);
    *holes = ring_of(left);
  } catch (...) {  // without memory the rings stay as they were
  }
}

KtPoly go_create_poly_from_loops(KtPrim p, const KvGoTopo &t, KtPoly poly, KtEdgeLoop *loops) noexcept {
  KtPoly q = KiPolygonCreate(p);
  if (!q) {
    kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
    return nullptr;
  }
  t.set_loops(q, loops);
  loops->kind = KI_LOOP_BOUNDARY;
  t.set_poly_edge(q, loops->uses->edge);
  std::memcpy(t.plane_mut(q), t.plane(poly), 4 * sizeof(KtFloat));
  t.set_poly_flags(q, loops->next != loops ? 2 : 0);
  t.set_poly_next(q, t.poly_next(poly));
  t.set_poly_next(poly, q);
  KtEdgeLoop *l = loops;
  do {
    KtEdgeUse *w = l->uses;
    if (w) do {
        w = w->next;
        const int side = w->flags & kKvGoUseForward ? 0 : 1;
        t.set_poly(w->edge, side, q);
        if (t.poly(w->edge, 1 - side) == poly) {
          t.add_flags(w->edge, kKvGoEdgeSplit);
          t.clear_flags(w->edge, kKvGoEdgeModule);
        }
      } while (w != l->uses);
    l = l->next;
  } while (l != loops);
  return q;
}

KtStatus kv_go_split_by_loops(KtPrim p, KtPoly poly, const KvGoTopo &t) noexcept {
  KtEdgeLoop *first = t.loops(poly);
  if (!first) return KI_STATUS_OK;
  const KvGoProjection pr = kv_go_projection(t.plane(poly));
  std::vector<KtEdgeLoop *> islands, holes, boundaries;
  try {
    KtEdgeLoop *l = first;
    do {
      if (l->kind == KI_LOOP_UNCLASSIFIED) l->kind = go_loop_classify(l, t, pr.u, pr.v, pr.up, true);
      (l->kind == KI_LOOP_ISLAND ? islands : l->kind == KI_LOOP_HOLE ? holes : boundaries).push_back(l);
      l = l->next;
    } while (l != first);
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  if (first->next == first) return first->kind == KI_LOOP_BOUNDARY ? KI_STATUS_OK : kKvGoPolygonFailed;
  if (boundaries.empty() && islands.empty()) return kKvGoPolygonFailed;
  KtEdgeLoop *isl = ring_of(islands), *hol = ring_of(holes), *bdy = ring_of(boundaries);
  if (hol) {
    if (isl) go_compare_holes_with_bdry(isl, &hol, t, pr.u, pr.v);
    go_compare_holes_with_bdry(bdy, &hol, t, pr.u, pr.v);
    kv_go_loops_release(hol, t);  // contained by none: no longer the polygon's
  }
  KtEdgeLoop *all = join(bdy, isl);
  t.set_loops(poly, all);
  // Cut every further container with the holes behind it into a polygon of its own.
  std::vector<std::vector<KtEdgeLoop *>> groups;
  try {
    KtEdgeLoop *l = all;
    do {
      if (l->kind != KI_LOOP_HOLE || groups.empty()) groups.emplace_back();
      groups.back().push_back(l);
      l = l->next;
    } while (l != all);
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  t.set_loops(poly, ring_of(groups.front()));
  t.set_poly_flags(poly, groups.front().size() > 1 ? 2 : t.poly_flags(poly) & ~2u);
  // Each new polygon goes in right after this one: the last group first keeps ring order.
  for (size_t g = groups.size() - 1; g >= 1; --g) {
    if (!go_create_poly_from_loops(p, t, poly, ring_of(groups[g]))) {
      for (size_t r = 1; r <= g; ++r) kv_go_loops_release(ring_of(groups[r]), t);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  return KI_STATUS_OK;
}
