/*
** Cuts that run along a plane rather than through it: the d0 quad (a
** polygon primitive of one four-corner polygon, made for one operation)
** is stood on a piece of boundary, extruded by the receiving polygon's
** normal, and intersected with that polygon, so the piece becomes edges
** of it. Used for coplanar polygon pairs (the edges of each cut into the
** other) and for boundary pieces found lying on the other plane.
*/
#include <cmath>

#include "geometry/geomops/intersect/intersect_private.h"
#include "ki/geomops_utils.h"

namespace {

constexpr KtFloat kStart[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Stands the quad on a to b, reaching n either side; false when it is not there.
bool set_quad(const KtFloat a[3], const KtFloat b[3], const KtFloat n[3]) noexcept {
  KvGoIsect &s = *kv_go_isect();
  if (!s.d0) return false;
  KvGoTopo t;
  if (!t.bind(s.d0)) return false;
  const KtFloat at[4][3] = {{a[0] + n[0], a[1] + n[1], a[2] + n[2]},
                            {b[0] + n[0], b[1] + n[1], b[2] + n[2]},
                            {b[0] - n[0], b[1] - n[1], b[2] - n[2]},
                            {a[0] - n[0], a[1] - n[1], a[2] - n[2]}};
  for (int i = 0; i < 4; ++i) std::memcpy(t.pos_mut(s.d0_corners[i]), at[i], sizeof at[i]);
  return KiPolygonResetProperty(s.d0, s.d0_poly, KI_PROP_POLY_PLANE) == KI_STATUS_OK;
}

// The piece a-b cut into the polygon (it first, edges into it alone).
KtStatus imprint(KtPrim p, KtPoly q, const KvGoTopo &t, const KtFloat a[3], const KtFloat b[3]) noexcept {
  KvGoIsect &s = *kv_go_isect();
  if (!set_quad(a, b, t.plane(q))) return KI_STATUS_OK;
  KvGoTopo quad;
  if (!quad.bind(s.d0)) return KI_STATUS_OK;
  return go_poly_intersect_poly(p, q, t, s.d0, s.d0_poly, quad, false);
}

bool distinct(const KtFloat *p, const KtFloat *q) noexcept {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(p[i] - q[i]) >= 1e-6f * (std::fabs(p[i]) + 1 + std::fabs(q[i]))) return true;
  return false;
}

}  // namespace

KtStatus go_init_d0() noexcept {
  KvGoIsect &s = *kv_go_isect();
  if (s.d0) return KI_STATUS_OK;
  const KtNat32 ids[7] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NEXT, KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS,
                          KI_PROP_POLY_PLANE, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT};
  KtContents c = KiContentsMatch(7, ids);
  KtPrim p = c ? KiPrimitiveCreate(c, KI_PRIM_KIND_POLYGON) : nullptr;
  if (!p) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  auto fail = [&] {
    KiPrimitiveDestroy(p);
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  };
  const KtInt32 pos = KiContentsFindOffset(c, KI_PROP_VERT_WORLD), next = KiContentsFindOffset(c, KI_PROP_VERT_NEXT);
  KtVert v[4];
  KtVref ring = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!(v[i] = KiVertexCreate(p))) return fail();
    std::memcpy(kv_go_floats(v[i], pos), kStart[i], sizeof kStart[i]);
    KtVref n = KiVertexReferenceCreate(v[i]);
    if (!n) return fail();
    ring = KiVertexReferenceAppend(ring, n);
  }
  for (int i = 0; i < 4; ++i) kv_go_set(v[i], next, v[(i + 1) % 4]);
  KtPoly q = KiPolygonCreate(p);
  if (!q) return KiVertexReferenceDestroy(p, ring, 0), fail();
  kv_go_set(q, KiContentsFindOffset(c, KI_PROP_POLY_VREFS), ring);
  kv_go_set(q, KiContentsFindOffset(c, KI_PROP_POLY_NEXT), q);
  if (kv_go_set_ring_head(p, KI_PROP_PRIM_VERTS, v[0]) || kv_go_set_ring_head(p, KI_PROP_PRIM_POLYS, q) ||
      KiPolygonResetProperty(p, q, KI_PROP_POLY_PLANE))
    return fail();
  if (kv_go_init_contents(p) || kv_go_prim_create_loops(p)) return fail();
  // The wider layout may have moved the records: the corners again, from the ring.
  KvGoTopo t;
  if (!t.bind(p)) return fail();
  s.d0 = p, s.d0_poly = static_cast<KtPoly>(kv_go_ring_head(p, KI_PROP_PRIM_POLYS));
  KtVert w = static_cast<KtVert>(kv_go_ring_head(p, KI_PROP_PRIM_VERTS));
  for (int i = 0; i < 4; ++i) s.d0_corners[i] = w, w = t.vert_next(w);
  return KI_STATUS_OK;
}

KtStatus go_term_d0() noexcept {
  KvGoIsect &s = *kv_go_isect();
  if (!s.d0) return KI_STATUS_OK;
  KtStatus status = kv_go_prim_destroy_loops(s.d0);
  if (!KI_FAILED(status)) status |= KiPrimitiveDestroy(s.d0);
  s.d0 = nullptr, s.d0_poly = nullptr;
  return status;
}

KtStatus go_process_on_on_store(const std::vector<KvGoIsect::Piece> &pieces, KtPrim p, KtPoly q,
                                const KvGoTopo &t) noexcept {
  for (const KvGoIsect::Piece &piece : pieces)
    if (const KtStatus s = imprint(p, q, t, piece.a, piece.b)) return s;
  return KI_STATUS_OK;
}

KtStatus kv_go_coplanar(KtPrim p1, KtPoly q1, const KvGoTopo &t1, KtPrim p2, KtPoly q2, const KvGoTopo &t2) noexcept {
  const KtGeopsVars *v = kv_go_vars();
  if (!v || !(v->coplanar_flags & 1)) return KI_STATUS_OK;
  std::vector<KvGoIsect::Piece> others;
  try {  // every edge of the second primitive, before the cuts change it
    if (auto head = static_cast<KtEdge>(kv_go_ring_head(p2, KI_PROP_PRIM_EDGES))) {
      KtEdge e = head;
      do {
        KvGoIsect::Piece piece;
        std::memcpy(piece.a, t2.pos(t2.start(e)), sizeof piece.a);
        std::memcpy(piece.b, t2.pos(t2.end(e)), sizeof piece.b);
        others.push_back(piece);
        e = t2.next(e);
      } while (e != head);
    }
    std::vector<KvGoIsect::Piece> mine;
    if (auto head = static_cast<KtEdge>(kv_go_ring_head(p1, KI_PROP_PRIM_EDGES))) {
      KtEdge e = head;
      do {
        const KtFloat *a = t1.pos(t1.start(e)), *b = t1.pos(t1.end(e));
        if (distinct(a, b)) {
          KvGoIsect::Piece piece;
          std::memcpy(piece.a, a, sizeof piece.a), std::memcpy(piece.b, b, sizeof piece.b);
          mine.push_back(piece);
        }
        e = t1.next(e);
      } while (e != head);
    }
    KtStatus status = KI_STATUS_OK;
    for (const auto &piece : mine)  // the first primitive's edges into the second polygon
      if ((status = imprint(p2, q2, t2, piece.a, piece.b))) return status;
    for (const auto &piece : others)
      if (distinct(piece.a, piece.b) && (status = imprint(p1, q1, t1, piece.a, piece.b))) return status;
    return status;
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
}
