/*
** The radiosity mesh's vertices and the edge queries over them: making a
** mesh vertex on an entity's mesh primitive, its initial radiosity and the
** reset walk that gives every vertex its start again, corner references,
** the full inverse-face-count recount, the longest of an element's three
** edges, the sharp-edge test, the property-id kinds, and the performance
** timers (kept as switches only). Module thread only; every record is
** reached through the offset cache of the mesh primitive worked on.
*/
#include <cstring>

#include "ki/status.h"
#include "ki/view.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMsgNoFaces = 885;  // a vertex no element uses
constexpr KtDouble kSharpCosine = 0.9999984769132877;  // cos 0.1 degree

// The mesh primitive's first-vertex slot; null without one.
KtVert *first_vertex_slot(KtPrim mesh) noexcept {
  // What comes back is the address of the link inside the primitive, not the vertex, so a caller
  // can also store a new ring head through it, as kv_ra_create_vert does for the first vertex.
  KtData cell{};
  if (!mesh || KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_VERTS, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtVert *>(cell.value.ptr);
}

// Calls f on every vertex of the ring (circular through "next").
template <class F>
void each_vertex(KtRadiosityMeshState &m, KtPrim mesh, F f) noexcept {
  KtVert *slot = first_vertex_slot(mesh);
  // The offsets must be those of this mesh before a field is read; if they can't be had, no vertex
  // is visited. Callers here also rely on the offsets staying current after the walk.
  if (!slot || !*slot || kv_ra_prim_get_offset(&m, mesh) != KI_STATUS_OK) return;
  KtVert v = *slot;
  do {
    // The link is read after f returns, so f may change the vertex's values but must not destroy
    // or unlink it. A null link ends the walk as well as a return to the head.
    KtVert *next = kv_rp_field<KtVert>(v, m.offsets.vert_next);
    f(v);
    v = next ? *next : nullptr;
  } while (v && v != *slot);
}

// Reads through the offsets as they stand, so the caller must already have them set for the
// vertex's own primitive.
const KtFloat *world_of(const KtRadiosityMeshState &m, KtVert v) noexcept {
  return v ? kv_rp_field<KtFloat>(v, m.offsets.vert_world) : nullptr;
}

// The unshot radiosity a vertex starts with: none.
void start_radiosity(const KtRadiosityModuleState &s, KtVert v) noexcept {
  const KtRadiosityOffsets &o = s.mesh.offsets;
  // The mode picks the field: mesh-point mode resets the index and leaves the vertex's own delta
  // alone, vertex mode clears the delta.
  if (s.mesh_points) {
    if (KtNat32 *i = kv_rp_field<KtNat32>(v, o.vert_vrad_index)) *i = 0;
  } else if (KtFloat *d = kv_rp_field<KtFloat>(v, o.vert_delta_rad)) {
    d[0] = d[1] = d[2] = 0;
  }
}

}  // namespace

extern "C" KI_API KtNat32 kv_ra_vert_visible(KtRadiosityEntity *, KtVert vertex) noexcept {
  const KtRadiosityMeshState *m = kv_rp_mesh_state();
  const KtFloat *p = m ? world_of(*m, vertex) : nullptr;
  if (!p) return 0;
  const KtPoint world = {p[0], p[1], p[2]};
  KtHPoint h = {};
  if (KiViewProjectWorldToScreen(world, h) != KI_STATUS_OK) return 0;
  const KtFloat w = h[3];
  // Testing against w instead of dividing keeps w = 0 harmless. With w = 2, x = 1 lies inside (0.5
  // after division) and x = 3 lies outside; a point on the border counts as visible.
  return w >= 0 && h[0] >= 0 && h[0] <= w && h[1] >= 0 && h[1] <= w && h[2] >= 0 && h[2] <= w ? 1 : 0;
}

extern "C" KI_API KtVert kv_ra_create_vert(KtRadiosityEntity *entity, const KtFloat position[3],
                                           const KtFloat normal[3]) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive || !position) return nullptr;
  KtRadiosityMeshState &m = s->mesh;
  // Offsets come before the vertex because every field below is found through them. A failure of
  // either step ends in the same null answer and the same memory flag.
  KtVert v = kv_ra_prim_get_offset(&m, entity->mesh_primitive) == KI_STATUS_OK ? KiVertexCreate(entity->mesh_primitive)
                                                                                 : nullptr;
  if (!v) {
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  ++m.vertex_count;
  const KtRadiosityOffsets &o = m.offsets;
  if (KtFloat *w = kv_rp_field<KtFloat>(v, o.vert_world)) std::memcpy(w, position, 3 * sizeof(KtFloat));
  // A normal is stored just for smooth entities; for others the argument is ignored.
  if (normal && (entity->flags & KV_RP_ENT_SMOOTH))
    if (KtFloat *n = kv_rp_field<KtFloat>(v, o.vert_normal)) std::memcpy(n, normal, 3 * sizeof(KtFloat));
  if (KtFloat *colour = kv_rp_field<KtFloat>(v, o.vert_colour)) colour[0] = colour[1] = colour[2] = 0;
  start_radiosity(*s, v);
  // This must follow the copy of the position, which the visibility test reads back from the
  // vertex. When the view doesn't matter the flag is 1 and nothing is projected.
  if (KtNat32 *f = kv_rp_field<KtNat32>(v, o.vert_flags)) *f = s->view_dependent && !kv_ra_vert_visible(entity, v) ? 0 : 1;
  if (KtVert *c = kv_rp_field<KtVert>(v, o.vert_covert)) *c = v;
  // The new vertex goes in second place and the head stays: A, B becomes A, V, B. The first vertex
  // of a mesh links to itself, and a head whose link is still null is treated as a ring of one.
  KtVert *first = first_vertex_slot(entity->mesh_primitive);
  KtVert *next = kv_rp_field<KtVert>(v, o.vert_next);
  if (first && next) {
    if (!*first) {
      *first = v, *next = v;
    } else {
      KtVert *after = kv_rp_field<KtVert>(*first, o.vert_next);
      *next = *after ? *after : *first;
      *after = v;
    }
  }
  return v;
}

extern "C" KI_API KtStatus kv_ra_init_vert_rad(KtRadiosityEntity *entity, KtVert vertex) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The offsets are not refreshed here; kv_rp_restart_entity_vertices gets them set by its ring
  // walk.
  KtFloat *c = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_colour);
  if (!c) return KI_STATUS_OK;
  c[0] = c[1] = c[2] = 0;
  // An emitter's vertices start with the unshot radiosity of its light.
  const auto *source = static_cast<const KtRadiositySource *>(entity->light_source);
  // The kind is tested before the cast because the data is read as area-source data for these
  // three kinds alone. Every other vertex keeps the black set above.
  if ((entity->flags & KV_RP_ENT_SHARES_SOURCE) && source && source->data &&
      (source->kind == KI_RP_SOURCE_AREA || source->kind == KI_RP_SOURCE_AREA_GONIOMETRIC ||
       source->kind == KI_RP_SOURCE_AREA_SKY))
    std::memcpy(c, static_cast<const KtRadiosityAreaSourceData *>(source->data)->colour, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_ra_deallocate_vref(KtRadiosityEntity *entity, KtVref corner) noexcept {
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!m || !corner) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The corner before this one is not relinked here, so the caller must take the corner out of its
  // polygon's ring itself.
  corner->next = corner;  // a list of one: its neighbours stay
  const KtStatus status = KiVertexReferenceDestroy(entity ? entity->mesh_primitive : nullptr, corner, 0);
  // The test keeps the unsigned count from wrapping below zero.
  if (m->vref_count) --m->vref_count;
  return status;
}

// Works in three passes: clear, add one for each element corner at the vertex, then invert. A
// vertex met by four corners ends with 0.25.
extern "C" KI_API KtStatus kv_rp_init_entity_vert_IFCs(KtRadiosityEntity *entity) noexcept {
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!m || !entity || !entity->mesh_primitive) return KI_STATUS_OK;
  const KtRadiosityOffsets &o = m->offsets;
  each_vertex(*m, entity->mesh_primitive, [&](KtVert v) {
    // The field still holds reciprocals from an earlier count, which would spoil the sums if they
    // were not cleared.
    if (KtFloat *c = kv_rp_field<KtFloat>(v, o.vert_inverse_face_count)) *c = 0;
  });
  if (KtPoly first = entity->elements) {
    KtPoly p = first;
    do {
      KtVref *ring = kv_rp_field<KtVref>(p, o.poly_vrefs);
      if (ring && *ring) {
        KtVref r = *ring;
        do {
          if (KtFloat *c = kv_rp_field<KtFloat>(r->vertex, o.vert_inverse_face_count)) *c += 1;
          r = r->next;
        } while (r && r != *ring);
      }
      KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
      p = next ? *next : nullptr;
    } while (p && p != first);
  }
  each_vertex(*m, entity->mesh_primitive, [&](KtVert v) {
    KtFloat *c = kv_rp_field<KtFloat>(v, o.vert_inverse_face_count);
    if (!c) return;
    // A vertex without corners keeps 0 and is reported, which avoids a division by zero; the call
    // still succeeds.
    if (*c > 0) {
      *c = 1.0f / *c;
    } else {
      kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNoFaces, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, v),
                                                          kv_cell_pointer(KI_TYPE_GENERIC_PTR, entity->mesh_primitive)});
    }
  });
  return KI_STATUS_OK;
}

extern "C" KI_API KtNat32 kv_rp_prop_specifics(KtNat32 id, KtNat32 *fixed) noexcept {
  // The ranges are up to 512, 513 to 768, 769 to 1024, and above. Id 300 gives kind 1 and is
  // fixed, being below 356; id 600 gives kind 2 and is not, being past 542. Entry 0 of the table
  // is never used, since kinds start at 1.
  const KtNat32 kind = id > 1024 ? 4 : id > 768 ? 3 : id <= 512 ? 1 : 2;
  static constexpr KtNat32 kFirstFree[] = {0, 356, 542, 788, 1054};
  if (fixed) *fixed = id < kFirstFree[kind] ? 1 : 0;
  return kind;
}

extern "C" KI_API void rp_xyz_from_uvw(const KtFloat uvw[3], KtFloat out[3], const KtFloat axes[3][3]) noexcept {
  // The rows of axes are weighted by u, v and w and summed: (2, 0, 0) gives twice row 0. The
  // output must not overlap the inputs, which are read again after out[0] is written.
  for (int c = 0; c < 3; ++c) out[c] = uvw[0] * axes[0][c] + uvw[1] * axes[1][c] + uvw[2] * axes[2][c];
}

extern "C" KI_API KtNat32 kv_rp_longest_edge(KtRadiosityEdge *const edges[3], KtDouble *length) noexcept {
  const KtRadiosityMeshState *m = kv_rp_mesh_state();
  // An edge or end that is missing leaves its pair at zero, a segment of no length.
  KtDouble a[3][3] = {}, b[3][3] = {};
  for (int k = 0; k < 3; ++k) {
    const KtFloat *p = m && edges[k] ? world_of(*m, edges[k]->first_vertex) : nullptr;
    const KtFloat *q = m && edges[k] ? world_of(*m, edges[k]->second_vertex) : nullptr;
    for (int c = 0; c < 3 && p && q; ++c) a[k][c] = p[c], b[k][c] = q[c];
  }
  return kv_rp_longest_of(a, b, length);
}

extern "C" KI_API KtNat32 kv_rp_sharp_edge(const KtRadiosityEdge *edge) noexcept {
  const KtRadiosityMeshState *m = kv_rp_mesh_state();
  // An edge with an element on one side alone has no angle to measure and counts as not sharp.
  if (!m || !edge || !edge->forward_element || !edge->reverse_element) return 0;
  const KtFloat *p = kv_rp_field<KtFloat>(edge->forward_element, m->offsets.poly_plane);
  const KtFloat *q = kv_rp_field<KtFloat>(edge->reverse_element, m->offsets.poly_plane);
  if (!p || !q) return 0;
  // The limit lies about 1.5e-6 below 1, so the products are summed in double. Planes 1 degree
  // apart give about 0.99985 and are sharp; 0.05 degree gives about 0.9999996 and is not.
  const KtDouble dot = KtDouble(p[0]) * q[0] + KtDouble(p[1]) * q[1] + KtDouble(p[2]) * q[2];
  return dot < kSharpCosine ? 1 : 0;
}

extern "C" KI_API void kv_rp_vert_find_edges(KtRadiosityEntity *entity, KtVert a, KtVert b, KtVert c,
                                             KtRadiosityEdge *out[3]) noexcept {
  // Slots of out whose side is not found are left as they were, so the caller should clear them
  // first.
  if (!entity || !entity->edges || !out) return;
  const KtVert ends[3][2] = {{a, b}, {b, c}, {c, a}};
  int found = 0;
  KtRadiosityEdge *e = entity->edges;
  do {
    // Stepping before looking starts the walk just after entity->edges and ends on it, so a ring
    // of one edge is still examined.
    e = e->next;
    for (int k = 0; k < 3; ++k) {
      const bool joins = (e->first_vertex == ends[k][0] && e->second_vertex == ends[k][1]) ||
                         (e->first_vertex == ends[k][1] && e->second_vertex == ends[k][0]);
      if (joins) out[k] = e, ++found;
    }
  } while (found < 3 && e != entity->edges);
}

extern "C" KI_API KtStatus kv_rp_edge_split(KtRadiosityEntity *entity, KtPoly p, KtVref corner, KtPoly o) noexcept {
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!m || !entity || !p || !corner || !corner->next || !corner->next->next) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The split put the midpoint's corner right after the side's first.
  const KtVert a = corner->vertex, mid = corner->next->vertex, b = corner->next->next->vertex;
  KtRadiosityEdge **slots = kv_rp_field<KtRadiosityEdge *>(p, m->offsets.poly_edges);
  if (!slots) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto joins = [&](const KtRadiosityEdge *e) {
    return e && ((e->first_vertex == a && e->second_vertex == b) || (e->first_vertex == b && e->second_vertex == a));
  };
  // Slot 3 may hold a half from an earlier split, so it is tried before the three regular sides.
  KtRadiosityEdge *edge = joins(slots[3]) ? slots[3] : nullptr;
  for (int k = 0; k < 3 && !edge; ++k)
    if (joins(slots[k])) edge = slots[k];
  if (!edge) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const bool forward = edge->first_vertex == a;
  // Both halves keep the old direction: a to b becomes a to mid and mid to b, while b to a becomes
  // b to mid and mid to a. The new half is made before the old edge is shortened, so a failed
  // allocation leaves that edge whole.
  KtRadiosityEdge *half = kv_rp_create_edge(entity, mid, forward ? b : a, nullptr, 0);
  if (!half) return KI_STATUS_FATAL_NO_MEMORY;
  edge->second_vertex = mid;
  // With the direction kept, p stays on the side it had on the whole edge. On a border o is null
  // and so is that side of the half.
  half->forward_element = forward ? p : o;
  half->reverse_element = forward ? o : p;
  slots[3] = half;  // until the bridge that follows
  if (KtRadiosityEdge **other = o ? kv_rp_field<KtRadiosityEdge *>(o, m->offsets.poly_edges) : nullptr) other[3] = half;
  return KI_STATUS_OK;
}

KtStatus kv_ra_init_vertices(KtRadiosityMeshState &m) noexcept {
  // Just the counts are cleared; no vertex or corner is freed here.
  m.vertex_count = m.vref_count = 0;
  return KI_STATUS_OK;
}
KtStatus kv_ra_term_vertices(KtRadiosityMeshState &m) noexcept { return kv_ra_init_vertices(m); }

extern "C" KI_API KtStatus kv_rp_restart_entity_vertices(KtRadiosityEntity *entity) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The first call sets the colour, the second clears the unshot part. Positions, normals and
  // visibility flags stay as they are.
  each_vertex(s->mesh, entity->mesh_primitive, [&](KtVert v) {
    kv_ra_init_vert_rad(entity, v);
    start_radiosity(*s, v);
  });
  return KI_STATUS_OK;
}

KtStatus kv_ra_reset_vertices(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  // When the mesh is kept its vertices still exist, so their counts stay and their values are
  // restarted; any other kind zeroes the counts.
  if (kind != KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) return kv_ra_init_vertices(m);
  // Unlike the vertex and edge rings this list ends in null. An entity without a mesh primitive is
  // refused by the call and the walk goes on.
  for (KtRadiosityEntity *e = m.entity_list; e; e = e->next) kv_rp_restart_entity_vertices(e);
  return KI_STATUS_OK;
}

// The performance timers are switches: nothing is timed.
KtStatus kv_ra_init_performance(KtRadiosityMeshState &m) noexcept {
  m.performance_initialised = false;
  return KI_STATUS_OK;
}
KtStatus kv_ra_term_performance(KtRadiosityMeshState &m) noexcept { return kv_ra_init_performance(m); }
KtStatus kv_ra_reset_performance(KtRadiosityMeshState &) noexcept { return KI_STATUS_OK; }
