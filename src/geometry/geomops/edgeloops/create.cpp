/*
** Edge loops made from a polygon or mesh primitive's winged edges before
** an intersection: keyholes welded (two open sides that run back along
** each other become one bridge), zero-length open sides collapsed, every
** polygon's boundary walked through the wings into one loop per ring
** (bridges split the walk: a stack of them opens and closes hole loops),
** the loops checked, classified and wired, and the bridges and collapsed
** edges deleted. Polygons whose loops are unusable get none; loops that
** touch along a line mark the primitive instead (it is then left out).
*/
#include <cmath>
#include <vector>

#include "geometry/geomops/edgeloops/edgeloops_private.h"

namespace {

bool equal_points(const KtFloat *a, const KtFloat *b) noexcept {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(a[i] - b[i]) < 1e-8f * (std::fabs(a[i]) + 1 + std::fabs(b[i])))) return false;
  return true;
}

bool is_bridge(const KvGoTopo &t, KtEdge e) noexcept {
  return (t.flags(e) & (kKvGoEdgeModule | kKvGoEdgeIntersection)) == kKvGoEdgeModule;
}

std::vector<KtEdge> edge_ring(const KvGoTopo &t) {
  std::vector<KtEdge> out;
  auto head = static_cast<KtEdge>(kv_go_ring_head(t.prim, KI_PROP_PRIM_EDGES));
  if (!head) return out;
  KtEdge e = head;
  do out.push_back(e), e = t.next(e);
  while (e != head);
  return out;
}

KtNat32 corner_count(const KvGoTopo &t, KtPoly p) noexcept {
  KtVref r = t.corners(p);
  if (!r) return 0;
  KtNat32 n = 0;
  KtVref c = r;
  do ++n, c = c->next;
  while (c != r && n < 3);
  return n;
}

// Two open sides of one polygon running back along each other: e takes c's place.
void weld(const KvGoTopo &t, const std::vector<KtEdge> &edges) {
  for (KtEdge e : edges) {
    if (!(t.flags(e) & kKvGoEdgeOpen) || t.poly(e, 1)) continue;
    KtPoly p = t.poly(e, 0);
    for (KtEdge c : edges) {
      if (c == e || !(t.flags(c) & kKvGoEdgeOpen) || t.poly(c, 0) != p || t.poly(c, 1)) continue;
      if (!equal_points(t.pos(t.start(e)), t.pos(t.end(c))) || !equal_points(t.pos(t.end(e)), t.pos(t.start(c))))
        continue;
      const KtVert cs = t.start(c), ce = t.end(c), es = t.start(e), ee = t.end(e);
      t.set_poly(e, 1, p);
      t.set_wing(e, 1, t.wing(c, 0));
      auto swap = [&](KtVert v) { return v == cs ? ee : v == ce ? es : v; };
      kv_go_each_poly(t, [&](KtPoly q) {
        if (KtVref r = t.corners(q)) {
          KtVref k = r;
          do k->vertex = swap(k->vertex), k = k->next;
          while (k != r);
        }
        return true;
      });
      for (KtEdge x : edges) {
        if (!(t.flags(x) & kKvGoEdgeCollapsed)) {
          t.vref(x)->vertex = swap(t.vref(x)->vertex);
          t.vref(x)->next->vertex = swap(t.vref(x)->next->vertex);
        }
        for (int s = 0; s < 2; ++s)
          if (t.wing(x, s) == c && x != c) t.set_wing(x, s, e);
      }
      if (t.poly_edge(p) == c) t.set_poly_edge(p, e);  // c is out of every walk now
      t.set_flags(e, kKvGoEdgeModule);
      t.set_flags(c, kKvGoEdgeModule);
      break;
    }
  }
}

// Open sides of zero length in polygons of more than two corners.
void collapse(const KvGoTopo &t, const std::vector<KtEdge> &edges) {
  for (KtEdge z : edges) {
    const KtNat32 f = t.flags(z);
    if (!(f & kKvGoEdgeOpen) || (f & kKvGoEdgeCollapsed) || t.poly(z, 1)) continue;
    KtPoly p = t.poly(z, 0);
    if (!p || corner_count(t, p) < 3 || !equal_points(t.pos(t.start(z)), t.pos(t.end(z)))) continue;
    KtEdge after = t.wing(z, 0);
    if (after == z) continue;
    for (KtEdge x : edges) {
      if (x == z || (t.flags(x) & kKvGoEdgeCollapsed)) continue;
      for (int s = 0; s < 2; ++s) {
        if (t.wing(x, s) != z || t.poly(x, s) != p) continue;
        t.set_wing(x, s, after);
        const KtVert to = after == z ? t.start(z) : (t.poly(after, 0) == p ? t.start(after) : t.end(after));
        if (s == 0) t.vref(x)->next->vertex = to;  // x ends at the corner
        else t.vref(x)->vertex = to;               // walked backwards: it starts there
      }
    }
    if (t.poly_edge(p) == z) t.set_poly_edge(p, after);
    t.set_flags(z, kKvGoEdgeCollapsed);
  }
}

// One polygon's loops, walked from its edge pointer; null when none is usable.
KtEdgeLoop *walk_polygon(const KvGoTopo &t, KtPoly p, size_t cap, KtStatus *status) {
  KtEdge first = t.poly_edge(p);
  if (!first) return nullptr;
  struct Saved {
    KtEdge bridge;
    KtEdgeLoop *loop;
  };
  std::vector<Saved> stack;
  std::vector<KtEdgeLoop *> loops;
  KtEdgeLoop *current = kv_go_loop_new(KI_LOOP_UNCLASSIFIED);
  if (!current) return *status |= kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory), nullptr;
  loops.push_back(current);
  auto release = [&] {
    for (KtEdgeLoop *l : loops) {
      go_wipe_eloop(l->uses, t);
      kv_go_loop_free(l);
    }
  };
  const bool first_interior = t.interior(first);
  KtEdge c = first;
  KtVert w = nullptr, first_w = nullptr;
  for (size_t step = 0;; ++step) {
    if (!c || step > cap) {  // the wings do not close: no loops for this polygon
      release();
      return nullptr;
    }
    const bool fwd = step == 0 ? (first_interior || t.poly(c, 0) == p) : t.interior(c) ? t.start(c) == w : t.poly(c, 0) == p;
    if (step == 0) first_w = fwd ? t.start(c) : t.end(c);
    if (is_bridge(t, c)) {
      if (!stack.empty() && stack.back().bridge == c) {
        current = stack.back().loop;
        stack.pop_back();
      } else {
        KtEdgeLoop *l = kv_go_loop_new(KI_LOOP_UNCLASSIFIED);
        if (!l) {
          release();
          *status |= kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
          return nullptr;
        }
        loops.push_back(l);
        stack.push_back({c, current});
        current = l;
      }
    } else if (go_add_to_edge_loop(current, c, fwd)) {
      release();
      *status |= KI_STATUS_FATAL_NO_MEMORY;
      return nullptr;
    }
    if (fwd) w = t.end(c), c = t.wing(c, 0);
    else w = t.start(c), c = t.wing(c, 1);
    if (c == first && (!first_interior || w == first_w)) break;
  }
  // Empty loops go when some loop holds three uses; else none is kept.
  bool valid = false;
  for (KtEdgeLoop *l : loops) valid = valid || kv_go_loop_length(l) >= 3;
  if (!valid) {
    release();
    return nullptr;
  }
  std::vector<KtEdgeLoop *> kept;
  for (KtEdgeLoop *l : loops) {
    if (l->uses) kept.push_back(l);
    else kv_go_loop_free(l);
  }
  for (size_t i = 0; i < kept.size(); ++i) kept[i]->next = kept[(i + 1) % kept.size()];
  return kept.front();
}

// Two loops of a polygon that run along one line.
bool loops_touch(const KvGoTopo &t, KtEdgeLoop *ring) noexcept {
  for (KtEdgeLoop *a = ring;;) {
    for (KtEdgeLoop *b = ring;;) {
      if (a != b) {
        const KtEdgeUse *x = a->uses;
        do {
          x = x->next;
          const KtFloat *pa = t.pos(t.start(x->edge)), *pb = t.pos(t.end(x->edge));
          const KtEdgeUse *y = b->uses;
          do {
            y = y->next;
            const KtFloat *pp = t.pos(t.start(y->edge)), *pq = t.pos(t.end(y->edge));
            if (go_pt_near_line(pp, pa, pb) && go_pt_near_line(pq, pa, pb) &&
                (go_point_near_edge(pp, pa, pb) || go_point_near_edge(pq, pa, pb)))
              return true;
          } while (y != b->uses);
        } while (x != a->uses);
      }
      b = b->next;
      if (b == ring) break;
    }
    a = a->next;
    if (a == ring) return false;
  }
}

}  // namespace

KtStatus kv_go_prim_create_loops(KtPrim p) noexcept {
  KvGoTopo t;
  if (!p || !kv_go_ring_head(p, KI_PROP_PRIM_POLYS)) return KI_STATUS_OK;
  if (!t.bind(p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtGeopsVars *v = kv_go_vars();
  const bool welding = v && v->weld_edges;
  KtStatus status = KI_STATUS_OK;
  try {
    std::vector<KtEdge> edges = edge_ring(t);
    if (welding) {
      bool bridged = false;
      for (KtEdge e : edges) bridged = bridged || is_bridge(t, e);
      if (!bridged) weld(t, edges);
      collapse(t, edges);
    }
    const size_t cap = 2 * edges.size() + 8;
    std::vector<KtPoly> looped;
    kv_go_each_poly(t, [&](KtPoly q) {
      t.set_loops(q, nullptr);
      KtEdgeLoop *ring = walk_polygon(t, q, cap, &status);
      if (KI_FAILED(status)) return false;
      if (!ring) return true;
      if (welding && ring->next != ring && loops_touch(t, ring)) {
        KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_MARKED);
        kv_go_loops_release(ring, t);
        return true;
      }
      t.set_loops(q, ring);
      looped.push_back(q);
      const KvGoProjection pr = kv_go_projection(t.plane(q));
      KtEdgeLoop *l = ring;
      do {
        KtEdgeUse *u = l->uses;
        do {
          t.set_wing(u->edge, u->flags & kKvGoUseForward ? 0 : 1, u->next->edge);
          u = u->next;
        } while (u != l->uses);
        l->kind = go_loop_classify(l, t, pr.u, pr.v, pr.up, false);
        if (l->kind == KI_LOOP_HOLE) do t.clear_flags(u->edge, kKvGoEdgeOpen), u = u->next;
          while (u != l->uses);
        l = l->next;
      } while (l != ring);
      return true;
    });
    if (KI_FAILED(status)) {
      for (KtPoly q : looped) kv_go_loops_release(t.loops(q), t), t.set_loops(q, nullptr);
      return status;
    }
    // Collapsed edges go, and bridges unless the primitive is left out; a
    // bridge of a polygon without loops stays, its wings still lead through it.
    const bool marked = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED;
    for (KtEdge e : edges) {
      const bool gone = t.flags(e) & kKvGoEdgeCollapsed;
      const bool bridge = !gone && !marked && is_bridge(t, e) && t.poly(e, 0) && t.loops(t.poly(e, 0));
      if (!gone && !bridge) continue;
      status |= go_check_poly_edge(p, e, kKvGoEdgeCollapsed | kKvGoEdgeModule, t);
      status |= kv_go_delete_edge(t, e);
    }
    for (KtPoly q : looped)
      if (KtEdgeLoop *l = t.loops(q)) do {
          KtEdgeUse *u = l->uses;
          do t.clear_flags(u->edge, kKvGoEdgeForward | kKvGoEdgeBackward), u = u->next;
          while (u != l->uses);
          l = l->next;
        } while (l != t.loops(q));
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  return status;
}
