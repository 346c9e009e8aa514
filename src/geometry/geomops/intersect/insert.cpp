/*
** Intersection edges put into a polygon's winged edges: a vertex where a
** piece leaves the polygon (the crossed edge split there), the new edge
** wired between the right neighbours at each end (by angle in the plane's
** projection, or by side of the split edge), the loops on both sides
** walked again, and the polygon split by its new loops. A walk that does
** not close undoes the edge; the callers then restore the pair.
** Single-threaded, on the module-wide intersection state.
*/
#include <cmath>
#include <vector>

#include "geometry/geomops/intersect/intersect_private.h"

namespace {

// Cuts intersection pieces into one polygon as edges, keeping its wings and loops in step. Unless
// splitting is turned off, kv_go_add_intersect_edges goes over the chain twice: first it splits
// the crossed edges through kv_go_create_vertex and go_split_edge, then it joins the ends of each
// inside piece, picks the neighbours there and rebuilds the loops. The second pass relies on the
// vertices and edge lines that the first stored in the chain. After a failed split, edge_error in
// the shared state tells a broken walk from a lack of memory.
constexpr int kStepCap = 5000;

struct Wings {
  KtEdge right = nullptr, left = nullptr;
};

KtFloat cross2(KtFloat au, KtFloat av, KtFloat bu, KtFloat bv) noexcept { return au * bv - av * bu; }

// The line of an edge in the projection: zero on the edge.
void edge_line(const KvGoTopo &t, KtEdge e, const KvGoProjection &pr, KtFloat out[3]) noexcept {
  const KtFloat *s = t.pos(t.start(e)), *f = t.pos(t.end(e));
  // For an edge from (0,0) to (1,0) the line is (0,-1,0), and the point (0,2) evaluates to -2.
  // Values scale with the edge's length, so only the sign is used.
  out[0] = f[pr.v] - s[pr.v];
  out[1] = s[pr.u] - f[pr.u];
  out[2] = -s[pr.u] * out[0] - out[1] * s[pr.v];
}

// 1 or 3 when the position lies left of the split edge's line; else 2 or 0.
int go_resolve_wing_ambiguity(const KvGoProjection &pr, const KtFloat *pos, int end_flag, const KtFloat line[3]) noexcept {
  const KtFloat value = line[0] * pos[pr.u] + line[1] * pos[pr.v] + line[2];
  const bool left = pr.up ? value > 0 : value <= 0;
  return end_flag == 0 ? (left ? 1 : 2) : (left ? 3 : 0);
}

// The two edges at v between which an edge towards w belongs; 2 when it
// would lie along an edge or its ends coincide.
KtStatus go_locate_wings(KtPoly poly, const KvGoTopo &t, const KvGoProjection &pr, KtVert v, KtVert w,
                         Wings *out) noexcept {
  const KtFloat *pv = t.pos(v), *pw = t.pos(w);
  KtFloat du = pw[pr.u] - pv[pr.u], dv = pw[pr.v] - pv[pr.v];
  const KtFloat len = std::sqrt(du * du + dv * dv);
  if (len < 1e-6f) {
    out->right = out->left = nullptr;
    return kv_go_report(KI_STATUS_WARNING, kKvGoMsgAlongEdge), KI_STATUS_FAIL;
  }
  du /= len, dv /= len;
  const KtGeopsVars *vars = kv_go_vars();
  const KtFloat along = vars ? vars->coplanar_radians : 0.0087f;
  KtFloat neg_max = -4, neg_min = 0, pos_max = 0, pos_min = 4;
  KtEdge e_neg_max = nullptr, e_neg_min = nullptr, e_pos_max = nullptr, e_pos_min = nullptr;
  const KtEdgeLoop *first = t.loops(poly);
  if (first) for (const KtEdgeLoop *l = first;;) {
      if (const KtEdgeUse *u = l->uses) do {
          u = u->next;
          const KtEdge e = u->edge;
          if (t.start(e) != v && t.end(e) != v) continue;
          if (t.interior(e) && !(u->flags & kKvGoUseBackward)) continue;  // seen once
          const KtFloat *p = t.pos(t.start(e) == v ? t.end(e) : t.start(e));
          const KtFloat qu = p[pr.u] - pv[pr.u], qv = p[pr.v] - pv[pr.v];
          // theta is the turn from the neighbour to the new direction. With the new edge along
          // (1,0), a neighbour along (0,-1) gives +pi/2 and one along (0,1) gives -pi/2, so the
          // smallest positive and the largest negative are the nearest on either side.
          const KtFloat theta = std::atan2(cross2(qu, qv, du, dv), qu * du + qv * dv);
          if (std::fabs(theta) < along) return KI_STATUS_FAIL;
          if (theta <= 0) {
            if (theta > neg_max) neg_max = theta, e_neg_max = e;
            if (theta < neg_min) neg_min = theta, e_neg_min = e;
          } else {
            if (theta > pos_max) pos_max = theta, e_pos_max = e;
            if (theta < pos_min) pos_min = theta, e_pos_min = e;
          }
        } while (u != l->uses);
      if ((l = l->next) == first) break;
    }
  // When one side has no edge, the choice wraps to the far end of the other. A single edge at v
  // thus becomes both neighbours; no edge at all leaves both null with an OK status, which the
  // caller has to test.
  KtEdge right = e_pos_min ? e_pos_min : e_neg_min, left = e_neg_max ? e_neg_max : e_pos_max;
  if (pr.up) std::swap(right, left);
  out->right = right, out->left = left;
  return KI_STATUS_OK;
}

struct SavedWings {
  KtEdge edge;
  KtEdge wing[2];
};

}  // namespace

// Finds the edge that leads into e at its end vertex, walking from wing 1 of e: each edge is left
// by its far vertex, through wing 0 at the end or wing 1 at the start. Broken wings may never lead
// back to e, so the third meeting with the first edge, or the step cap, stops the walk, sets
// edge_error and returns null.
KtEdge go_locate_rCW(KtEdge e, const KvGoTopo &t) noexcept {
  KvGoIsect *s = kv_go_isect();
  KtEdge c = t.wing(e, 1), w1 = c;
  KtVert from = t.start(e);
  int passes = 0;
  for (int step = 0; step < kStepCap && c; ++step) {
    if (c == w1 && ++passes >= 3) break;
    KtEdge next;
    if (t.start(c) == from) next = t.wing(c, 0), from = t.end(c);
    else next = t.wing(c, 1), from = t.start(c);
    if (next == e && from != t.start(e)) return c;
    c = next;
  }
  if (s) s->edge_error = true;
  return nullptr;
}

KtVert kv_go_create_vertex(KtPrim p, KtPoly poly, const KvGoTopo &t, KtEdge edge, const KtFloat point[3]) noexcept {
  KtVert v = KiVertexCreate(p);
  if (!v) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory), nullptr;
  if (edge) {
    const KtVert s = t.start(edge), e = t.end(edge);
    auto dist = [&](KtVert x) {
      const KtFloat *q = t.pos(x);
      return std::sqrt((q[0] - point[0]) * (q[0] - point[0]) + (q[1] - point[1]) * (q[1] - point[1]) +
                       (q[2] - point[2]) * (q[2] - point[2]));
    };
    const KtFloat ds = dist(s), de = dist(e), sum = ds + de;
    const KtVert sources[2] = {s, e};
    // The nearer end weighs more: distances 1 and 3 give 0.75 and 0.25. When both ends coincide
    // with the point the sum is 0 and the start alone is used.
    const KtFloat weights[2] = {sum > 0 ? de / sum : 1, sum > 0 ? ds / sum : 0};
    if (KI_FAILED(KiVertexInterpolate(p, nullptr, 2, sources, weights, v))) {
      KiVertexDestroy(p, v);
      return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory), nullptr;
    }
  } else {
    KiVertexAssign(p, v, t.start(t.poly_edge(poly)));
    std::memcpy(t.pos_mut(v), point, 3 * sizeof(KtFloat));
    if (t.v_normal >= 0) KvGoTopo::put(v, t.v_normal, *reinterpret_cast<const KtFloat(*)[3]>(t.plane(poly)));
  }
  std::memcpy(t.pos_mut(v), point, 3 * sizeof(KtFloat));  // the piece's own point
  if (t.v_covert >= 0) KvGoTopo::put(v, t.v_covert, v);
  if (t.v_next >= 0) {
    auto head = static_cast<KtVert>(kv_go_ring_head(p, KI_PROP_PRIM_VERTS));
    if (head) t.set_vert_next(v, t.vert_next(head)), t.set_vert_next(head, v);
    else t.set_vert_next(v, v), kv_go_set_ring_head(p, KI_PROP_PRIM_VERTS, v);
  }
  return v;
}

KtEdge go_split_edge(KtPrim p, KtPoly poly, const KvGoTopo &t, KtEdge e, KtVert v) noexcept {
  KtPoly first = t.poly(e, 0), second = t.poly(e, 1);
  KtEdge r = nullptr;
  // This edge has to be found while the old wings still stand. It is not needed without a second
  // polygon, or when wing 0 is e itself, an end where the walk turns straight back.
  if (second && !(first && t.wing(e, 0) == e) && !(r = go_locate_rCW(e, t))) return nullptr;
  KtEdge e2 = KiEdgeCreate(p);
  KtVref n = e2 ? KiVertexReferenceCreate(v) : nullptr;
  if (!n) {
    if (e2) KiEdgeDestroy(p, e2);
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory), nullptr;
  }
  // Every companion use first, so a failure changes nothing.
  std::vector<KtEdgeUse *> uses;
  try {
    const KtPoly other = first == poly ? second : first;
    for (KtPoly q : {poly, other == poly ? nullptr : other}) {
      if (!q) continue;
      if (const KtEdgeLoop *l0 = t.loops(q)) for (const KtEdgeLoop *l = l0;;) {
          if (KtEdgeUse *u = l->uses) do {
              u = u->next;
              if (u->edge == e) uses.push_back(u);
            } while (u != l->uses);
          if ((l = l->next) == l0) break;
        }
    }
  } catch (...) {
    KiVertexReferenceDestroy(p, n, 0);
    KiEdgeDestroy(p, e2);
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory), nullptr;
  }
  t.set_poly(e2, 0, first), t.set_poly(e2, 1, second);
  kv_go_link_edge(t, e2);
  KtVref at = t.vref(e);
  // Both edges share one reference chain: start, end becomes start, v, end, with e reading from
  // the first entry and e2 from the second.
  n->next = at->next, at->next = n;  // e now ends at v; e2 runs on to e's old end
  t.set_vref(e2, n);
  t.set_flags(e2, t.flags(e));
  if (second) {
    t.set_wing(e2, 1, e);
    if (r) go_set_wings(e2, r, t, 2);
  } else {
    t.set_wing(e2, 1, nullptr);
  }
  if (first) {
    // Read before wing 0 of e is overwritten below. An end that turned back onto e must now turn
    // back onto e2, the half that reaches it.
    t.set_wing(e2, 0, t.wing(e, 0) == e ? e2 : t.wing(e, 0));
    t.set_wing(e, 0, e2);
  } else {
    t.set_wing(e2, 0, nullptr);
  }
  for (KtEdgeUse *u : uses)
    if (go_update_eloop(u, e2)) return nullptr;
  return e2;
}

KtStatus kv_go_add_intersect_edges(KtPrim p, KtPoly poly, const KvGoTopo &t, KtPointOnLine *chain, bool first) noexcept {
  KvGoIsect &s = *kv_go_isect();
  s.edge_error = false;
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_TRIANGULATED);
  const int me = first ? 0 : 1;
  const KtGeopsVars *v = kv_go_vars();
  const bool plain = v && v->no_split;
  const KtFloat min_length = v ? v->min_edge_length : 0;
  const KvGoProjection pr = kv_go_projection(t.plane(poly));
  if (!plain) {
    KtEdge remembered = nullptr;
    KtVert made = nullptr;
    for (KtPointOnLine *r = chain; r; r = r->next) {
      KtEdge e = r->edge[me];
      if (!e) continue;
      edge_line(t, e, pr, r->line[me]);
      if (r->vertex[me]) continue;
      // The next point on the edge just split shares its vertex instead of splitting again;
      // forgetting the edge afterwards lets a third point split it.
      if (remembered == e) {
        r->vertex[me] = made;
        remembered = nullptr;
        continue;
      }
      KtVert x = kv_go_create_vertex(p, poly, t, e, r->point);
      if (!x) return KI_STATUS_FATAL_NO_MEMORY;
      if (!go_split_edge(p, poly, t, e, x)) return s.edge_error ? kKvGoBrokenWings : KI_STATUS_FATAL_NO_MEMORY;
      r->vertex[me] = made = x;
      remembered = e;
    }
  }
  KtNat32 added = 0;
  for (KtPointOnLine *S = chain; S; S = S->next) {
    if (S->klass != kKvGoInside) continue;
    KtPointOnLine *E = S->next;
    if (!E) return kKvGoPolygonFailed;
    if (min_length > 0) {
      const KtFloat d[3] = {E->point[0] - S->point[0], E->point[1] - S->point[1], E->point[2] - S->point[2]};
      if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < min_length) continue;
    }
    KtVert sv = plain ? nullptr : S->vertex[me], ev = plain ? nullptr : E->vertex[me];
    KtEdge se = plain ? nullptr : S->edge[me], ee = plain ? nullptr : E->edge[me];
    // An end without a vertex from the chain gets one of its own below, touching no edge yet, so
    // it has no neighbours to wire.
    const bool s_wings = sv, e_wings = ev;
    if (!sv && !(sv = kv_go_create_vertex(p, poly, t, nullptr, S->point))) return KI_STATUS_FATAL_NO_MEMORY;
    if (!ev && !(ev = kv_go_create_vertex(p, poly, t, nullptr, E->point))) return KI_STATUS_FATAL_NO_MEMORY;
    Wings at_e, at_s;
    if (e_wings) {
      if (ee) {
        // After the split ee ends at ev and its wing 0 is the other half. With sv left of ee,
        // someone looking from ev to sv has the other half on the right and ee on the left.
        if (go_resolve_wing_ambiguity(pr, t.pos(sv), 0, E->line[me]) == 1) at_e = {t.wing(ee, 0), ee};
        else at_e = {ee, t.wing(ee, 0)};
      } else if (go_locate_wings(poly, t, pr, ev, sv, &at_e)) {
        continue;
      }
    }
    if (s_wings) {
      if (se) {
        if (go_resolve_wing_ambiguity(pr, t.pos(ev), 1, S->line[me]) == 3) {
          KtEdge r = go_locate_rCW(se, t);
          if (!r) return kKvGoBrokenWings;
          at_s = {r, se};
        } else {
          at_s = {se, t.wing(se, 0)};
        }
      } else if (go_locate_wings(poly, t, pr, sv, ev, &at_s)) {
        continue;
      }
    }
    if ((e_wings && (!at_e.left || !at_e.right)) || (s_wings && (!at_s.left || !at_s.right))) continue;
    KtEdge n = go_create_new_edge(p, poly, t, sv, ev, true, false);
    if (!n) return KI_STATUS_FATAL_NO_MEMORY;
    // The neighbours' wings are copied before any is changed, so that undo can put them back. The
    // new edge is linked only once its loops stand, so undo need not unlink it.
    SavedWings saved[4];
    int nsaved = 0;
    for (KtEdge x : {at_e.left, at_e.right, at_s.right, at_s.left})
      if (x) saved[nsaved++] = {x, {t.wing(x, 0), t.wing(x, 1)}};
    if (e_wings) go_set_wings(n, at_e.left, t, 1), go_set_wings(n, at_e.right, t, 2);
    if (s_wings) go_set_wings(n, at_s.right, t, 0), go_set_wings(n, at_s.left, t, 3);
    auto undo = [&] {
      for (int i = nsaved - 1; i >= 0; --i)
        t.set_wing(saved[i].edge, 0, saved[i].wing[0]), t.set_wing(saved[i].edge, 1, saved[i].wing[1]);
      KiEdgeDestroy(p, n);
    };
    if (!plain) {
      bool back = false, back0 = false;
      // An edge across one loop makes two loops, one walked from each side. An edge joining two
      // loops makes a single one that passes it both ways, and then the second walk is left out.
      const bool closes = go_walk_and_check_a_loop(poly, t, n, 1, &back);
      if (!closes || (!back && !go_walk_and_check_a_loop(poly, t, n, 0, &back0))) {
        undo();
        return KI_SEVERITY_ERROR | kKvGoBrokenWings;
      }
      KtEdgeLoop *l1 = go_walk_a_loop(poly, t, n, 1), *l0 = nullptr;
      if (l1 && !(t.flags(n) & kKvGoEdgeBackward) && !(l0 = go_walk_a_loop(poly, t, n, 0))) {
        kv_go_loops_release(l1, t);
        l1 = nullptr;
      }
      if (!l1) {
        undo();
        return KI_SEVERITY_ERROR | kKvGoBrokenWings;
      }
      // Old loops that the new walks went round are replaced by them.
      std::vector<KtEdgeLoop *> keep;
      try {
        KtEdgeLoop *old = t.loops(poly);
        if (old) for (KtEdgeLoop *l = old;;) {
            const KtEdgeUse *last = l->uses;
            // The new walks between them cover the loops they replace, so the direction mark on
            // one use shows whether this loop was replaced.
            const bool walked =
                last && (t.flags(last->edge) & (last->flags & kKvGoUseForward ? kKvGoEdgeForward : kKvGoEdgeBackward));
            if (!walked && l->uses) keep.push_back(l);
            else if (!walked) kv_go_loop_free(l);
            else keep.push_back(reinterpret_cast<KtEdgeLoop *>(uintptr_t(l) | 1));
            if ((l = l->next) == old) break;
          }
        std::vector<KtEdgeLoop *> ring;
        for (KtEdgeLoop *l : keep) {
          if (uintptr_t(l) & 1) {
            l = reinterpret_cast<KtEdgeLoop *>(uintptr_t(l) & ~uintptr_t(1));
            go_wipe_eloop(l->uses, t);
            kv_go_loop_free(l);
          } else {
            ring.push_back(l);
          }
        }
        ring.push_back(l1);
        if (l0) ring.push_back(l0);
        for (size_t i = 0; i < ring.size(); ++i) ring[i]->next = ring[(i + 1) % ring.size()];
        t.set_loops(poly, ring.front());
        // The walk marks were needed for the test on the old loops; left set, they could make the
        // next piece take an untouched loop for a replaced one.
        for (KtEdgeLoop *l : {l1, l0}) {
          if (!l) continue;
          KtEdgeUse *u = l->uses;
          do t.clear_flags(u->edge, kKvGoEdgeForward | kKvGoEdgeBackward), u = u->next;
          while (u != l->uses);
        }
      } catch (...) {
        return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
      }
    }
    kv_go_link_edge(t, n);
    ++added;
    if (s.edge_error) return kKvGoBrokenWings;
  }
  // In plain mode no loops were rebuilt, and with nothing added there is no new loop to split by.
  if (!added || plain) return KI_STATUS_OK;
  return kv_go_split_by_loops(p, poly, t);
}
