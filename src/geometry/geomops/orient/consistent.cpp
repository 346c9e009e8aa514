/*
** Consistent parts: the polygons of a mesh that hang together made to
** face the way of their neighbours, by a flood from the first polygon over
** the face-and-edge mesh (an explicit stack, so a long strip of polygons
** needs no deep call stack), and the polygons the flood did not reach
** split off into a primitive of their own, made consistent in turn. With
** criterion 7 of the primitive's meshing refinement at 1, each polygon is
** turned instead to agree with its corners' normals.
**
** Faces that run along an edge in the same direction as a neighbour
** (conflicting faces) keep side records in the module's three orientation
** free lists: shared and unlocked, as one operation runs at a time. The
** mesh and the side records serve one call.
*/
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/geomops/orient/orient_private.h"
#include "geometry/geomops/triangulate/triangulate_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geomops.h"
#include "ki/memory.h"
#include "ki/poly.h"
#include "ki/poly_ids.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kVisited = 0x8000000u;
constexpr KtNat32 kToReverse = 0x10000000u;
constexpr KtStatus kNoRecord = KI_SEVERITY_ERROR | KI_STATUS_FAIL;

// Side records of conflicting faces.
struct EdgeEntry {
  EdgeEntry *next;
  KtNat32 count;        // other mesh edges joining the same two vertices
  KtGeopsEdge *edge;    // the face's edge
  KtGeopsEdge *other;   // the first of them (the one crossed when it is alone)
};
struct FaceEntry {
  KtGeopsFace *face;
  EdgeEntry *edges;
};
struct FaceRef {
  FaceEntry *entry;
  FaceRef *next;
};
// The free lists' block sizes (side_lists.cpp).
static_assert(sizeof(FaceEntry) == 2 * sizeof(void *) && sizeof(FaceRef) == 2 * sizeof(void *));
static_assert(sizeof(EdgeEntry) == 4 * sizeof(void *));

// The side records of one call, given back to their lists at the end.
struct Sides {
  KtGeopsVars &v;
  std::vector<FaceEntry *> order;                   // collection order
  std::unordered_map<KtGeopsFace *, FaceEntry *> of_face;
  FaceRef *ring = nullptr;                          // the collection as a ring (last node)
  explicit Sides(KtGeopsVars &vars) : v(vars) {}
  ~Sides() {
    for (FaceEntry *f : order) {
      for (EdgeEntry *e = f->edges; e;) {
        EdgeEntry *n = e->next;
        KiFreeListDeallocate(v.lv_go_nm_edge_flist, e);
        e = n;
      }
      KiFreeListDeallocate(v.lv_go_nm_face_flist, f);
    }
    if (ring) {
      FaceRef *r = ring->next;
      ring->next = nullptr;
      while (r) {
        FaceRef *n = r->next;
        KiFreeListDeallocate(v.lv_go_nm_face_ref_flist, r);
        r = n;
      }
    }
  }
  // The face's entry, made (and joined to the collection) on first use.
  FaceEntry *collect(KtGeopsFace *face) {
    auto [it, made] = of_face.emplace(face, nullptr);
    if (!made) return it->second;
    auto *f = static_cast<FaceEntry *>(KiFreeListAllocate(v.lv_go_nm_face_flist));
    auto *r = static_cast<FaceRef *>(KiFreeListAllocate(v.lv_go_nm_face_ref_flist));
    if (!f || !r) {
      if (f) KiFreeListDeallocate(v.lv_go_nm_face_flist, f);
      if (r) KiFreeListDeallocate(v.lv_go_nm_face_ref_flist, r);
      of_face.erase(it);
      return nullptr;
    }
    *f = FaceEntry{face, nullptr};
    *r = FaceRef{f, ring ? ring->next : r};
    if (ring) ring->next = r;
    ring = r;
    it->second = f;
    face->flags |= kKvGoFaceShared;
    order.push_back(f);
    return f;
  }
  EdgeEntry *entry_of(KtGeopsFace *face, KtGeopsEdge *edge) const {
    auto it = of_face.find(face);
    if (it == of_face.end()) return nullptr;
    for (EdgeEntry *e = it->second->edges; e; e = e->next)
      if (e->edge == edge) return e;
    return nullptr;
  }
};

template <class F>
void each_face(KtGeopsMesh *m, F f) {
  if (!m->faces) return;
  KtGeopsFace *first = m->faces->next;  // the ring's head is the newest face
  for (KtGeopsFace *x = first;;) {
    KtGeopsFace *next = x->next;
    f(x);
    if (next == first) break;
    x = next;
  }
}
template <class F>
void each_ref(KtGeopsFace *face, F f) {
  if (KtGeopsEdgeRef *first = face->edges)
    for (KtGeopsEdgeRef *r = first;;) {
      f(r);
      r = r->next;
      if (r == first) break;
    }
}

// The mesh of the primitive's polygons in ring order, or null.
KtGeopsMesh *make_mesh(KtPrim p, const KvGoOrientFields &f) noexcept {
  KtGeopsMesh *m = kv_go_mesh_create(p);
  if (!m) return nullptr;
  auto *first = static_cast<KtPoly>(kv_go_ring_head(p, KI_PROP_PRIM_POLYS));
  for (KtPoly q = first; q && f.next.offset >= 0;) {
    if (!kv_go_face_from_polygon(m, q)) {
      kv_go_mesh_destroy(m);
      return nullptr;
    }
    q = kv_field_load<KtPoly>(q, f.next);
    if (q == first) break;
  }
  return m;
}

// Step 3: every conflicting face, and the faces of the edges that double
// theirs, with the edge entries of those doubled edges.
bool collect_conflicts(KtGeopsMesh *m, Sides &s) {
  each_face(m, [&](KtGeopsFace *x) {
    if (x->flags & kKvGoFaceShared) s.collect(x);
  });
  const auto &index = kv_go_mesh_index(m)->edges;
  for (size_t i = 0; i < s.order.size(); ++i) {
    FaceEntry *fe = s.order[i];
    bool ok = true;
    each_ref(fe->face, [&](KtGeopsEdgeRef *r) {
      if (!ok) return;
      KtGeopsEdge *e = r->edge;
      const KvGoEdgeKey key = e->start < e->end ? KvGoEdgeKey{e->start, e->end} : KvGoEdgeKey{e->end, e->start};
      auto it = index.find(key);
      if (it == index.end() || it->second.size() < 2) return;
      auto *entry = static_cast<EdgeEntry *>(KiFreeListAllocate(s.v.lv_go_nm_edge_flist));
      if (!entry) {
        ok = false;
        return;
      }
      *entry = EdgeEntry{fe->edges, 0, e, nullptr};
      fe->edges = entry;
      for (KtGeopsEdge *o : it->second) {
        if (o == e) continue;
        if (!entry->other) entry->other = o;
        ++entry->count;
        for (KtGeopsFace *g : {o->first, o->second})
          if (g && !s.collect(g)) ok = false;
      }
    });
    if (!ok) return false;
  }
  return true;
}

// The face across an edge of f, and whether it is to face the other way
// (across a doubled edge of a conflicting face); null for none.
KtGeopsFace *go_cross_manifold_edge(const KtGeopsEdgeRef *r, KtGeopsFace *f, const Sides &s, bool *flip) {
  KtGeopsEdge *e = r->edge;
  KtGeopsFace *n = e->first == f ? e->second : e->first;
  *flip = false;
  if (f->flags & kKvGoFaceShared) {
    if (!s.of_face.count(f)) return nullptr;  // no side record: crosses nothing
    if (const EdgeEntry *entry = s.entry_of(f, e); entry && entry->count == 1) {
      n = entry->other->first ? entry->other->first : entry->other->second;
      *flip = true;
    }
  }
  return n;
}

// Step 4: the flood from the seed, depth first in edge order.
bool go_recursive_edge_cross(KtGeopsFace *seed, const Sides &s) {
  struct At {
    KtGeopsFace *face;
    KtGeopsEdgeRef *ref;  // next edge to cross; null when done
  };
  std::vector<At> stack;
  seed->flags |= kVisited;
  stack.push_back({seed, seed->edges});
  while (!stack.empty()) {
    At &top = stack.back();
    if (!top.ref) {
      stack.pop_back();
      continue;
    }
    KtGeopsFace *f = top.face;
    KtGeopsEdgeRef *r = top.ref;
    top.ref = r->next == f->edges ? nullptr : r->next;
    bool flip = false;
    KtGeopsFace *n = go_cross_manifold_edge(r, f, s, &flip);
    if (!n || n == f || (n->flags & kVisited)) continue;
    const bool reverse = (f->flags & kToReverse) != 0;
    n->flags = (n->flags & ~kToReverse) | ((reverse != flip) ? kToReverse : 0) | kVisited;
    stack.push_back({n, n->edges});
  }
  return true;
}

KtStatus go_reverse_face(const KvGoOrientFields &f, KtGeopsFace *face) noexcept {
  return go_reverse_polygon(f, face->polygon);
}

KtNat32 reverse_marked(KtGeopsMesh *m, const KvGoOrientFields &f) noexcept {
  KtNat32 failures = 0;
  each_face(m, [&](KtGeopsFace *x) {
    if ((x->flags & kToReverse) && KI_FAILED(go_reverse_face(f, x))) ++failures;
  });
  return failures;
}

bool go_consistent_type_is_good(KtNat32 kind) noexcept { return kind == 3 || kind == 4; }

KtStatus reset_if_held(KtPrim p, KtNat32 id) noexcept {
  return KiContentsFindOffset(KiPrimitiveGetContents(p), id) >= 0 ? KiPrimitiveResetProperty(p, id) : KI_STATUS_OK;
}

// Step 7: the polygons of the unvisited faces as a primitive of their own;
// when it is made, they and the vertices no other polygon uses leave the
// source primitive. Null when the builder fails (the source is unchanged).
KtPrim split_off(KtPrim p, const KvGoOrientFields &f, const std::vector<KtGeopsFace *> &rest) {
  const KtContents c = f.contents;
  KtNat32 count = 0, *ids = nullptr;  // the model's own array
  if (KI_FAILED(KiPropertiesMatch(c, &count, &ids))) return nullptr;
  std::vector<KtNat32> further;
  for (KtNat32 i = 0; i < count; ++i)
    if (KI_PROP_KIND(ids[i]) == KI_PROP_KIND_VERTEX && ids[i] != KI_PROP_VERT_WORLD && ids[i] != KI_PROP_VERT_NEXT &&
        ids[i] != KI_PROP_VERT_COVERT && ids[i] != KI_PROP_VERT_NORMAL)
      further.push_back(ids[i]);

  KtData saved = kv_cell(KI_TYPE_NULL);
  const bool had = KiControlGet(KI_CONTROL_POLY_CHECKS, &saved) == KI_STATUS_OK;
  KtData checks = kv_cell(KI_TYPE_BITFIELD);
  checks.value.n32 = 15;
  KiControlSet(KI_CONTROL_POLY_CHECKS, &checks);
  KtStatus s = KiPrimitiveBeginPolygonal(0);
  if (!s && !further.empty()) s = KiPolygonalSetProperties(KtInt32(further.size()), further.data());
  std::unordered_set<KtVert> used_rest;
  std::vector<KtVert> added;
  if (!KI_FAILED(s)) s = KiPolygonalBeginAddVertices();
  for (KtGeopsFace *x : rest) {
    const KtVref handle = kv_field_load<KtVref>(x->polygon, f.corners);
    if (!handle) continue;
    for (KtVref v = handle->next;; v = v->next) {
      if (!KI_FAILED(s) && used_rest.insert(v->vertex).second) {
        added.push_back(v->vertex);
        const KtFloat *normal = f.normal.offset >= 0 ? kv_field_array<KtFloat>(v->vertex, f.normal, 3) : nullptr;
        s = KiPolygonalAddNewVertex(v->vertex, kv_field_array<KtFloat>(v->vertex, f.world, 3), normal);
        for (KtNat32 id : further) {
          KtData value{};
          if (KI_FAILED(s) || KI_FAILED(KiVertexGetProperty(p, v->vertex, id, &value))) continue;
          s = KiPolygonalAddVertexData(v->vertex, id, &value);
        }
      }
      if (v == handle) break;
    }
  }
  if (!KI_FAILED(s)) s = KiPolygonalEndAddVertices();
  for (KtGeopsFace *x : rest) {
    const KtVref handle = kv_field_load<KtVref>(x->polygon, f.corners);
    if (!handle || KI_FAILED(s)) continue;
    s = KiPolygonalBeginPolygon();
    for (KtVref v = handle->next; !KI_FAILED(s); v = v->next) {
      s = KiPolygonalAddVertexRef(v->vertex);
      if (v == handle) break;
    }
    if (!KI_FAILED(s)) s = KiPolygonalEndPolygon();
  }
  KtPrim part = KiPrimitiveEndPolygonal();
  if (had) KiControlSet(KI_CONTROL_POLY_CHECKS, &saved);
  if (!part || KI_FAILED(s)) {
    if (part) KiPrimitiveDestroy(part);
    return nullptr;
  }

  // Unlink and destroy the split polygons.
  std::unordered_set<KtPoly> gone;
  for (KtGeopsFace *x : rest) gone.insert(x->polygon);
  auto *first = static_cast<KtPoly>(kv_go_ring_head(p, KI_PROP_PRIM_POLYS));
  std::vector<KtPoly> kept;
  for (KtPoly q = first; q;) {
    if (!gone.count(q)) kept.push_back(q);
    q = kv_field_load<KtPoly>(q, f.next);
    if (q == first) break;
  }
  for (size_t i = 0; i < kept.size(); ++i) kv_field_store(kept[i], f.next, kept[(i + 1) % kept.size()]);
  kv_go_set_ring_head(p, KI_PROP_PRIM_POLYS, kept.empty() ? nullptr : kept[0]);
  std::unordered_set<KtVert> still;
  for (KtPoly q : kept) {
    const KtVref handle = kv_field_load<KtVref>(q, f.corners);
    for (KtVref v = handle ? handle->next : nullptr; v; v = v->next) {
      still.insert(v->vertex);
      if (v == handle) break;
    }
  }
  for (KtPoly q : gone) KiPolygonDestroy(p, q);
  // Vertices no remaining polygon uses leave the vertex ring.
  auto *v0 = static_cast<KtVert>(kv_go_ring_head(p, KI_PROP_PRIM_VERTS));
  std::vector<KtVert> verts, dropped;
  for (KtVert v = v0; v;) {
    (still.count(v) || !used_rest.count(v) ? verts : dropped).push_back(v);
    v = kv_field_load<KtVert>(v, f.vert_next);
    if (v == v0) break;
  }
  for (size_t i = 0; i < verts.size(); ++i) kv_field_store(verts[i], f.vert_next, verts[(i + 1) % verts.size()]);
  kv_go_set_ring_head(p, KI_PROP_PRIM_VERTS, verts.empty() ? nullptr : verts[0]);
  for (KtVert v : dropped) KiVertexDestroy(p, v);
  reset_if_held(p, KI_PROP_PRIM_NPOLYS);
  reset_if_held(p, KI_PROP_PRIM_NVERTS);

  // The part takes the primitive properties it lacked.
  const KtContents before = KiPrimitiveGetContents(part);
  if (KtContents wide = KiContentsUnionContents(before, c, KI_CONTENTS_PRIMITIVE_RECORD); wide && wide != before &&
      !KI_FAILED(KiPrimitiveSetContents(part, wide))) {
    KtNat32 n = 0, *all = nullptr;
    if (!KI_FAILED(KiPropertiesMatch(c, &n, &all))) {
      for (KtNat32 i = 0; i < n; ++i) {
        const KtNat32 id = all[i];
        if (KI_PROP_KIND(id) != KI_PROP_KIND_PRIMITIVE || KiContentsFindOffset(before, id) >= 0 ||
            id == KI_PROP_PRIM_MATERIAL || id == KI_PROP_PRIM_TEXTURE_SPACE || id == KI_PROP_PRIM_TRANSFORM)
          continue;  // counted references are not shared by a byte copy (their setters are the shading module's)
        KtData value{};
        if (!KI_FAILED(KiPrimitiveGetProperty(p, id, &value))) KiPrimitiveSetProperty(part, id, &value);
      }
    }
  }
  // A transformed source's part is placed by the same transform.
  if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) {
    KtTransform t = nullptr;
    KtData held{};
    if (!KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRANSFORM, &held)) && held.value.ptr)
      std::memcpy(&t, held.value.ptr, sizeof t);
    const KtGeopsVars *v = kv_go_vars();
    if (t && v && v->outside.transforms.set_on && !KI_FAILED(v->outside.transforms.set_on(part, t)))
      KiPrimitiveSetFlags(part, KiPrimitiveGetFlags(part) | KI_PRIM_FLAG_TRANSFORMED);
  }
  return part;
}

}  // namespace

// The common worker; null on failure, or with single set for a primitive of several parts.
KtPrimRef go_primitive_consistent_parts(KtPrim p, bool single) noexcept;

KtPrimRef go_primitive_consistent_parts(KtPrim p, bool single) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !p || !v->lv_go_nm_face_flist) return nullptr;
  KvGoOrientFields f;
  f.bind(p);
  KtNat32 failures = 0;
  KtPrimRef result = nullptr;
  const KtMeshingRefinement *r = KiPrimitiveGetMeshingRefinement(p);
  const bool by_normals = r && (r->flags & (1u << KI_MESHING_CRITERION_ORIENT)) && r->orient == 1;
  try {
    if (by_normals) {
      if (f.normal.offset < 0 || f.plane.offset < 0) {
        kv_go_report(KI_STATUS_WARNING, kKvGoMsgNoNormals);
        return nullptr;
      }
      KtGeopsMesh *m = make_mesh(p, f);
      if (!m) return nullptr;
      each_face(m, [&](KtGeopsFace *x) {
        KtDouble sum[3] = {0, 0, 0};
        const KtVref handle = kv_field_load<KtVref>(x->polygon, f.corners);
        for (KtVref c = handle ? handle->next : nullptr; c; c = c->next) {
          const KtFloat *n = kv_field_array<KtFloat>(c->vertex, f.normal, 3);
          for (int k = 0; k < 3; ++k) sum[k] += n[k];
          if (c == handle) break;
        }
        const KtDouble len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        const KtFloat *plane = kv_field_array<KtFloat>(x->polygon, f.plane, 3);
        if (len >= 1e-6 && (sum[0] * plane[0] + sum[1] * plane[1] + sum[2] * plane[2]) / len < 0 &&
            KI_FAILED(go_reverse_polygon(f, x->polygon)))
          ++failures;
      });
      kv_go_mesh_destroy(m);
      reset_if_held(p, KI_PROP_PRIM_EDGES);
      result = KiPrimitiveReferenceCreate(p);
    } else {
      KtGeopsMesh *m = make_mesh(p, f);
      if (!m) return nullptr;
      std::vector<KtGeopsFace *> rest;
      {
        Sides s(*v);
        bool ok = collect_conflicts(m, s);
        if (ok && m->faces) ok = go_recursive_edge_cross(m->faces->next, s);
        if (!ok) {
          kv_go_mesh_destroy(m);
          return nullptr;
        }
        failures = reverse_marked(m, f);
      }
      each_face(m, [&](KtGeopsFace *x) {
        if (!(x->flags & kVisited)) rest.push_back(x);
      });
      result = KiPrimitiveReferenceCreate(p);
      if (!rest.empty() && (single || !result)) {
        kv_go_mesh_destroy(m);
        KiPrimitiveReferenceDestroy(result, 0);
        return nullptr;
      }
      KtPrim part = rest.empty() ? nullptr : split_off(p, f, rest);
      kv_go_mesh_destroy(m);
      if (!rest.empty()) {
        if (!part) {
          KiPrimitiveReferenceDestroy(result, 0);
          return nullptr;
        }
        if (KtPrimRef more = go_primitive_consistent_parts(part, false))
          result = KiPrimitiveReferenceAppend(result, more);
      }
      reset_if_held(p, KI_PROP_PRIM_EDGES);
    }
  } catch (...) {  // no memory for the working lists
    KiPrimitiveReferenceDestroy(result, 0);
    return nullptr;
  }
  if (failures) {
    KiDiagnosticBegin(KI_STATUS_WARNING, kKvGoMsgFacesFailures, KI_MODULE_GEOMOPS);
    KiDiagnosticNat32(failures);
    KiDiagnosticGenericPtr(p);
    KiDiagnosticEnd();
  }
  return result;
}

extern "C" KtPrimRef KiPrimitiveConsistentParts(KtPrim primitive) noexcept {
  if (!primitive) return nullptr;
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  if (flags & KI_PRIM_FLAG_CONSISTENT) return KiPrimitiveReferenceCreate(primitive);
  if (!go_consistent_type_is_good(KI_PRIM_KIND(flags))) return nullptr;
  KtPrimRef parts = go_primitive_consistent_parts(primitive, false);
  if (parts)
    for (KtPrimRef r = parts->next;; r = r->next) {
      KiPrimitiveSetFlags(r->primitive, KiPrimitiveGetFlags(r->primitive) | KI_PRIM_FLAG_CONSISTENT);
      if (r == parts) break;
    }
  return parts;
}

extern "C" KtPrimRef KiPrimitiveReferenceConsistentParts(KtPrimRef list) noexcept {
  if (!list) return nullptr;
  KtPrimRef result = nullptr;
  KtNat32 failures = 0;
  KtStatus ended = KI_STATUS_OK;
  kv_go_each_listed(list, [&](KtPrim p) {
    if (KtPrimRef parts = KiPrimitiveConsistentParts(p)) result = result ? KiPrimitiveReferenceAppend(result, parts) : parts;
    else ++failures;
  }, &ended);
  if (failures) kv_go_report(KI_STATUS_WARNING, kKvGoMsgPartsFailures, {failures});
  return result;
}

extern "C" KtStatus KiPrimitiveConsistentPolygon(KtPrim primitive, KtPoly polygon, KtInt32 keep) noexcept {
  if (!primitive || !polygon) {
    KiDiagnosticBegin(KI_STATUS_ERROR_BAD_ARGUMENT, kKvGoMsgConsistentNull, KI_MODULE_GEOMOPS);
    KiDiagnosticEnd();
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  if (!go_consistent_type_is_good(KI_PRIM_KIND(flags)))
    return kv_go_report(KI_STATUS_ERROR_BAD_ARGUMENT, kKvGoMsgConsistentKind);
  if (flags & KI_PRIM_FLAG_CONSISTENT) return keep ? KI_STATUS_OK : KiPrimitiveReverse(primitive);
  KvGoOrientFields f;
  f.bind(primitive);
  bool found = false;
  auto *first = static_cast<KtPoly>(kv_go_ring_head(primitive, KI_PROP_PRIM_POLYS));
  for (KtPoly q = first; q && f.next.offset >= 0;) {
    if (q == polygon) {
      found = true;
      break;
    }
    q = kv_field_load<KtPoly>(q, f.next);
    if (q == first) break;
  }
  if (!found) {
    KiDiagnosticBegin(KI_STATUS_ERROR_BAD_ARGUMENT, kKvGoMsgNotInRing, KI_MODULE_GEOMOPS);
    KiDiagnosticGenericPtr(polygon);
    KiDiagnosticGenericPtr(primitive);
    KiDiagnosticEnd();
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  if (f.plane.offset < 0) return kNoRecord;
  KtFloat before[3];
  std::memcpy(before, kv_field_array<KtFloat>(polygon, f.plane, 3), sizeof before);
  KtPrimRef parts = go_primitive_consistent_parts(primitive, true);
  if (!parts) return kNoRecord;
  KiPrimitiveReferenceDestroy(parts, 0);
  const KtFloat *now = kv_field_array<KtFloat>(polygon, f.plane, 3);
  const bool turned = now[0] * before[0] + now[1] * before[1] + now[2] * before[2] < 0;
  return turned == bool(keep) ? KiPrimitiveReverse(primitive) : KI_STATUS_OK;
}
