/*
** Refinement of the mesh: splitting edges into equal pieces, cutting a
** face along a bridge, bisecting the longest edge until every edge is short
** enough or the mesh holds enough triangles, and the pre-splitting of long
** polygon edges before triangulation. The primitive changes only through
** the calls of the refinement's call-back set; the mesh mirrors it.
**
** Corners are found by their vertex in the polygon's ring, so a call that
** starts a ring elsewhere than the mesh expects changes nothing here.
*/
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geomops/triangulate/triangulate_private.h"

namespace {

// The corner of p at vertex a followed by b (b null: any), or null.
KtVref corner_of(const KvGoFields &f, KtPoly p, KtVert a, KtVert b) noexcept {
  return kv_go_corner_where(f, p, [=](KtVref c) { return c->vertex == a && (!b || c->next->vertex == b); });
}

// The first reference of the face's ring (from its first) that pred accepts.
template <class Pred>
KtGeopsEdgeRef *find_ref(KtGeopsFace *face, Pred pred) noexcept {
  KtGeopsEdgeRef *first = face->edges, *r = first;
  if (!r) return nullptr;
  do {
    if (pred(r)) return r;
    r = r->next;
  } while (r != first);
  return nullptr;
}

KtGeopsEdgeRef *ref_of(KtGeopsFace *face, const KtGeopsEdge *e) noexcept {
  return find_ref(face, [e](const KtGeopsEdgeRef *r) { return r->edge == e; });
}

KtGeopsEdgeRef *ref_before(KtGeopsFace *face, const KtGeopsEdgeRef *target) noexcept {
  return find_ref(face, [target](const KtGeopsEdgeRef *r) { return r->next == target; });
}

// Where the edge ends as the face runs it.
KtVert end_in(const KtGeopsEdge *e, const KtGeopsFace *f) noexcept { return e->first == f ? e->end : e->start; }

void move_handle_on(const KvGoFields &f, KtPoly p) noexcept {
  if (KtVref h = f.corners_of(p)) f.set_corners(p, h->next);
}

}  // namespace

KtGeopsEdge *kv_go_split_candidate(const KtGeopsMesh *mesh) noexcept {
  KtGeopsEdge *head = mesh->edges;
  if (!head) return nullptr;
  // The head must have a first face too: a face-less edge cannot be split.
  KtGeopsEdge *candidate = head->first ? head : nullptr;
  KtDouble threshold = candidate ? 1.001 * head->length : 0;
  for (KtGeopsEdge *e = head->next; e != head; e = e->next)
    if (e->first && (!candidate || e->length > threshold)) candidate = e, threshold = 1.001 * e->length;
  return candidate;
}

// Splits the edge leaving start in face F into k + 1 equal pieces.
KtStatus kv_go_split_face_edge(KtGeopsMesh *mesh, KtGeopsFace *F, KtVref start, KtGeopsEdgeRef *ref, KtNat32 k,
                               KtMeshingEdgeSplitFunc split, bool push) noexcept {
  const KvGoFields &f = kv_go_mesh_index(mesh)->fields;
  KtGeopsEdge *E = ref->edge;
  const KtVert B = E->end;
  KtGeopsFace *G = E->second;
  KtGeopsEdgeRef *before_in_g = nullptr;
  KtVref g_corner = nullptr;
  if (G) {
    KtGeopsEdgeRef *in_g = ref_of(G, E);
    before_in_g = in_g ? ref_before(G, in_g) : nullptr;
    g_corner = corner_of(f, G->polygon, B, E->start);
    if (!before_in_g || !g_corner) return kKvGoFail;
    if (G->edges == in_g) {
      G->edges = in_g->next;
      move_handle_on(f, G->polygon);
    }
  }
  for (uint64_t n = std::max<uint64_t>(uint64_t(k) + 1, 2); n >= 2; --n) {  // k = 0 gives 2 pieces too
    const KtVert V = split(mesh->primitive, F->polygon, start, G ? G->polygon : nullptr, g_corner, 1.0 / KtDouble(n));
    if (!V) return kKvGoFail;
    KtNat32 direction = 0;
    KtGeopsEdge *piece = go_create_edge(mesh, V, B, &direction, false);
    if (!piece) return kKvGoFail;
    piece->first = F, piece->second = G;
    kv_go_edge_set_ends(mesh, E, E->start, V);
    E->length *= 1.0 / KtDouble(n);
    KtGeopsEdgeRef *r = kv_go_edge_ref_create(piece);
    KtGeopsEdgeRef *rg = G ? kv_go_edge_ref_create(piece) : nullptr;
    if (!r || (G && !rg)) return kKvGoFail;
    r->next = ref->next, ref->next = r;
    if (G) rg->next = before_in_g->next, before_in_g->next = rg;
    start = start->next;
    E = piece, ref = r;
  }
  if (push && !kv_go_edge_push_candidate(mesh, E)) return kKvGoFail;
  return KI_STATUS_OK;
}

// Cuts F along the chord a-b; the new edge, or null.
KtGeopsEdge *kv_go_insert_bridge(KtGeopsMesh *mesh, KtGeopsFace *F, KtVref a, KtVref b,
                                 KtMeshingInsertBridgeFunc bridge, bool push) noexcept {
  KtGeopsFace *H = kv_go_face_create(mesh, F);
  if (!H) return nullptr;
  ++mesh->triangles;
  KtNat32 direction = 0;
  KtGeopsEdge *e = go_create_edge(mesh, a->vertex, b->vertex, &direction, false);
  if (!e) return nullptr;
  e->first = F, e->second = H;
  KtGeopsEdgeRef *in_f = kv_go_edge_ref_create(e), *in_h = kv_go_edge_ref_create(e);
  if (!in_f || !in_h) return nullptr;
  KtGeopsEdgeRef *ends_a = nullptr, *ends_b = nullptr, *r = F->edges;
  if (!r) return nullptr;
  do {
    if (end_in(r->edge, F) == a->vertex) ends_a = r;
    if (end_in(r->edge, F) == b->vertex) ends_b = r;
    r = r->next;
  } while (r != F->edges);
  if (!ends_a || !ends_b) return nullptr;
  KtGeopsEdgeRef *after_a = ends_a->next, *after_b = ends_b->next;
  for (KtGeopsEdgeRef *m = after_a;; m = m->next) {  // a round to b moves to H
    if (m->edge->first == F) m->edge->first = H;
    else if (m->edge->second == F) m->edge->second = H;
    if (m == ends_b) break;
  }
  ends_a->next = in_f, in_f->next = after_b;
  ends_b->next = in_h, in_h->next = after_a;
  F->edges = in_f, H->edges = in_h;
  // The call links the new polygon in after the old one.
  H->polygon = bridge(mesh->primitive, F->polygon, a, b);
  if (!H->polygon) return nullptr;
  const KtNat32 flags = (F->flags & kKvGoFaceNumber) | kKvGoFaceTriangle;
  F->flags = flags, H->flags = flags;
  if (push && (!kv_go_edge_push_candidate(mesh, in_f->next->edge) || !kv_go_edge_push_candidate(mesh, ends_b->edge)))
    return nullptr;
  return e;
}

namespace {

struct Calls {
  KtMeshingInsertBridgeFunc bridge;
  KtMeshingEdgeSplitFunc split;
  KtMeshingEdgeSwapFunc swap;
};

Calls calls_of(const KtMeshingRefinement &r, KtNat32 swap_mode) noexcept {
  return {kv_go_call_insert_bridge(r), kv_go_call_edge_split(r), swap_mode ? kv_go_call_edge_swap(r) : nullptr};
}

KtStatus split_long_edge(KtGeopsMesh *mesh, KtGeopsEdge *e, const Calls &c, KtNat32 swap_mode) noexcept {
  const KvGoFields &f = kv_go_mesh_index(mesh)->fields;
  KtGeopsFace *F = e->first, *G = e->second;
  KtGeopsEdgeRef *ref = ref_of(F, e);
  KtVref start = corner_of(f, F->polygon, e->start, e->end);
  if (!ref || !start) return kKvGoFail;
  F->flags |= kKvGoFaceSplit;
  if (G) G->flags |= kKvGoFaceSplit;
  if (const KtStatus s = kv_go_split_face_edge(mesh, F, start, ref, 0, c.split, swap_mode != 0)) return s;
  const KtVref M = start->next;
  if (!kv_go_insert_bridge(mesh, F, M, M->next->next, c.bridge, swap_mode != 0)) return kKvGoFail;
  if (G) {
    const KtVref m = corner_of(f, G->polygon, M->vertex, nullptr);
    if (!m || !kv_go_insert_bridge(mesh, G, m, m->next->next, c.bridge, swap_mode != 0)) return kKvGoFail;
  }
  return swap_mode ? kv_go_flip_edges(mesh, swap_mode == KI_EDGE_SWAP_ALL, c.swap) : KI_STATUS_OK;
}

KtStatus ready_stack(KtGeopsMesh *mesh, KtNat32 swap_mode) noexcept {
  if (!swap_mode || mesh->stack) return KI_STATUS_OK;
  return kv_go_edge_stack_initialise(mesh);
}

}  // namespace

KtStatus kv_go_mesh_max_edge_length(KtGeopsMesh *mesh, KtDouble length, KtNat32 swap_mode,
                                    const KtMeshingRefinement &r) noexcept {
  const Calls c = calls_of(r, swap_mode);
  if (const KtStatus s = ready_stack(mesh, swap_mode)) return s;
  for (;;) {
    KtGeopsEdge *e = kv_go_split_candidate(mesh);
    if (!e || length >= e->length) return KI_STATUS_OK;
    if (const KtStatus s = split_long_edge(mesh, e, c, swap_mode)) return s;
  }
}

KtStatus kv_go_mesh_poly_count(KtGeopsMesh *mesh, KtNat32 count, KtNat32 swap_mode,
                               const KtMeshingRefinement &r) noexcept {
  const Calls c = calls_of(r, swap_mode);
  if (const KtStatus s = ready_stack(mesh, swap_mode)) return s;
  KtStatus status = KI_STATUS_OK;
  while (mesh->triangles < count) {
    KtGeopsEdge *e = kv_go_split_candidate(mesh);
    if (!e) break;
    if ((status = split_long_edge(mesh, e, c, swap_mode))) break;
  }
  return status;
}

KtStatus kv_go_edge_splitting(KtPrim primitive, KtDouble length, bool keep_edges, const KtMeshingRefinement &r,
                              KtGeopsMesh **mesh_io) noexcept {
  const KtMeshingEdgeSplitFunc split = kv_go_call_edge_split(r);
  KtStatus status = KI_STATUS_OK;
  KtGeopsMesh *mesh = *mesh_io;
  if (!mesh) {
    bool removed = false;
    mesh = kv_go_prim_mesh_create(primitive, &status, &removed);
    if (!mesh) return KI_STATUS_FATAL_NO_MEMORY;
    *mesh_io = mesh;
  }
  const KvGoFields &f = kv_go_mesh_index(mesh)->fields;
  // What the walk visits: the faces and references there are now.
  std::vector<std::pair<KtGeopsFace *, KtGeopsEdgeRef *>> work;
  try {
    if (KtGeopsFace *head = mesh->faces) {
      KtGeopsFace *face = head;
      do {
        if (KtGeopsEdgeRef *first = face->edges) {
          KtGeopsEdgeRef *x = first;
          do work.emplace_back(face, x), x = x->next;
          while (x != first);
        }
        face = face->next;
      } while (face != head);
    }
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  for (auto [face, ref] : work) {
    KtGeopsEdge *e = ref->edge;
    if (e->first != face || e->second == face || !(length < e->length)) continue;
    const KtDouble pieces = std::floor(0.999999 * e->length / length);
    const KtNat32 k = pieces <= 0 ? 0 : pieces >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(pieces);
    const KtVref start = corner_of(f, face->polygon, e->start, e->end);
    if (!start) {
      status |= kKvGoFail;
      continue;
    }
    status |= kv_go_split_face_edge(mesh, face, start, ref, k, split, false);
  }
  kv_go_mesh_drop_faces(mesh);
  if (!keep_edges) kv_go_mesh_drop_edges(mesh);
  return status;
}
