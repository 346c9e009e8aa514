/*
** The face-and-edge mesh over a primitive's polygons: its records, the
** faces of polygons, the edges between them and the stack of edges still to
** examine. Each face mirrors one polygon; each pair of faces that share two
** vertices shares one edge, whose first face runs it from start to end.
**
** Edges are found by their vertex pair through a hash that answers what a
** scan of the edge ring from its head would: the ring's head when it joins
** the pair, else the oldest edge that does (new edges go in after the head
** and become it, so the ring runs newest, then oldest to second newest).
** Whether an edge is on the stack is a count beside it. Flips and splits
** change edges' ends without touching the lookup, which is made again
** from the ring before the next search. So building faces and flipping are
** near-linear in the number of edges.
**
** Records come from the module's shared, unlocked free lists: one
** primitive triangulation runs at a time.
*/
#include <new>

#include "geometry/geomops/triangulate/triangulate_private.h"
#include "ki/memory.h"

namespace {

KvGoEdgeKey key_of(KtVert a, KtVert b) noexcept { return a < b ? KvGoEdgeKey{a, b} : KvGoEdgeKey{b, a}; }

KtDouble distance(const KvGoFields &f, KtVert a, KtVert b) noexcept {
  const KtFloat *p = f.position(a), *q = f.position(b);
  const KtDouble d[3] = {KtDouble(q[0]) - p[0], KtDouble(q[1]) - p[1], KtDouble(q[2]) - p[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

void index_add(KvGoMeshIndex &x, KtGeopsEdge *e) noexcept {
  if (x.stale) return;
  try {
    x.edges[key_of(e->start, e->end)].push_back(e);
  } catch (...) {  // without memory the edge is only not found again
  }
}

}  // namespace

bool KvGoFields::bind(KtPrim primitive) noexcept {
  contents = KiPrimitiveGetContents(primitive);
  polys = KvContentsFieldRef(contents, KI_PROP_PRIM_POLYS);
  npolys = KvContentsFieldRef(contents, KI_PROP_PRIM_NPOLYS);
  corners = KvContentsFieldRef(contents, KI_PROP_POLY_VREFS);
  next = KvContentsFieldRef(contents, KI_PROP_POLY_NEXT);
  plane = KvContentsFieldRef(contents, KI_PROP_POLY_PLANE);
  world = KvContentsFieldRef(contents, KI_PROP_VERT_WORLD);
  return corners.offset >= 0 && next.offset >= 0 && world.offset >= 0;
}

KvGoMeshIndex *kv_go_mesh_index(const KtGeopsMesh *mesh) noexcept {
  return static_cast<KvGoMeshIndex *>(mesh->index);
}

KtGeopsMesh *kv_go_mesh_create(KtPrim primitive) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->meshes || !primitive) return nullptr;
  auto *m = static_cast<KtGeopsMesh *>(KiFreeListAllocate(v->meshes));
  if (!m) return nullptr;
  *m = KtGeopsMesh{};
  m->primitive = primitive;
  m->stack_top = -1;
  void *block = KiAllocate(sizeof(KvGoMeshIndex));
  if (!block) {
    KiFreeListDeallocate(v->meshes, m);
    return nullptr;
  }
  auto *x = new (block) KvGoMeshIndex{};
  x->fields.bind(primitive);
  m->index = x;
  const KtContents c = x->fields.contents;
  const KtNat32 ids[5] = {KI_PROP_PRIM_POLYS, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT, KI_PROP_POLY_PLANE,
                          KI_PROP_VERT_WORLD};
  for (int i = 0; i < 5; ++i) m->offsets[i] = KiContentsFindOffset(c, ids[i]);
  return m;
}

// Makes the lookup again from the ring: oldest to newest is the ring's
// order from the edge after its head round to the head.
void index_rebuild(KtGeopsMesh *mesh, KvGoMeshIndex &x) noexcept {
  x.stale = false;
  x.edges.clear();
  if (KtGeopsEdge *head = mesh->edges) {
    KtGeopsEdge *e = head;
    do {
      e = e->next;
      try {
        x.info[e].made = x.made++;
      } catch (...) {
      }
      index_add(x, e);
    } while (e != head);
  }
}

KtGeopsEdge *go_create_edge(KtGeopsMesh *mesh, KtVert a, KtVert b, KtNat32 *direction, bool search) noexcept {
  KvGoMeshIndex &x = *kv_go_mesh_index(mesh);
  *direction = 0;
  if (search && x.stale) index_rebuild(mesh, x);
  if (search) {
    auto it = x.edges.find(key_of(a, b));
    if (it != x.edges.end() && !it->second.empty()) {
      KtGeopsEdge *found = nullptr;
      uint64_t oldest = UINT64_MAX;
      for (KtGeopsEdge *e : it->second) {
        if (e == mesh->edges) {  // the ring's head comes first
          found = e;
          break;
        }
        if (const uint64_t made = x.info[e].made; made < oldest) oldest = made, found = e;
      }
      *direction = found->start == a ? 1 : 3;
      return found;
    }
  }
  auto *e = static_cast<KtGeopsEdge *>(KiFreeListAllocate(kv_go_vars()->edges));
  if (!e) return nullptr;
  *e = KtGeopsEdge{a, b, nullptr, nullptr, nullptr, distance(x.fields, a, b)};
  if (mesh->edges) {
    e->next = mesh->edges->next;
    mesh->edges->next = e;
  } else {
    e->next = e;
  }
  mesh->edges = e;
  try {
    x.info[e].made = x.made++;
  } catch (...) {
  }
  index_add(x, e);
  return e;
}

void kv_go_edge_set_ends(KtGeopsMesh *mesh, KtGeopsEdge *e, KtVert a, KtVert b) noexcept {
  KvGoMeshIndex &x = *kv_go_mesh_index(mesh);
  if (!x.stale) x.stale = true, x.edges.clear();
  e->start = a, e->end = b;
}

KtDouble kv_go_edge_length(const KtGeopsMesh *mesh, const KtGeopsEdge *e) noexcept {
  return distance(kv_go_mesh_index(mesh)->fields, e->start, e->end);
}

KtGeopsEdgeRef *kv_go_edge_ref_create(KtGeopsEdge *edge) noexcept {
  auto *r = static_cast<KtGeopsEdgeRef *>(KiFreeListAllocate(kv_go_vars()->edge_refs));
  if (r) *r = KtGeopsEdgeRef{edge, r};
  return r;
}

KtGeopsFace *kv_go_face_create(KtGeopsMesh *mesh, KtGeopsFace *after) noexcept {
  auto *f = static_cast<KtGeopsFace *>(KiFreeListAllocate(kv_go_vars()->faces));
  if (!f) return nullptr;
  *f = KtGeopsFace{0, nullptr, nullptr, f};
  if (after) {
    f->next = after->next;
    after->next = f;
  } else {
    mesh->faces = f;
  }
  return f;
}

KtGeopsFace *kv_go_face_from_polygon(KtGeopsMesh *mesh, KtPoly polygon) noexcept {
  KvGoMeshIndex &x = *kv_go_mesh_index(mesh);
  // In the ring at once (after the head, as the head), so a failure part-way
  // leaves every record made in the mesh, to be freed with it.
  KtGeopsFace *f = kv_go_face_create(mesh, mesh->faces);
  if (!f) return nullptr;
  mesh->faces = f;
  f->polygon = polygon;
  const KtVref handle = x.fields.corners_of(polygon);
  if (!handle) return f;
  KtGeopsEdgeRef *last = nullptr;
  for (KtVref c = handle->next;; c = c->next) {
    KtNat32 direction = 0;
    KtGeopsEdge *e = go_create_edge(mesh, c->vertex, c->next->vertex, &direction, true);
    if (!e) return nullptr;
    KtGeopsFace **slot = direction == 1 ? &e->first : direction == 3 ? &e->second : &e->first;
    if (direction && *slot) {
      e = go_create_edge(mesh, c->vertex, c->next->vertex, &direction, false);
      if (!e) return nullptr;
      slot = &e->first;
      f->flags |= kKvGoFaceShared;
    }
    *slot = f;
    KtGeopsEdgeRef *r = kv_go_edge_ref_create(e);
    if (!r) return nullptr;
    if (last) {
      r->next = last->next;
      last->next = r;
    } else {
      f->edges = r;
    }
    last = r;
    if (c == handle) break;
  }
  return f;
}

void kv_go_face_forget(KtGeopsMesh *mesh, KtGeopsFace *face) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (KtGeopsEdgeRef *first = face->edges) {
    KtGeopsEdgeRef *r = first;
    do {
      KtGeopsEdgeRef *next = r->next;
      if (r->edge->first == face) r->edge->first = nullptr;
      if (r->edge->second == face) r->edge->second = nullptr;
      KiFreeListDeallocate(v->edge_refs, r);
      r = next;
    } while (r != first);
  }
  KtGeopsFace *p = mesh->faces;
  while (p->next != face) p = p->next;
  if (p == face) {
    mesh->faces = nullptr;
  } else {
    p->next = face->next;
    if (mesh->faces == face) mesh->faces = p;
  }
  KiFreeListDeallocate(v->faces, face);
}

KtStatus kv_go_edge_stack_initialise(KtGeopsMesh *mesh) noexcept {
  if (mesh->stack) return KI_STATUS_ERROR_BAD_ARGUMENT;
  mesh->stack = static_cast<KtGeopsEdge **>(KiAllocate(15 * sizeof(KtGeopsEdge *)));
  if (!mesh->stack) return KI_STATUS_FATAL_NO_MEMORY;
  mesh->stack_capacity = 15;
  mesh->stack_top = -1;
  return KI_STATUS_OK;
}

bool kv_go_edge_on_stack(const KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept {
  const auto &on = kv_go_mesh_index(mesh)->info;
  auto it = on.find(edge);
  return it != on.end() && it->second.on_stack;
}

bool kv_go_edge_push(KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept {
  if (!mesh->stack) return false;
  if (mesh->stack_top + 1 >= mesh->stack_capacity) {
    void *grown = KiReallocate(mesh->stack, size_t(mesh->stack_capacity + 15) * sizeof(KtGeopsEdge *));
    if (!grown) return false;  // the stack stays as it is; nothing is written past it
    mesh->stack = static_cast<KtGeopsEdge **>(grown);
    mesh->stack_capacity += 15;
  }
  try {
    ++kv_go_mesh_index(mesh)->info[edge].on_stack;
  } catch (...) {
    return false;
  }
  mesh->stack[++mesh->stack_top] = edge;
  return true;
}

KtGeopsEdge *kv_go_edge_pop(KtGeopsMesh *mesh) noexcept {
  if (mesh->stack_top < 0) return nullptr;
  KtGeopsEdge *e = mesh->stack[mesh->stack_top--];
  auto &on = kv_go_mesh_index(mesh)->info;
  auto it = on.find(e);
  if (it != on.end() && it->second.on_stack) --it->second.on_stack;
  return e;
}

bool kv_go_edge_push_candidate(KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept {
  if (!edge || !edge->first || !edge->second || kv_go_edge_on_stack(mesh, edge)) return true;
  return kv_go_edge_push(mesh, edge);
}

void kv_go_mesh_drop_faces(KtGeopsMesh *mesh) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (KtGeopsFace *head = mesh->faces) {
    KtGeopsFace *f = head;
    do {
      KtGeopsFace *next = f->next;
      if (KtGeopsEdgeRef *first = f->edges) {
        KtGeopsEdgeRef *r = first;
        do {
          KtGeopsEdgeRef *rn = r->next;
          r->edge->first = r->edge->second = nullptr;
          KiFreeListDeallocate(v->edge_refs, r);
          r = rn;
        } while (r != first);
      }
      KiFreeListDeallocate(v->faces, f);
      f = next;
    } while (f != head);
  }
  mesh->faces = nullptr;
}

void kv_go_mesh_drop_edges(KtGeopsMesh *mesh) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (KtGeopsEdge *head = mesh->edges) {
    KtGeopsEdge *e = head;
    do {
      KtGeopsEdge *next = e->next;
      KiFreeListDeallocate(v->edges, e);
      e = next;
    } while (e != head);
  }
  mesh->edges = nullptr;
  kv_go_mesh_index(mesh)->edges.clear();
  kv_go_mesh_index(mesh)->info.clear();
  kv_go_mesh_index(mesh)->stale = false;
  mesh->stack_top = -1;
}

KtStatus kv_go_mesh_destroy(KtGeopsMesh *mesh) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!mesh || !v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_go_mesh_drop_faces(mesh);
  kv_go_mesh_drop_edges(mesh);
  if (mesh->stack) KiDeallocate(mesh->stack);
  auto *x = kv_go_mesh_index(mesh);
  x->~KvGoMeshIndex();
  KiDeallocate(x);
  return KiFreeListDeallocate(v->meshes, mesh);
}
