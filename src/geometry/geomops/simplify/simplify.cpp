/*
** Mesh simplification without a change of shape: neighbouring polygons in
** one plane (within the coplanarity angle of control 0x160011) are merged
** into one, interior edges that hang loose go with them, and vertices in
** the middle of straight runs of feature edges (open or sharp) are
** removed. The primitive's edges are built again at the end.
**
** The work is done on the polygons' corner rings through a map of their
** sides (directed vertex pairs), in two passes:
**   1. merging: polygons joined across removable edges (flag 0x10 from the
**      edge builder, two different polygons running the edge in opposite
**      directions, one plane) form regions; a region that reaches a
**      feature edge and whose outline is one simple loop becomes its first
**      polygon with that loop; edges across which the two polygons run the
**      same way are never removable;
**   2. straight runs: a vertex where exactly two edges meet, both feature
**      edges and in line within the angle, leaves every polygon and the
**      primitive. A vertex where a third edge meets stays: it still names
**      corners of that edge's polygons.
** Every new corner ring is made before anything is changed, so running
** out of memory leaves the primitive as it was. One primitive at a time
** on the calling thread; reads the module's coplanarity control.
*/
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/triangulate/triangulate_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/diagnostics.h"
#include "ki/geomops.h"

namespace {

constexpr KtInt32 kMsgNotMesh = 1138;      // error: not a mesh; the primitive
constexpr KtInt32 kMsgNull = 1139;         // error: no primitive
constexpr KtInt32 kMsgFailed = 1140;       // warning: the mesh was not simplified
constexpr KtInt32 kMsgBroken = 1141;       // error: edges or properties missing; the primitive
constexpr KtInt32 kMsgSomeFailed = 1142;   // warning: primitives of a list that failed
constexpr KtInt32 kMsgNoneMade = 1143;     // warning: nothing of a list was simplified
constexpr KtInt32 kMsgNullList = 1144;     // error: no list

constexpr KtNat32 kEdgeShared = 0x10u;  // shared by two different polygons, as the builder marks it
constexpr KtNat32 kPropEdgeLength = 773, kPropPolyCorners = 517;

void report(KtStatus status, KtInt32 number, KtPrim p = nullptr) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMOPS);
  if (p) KiDiagnosticGenericPtr(p);
  KiDiagnosticEnd();
}

struct Side {  // a directed vertex pair
  KtVert a, b;
  bool operator==(const Side &o) const noexcept { return a == o.a && b == o.b; }
};
struct SideHash {
  size_t operator()(const Side &s) const noexcept {
    return KvGoEdgeKeyHash{}(KvGoEdgeKey{s.a, s.b});
  }
};
Side undirected(KtVert a, KtVert b) noexcept { return a < b ? Side{a, b} : Side{b, a}; }

struct Work {
  KtPrim p;
  KvFieldRef corners, next, plane, vert_next, world;
  KtFloat cosine;
  std::vector<KtPoly> polys;
  std::vector<std::vector<KtVert>> rings;  // corners from the handle's successor
  std::vector<bool> gone;
};

bool same_plane(const Work &w, size_t i, size_t j) noexcept {
  const KtFloat *a = kv_field_array<KtFloat>(w.polys[i], w.plane, 3), *b = kv_field_array<KtFloat>(w.polys[j], w.plane, 3);
  return std::fabs(KtDouble(a[0]) * b[0] + KtDouble(a[1]) * b[1] + KtDouble(a[2]) * b[2]) >= w.cosine;
}

// The sides of the live polygons: side -> (polygon, count of that side).
struct SideMap {
  std::unordered_map<Side, size_t, SideHash> owner;
  std::unordered_map<Side, int, SideHash> uses;
  void build(const Work &w) {
    owner.clear(), uses.clear();
    for (size_t i = 0; i < w.polys.size(); ++i) {
      if (w.gone[i]) continue;
      const auto &r = w.rings[i];
      for (size_t k = 0; k < r.size(); ++k) {
        const Side s{r[k], r[(k + 1) % r.size()]};
        owner[s] = i;
        ++uses[s];
      }
    }
  }
  // The polygon across side a->b (running b->a), or -1 for none or no single one.
  long across(KtVert a, KtVert b) const {
    auto u = uses.find(Side{b, a});
    if (u == uses.end() || u->second != 1 || uses.at(Side{a, b}) != 1) return -1;
    return long(owner.at(Side{b, a}));
  }
};

bool is_feature(const Work &w, const SideMap &m, size_t i, KtVert a, KtVert b) {
  const long j = m.across(a, b);
  if (j < 0) return true;  // open, or no single neighbour
  return size_t(j) != i && !same_plane(w, i, size_t(j));
}

size_t find(std::vector<size_t> &up, size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

struct Region {
  std::vector<size_t> members;  // in ring order; the first keeps the loop
  std::vector<KtVert> loop;
};

// Pass 1: the regions to merge, each with its outline.
std::vector<Region> merged_loops(const Work &w, const SideMap &m, const std::unordered_map<Side, KtNat32, SideHash> &flags) {
  const size_t n = w.polys.size();
  std::vector<size_t> up(n);
  std::iota(up.begin(), up.end(), 0);
  const auto removable = [&](size_t i, KtVert a, KtVert b) {
    const long j = m.across(a, b);
    if (j < 0 || size_t(j) == i) return false;
    auto f = flags.find(undirected(a, b));
    return f != flags.end() && (f->second & kEdgeShared) && same_plane(w, i, size_t(j));
  };
  std::vector<bool> boundary(n, false);
  for (size_t i = 0; i < n; ++i) {
    const auto &r = w.rings[i];
    for (size_t k = 0; k < r.size(); ++k) {
      const KtVert a = r[k], b = r[(k + 1) % r.size()];
      if (is_feature(w, m, i, a, b)) boundary[i] = true;
      if (removable(i, a, b)) up[find(up, i)] = find(up, size_t(m.across(a, b)));
    }
  }
  std::unordered_map<size_t, std::vector<size_t>> regions;  // root -> members in ring order
  for (size_t i = 0; i < n; ++i) regions[find(up, i)].push_back(i);
  std::vector<Region> out;
  for (auto &[root, members] : regions) {
    if (members.size() < 2) continue;
    if (std::none_of(members.begin(), members.end(), [&](size_t i) { return bool(boundary[i]); })) continue;
    // The outline: sides whose neighbour is not across a removable edge of the region.
    std::unordered_map<KtVert, KtVert> succ;
    bool clean = true;
    size_t count = 0;
    KtVert start = nullptr;
    for (size_t i : members) {
      const auto &r = w.rings[i];
      for (size_t k = 0; k < r.size() && clean; ++k) {
        const KtVert a = r[k], b = r[(k + 1) % r.size()];
        const long j = m.across(a, b);
        const bool inside = j >= 0 && find(up, size_t(j)) == root;
        if (inside && removable(i, a, b)) continue;
        if (inside) clean = false;  // a kept edge within the region
        if (!succ.emplace(a, b).second) clean = false;  // the outline touches itself
        if (!start) start = a;
        ++count;
      }
    }
    if (!clean || !count) continue;
    std::vector<KtVert> loop;
    for (KtVert v = start; loop.size() <= count;) {
      loop.push_back(v);
      auto it = succ.find(v);
      if (it == succ.end()) break;
      v = it->second;
      if (v == start) break;
    }
    if (loop.size() != count || loop.size() < 3) continue;  // more than one loop
    out.push_back(Region{members, std::move(loop)});
  }
  return out;
}

// A new corner ring through the vertices, or null.
KtVref make_ring(const std::vector<KtVert> &verts) noexcept {
  KtVref ring = nullptr;
  for (KtVert v : verts) {
    KtVref node = KiVertexReferenceCreate(v);
    if (!node) {
      KiVertexReferenceDestroy(nullptr, ring, 0);
      return nullptr;
    }
    ring = ring ? KiVertexReferenceAppend(ring, node) : node;
  }
  return ring;
}

// Gives the polygons their new rings (all made first) and drops the
// polygons and vertices nobody uses any more. False without memory
// (nothing changed).
bool commit(Work &w, const std::unordered_map<size_t, std::vector<KtVert>> &loops, const std::vector<bool> &drop) {
  std::vector<std::pair<size_t, KtVref>> made;
  for (const auto &[i, verts] : loops) {
    KtVref ring = make_ring(verts);
    if (!ring) {
      for (auto &[k, r] : made) KiVertexReferenceDestroy(w.p, r, 0);
      return false;
    }
    made.emplace_back(i, ring);
  }
  std::unordered_set<KtVert> before, after;
  for (size_t i = 0; i < w.polys.size(); ++i)
    if (!w.gone[i]) before.insert(w.rings[i].begin(), w.rings[i].end());
  for (auto &[i, ring] : made) {
    KiVertexReferenceDestroy(w.p, kv_field_load<KtVref>(w.polys[i], w.corners), 0);
    kv_field_store(w.polys[i], w.corners, ring);
    w.rings[i] = loops.at(i);
  }
  std::vector<KtPoly> kept;
  for (size_t i = 0; i < w.polys.size(); ++i) {
    if (w.gone[i]) continue;
    if (drop[i]) {
      w.gone[i] = true;
      continue;
    }
    kept.push_back(w.polys[i]);
    after.insert(w.rings[i].begin(), w.rings[i].end());
  }
  for (size_t i = 0; i < kept.size(); ++i) kv_field_store(kept[i], w.next, kept[(i + 1) % kept.size()]);
  kv_go_set_ring_head(w.p, KI_PROP_PRIM_POLYS, kept.empty() ? nullptr : kept.front());
  for (size_t i = 0; i < w.polys.size(); ++i)
    if (w.gone[i] && drop[i]) KiPolygonDestroy(w.p, w.polys[i]), w.polys[i] = nullptr;
  // Vertices that were corners and are no more leave the vertex ring.
  auto *v0 = static_cast<KtVert>(kv_go_ring_head(w.p, KI_PROP_PRIM_VERTS));
  std::vector<KtVert> verts, lost;
  for (KtVert v = v0; v;) {
    (before.count(v) && !after.count(v) ? lost : verts).push_back(v);
    v = kv_field_load<KtVert>(v, w.vert_next);
    if (v == v0) break;
  }
  if (!lost.empty()) {
    for (size_t i = 0; i < verts.size(); ++i) kv_field_store(verts[i], w.vert_next, verts[(i + 1) % verts.size()]);
    kv_go_set_ring_head(w.p, KI_PROP_PRIM_VERTS, verts.empty() ? nullptr : verts.front());
    for (KtVert v : lost) KiVertexDestroy(w.p, v);
  }
  return true;
}

KtDouble cos_between(const Work &w, KtVert u, KtVert v, KtVert x) noexcept {
  const KtFloat *a = kv_field_array<KtFloat>(u, w.world, 3), *b = kv_field_array<KtFloat>(v, w.world, 3),
                *c = kv_field_array<KtFloat>(x, w.world, 3);
  const KtDouble d[3] = {KtDouble(b[0]) - a[0], KtDouble(b[1]) - a[1], KtDouble(b[2]) - a[2]};
  const KtDouble e[3] = {KtDouble(c[0]) - b[0], KtDouble(c[1]) - b[1], KtDouble(c[2]) - b[2]};
  const KtDouble l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return l > 0 ? (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / l : 0;
}

// Pass 2, one sweep: the vertices to take out of the straight runs (no two
// neighbours in one sweep, so each decision sees the edges as they are).
std::unordered_set<KtVert> straight_run_vertices(const Work &w, const SideMap &m) {
  std::unordered_map<KtVert, std::vector<KtVert>> around;  // distinct neighbours by edge
  for (const auto &[s, n] : m.uses) {
    (void)n;
    for (auto [x, y] : {std::pair{s.a, s.b}, std::pair{s.b, s.a}}) {
      auto &list = around[x];
      if (std::find(list.begin(), list.end(), y) == list.end()) list.push_back(y);
    }
  }
  std::unordered_set<KtVert> out, near;
  for (size_t i = 0; i < w.polys.size(); ++i) {
    if (w.gone[i] || w.rings[i].size() <= 3) continue;
    const auto &r = w.rings[i];
    for (size_t k = 0; k < r.size(); ++k) {
      const KtVert u = r[(k + r.size() - 1) % r.size()], v = r[k], x = r[(k + 1) % r.size()];
      if (out.count(v) || near.count(v) || around[v].size() != 2) continue;  // exactly these two edges meet at v
      if (!is_feature(w, m, i, u, v) || !is_feature(w, m, i, v, x)) continue;
      if (std::fabs(cos_between(w, u, v, x)) <= w.cosine) continue;
      out.insert(v), near.insert(u), near.insert(x);
    }
  }
  return out;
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
  Work w{q,
         KvContentsFieldRef(c, KI_PROP_POLY_VREFS),
         KvContentsFieldRef(c, KI_PROP_POLY_NEXT),
         KvContentsFieldRef(c, KI_PROP_POLY_PLANE),
         KvContentsFieldRef(c, KI_PROP_VERT_NEXT),
         KvContentsFieldRef(c, KI_PROP_VERT_WORLD),
         vars->simplify_cosine,
         {}, {}, {}};
  auto *first = static_cast<KtPoly>(kv_go_ring_head(q, KI_PROP_PRIM_POLYS));
  if (!first) return fail();
  for (KtPoly x = first; x;) {
    w.polys.push_back(x);
    w.rings.emplace_back();
    const KtVref h = kv_field_load<KtVref>(x, w.corners);
    for (KtVref r = h ? h->next : nullptr; r; r = r->next) {
      w.rings.back().push_back(r->vertex);
      if (r == h) break;
    }
    x = kv_field_load<KtPoly>(x, w.next);
    if (x == first) break;
  }
  w.gone.assign(w.polys.size(), false);
  // The builder's flags of each edge, by its vertex pair.
  std::unordered_map<Side, KtNat32, SideHash> flags;
  const KvFieldRef ef = KvContentsFieldRef(c, KI_PROP_EDGE_FLAGS), ev = KvContentsFieldRef(c, KI_PROP_EDGE_VREFS),
                   en = KvContentsFieldRef(c, KI_PROP_EDGE_NEXT);
  auto *e0 = static_cast<KtEdge>(kv_go_ring_head(q, KI_PROP_PRIM_EDGES));
  for (KtEdge e = e0; e;) {
    if (const KtVref v = kv_field_load<KtVref>(e, ev); v && v->next) {
      const Side s = undirected(v->vertex, v->next->vertex);
      auto [it, made] = flags.emplace(s, kv_field_load<KtNat32>(e, ef));
      if (!made) it->second = 0;  // more than one edge on that pair: never merged across
    }
    e = kv_field_load<KtEdge>(e, en);
    if (e == e0) break;
  }

  SideMap m;
  m.build(w);
  {  // pass 1
    const auto regions = merged_loops(w, m, flags);
    std::unordered_map<size_t, std::vector<KtVert>> loops;
    std::vector<bool> drop(w.polys.size(), false);
    for (const Region &r : regions) {
      loops.emplace(r.members.front(), r.loop);
      for (size_t k = 1; k < r.members.size(); ++k) drop[r.members[k]] = true;
    }
    if (!loops.empty() && !commit(w, loops, drop)) return fail();
  }
  for (;;) {  // pass 2, until a sweep removes nothing
    m.build(w);
    const auto out = straight_run_vertices(w, m);
    if (out.empty()) break;
    std::unordered_map<size_t, std::vector<KtVert>> loops;
    for (size_t i = 0; i < w.polys.size(); ++i) {
      if (w.gone[i]) continue;
      std::vector<KtVert> r;
      for (KtVert v : w.rings[i])
        if (!out.count(v)) r.push_back(v);
      if (r.size() != w.rings[i].size()) loops.emplace(i, std::move(r));
    }
    if (!commit(w, loops, std::vector<bool>(w.polys.size(), false))) return fail();
  }
  // Finish: flags, edges and counts again.
  bool triangles = triangulated;
  for (size_t i = 0; i < w.polys.size() && triangles; ++i)
    if (!w.gone[i] && w.rings[i].size() != 3) triangles = false;
  const KtNat32 f = KiPrimitiveGetFlags(q);
  KiPrimitiveSetFlags(q, triangles ? f | KI_PRIM_FLAG_TRIANGULATED : f & ~KI_PRIM_FLAG_TRIANGULATED);
  KtStatus status = KiPrimitiveResetProperty(q, KI_PROP_PRIM_EDGES);
  for (KtNat32 id : {KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_NPOLYS})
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
