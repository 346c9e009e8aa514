/*
** Triangulation of polygon and mesh primitives, in place: every polygon of
** more than three corners is projected onto its plane, triangulated as a
** segment loop and replaced by its triangles; triangles stay as they are.
** With a refinement the triangles then enter a mesh that swaps diagonals
** and bisects long edges (mesh_flip.cpp, mesh_refine.cpp).
**
** Everything one triangulation works with (the refinement in force, the
** mesh-state flags, the kept mesh, the polygon counter, the ring of new
** triangles) is in a KvGoTriangulation on the caller's stack; a
** hierarchical triangulation keeps one across its passes.
**
** A polygon whose loop cannot be triangulated, or whose triangles cannot
** all be made, stays as it was, in the new ring in its place; the
** triangles made for it are given up and the status is reported.
*/
#include <cmath>
#include <vector>

#include "geometry/geomops/triangulate/triangulate_private.h"
#include "ki/geomops_triangulate.h"
#include "system/kit/cells.h"

namespace {

// The accessors give names to two cells of the call's mesh_state, so whatever receives only the
// KvGoCall sees the same flags and counter. The kept mesh lives in call as well and is destroyed
// either by a pass with the destroy flag or by finish.
struct KvGoTriangulation {
  KvGoCall call;
  bool edges_removed = false;
  KtNat32 &flags() noexcept { return call.mesh_state[0]; }
  KtNat32 &counter() noexcept { return call.mesh_state[1]; }
};

// What the triangle makers of one pass work with.
struct Pass {
  KvGoTriangulation &t;
  KtGeopsMesh *mesh;
  KvGoFields fields;
  // When set, each triangle also gets a mesh face, which swapping and edge splitting need;
  // otherwise only polygons are made.
  bool full;
  KtMeshingTriPropertiesFunc properties;
  // Together with the mesh's last_triangle this describes the ring: the last triangle's next link
  // leads back to first, and enter and give_up both keep it closed.
  KtPoly first = nullptr;  // of the ring of new triangles
  std::vector<KtPoly> made;  // the current polygon's triangles
  std::vector<KtGeopsFace *> faces;
};

// The argument is the address of the value, not the value itself: property calls read and write
// through this cell.
KtData pointer_cell(void *at) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, at); }

KtPoly get_ring(KtPrim p) noexcept {
  KtData c{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &c)) || !c.value.ptr) return nullptr;
  KtPoly first;
  // The property yields a pointer to the stored pointer, so the ring's first polygon is copied out
  // from behind it.
  std::memcpy(&first, c.value.ptr, sizeof first);
  return first;
}

KtStatus set_ring(KtPrim p, KtPoly first) noexcept {
  // The cell points at the parameter, which lives until the set call has returned. A null first
  // empties the primitive's ring.
  KtData c = pointer_cell(&first);
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_POLYS, &c);
}

// Enters a polygon into the ring of new triangles, after the last one.
void enter(Pass &s, KtPoly p) noexcept {
  // The ring stays closed after every call. With A and B in it and B last, entering C links C to A
  // and B to C and makes C the last, while first remains A. The polygon's old next link is
  // overwritten.
  KtGeopsMesh *m = s.mesh;
  if (m->last_triangle) {
    s.fields.set_next(p, s.fields.next_of(m->last_triangle));
    s.fields.set_next(m->last_triangle, p);
  } else {
    s.fields.set_next(p, p);
    s.first = p;
  }
  m->last_triangle = p;
}

KtStatus face_for_triangle(Pass &s, KtPoly p) noexcept {
  KtGeopsFace *face = kv_go_face_from_polygon(s.mesh, p);
  if (!face) return KI_STATUS_FATAL_NO_MEMORY;
  // The number is that of the source polygon, masked to the bits the flags hold for it. All
  // triangles cut from one polygon share it: the two triangles of a quad that comes third both get
  // number 2.
  face->flags = (face->flags & ~kKvGoFaceNumber) | (s.t.counter() & kKvGoFaceNumber) | kKvGoFaceTriangle;
  s.faces.push_back(face);
  return KI_STATUS_OK;
}

// A new triangle (a, b, c) of the primitive, kept when its properties are.
KtStatus go_create_triangle_min(Pass &s, KtVert a, KtVert b, KtVert c) noexcept {
  // Tested before anything is allocated, so there is nothing to undo.
  if (!a || !b || !c) return kKvGoNullVertex;
  KtPrim prim = s.mesh->primitive;
  KtPoly p = KiPolygonCreate(prim);
  if (!p) return kKvGoFail;
  KtVref ring = nullptr;
  for (KtVert v : {a, b, c}) {
    KtVref r = KiVertexReferenceCreate(v);
    if (!r) {
      // The corners made so far are not yet attached to the polygon, so they are destroyed
      // separately from it.
      KiVertexReferenceDestroy(prim, ring, 0);
      KiPolygonDestroy(prim, p);
      return kKvGoFail;
    }
    ring = KiVertexReferenceAppend(ring, r);
  }
  // From here on the corners hang on the polygon, and the later failure paths destroy the polygon
  // alone.
  s.fields.set_corners(p, ring);
  // Any status other than OK rejects a new triangle, whereas a triangle that was already in the
  // primitive is kept and its status only reported.
  if (s.properties(prim, p) != KI_STATUS_OK) {
    KiPolygonDestroy(prim, p);
    return kKvGoFail;
  }
  try {
    // Recorded before it enters the ring: entering cannot fail, so every triangle in the ring from
    // the current polygon is also in made, where give_up finds it.
    s.made.push_back(p);
  } catch (...) {
    KiPolygonDestroy(prim, p);
    return kKvGoFail;
  }
  enter(s, p);
  ++s.mesh->triangles;
  return KI_STATUS_OK;
}

// The same, with the triangle's mesh face.
KtStatus go_create_triangle(Pass &s, KtVert a, KtVert b, KtVert c) noexcept {
  if (const KtStatus status = go_create_triangle_min(s, a, b, c)) return status;
  // If the face cannot be made, the triangle is already in made and in the ring; the caller's
  // give_up takes it out again.
  return face_for_triangle(s, s.made.back());
}

struct Triple {
  void *a, *b, *c;
};

// Triples are only gathered while the loop is being triangulated, so a loop that fails half way
// has not touched the primitive. The exception is turned into a status because it must not leave a
// noexcept function.
KtStatus collect(void *data, void *a, void *b, void *c) noexcept {
  try {
    static_cast<std::vector<Triple> *>(data)->push_back({a, b, c});
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// Gives up the triangles made for the current polygon.
void give_up(Pass &s, KtPoly last_before, KtNat32 triangles_before) noexcept {
  // Faces go before the polygons they were made from. Both lists must hold the current polygon's
  // entries alone, or triangles of earlier polygons would be lost too.
  for (KtGeopsFace *face : s.faces) kv_go_face_forget(s.mesh, face);
  for (KtPoly p : s.made) KiPolygonDestroy(s.mesh->primitive, p);
  s.mesh->last_triangle = last_before;
  s.mesh->triangles = triangles_before;
  // The last polygon from before still links to the first discarded triangle, so its link is
  // turned back to the ring's start. If nothing was there before, the ring is empty again.
  if (last_before) s.fields.set_next(last_before, s.first);
  else s.first = nullptr;
}

// The polygon's outline in its plane, as a closed loop over its corners.
KtSegmentLoop *project(const Pass &s, KtPoly p, KtStatus *status) noexcept {
  const KvGoFields &f = s.fields;
  const KtFloat *nf = f.normal_of(p);
  const KtVref handle = f.corners_of(p);
  if (!nf || !handle) return *status |= kKvGoFail, nullptr;
  // The plane's axes a and b are built from the normal n: a is the normalised cross product of n
  // with a coordinate axis, b is the cross product of n with a. Then a, b and n are right-handed,
  // so a ring that runs counter-clockwise about the normal also does so in the plane.
  const KtDouble n[3] = {nf[0], nf[1], nf[2]};
  KtDouble r[3] = {0, 0, 0};
  const KtDouble ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  // Picks the coordinate axis along which the normal is smallest, which keeps the cross product
  // well away from zero. For n = (0, 0, 1) this is y, giving a = (-1, 0, 0) and b = (0, -1, 0), so
  // the outline is merely turned by half a circle.
  if (ay <= ax) r[ay < az ? 1 : 2] = 1;
  else r[ax < az ? 0 : 2] = 1;
  KtDouble a[3] = {n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2], n[0] * r[1] - n[1] * r[0]};
  const KtDouble la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  // A zero normal spans no plane, and dividing by this length would spoil every coordinate.
  if (la == 0) return *status |= kKvGoFail, nullptr;
  for (KtDouble &x : a) x /= la;
  const KtDouble b[3] = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
  // The polygon's handle is its last corner, so the outline starts one further on and the walk
  // ends at the handle.
  const KtVref first = handle->next;
  const KtFloat *p0 = f.position(first->vertex);
  KtSegment *head = nullptr, *tail = nullptr;
  bool failed = false;
  for (KtVref c = first;; c = c->next) {
    const KtFloat *q = f.position(c->vertex);
    // Coordinates are taken relative to the first corner, in double, so that a polygon far from
    // the origin keeps its precision in the products.
    const KtDouble d[3] = {KtDouble(q[0]) - p0[0], KtDouble(q[1]) - p0[1], KtDouble(q[2]) - p0[2]};
    const KtDouble uv[2] = {a[0] * d[0] + a[1] * d[1] + a[2] * d[2], b[0] * d[0] + b[1] * d[1] + b[2] * d[2]};
    // The vertex travels as the segment's user pointer and comes back in the triples, which is how
    // triangles are made on the original vertices without looking up points.
    KtSegment *seg = KiSegmentCreate(uv, c->vertex, nullptr);
    if (!seg) {
      failed = true;
      break;
    }
    if (tail) tail->next = seg;
    else head = seg;
    tail = seg;
    if (c == handle) break;
  }
  KtSegmentLoop *loop = failed ? nullptr : KiSegmentLoopCreate(KI_SEGMENT_LOOP_CLOSED, head, tail, nullptr);
  // Closed only after the loop record was requested, and before either outcome: the destroy walk
  // ends at the last segment and so copes with the circular link.
  if (tail) tail->next = head;
  if (!loop) {
    if (head) {
      // No loop record exists for KiSegmentLoopDestroy to take, so the segments are given back one
      // at a time, with the link and the end test read before each one goes.
      KtSegmentLoop temp{KI_SEGMENT_LOOP_CLOSED, head, tail, nullptr};
      for (KtSegment *x = head;;) {
        KtSegment *next = x->next;
        const bool last = x == temp.last;
        KiSegmentDestroy(x, nullptr);
        if (last) break;
        x = next;
      }
    }
    *status |= kKvGoFail;
  }
  return loop;
}

// The handle is counted last, so a ring of one corner gives 1; 0 means that the polygon has no
// corners at all.
KtNat32 corner_count(const KvGoFields &f, KtPoly p) noexcept {
  const KtVref h = f.corners_of(p);
  if (!h) return 0;
  KtNat32 n = 0;
  for (KtVref c = h->next;; c = c->next) {
    ++n;
    if (c == h) break;
  }
  return n;
}

// One polygon of more than three corners: its triangles, or the polygon
// itself kept in its place when they cannot all be made.
KtStatus triangulate_polygon(Pass &s, KtPoly p) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtSegmentLoop *loop = project(s, p, &status);
  if (!loop) {
    enter(s, p);
    return status;
  }
  std::vector<Triple> triples;
  status = kv_go_triangulate_loop(loop, 0, collect, &triples, nullptr);
  // The triples hold vertices, not segments, so the loop can go before the triangles are made,
  // whatever the outcome was.
  KiSegmentLoopDestroy(loop, nullptr);
  if (KI_FAILED(status)) {
    enter(s, p);
    return status;
  }
  // This is the state give_up returns to, taken before the first triangle enters the ring.
  KtPoly last_before = s.mesh->last_triangle;
  const KtNat32 triangles_before = s.mesh->triangles;
  s.made.clear(), s.faces.clear();
  for (const Triple &t : triples) {
    status |= (s.full ? go_create_triangle : go_create_triangle_min)(s, static_cast<KtVert>(t.a),
                                                                    static_cast<KtVert>(t.b), static_cast<KtVert>(t.c));
    // Making triangles is all or nothing: if the third of four fails, the first two are removed
    // and the polygon itself takes their place in the ring.
    if (KI_FAILED(status)) {
      give_up(s, last_before, triangles_before);
      enter(s, p);
      return status;
    }
  }
  s.made.clear(), s.faces.clear();
  // The polygon is destroyed only once all its triangles exist, because until then it may have to
  // be put back.
  KiPolygonDestroy(s.mesh->primitive, p);
  return status;
}

// The triangles of the primitive's polygons entered into the mesh.
KtStatus kv_go_triangle_mesh_create(KvGoTriangulation &t, KtPrim prim, KtGeopsMesh **mesh_io, bool full) noexcept {
  KtGeopsMesh *mesh = *mesh_io;
  const KtMeshingRefinement &r = t.call.in_force;
  // A mesh that still has faces already holds the triangles, as in the later passes of a
  // hierarchical run. The primitive is not read again; at most the faces are numbered afresh from
  // 0 in ring order, so that each triangle has its own number.
  if (mesh && mesh->faces) {
    if (r.flags & KI_MESHING_REFINEMENT_RENUMBER) {
      KtNat32 n = 0;
      KtGeopsFace *f = mesh->faces;
      do f->flags = (f->flags & ~kKvGoFaceNumber) | (n++ & kKvGoFaceNumber), f = f->next;
      while (f != mesh->faces);
    }
    return KI_STATUS_OK;
  }
  // A mesh handed in has had its primitive checked and its polygons cleaned of doubled corners
  // when it was created, so both steps are done only for a mesh made here.
  const bool built_here = !mesh;
  if (built_here) {
    // This may widen the primitive's contents, so it comes before the mesh and its field access
    // are set up.
    if (const KtStatus s = kv_go_check_prim(prim, &t.edges_removed)) return s;
    mesh = kv_go_mesh_create(prim);
    if (!mesh) return KI_STATUS_FATAL_NO_MEMORY;
    *mesh_io = mesh;
  }
  // Stored before the remaining steps that can fail, so that finish finds and destroys the mesh
  // after an early return.
  t.call.kept_mesh = mesh;
  t.counter() = 0;
  Pass s{t, mesh, kv_go_mesh_index(mesh)->fields, full, kv_go_call_tri_properties(r), nullptr, {}, {}};
  if (!s.fields.bind(prim)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtPoly p = get_ring(prim);
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPoly ring_first = p;
  KtStatus result = KI_STATUS_OK;
  bool failed = false;
  // The old ring's links are rewritten as polygons move: read ahead.
  std::vector<KtPoly> polygons;
  try {
    do polygons.push_back(p), p = s.fields.next_of(p);
    while (p && p != ring_first);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  for (KtPoly q : polygons) {
    KtStatus status = KI_STATUS_OK;
    if (built_here) status |= go_check_poly(prim, q, s.fields);
    const KtNat32 n = corner_count(s.fields, q);
    if (n == 0) {
      status |= kKvGoFail;
      enter(s, q);
    } else if (n == 3) {
      // An existing triangle is kept whatever this returns; it is entered and counted, and the
      // status is added to the result.
      status |= s.properties(prim, q);
      enter(s, q);
      ++mesh->triangles;
      s.faces.clear();
      if (full) status |= face_for_triangle(s, q);
    } else {
      status |= triangulate_polygon(s, q);
    }
    failed |= KI_FAILED(status);
    result |= status;
    // Counts source polygons, not triangles, and moves on after a failed one too, so a face's
    // number stays the position of its polygon in the old ring.
    ++t.counter();
  }
  if (!s.first) {
    result |= set_ring(prim, nullptr) | KI_STATUS_BAD_ARGUMENT;
    return result;
  }
  result |= set_ring(prim, s.first);
  // The stored polygon count is brought in line with the new ring when the primitive has such a
  // field and no polygon failed. A quad and a triangle, stored as 2, become 3. An equal count is
  // not written again.
  if (s.fields.npolys.offset >= 0 && !failed) {
    KtNat32 count = 0;
    KtPoly x = s.first;
    do ++count, x = s.fields.next_of(x);
    while (x != s.first);
    KtData c{};
    if (!KI_FAILED(KiPrimitiveGetProperty(prim, KI_PROP_PRIM_NPOLYS, &c)) && c.value.ptr) {
      KtNat32 old;
      std::memcpy(&old, c.value.ptr, sizeof old);
      if (old != count) {
        KtData w = pointer_cell(&count);
        result |= KiPrimitiveSetProperty(prim, KI_PROP_PRIM_NPOLYS, &w);
      }
    }
  }
  return result;
}

// One pass: merge the refinement, optionally split long edges first, triangulate, then swap and
// bisect. The mesh comes out in t.call.kept_mesh for the next pass or for finish, unless the
// destroy flag ends it here.
KtStatus triangulate(KvGoTriangulation &t, KtPrim prim, KtNat32 mode) noexcept {
  if (!prim) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(prim));
  if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = kv_go_meshref_merge(prim, t.call)) return s;
  const KtMeshingRefinement &r = t.call.in_force;
  // Resolved before the first use of mode, since the choice of a full mesh below depends on it.
  if (mode == KI_TRIANGULATE_BY_METHOD) mode = r.method;
  const KtNat32 swap = r.edge_swap;
  KtGeopsMesh *mesh = (t.flags() & kKvGoStateReuse) ? t.call.kept_mesh : nullptr;
  bool full;
  if (r.flags & KI_MESHING_REFINEMENT_PRESPLIT) {
    full = swap || mode || mesh;
    // The splitting may create the mesh. Its edge records are kept only if a full mesh follows;
    // its faces are dropped either way, because they belong to the polygons before triangulation.
    if (const KtStatus s = kv_go_edge_splitting(prim, r.edge_length, full, r, &mesh)) {
      // A mesh made by the failed call is not yet in kept_mesh, so finish would miss it; a kept
      // one is left to finish, which avoids destroying it twice.
      if (mesh && mesh != t.call.kept_mesh) kv_go_mesh_destroy(mesh);
      return s;
    }
  } else if (swap || mode) {
    full = true;
  } else if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRIANGULATED) {
    // The primitive needs no triangulating, but a later pass may count on a kept mesh, so one is
    // built from the polygons as they are.
    if ((t.flags() & kKvGoStateKeep) && !mesh) {
      KtStatus s = KI_STATUS_OK;
      t.call.kept_mesh = kv_go_prim_mesh_create(prim, &s, &t.edges_removed);
      return t.call.kept_mesh ? KI_STATUS_OK : s;
    }
    return KI_STATUS_OK;
  } else {
    full = (t.flags() & kKvGoStateKeep) != 0;
  }
  const KtStatus made = kv_go_triangle_mesh_create(t, prim, &mesh, full);
  // After a failure with a mesh the function goes on, so that the mesh is still stored or
  // destroyed below; only the refining is skipped.
  if (KI_FAILED(made) && !mesh) return made;
  KtStatus status = made;
  if (full && !KI_FAILED(made)) {
    KtStatus s = KI_STATUS_OK;
    if (swap) {
      // Swapping takes its candidate edges from the stack, so the stack must exist first. A reused
      // mesh may bring one along.
      if (!mesh->stack) s = kv_go_edge_stack_initialise(mesh);
      if (!s) s = kv_go_mesh_CDT(mesh, swap, kv_go_call_edge_swap(r));
    }
    // Splitting starts from swapped triangles. The count is a lower bound, not an exact one:
    // bisecting an edge with a face on both sides adds two triangles, so a target of 11 reached
    // from 10 ends at 12.
    if (!s && mode == KI_TRIANGULATE_TO_COUNT && mesh->triangles < r.polygon_count)
      s = kv_go_mesh_poly_count(mesh, r.polygon_count, swap, r);
    else if (!s && mode == KI_TRIANGULATE_TO_LENGTH)
      s = kv_go_mesh_max_edge_length(mesh, r.edge_length, swap, r);
    if (s) status = s;
  }
  if (t.flags() & kKvGoStateMark)
    KiPrimitiveSetFlags(prim, (KiPrimitiveGetFlags(prim) & ~0xFu) | KI_PRIM_KIND_MESH | KI_PRIM_FLAG_TRIANGULATED);
  if (t.flags() & kKvGoStateDestroy) {
    const KtStatus d = kv_go_mesh_destroy(mesh);
    // Cleared so that finish does not destroy the mesh a second time.
    t.call.kept_mesh = nullptr;
    // The primitive's own edges were removed by kv_go_check_prim; their property is reset only
    // when the mesh is gone without error.
    if (d == KI_STATUS_OK && t.edges_removed) {
      t.edges_removed = false;
      return status | KiPrimitiveResetProperty(prim, KI_PROP_PRIM_EDGES);
    }
    return status | d;
  }
  t.call.kept_mesh = mesh;
  return status;
}

// Needed after every outcome, failures included. It copes with a pass that has already destroyed
// the mesh, and releases the call's own holdings last.
void finish(KvGoTriangulation &t) noexcept {
  if (t.call.kept_mesh) kv_go_mesh_destroy(t.call.kept_mesh);
  t.call.kept_mesh = nullptr;
  kv_go_call_release(t.call);
}

}  // namespace

KtStatus kv_go_check_prim(KtPrim primitive, bool *edges_removed) noexcept {
  KtContents c = KiPrimitiveGetContents(primitive);
  // The ring code follows the polygons' next links and the projection needs their plane, so both
  // fields are added when either is absent.
  if (KiContentsFindOffset(c, KI_PROP_POLY_NEXT) < 0 || KiContentsFindOffset(c, KI_PROP_POLY_PLANE) < 0) {
    const KtNat32 ids[2] = {KI_PROP_POLY_NEXT, KI_PROP_POLY_PLANE};
    KtContents wider = KiContentsUnion(c, 2, ids);
    if (!wider) return kKvGoFail;
    if (const KtStatus s = KiPrimitiveSetContents(primitive, wider)) return s;
  }
  *edges_removed = false;
  if (KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_EDGES) >= 0) {
    KtData cell{};
    if (!KI_FAILED(KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_EDGES, &cell)) && cell.value.ptr) {
      KtEdge first;
      std::memcpy(&first, cell.value.ptr, sizeof first);
      if (first) {
        // The stored pointer is set to null right after the edges are destroyed, or the primitive
        // would go on pointing at them. The flag tells the caller to reset the property later.
        if (const KtStatus s = KiEdgeDestroy(primitive, nullptr)) return s;
        KtEdge none = nullptr;
        KtData w = pointer_cell(&none);
        if (const KtStatus s = KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_EDGES, &w)) return s;
        *edges_removed = true;
      }
    }
  }
  return KI_STATUS_OK;
}

// Merges neighbouring corners whose positions differ by at most 1e-8 on each axis. With corners A,
// A', B, where A' lies on A, the walk drops A', compares A with B, then B with A across the seam,
// and stops at the handle.
KtStatus go_check_poly(KtPrim primitive, KtPoly polygon, const KvGoFields &f) noexcept {
  KtVref handle = f.corners_of(polygon);
  if (!handle) return KI_STATUS_OK;
  auto same = [&](KtVref a, KtVref b) {
    const KtFloat *p = f.position(a->vertex), *q = f.position(b->vertex);
    return std::fabs(p[0] - q[0]) <= 1e-8 && std::fabs(p[1] - q[1]) <= 1e-8 && std::fabs(p[2] - q[2]) <= 1e-8;
  };
  KtVref c = handle->next;
  for (;;) {
    KtVref s = c->next;
    if (s != c && same(c, s)) {
      c->next = s->next;
      if (s == handle) handle = c;  // the last corner goes: c is the last now
      // Linked to itself first, so that destroying it cannot reach the corners that remain in the
      // polygon.
      s->next = s;
      KiVertexReferenceDestroy(primitive, s, 0);
      continue;  // c against its new successor
    }
    // The handle is the last corner and is compared with the first before the walk ends; a ring
    // shrunk to one corner ends it as well.
    if (c == handle || s == c) break;
    c = s;
  }
  // Written back because the old handle may have been one of the corners removed.
  f.set_corners(polygon, handle);
  return KI_STATUS_OK;
}

KtGeopsMesh *kv_go_prim_mesh_create(KtPrim primitive, KtStatus *status, bool *edges_removed) noexcept {
  const KtNat32 kind = primitive ? KI_PRIM_KIND(KiPrimitiveGetFlags(primitive)) : 0;
  if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return *status = KI_STATUS_ERROR_BAD_ARGUMENT, nullptr;
  if ((*status = kv_go_check_prim(primitive, edges_removed))) return nullptr;
  KtGeopsMesh *mesh = kv_go_mesh_create(primitive);
  if (!mesh) return *status = KI_STATUS_FATAL_NO_MEMORY, nullptr;
  const KvGoFields &f = kv_go_mesh_index(mesh)->fields;
  KtPoly first = get_ring(primitive);
  std::vector<KtGeopsFace *> faces;
  for (KtPoly p = first; p;) {
    // Done before the face is made, so that the face gets its edges from the cleaned ring and no
    // edge joins two corners at one place.
    go_check_poly(primitive, p, f);
    KtGeopsFace *face = kv_go_face_from_polygon(mesh, p);
    if (!face) {
      kv_go_mesh_destroy(mesh);
      return *status = kKvGoFail, nullptr;
    }
    p = f.next_of(p);
    if (p == first) break;
  }
  // Faces went in after the head, each becoming the head: the ring runs in
  // polygon order from the face after the head, which is the first face.
  if (mesh->faces) mesh->faces = mesh->faces->next;
  return mesh;
}

KtStatus KiPrimitiveTriangulate(KtPrim primitive, KtNat32 mode) noexcept {
  if (!kv_go_vars()) return KI_STATUS_MODULE_NOT_INITIALISED;
  // The default state flags apply, and the mesh lasts for this call alone.
  KvGoTriangulation t;
  const KtStatus status = triangulate(t, primitive, mode);
  finish(t);
  return status;
}

// Runs the refinements of a circular list over one primitive and one mesh, each pass starting from
// the triangles of the one before. The list's head comes last: with head H followed by A and B,
// the order is A, B, H.
KtStatus KiPrimitiveHierarchicalTriangulate(KtPrim primitive, struct _gref *list) noexcept {
  if (!kv_go_vars()) return KI_STATUS_MODULE_NOT_INITIALISED;
  // A list of one element is refused, because the first pass takes the element after the head and
  // the last takes the head itself.
  if (!primitive || !list || list->next == list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtMeshingRefinement *own = KiPrimitiveGetMeshingRefinement(primitive);
  if (own) kv_go_refinement_hold(own);  // it stays alive while other refinements are attached
  KvGoTriangulation t;
  auto pass = [&](KtNat32 flags, _gref *element) {
    t.flags() = flags;
    // Attaching is how a pass gets its settings: triangulate merges the refinement it finds on the
    // primitive and takes the mode from its method.
    const KtStatus a = KiPrimitiveSetMeshingRefinement(primitive, static_cast<KtMeshingRefinement *>(element->item));
    if (a) return a;
    return triangulate(t, primitive, KI_TRIANGULATE_BY_METHOD);
  };
  // The first pass has no mesh to reuse; it triangulates, marks the primitive as a triangulated
  // mesh and keeps what it built.
  KtStatus status = pass(kKvGoStateMark | kKvGoStateKeep, list->next);
  for (_gref *e = list->next->next; !status && e != list; e = e->next)
    status = pass(kKvGoStateReuse | kKvGoStateKeep, e);
  // The closing pass refines the same mesh once more and then destroys it, which also resets the
  // edge property if edges were removed at the start.
  if (!status) status = pass(kKvGoStateReuse | kKvGoStateDestroy, list);
  t.flags() = kKvGoStateDefault;
  // The passes replaced the primitive's own refinement, so it is attached again before the hold on
  // it is released.
  if (!status && own) status = KiPrimitiveSetMeshingRefinement(primitive, own);
  if (own) kv_go_refinement_release(own);
  finish(t);
  return status;
}
