/*
** Edge swapping on the mesh: every interior edge between two coplanar
** triangles whose quadrilateral is convex is flipped when the flip raises
** the smallest angle, until no edge on the stack asks for it. Polygon
** edges are constraints: a border edge has one face and never moves.
** The primitive changes only through the swap call.
*/
#include <algorithm>
#include <cmath>

#include "geometry/geomops/triangulate/triangulate_private.h"

namespace {

constexpr KtDouble kCoplanar = 0.9999984769132877;  // cos 0.1 degree
constexpr KtDouble kConvex = 1e-6;

KtInt32 number_of(const KtGeopsFace *f) noexcept {
  return KtInt32(f->flags << 8) >> 8;  // the low 24 bits, sign-extended
}

// The three references of a triangle face, or false.
bool refs3(KtGeopsFace *f, KtGeopsEdgeRef *r[3]) noexcept {
  KtGeopsEdgeRef *first = f->edges;
  if (!first) return false;
  r[0] = first, r[1] = first->next, r[2] = r[1]->next;
  return r[2]->next == first && r[1] != first;
}

bool joins(const KtGeopsEdge *e, KtVert a, KtVert b) noexcept {
  return (e->start == a && e->end == b) || (e->start == b && e->end == a);
}

KtVref other_corner(const KvGoFields &f, KtPoly p, KtVert a, KtVert b) noexcept {
  return kv_go_corner_where(f, p, [=](KtVref c) { return c->vertex != a && c->vertex != b; });
}

KtVref corner_at(const KvGoFields &f, KtPoly p, KtVert v) noexcept {
  return kv_go_corner_where(f, p, [=](KtVref c) { return c->vertex == v; });
}

void replace_face(KtGeopsEdge *e, KtGeopsFace *from, KtGeopsFace *to) noexcept {
  if (e->first == from) e->first = to;
  else if (e->second == from) e->second = to;
}

struct V2 {
  KtDouble u, v;
};

V2 project(const KtFloat *n, const KtFloat *p) noexcept {
  const KtDouble ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  if (ax > ay && ax > az) return n[0] >= 0 ? V2{p[1], p[2]} : V2{p[2], p[1]};
  if (ay > az) return n[1] >= 0 ? V2{p[2], p[0]} : V2{p[0], p[2]};
  return n[2] >= 0 ? V2{p[0], p[1]} : V2{p[1], p[0]};
}

bool unit(V2 from, V2 to, V2 &out) noexcept {
  const KtDouble du = to.u - from.u, dv = to.v - from.v, l = std::hypot(du, dv);
  if (l <= 1e-15) return false;
  out = {du / l, dv / l};
  return true;
}

KtDouble dot(V2 a, V2 b) noexcept { return a.u * b.u + a.v * b.v; }

// Whether flipping the edge A-B of (A, B, C) and (B, A, D) raises the smallest angle.
bool wants_flip(const KvGoFields &f, const KtFloat *n, KtVert A, KtVert B, KtVert C, KtVert D) noexcept {
  const V2 a = project(n, f.position(A)), b = project(n, f.position(B)), c = project(n, f.position(C)),
           d = project(n, f.position(D));
  const KtDouble t = std::hypot(d.u - c.u, d.v - c.v);
  if (t == 0) return false;
  auto s = [&](V2 p) { return ((d.v - c.v) * (p.u - c.u) - (d.u - c.u) * (p.v - c.v)) / t; };
  if (!(s(a) >= kConvex && s(b) <= -kConvex)) return false;
  V2 da, bd, cb, ac, dc, ba;  // D - A, B - D, C - B, A - C, D - C, B - A
  if (!unit(a, d, da) || !unit(d, b, bd) || !unit(b, c, cb) || !unit(c, a, ac) || !unit(c, d, dc) || !unit(a, b, ba))
    return false;
  auto neg = [](V2 x) { return V2{-x.u, -x.v}; };
  // Cosines of the angles of (A, B, C) and (A, B, D), then of (C, D, A) and (C, D, B).
  const KtDouble now = std::max({dot(ba, neg(ac)), dot(neg(ba), cb), dot(neg(cb), ac),  // at A, B, C
                                 dot(ba, da), dot(neg(ba), neg(bd)), dot(bd, neg(da))});  // at A, B, D
  const KtDouble flipped = std::max({dot(dc, ac), dot(neg(dc), neg(da)), dot(neg(ac), da),  // at C, D, A
                                     dot(dc, neg(cb)), dot(neg(dc), bd), dot(neg(bd), cb)});  // at C, D, B
  return now > flipped;
}

}  // namespace

KtStatus kv_go_flip_edges(KtGeopsMesh *mesh, bool all, KtMeshingEdgeSwapFunc swap) noexcept {
  const KvGoFields &f = kv_go_mesh_index(mesh)->fields;
  while (KtGeopsEdge *E = kv_go_edge_pop(mesh)) {
    KtGeopsFace *F = E->first, *G = E->second;
    if (!F || !G || F == G) continue;
    if (!all && number_of(F) != number_of(G)) continue;
    const KtFloat *nf = f.normal_of(F->polygon), *ng = f.normal_of(G->polygon);
    if (!nf || !ng) continue;
    if (KtDouble(nf[0]) * ng[0] + KtDouble(nf[1]) * ng[1] + KtDouble(nf[2]) * ng[2] < kCoplanar) continue;
    const KtVert A = E->start, B = E->end;
    const KtVref cc = other_corner(f, F->polygon, A, B), dc = other_corner(f, G->polygon, A, B);
    if (!cc || !dc) continue;
    const KtVert C = cc->vertex, D = dc->vertex;
    if (!wants_flip(f, nf, A, B, C, D)) continue;
    KtGeopsEdgeRef *rf[3], *rg[3];
    if (!refs3(F, rf) || !refs3(G, rg)) continue;
    KtGeopsEdgeRef *eF = nullptr, *bc = nullptr, *ca = nullptr, *eG = nullptr, *ad = nullptr, *db = nullptr;
    for (KtGeopsEdgeRef *r : rf) {
      if (r->edge == E) eF = r;
      else if (joins(r->edge, B, C)) bc = r;
      else if (joins(r->edge, C, A)) ca = r;
    }
    for (KtGeopsEdgeRef *r : rg) {
      if (r->edge == E) eG = r;
      else if (joins(r->edge, A, D)) ad = r;
      else if (joins(r->edge, D, B)) db = r;
    }
    if (!eF || !bc || !ca || !eG || !ad || !db) continue;
    // E runs C to D: F is (C, D, B), G is (D, C, A).
    kv_go_edge_set_ends(mesh, E, C, D);
    E->length = kv_go_edge_length(mesh, E);
    eF->next = db, db->next = bc, bc->next = eF;
    eG->next = ca, ca->next = ad, ad->next = eG;
    F->edges = eF, G->edges = eG;
    replace_face(db->edge, G, F);
    replace_face(ca->edge, F, G);
    const KtVref at_a = corner_at(f, F->polygon, A), at_b = corner_at(f, G->polygon, B);
    // The call keeps both polygons' places in the primitive's ring.
    const KtStatus status = swap(mesh->primitive, F->polygon, at_a, G->polygon, at_b);
    for (KtGeopsEdge *outer : {ca->edge, ad->edge, db->edge, bc->edge})
      if (!kv_go_edge_push_candidate(mesh, outer)) return kKvGoFail;
    if (status) return status;
  }
  return KI_STATUS_OK;
}

KtStatus kv_go_mesh_CDT(KtGeopsMesh *mesh, KtNat32 swap_mode, KtMeshingEdgeSwapFunc swap) noexcept {
  if (KtGeopsEdge *head = mesh->edges) {
    KtGeopsEdge *e = head;
    do {
      if (e->first && e->second && !kv_go_edge_push(mesh, e)) return kKvGoFail;
      e = e->next;
    } while (e != head);
  }
  return kv_go_flip_edges(mesh, swap_mode == KI_EDGE_SWAP_ALL, swap);
}
