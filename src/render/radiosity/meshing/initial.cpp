/*
** Initial meshing without adaptive refinement: every polygon of an
** entity's source primitive becomes triangles (through the triangulator
** when any has more than three corners), each one element and one patch
** of the entity's own mesh
** primitive, with its area, plane, centre, longest side, edges and the
** vertices' inverse face counts. Source corners shared by polygons stay
** shared. Module thread only.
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
#include "render/radiosity/module/radiosity_private.h"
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

KtRadiosityEntity *mesh_triangles(KtRadiosityModuleState *s, KtPrim source, KtPrim world, KtMaterial material,
                                  KtFloat diffuse, KtNat32 flags) noexcept;

}  // namespace

// Polygons of more than three corners are cut by the triangulator first, on
// a copy the entity keeps nothing of but positions.
extern "C" KI_API KtRadiosityEntity *kv_rp_mesh_entity(KtPrim source, KtPrim world, KtMaterial material,
                                                      KtFloat diffuse, KtNat32 flags) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !source) return nullptr;
  if (!world) world = source;
  if (!wider_than_triangles(world)) return mesh_triangles(s, source, world, material, diffuse, flags);
  KtPrim cut = KiPrimitiveCopy(world, nullptr);
  if (!cut || KI_FAILED(KiPrimitiveTriangulate(cut, KI_TRIANGULATE_ONLY))) {
    if (cut) KiPrimitiveDestroy(cut);
    else s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  KtRadiosityEntity *e = mesh_triangles(s, source, cut, material, diffuse, flags);
  KiPrimitiveDestroy(cut);
  return e;
}

namespace {

KtRadiosityEntity *mesh_triangles(KtRadiosityModuleState *s, KtPrim source, KtPrim world, KtMaterial material,
                                  KtFloat diffuse, KtNat32 flags) noexcept {
  KtRadiosityMeshState &m = s->mesh;
  const KtContents contents = mesh_contents(m.lists);
  KtPrim mesh = contents ? KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH) : nullptr;
  KtRadiosityEntity *e = mesh ? kv_rp_create_entity(source, mesh, flags) : nullptr;
  if (!e) {
    if (mesh) KiPrimitiveDestroy(mesh);
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  if (material) e->material = material;  // a caller's own choice over the entity's
  if (diffuse >= 0) {
    KtData cell{};
    if (auto *d = static_cast<KtFloat *>(cell_of(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell), cell)))
      *d = diffuse;
  }
  const KtPoly first = first_polygon(world);
  size_t polygons = 0;
  for (KtPoly q = first; q; q = next_polygon(world, q, first)) ++polygons;
  std::unordered_map<KtVert, KtNat32> made;  // source vertex -> its number among the mesh vertices
  made.reserve(polygons);
  std::vector<KtVert> verts;  // mesh vertices by number
  auto vertex_of = [&](KtVert v) -> long long {
    if (auto it = made.find(v); it != made.end()) return it->second;
    KtData w{};
    const auto *at = static_cast<const KtFloat *>(cell_of(KiVertexGetProperty(world, v, KI_PROP_VERT_WORLD, &w), w));
    KtVert mv = at ? kv_ra_create_vert(e, at, nullptr) : nullptr;
    if (!mv) return -1;
    made.emplace(v, static_cast<KtNat32>(verts.size()));
    verts.push_back(mv);
    return static_cast<long long>(verts.size() - 1);
  };
  KtPoly last = nullptr;
  std::vector<KtPoly> elements;
  std::vector<Side> sides;
  elements.reserve(polygons);
  sides.reserve(3 * polygons);
  std::vector<long long> corners;
  for (KtPoly q = first; q && !m.kv_ra_gv_mem_out; q = next_polygon(world, q, first)) {
    KtData cell{};
    auto *ring = static_cast<KtVref *>(cell_of(KiPolygonGetProperty(world, q, KI_PROP_POLY_VREFS, &cell), cell));
    if (!ring || !*ring) continue;
    corners.clear();
    KtVref c = (*ring)->next;
    do {
      corners.push_back(vertex_of(c->vertex));
      c = c->next;
    } while (c != (*ring)->next);
    for (size_t k = 1; k + 1 < corners.size(); ++k) {
      const long long t[3] = {corners[0], corners[k], corners[k + 1]};
      if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
      KtVert tv[3] = {verts[t[0]], verts[t[1]], verts[t[2]]};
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
  make_edges(e, sides, verts, elements, m.offsets);
  if (KtPoly *slot = [&]() -> KtPoly * {
        KtData pc{};
        return static_cast<KtPoly *>(cell_of(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &pc), pc));
      }())
    *slot = e->elements;
  kv_rp_init_entity_vert_IFCs(e);
  e->flags |= e->elements ? KV_RP_ENT_MESHED | KV_RP_ENT_VISIBLE : KV_RP_ENT_VISIBLE;  // no element: cleaned out
  KtRadiosityEntity **tail = &m.entity_list;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return e;
}

}  // namespace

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
