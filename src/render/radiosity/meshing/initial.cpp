/*
** Initial meshing: an entity's mesh primitive of the module's own layout
** gets mesh vertices for its source's corners (corners shared by polygons
** stay shared) and elements with their area, plane, centre, longest side,
** edges and the vertices' inverse face counts. The scene build leaves each
** entity's copy as its source's polygons; a run meshes them by the
** entity's refinement list (patches to a length or a count, elements to a
** length or a count: triangles, splits, bridges and swaps through the
** meshing call-backs of callbacks.cpp) in rp_enti_init_mesh, over every
** entity not yet meshed, in kv_rp_initial_meshing with its progress,
** interrupt and resume. kv_rp_mesh_entity meshes one source at once into
** patches as triangulated (a source of triangles alone directly), for
** callers that make their own entities. Module thread only.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ki/geometry.h"
#include "ki/geomops_triangulate.h"
#include "ki/status.h"
#include "ki/containers.h"
#include "ki/geomops.h"
#include "render/radiosity/meshing/meshing_private.h"
#include "system/kit/cells.h"

namespace {

void *cell_of(KtStatus status, const KtData &cell) noexcept { return status == KI_STATUS_OK ? cell.value.ptr : nullptr; }

KtPoly first_polygon(KtPrim p) noexcept {
  KtData cell{};
  auto *slot = static_cast<KtPoly *>(cell_of(KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell), cell));
  return slot ? *slot : nullptr;
}

KtPoly next_polygon(KtPrim p, KtPoly q, KtPoly first) noexcept {
  KtData cell{};
  auto *slot = static_cast<KtPoly *>(cell_of(KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &cell), cell));
  return slot && *slot != first ? *slot : nullptr;
}

// The layout of every mesh primitive the module makes.
KtContents mesh_contents(const KtRadiosityPropertyLists &l) noexcept {
  std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
  ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
  ids.insert(ids.end(), l.vertex, l.vertex + l.kv_rp_gv_vrad_prop_count);
  ids.insert(ids.end(), l.mesh_point, l.mesh_point + l.kv_rp_gv_mprad_prop_count);
  for (KtNat32 id : {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS, KI_PROP_PRIM_PARENT, KI_PROP_VERT_NEXT, KI_PROP_VERT_NORMAL})
    ids.push_back(id);
  return KiContentsMatch(static_cast<KtNat32>(ids.size()), ids.data());
}

// One side of an element: its ends by their vertex numbers (lo < hi), the
// element's number and the side's slot, and whether it runs lo -> hi.
struct Side {
  KtNat32 lo, hi, element, slot;
  bool up;
  bool operator<(const Side &o) const noexcept {
    return lo != o.lo ? lo < o.lo : hi != o.hi ? hi < o.hi : element != o.element ? element < o.element : slot < o.slot;
  }
};

// The edges of all elements at once: sides sorted by their ends meet their
// twins beside them (the edge ring's own search is linear, which would make
// meshing quadratic). The first element along a pair makes the edge; one
// across it is its reverse element; one more the same way shares it.
void make_edges(KtRadiosityEntity *e, std::vector<Side> &sides, const std::vector<KtVert> &verts,
                const std::vector<KtPoly> &elements, const KtRadiosityOffsets &o) noexcept {
  // Bucketed by the lower end (linear), each bucket (a vertex's few sides) sorted on its own.
  std::vector<KtNat32> start(verts.size() + 1, 0);
  for (const Side &x : sides) ++start[x.lo + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<Side> sorted(sides.size());
  std::vector<KtNat32> at(start.begin(), start.end() - 1);
  for (const Side &x : sides) sorted[at[x.lo]++] = x;
  for (size_t v = 0; v < verts.size(); ++v) std::sort(sorted.begin() + start[v], sorted.begin() + start[v + 1]);
  sides.swap(sorted);
  KtRadiosityEdge *edge = nullptr;
  for (size_t i = 0; i < sides.size(); ++i) {
    const Side &x = sides[i];
    const KtPoly q = elements[x.element];
    if (i == 0 || x.lo != sides[i - 1].lo || x.hi != sides[i - 1].hi) {
      const KtVert a = verts[x.up ? x.lo : x.hi], b = verts[x.up ? x.hi : x.lo];
      KtNat32 match = 0;
      edge = kv_rp_create_edge(e, a, b, &match, 0);
      if (edge) edge->forward_element = q;
    } else if (edge && !edge->reverse_element && (edge->first_vertex == verts[x.lo]) != x.up) {
      edge->reverse_element = q;
    }
    if (KtRadiosityEdge **slots = kv_rp_field<KtRadiosityEdge *>(q, o.poly_edges)) slots[x.slot] = edge;
  }
  for (KtPoly q : elements)  // slot 3: the longest side, which the bisection follows
    if (KtRadiosityEdge **slots = kv_rp_field<KtRadiosityEdge *>(q, o.poly_edges); slots && slots[0] && slots[1] && slots[2])
      slots[3] = slots[kv_rp_longest_edge(slots, nullptr)];
}

// One element over three mesh vertices; null with the out-of-memory flag.
KtPoly make_element(KtRadiosityModuleState &s, KtRadiosityEntity *e, KtVert v[3], KtPoly &last) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  const KtRadiosityOffsets &o = m.offsets;
  const KtFloat *p[3];
  for (int k = 0; k < 3; ++k) p[k] = kv_rp_field<KtFloat>(v[k], o.vert_world);
  double a[3], b[3];
  for (int c = 0; c < 3; ++c) a[c] = double(p[1][c]) - p[0][c], b[c] = double(p[2][c]) - p[0][c];
  const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double twice = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(twice > 0)) return nullptr;  // degenerate: no element
  KtPoly q = KiPolygonCreate(e->mesh_primitive);
  if (!q) {
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  KtVref ring = nullptr;
  for (int k = 0; k < 3; ++k) {
    KtVref r = KiVertexReferenceCreate(v[k]);
    if (!r) {
      m.kv_ra_gv_mem_out = 1;
      break;
    }
    ring = ring ? KiVertexReferenceAppend(ring, r) : r;
    ++m.vref_count;
  }
  *kv_rp_field<KtVref>(q, o.poly_vrefs) = ring;
  KtFloat *plane = kv_rp_field<KtFloat>(q, o.poly_plane);
  for (int c = 0; c < 3; ++c) plane[c] = static_cast<KtFloat>(n[c] / twice);
  plane[3] = -(plane[0] * p[0][0] + plane[1] * p[0][1] + plane[2] * p[0][2]);
  *kv_rp_field<KtFloat>(q, o.poly_area) = static_cast<KtFloat>(twice / 2);
  if (KtFloat *centre = kv_rp_field<KtFloat>(q, o.poly_centre))
    for (int c = 0; c < 3; ++c) centre[c] = (p[0][c] + p[1][c] + p[2][c]) * 0.33333334f;
  KtDouble pos[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) pos[k][c] = p[k][c];
  KtDouble longest = 0;
  kv_rp_longest_side(pos, &longest);
  if (KtFloat *len = kv_rp_field<KtFloat>(q, o.poly_max_edge_len)) *len = static_cast<KtFloat>(longest);
  KtPoly *next = kv_rp_field<KtPoly>(q, o.poly_next);
  if (!last) {
    e->elements = q, *next = q;
  } else {
    KtPoly *after = kv_rp_field<KtPoly>(last, o.poly_next);
    *next = e->elements, *after = q;
  }
  last = q;
  ++s.element_count, ++e->element_count;
  s.surface_area += static_cast<KtFloat>(twice / 2);
  return q;
}

// True when a polygon has more than three corners: a fan from its first
// corner would leave a concave polygon or cover its holes.
bool wider_than_triangles(KtPrim p) noexcept {
  const KtPoly first = first_polygon(p);
  for (KtPoly q = first; q; q = next_polygon(p, q, first)) {
    KtData cell{};
    auto *ring = static_cast<KtVref *>(cell_of(KiPolygonGetProperty(p, q, KI_PROP_POLY_VREFS, &cell), cell));
    if (!ring || !*ring) continue;
    int n = 0;
    KtVref c = (*ring)->next;
    do ++n, c = c->next;
    while (c != (*ring)->next && n < 4);
    if (n > 3) return true;
  }
  return false;
}

// A new entity over an empty mesh primitive of the module's layout; null
// with the out-of-memory flag.
KtRadiosityEntity *new_entity(KtRadiosityModuleState &s, KtPrim source, KtMaterial material, KtFloat diffuse,
                              KtNat32 flags) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  const KtContents contents = mesh_contents(m.lists);
  KtPrim mesh = contents ? KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH) : nullptr;
  KtRadiosityEntity *e = mesh ? kv_rp_create_entity(source, mesh, flags) : nullptr;
  if (!e) {
    if (mesh) KiPrimitiveDestroy(mesh);
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  e->flags &= static_cast<KtNat16>(~KV_RP_ENT_SMOOTH);  // made from positions alone: its facets are its surface
  if (material) e->material = material;  // a caller's own choice over the entity's
  if (diffuse >= 0) {
    KtData cell{};
    if (auto *d = static_cast<KtFloat *>(cell_of(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell), cell)))
      *d = diffuse;
  }
  return e;
}

KtPoly *polygon_ring_slot(KtPrim mesh) noexcept {
  KtData pc{};
  return static_cast<KtPoly *>(cell_of(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &pc), pc));
}

// The entity's vertices' inverse face counts, its flags, and its place in the list.
void finish_entity(KtRadiosityMeshState &m, KtRadiosityEntity *e) noexcept {
  kv_rp_init_entity_vert_IFCs(e);
  e->flags |= e->elements ? KV_RP_ENT_MESHED | KV_RP_ENT_VISIBLE : KV_RP_ENT_VISIBLE;  // no element: cleaned out
  KtRadiosityEntity **tail = &m.entity_list;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
}

// The mesh vertices made for a source's vertices, numbered in first use.
struct VertexCopies {
  KtRadiosityEntity *e;
  KtPrim world;
  std::unordered_map<KtVert, KtNat32> made;
  std::vector<KtVert> verts;
  long long of(KtVert v) noexcept {
    if (auto it = made.find(v); it != made.end()) return it->second;
    KtData w{};
    const auto *at = static_cast<const KtFloat *>(cell_of(KiVertexGetProperty(world, v, KI_PROP_VERT_WORLD, &w), w));
    KtVert mv = at ? kv_ra_create_vert(e, at, nullptr) : nullptr;
    if (!mv) return -1;
    made.emplace(v, static_cast<KtNat32>(verts.size()));
    verts.push_back(mv);
    return static_cast<long long>(verts.size() - 1);
  }
};

// The corners of a source polygon from its first; false without a ring.
bool source_corners(KtPrim world, KtPoly q, std::vector<KtVert> &out) noexcept {
  KtData cell{};
  auto *ring = static_cast<KtVref *>(cell_of(KiPolygonGetProperty(world, q, KI_PROP_POLY_VREFS, &cell), cell));
  out.clear();
  if (!ring || !*ring) return false;
  KtVref c = (*ring)->next;
  do out.push_back(c->vertex), c = c->next;
  while (c != (*ring)->next);
  return true;
}

KtRadiosityEntity *mesh_triangles(KtRadiosityModuleState *s, KtPrim source, KtPrim world, KtMaterial material,
                                  KtFloat diffuse, KtNat32 flags) noexcept {
  KtRadiosityMeshState &m = s->mesh;
  KtRadiosityEntity *e = new_entity(*s, source, material, diffuse, flags);
  if (!e) return nullptr;
  const KtPoly first = first_polygon(world);
  size_t polygons = 0;
  for (KtPoly q = first; q; q = next_polygon(world, q, first)) ++polygons;
  VertexCopies copies{e, world, {}, {}};
  copies.made.reserve(polygons);
  KtPoly last = nullptr;
  std::vector<KtPoly> elements;
  std::vector<Side> sides;
  elements.reserve(polygons);
  sides.reserve(3 * polygons);
  std::vector<KtVert> ring;
  std::vector<long long> corners;
  const KtNat32 earlier = m.kv_ra_gv_mem_out;  // a failure of this entity's own stops it
  m.kv_ra_gv_mem_out = 0;
  for (KtPoly q = first; q && !m.kv_ra_gv_mem_out; q = next_polygon(world, q, first)) {
    if (!source_corners(world, q, ring)) continue;
    corners.clear();
    for (KtVert v : ring) corners.push_back(copies.of(v));
    for (size_t k = 1; k + 1 < corners.size(); ++k) {
      const long long t[3] = {corners[0], corners[k], corners[k + 1]};
      if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
      KtVert tv[3] = {copies.verts[t[0]], copies.verts[t[1]], copies.verts[t[2]]};
      KtPoly el = make_element(*s, e, tv, last);
      if (!el) continue;
      kv_rp_create_patch(e, el);
      const KtNat32 number = static_cast<KtNat32>(elements.size());
      elements.push_back(el);
      for (KtNat32 j = 0; j < 3; ++j) {
        const KtNat32 a = static_cast<KtNat32>(t[j]), b = static_cast<KtNat32>(t[(j + 1) % 3]);
        sides.push_back({std::min(a, b), std::max(a, b), number, j, a < b});
      }
    }
  }
  make_edges(e, sides, copies.verts, elements, m.offsets);
  m.kv_ra_gv_mem_out |= earlier;
  if (KtPoly *slot = polygon_ring_slot(e->mesh_primitive)) *slot = e->elements;
  finish_entity(m, e);
  return e;
}

// The plane of a copied polygon: the source's own when it has one (so the
// triangulator projects the outline as the source states it), else
// Newell's normal of its corners.
void copy_plane(KtPrim world, KtPoly from, KtPoly to, const std::vector<KtVert> &corners,
                const KtRadiosityOffsets &o) noexcept {
  KtFloat *plane = kv_rp_field<KtFloat>(to, o.poly_plane);
  if (!plane) return;
  KtData cell{};
  if (const auto *own =
          static_cast<const KtFloat *>(cell_of(KiPolygonGetProperty(world, from, KI_PROP_POLY_PLANE, &cell), cell))) {
    std::memcpy(plane, own, 4 * sizeof(KtFloat));
    return;
  }
  double n[3] = {0, 0, 0};
  for (size_t k = 0; k < corners.size(); ++k) {
    const KtFloat *a = kv_rp_field<KtFloat>(corners[k], o.vert_world);
    const KtFloat *b = kv_rp_field<KtFloat>(corners[(k + 1) % corners.size()], o.vert_world);
    n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
    n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
    n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const KtFloat *p0 = kv_rp_field<KtFloat>(corners[0], o.vert_world);
  for (int i = 0; i < 3; ++i) plane[i] = l > 0 ? static_cast<KtFloat>(n[i] / l) : 0;
  plane[3] = -(plane[0] * p0[0] + plane[1] * p0[1] + plane[2] * p0[2]);
}

// The source's polygons as polygons of the entity's mesh primitive, in
// ring order; false when a record cannot be made.
bool copy_polygons(KtRadiosityMeshState &m, KtRadiosityEntity *e, KtPrim world) noexcept {
  const KtRadiosityOffsets &o = m.offsets;
  const KtPrim mesh = e->mesh_primitive;
  VertexCopies copies{e, world, {}, {}};
  std::vector<KtVert> ring, mine;
  KtPoly head = nullptr, last = nullptr;
  const KtPoly first = first_polygon(world);
  for (KtPoly q = first; q; q = next_polygon(world, q, first)) {
    if (!source_corners(world, q, ring) || ring.size() < 3) continue;
    mine.clear();
    for (KtVert v : ring) {
      const long long at = copies.of(v);
      if (at < 0) return false;
      mine.push_back(copies.verts[at]);
    }
    KtPoly p = KiPolygonCreate(mesh);
    if (!p) return m.kv_ra_gv_mem_out = 1, false;
    KtVref corners = nullptr;
    for (KtVert v : mine) {
      KtVref r = KiVertexReferenceCreate(v);
      if (!r) {
        if (corners) KiVertexReferenceDestroy(mesh, corners, 0);
        KiPolygonDestroy(mesh, p);
        return m.kv_ra_gv_mem_out = 1, false;
      }
      corners = corners ? KiVertexReferenceAppend(corners, r) : r;
      ++m.vref_count;
    }
    *kv_rp_field<KtVref>(p, o.poly_vrefs) = corners;
    copy_plane(world, q, p, mine, o);
    KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
    if (!last) head = p, *next = p;
    else *next = head, *kv_rp_field<KtPoly>(last, o.poly_next) = p;
    last = p;
  }
  KtPoly *slot = polygon_ring_slot(mesh);
  if (!slot) return false;
  *slot = head;
  return head != nullptr;
}

// Criteria of one meshing refinement.
struct Criterion {
  KiMeshingCriterion n;
  KtData value;
};

KtStatus add_refinement(_gref **list, std::initializer_list<Criterion> criteria) noexcept {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  for (Criterion c : criteria)
    if (const KtStatus st = KiMeshingRefinementSetCriterion(r, c.n, &c.value)) {
      KiMeshingRefinementDestroy(r);
      return st;
    }
  _gref *g = KiGenericReferenceCreate(r);
  if (!g) {
    KiMeshingRefinementDestroy(r);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *list = KiGenericReferenceAppend(*list, g);
  return KI_STATUS_OK;
}

void destroy_refinement(void *r) { KiMeshingRefinementDestroy(static_cast<KtMeshingRefinement *>(r)); }

KtNat32 mesh_bits(const KtRadiosityRefinement *r) noexcept { return (r->bits & KV_RP_MESH_BITS) >> 2; }
KtNat32 swap_mode(const KtRadiosityRefinement *r) noexcept {
  return (r->bits & KV_RP_KEEP_EDGES) ? KI_EDGE_SWAP_NEW : KI_EDGE_SWAP_ALL;
}
KtData set_cell(KtMeshingCallBacks *set) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, set); }

// Refinement C: the patches as triangulated, no further split.
KtStatus plain_patches(const KtRadiosityRefinement *r, KtMeshingCallBacks *patches, _gref **list) noexcept {
  return add_refinement(list, {{KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(0)},
                               {KI_MESHING_CRITERION_METHOD, kv_cell_enum(0)},
                               {KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(swap_mode(r))},
                               {KI_MESHING_CRITERION_CALL_BACKS, set_cell(patches)}});
}

// Refinements A and B, or C, of an entity.
KtStatus patch_meshrefs(const KtRadiosityEntity *e, const KtRadiosityRefinement *r, KtNat32 pass,
                        KtMeshingCallBacks *patches, _gref **list) noexcept {
  const bool shoots = !(e->flags & KV_RP_ENT_NO_BOUNCE);
  const KtNat32 bits = mesh_bits(r);
  bool added = false;
  if (shoots && (bits & 0x1) && pass < 3) {
    const KtStatus st =
        add_refinement(list, {{KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(0)},
                              {KI_MESHING_CRITERION_METHOD, kv_cell_enum(KI_TRIANGULATE_TO_LENGTH)},
                              {KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(swap_mode(r))},
                              {KI_MESHING_CRITERION_EDGE_LENGTH, kv_cell_double(kv_rp_ref_get_max_edge_len(r))},
                              {KI_MESHING_CRITERION_CALL_BACKS, set_cell(patches)}});
    if (st) return st;
    added = true;
  }
  if (shoots && (bits & 0x2) && pass <= 3) {
    const KtStatus st = add_refinement(list, {{KI_MESHING_CRITERION_RENUMBER, kv_cell_boolean(0)},
                                              {KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(0)},
                                              {KI_MESHING_CRITERION_METHOD, kv_cell_enum(KI_TRIANGULATE_TO_COUNT)},
                                              {KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(swap_mode(r))},
                                              {KI_MESHING_CRITERION_POLYGON_COUNT, kv_cell_nat32(r->num_pats)},
                                              {KI_MESHING_CRITERION_CALL_BACKS, set_cell(patches)}});
    if (st) return st;
    added = true;
  }
  return added || pass >= 4 ? KI_STATUS_OK : plain_patches(r, patches, list);
}

constexpr KtInt32 kMsgMeshingFailed = 1318;  // a triangulation failed (the mesh primitive)

// False when the triangulation failed: diagnostic 1318, the entity left unmeshed.
bool triangulate_entity(KtRadiosityEntity *e, _gref *list) noexcept {
  KvRpEdgeIndexScope index(e);
  if (!list || !KI_FAILED(rp_facet_geops_meshing(e->mesh_primitive, list))) return true;
  kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgMeshingFailed, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->mesh_primitive)});
  e->flags &= static_cast<KtNat16>(~KV_RP_ENT_MESHED);
  return false;
}

// Polygons of more than three corners: copied and triangulated on the
// entity's own primitive through the patch call-backs, one patch per
// triangle. A mesh the triangulator gives up on is discarded whole.
KtRadiosityEntity *mesh_polygons(KtRadiosityModuleState *s, KtPrim source, KtPrim world, KtMaterial material,
                                 KtFloat diffuse, KtNat32 flags) noexcept {
  KtRadiosityMeshState &m = s->mesh;
  KtRadiosityEntity *e = new_entity(*s, source, material, diffuse, flags);
  if (!e) return nullptr;
  KtRadiosityEntity *const was = m.current_entity;
  m.current_entity = e;
  const KtNat32 elements_before = s->element_count;
  const KtFloat area_before = s->surface_area;
  KvRpMeshingSets sets{};
  _gref *list = nullptr;
  bool ok = copy_polygons(m, e, world) && kv_rp_ref_merge(e, nullptr, 0) == KI_STATUS_OK &&
            kv_rp_make_meshing_sets(sets) == KI_STATUS_OK &&
            plain_patches(s->effective_refinement, sets.set[s->mesh_points ? 0 : 1], &list) == KI_STATUS_OK;
  if (ok) {
    KvRpEdgeIndexScope index(e);
    ok = !KI_FAILED(rp_facet_geops_meshing(e->mesh_primitive, list));
  }
  else if (list) KiGenericReferenceDestroy(list, destroy_refinement);
  kv_rp_destroy_meshing_sets(sets);
  m.current_entity = was;
  kv_ra_prim_get_offset(&m, e->mesh_primitive);
  if (!ok) {  // the triangles made so far go with it
    const KtPrim mesh = e->mesh_primitive;
    kv_rp_deallocate_entity(e);
    KiPrimitiveDestroy(mesh);
    s->element_count = elements_before, s->surface_area = area_before;
    return nullptr;
  }
  if (KtPoly *slot = polygon_ring_slot(e->mesh_primitive)) e->elements = *slot;
  finish_entity(m, e);
  return e;
}

}  // namespace

extern "C" KI_API KtRadiosityEntity *kv_rp_mesh_entity(KtPrim source, KtPrim world, KtMaterial material,
                                                      KtFloat diffuse, KtNat32 flags) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !source) return nullptr;
  if (!world) world = source;
  return (wider_than_triangles(world) ? mesh_polygons : mesh_triangles)(s, source, world, material, diffuse, flags);
}

extern "C" KI_API KtStatus rp_grow_elt_meshrefs(const KtRadiosityRefinement *r, KtNat32 pass,
                                                KtMeshingCallBacks *elements, _gref **list) noexcept {
  if (!r || !list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 bits = mesh_bits(r);
  bool by_length = false;
  if ((bits & 0x4) && pass <= 4) {
    const KtStatus st =
        add_refinement(list, {{KI_MESHING_CRITERION_RENUMBER, kv_cell_boolean(1)},
                              {KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(0)},
                              {KI_MESHING_CRITERION_METHOD, kv_cell_enum(KI_TRIANGULATE_TO_LENGTH)},
                              {KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(KI_EDGE_SWAP_NEW)},
                              {KI_MESHING_CRITERION_EDGE_LENGTH, kv_cell_double(kv_rp_ref_get_max_elt_edge_len(r))},
                              {KI_MESHING_CRITERION_CALL_BACKS, set_cell(elements)}});
    if (st) return st;
    by_length = true;
  }
  if ((bits & 0x8) && pass <= 5)
    return add_refinement(list, {{KI_MESHING_CRITERION_RENUMBER, kv_cell_boolean(by_length ? 0 : 1)},
                                 {KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(0)},
                                 {KI_MESHING_CRITERION_METHOD, kv_cell_enum(KI_TRIANGULATE_TO_COUNT)},
                                 {KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(KI_EDGE_SWAP_NEW)},
                                 {KI_MESHING_CRITERION_POLYGON_COUNT, kv_cell_nat32(r->init_elts)},
                                 {KI_MESHING_CRITERION_CALL_BACKS, set_cell(elements)}});
  return KI_STATUS_OK;
}

// One refinement is attached for one triangulation and the primitive's
// own put back after (as a copy: attaching ours may free the only hold).
extern "C" KI_API KtStatus rp_facet_geops_meshing(KtPrim mesh, _gref *list) noexcept {
  if (!mesh || !list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus st;
  if (list->next == list) {
    KtMeshingRefinement *own = KiPrimitiveGetMeshingRefinement(mesh);
    KtMeshingRefinement *kept = own ? KiMeshingRefinementCopy(own) : nullptr;
    st = own && !kept ? KI_STATUS_FATAL_NO_MEMORY
                      : KiPrimitiveSetMeshingRefinement(mesh, static_cast<KtMeshingRefinement *>(list->item));
    if (!st) st = KiPrimitiveTriangulate(mesh, KI_TRIANGULATE_BY_METHOD);
    if (!own || kept) {
      const KtStatus back = KiPrimitiveSetMeshingRefinement(mesh, kept);
      if (!KI_FAILED(st)) st |= back;
    }
    if (kept) KiMeshingRefinementDestroy(kept);
  } else {
    st = KiPrimitiveHierarchicalTriangulate(mesh, list);
  }
  KiGenericReferenceDestroy(list, destroy_refinement);
  return st;
}

extern "C" KI_API KtStatus rp_enti_init_mesh(KtRadiosityEntity *entity, KtBoolean view_dependent,
                                             KvRpMeshingSets *sets, KtNat32 pass) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive || !sets) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  KtMeshingCallBacks *patches = sets->set[s->mesh_points ? 0 : 1], *elements = sets->set[s->mesh_points ? 2 : 3];
  const KtPrim mesh = entity->mesh_primitive;
  if (const KtStatus st = kv_ra_prim_get_offset(&m, mesh)) return st;
  if (const KtStatus st = kv_rp_ref_merge(entity, nullptr, 0)) return st;
  const KtRadiosityRefinement *r = s->effective_refinement;
  m.current_entity = entity;
  kv_rp_entity_visibility(entity, view_dependent);
  KtPoly *ring = polygon_ring_slot(mesh);
  if ((r->bits & KV_RP_KEEP_EDGES) && !mesh_bits(r) && (KiPrimitiveGetFlags(mesh) & KI_PRIM_FLAG_TRIANGULATED)) {
    KtStatus st = KI_STATUS_OK;  // already triangles: each becomes a patch as it is
    KvRpEdgeIndexScope index(entity);
    for (KtPoly p = ring ? *ring : nullptr, first = p; p;) {
      st |= patches->tri_properties(mesh, p);
      p = *kv_rp_field<KtPoly>(p, m.offsets.poly_next);
      if (p == first) break;
    }
    if (st) return st;
  } else {
    const bool visible = entity->flags & KV_RP_ENT_VISIBLE;
    _gref *list = nullptr;
    KtStatus st = patch_meshrefs(entity, r, pass, patches, &list);
    if (!st && visible) st = rp_grow_elt_meshrefs(r, pass, elements, &list);
    if (st) {
      if (list) KiGenericReferenceDestroy(list, destroy_refinement);
      return st;
    }
    if (!triangulate_entity(entity, list)) return KI_STATUS_OK;
    if (!visible && (entity->flags & KV_RP_ENT_VISIBLE)) {  // a split made a visible vertex
      list = nullptr;
      if (const KtStatus g = rp_grow_elt_meshrefs(r, pass, elements, &list)) return g;
      if (!triangulate_entity(entity, list)) return KI_STATUS_OK;
    }
  }
  entity->flags |= KV_RP_ENT_MESHED;
  entity->elements = ring ? *ring : nullptr;
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_reset_surfaces(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_rp_drop_light_table(*s);
  KtRadiosityMeshState &m = s->mesh;
  if (kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) {
    for (KtRadiosityEntity *e = m.entity_list; e; e = e->next)
      for (KtRadiosityPatch *p = e->patches; p; p = p->next) p->unshot[0] = p->unshot[1] = p->unshot[2] = 0;
    m.current_entity = nullptr;
    return KI_STATUS_OK;
  }
  if (!m.entities) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtRadiosityEntity *e = m.entity_list; e;) {
    KtRadiosityEntity *next = e->next;
    const KtPrim mesh = e->mesh_primitive;
    status |= kv_rp_deallocate_entity(e);
    if (mesh) status |= KiPrimitiveDestroy(mesh);  // the module's own copy, with its records
    e = next;
  }
  m.entity_list = m.current_entity = nullptr;
  m.kv_ra_gv_mem_out = 0;  // it spoke of the records just freed
  m.offsets.contents = nullptr;  // the layout may be made anew at another place
  s->element_count = 0, s->surface_area = 0;
  return status;
}

// The edges of an entity whose elements stand but whose edges do not (a
// restored mesh: the file keeps no addresses), as the meshing makes them.
extern "C" KI_API KtStatus kv_rp_make_entity_edges(KtRadiosityEntity *e) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !e || !e->mesh_primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  if (kv_ra_prim_get_offset(&m, e->mesh_primitive) != KI_STATUS_OK) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = m.offsets;
  std::unordered_map<KtVert, KtNat32> number;
  std::vector<KtVert> verts;
  std::vector<KtPoly> elements;
  std::vector<Side> sides;
  for (KtPoly p = e->elements; p;) {
    KtVref *ring = kv_rp_field<KtVref>(p, o.poly_vrefs);
    if (!ring || !*ring) return KI_STATUS_ERROR_BAD_ARGUMENT;
    KtNat32 t[3];
    KtVref c = (*ring)->next;
    for (int k = 0; k < 3; ++k, c = c->next) {
      auto [it, fresh] = number.emplace(c->vertex, static_cast<KtNat32>(verts.size()));
      if (fresh) verts.push_back(c->vertex);
      t[k] = it->second;
    }
    const KtNat32 at = static_cast<KtNat32>(elements.size());
    elements.push_back(p);
    for (KtNat32 j = 0; j < 3; ++j) sides.push_back({std::min(t[j], t[(j + 1) % 3]), std::max(t[j], t[(j + 1) % 3]), at, j,
                                                   t[j] < t[(j + 1) % 3]});
    KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
    p = next && *next != e->elements ? *next : nullptr;
  }
  make_edges(e, sides, verts, elements, o);
  return m.kv_ra_gv_mem_out ? KI_STATUS_FATAL_NO_MEMORY : KI_STATUS_OK;
}

namespace {

// The end of initial meshing: pass 6, done, built; the progress ended; the
// entities that failed removed (counted over the whole list, so that those
// of a call before an interrupt go too); the sets destroyed.
KtStatus end_meshing(KtRadiosityModuleState &s, KtRadiosityProgressEntry **node, KvRpMeshingSets *sets) noexcept {
  s.meshing_pass = 6, s.meshing_done = 100, s.state = 2;
  KtNat32 failed = 0;
  for (const KtRadiosityEntity *e = s.mesh.entity_list; e; e = e->next) failed += !(e->flags & KV_RP_ENT_MESHED);
  KtStatus st;
  if (node && *node) st = kv_rp_prgrs_end(1, 0), *node = (*node)->next;
  else st = kv_rp_prgrs_end(1, 1);
  if (failed) st |= kv_rp_clean_bad_entities(failed);
  if (sets) kv_rp_destroy_meshing_sets(*sets);
  return st;
}

}  // namespace

// An entity already meshed (one of kv_rp_mesh_entity's) is not meshed
// again: its records would be made twice.
extern "C" KI_API KtStatus kv_rp_initial_meshing(KtRadiosityProgressEntry **node) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  const bool given = node && *node;
  KtStatus st = given ? kv_rp_prgrs_begin(1, 0) | kv_rp_prgrs_weight(1, (*node)->weight) : kv_rp_prgrs_begin(1, 1);
  if (KI_FAILED(st)) return st;
  KtRadiosityEntity *start = m.entity_list;
  KtNat32 pass = 1;
  if (auto *pending = static_cast<KtRadiosityEntity *>(s->pending_entity)) {
    s->pending_entity = nullptr;
    pass = s->meshing_pass;
    start = pending->next;
    if (!start) {
      if (pass < 2) return end_meshing(*s, node, nullptr);
      s->meshing_pass = ++pass;
      if (pass == 6) return end_meshing(*s, node, nullptr);
      start = m.entity_list;
    }
  } else {
    s->meshing_done = 0, s->meshing_pass = 1;
  }
  if (s->view_dependent && KI_FAILED(st = kv_rp_view_dependence())) return st;
  KvRpMeshingSets sets{};
  if (kv_rp_make_meshing_sets(sets)) return KI_STATUS_FATAL_NO_MEMORY;
  const KtNat32 count = m.entity_count ? m.entity_count : 1;
  KtNat32 checked = s->element_count;
  // One entity by a pass; then, when enough elements were made, the
  // interrupt check (exactly 64 in the later passes).
  auto one = [&](KtRadiosityEntity *e, KtNat32 p, KtNat32 position, KtFloat done) -> KtStatus {
    if (!(e->flags & KV_RP_ENT_MESHED))
      if (const KtStatus r = rp_enti_init_mesh(e, s->view_dependent, &sets, p)) return r;
    if (pass == 1) kv_rp_progress(1, 100.0 * position / count, s->progress_offset, given ? 0 : 1);
    if (s->element_count - checked <= s->interrupt_interval) return KI_STATUS_OK;
    checked = s->element_count;
    s->meshing_done = done;
    const KtStatus i = kv_rp_check_interrupt();
    if (pass == 1 ? (i & KV_RP_INTERRUPTED) != 0 : i == KV_RP_INTERRUPTED) s->pending_entity = e;
    return i;
  };
  KtNat32 position = 0;
  bool reached = false;  // the resume point
  for (KtRadiosityEntity *e = m.entity_list; e; e = e->next) {
    ++position;
    reached = reached || e == start;
    const bool before = !reached;
    if (before && (pass == 1 || pass > 4)) continue;
    const KtNat32 p = before ? pass + 1 : pass;
    const KtFloat done = pass == 1 ? 100.0f * position / count : 20.0f * (p - 1) + 20.0f * position / count;
    if (const KtStatus r = one(e, p, position, done)) {
      kv_rp_destroy_meshing_sets(sets);
      return r;
    }
  }
  return end_meshing(*s, node, &sets);
}
