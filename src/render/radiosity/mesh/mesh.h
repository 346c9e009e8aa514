// C++ only.
/*
** The radiosity mesh: entities, patches and edges of the module's own, the
** elements and vertices kept on the polygon and vertex records of each
** entity's mesh primitive, the properties the module declares on them, the
** cache of their byte offsets and the table of mesh points. All of it is
** held by the module-state record. Included by the module's own files.
*/
#ifndef KV_RP_MESH_H
#define KV_RP_MESH_H

#include "ki/geometry.h"
#include "ki/types.h"

struct KtRadiosityEdge;
struct KtRadiosityPatch;
struct KtRadiosityModuleState;

// Elements and mesh vertices are the polygon and vertex records of an
// entity's mesh primitive, their properties reached through the offsets below.
using KtRadiosityElement = KtPoly;
using KtRadiosityVertex = KtVert;

struct KtRadiosityEntity {
  KtPrim source_primitive;
  KtPrim mesh_primitive;
  KtPoly elements;  // the polygon ring head when initial meshing succeeded
  KtNat32 element_count;
  KtRadiosityEdge *edges;  // the last edge inserted; its next is the first
  KtRadiosityPatch *patches;
  KtMaterial material;
  KtNat32 *extra_poly_props;
  KtNat16 extra_poly_prop_count;
  KtNat16 flags;
  void *light_source;
  KtRadiosityEntity *next;
  KtFloat average_colour[3];
};

// Entity flags.
constexpr KtNat16 KV_RP_ENT_SMOOTH = 0x1, KV_RP_ENT_SHARES_SOURCE = 0x2, KV_RP_ENT_MESHED = 0x4;
constexpr KtNat16 KV_RP_ENT_VISIBLE = 0x8, KV_RP_ENT_COLOUR_VALID = 0x10, KV_RP_ENT_NO_BOUNCE = 0x20;
constexpr KtNat16 KV_RP_ENT_BOUNDS_TESTED = 0x40;

struct KtRadiosityPatch {
  KtRadiosityPatch *next;
  KtRadiosityEntity *entity;
  KtFloat unshot[3];
  KtFloat area;
  KtVert corners[3];
  KtFloat *plane;
  KtNat32 flags;
  KtFloat colour[3];
};

// Patch flags; bits 8-15 hold the bounce count.
constexpr KtNat32 KV_RP_PAT_COLOUR_CACHED = 0x1, KV_RP_PAT_NOT_BOUNCING = 0x2, KV_RP_PAT_NEW = 0x4;
constexpr KtNat32 KV_RP_PAT_FORCED_NOT_BOUNCING = 0x8;

struct KtRadiosityEdge {
  KtRadiosityElement forward_element;  // corner order runs first -> second
  KtRadiosityElement reverse_element;  // second -> first; null on a boundary
  KtRadiosityVertex first_vertex, second_vertex;
  KtRadiosityEdge *next;
};

// One cached property: its byte offset in the records of its kind (-1 when
// the layout lacks it) and its size.
struct KtRadiosityOffset {
  KtInt32 offset;
  KtNat32 size;
};

// The offsets every element and vertex operation reads, for the layout of
// the mesh primitive worked on last.
struct KtRadiosityOffsets {
  KtContents contents;  // the layout they were taken from; null before the first
  KtRadiosityOffset prim_verts, prim_polys, prim_npolys, prim_diffuse;
  KtRadiosityOffset poly_edges, poly_area, poly_max_edge_len, poly_centre, poly_plane, poly_patch, poly_next,
      poly_vrefs, poly_flag, poly_prad_index;
  KtRadiosityOffset vert_world, vert_normal, vert_colour, vert_delta_rad, vert_flags, vert_next,
      vert_inverse_face_count, vert_vrad_index, vert_texcoords, vert_parametric, vert_parametric_change,
      vert_parametric_derivatives, vert_covert;
};

// The property-id lists a mesh primitive's layout is joined from.
struct KtRadiosityPropertyLists {
  KtNat32 *standard, *radiosity, *mesh_point, *vertex;
  KtNat32 kv_ra_gv_std_prop_count, kv_ra_gv_rad_prop_count, kv_rp_gv_mprad_prop_count,
      kv_rp_gv_vrad_prop_count;  // the lengths of the four lists
};

// Everything of the mesh the module state holds.
struct KtRadiosityMeshState {
  KtRadiosityOffsets offsets;
  KtRadiosityPropertyLists lists;
  KtFreeList edges;     // 0x60001
  KtFreeList patches;   // 0x60002
  KtFreeList entities;  // 0x60004
  KtRadiosityEntity *entity_list;
  KtRadiosityEntity *current_entity;
  bool facets_initialised;
  bool properties_initialised;
  KtNat32 kv_ra_gv_mem_out;  // set whenever a mesh record cannot be made
  KtNat32 entity_count, edge_count, vertex_count, vref_count;
  KtNat32 visibility_ray_count;
  KtFloat (*accumulator)[3];  // the mesh-point table
  KtNat32 accumulator_capacity;
  KtInt32 accumulator_last;  // -1 none handed out
  bool performance_initialised;
  // The bisection's work arrays: the longest-side propagation path and
  // the edges waiting for a Delaunay test; both grow geometrically.
  KtPoly *lspp;
  KtInt32 lspp_last;  // -1 empty
  KtNat32 lspp_len;
  KtRadiosityEdge **dcedges;
  KtInt32 dce_last;  // -1 empty
  KtNat32 dce_len;
  // The current entity's edges by their ends while it is triangulated (meshing/); null otherwise.
  struct KvRpEdgeIndex *edge_index;
};

// Typed reads and writes through a cached offset; null for an absent property.
template <typename T>
inline T *kv_rp_field(void *record, const KtRadiosityOffset &o) noexcept {
  return o.offset < 0 || !record ? nullptr : reinterpret_cast<T *>(static_cast<char *>(record) + o.offset);
}

// The energy of one step over the receiving elements, in square units.
struct KtRadiosityEnergySums {
  KtFloat received_bouncing, received_other;  // by elements of bouncing and of other patches
  KtFloat absorbed_bouncing, absorbed_other;  // received minus reflected
};

// kv_rp_destroy_edge with the keep flag: nothing freed.
constexpr KtStatus KV_RP_EDGES_KEPT = 256;

// Stores: initialise, terminate, reset (by reset kind) and purge.
KtStatus kv_rp_init_edge(KtRadiosityMeshState &m) noexcept;
KtStatus kv_rp_term_edge(KtRadiosityMeshState &m) noexcept;
KtStatus kv_rp_reset_edge(KtRadiosityMeshState &m, KtNat32 kind) noexcept;
KtStatus kv_rp_edge_purge(KtRadiosityMeshState &m) noexcept;
KtStatus kv_rp_init_patches(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_term_patches(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_reset_patches(KtRadiosityModuleState &s, KtNat32 kind) noexcept;
KtStatus kv_rp_patch_purge(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_init_properties(KtRadiosityMeshState &m) noexcept;
// Declares the module's property "kiradios:name" with its fixed id (or
// finds the module's own declaration of a start before); 0 on a clash.
KtNat32 kv_rp_declare_fixed(const char *name, KtNat32 id, KtNat32 type, KtNat32 count) noexcept;
KtStatus kv_ra_term_properties(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_reset_properties(KtRadiosityMeshState &m, KtNat32 kind) noexcept;
// A copy's layout: base with the standard list, for an entity's mesh copy
// also the radiosity list and the mode's list (mesh points or vertices),
// and extra when not 0; never the ten a copy cannot carry.
enum class KvRpLayout { world, vertex_mode, mesh_point_mode };
KtContents kv_rp_copy_layout(const KtRadiosityMeshState &m, KtContents base, KvRpLayout kind, KtNat32 extra) noexcept;
KtStatus kv_rp_init_poly(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_term_poly(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_reset_poly(KtRadiosityModuleState &s, KtNat32 kind) noexcept;
KtStatus kv_ra_init_facet(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_term_facet(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_reset_facet(KtRadiosityModuleState &s, KtNat32 kind) noexcept;
KtStatus kv_rp_init_mesh(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_term_mesh(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_reset_mesh(KtRadiosityModuleState &s, KtNat32 kind) noexcept;
// The entity free list (0x60004) and the entity list.
KtStatus kv_ra_init_surfaces(KtRadiosityModuleState &s) noexcept;
KtStatus kv_ra_term_surfaces(KtRadiosityModuleState &s) noexcept;
// The call-backs of property 300.
KtStatus kv_rp_install_ref_prop() noexcept;
// Every mesh store in order; terminate undoes whatever initialise made.
KtStatus kv_rp_init_mesh_stores(KtRadiosityModuleState &s) noexcept;
void kv_rp_term_mesh_stores(KtRadiosityModuleState &s) noexcept;
KtStatus kv_rp_reset_mesh_stores(KtRadiosityModuleState &s, KtNat32 kind) noexcept;

// Vertices (vertices.cpp): their counters and the reset walk; the timers.
KtStatus kv_ra_init_vertices(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_term_vertices(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_reset_vertices(KtRadiosityModuleState &s, KtNat32 kind) noexcept;
KtStatus kv_ra_init_performance(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_term_performance(KtRadiosityMeshState &m) noexcept;
KtStatus kv_ra_reset_performance(KtRadiosityMeshState &m) noexcept;
// The longest of three sides, side k from a[k] to b[k]; ties go by the end sums.
KtNat32 kv_rp_longest_of(const KtDouble a[3][3], const KtDouble b[3][3], KtDouble *length) noexcept;

// Records.
extern "C" KI_API KtRadiosityEdge *kv_rp_create_edge(KtRadiosityEntity *entity, KtVert start, KtVert end,
                                                     KtNat32 *match, KtNat32 search) noexcept;
extern "C" KI_API KtStatus kv_rp_destroy_edge(KtRadiosityEntity *entity, KtNat32 keep) noexcept;
// The longest of three sides given by their end positions (side k from p[k]
// to p[k + 1 mod 3]), its length in *length.
extern "C" KI_API KtNat32 kv_rp_longest_side(const KtDouble p[3][3], KtDouble *length) noexcept;
// Inverse face counts after one element more or one fewer.
extern "C" KI_API KtFloat kv_rp_ifc_add(KtFloat v) noexcept;
extern "C" KI_API KtFloat kv_rp_ifc_remove(KtFloat v) noexcept;
// 1 when the triangle lies wholly outside the box (x min, x max, y min, ...); touching overlaps.
extern "C" KI_API KtNat32 kv_rp_triangle_outside_box(const KtFloat t[3][3], const KtFloat box[6]) noexcept;
// A new mesh-point index; -1 with the out-of-memory flag when the table cannot grow.
extern "C" KI_API KtInt32 kv_rp_mp_new_index(KtRadiosityMeshState *m) noexcept;
// Fills the offset cache from the primitive's layout (skipped when unchanged).
extern "C" KI_API KtStatus kv_ra_prim_get_offset(KtRadiosityMeshState *m, KtPrim primitive) noexcept;
// Patches: made from an element, derived again, restored, freed; the
// outside-box test for entities with flag 0x40.
extern "C" KI_API KtRadiosityPatch *kv_rp_create_patch(KtRadiosityEntity *entity, KtPoly element) noexcept;
extern "C" KI_API KtStatus kv_rp_patch_new_poly(KtRadiosityModuleState *s, KtRadiosityPatch *patch, KtPoly element,
                                                KtNat32 extra) noexcept;
extern "C" KI_API KtRadiosityPatch *kv_rp_restore_patch(KtRadiosityEntity *entity, KtVert a, KtVert b, KtVert c,
                                                        const KtFloat unshot[3]) noexcept;
extern "C" KI_API KtStatus kv_ra_deallocate_patch(KtRadiosityEntity *entity, KtRadiosityPatch *patch) noexcept;
extern "C" KI_API KtNat32 rp_patch_outside_box(const KtBounds *bounds, const KtRadiosityPatch *patch) noexcept;
// The patch's reflectance colour, evaluated once and cached; the element's
// unshot energy added to its patch and to the step's sums.
extern "C" KI_API KtStatus kv_rp_get_patch_colour(KtRadiosityPatch *patch, KtFloat colour[3]) noexcept;
extern "C" KI_API KtStatus kv_rp_patch_energy_stats(KtRadiosityEntity *entity, KtPoly element, KtFloat divisor,
                                                    KtRadiosityEnergySums *sums) noexcept;
// The same for a loop over many elements: the module given and the square
// of the units' scale (kv_rp_square_scale) taken once.
KtFloat kv_rp_square_scale() noexcept;
KtStatus kv_rp_element_energy(const KtRadiosityModuleState *s, KtPoly element, KtFloat divisor, KtFloat square,
                              KtRadiosityEnergySums *sums) noexcept;
// Entities: a new one for a source and its mesh primitive (with the creation
// flags 0x20 and 0x40; its material, and the mesh's diffuse factor from it);
// freeing one frees its edges and patches.
extern "C" KI_API KtRadiosityEntity *kv_rp_create_entity(KtPrim source, KtPrim mesh, KtNat32 creation) noexcept;
extern "C" KI_API KtStatus kv_rp_deallocate_entity(KtRadiosityEntity *entity) noexcept;
// Mesh vertices: a new one on the entity's mesh primitive (linked after the
// ring's first), its start radiosity, one corner reference freed, the full
// inverse-face-count recount, and whether the view sees it.
extern "C" KI_API KtVert kv_ra_create_vert(KtRadiosityEntity *entity, const KtFloat position[3],
                                           const KtFloat normal[3]) noexcept;
extern "C" KI_API KtStatus kv_ra_init_vert_rad(KtRadiosityEntity *entity, KtVert vertex) noexcept;
// Every vertex of the entity back to its start radiosity (an emitter's: its light's).
extern "C" KI_API KtStatus kv_rp_restart_entity_vertices(KtRadiosityEntity *entity) noexcept;
extern "C" KI_API KtStatus kv_ra_deallocate_vref(KtRadiosityEntity *entity, KtVref corner) noexcept;
extern "C" KI_API KtStatus kv_rp_init_entity_vert_IFCs(KtRadiosityEntity *entity) noexcept;
extern "C" KI_API KtNat32 kv_ra_vert_visible(KtRadiosityEntity *entity, KtVert vertex) noexcept;
// Edge queries: the longest of an element's edges, a crease above 0.1 degree, the edges of a triangle.
extern "C" KI_API KtNat32 kv_rp_longest_edge(KtRadiosityEdge *const edges[3], KtDouble *length) noexcept;
extern "C" KI_API KtNat32 kv_rp_sharp_edge(const KtRadiosityEdge *edge) noexcept;
extern "C" KI_API void kv_rp_vert_find_edges(KtRadiosityEntity *entity, KtVert a, KtVert b, KtVert c,
                                             KtRadiosityEdge *out[3]) noexcept;
// After a side split left the midpoint's corner after `corner` in p: the
// side's edge ends at the midpoint, a new half edge runs on from it (slot 3
// of p and of o, the element across, when given).
extern "C" KI_API KtStatus kv_rp_edge_split(KtRadiosityEntity *entity, KtPoly p, KtVref corner, KtPoly o) noexcept;
// The kind of a property id (1 primitive ... 4 vertex); *fixed: one of the engine's own.
extern "C" KI_API KtNat32 kv_rp_prop_specifics(KtNat32 id, KtNat32 *fixed) noexcept;
extern "C" KI_API void rp_xyz_from_uvw(const KtFloat uvw[3], KtFloat out[3], const KtFloat axes[3][3]) noexcept;
// Writes the statistics counters, one diagnostic 368 each.
extern "C" KI_API KtStatus kv_ra_output_counter() noexcept;
// The module's mesh state; null while the module is not initialised.
extern "C" KI_API KtRadiosityMeshState *kv_rp_mesh_state() noexcept;

#endif
