/*
** The radiosity mesh records: the edge, patch and entity stores, the edge
** ring of an entity, the longest-side rule, inverse face counts, the
** triangle-box test and the mesh-point table.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/radiosity_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

// The handle doubles as the initialised flag: a store that already exists is refused instead of
// replaced, so a second init cannot lose the records of the first.
KtStatus mesh_list_make(KtFreeList &list, KtNat32 id, KtNat32 size) noexcept {
  if (list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  list = KiFreeListCreate(id, size);
  return list ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}
// Nulling the handle lets mesh_list_make accept it again and makes a second drop report a bad
// argument.
KtStatus mesh_list_drop(KtFreeList &list) noexcept {
  if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiFreeListDestroy(list);
  list = nullptr;
  return KI_STATUS_OK;
}
// Only these two kinds clear the counts, bounds and sums. kv_rp_reset_mesh uses a wider test and
// restores its settings for every kind except the one that keeps the mesh.
bool mesh_discarded_by(KtNat32 kind) noexcept {
  return kind == KI_EXECUTE_RADIOSITY_RESET || kind == KI_EXECUTE_RADIOSITY_RESET_SOFT;
}

}  // namespace

// Points into the module state, so the caller never frees it; null while there is no module state.
extern "C" KI_API KtRadiosityMeshState *kv_rp_mesh_state() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s ? &s->mesh : nullptr;
}

KtStatus kv_rp_init_edge(KtRadiosityMeshState &m) noexcept {
  const KtStatus status = mesh_list_make(m.edges, KI_FREE_LIST_RADIOSITY_EDGES, sizeof(KtRadiosityEdge));
  // Cleared only on success, so a refused second init leaves the count of the live store alone.
  if (status == KI_STATUS_OK) m.edge_count = 0;
  return status;
}
KtStatus kv_rp_term_edge(KtRadiosityMeshState &m) noexcept {
  const KtStatus status = mesh_list_drop(m.edges);
  if (status == KI_STATUS_OK) m.edge_count = 0;
  return status;
}
KtStatus kv_rp_reset_edge(KtRadiosityMeshState &m, KtNat32 kind) noexcept {
  if (mesh_discarded_by(kind)) m.edge_count = 0;
  return KI_STATUS_OK;
}
KtStatus kv_rp_edge_purge(KtRadiosityMeshState &m) noexcept {
  return m.edges ? KiFreeListPurge(m.edges) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_rp_init_patches(KtRadiosityModuleState &s) noexcept {
  const KtStatus status = mesh_list_make(s.mesh.patches, KI_FREE_LIST_RADIOSITY_PATCHES, sizeof(KtRadiosityPatch));
  if (status == KI_STATUS_OK) s.patch_count = s.bouncing_patch_count = s.bounds_active = 0, s.bounds = KtBounds{};
  return status;
}
KtStatus kv_rp_term_patches(KtRadiosityModuleState &s) noexcept {
  const KtStatus status = mesh_list_drop(s.mesh.patches);
  if (status == KI_STATUS_OK) s.patch_count = s.bouncing_patch_count = s.bounds_active = 0, s.bounds = KtBounds{};
  return status;
}
KtStatus kv_rp_reset_patches(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  if (mesh_discarded_by(kind)) s.bounds_active = 0, s.bounds = KtBounds{};
  return KI_STATUS_OK;
}
KtStatus kv_rp_patch_purge(KtRadiosityMeshState &m) noexcept {
  return m.patches ? KiFreeListPurge(m.patches) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

// Elements are the mesh primitives' polygon records: the store is their count.
KtStatus kv_rp_init_poly(KtRadiosityModuleState &s) noexcept {
  // There is no store to make or free here, so init, term and the discarding resets all come down
  // to this one assignment.
  s.element_count = 0;
  return KI_STATUS_OK;
}
KtStatus kv_rp_term_poly(KtRadiosityModuleState &s) noexcept { return kv_rp_init_poly(s); }
KtStatus kv_rp_reset_poly(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  return mesh_discarded_by(kind) ? kv_rp_init_poly(s) : KI_STATUS_OK;
}

// The entity the meshing call-backs work on, and the sums they keep.
KtStatus kv_ra_init_facet(KtRadiosityMeshState &m) noexcept {
  // This part has no handle whose null could show its state, so a flag of its own catches a double
  // init or a term without init.
  if (m.facets_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  m.facets_initialised = true, m.current_entity = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_ra_term_facet(KtRadiosityMeshState &m) noexcept {
  if (!m.facets_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  m.facets_initialised = false, m.current_entity = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_ra_reset_facet(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  // The entity pointer is cleared with the sums, so the next meshing run does not start from an
  // entity of the mesh being discarded.
  if (mesh_discarded_by(kind)) s.surface_area = s.initial_unshot = s.refine_threshold = 0, s.mesh.current_entity = nullptr;
  return KI_STATUS_OK;
}

// The meshing settings a run starts from; a reset that keeps the mesh keeps them.
KtStatus kv_rp_init_mesh(KtRadiosityModuleState &s) noexcept {
  s.refine_factor = 0, s.primary_iterations = 0, s.sources_per_step = 1, s.mesh_points = KI_FALSE;
  s.meshing_pass = 0, s.meshing_done = 0, s.interrupt_interval = 1000;
  return KI_STATUS_OK;
}
KtStatus kv_rp_term_mesh(KtRadiosityModuleState &s) noexcept { return kv_rp_init_mesh(s); }
KtStatus kv_rp_reset_mesh(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  return kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH ? KI_STATUS_OK : kv_rp_init_mesh(s);
}

// The entity store and list; the scene box goes with them.
KtStatus kv_ra_init_surfaces(KtRadiosityModuleState &s) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  const KtStatus status = mesh_list_make(m.entities, KI_FREE_LIST_RADIOSITY_ENTITIES, sizeof(KtRadiosityEntity));
  m.entity_list = nullptr, m.entity_count = 0, s.scene_box_valid = 0;
  return status;
}
KtStatus kv_ra_term_surfaces(KtRadiosityModuleState &s) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  // Each entity owns its extra_poly_props block, which destroying the entity store would not free.
  // The walk reads the records themselves, so it has to finish before the store is dropped.
  for (KtRadiosityEntity *e = m.entity_list; e; e = e->next) {
    KiDeallocate(e->extra_poly_props);
    e->extra_poly_props = nullptr, e->extra_poly_prop_count = 0;
  }
  const KtStatus status = m.entities ? mesh_list_drop(m.entities) : KI_STATUS_ERROR_BAD_ARGUMENT;
  m.entity_list = nullptr, m.entity_count = 0, s.scene_box_valid = 0;
  return status;
}

// Stops at the first step that fails and returns its status, leaving the earlier stores in place.
// Undoing them is left to kv_rp_term_mesh_stores.
KtStatus kv_rp_init_mesh_stores(KtRadiosityModuleState &s) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  // Index 0 is a real mesh point, so -1 stands for none made yet. It is set before any step can
  // fail.
  m.accumulator_last = -1;
  KtStatus status = kv_rp_init_patches(s);
  if (status == KI_STATUS_OK) status = kv_ra_init_surfaces(s);
  if (status == KI_STATUS_OK) status = kv_ra_init_vertices(m);
  if (status == KI_STATUS_OK) status = kv_rp_init_edge(m);
  if (status == KI_STATUS_OK) status = kv_rp_init_poly(s);
  if (status == KI_STATUS_OK) status = kv_ra_init_performance(m);
  if (status == KI_STATUS_OK) status = kv_ra_init_properties(m);
  if (status == KI_STATUS_OK) status = kv_rp_init_mesh(s);
  if (status == KI_STATUS_OK) status = kv_ra_init_facet(m);
  if (status == KI_STATUS_OK) status = kv_rp_init_riva(m);
  return status;
}

// The handle and flag tests let patches, entities, edges, properties, facets and riva be missing,
// as they are after an init that stopped part-way. The statuses are dropped, so one failing step
// does not hold up the rest.
void kv_rp_term_mesh_stores(KtRadiosityModuleState &s) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  if (m.patches) kv_rp_term_patches(s);
  kv_ra_term_performance(m);
  kv_ra_term_vertices(m);
  if (m.entities) kv_ra_term_surfaces(s);
  if (m.edges) kv_rp_term_edge(m);
  kv_rp_term_poly(s);
  if (m.properties_initialised) kv_ra_term_properties(m);
  kv_rp_term_mesh(s);
  if (m.facets_initialised) kv_ra_term_facet(m);
  // Either pointer is enough, so a half-made pair is still ended.
  if (m.lspp || m.dcedges) kv_rp_term_riva(m);
  KiDeallocate(m.accumulator);
  // The three fields change together: kv_rp_mp_new_index trusts the capacity to describe the
  // block.
  m.accumulator = nullptr, m.accumulator_capacity = 0, m.accumulator_last = -1;
}

// Only the vertex reset's status is handed back. The performance reset takes no kind and so runs
// for every reset.
KtStatus kv_rp_reset_mesh_stores(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  kv_rp_reset_patches(s, kind);
  kv_ra_reset_performance(m);
  KtStatus status = kv_ra_reset_vertices(s, kind);
  kv_rp_reset_poly(s, kind);
  kv_rp_reset_edge(m, kind);
  kv_ra_reset_properties(m, kind);
  kv_rp_reset_mesh(s, kind);
  kv_ra_reset_facet(s, kind);
  if (m.lspp) kv_rp_reset_riva(m);
  return status;
}

// An entity's edges form a circular, singly linked ring. entity->edges is the newest edge and its
// next is the oldest, so both ends are reached without a second pointer. With search set, an edge
// already joining the two vertices is returned instead of a new one; without it, duplicates are
// allowed.
extern "C" KI_API KtRadiosityEdge *kv_rp_create_edge(KtRadiosityEntity *entity, KtVert start, KtVert end,
                                                     KtNat32 *match, KtNat32 search) noexcept {
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!entity || !m || !m->edges) return nullptr;
  if (search && entity->edges) {
    // Stepping before comparing starts at the oldest edge and ends at the newest, visiting each
    // once. A ring of one works too, as its edge is its own next.
    KtRadiosityEdge *e = entity->edges;
    do {
      e = e->next;
      // The code tells the direction as well as the match: for a stored edge from a to b, asking
      // for a, b gives 1 and asking for b, a gives 3.
      const KtNat32 code = e->first_vertex == start && e->second_vertex == end   ? 1
                           : e->first_vertex == end && e->second_vertex == start ? 3
                                                                                 : 0;
      if (code) {
        if (match) *match = code;
        return e;
      }
    } while (e != entity->edges);
  }
  auto *e = static_cast<KtRadiosityEdge *>(KiFreeListAllocate(m->edges));
  if (!e) {
    // The shortage is also noted in the mesh state, the same flag kv_rp_mp_new_index raises. match
    // is left unwritten on this path.
    m->kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  *e = KtRadiosityEdge{nullptr, nullptr, start, end, nullptr};
  // Appends after the newest edge. With A, B in the ring and entity->edges at B, adding C sets C's
  // next to A, B's next to C and entity->edges to C, so the order stays A, B, C.
  if (entity->edges) {
    e->next = entity->edges->next;
    entity->edges->next = e;
  } else {
    e->next = e;
  }
  entity->edges = e;
  ++m->edge_count;
  // 0 marks a newly made edge, against 1 or 3 for a found one.
  if (match) *match = 0;
  return e;
}

// With keep set the ring is untouched and the status is KV_RP_EDGES_KEPT, not OK, so a caller can
// tell the two outcomes apart. An entity without edges is not an error. edge_count is not lowered
// here.
extern "C" KI_API KtStatus kv_rp_destroy_edge(KtRadiosityEntity *entity, KtNat32 keep) noexcept {
  if (!entity) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (keep) return KV_RP_EDGES_KEPT;
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  KtRadiosityEdge *last = entity->edges;
  if (!last || !m || !m->edges) return KI_STATUS_OK;
  KtRadiosityEdge *e = last->next;
  for (;;) {
    // The next pointer and the end test are both taken before the record is given back, since it
    // may not be read afterwards.
    KtRadiosityEdge *next = e->next;
    const bool done = e == last;
    KiFreeListDeallocate(m->edges, e);
    if (done) break;
    e = next;
  }
  // A null ring makes the next kv_rp_create_edge start afresh instead of linking to freed records.
  entity->edges = nullptr;
  return KI_STATUS_OK;
}

// Side k runs from a[k] to b[k]. Length and end-point sum come out the same whichever way round a
// side is given, so triangles that share sides settle ties between them alike, whatever their
// winding.
KtNat32 kv_rp_longest_of(const KtDouble a[3][3], const KtDouble b[3][3], KtDouble *length) noexcept {
  KtDouble len[3], sum[3][3];
  for (int k = 0; k < 3; ++k) {
    const KtDouble dx = b[k][0] - a[k][0], dy = b[k][1] - a[k][1], dz = b[k][2] - a[k][2];
    len[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
    for (int c = 0; c < 3; ++c) sum[k][c] = a[k][c] + b[k][c];
  }
  // i beats j when strictly longer, or equally long with the larger x, y, z sum.
  auto beats = [&](int i, int j) {
    // For lengths 5, 5, 3 and x sums 4 and 6 on the first two sides, side 1 wins.
    if (len[i] != len[j]) return len[i] > len[j];
    for (int c = 0; c < 3; ++c)
      if (sum[i][c] != sum[j][c]) return sum[i][c] > sum[j][c];
    // On a complete tie neither side beats the other, and the lower index stays.
    return false;
  };
  int best = beats(1, 0) ? 1 : 0;
  if (beats(2, best)) best = 2;
  if (length) *length = len[best];
  return static_cast<KtNat32>(best);
}

// Side k joins corner k to the next one round, so a result of 2 means the side from corner 2 back
// to corner 0. length may be null.
extern "C" KI_API KtNat32 kv_rp_longest_side(const KtDouble p[3][3], KtDouble *length) noexcept {
  KtDouble b[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) b[k][c] = p[(k + 1) % 3][c];
  return kv_rp_longest_of(p, b, length);
}

// The value is 1/n for n faces, with 0 for none, and the result is 1/(n + 1). The bands around the
// small counts absorb rounding: 0.25 falls between 0.22 and 0.3 and gives 0.2.
extern "C" KI_API KtFloat kv_rp_ifc_add(KtFloat v) noexcept {
  if (v == 0) return 1;
  if (v > 0.6f) return 0.5f;
  if (v > 0.4f) return 0.33333334f;
  if (v >= 0.3f) return 0.25f;
  if (v > 0.22f) return 0.2f;
  if (v >= 0.18f) return 0.16666667f;
  // The 0.1 keeps truncation from losing a face when 1/v lands just under a whole number: 5.9999
  // becomes 6, and the result 1/7.
  const KtInt32 n = static_cast<KtInt32>(1 / v + 0.1f);
  return 1.0f / static_cast<KtFloat>(n + 1);
}

// The step back from 1/n to 1/(n - 1), with bands like those of kv_rp_ifc_add: 0.2 gives 0.25.
// Both 1 and 0.5 give 1, so taking away a last face does not yield 0.
extern "C" KI_API KtFloat kv_rp_ifc_remove(KtFloat v) noexcept {
  if (v > 0.4f) return 1;
  if (v > 0.3f) return 0.5f;
  if (v >= 0.22f) return 0.33333334f;
  if (v > 0.18f) return 0.25f;
  if (v >= 0.15f) return 0.2f;
  const KtInt32 n = static_cast<KtInt32>(1 / v + 0.1f);
  return 1.0f / static_cast<KtFloat>(n - 1);
}

// A separating-axis test over 13 directions: three box axes, the triangle's normal and nine cross
// products. It returns 1 as soon as one shows a gap. The comparisons are strict, so a triangle
// that only touches the box counts as not outside. box holds low and high for x, then y, then z.
extern "C" KI_API KtNat32 kv_rp_triangle_outside_box(const KtFloat t[3][3], const KtFloat box[6]) noexcept {
  KtDouble c[3], h[3], v[3][3];
  for (int a = 0; a < 3; ++a) {
    // Moving the box's centre to the origin makes its extent on every axis run from -h to h. For x
    // from 2 to 6, c is 4 and h is 2, so a corner at x = 7 becomes 3 and lies beyond the box.
    c[a] = 0.5 * (static_cast<KtDouble>(box[2 * a]) + box[2 * a + 1]);
    h[a] = 0.5 * (static_cast<KtDouble>(box[2 * a + 1]) - box[2 * a]);
    for (int k = 0; k < 3; ++k) v[k][a] = t[k][a] - c[a];
  }
  // The box's own axes.
  for (int a = 0; a < 3; ++a) {
    const KtDouble lo = std::min({v[0][a], v[1][a], v[2][a]}), hi = std::max({v[0][a], v[1][a], v[2][a]});
    if (lo > h[a] || hi < -h[a]) return 1;
  }
  const KtDouble e[3][3] = {{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]},
                            {v[2][0] - v[1][0], v[2][1] - v[1][1], v[2][2] - v[1][2]},
                            {v[0][0] - v[2][0], v[0][1] - v[2][1], v[0][2] - v[2][2]}};
  auto separates = [&](const KtDouble axis[3]) {
    // r is the box's half-extent along the axis. It grows with the axis length just as the corner
    // projections do, so the axis needs no normalising. A zero axis, from a flat triangle or a
    // side parallel to a box axis, gives 0 on both sides and never separates.
    const KtDouble r = h[0] * std::fabs(axis[0]) + h[1] * std::fabs(axis[1]) + h[2] * std::fabs(axis[2]);
    KtDouble lo = 0, hi = 0;
    for (int k = 0; k < 3; ++k) {
      const KtDouble d = v[k][0] * axis[0] + v[k][1] * axis[1] + v[k][2] * axis[2];
      lo = k ? std::min(lo, d) : d, hi = k ? std::max(hi, d) : d;
    }
    return lo > r || hi < -r;
  };
  // The triangle's plane.
  const KtDouble n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                         e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  if (separates(n)) return 1;
  // Each side crossed with each box axis.
  for (const auto &side : e)
    for (int a = 0; a < 3; ++a) {
      KtDouble unit[3] = {0, 0, 0};
      unit[a] = 1;
      const KtDouble axis[3] = {side[1] * unit[2] - side[2] * unit[1], side[2] * unit[0] - side[0] * unit[2],
                                side[0] * unit[1] - side[1] * unit[0]};
      if (separates(axis)) return 1;
    }
  return 0;
}

// Hands out the next index, or -1 on failure. Callers should hold the index, not a pointer into
// the table, because growing may move the block.
extern "C" KI_API KtInt32 kv_rp_mp_new_index(KtRadiosityMeshState *m) noexcept {
  if (!m) return -1;
  const KtInt32 index = m->accumulator_last < 0 ? 0 : m->accumulator_last + 1;
  // Capacity goes 0, 25, 50, 100: index 25 is the first to force the step to 50.
  if (static_cast<KtNat32>(index) >= m->accumulator_capacity) {
    // Doubling keeps the total copying linear in the points made.
    const KtNat32 capacity = std::max<KtNat32>(25, m->accumulator_capacity * 2);
    // The result goes to a local first, so on failure the state still holds the old table and
    // capacity. The cap refuses the doubling beyond 104857600 points.
    void *grown = capacity > (1u << 27) ? nullptr : KiReallocate(m->accumulator, sizeof(KtFloat[3]) * capacity);
    if (!grown) {
      m->kv_ra_gv_mem_out = 1;
      return -1;
    }
    m->accumulator = static_cast<KtFloat(*)[3]>(grown);
    // Zeroes only the added tail, so points already gathered keep their values. It needs the old
    // capacity, which is why that field is updated afterwards.
    std::memset(m->accumulator + m->accumulator_capacity, 0,
                sizeof(KtFloat[3]) * (capacity - m->accumulator_capacity));
    m->accumulator_capacity = capacity;
  }
  m->accumulator_last = index;
  return index;
}

extern "C" KI_API KtStatus kv_ra_output_counter() noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityMeshState &m = s->mesh;
  // All values are copied before the first message goes out, so the rows show the counters as they
  // stood together.
  const struct {
    const char *label;
    KtNat32 value;
  } rows[] = {{"Entity   : ", m.entity_count},  {"Patch      : ", s->patch_count}, {"Element    : ", s->element_count},
              {"Edge       : ", m.edge_count}, {"Vert       : ", m.vertex_count},  {"Vref       : ", m.vref_count},
              {"Rays       : ", m.visibility_ray_count}};
  for (const auto &row : rows)
    kv_rp_diagnostic(KI_SEVERITY_DEBUG, KV_RP_MSG_COUNTER, {kv_cell_string(row.label), kv_cell_nat32(row.value)});
  return KI_STATUS_OK;
}
