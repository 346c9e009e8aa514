/*
** Initial meshing's call-backs: while the triangulator meshes an entity's
** mesh primitive it reports every triangle it makes, side it splits,
** bridge it inserts and diagonal it swaps, and these keep the entity's
** elements, edges, patches and vertices in step with its polygons. Four
** sets: patch level (each triangle made becomes a patch) or element level
** (the new halves stay in their patch), each in mesh-point or vertex mode.
**
** Every call acts on the module's `current_entity`, which meshing sets
** before it triangulates an entity, through the offset cache of that
** entity's primitive; a call about another primitive is refused. A call
** that cannot finish answers null or a failing status, which fails the
** triangulation: the caller then discards the entity's mesh whole, so a
** record left half-made is never used. While an entity is triangulated
** its edges are also indexed by their ends (KvRpEdgeIndexScope), so that
** each new triangle finds its sides without a walk of the edge ring.
** Module thread only.
*/
#include <cassert>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/geomops.h"
#include "ki/geomops_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/status.h"
#include "render/radiosity/meshing/meshing_private.h"

namespace {

const KtRadiosityOffsets &offsets() noexcept { return kv_rp_state()->mesh.offsets; }
const KtFloat *world(KtVert v) noexcept { return kv_rp_field<KtFloat>(v, offsets().vert_world); }
KtRadiosityEdge **slots_of(KtPoly p) noexcept { return kv_rp_field<KtRadiosityEdge *>(p, offsets().poly_edges); }
KtRadiosityPatch *patch_of(KtPoly p) noexcept {
  KtRadiosityPatch **at = kv_rp_field<KtRadiosityPatch *>(p, offsets().poly_patch);
  return at ? *at : nullptr;
}

// The entity being meshed, when the call is about its primitive.
KtRadiosityEntity *meshed(KtPrim primitive) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiosityEntity *e = s ? s->mesh.current_entity : nullptr;
  return e && primitive && e->mesh_primitive == primitive ? e : nullptr;
}

// (p1 - p0) x (p2 - p0) in double and its length.
double cross(const KtFloat *p0, const KtFloat *p1, const KtFloat *p2, double c[3]) noexcept {
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) a[i] = double(p1[i]) - p0[i], b[i] = double(p2[i]) - p0[i];
  c[0] = a[1] * b[2] - a[2] * b[1], c[1] = a[2] * b[0] - a[0] * b[2], c[2] = a[0] * b[1] - a[1] * b[0];
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

bool degenerate(KtVert a, KtVert b, KtVert c) noexcept {
  double n[3];
  return !(cross(world(a), world(b), world(c), n) > 1e-15);
}

// A patch's corners and bounds taken again from its element.
KtStatus derive_patch(KtRadiosityEntity *e, KtPoly p) noexcept {
  KtRadiosityPatch *patch = patch_of(p);
  if (!patch) return KI_STATUS_RADIOSITY_BAD_MESH;
  return kv_rp_patch_new_poly(kv_rp_state(), patch, p, (e->flags & KV_RP_ENT_NO_BOUNCE) ? KV_RP_PAT_FORCED_NOT_BOUNCING : 0);
}

// The twelve call-backs: the four operations at the patch or element level, in either mode.
KtStatus patch_triangle(KtPrim primitive, KtPoly polygon, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = kv_rp_poly_tri_props(e, polygon, mp)) return s;
  if (!kv_rp_create_patch(e, polygon)) return KI_STATUS_FATAL_NO_MEMORY;
  ++e->element_count;
  return KI_STATUS_OK;
}

KtVert split(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other, KtVref other_corner, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  if (!e || !polygon || !corner) return nullptr;
  KtRadiosityModuleState *s = kv_rp_state();
  const KtVert M = kv_rp_poly_edge_split(primitive, polygon, corner, other, other_corner);
  if (!M) return nullptr;
  if (kv_rp_edge_split(e, polygon, corner, other_corner ? other : nullptr) != KI_STATUS_OK) {
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;  // the midpoint stays on its corners: the mesh is discarded whole
  }
  const KtRadiosityOffsets &o = offsets();
  if (mp)
    if (KtFloat *f = kv_rp_field<KtFloat>(M, o.vert_inverse_face_count)) *f = other_corner ? 0.5f : 1.0f;
  const bool hidden = s->view_dependent && !kv_ra_vert_visible(e, M);
  if (KtNat32 *f = kv_rp_field<KtNat32>(M, o.vert_flags)) *f = hidden ? 0 : 1;
  if (!hidden) e->flags |= KV_RP_ENT_VISIBLE;
  return M;
}

KtPoly patch_bridge(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  if (!e) return nullptr;
  const KtPoly q = kv_rp_poly_insert_bridge(e, polygon, a, b, mp);
  if (!q) return nullptr;
  if (!kv_rp_create_patch(e, q) || derive_patch(e, polygon) != KI_STATUS_OK) {
    kv_rp_state()->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;  // q already holds its sides: the mesh is discarded whole
  }
  kv_rp_insert_poly_after(q, polygon, primitive);
  return q;
}

KtPoly element_bridge(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  const KtPoly q = e ? kv_rp_poly_insert_bridge(e, polygon, a, b, mp) : nullptr;
  if (q) kv_rp_insert_poly_after(q, polygon, primitive);
  return q;
}

KtStatus patch_swap(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = kv_rp_poly_edge_swap(e, p, cp, q, cq, mp)) return s;
  return derive_patch(e, p) | derive_patch(e, q);
}

// The element level makes no triangle of its own; an element the
// triangulator meets again (a second triangulation of the entity) keeps
// its records, where the default call would evaluate its properties anew.
KtStatus keep_triangle(KtPrim, KtPoly) noexcept { return KI_STATUS_OK; }

KtStatus element_swap(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq, KtNat32 mp) noexcept {
  KtRadiosityEntity *e = meshed(primitive);
  return e ? kv_rp_poly_edge_swap(e, p, cp, q, cq, mp) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

KI_API KtStatus kv_rp_patch_tri_props_mp(KtPrim primitive, KtPoly polygon) noexcept {
  return patch_triangle(primitive, polygon, 1);
}
KI_API KtStatus kv_rp_patch_tri_props_vtx(KtPrim primitive, KtPoly polygon) noexcept {
  return patch_triangle(primitive, polygon, 0);
}
KI_API KtVert kv_rp_facet_edge_split_mp(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                        KtVref other_corner, KtDouble) noexcept {
  return split(primitive, polygon, corner, other, other_corner, 1);
}
KI_API KtVert kv_rp_facet_edge_split_vtx(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                         KtVref other_corner, KtDouble) noexcept {
  return split(primitive, polygon, corner, other, other_corner, 0);
}
KI_API KtPoly kv_rp_patch_insert_bridge_mp(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept {
  return patch_bridge(primitive, polygon, a, b, 1);
}
KI_API KtPoly kv_rp_patch_insert_bridge_vtx(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept {
  return patch_bridge(primitive, polygon, a, b, 0);
}
KI_API KtPoly kv_rp_element_insert_bridge_mp(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept {
  return element_bridge(primitive, polygon, a, b, 1);
}
KI_API KtPoly kv_rp_element_insert_bridge_vtx(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept {
  return element_bridge(primitive, polygon, a, b, 0);
}
KI_API KtStatus kv_rp_patch_edge_swap_mp(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept {
  return patch_swap(primitive, p, cp, q, cq, 1);
}
KI_API KtStatus kv_rp_patch_edge_swap_vtx(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept {
  return patch_swap(primitive, p, cp, q, cq, 0);
}
KI_API KtStatus kv_rp_element_edge_swap_mp(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept {
  return element_swap(primitive, p, cp, q, cq, 1);
}
KI_API KtStatus kv_rp_element_edge_swap_vtx(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept {
  return element_swap(primitive, p, cp, q, cq, 0);
}

}  // extern "C"

// ---- the element operations ----

// Geometry is checked before the sides are looked up, so a degenerate
// triangle leaves no edge naming it.
extern "C" KI_API KtStatus kv_rp_poly_tri_props(KtRadiosityEntity *entity, KtPoly element, KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !element || !entity || !entity->mesh_primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  KtVref c[3];
  if (!kv_rp_triangle_corners(element, c)) return KI_STATUS_RADIOSITY_BAD_MESH;
  const KtFloat *p0 = world(c[0]->vertex);
  double n[3];
  const double t = cross(p0, world(c[1]->vertex), world(c[2]->vertex), n);
  if (!(t > 1e-15)) return KI_STATUS_RADIOSITY_BAD_MESH;
  if (const KtStatus st = kv_rp_poly_geometry(element, entity)) return st;
  if (KtNat32 *f = kv_rp_field<KtNat32>(element, o.poly_flag)) *f = 0;
  if (KtFloat *plane = kv_rp_field<KtFloat>(element, o.poly_plane)) {
    for (int i = 0; i < 3; ++i) plane[i] = static_cast<KtFloat>(n[i] / t);
    plane[3] = -(plane[0] * p0[0] + plane[1] * p0[1] + plane[2] * p0[2]);
  }
  kv_rp_element_centre(element);  // vertex mode draws with it too
  if (mp)
    for (KtVref r : c) kv_rp_vertex_gain_face(r->vertex);
  ++s->element_count;
  s->surface_area += *kv_rp_field<KtFloat>(element, o.poly_area);
  return KI_STATUS_OK;
}

// The triangulator's own split makes the midpoint (every vertex property
// interpolated halfway) and its corners; the radiosity start values are
// then put right, since an interpolated index or link means nothing.
extern "C" KI_API KtVert kv_rp_poly_edge_split(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                               KtVref other_corner) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !primitive || !polygon || !corner) return nullptr;
  const KtVert M = KiMeshingEdgeSplit(primitive, polygon, corner, other, other_corner, 0.5);
  KtRadiosityMeshState &m = s->mesh;
  if (!M) {
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  ++m.vertex_count, m.vref_count += other && other_corner ? 2 : 1;
  const KtRadiosityOffsets &o = m.offsets;
  if (KtFloat *d = kv_rp_field<KtFloat>(M, o.vert_delta_rad)) d[0] = d[1] = d[2] = 0;
  if (KtNat32 *i = kv_rp_field<KtNat32>(M, o.vert_vrad_index)) *i = 0;
  if (KtVert *c = kv_rp_field<KtVert>(M, o.vert_covert)) *c = M;
  return M;
}

// p = (a, x, b, y) becomes (a, b, y) and the new polygon (b, a, x). Every
// check and allocation comes before the first change, so a refusal leaves
// p as it was.
extern "C" KI_API KtPoly kv_rp_poly_insert_bridge(KtRadiosityEntity *entity, KtPoly p, KtVref a, KtVref b,
                                                  KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive || !p || !a || !b || a == b) return nullptr;
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  const KtPrim prim = entity->mesh_primitive;
  KtVref *pring = kv_rp_field<KtVref>(p, o.poly_vrefs);
  const KtVref x = a->next, y = b->next;
  if (!pring || x->next != b || y->next != a) return nullptr;  // four corners, a and b opposite
  const KtVert va = a->vertex, vx = x->vertex, vb = b->vertex, vy = y->vertex;
  KtRadiosityEdge *s_ax = kv_rp_side_of(p, va, vx, 4), *s_xb = kv_rp_side_of(p, vx, vb, 4);
  KtRadiosityEdge *s_by = kv_rp_side_of(p, vb, vy, 4), *s_ya = kv_rp_side_of(p, vy, va, 4);
  if (!s_ax || !s_xb || !s_by || !s_ya || degenerate(va, vb, vy) || degenerate(vb, va, vx)) return nullptr;
  const KtPoly q = KiPolygonCreate(prim);
  const KtVref ca = q ? KiVertexReferenceCreate(va) : nullptr, cb = ca ? KiVertexReferenceCreate(vb) : nullptr;
  bool ready = cb != nullptr;
  if (ready) {
    std::memcpy(kv_rp_field<char>(q, o.poly_plane), kv_rp_field<char>(p, o.poly_plane), 4 * sizeof(KtFloat));
    *kv_rp_field<KtRadiosityPatch *>(q, o.poly_patch) = patch_of(p);
    ready = kv_rp_sort_poly_props(entity, q, p) == KI_STATUS_OK;
  }
  KtRadiosityEdge *bridge = ready ? kv_rp_create_edge(entity, va, vb, nullptr, 0) : nullptr;  // the last that can fail
  if (!bridge) {
    if (ca) KiVertexReferenceDestroy(prim, ca, 0);
    if (cb) KiVertexReferenceDestroy(prim, cb, 0);
    if (q) KiPolygonDestroy(prim, q);
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  m.vref_count += 2;
  a->next = b;  // p: a, b, y with its head at a
  *pring = y;
  cb->next = ca, ca->next = x, x->next = cb;  // q: b, a, x with its head at b
  *kv_rp_field<KtVref>(q, o.poly_vrefs) = x;
  bridge->forward_element = p, bridge->reverse_element = q;
  KtRadiosityEdge **ps = slots_of(p), **qs = slots_of(q);
  ps[0] = bridge, ps[1] = s_by, ps[2] = s_ya;
  qs[0] = bridge, qs[1] = s_ax, qs[2] = s_xb;
  kv_rp_move_side(s_ax, p, q), kv_rp_move_side(s_xb, p, q);
  KtStatus st = kv_rp_poly_geometry(p, nullptr) | kv_rp_poly_geometry(q, nullptr);
  // Halves of a triangle cut through a side's midpoint: equal areas, kept exactly equal.
  KtFloat *ap = kv_rp_field<KtFloat>(p, o.poly_area), *aq = kv_rp_field<KtFloat>(q, o.poly_area);
  *ap = *aq = 0.5f * (*ap + *aq);
  if (mp) {
    kv_rp_element_centre(p), kv_rp_element_centre(q);
    kv_rp_vertex_gain_face(va), kv_rp_vertex_gain_face(vb);
  }
  assert(!KI_FAILED(st) && "both halves were checked above");
  (void)st;
  ++s->element_count, ++entity->element_count;
  return q;
}

// p = (A, B, C) and q = (B, A, D) sharing A-B become (C, D, B) and (D, C, A).
extern "C" KI_API KtStatus kv_rp_poly_edge_swap(KtRadiosityEntity *entity, KtPoly p, KtVref cp, KtPoly q, KtVref cq,
                                                KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !p || !cp || !q || !cq) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  const KtVref b1 = cp->next, c1 = b1->next, a2 = cq->next, d2 = a2->next;
  if (c1->next != cp || d2->next != cq || b1->vertex != cq->vertex || a2->vertex != cp->vertex)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtVert A = cp->vertex, B = b1->vertex, C = c1->vertex, D = d2->vertex;
  KtRadiosityEdge *shared = kv_rp_side_of(p, A, B), *s_bc = kv_rp_side_of(p, B, C), *s_ca = kv_rp_side_of(p, C, A);
  KtRadiosityEdge *s_ad = kv_rp_side_of(q, A, D), *s_db = kv_rp_side_of(q, D, B);
  if (!shared || !s_bc || !s_ca || !s_ad || !s_db || kv_rp_side_of(q, B, A) != shared) return KI_STATUS_RADIOSITY_BAD_MESH;
  cp->vertex = D, c1->next = cp, cp->next = b1, b1->next = c1;  // p: C, D, B
  *kv_rp_field<KtVref>(p, o.poly_vrefs) = b1;
  cq->vertex = C, d2->next = cq, cq->next = a2, a2->next = d2;  // q: D, C, A
  *kv_rp_field<KtVref>(q, o.poly_vrefs) = a2;
  shared->first_vertex = C, shared->second_vertex = D;
  shared->forward_element = p, shared->reverse_element = q;
  KtRadiosityEdge **ps = slots_of(p), **qs = slots_of(q);
  ps[0] = shared, ps[1] = s_db, ps[2] = s_bc;
  qs[0] = shared, qs[1] = s_ca, qs[2] = s_ad;
  kv_rp_move_side(s_db, q, p), kv_rp_move_side(s_ca, p, q);
  const KtStatus st = kv_rp_poly_geometry(p, nullptr) | kv_rp_poly_geometry(q, nullptr);
  if (KI_FAILED(st)) return st;
  kv_rp_element_centre(p), kv_rp_element_centre(q);
  if (mp) kv_rp_vertex_gain_face(C), kv_rp_vertex_gain_face(D), kv_rp_vertex_lose_face(A), kv_rp_vertex_lose_face(B);
  return KI_STATUS_OK;
}

// ---- the edge index ----

KvRpEdgeIndexScope::KvRpEdgeIndexScope(KtRadiosityEntity *entity) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || s->mesh.edge_index) return;  // an outer scope serves
  try {
    if (KtRadiosityEdge *last = entity->edges) {
      KtRadiosityEdge *e = last;
      do e = e->next, index_.by_ends[std::minmax(e->first_vertex, e->second_vertex)].push_back(e);
      while (e != last);
    }
  } catch (...) {
    return;  // no index: the ring's own search serves
  }
  s->mesh.edge_index = &index_, set_ = true;
}

KvRpEdgeIndexScope::~KvRpEdgeIndexScope() {
  if (KtRadiosityModuleState *s = kv_rp_state(); s && set_) s->mesh.edge_index = nullptr;
}

KtRadiosityEdge *kv_rp_side_edge(KtRadiosityEntity *entity, KtVert a, KtVert b, KtNat32 *match, bool search) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KvRpEdgeIndex *ix = s && entity == s->mesh.current_entity ? s->mesh.edge_index : nullptr;
  if (!ix) return kv_rp_create_edge(entity, a, b, match, search ? 1 : 0);
  try {
    std::vector<KtRadiosityEdge *> &same = ix->by_ends[std::minmax(a, b)];
    if (search)
      for (KtRadiosityEdge *e : same) {
        const KtNat32 code = e->first_vertex == a && e->second_vertex == b   ? 1
                             : e->first_vertex == b && e->second_vertex == a ? 3
                                                                             : 0;
        if (code) {
          if (match) *match = code;
          return e;
        }
      }
    same.reserve(same.size() + 1);  // before the edge exists, so a throw loses nothing
    KtRadiosityEdge *made = kv_rp_create_edge(entity, a, b, match, 0);
    if (made) same.push_back(made);
    return made;
  } catch (...) {
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
}

// ---- the sets ----

extern "C" KI_API KtStatus kv_rp_make_meshing_sets(KvRpMeshingSets &sets) noexcept {
  using Calls = KtFunc[4];  // triangle made, bridge, swap, split
  const Calls calls[4] = {
      {reinterpret_cast<KtFunc>(kv_rp_patch_tri_props_mp), reinterpret_cast<KtFunc>(kv_rp_patch_insert_bridge_mp),
       reinterpret_cast<KtFunc>(kv_rp_patch_edge_swap_mp), reinterpret_cast<KtFunc>(kv_rp_facet_edge_split_mp)},
      {reinterpret_cast<KtFunc>(kv_rp_patch_tri_props_vtx), reinterpret_cast<KtFunc>(kv_rp_patch_insert_bridge_vtx),
       reinterpret_cast<KtFunc>(kv_rp_patch_edge_swap_vtx), reinterpret_cast<KtFunc>(kv_rp_facet_edge_split_vtx)},
      {reinterpret_cast<KtFunc>(keep_triangle), reinterpret_cast<KtFunc>(kv_rp_element_insert_bridge_mp),
       reinterpret_cast<KtFunc>(kv_rp_element_edge_swap_mp), reinterpret_cast<KtFunc>(kv_rp_facet_edge_split_mp)},
      {reinterpret_cast<KtFunc>(keep_triangle), reinterpret_cast<KtFunc>(kv_rp_element_insert_bridge_vtx),
       reinterpret_cast<KtFunc>(kv_rp_element_edge_swap_vtx), reinterpret_cast<KtFunc>(kv_rp_facet_edge_split_vtx)},
  };
  const KtNat32 ids[4] = {KI_MESHING_CALL_TRI_PROPERTIES, KI_MESHING_CALL_INSERT_BRIDGE, KI_MESHING_CALL_EDGE_SWAP,
                          KI_MESHING_CALL_EDGE_SPLIT};
  for (int i = 0; i < 4; ++i) sets.set[i] = nullptr;
  for (int i = 0; i < 4; ++i) {
    sets.set[i] = KiMeshingCallBacksCreate();
    KtStatus st = sets.set[i] ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
    for (int k = 0; k < 4 && !st; ++k) st = KiMeshingCallBacksSetCall(sets.set[i], ids[k], calls[i][k]);
    if (st) {
      kv_rp_destroy_meshing_sets(sets);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  return KI_STATUS_OK;
}

extern "C" KI_API void kv_rp_destroy_meshing_sets(KvRpMeshingSets &sets) noexcept {
  for (KtMeshingCallBacks *&set : sets.set) {
    if (set) KiMeshingCallBacksDestroy(set);
    set = nullptr;
  }
}
