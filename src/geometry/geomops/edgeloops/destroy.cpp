/*
** Edge loops turned back into ordinary polygons: the holes of a polygon
** joined to its boundary by the shortest bridge no loop cuts (in the
** plane's projection), then one new corner ring per polygon read from its
** single loop, the primitive's kind, hole flag and counts set again.
**
** Every new ring is made before any old one is given back (an edge's
** corner may sit in another polygon's old ring), so exhaustion part-way
** leaves the loops and the old rings as they were. A hole that no clear
** bridge reaches, with no third loop in the way to join first, fails its
** polygon (joining the same pair again would never end); a polygon is
** flagged and its open sides marked only once its holes are joined.
*/
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geomops/edgeloops/edgeloops_private.h"

namespace {

struct Line {
  KtFloat a, b, c;
  KtFloat at(const KtFloat *p, int u, int v) const noexcept { return a * p[u] + b * p[v] + c; }
};

KtEdgeUse *before(KtEdgeUse *u) noexcept {
  KtEdgeUse *p = u;
  while (p->next != u) p = p->next;
  return p;
}

bool go_loop_cuts_bridge(KtVert B, KtVert H, const Line &line, const KtFloat box[4], const KtEdgeLoop *loop,
                         const KvGoTopo &t, int u, int v) noexcept {
  const KtEdgeUse *w = loop->uses;
  if (!w) return false;
  do {
    w = w->next;
    const KtVert s = t.start(w->edge), e = t.end(w->edge);
    if (s == B || s == H || e == B || e == H) continue;
    const KtFloat *p = t.pos(s), *q = t.pos(e);
    const KtFloat fp = line.at(p, u, v), fq = line.at(q, u, v);
    // A corner on the bridge between its ends blocks it too: the bridge
    // would pass through that corner into whatever lies behind it.
    if (std::fabs(fp) < 1e-6f) {
      const KtFloat *b = t.pos(B), *h = t.pos(H);
      const KtFloat du = h[u] - b[u], dv = h[v] - b[v];
      const KtFloat k = ((p[u] - b[u]) * du + (p[v] - b[v]) * dv) / (du * du + dv * dv);
      if (k > 1e-6f && k < 1 - 1e-6f) return true;
    }
    if (!((fp >= 1e-6f && fq <= -1e-6f) || (fp <= -1e-6f && fq >= 1e-6f))) continue;
    const KtFloat k = fp / (fp - fq);
    const KtFloat x = p[u] + k * (q[u] - p[u]), y = p[v] + k * (q[v] - p[v]);
    if (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]) return true;
  } while (w != loop->uses);
  return false;
}

// 1 when no loop of the polygon cuts B-H; the cutter noted in *blocker as the rules say.
bool go_clear_path(const KtFloat box[4], int u, int v, KtEdgeLoop *boundary, KtEdgeLoop *hole, KtEdgeLoop **blocker,
                   const KvGoTopo &t, KtVert B, KtVert H, const Line &line) noexcept {
  auto note = [&](KtEdgeLoop *l) {
    if (!blocker) return;
    const bool third = l != boundary && l != hole;
    const bool have_third = *blocker && *blocker != boundary && *blocker != hole;
    if (third ? !have_third : !*blocker) *blocker = l;
  };
  for (KtEdgeLoop *l : {boundary, hole})
    if (go_loop_cuts_bridge(B, H, line, box, l, t, u, v)) return note(l), false;
  for (KtEdgeLoop *l = boundary->next; l != boundary; l = l->next)
    if (l != hole && go_loop_cuts_bridge(B, H, line, box, l, t, u, v)) return note(l), false;
  return true;
}

// A bridge that may be tried: its ends' uses, squared length and place in
// the boundary-then-hole walk.
struct Candidate {
  KtFloat d2;
  KtNat32 order;
  KtEdgeUse *x, *y;
};

// Bridges longer than this many pairs are searched in walk order, without
// the candidate list.
constexpr size_t kMaxCandidates = size_t(1) << 20;

// The bridge B-H's clear-path test, its blocker (if any) in *blocker.
bool clear(const KtEdgeUse *x, const KtEdgeUse *y, const KvGoTopo &t, const KvGoProjection &pr, KtEdgeLoop *b,
           KtEdgeLoop *h, KtEdgeLoop **blocker) noexcept {
  const int u = pr.u, v = pr.v;
  const KtVert B = kv_go_use_start(t, x), H = kv_go_use_start(t, y);
  const KtFloat *pb = t.pos(B), *ph = t.pos(H);
  const KtFloat du = ph[u] - pb[u], dv = ph[v] - pb[v];
  const KtFloat len = std::sqrt(du * du + dv * dv);
  const Line line{dv / len, -du / len, -pb[u] * (dv / len) + pb[v] * (du / len)};
  const KtFloat box[4] = {std::fmin(pb[u], ph[u]), std::fmin(pb[v], ph[v]), std::fmax(pb[u], ph[u]),
                          std::fmax(pb[v], ph[v])};
  return go_clear_path(box, u, v, b, h, blocker, t, B, H, line);
}

// Every pair of a boundary corner and a hole corner a bridge may join, in
// walk order: f(x, y, d2) until it answers false.
template <class F>
void each_pair(KtEdgeLoop *h, const KvGoTopo &t, KtEdgeLoop *b, const KvGoProjection &pr, F f) noexcept {
  const int u = pr.u, v = pr.v;
  KtEdgeUse *x = b->uses;
  do {
    x = x->next;
    const KtFloat *pb = t.pos(kv_go_use_start(t, x));
    KtEdgeUse *y = h->uses;
    do {
      y = y->next;
      const KtFloat *ph = t.pos(kv_go_use_start(t, y));
      const KtFloat du = ph[u] - pb[u], dv = ph[v] - pb[v];
      const KtFloat d2 = du * du + dv * dv;
      if (!(d2 > 0)) continue;
      if (y->flags & kKvGoUseDoubled) {  // an edge twice in the hole: only from its outer side
        const KtFloat *pe = t.pos(kv_go_use_end(t, y));
        const KtFloat cross = (pb[u] - ph[u]) * (ph[v] - pe[v]) - (pb[v] - ph[v]) * (ph[u] - pe[u]);
        if (cross < 0) continue;
      }
      if (!f(x, y, d2)) return;
    } while (y != h->uses);
  } while (x != b->uses);
}

// The shortest clear bridge, the earliest in walk order among equals; with
// none, the blocker the walk would name: the first loop other than b and h
// that cut a bridge, else the first of b and h that did. Bridges are tried
// shortest first, so most searches test one or two paths instead of every
// pair shorter than the best so far.
bool shortest_bridge(KtEdgeLoop *h, const KvGoTopo &t, KtEdgeLoop *b, const KvGoProjection &pr, KtEdgeUse **best_b,
                     KtEdgeUse **best_h, KtEdgeLoop **blocker) noexcept {
  std::vector<Candidate> list;
  try {
    size_t nb = 0, nh = 0;
    for (KtEdgeUse *x = b->uses->next;; x = x->next) {
      ++nb;
      if (x == b->uses) break;
    }
    for (KtEdgeUse *y = h->uses->next;; y = y->next) {
      ++nh;
      if (y == h->uses) break;
    }
    if (nb * nh > kMaxCandidates) return false;
    list.reserve(nb * nh);
  } catch (...) {
    return false;  // no room for the list: the walk-order search
  }
  each_pair(h, t, b, pr, [&](KtEdgeUse *x, KtEdgeUse *y, KtFloat d2) {
    list.push_back({d2, KtNat32(list.size()), x, y});  // reserved: no allocation
    return true;
  });
  std::sort(list.begin(), list.end(),
            [](const Candidate &p, const Candidate &q) { return p.d2 < q.d2 || (p.d2 == q.d2 && p.order < q.order); });
  const Candidate *first_third = nullptr, *first_any = nullptr;
  for (const Candidate &c : list) {
    KtEdgeLoop *cut = nullptr;
    if (clear(c.x, c.y, t, pr, b, h, &cut)) {
      *best_b = c.x, *best_h = c.y;
      return true;
    }
    if (!cut) continue;
    const Candidate *&slot = cut != b && cut != h ? first_third : first_any;
    if (!slot || c.order < slot->order) slot = &c;
  }
  if (const Candidate *c = first_third ? first_third : first_any) clear(c->x, c->y, t, pr, b, h, blocker);
  return true;
}

// Joins hole h to boundary b by one bridge; 2 (with the blocker) when none is clear.
KtStatus link_one(KtEdgeLoop *h, const KvGoTopo &t, KtPoly poly, KtEdgeLoop *b, const KvGoProjection &pr,
                  KtEdgeLoop **blocker) noexcept {
  KtEdgeUse *best_b = nullptr, *best_h = nullptr;
  *blocker = nullptr;
  if (!shortest_bridge(h, t, b, pr, &best_b, &best_h, blocker)) {
    KtFloat best = 0;
    each_pair(h, t, b, pr, [&](KtEdgeUse *x, KtEdgeUse *y, KtFloat d2) {
      if (best_b && d2 >= best) return true;
      if (clear(x, y, t, pr, b, h, best_b ? nullptr : blocker)) best_b = x, best_h = y, best = d2;
      return true;
    });
  }
  if (!best_b) return KI_STATUS_FAIL;
  // The bridge B to H, wired into both rings.
  const KtVert B = kv_go_use_start(t, best_b), H = kv_go_use_start(t, best_h);
  KtEdge bridge = go_create_new_edge(t.prim, poly, t, B, H, false, true);
  if (!bridge) return KI_STATUS_FATAL_NO_MEMORY;
  KtEdgeUse *fwd = kv_go_use_new(bridge, kKvGoUseForward | kKvGoUseDoubled);
  KtEdgeUse *back = fwd ? kv_go_use_new(bridge, kKvGoUseBackward | kKvGoUseDoubled) : nullptr;
  if (!back) {
    if (fwd) kv_go_use_free(fwd);
    kv_go_delete_edge(t, bridge);
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  KtEdgeUse *into_b = before(best_b), *into_h = before(best_h);
  t.set_wing(bridge, 0, best_h->edge);
  t.set_wing(bridge, 1, best_b->edge);
  t.set_wing(into_b->edge, into_b->flags & kKvGoUseForward ? 0 : 1, bridge);
  t.set_wing(into_h->edge, into_h->flags & kKvGoUseForward ? 0 : 1, bridge);
  into_b->next = fwd, fwd->next = best_h;
  into_h->next = back, back->next = best_b;
  // h leaves the polygon's ring of loops.
  KtEdgeLoop *l = b;
  while (l->next != h) l = l->next;
  l->next = h->next;
  h->uses = nullptr;
  kv_go_loop_free(h);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus go_loop_link_loop(KtEdgeLoop *hole, const KvGoTopo &t, KtPoly poly, KtEdgeLoop *boundary) noexcept {
  const KvGoProjection pr = kv_go_projection(t.plane(poly));
  KtEdgeLoop *h = hole;
  while (boundary->next != boundary) {
    if (!h || h == boundary) h = boundary->next;
    KtEdgeLoop *blocker = nullptr;
    const KtStatus s = link_one(h, t, poly, boundary, pr, &blocker);
    if (s == KI_STATUS_OK) {
      h = nullptr;
      continue;
    }
    if (s != KI_STATUS_FAIL) return s;
    if (!blocker || blocker == boundary || blocker == h) return kKvGoPolygonFailed;  // nothing to join first
    h = blocker;  // the loop in the way first; the hole is retried after it
  }
  return KI_STATUS_OK;
}

KtStatus kv_go_prim_destroy_loops(KtPrim p) noexcept {
  KvGoTopo t;
  if (!p) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  const bool bound = t.bind(p) && kv_go_ring_head(p, KI_PROP_PRIM_POLYS);
  if (bound) {
    struct Ring {
      KtPoly poly;
      KtVref corners;                                 // the new ring's handle (its last node)
      std::vector<std::pair<KtEdge, KtVref>> starts;  // forward uses and their new corners
    };
    std::vector<Ring> rings;
    KtNat32 polygons = 0, with_loops = 0;
    bool bridged = false;
    try {
      kv_go_each_poly(t, [&](KtPoly q) {
        ++polygons;
        KtEdgeLoop *first = t.loops(q);
        if (!first) return true;
        ++with_loops;
        // Bridges first: a hole that cannot be joined leaves the polygon untouched.
        const bool holes = first->next != first;
        if (holes)
          if (const KtStatus s = go_loop_link_loop(first->next, t, q, first)) return status = s, false;
        KtEdgeUse *u = first->uses;  // one loop now; a bridge has the polygon on both sides
        do {
          u = u->next;
          if (!t.poly(u->edge, u->flags & kKvGoUseForward ? 1 : 0)) t.add_flags(u->edge, kKvGoEdgeOpen);
        } while (u != first->uses);
        t.set_poly_flags(q, holes ? 2 : t.poly_flags(q) & ~2u);
        bridged = bridged || holes;
        rings.push_back({q, nullptr, {}});
        return true;
      });
      if (status) return status;
      // Every new ring first; nothing old is given back until all exist.
      for (Ring &r : rings) {
        KtEdgeLoop *l = t.loops(r.poly);
        KtVref head = nullptr, last = nullptr;
        KtEdgeUse *u = l->uses;
        do {
          u = u->next;
          KtVref n = KiVertexReferenceCreate(kv_go_use_start(t, u));
          if (!n) break;
          if (last) last->next = n;
          else head = n;
          n->next = head;
          last = n;
          if (u->flags & kKvGoUseForward) r.starts.emplace_back(u->edge, n);
        } while (u != l->uses);
        r.corners = last;
        if (u != l->uses || !last) {
          status = kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
          break;
        }
      }
    } catch (...) {
      status = kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
    }
    if (status) {
      for (Ring &r : rings)
        if (r.corners) KiVertexReferenceDestroy(p, r.corners, 0);
      return status;
    }
    for (Ring &r : rings) {
      for (auto &[e, n] : r.starts) {
        KtVref old = t.vref(e);
        if (old && old->next->next == old && old->next != old) KiVertexReferenceDestroy(p, old, 0);  // its own pair
        t.set_vref(e, n);
      }
    }
    for (Ring &r : rings) {
      KtEdgeLoop *l = t.loops(r.poly);
      status |= KiVertexReferenceDestroy(p, t.corners(r.poly), 0);
      t.set_corners(r.poly, r.corners);
      t.set_poly_edge(r.poly, l->uses->edge);
      go_wipe_eloop(l->uses, t);
      kv_go_loop_free(l);
      t.set_loops(r.poly, nullptr);
    }
    // A lone polygon without loops is a line only when it has no area to
    // speak of (under three corners): one merely left out stays a polygon.
    bool flat = false;
    if (polygons == 1 && !with_loops) {
      const KtVref r = t.corners(static_cast<KtPoly>(kv_go_ring_head(p, KI_PROP_PRIM_POLYS)));
      flat = !r || r->next == r || r->next->next == r;
    }
    KtNat32 flags = KiPrimitiveGetFlags(p) & ~(0xFu | KI_PRIM_FLAG_HOLES);
    flags |= polygons == 1 ? (flat ? KI_PRIM_KIND_LINE : KI_PRIM_KIND_POLYGON) : KI_PRIM_KIND_MESH;
    if (bridged) flags |= KI_PRIM_FLAG_HOLES;
    KiPrimitiveSetFlags(p, flags);
  }
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED))
    for (KtNat32 id : {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NEDGES, KI_PROP_PRIM_NVERTS})
      if (KiContentsFindOffset(KiPrimitiveGetContents(p), id) >= 0) KiPrimitiveResetProperty(p, id);
  return status;
}
