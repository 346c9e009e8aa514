/*
** The module's properties on its mesh primitives (declared at start under
** names that carry their fixed ids), the property-id lists a mesh
** primitive's layout is joined from, and the offset cache.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "ki/geomops_ids.h"
#include "ki/memory.h"
#include "ki/radiosity_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

// One property to declare: its name without the module's prefix, the id it must receive, and the
// type and number of its values.
struct MeshDeclared {
  const char *name;
  KtNat32 id, type, count;
};
constexpr KtNat32 kMeshPointer = 11, kMeshFloat = 3, kMeshNat32 = 2;
// The edges entry holds four pointers, the same four slots that kv_rp_deallocate_entity clears.
// The area, centre and vertex-flag properties appear in the lists below but are not declared here.
constexpr MeshDeclared kMeshDeclared[] = {
    {"radiosity_refinement", KI_PROP_PRIM_RADIOSITY_REFINEMENT, kMeshPointer, 1},
    {"rp_diffuse_factor", KI_PROP_PRIM_RP_DIFFUSE_FACTOR, kMeshFloat, 1},
    {"edges", KI_PROP_POLY_RP_EDGES, kMeshPointer, 4},
    {"max_edge_len", KI_PROP_POLY_RP_MAX_EDGE_LEN, kMeshFloat, 1},
    {"patch", KI_PROP_POLY_RP_PATCH, kMeshPointer, 1},
    {"inverse_face_count", KI_PROP_VERT_RP_INVERSE_FACE_COUNT, kMeshFloat, 1},
    {"delta_vrad_index", KI_PROP_VERT_RP_DELTA_VRAD_INDEX, kMeshNat32, 1},
    {"delta_prad_index", KI_PROP_POLY_RP_DELTA_PRAD_INDEX, kMeshNat32, 1},
    {"delta_rad", KI_PROP_VERT_RP_DELTA_RAD, kMeshFloat, 3},
};

// Joined into every copy's layout, the plain world copy included.
constexpr KtNat32 kMeshStandard[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_MESHING_REFINEMENT, KI_PROP_POLY_NEXT,
                                 KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED, KI_PROP_POLY_PLANE,
                                 KI_PROP_VERT_WORLD, KI_PROP_VERT_SCREEN, KI_PROP_VERT_COLOUR};
// Joined only for an entity's mesh copy. The vertex colour is in the standard list too, so such a
// copy names it twice in the union.
constexpr KtNat32 kMeshRadiosity[] = {KI_PROP_PRIM_RP_DIFFUSE_FACTOR, KI_PROP_POLY_RP_EDGES, KI_PROP_POLY_RP_AREA,
                                  KI_PROP_POLY_RP_MAX_EDGE_LEN, KI_PROP_POLY_RP_PATCH, KI_PROP_POLY_FLAGS,
                                  KI_PROP_VERT_COLOUR, KI_PROP_VERT_RP_FLAGS};
// For mesh-point mode, where an element finds its received energy through an index into the
// mesh-point table.
constexpr KtNat32 kMeshPointList[] = {KI_PROP_VERT_RP_INVERSE_FACE_COUNT, KI_PROP_VERT_RP_DELTA_VRAD_INDEX,
                                  KI_PROP_POLY_RP_DELTA_PRAD_INDEX, KI_PROP_POLY_RP_CENTRE};
// For vertex mode, where the received energy lies on the vertices themselves.
constexpr KtNat32 kMeshVertex[] = {KI_PROP_VERT_RP_DELTA_RAD};

// The edge rings, the refinement, the triangle mesh and the loops: made
// anew by the meshing, or owned by the source.
constexpr KtNat32 kNeverCopied[] = {KI_PROP_PRIM_EDGES, KI_PROP_PRIM_RADIOSITY_REFINEMENT, KI_PROP_PRIM_TRI_MESH,
                                    KI_PROP_POLY_EDGES, KI_PROP_POLY_D0_DATA,   KI_PROP_EDGE_NEXT,
                                    KI_PROP_EDGE_FLAGS, KI_PROP_EDGE_VREFS,     KI_PROP_EDGE_POLYS,
                                    KI_PROP_EDGE_EDGES};

// Copies a fixed list to memory that kv_ra_term_properties frees. The count is set only on
// success, so a null list keeps the length 0 it started with.
template <size_t N>
KtNat32 *mesh_id_list_copy(const KtNat32 (&ids)[N], KtNat32 &count) noexcept {
  auto *list = static_cast<KtNat32 *>(KiAllocate(sizeof ids));
  if (list) std::copy(std::begin(ids), std::end(ids), list), count = N;
  return list;
}

// A null layout matches no primitive, so the next kv_ra_prim_get_offset fills the cache again;
// until then each offset of -1 makes kv_rp_field return null.
void mesh_offsets_clear(KtRadiosityOffsets &o) noexcept {
  o.contents = nullptr;
  // Steps through the offsets as one run, so prim_verts must stay the first and vert_covert the
  // last of them in the struct, with nothing of another type between.
  for (KtRadiosityOffset *p = &o.prim_verts; p <= &o.vert_covert; ++p) *p = {-1, 0};
}

}  // namespace

// The geometry's declarations outlive the module: a start after a
// terminate finds its own properties there, which a second declaration
// refuses, and takes them as they stand.
KtNat32 kv_rp_declare_fixed(const char *name, KtNat32 id, KtNat32 type, KtNat32 count) noexcept {
  char full[80];
  // The id is part of the name handed over for declaration, while the comparison further down uses
  // the name without it.
  std::snprintf(full, sizeof full, "kiradios:%s:%d", name, static_cast<int>(id));
  KtNat32 got = 0;
  // The kind held in the id picks the call; whatever is neither primitive nor polygon is declared
  // on vertices.
  switch (KI_PROP_KIND(id)) {
    case KI_PROP_KIND_PRIMITIVE: got = KiPrimitiveDeclareProperty(full, type, count); break;
    case KI_PROP_KIND_POLYGON: got = KiPolygonDeclareProperty(full, type, count); break;
    default: got = KiVertexDeclareProperty(full, type, count); break;
  }
  // This may be an id other than the one asked for; kv_ra_init_properties compares and treats a
  // difference as a failure.
  if (got) return got;
  const char *known = nullptr;
  KtNat32 known_type = 0, known_count = 0;
  if (KiPropertyEnquire(id, &known, &known_type, &known_count, nullptr) != KI_STATUS_OK || !known) return 0;
  std::snprintf(full, sizeof full, "kiradios:%s", name);
  // A property found under the id is accepted only if name, type and count all agree. With another
  // owner, or the same name with a different count, the result is 0.
  return std::strcmp(known, full) == 0 && known_type == type && known_count == count ? id : 0;
}

// Declarations come before the lists, so a clash returns with nothing allocated.
KtStatus kv_ra_init_properties(KtRadiosityMeshState &m) noexcept {
  mesh_offsets_clear(m.offsets);
  m.lists = KtRadiosityPropertyLists{};
  KtStatus status = KI_STATUS_OK;
  // The loop goes on after a failure, so each property is tried and the status tells only that at
  // least one failed.
  for (const MeshDeclared &d : kMeshDeclared)
    if (kv_rp_declare_fixed(d.name, d.id, d.type, d.count) != d.id)
      status = KI_STATUS_RADIOSITY_DECLARE_FAILED;  // a clash or a refusal
  if (KI_FAILED(status)) return status;
  if (kv_rp_install_ref_prop() != KI_STATUS_OK) return KI_STATUS_RADIOSITY_DECLARE_FAILED;
  KtRadiosityPropertyLists &l = m.lists;
  l.standard = mesh_id_list_copy(kMeshStandard, l.kv_ra_gv_std_prop_count);
  l.radiosity = mesh_id_list_copy(kMeshRadiosity, l.kv_ra_gv_rad_prop_count);
  l.mesh_point = mesh_id_list_copy(kMeshPointList, l.kv_rp_gv_mprad_prop_count);
  l.vertex = mesh_id_list_copy(kMeshVertex, l.kv_rp_gv_vrad_prop_count);
  // Set before the lists are checked: if one allocation fails, the others stay in the state, where
  // kv_ra_term_properties can free them.
  m.properties_initialised = true;
  return l.standard && l.radiosity && l.mesh_point && l.vertex ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

// Needs the lists made by kv_ra_init_properties. The base layout itself is not changed by the code
// here; a null base, or a union that fails, gives null.
KtContents kv_rp_copy_layout(const KtRadiosityMeshState &m, KtContents base, KvRpLayout kind, KtNat32 extra) noexcept {
  if (!base) return nullptr;
  const KtRadiosityPropertyLists &l = m.lists;
  // A world copy asks for the 9 standard ids, vertex mode for 9 + 8 + 1 = 18 and mesh-point mode
  // for 9 + 8 + 4 = 21, plus one more when extra is given.
  std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
  if (kind != KvRpLayout::world) {
    ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
    if (kind == KvRpLayout::mesh_point_mode) ids.insert(ids.end(), l.mesh_point, l.mesh_point + l.kv_rp_gv_mprad_prop_count);
    else ids.insert(ids.end(), l.vertex, l.vertex + l.kv_rp_gv_vrad_prop_count);
  }
  if (extra) ids.push_back(extra);
  const KtContents joined = KiContentsUnion(base, static_cast<KtNat32>(ids.size()), ids.data());
  // The subtraction comes last so that it also removes those properties when they came in with the
  // base layout or as extra.
  return joined ? KiContentsSubtract(joined, static_cast<KtNat32>(std::size(kNeverCopied)), kNeverCopied) : nullptr;
}

// The lists and the cache return to their empty state, so a later start begins as the first did.
KtStatus kv_ra_term_properties(KtRadiosityMeshState &m) noexcept {
  KtRadiosityPropertyLists &l = m.lists;
  for (KtNat32 *list : {l.standard, l.radiosity, l.mesh_point, l.vertex}) KiDeallocate(list);
  l = KtRadiosityPropertyLists{};
  mesh_offsets_clear(m.offsets);
  m.properties_initialised = false;
  return KI_STATUS_OK;
}

// The declared properties, their tables and the cached offsets outlive every reset.
KtStatus kv_ra_reset_properties(KtRadiosityMeshState &, KtNat32) noexcept { return KI_STATUS_OK; }

// The cache holds one layout at a time, so this must be called again whenever work moves to
// another primitive, before any kv_rp_field access. Primitives that share a layout cost only the
// comparison below.
extern "C" KI_API KtStatus kv_ra_prim_get_offset(KtRadiosityMeshState *m, KtPrim primitive) noexcept {
  if (!m || !primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtContents contents = KiPrimitiveGetContents(primitive);
  if (!contents) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityOffsets &o = m->offsets;
  // Layouts are compared by handle alone; after a clear the stored one is null and cannot match.
  if (contents == o.contents) return KI_STATUS_OK;
  // A property the layout lacks gets a negative offset and size 0. That is normal: a mesh in
  // vertex mode need not have the mesh-point index, and readers test for null.
  auto fill = [&](KtRadiosityOffset &slot, KtNat32 id) {
    slot.offset = KiContentsFindOffset(contents, id);
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    KtNat16 size = 0;
    slot.size = slot.offset >= 0 && KiPropertyEnquire(id, &name, &type, &count, &size) == KI_STATUS_OK ? size : 0;
  };
  // Every offset in the struct needs its own fill here; one left out would keep its value from the
  // previous layout.
  fill(o.prim_verts, KI_PROP_PRIM_VERTS), fill(o.prim_polys, KI_PROP_PRIM_POLYS);
  fill(o.prim_npolys, KI_PROP_PRIM_NPOLYS), fill(o.prim_diffuse, KI_PROP_PRIM_RP_DIFFUSE_FACTOR);
  fill(o.poly_edges, KI_PROP_POLY_RP_EDGES), fill(o.poly_area, KI_PROP_POLY_RP_AREA);
  fill(o.poly_max_edge_len, KI_PROP_POLY_RP_MAX_EDGE_LEN), fill(o.poly_centre, KI_PROP_POLY_RP_CENTRE);
  fill(o.poly_plane, KI_PROP_POLY_PLANE), fill(o.poly_patch, KI_PROP_POLY_RP_PATCH);
  fill(o.poly_next, KI_PROP_POLY_NEXT), fill(o.poly_vrefs, KI_PROP_POLY_VREFS);
  fill(o.poly_flag, KI_PROP_POLY_FLAGS), fill(o.poly_prad_index, KI_PROP_POLY_RP_DELTA_PRAD_INDEX);
  fill(o.vert_world, KI_PROP_VERT_WORLD), fill(o.vert_normal, KI_PROP_VERT_NORMAL);
  fill(o.vert_colour, KI_PROP_VERT_COLOUR), fill(o.vert_delta_rad, KI_PROP_VERT_RP_DELTA_RAD);
  fill(o.vert_flags, KI_PROP_VERT_RP_FLAGS), fill(o.vert_next, KI_PROP_VERT_NEXT);
  fill(o.vert_inverse_face_count, KI_PROP_VERT_RP_INVERSE_FACE_COUNT);
  fill(o.vert_vrad_index, KI_PROP_VERT_RP_DELTA_VRAD_INDEX), fill(o.vert_texcoords, KI_PROP_VERT_TEXTURE);
  fill(o.vert_parametric, KI_PROP_VERT_PARAMETRIC), fill(o.vert_parametric_change, KI_PROP_VERT_PARAMETRIC_CHANGE);
  fill(o.vert_parametric_derivatives, KI_PROP_VERT_PARAMETRIC_DERIVATIVES);
  fill(o.vert_covert, KI_PROP_VERT_COVERT);
  // Recorded only after all slots are filled, as a matching layout is taken to mean that the whole
  // cache is valid.
  o.contents = contents;
  return KI_STATUS_OK;
}
