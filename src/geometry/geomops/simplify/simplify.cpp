/*
** Mesh simplification without a change of shape: neighbouring polygons in
** one plane (within the coplanarity angle of control 0x160011) are merged
** into one, interior edges that hang loose go with them, and vertices in
** the middle of straight runs of feature edges (open or sharp) are
** removed.
**
** The work is done in place on the primitive's winged edges, in two
** passes:
**   1. merging, boundary polygon by boundary polygon: a polygon takes in
**      its neighbour across a removable edge (flag 0x10 from the edge
**      builder, two different polygons in one plane, the neighbour running
**      the edge the other way), or drops a loose interior edge (a spike
**      out to a vertex and back), and tours again; a merge that would
**      leave an outline meeting itself (round a hole, or pinched at a
**      vertex) is not made, and is tried again once the polygon changed;
**   2. straight runs: a vertex where exactly two edges meet, both feature
**      edges and in line within the angle, leaves every polygon and the
**      primitive, so long as no polygon is left with fewer than three
**      corners.
** Edges that two polygons run the same way are two edges to the builder,
** each open: never merged across. Every step keeps the vertex, edge and
** polygon rings and each polygon's tour consistent with its corner ring.
** One primitive at a time on the calling thread; reads the module's
** coplanarity control. The table of edges met at each vertex is made
** before anything is changed and only counts down; a merge gathers its
** small working lists first and is not made when there is no room.
*/
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/diagnostics.h"
#include "ki/geometry_fields.h"
#include "ki/geomops.h"

namespace {

constexpr KtInt32 kMsgNotMesh = 1138;      // error: not a mesh; the primitive
constexpr KtInt32 kMsgNull = 1139;         // error: no primitive
constexpr KtInt32 kMsgFailed = 1140;       // warning: the mesh was not simplified
constexpr KtInt32 kMsgBroken = 1141;       // error: edges or properties missing; the primitive
constexpr KtInt32 kMsgSomeFailed = 1142;   // warning: primitives of a list that failed
constexpr KtInt32 kMsgNoneMade = 1143;     // warning: nothing of a list was simplified
constexpr KtInt32 kMsgNullList = 1144;     // error: no list

constexpr KtNat32 kEdgeOpen = 0x2u, kEdgeShared = 0x10u;  // as the edge builder marks them
constexpr KtNat32 kPropEdgeLength = 773, kPropPolyCorners = 517;

void report(KtStatus status, KtInt32 number, KtPrim p = nullptr) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMOPS);
  if (p) KiDiagnosticGenericPtr(p);
  KiDiagnosticEnd();
}

// The primitive's records through its layout's offsets.
struct Mesh {
  KtPrim p;
  KvFieldRef corners, pnext, plane, pedge, eflags, evref, epolys, ewings, enext, vnext, world;
  KvFieldRef length;
  KtDouble cosine;
  size_t limit;                               // steps past which a tour is taken as broken
  std::unordered_map<KtVert, size_t> degree;  // edges meeting at each vertex

  template <class T>
  T pair_at(const void *r, const KvFieldRef &f, int s) const noexcept {
    KvFieldRef g = f;
    g.offset += s * KtInt32(sizeof(void *));
    g.size = sizeof(void *);
    return kv_field_load<T>(r, g);
  }
  template <class T>
  void set_pair_at(void *r, const KvFieldRef &f, int s, T v) const noexcept {
    KvFieldRef g = f;
    g.offset += s * KtInt32(sizeof(void *));
    g.size = sizeof(void *);
    kv_field_store(r, g, v);
  }
  KtPoly side(KtEdge e, int s) const noexcept { return pair_at<KtPoly>(e, epolys, s); }
  KtEdge wing(KtEdge e, int s) const noexcept { return pair_at<KtEdge>(e, ewings, s); }
  void set_wing(KtEdge e, int s, KtEdge w) const noexcept { set_pair_at(e, ewings, s, w); }
  KtVref vref(KtEdge e) const noexcept { return kv_field_load<KtVref>(e, evref); }
  KtVert start(KtEdge e) const noexcept { return vref(e)->vertex; }
  KtVert end(KtEdge e) const noexcept { return vref(e)->next->vertex; }
  KtNat32 flags(KtEdge e) const noexcept { return kv_field_load<KtNat32>(e, eflags); }
  KtEdge next_edge(KtEdge e) const noexcept { return kv_field_load<KtEdge>(e, enext); }
  KtPoly next_poly(KtPoly q) const noexcept { return kv_field_load<KtPoly>(q, pnext); }
  KtVref ring(KtPoly q) const noexcept { return kv_field_load<KtVref>(q, corners); }
  KtEdge edge_of(KtPoly q) const noexcept { return kv_field_load<KtEdge>(q, pedge); }
  size_t count(KtPoly q) const noexcept {
    size_t n = 0;
    if (KtVref h = ring(q))
      for (KtVref r = h->next;; r = r->next) {
        ++n;
        if (r == h || n > limit) break;
      }
    return n;
  }
  void lose_edge_ends(KtEdge e) noexcept {  // the counts only fall: no allocation
    for (KtVert v : {start(e), end(e)})
      if (auto it = degree.find(v); it != degree.end() && it->second) --it->second;
  }
};

bool go_plane_equations_are_same(const Mesh &m, KtPoly a, KtPoly b) noexcept {
  if (!a || !b) return false;
  const KtFloat *x = kv_field_array<KtFloat>(a, m.plane, 3), *y = kv_field_array<KtFloat>(b, m.plane, 3);
  return std::fabs(KtDouble(x[0]) * y[0] + KtDouble(x[1]) * y[1] + KtDouble(x[2]) * y[2]) >= m.cosine;
}

bool go_edge_is_sharp(const Mesh &m, KtEdge e) noexcept {
  const KtPoly a = m.side(e, 0), b = m.side(e, 1);
  return a && b && a != b && !go_plane_equations_are_same(m, a, b);
}

bool is_open(const Mesh &m, KtEdge e) noexcept { return m.flags(e) & kEdgeOpen; }
bool is_feature(const Mesh &m, KtEdge e) noexcept { return is_open(m, e) || go_edge_is_sharp(m, e); }

// A place in a polygon's tour: the edge and whether it is run from its start.
struct Step {
  KtEdge edge;
  bool forward;
};

// The wing that leads on from e in poly's tour, run as given.
int tour_wing(const Mesh &m, KtEdge e, KtPoly poly, bool forward) noexcept {
  if (m.side(e, 0) != m.side(e, 1)) return m.side(e, 0) == poly ? 0 : 1;
  return forward ? 0 : 1;
}

Step first_step(const Mesh &m, KtEdge e, KtPoly poly) noexcept {
  return {e, m.side(e, 0) != m.side(e, 1) ? m.side(e, 0) == poly : true};
}

// The step after s in poly's tour; the tour stands at the end of s's run.
Step go_edge_tour_get_next(const Mesh &m, Step s, KtPoly poly) noexcept {
  const int k = tour_wing(m, s.edge, poly, s.forward);
  const KtVert at = (m.side(s.edge, 0) != m.side(s.edge, 1) ? k == 0 : s.forward) ? m.end(s.edge) : m.start(s.edge);
  const KtEdge n = m.wing(s.edge, k);
  if (!n) return {nullptr, true};
  return {n, m.side(n, 0) != m.side(n, 1) ? m.side(n, 0) == poly : m.start(n) == at};
}

bool same_step(Step a, Step b) noexcept { return a.edge == b.edge && a.forward == b.forward; }

// Calls f on each step of poly's tour from its edge pointer until f says
// stop or the tour comes round; false when the tour is broken.
template <class F>
bool each_step(const Mesh &m, KtPoly poly, F &&f) noexcept {
  const KtEdge e0 = m.edge_of(poly);
  if (!e0) return false;
  const Step s0 = first_step(m, e0, poly);
  Step s = s0;
  for (size_t n = 0; n <= m.limit; ++n) {
    if (!f(s)) return true;
    s = go_edge_tour_get_next(m, s, poly);
    if (!s.edge) return false;
    if (same_step(s, s0)) return true;
  }
  return false;
}

bool go_is_boundary_poly(const Mesh &m, KtPoly poly) noexcept {
  bool found = false;
  each_step(m, poly, [&](Step s) { return !(found = is_feature(m, s.edge)); });
  return found;
}

// The first boundary polygon from poly on along the ring (poly itself
// included), or null when a whole round finds none.
KtPoly go_get_next_boundary_poly(const Mesh &m, KtPoly poly) noexcept {
  for (KtPoly q = poly; q;) {
    if (go_is_boundary_poly(m, q)) return q;
    q = m.next_poly(q);
    if (q == poly) break;
  }
  return nullptr;
}

// Takes record out of its singly linked ring; the head (property id)
// moves on when it was record.
void unlink(const Mesh &m, void *record, const KvFieldRef &next, KtNat32 id) noexcept {
  void *pred = record;
  for (size_t n = 0; n <= m.limit; ++n) {
    void *after = kv_field_load<void *>(pred, next);
    if (after == record) break;
    pred = after;
  }
  void *after = kv_field_load<void *>(record, next);
  if (kv_go_ring_head(m.p, id) == record) kv_go_set_ring_head(m.p, id, after == record ? nullptr : after);
  if (pred != record) kv_field_store(pred, next, after);
  kv_field_store<void *>(record, next, record);
}

void go_vert_ready_to_destroy(const Mesh &m, KtVert v) noexcept { unlink(m, v, m.vnext, KI_PROP_PRIM_VERTS); }
void go_remove_edge(const Mesh &m, KtEdge e) noexcept {
  unlink(m, e, m.enext, KI_PROP_PRIM_EDGES);
  m.set_wing(e, 0, nullptr), m.set_wing(e, 1, nullptr);
}
void go_remove_polygon(const Mesh &m, KtPoly q) noexcept {
  unlink(m, q, m.pnext, KI_PROP_PRIM_POLYS);
  kv_field_store<KtEdge>(q, m.pedge, nullptr);
}
// poly's edge pointer moves off e to a wing of e that borders poly.
void go_update_poly_edge_pointer(const Mesh &m, KtPoly poly, KtEdge e) noexcept {
  if (m.edge_of(poly) != e) return;
  for (int s : {0, 1})
    if (KtEdge w = m.wing(e, s); w && w != e && (m.side(w, 0) == poly || m.side(w, 1) == poly)) {
      kv_field_store(poly, m.pedge, w);
      return;
    }
}
void go_update_prim_edge_pointer(const Mesh &m, KtEdge e) noexcept {
  if (kv_go_ring_head(m.p, KI_PROP_PRIM_EDGES) == e) kv_go_set_ring_head(m.p, KI_PROP_PRIM_EDGES, m.next_edge(e));
}

// The edge before e's run on side s in that polygon's tour (side 0 runs
// e from its start, side 1 from its end), or null.
KtEdge before_on(const Mesh &m, KtEdge e, int s) noexcept {
  const KtPoly poly = m.side(e, s);
  if (!poly) return nullptr;
  KtEdge found = nullptr;
  each_step(m, poly, [&](Step st) {
    const Step n = go_edge_tour_get_next(m, st, poly);
    if (n.edge != e || n.forward != (s == 0)) return true;
    found = st.edge;
    return false;
  });
  return found;
}
KtEdge go_edge_get_lcw_edge(const Mesh &m, KtEdge e) noexcept {
  return m.side(e, 0) == m.side(e, 1) && m.wing(e, 0) == e ? e : before_on(m, e, 0);
}
KtEdge go_edge_get_rcw_edge(const Mesh &m, KtEdge e) noexcept {
  return m.side(e, 0) == m.side(e, 1) && m.wing(e, 1) == e ? e : before_on(m, e, 1);
}

// Every wing of f that led into e leads to target.
void redirect(const Mesh &m, KtEdge f, KtEdge e, KtEdge target) noexcept {
  if (!f || f == e) return;
  for (int k : {0, 1})
    if (m.wing(f, k) == e) m.set_wing(f, k, target);
}

// Merging across e: the edges leading into e in one polygon's tour now lead
// on into the other's, past e.
void go_reorder_edge_wings(const Mesh &m, KtEdge e, KtEdge into0, KtEdge into1) noexcept {
  redirect(m, into0, e, m.wing(e, 1));
  redirect(m, into1, e, m.wing(e, 0));
}

void go_rearrange_edge_polys(const Mesh &m, const KtEdge *edges, size_t n, KtPoly from, KtPoly to) noexcept {
  for (size_t i = 0; i < n; ++i)
    for (int s : {0, 1})
      if (m.side(edges[i], s) == from) m.set_pair_at(edges[i], m.epolys, s, to);
}

KtVref pred_of(const Mesh &m, KtVref c) noexcept {
  KtVref r = c;
  for (size_t n = 0; n <= m.limit && r->next != c; ++n) r = r->next;
  return r;
}
KtVref corner_at(const Mesh &m, KtPoly poly, KtVert a, KtVert b) noexcept {
  KtVref h = m.ring(poly);
  if (!h) return nullptr;
  KtVref r = h;
  for (size_t n = 0; n <= m.limit; ++n, r = r->next) {
    if (r->vertex == a && r->next->vertex == b) return r;
    if (r->next == h) break;
  }
  return nullptr;
}
void destroy_corner(const Mesh &m, KtVref c, bool with_vertex) noexcept {
  c->next = c;
  KiVertexReferenceDestroy(m.p, c, with_vertex ? 1 : 0);
}

// Q's corners between its two at e's ends go into P's ring between x and
// y (P's corners at e's start and end of its run); Q's two are destroyed
// and the edges that started at them start at P's.
void go_polygon_merge_vrefs(const Mesh &m, KtPoly q, KtVref x, KtVref y, KtVref u, KtVref w, const KtEdge *edges,
                            size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    if (m.vref(edges[i]) == u) kv_field_store(edges[i], m.evref, y);
    if (m.vref(edges[i]) == w) kv_field_store(edges[i], m.evref, x);
  }
  if (w->next != u) {
    pred_of(m, u)->next = y;
    x->next = w->next;
  }
  destroy_corner(m, u, false), destroy_corner(m, w, false);
  kv_field_store<KtVref>(q, m.corners, nullptr);
  kv_field_store<KtEdge>(q, m.pedge, nullptr);
}

void set_length_zero(const Mesh &m, KtEdge e) noexcept {
  if (m.length.offset >= 0) kv_field_store(e, m.length, KtFloat(0));
}

void drop_edge(const Mesh &m, KtPoly poly, KtEdge e) noexcept {
  go_update_poly_edge_pointer(m, poly, e);
  go_update_prim_edge_pointer(m, e);
  go_remove_edge(m, e);
  KiEdgeDestroy(m.p, e);
}

// Whether P's ring after taking in Q between x and y (w and u Q's corners
// at e's ends) is one simple loop once its spikes are gone: a merge that
// closes P round a hole would leave an outline that meets itself.
bool go_merge_keeps_simple_outline(const Mesh &m, KtVref x, KtVref y, KtVref u, KtVref w) {
  std::vector<KtVert> out;
  const auto push = [&](KtVert v) {
    if (out.size() >= 2 && out[out.size() - 2] == v) out.pop_back();  // v, t, v: a spike out to t
    else out.push_back(v);
  };
  push(x->vertex);
  for (KtVref r = w->next; r != u && out.size() <= m.limit; r = r->next) push(r->vertex);
  for (KtVref r = y; r != x && out.size() <= m.limit; r = r->next) push(r->vertex);
  for (bool again = true; again && out.size() >= 3;) {  // spikes across the ring's start
    again = false;
    if (out[out.size() - 2] == out[0]) out.pop_back(), again = true;
    else if (out.back() == out[1]) out.erase(out.begin()), again = true;
  }
  if (out.size() < 3) return false;
  std::sort(out.begin(), out.end());
  return std::adjacent_find(out.begin(), out.end()) == out.end();
}

// P takes in Q across e; false when the corner rings do not fit (Q runs
// e the same way, or too few corners), with nothing changed.
bool merge(Mesh &m, KtPoly pp, KtEdge e, KtPoly *first) {
  const int ps = m.side(e, 0) == pp ? 0 : 1;
  const KtPoly q = m.side(e, 1 - ps);
  const KtVert a = ps == 0 ? m.start(e) : m.end(e), b = ps == 0 ? m.end(e) : m.start(e);
  KtVref x = ps == 0 ? m.vref(e) : corner_at(m, pp, a, b), u = corner_at(m, q, b, a);
  if (!x || !u || x->next->vertex != b || m.count(q) < 3) return false;
  KtVref y = x->next, w = u->next;
  std::vector<KtEdge> tour;  // Q's edges, gathered before anything changes
  try {
    if (!go_merge_keeps_simple_outline(m, x, y, u, w)) return false;
    tour.reserve(m.count(q) * 2);
    if (!each_step(m, q, [&](Step s) { return tour.push_back(s.edge), true; })) return false;
  } catch (...) {
    return false;
  }
  const KtEdge *edges = tour.data();
  const size_t n = tour.size();
  const KtEdge into0 = go_edge_get_lcw_edge(m, e), into1 = go_edge_get_rcw_edge(m, e);
  m.lose_edge_ends(e);
  go_rearrange_edge_polys(m, edges, n, q, pp);
  go_polygon_merge_vrefs(m, q, x, y, u, w, edges, n);
  go_remove_polygon(m, q);
  if (*first == q) *first = pp;
  set_length_zero(m, e);
  go_reorder_edge_wings(m, e, into0, into1);
  drop_edge(m, pp, e);
  KiPolygonDestroy(m.p, q);
  return true;
}

// The spike's corners leave P's ring: ca, at the base where the spike
// starts, and the tip's after it (with the tip vertex when nothing else
// meets it).
void go_loose_edge_reorder_vrefs(const Mesh &m, KtPoly pp, KtVref ca, bool free_tip) noexcept {
  const KtVref cb = ca->next, before = pred_of(m, ca);
  if (m.ring(pp) == ca || m.ring(pp) == cb) kv_field_store(pp, m.corners, before);
  before->next = cb->next;
  if (free_tip) go_vert_ready_to_destroy(m, cb->vertex);
  destroy_corner(m, cb, free_tip);
  destroy_corner(m, ca, false);
}

// A spike of P out along e to a tip and back.
bool remove_loose_edge(Mesh &m, KtPoly pp, KtEdge e) noexcept {
  const int self = m.wing(e, 0) == e ? 0 : 1;
  const KtEdge on = m.wing(e, 1 - self);
  if (!on || on == e || m.count(pp) < 5) return false;  // never fewer than three corners
  const KtVert tip = self == 0 ? m.end(e) : m.start(e), base = self == 0 ? m.start(e) : m.end(e);
  const KtVref ca = corner_at(m, pp, base, tip);
  if (!ca || ca->next->next->vertex != base) return false;
  const KtVref keep = ca->next->next;
  const KtEdge into = before_on(m, e, self);  // leads into the run out to the tip
  m.lose_edge_ends(e);
  const auto d = m.degree.find(tip);
  go_loose_edge_reorder_vrefs(m, pp, ca, d != m.degree.end() && d->second == 0);
  kv_field_store(e, m.evref, keep);  // its corners are gone; never read again
  set_length_zero(m, e);
  redirect(m, into, e, on);
  drop_edge(m, pp, e);
  return true;
}

// First pass: P's turn, touring again after each removal. An edge whose
// removal was refused is passed over until P next changes (a neighbour
// that would pinch P may fit once P has grown round it).
void merge_turn(Mesh &m, KtPoly pp, KtPoly *first) {
  std::vector<KtEdge> refused;
  for (;;) {
    KtEdge found = nullptr;
    bool loose = false;
    each_step(m, pp, [&](Step s) {
      const KtEdge e = s.edge;
      if (std::find(refused.begin(), refused.end(), e) != refused.end()) return true;
      if (!(m.flags(e) & kEdgeShared) || !go_plane_equations_are_same(m, m.side(e, 0), m.side(e, 1))) return true;
      const bool self = m.wing(e, 0) == e || m.wing(e, 1) == e;
      if (m.side(e, 0) != m.side(e, 1) && !self) found = e, loose = false;
      else if (m.side(e, 0) == pp && m.side(e, 1) == pp && self) found = e, loose = true;
      else return true;
      return false;
    });
    if (!found) return;
    if (loose ? remove_loose_edge(m, pp, found) : merge(m, pp, found, first)) refused.clear();
    else {
      try {
        refused.push_back(found);
      } catch (...) {  // no room to note it: P's turn ends, every ring whole
        return;
      }
    }
  }
}

void move_pointer_to_feature(const Mesh &m, KtPoly pp) noexcept {
  const KtEdge e0 = m.edge_of(pp);
  if (!e0 || is_feature(m, e0)) return;
  for (KtEdge e = m.next_edge(e0); e != e0; e = m.next_edge(e))
    if (is_feature(m, e) && (m.side(e, 0) == pp || m.side(e, 1) == pp)) {
      kv_field_store(pp, m.pedge, e);
      return;
    }
}

KtDouble cos_between(const Mesh &m, KtVert u, KtVert v, KtVert x) noexcept {
  const KtFloat *a = kv_field_array<KtFloat>(u, m.world, 3), *b = kv_field_array<KtFloat>(v, m.world, 3),
                *c = kv_field_array<KtFloat>(x, m.world, 3);
  const KtDouble d[3] = {KtDouble(b[0]) - a[0], KtDouble(b[1]) - a[1], KtDouble(b[2]) - a[2]};
  const KtDouble f[3] = {KtDouble(c[0]) - b[0], KtDouble(c[1]) - b[1], KtDouble(c[2]) - b[2]};
  const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  return l > 0 ? (d[0] * f[0] + d[1] * f[1] + d[2] * f[2]) / l : 0;
}

// N's other polygon (not P) loses its corner at v and its pointer to N.
void go_edge_tidy_extra_polys(const Mesh &m, KtPoly r, KtEdge c, KtEdge nn, KtVert v, KtVert x) noexcept {
  KtVref rx = corner_at(m, r, x, v);
  KtVref rv = rx->next;
  if (m.ring(r) == rv) kv_field_store(r, m.corners, rx);
  if (m.vref(c) == rv) kv_field_store(c, m.evref, rx);  // C now runs x to u in R
  rx->next = rv->next;
  destroy_corner(m, rv, false);
  if (m.edge_of(r) == nn) kv_field_store(r, m.pedge, c);
}

// Second pass: takes v out between C (u to v) and N (v to x) in P's tour
// when it stands on a straight run of feature edges that only they meet.
bool go_remove_straight_vertex(Mesh &m, KtPoly pp, Step sc, Step sn) noexcept {
  const KtEdge c = sc.edge, nn = sn.edge;
  if (c == nn) return false;
  const bool both_open = is_open(m, c) && is_open(m, nn);
  if (!both_open && !(is_feature(m, c) && is_feature(m, nn))) return false;
  const KtPoly rc = m.side(c, 0) == pp ? m.side(c, 1) : m.side(c, 0), rn = m.side(nn, 0) == pp ? m.side(nn, 1) : m.side(nn, 0);
  if (rc != rn || rc == pp || (m.side(c, 0) != pp && m.side(c, 1) != pp)) return false;
  const KtVert u = sc.forward ? m.start(c) : m.end(c), v = sc.forward ? m.end(c) : m.start(c);
  const KtVert x = sn.forward ? m.end(nn) : m.start(nn);
  if ((sn.forward ? m.start(nn) : m.end(nn)) != v || u == x) return false;
  const auto d = m.degree.find(v);
  if (d == m.degree.end() || d->second != 2) return false;  // a third edge still needs v
  if (std::fabs(cos_between(m, u, v, x)) <= m.cosine) return false;
  if (m.count(pp) <= 3 || (rc && m.count(rc) <= 3)) return false;  // never a two-corner polygon
  KtVref cu = corner_at(m, pp, u, v);
  if (!cu || cu->next->next->vertex != x || (rc && !corner_at(m, rc, x, v))) return false;
  // The wings: the edges leading into N lead past it.
  const int pn = m.side(nn, 0) == pp ? 0 : 1;
  const KtEdge into_r = !rc ? nullptr : pn == 0 ? go_edge_get_rcw_edge(m, nn) : go_edge_get_lcw_edge(m, nn);
  redirect(m, c, nn, m.wing(nn, pn));
  if (rc) redirect(m, into_r, nn, m.wing(nn, 1 - pn));
  // P's ring: u's corner links past v's.
  const KtVref cv = cu->next;
  if (m.ring(pp) == cv) kv_field_store(pp, m.corners, cu);
  cu->next = cv->next;
  if (rc) go_edge_tidy_extra_polys(m, rc, c, nn, v, x);
  if (kv_go_ring_head(m.p, KI_PROP_PRIM_VERTS) == v) kv_go_set_ring_head(m.p, KI_PROP_PRIM_VERTS, u);
  d->second = 0;
  go_vert_ready_to_destroy(m, v);
  kv_field_store(nn, m.evref, cu);  // its corner is gone; never read again
  destroy_corner(m, cv, true);
  set_length_zero(m, nn);
  if (m.edge_of(pp) == nn) kv_field_store(pp, m.pedge, c);
  if (kv_go_ring_head(m.p, KI_PROP_PRIM_EDGES) == nn) kv_go_set_ring_head(m.p, KI_PROP_PRIM_EDGES, c);
  go_remove_edge(m, nn);
  KiEdgeDestroy(m.p, nn);
  if (m.length.offset >= 0) KiEdgeResetProperty(m.p, c, kPropEdgeLength);
  return true;
}

void straight_runs(Mesh &m, KtPoly pp) noexcept {
  for (bool again = true; again;) {
    again = false;
    const KtEdge e0 = m.edge_of(pp);
    if (!e0) return;
    Step sc = first_step(m, e0, pp);
    for (size_t k = 0; k <= m.limit; ++k) {
      const Step sn = go_edge_tour_get_next(m, sc, pp);
      if (!sn.edge) return;
      const bool last = sn.edge == m.edge_of(pp);
      if (go_remove_straight_vertex(m, pp, sc, sn)) {
        again = true;
        if (last) break;
        continue;  // C again, now ending where N did
      }
      if (last) break;
      sc = sn;
    }
  }
}

KtPrim simplify(KtPrim p, bool copy, bool with_report) {
  if (!p) {
    report(KI_STATUS_ERROR_BAD_ARGUMENT, kMsgNull);
    return nullptr;
  }
  if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_MESH) {
    if (with_report) report(KI_STATUS_ERROR_BAD_ARGUMENT, kMsgNotMesh, p), report(KI_STATUS_WARNING, kMsgFailed);
    return nullptr;
  }
  const KtGeopsVars *vars = kv_go_vars();
  if (!vars) return nullptr;
  KtPrim q = copy ? KiPrimitiveCopy(p, KiPrimitiveGetContents(p)) : p;
  if (!q) {
    if (with_report) report(KI_STATUS_WARNING, kMsgFailed);
    return nullptr;
  }
  const auto fail = [&] {
    if (with_report) report(KI_STATUS_ERROR_BAD_ARGUMENT, kMsgBroken, p), report(KI_STATUS_WARNING, kMsgFailed);
    if (copy) KiPrimitiveDestroy(q);
    return nullptr;
  };
  const bool triangulated = KiPrimitiveGetFlags(q) & KI_PRIM_FLAG_TRIANGULATED;
  const KtNat32 wanted[10] = {KI_PROP_POLY_FLAGS, KI_PROP_POLY_EDGES, KI_PROP_EDGE_EDGES, KI_PROP_EDGE_POLYS,
                              KI_PROP_EDGE_VREFS, KI_PROP_EDGE_FLAGS, kPropEdgeLength, KI_PROP_EDGE_NEXT,
                              KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_EDGES};
  const KtContents wide = KiContentsUnion(KiPrimitiveGetContents(q), 10, wanted);
  if (!wide || KI_FAILED(KiPrimitiveSetContents(q, wide)) || KI_FAILED(KiPrimitiveResetProperty(q, KI_PROP_PRIM_EDGES)))
    return fail();
  const KtContents c = KiPrimitiveGetContents(q);
  for (KtNat32 id : {529u, 516u, 518u, 514u, 268u, 262u, 266u, 1026u, 1025u, 769u, 775u, 770u, 771u, 772u})
    if (KiContentsFindOffset(c, id) < 0) return fail();
  auto *head = static_cast<KtPoly>(kv_go_ring_head(q, KI_PROP_PRIM_POLYS));
  auto *e0 = static_cast<KtEdge>(kv_go_ring_head(q, KI_PROP_PRIM_EDGES));
  if (!head || !e0) return fail();
  Mesh m{q,
         KvContentsFieldRef(c, KI_PROP_POLY_VREFS),
         KvContentsFieldRef(c, KI_PROP_POLY_NEXT),
         KvContentsFieldRef(c, KI_PROP_POLY_PLANE),
         KvContentsFieldRef(c, KI_PROP_POLY_EDGES),
         KvContentsFieldRef(c, KI_PROP_EDGE_FLAGS),
         KvContentsFieldRef(c, KI_PROP_EDGE_VREFS),
         KvContentsFieldRef(c, KI_PROP_EDGE_POLYS),
         KvContentsFieldRef(c, KI_PROP_EDGE_EDGES),
         KvContentsFieldRef(c, KI_PROP_EDGE_NEXT),
         KvContentsFieldRef(c, KI_PROP_VERT_NEXT),
         KvContentsFieldRef(c, KI_PROP_VERT_WORLD),
         KvContentsFieldRef(c, kPropEdgeLength),
         vars->simplify_cosine,
         0,
         {}};
  size_t edges = 0;
  for (KtEdge e = e0;;) {
    ++edges;
    e = m.next_edge(e);
    if (e == e0) break;
  }
  m.limit = 2 * edges + 8;
  try {  // every count is made now: the edits below only lower them
    m.degree.reserve(edges);
    for (KtEdge e = e0;;) {
      for (KtVert v : {m.start(e), m.end(e)}) ++m.degree[v];
      e = m.next_edge(e);
      if (e == e0) break;
    }
  } catch (...) {
    return fail();
  }

  KtPoly first = go_get_next_boundary_poly(m, head);
  if (!first) return q;
  // First pass: from each boundary polygon on, round the ring once.
  size_t polys = 0;
  for (KtPoly x = head;;) {
    ++polys;
    x = m.next_poly(x);
    if (x == head) break;
  }
  KtPoly pp = first;
  for (size_t turns = 0; pp && turns < polys; ++turns) {
    if (KtVref h = m.ring(pp)) kv_go_set_ring_head(q, KI_PROP_PRIM_VERTS, h->next->vertex);
    move_pointer_to_feature(m, pp);
    merge_turn(m, pp, &first);
    KtPoly next = go_get_next_boundary_poly(m, m.next_poly(pp));
    if (!next || next == first) break;
    pp = next;
  }
  // Second pass and the triangulated rule.
  bool triangles = triangulated;
  auto *h = static_cast<KtPoly>(kv_go_ring_head(q, KI_PROP_PRIM_POLYS));
  for (KtPoly x = h; x;) {
    straight_runs(m, x);
    if (m.count(x) != 3) triangles = false;
    x = m.next_poly(x);
    if (x == h) break;
  }
  // Finish: flags and counts.
  const KtNat32 f = KiPrimitiveGetFlags(q);
  KiPrimitiveSetFlags(q, triangles ? f | KI_PRIM_FLAG_TRIANGULATED : f & ~KI_PRIM_FLAG_TRIANGULATED);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 id : {KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NEDGES})
    if (KiContentsFindOffset(c, id) >= 0) status |= KiPrimitiveResetProperty(q, id);
  if (KiContentsFindOffset(c, kPropPolyCorners) >= 0) status |= KiPolygonResetProperty(q, nullptr, kPropPolyCorners);
  if (KI_FAILED(status)) return fail();
  return q;
}
KtPrim go_prim_simplify_mesh(KtPrim primitive, bool copy, bool with_report) noexcept {
  try {
    return simplify(primitive, copy, with_report);
  } catch (...) {  // no room for the working maps
    if (with_report) report(KI_STATUS_WARNING, kMsgFailed);
    return nullptr;
  }
}

}  // namespace

extern "C" KtPrim KiPrimitiveSimplifyMesh(KtPrim primitive, KtNat32 copy) noexcept {
  return go_prim_simplify_mesh(primitive, copy != 0, true);
}

extern "C" KtPrimRef KiPrimitiveReferenceSimplifyMesh(KtPrimRef list, KtNat32 copy) noexcept {
  if (!list) {
    report(KI_STATUS_ERROR_BAD_ARGUMENT, kMsgNullList);
    return nullptr;
  }
  KtPrimRef out = nullptr;
  KtNat32 failed = 0;
  for (KtPrimRef r = list->next;; r = r->next) {
    if (!r) break;
    KtPrim done = r->primitive ? go_prim_simplify_mesh(r->primitive, copy != 0, false) : nullptr;
    KtPrimRef node = done ? KiPrimitiveReferenceCreate(done) : nullptr;
    if (node) out = out ? KiPrimitiveReferenceAppend(out, node) : node;
    else ++failed;
    if (r == list) break;
  }
  if (failed && out) {
    KiDiagnosticBegin(KI_STATUS_WARNING, kMsgSomeFailed, KI_MODULE_GEOMOPS);
    KiDiagnosticNat32(failed);
    KiDiagnosticEnd();
  }
  if (failed && !out) report(KI_STATUS_WARNING, kMsgNoneMade);
  return out;
}
