/*
** Solutions saved and restored as one mesh-file image: per entity its mesh
** primitive and a patch primitive (one triangle per patch over three
** placeholder vertices, carrying the patch's identifier, unshot energy and
** corner positions), last the state primitive (property 315 and a saved
** source per source of the shot in progress). Patch identifiers are the
** mesh writer's own numbers for addresses (the journal's marshalling), so
** no address reaches the file and two saves of one solution are the same
** bytes; a restore reads them back as numbers only and matches elements to
** patches by them. The restore rebuilds the scene from the active list as
** the build does, taking the saved meshes by order; it checks every
** position and count the image holds and applies nothing of an image that
** does not fit. Module thread only; the mesh module's call-backs and
** format control are its settings, which a caller sets around these.
*/
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/journal.h"
#include "ki/mesh_ids.h"  // the mesh-file module is reached by its call-backs
#include "ki/radiosity.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "render/radiosity/save/save.h"
#include "system/kit/cells.h"

namespace {

using MeshSave = KtStatus (*)(KtPrimRef list, KtInt32 count, const KtNat32 *ids) noexcept;
using MeshLoad = KtPrimRef (*)() noexcept;

constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;  // not initialised, no scene to restore into
constexpr KtStatus kDamaged = KI_STATUS_RADIOSITY_BAD_IMAGE;
// Upper bound KiRadiosityRestore sets on word 8 of a loaded state: 1 to 65536 passes, 0 or 65537
// is refused.
constexpr KtInt32 kMostSourcesPerStep = 65536;

// rp_patch_primitive writes the patch identifier, unshot and corner fields of these polygons
// without testing at() for null, so an id it fills must stay in this layout.
constexpr KtNat32 kPatchLayout[] = {KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                                    KI_PROP_POLY_RP_PATCH, KV_RP_PROP_PATCH_UNSHOT, KV_RP_PROP_PATCH_VERTICES,
                                    KI_PROP_VERT_WORLD, KI_PROP_VERT_NEXT};
// KV_RP_PROP_SAVE_STATE sits on the primitive and occurs once; KV_RP_PROP_SAVE_SOURCE sits on each
// polygon, one per saved source.
constexpr KtNat32 kStateLayout[] = {KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS, KV_RP_PROP_SAVE_STATE,
                                    KV_RP_PROP_SAVE_SOURCE, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                                    KI_PROP_VERT_WORLD, KI_PROP_VERT_NEXT};

// A property with the fixed id, element type and element count under which kv_rp_init_save
// declares it; the declaration must hand back the same id, because the layouts above and the saved
// file name properties by id.
struct Declared {
  const char *name;
  KtNat32 id, type, count;
};
// The six words of save_source are: word 0, zero for a patch and 1 for a light; words 1 to 3, the
// bits of three floats; word 4, a patch ordinal or a light's index; word 5, the patch's entity
// position.
constexpr Declared kDeclared[] = {{"patch_unshot", KV_RP_PROP_PATCH_UNSHOT, KI_TYPE_FLOAT, 3},
                                  {"patch_vertices", KV_RP_PROP_PATCH_VERTICES, KI_TYPE_NAT32, 3},
                                  {"save_state", KV_RP_PROP_SAVE_STATE, KI_TYPE_INT32, KV_RP_SAVE_WORDS},
                                  {"save_source", KV_RP_PROP_SAVE_SOURCE, KI_TYPE_INT32, 6}};

// Address of property id inside a record, or null when the record or contents is null or the
// contents lack the property. The contents must be those of the primitive the record belongs to,
// since the offset is taken from them unchecked.
template <typename T>
T *at(void *record, KtContents c, KtNat32 id) noexcept {
  const KtInt32 o = record && c ? KiContentsFindOffset(c, id) : -1;
  return o < 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(record) + o);
}
// The property call yields a pointer to the field itself, not a copy of its value, so a caller can
// write through the result, as the ring builders do to set a primitive's vertex and polygon heads.
template <typename T>
T *prim_field(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK ? static_cast<T *>(cell.value.ptr) : nullptr;
}

// The state words of a state primitive (property 315); null when it has none.
KtInt32 *rp_state_info(KtPrim state) noexcept {
  // The contents are asked first, so a primitive without the property gives null. This is also how
  // the restore tells the state primitive from meshes and patch primitives.
  return KiContentsFindOffset(KiPrimitiveGetContents(state), KV_RP_PROP_SAVE_STATE) >= 0
             ? prim_field<KtInt32>(state, KV_RP_PROP_SAVE_STATE)
             : nullptr;
}

// A saved mesh's vertex by its position in the ring; null past its end.
KtVert rp_vert_from_index(const std::vector<KtVert> &ring, KtNat32 index) noexcept {
  return index < ring.size() ? ring[index] : nullptr;
}

// Reports the reason and nothing more; callers pair it with kDamaged through a comma expression,
// so the status still has to be returned by them.
void mismatch(const char *why) noexcept { kv_rp_diagnostic(kDamaged, KV_RP_MSG_RESTORE_MISMATCH, {kv_cell_string(why)}); }

// Records of a ring through link id, from the first (the slot of list id).
template <typename F>
void each_in_ring(KtPrim p, KtNat32 list_id, KtNat32 link_id, F f) noexcept {
  // f returns false to stop the walk. The link is read after f returns and the contents are read
  // once, so f must neither relink the record nor change the primitive's layout. An empty list
  // calls f not at all, and a null link ends the walk just as a return to the first record does.
  const KtContents c = KiPrimitiveGetContents(p);
  void **first = prim_field<void *>(p, list_id);
  if (!first || !*first) return;
  void *r = *first;
  do {
    if (!f(r)) return;
    void **next = at<void *>(r, c, link_id);
    r = next ? *next : nullptr;
  } while (r && r != *first);
}

// The three placeholder vertices (1, 0, 0), (0, 1, 0), (0, 0, 1) in a ring.
bool rp_pat_prim_verts(KtPrim p, KtVert out[3]) noexcept {
  const KtContents c = KiPrimitiveGetContents(p);
  for (int k = 0; k < 3; ++k) {
    if (!(out[k] = KiVertexCreate(p))) return false;
    KtFloat *w = at<KtFloat>(out[k], c, KI_PROP_VERT_WORLD);
    if (!w) return false;
    w[0] = w[1] = w[2] = 0, w[k] = 1;
  }
  // Linked in a second pass because each vertex needs the address of its successor: 0 to 1, 1 to
  // 2, and 2 back to 0 through the remainder.
  for (int k = 0; k < 3; ++k) *at<KtVert>(out[k], c, KI_PROP_VERT_NEXT) = out[(k + 1) % 3];
  KtVert *first = prim_field<KtVert>(p, KI_PROP_PRIM_VERTS);
  if (!first) return false;
  *first = out[0];
  return true;
}

// One triangle over the placeholders, linked after last (null: the first).
KtPoly rp_pat_prim_poly_create(KtPrim p, KtVert v[3], KtPoly &first, KtPoly &last) noexcept {
  // first and last are the caller's running ends of the polygon ring and must start null. On a
  // null return the polygon is not linked in, and callers react by destroying the whole primitive.
  const KtContents c = KiPrimitiveGetContents(p);
  KtPoly q = KiPolygonCreate(p);
  if (!q) return nullptr;
  KtVref ring = nullptr;
  for (int k = 0; k < 3; ++k) {
    KtVref r = KiVertexReferenceCreate(v[k]);
    if (!r) return nullptr;
    ring = ring ? KiVertexReferenceAppend(ring, r) : r;
  }
  *at<KtVref>(q, c, KI_PROP_POLY_VREFS) = ring;
  KtPoly *next = at<KtPoly>(q, c, KI_PROP_POLY_NEXT);
  // The ring is closed after every call and keeps the order of creation: A alone links to itself,
  // then A to B to A, then A to B to C to A. That order is what lets saved patches and sources be
  // read back by sequence.
  if (!first) first = q, *next = q;
  else *next = first, *at<KtPoly>(last, c, KI_PROP_POLY_NEXT) = q;
  last = q;
  if (KtPoly *head = prim_field<KtPoly>(p, KI_PROP_PRIM_POLYS)) *head = first;
  return q;
}

// A patch by its place in its entity's patch list, the first 1 (0 none).
KtNat32 patch_ordinal(const KtRadiosityPatch *patch) noexcept {
  // Counting starts at 1 so that 0 stays free for a null patch or one not in its entity's list.
  // The walk is linear in the entity's patches. rp_restore_shot undoes it by stepping ordinal
  // minus one times from the first patch.
  KtNat32 n = 1;
  for (const KtRadiosityPatch *x = patch ? patch->entity->patches : nullptr; x; x = x->next, ++n)
    if (x == patch) return n;
  return 0;
}

// The patch primitive of an entity: one triangle per patch, or one empty one.
KtPrim rp_patch_primitive(KtContents layout, KtRadiosityEntity *e) noexcept {
  KtPrim p = KiPrimitiveCreate(layout, KI_PRIM_KIND_MESH);
  KtVert v[3];
  if (!p || !rp_pat_prim_verts(p, v)) return p ? (KiPrimitiveDestroy(p), nullptr) : nullptr;
  // Maps each vertex to its place in the ring, counted from 0. kv_rp_restore_enti collects the
  // loaded ring in the same walk order, so the number written for a corner indexes the same vertex
  // there.
  std::unordered_map<KtVert, KtNat32> position;  // one walk over the mesh's vertex ring
  KtNat32 n = 0;
  each_in_ring(e->mesh_primitive, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, [&](void *r) {
    position.emplace(static_cast<KtVert>(r), n++);
    return true;
  });
  KtPoly first = nullptr, last = nullptr;
  bool ok = true;
  // Adds the triangle of one patch, or of none when patch is null: then the identifier is null and
  // the energy and corners are zero. A failure clears ok, which ends the patch loop and has the
  // primitive destroyed.
  auto triangle = [&](KtRadiosityPatch *patch) {
    KtPoly q = rp_pat_prim_poly_create(p, v, first, last);
    if (!q) return ok = false;
    *at<KtRadiosityPatch *>(q, layout, KI_PROP_POLY_RP_PATCH) = patch;
    KtFloat *unshot = at<KtFloat>(q, layout, KV_RP_PROP_PATCH_UNSHOT);
    KtNat32 *corners = at<KtNat32>(q, layout, KV_RP_PROP_PATCH_VERTICES);
    for (int k = 0; k < 3; ++k) {
      unshot[k] = patch ? patch->unshot[k] : 0.0f;
      const auto it = patch ? position.find(patch->corners[k]) : position.end();
      if (patch && it == position.end()) return ok = false;  // a corner off its own mesh
      corners[k] = patch ? it->second : 0;
    }
    return true;
  };
  // The restore refuses a patch primitive without polygons, and reads a single triangle whose
  // identifier is 0 as an entity without patches. This empty triangle is therefore what lets such
  // an entity survive the round trip.
  if (!e->patches) triangle(nullptr);
  for (KtRadiosityPatch *x = e->patches; x && ok; x = x->next) triangle(x);
  if (!ok) KiPrimitiveDestroy(p);
  return ok ? p : nullptr;
}

// Counted from 0, unlike patch_ordinal, and the inverse of entity_at. A pointer that is not in the
// list also gives 0.
KtNat32 entity_position(const KtRadiosityModuleState &s, const void *e) noexcept {
  KtNat32 n = 0;
  for (const KtRadiosityEntity *x = s.mesh.entity_list; x; x = x->next, ++n)
    if (x == e) return n;
  return 0;
}

// The state primitive: property 315 and one triangle per source of the shot in progress.
KtStatus rp_state_primitive(KtContents layout, KtPrim *out) noexcept {
  KtRadiosityModuleState &s = *kv_rp_state();
  KtPrim p = KiPrimitiveCreate(layout, KI_PRIM_KIND_MESH);
  KtVert v[3];
  if (!p || !rp_pat_prim_verts(p, v)) return p ? (KiPrimitiveDestroy(p), kDamaged) : kDamaged;
  KtPoly first = nullptr, last = nullptr;
  KtNat32 sources = 0;
  KtStatus status = KI_STATUS_OK;
  // The pending chain is written in its own order, and rp_restore_shot appends in ring order, so
  // the sources come back in the same sequence.
  for (KtRadiositySource *x = s.sources.pending; x && !status; x = x->next, ++sources) {
    KtPoly q = rp_pat_prim_poly_create(p, v, first, last);
    KtInt32 *w = q ? at<KtInt32>(q, layout, KV_RP_PROP_SAVE_SOURCE) : nullptr;
    if (!w) {
      status = kDamaged;
      break;
    }
    // Clearing first matters for what follows: word 0 stays 0 for a patch source, and a source
    // without an energy leaves words 1 to 3 at zero.
    std::memset(w, 0, sizeof(KtRadiositySavedSource));
    const KtFloat *unshot = nullptr;
    if (x->kind == KI_RP_SOURCE_PATCH) {
      auto *d = static_cast<KtRadiosityPatchSourceData *>(x->data);
      unshot = d->patch ? d->patch->unshot : nullptr;
      // A patch is named by two numbers instead of its address: the third patch of the second
      // entity is saved as word 4 = 3 and word 5 = 1.
      w[4] = KtInt32(patch_ordinal(d->patch));
      w[5] = KtInt32(d->patch ? entity_position(s, d->patch->entity) : 0);
    } else {
      // A light is named by its index from kv_rp_src_index. Word 5 stays 0, and the three area
      // kinds tested below are the lights whose colour is saved with them.
      w[0] = 1;
      KtNat32 index = 0;
      status = kv_rp_src_index(x, &index);
      w[4] = KtInt32(index);
      if (x->kind == KI_RP_SOURCE_AREA || x->kind == KI_RP_SOURCE_AREA_GONIOMETRIC || x->kind == KI_RP_SOURCE_AREA_SKY)
        unshot = static_cast<KtRadiosityAreaSourceData *>(x->data)->colour;
    }
    // The floats are copied bit for bit into integer words, not converted, so no precision is lost
    // and the reader must take them back the same way.
    if (unshot) std::memcpy(&w[1], unshot, 3 * sizeof(KtFloat));
  }
  // With no source pending one triangle is still made, so the primitive has a polygon. The source
  // count passed on below stays 0, so the restore does not read that triangle as a source.
  if (!status && !first && !rp_pat_prim_poly_create(p, v, first, last)) status = kDamaged;
  KtRadiositySaveState state{};
  if (!status) status = rp_fill_save_struct(&state, sources, s.sources.pending || s.pending_entity
                                                                  ? entity_position(s, s.pending_entity) : 0);
  KtInt32 *slot = rp_state_info(p);
  if (!slot && !status) status = kDamaged;
  if (!KI_FAILED(status)) std::memcpy(slot, state.words, sizeof state.words);
  // A status that is not a failure still hands the primitive out and is passed on. KiRadiositySave
  // goes by the pointer when it takes the primitive into its list.
  if (KI_FAILED(status)) {
    KiPrimitiveDestroy(p);
    return status;
  }
  *out = p;
  return status;
}

// The properties written: the candidates of the three layouts, by kind's rule, then 258.
std::vector<KtNat32> saved_properties(const std::vector<KtContents> &layouts) noexcept {
  // Gathers more ids than are wanted, then narrows them twice: an id must be present in at least
  // one of the layouts about to be written, and must pass the rule for its kind.
  const KtRadiosityPropertyLists &l = kv_rp_mesh_state()->lists;
  std::vector<KtNat32> ids(kPatchLayout, kPatchLayout + std::size(kPatchLayout));
  ids.insert(ids.end(), kStateLayout, kStateLayout + std::size(kStateLayout));
  for (auto [list, n] : {std::pair{l.standard, l.kv_ra_gv_std_prop_count}, {l.radiosity, l.kv_ra_gv_rad_prop_count},
                         {l.mesh_point, l.kv_rp_gv_mprad_prop_count}, {l.vertex, l.kv_rp_gv_vrad_prop_count}})
    ids.insert(ids.end(), list, list + n);
  for (KtNat32 id : {KI_PROP_VERT_NORMAL, KI_PROP_VERT_PARAMETRIC, KI_PROP_VERT_PARAMETRIC_CHANGE,
                     KI_PROP_VERT_PARAMETRIC_DERIVATIVES, KI_PROP_VERT_TEXTURE})
    ids.push_back(id);
  // The same id can come from several lists. Sorting brings equal ids together, which std::unique
  // needs, and gives the writer the same order on each save whatever order the lists had.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Within each kind, ids from a threshold upwards pass as they are (356 for primitives, 542 for
  // polygons, 1054 for vertices), and below it just the named ones do. A polygon id of 541 that is
  // not named is dropped, 542 is kept.
  const auto kept = [](KtNat32 id) {
    switch (KI_PROP_KIND(id)) {
      case KI_PROP_KIND_PRIMITIVE: return id >= 356 || id == KI_PROP_PRIM_POLYS || id == KI_PROP_PRIM_VERTS || id == KV_RP_PROP_SAVE_STATE;
      case KI_PROP_KIND_POLYGON:
        return id >= 542 || id == KI_PROP_POLY_PLANE || id == KI_PROP_POLY_RP_AREA || id == KI_PROP_POLY_FLAGS ||
               id == KI_PROP_POLY_RP_EDGES || id == KI_PROP_POLY_RP_MAX_EDGE_LEN || id == KI_PROP_POLY_RP_PATCH ||
               id == KV_RP_PROP_PATCH_UNSHOT || id == KV_RP_PROP_PATCH_VERTICES || id == KV_RP_PROP_SAVE_SOURCE;
      case KI_PROP_KIND_VERTEX:
        return id >= 1054 || id == KI_PROP_VERT_WORLD || id == KI_PROP_VERT_COLOUR || id == KI_PROP_VERT_NORMAL ||
               (id >= KI_PROP_VERT_PARAMETRIC && id <= KI_PROP_VERT_TEXTURE) || id == KI_PROP_VERT_RP_FLAGS ||
               id == KI_PROP_VERT_RP_DELTA_RAD;
      default: return false;  // edges: none
    }
  };
  std::vector<KtNat32> out;
  for (KtNat32 id : ids) {
    const bool present = std::any_of(layouts.begin(), layouts.end(), [&](KtContents c) { return KiContentsFindOffset(c, id) >= 0; });
    if (present && kept(id)) out.push_back(id);
  }
  // Added past both filters, so it is written whether or not a layout lists it. The restore looks
  // at these flags on each saved mesh for KI_PRIM_FLAG_RP_GENERATED.
  out.push_back(KI_PROP_PRIM_FLAGS);
  return out;
}

// On failure the list comes back unchanged and ok turns false, so the caller still holds
// everything linked so far and can release it. The result must be stored, since it is the new
// handle of the list.
KtPrimRef append(KtPrimRef list, KtPrim p, bool &ok) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(p);
  if (!node) return ok = false, list;
  return list ? KiPrimitiveReferenceAppend(list, node) : node;
}

}  // namespace

KtStatus kv_rp_init_save() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || s->save_initialised) return kBad;
  // Set before the declarations: if one of them yields a different id, the module still counts as
  // initialised, so a second call is refused and kv_rp_term_save is accepted.
  s->save_initialised = 1;
  for (const Declared &d : kDeclared)
    if (kv_rp_declare_fixed(d.name, d.id, d.type, d.count) != d.id) return kDamaged;
  return KI_STATUS_OK;
}

KtStatus kv_rp_term_save() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->save_initialised) return kBad;
  s->save_initialised = 0;
  return KI_STATUS_OK;
}

KtStatus kv_rp_init_rest() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || s->restore_initialised) return kBad;
  s->restore_initialised = 1, s->saved_global_receive = 5, s->emission_in_radiosity = 0;
  return KI_STATUS_OK;
}

KtStatus kv_rp_term_rest() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->restore_initialised) return kBad;
  s->restore_initialised = 0, s->saved_global_receive = 5, s->emission_in_radiosity = 0;
  return KI_STATUS_OK;
}

// Builds one list in the order mesh, patches, mesh, patches, ..., state, and hands it to the
// mesh-file module. After the layouts are found there is no early return: errors collect in ok and
// status, so the control is put back and the temporary primitives are destroyed on each path.
extern "C" KtStatus KiRadiositySave(void) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->save_initialised) return kBad;
  const KtContents patch_layout = KiContentsMatch(KtNat32(std::size(kPatchLayout)), kPatchLayout);
  const KtContents state_layout = KiContentsMatch(KtNat32(std::size(kStateLayout)), kStateLayout);
  if (!patch_layout || !state_layout) return kDamaged;
  std::vector<KtContents> layouts{patch_layout, state_layout};
  // The layouts of the entities' own meshes join the two fixed ones, so that saved_properties
  // keeps what any mesh in the list really carries.
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) layouts.push_back(KiPrimitiveGetContents(e->mesh_primitive));
  const std::vector<KtNat32> ids = saved_properties(layouts);
  KtPrimRef list = nullptr;
  std::vector<KtPrim> made;
  bool ok = true;
  KtStatus status = KI_STATUS_OK;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e && ok; e = e->next) {
    if (kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive) != KI_STATUS_OK) {
      ok = false;
      break;
    }
    KtPrim patches = rp_patch_primitive(patch_layout, e);
    if (!patches) {
      ok = false;
      break;
    }
    // Recorded before it is linked, so the primitive is destroyed at the end even if an append
    // fails.
    made.push_back(patches);
    // The mesh must come directly before its patches: the restore pairs primitives 2i and 2i+1 and
    // has no other mark of which belong together.
    list = append(list, e->mesh_primitive, ok);
    list = append(list, patches, ok);
  }
  KtPrim state = nullptr;
  if (ok) {
    status = rp_state_primitive(state_layout, &state);
    if (state) made.push_back(state), list = append(list, state, ok);
  }
  if (!ok) status |= kDamaged;
  auto save = reinterpret_cast<MeshSave>(KiCallBackGet(KI_CALL_BACK_MESH_SAVE));
  if (!save) status |= kBad;  // the mesh-file module is not there
  KtData was{}, on = kv_cell_nat32(1);
  // The caller's setting is kept and put back after the write, so switching ordinals on lasts just
  // for this call.
  KiControlGet(KI_CONTROL_MESH_FILE_ORDINALS, &was);
  KiControlSet(KI_CONTROL_MESH_FILE_ORDINALS, &on);
  if (!KI_FAILED(status)) status |= save(list, KtInt32(ids.size()), ids.data());
  KiControlSet(KI_CONTROL_MESH_FILE_ORDINALS, &was);
  // The nodes are released first and the primitives stay, because the entities go on using their
  // meshes; the loop below destroys just those made for this save.
  if (list) KiPrimitiveReferenceDestroy(list, 0);
  for (KtPrim p : made) KiPrimitiveDestroy(p);
  return status;
}

namespace {

// The numbers the loader kept in 528 fields become null: no field is
// left holding what is not an address.
void clear_numbers(KtPrim p) noexcept {
  const KtContents c = KiPrimitiveGetContents(p);
  each_in_ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, [&](void *q) {
    if (void **f = at<void *>(q, c, KI_PROP_POLY_RP_PATCH)) *f = nullptr;
    return true;
  });
}

// Takes the field's bytes as an integer and never follows it: between loading and relinking the
// field holds the file's number, not an address. A missing property or a null field reads as 0,
// which stands for no patch.
KtNat32 number_in(void *record, KtContents c) noexcept {
  uintptr_t n = 0;
  if (void *const *f = at<void *>(record, c, KI_PROP_POLY_RP_PATCH)) std::memcpy(&n, f, sizeof n);
  return static_cast<KtNat32>(n);
}

// Owner of every loaded primitive until it is struck from all; pairs and state merely point at the
// same primitives. The destructor runs on each return of the restore, so a mesh kept by an entity
// must have been erased from all before then.
struct Loaded {
  std::vector<KtPrim> all;
  KtRadiositySavedPairs pairs;
  KtPrim state = nullptr;
  ~Loaded() {
    for (KtPrim p : all) KiPrimitiveDestroy(p);  // whatever no entity took
  }
};

// Position 0 gives the first entity and 2 the third; a position past the end gives null, which
// callers have to accept.
KtRadiosityEntity *entity_at(const KtRadiosityModuleState &s, KtNat32 position) noexcept {
  KtRadiosityEntity *e = s.mesh.entity_list;
  while (e && position--) e = e->next;
  return e;
}

// The shot in progress from the state primitive's saved sources: lights by
// their place in iteration counts, patches by entity position and ordinal.
KtStatus rp_restore_shot(KtRadiosityModuleState &s, KtPrim state_primitive, const KtRadiositySaveState &state,
                         KtNat32 version) noexcept {
  const KtContents c = KiPrimitiveGetContents(state_primitive);
  // Counts down the sources the state promises. Triangles beyond that number are ignored, while a
  // ring that ends early leaves a remainder and fails below.
  KtNat32 left = KtNat32(state.words[1]);
  KtRadiositySource *chain = nullptr, *last = nullptr;
  bool bad = false;
  each_in_ring(state_primitive, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, [&](void *q) {
    if (!left) return false;
    --left;
    const auto *record = at<KtRadiositySavedSource>(q, c, KV_RP_PROP_SAVE_SOURCE);
    const KtInt32 *w = record ? record->words : nullptr;
    KtRadiositySource *x = nullptr;
    if (w && w[0]) {
      x = kv_rp_restore_source(record, nullptr, version, 1);
    } else if (w && w[4] > 0 && w[5] >= 0) {
      // Both steps tolerate numbers outside the scene: an entity position or ordinal that is too
      // large ends as a null patch, and it is then up to kv_rp_restore_source whether a source
      // results.
      KtRadiosityEntity *e = entity_at(s, KtNat32(w[5]));
      KtRadiosityPatch *patch = e ? e->patches : nullptr;
      for (KtInt32 k = 1; patch && k < w[4]; ++k) patch = patch->next;
      x = kv_rp_restore_source(record, patch, version, 0);
    }
    // The assignment yields true and its negation false, so this both marks the failure and stops
    // the walk.
    if (!x) return !(bad = true);
    x->next = nullptr;
    (chain ? last->next : chain) = x;
    last = x;
    return true;
  });
  if (bad || left) {
    for (KtRadiositySource *x = chain; x;) {  // not the patches' unshot: they keep theirs
      KtRadiositySource *next = x->next;
      x->next = nullptr;
      if (x->kind == KI_RP_SOURCE_PATCH) static_cast<KtRadiosityPatchSourceData *>(x->data)->patch = nullptr;
      kv_ra_delete_source(x);
      x = next;
    }
    return mismatch("a source of the shot in progress cannot be rebuilt"), kDamaged;
  }
  // Reached when the whole chain has been built, so the module never sees a partial shot. A saved
  // position equal to the number of meshes passes the earlier check and gives a null entity here.
  s.sources.pending = chain;
  s.pending_entity = entity_at(s, KtNat32(state.words[2]));
  return KI_STATUS_OK;
}

}  // namespace

// The entity of a scene primitive on the next saved mesh. The mesh must
// hold as many elements as its patch triangles name, every corner position
// inside its vertex ring, every element a patch.
KtStatus kv_rp_restore_enti(KtPrim primitive, KtPrim group, KtMaterial material, KtNat32 flags,
                            KtRadiositySavedPairs &pairs, KtRadiosityEntity **out) noexcept {
  // Everything that can be checked is checked before kv_rp_create_entity, so a refused mesh leaves
  // no entity behind. Scene primitives and saved meshes are matched purely by order: each
  // successful call takes the pair at pairs.next.
  KtRadiosityModuleState &s = *kv_rp_state();
  *out = nullptr;
  if (pairs.next >= pairs.meshes.size()) return mismatch("the scene has more meshable primitives than the image"), kDamaged;
  KtPrim mesh = pairs.meshes[pairs.next], patches = pairs.patches[pairs.next];
  const KtNat32 own = KiPrimitiveGetFlags(mesh);
  if (!(own & KI_PRIM_FLAG_RP_GENERATED)) {
    // The low four bits of the flags are cut out and the mesh kind put in their place, because the
    // scene primitive may be of another kind; its remaining flags carry over, except the
    // transformed mark.
    const KtNat32 f = (KiPrimitiveGetFlags(primitive) & ~0xFu & ~KI_PRIM_FLAG_TRANSFORMED) | KI_PRIM_KIND_MESH |
                      KI_PRIM_FLAG_RP_GENERATED;
    KiPrimitiveSetFlags(mesh, f);
  }
  if (material) KiPrimitiveSetMaterial(mesh, material);  // before its records are collected: the layout may move them
  std::vector<KtVert> verts;
  // Ring order is the index order here: the saved corner numbers are positions in exactly this
  // walk.
  each_in_ring(mesh, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, [&](void *v) { return verts.push_back(static_cast<KtVert>(v)), true; });
  std::vector<KtPoly> elements;
  each_in_ring(mesh, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, [&](void *q) { return elements.push_back(static_cast<KtPoly>(q)), true; });
  const KtContents mc = KiPrimitiveGetContents(mesh), pc = KiPrimitiveGetContents(patches);
  // unshot points into the patch primitive's records, so that primitive has to outlive the
  // creation of the patches further down.
  struct Saved {
    KtNat32 number;
    KtNat32 corners[3];
    const KtFloat *unshot;
  };
  std::vector<Saved> saved;
  bool bad = false;
  each_in_ring(patches, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, [&](void *q) {
    const KtNat32 *c = at<KtNat32>(q, pc, KV_RP_PROP_PATCH_VERTICES);
    const KtFloat *u = at<KtFloat>(q, pc, KV_RP_PROP_PATCH_UNSHOT);
    if (!c || !u) return !(bad = true);
    saved.push_back({number_in(q, pc), {c[0], c[1], c[2]}, u});
    return true;
  });
  if (bad || saved.empty()) return mismatch("a patch primitive lacks its patch data"), kDamaged;
  // Emptying the list skips the checks below for such an entity: its elements keep owner -1 and
  // get a null patch, whatever number their field held.
  if (saved.size() == 1 && saved[0].number == 0) saved.clear();  // an entity without patches
  for (const Saved &x : saved)
    for (KtNat32 k : x.corners)
      if (!rp_vert_from_index(verts, k) || !x.number) return mismatch("a patch corner lies past its mesh's vertices"), kDamaged;
  // Links an identifier to its index in saved. It must be unique, or an element naming it could
  // belong to either patch. For identifiers 7, 9, 12 an element holding 9 gets owner 1.
  std::unordered_map<KtNat32, size_t> by_number;
  for (size_t i = 0; i < saved.size(); ++i)
    if (!by_number.emplace(saved[i].number, i).second) return mismatch("two patches share an identifier"), kDamaged;
  std::vector<long> owner(elements.size(), -1);
  std::vector<bool> taken(saved.size(), false);
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto it = by_number.find(number_in(elements[i], mc));
    if (!saved.empty() && it == by_number.end()) return mismatch("an element names no saved patch"), kDamaged;
    if (it != by_number.end()) owner[i] = long(it->second), taken[it->second] = true;
  }
  if (std::find(taken.begin(), taken.end(), false) != taken.end()) return mismatch("a saved patch has no element"), kDamaged;
  KtRadiosityEntity *e = kv_rp_create_entity(primitive, mesh, flags);
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  const KtRadiosityOffsets &o = s.mesh.offsets;
  std::vector<KtRadiosityPatch *> made(saved.size(), nullptr);
  // Patches are appended, not pushed in front, so the list keeps the order of the file. Saved
  // sources name a patch by its ordinal and would reach the wrong one in any other order.
  KtRadiosityPatch **tail = &e->patches;
  for (size_t i = 0; i < saved.size(); ++i) {
    const Saved &x = saved[i];
    made[i] = kv_rp_restore_patch(e, rp_vert_from_index(verts, x.corners[0]), rp_vert_from_index(verts, x.corners[1]),
                                  rp_vert_from_index(verts, x.corners[2]), x.unshot);
    if (!made[i]) {
      // The elements' patch fields still hold numbers at this point; they are nulled before the
      // entity is taken down so that nothing can take one for an address.
      clear_numbers(mesh);
      kv_rp_deallocate_entity(e);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    *tail = made[i], tail = &made[i]->next;
  }
  e->elements = elements.empty() ? nullptr : elements[0];
  for (size_t i = 0; i < elements.size(); ++i) {
    // Here the file's number is replaced by the address of the rebuilt patch, or by null for an
    // element without one.
    KtRadiosityPatch **slot = kv_rp_field<KtRadiosityPatch *>(elements[i], o.poly_patch);
    KtRadiosityPatch *patch = owner[i] >= 0 ? made[owner[i]] : nullptr;
    if (slot) *slot = patch;
    // A patch takes its plane from the first of its elements in the ring that has one, and keeps
    // pointing into that element's record.
    if (patch && !patch->plane) patch->plane = kv_rp_field<KtFloat>(elements[i], o.poly_plane);
    ++e->element_count;
    if (s.mesh_points)
      if (KtFloat *centre = kv_rp_field<KtFloat>(elements[i], o.poly_centre)) {
        // The centre is the mean of three vertices, starting at the second reference of the ring,
        // which changes nothing but the order of adding. Vertices (0, 0, 0), (3, 0, 0) and (0, 3,
        // 0) give about (1, 1, 0).
        KtVref c = (*kv_rp_field<KtVref>(elements[i], o.poly_vrefs))->next;
        for (int k = 0; k < 3; ++k) centre[k] = 0;
        for (int j = 0; j < 3; ++j, c = c->next)
          for (int k = 0; k < 3; ++k) centre[k] += kv_rp_field<KtFloat>(c->vertex, o.vert_world)[k] * 0.3333333333f;
      }
  }
  // Where the layout has this field, each vertex starts out linked to itself.
  for (KtVert v : verts)
    if (KtVert *c = kv_rp_field<KtVert>(v, o.vert_covert)) *c = v;
  s.mesh.vertex_count += KtNat32(verts.size());
  s.mesh.vref_count += 3 * e->element_count;
  // Edges have to be rebuilt because saved_properties writes no edge property.
  KtStatus status = kv_rp_make_entity_edges(e);
  if (s.mesh_points) status |= kv_rp_init_entity_vert_IFCs(e);
  e->flags |= KV_RP_ENT_MESHED | KV_RP_ENT_VISIBLE;
  // Appended at the end so that entity positions follow the order of the saved meshes; entity_at
  // relies on this for the pending entity and the patch sources.
  KtRadiosityEntity **end = &s.mesh.entity_list;
  while (*end) end = &(*end)->next;
  *end = e;
  ++pairs.next;
  *out = e;
  return status;
}

// Works in stages: load, check the image, widen the mesh layouts, apply the settings, build the
// scene, sum up its totals, then set the resume point. Failures before the settings are applied
// just drop the loaded primitives; from there on undo has to run as well.
extern "C" KtStatus KiRadiosityRestore(void) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->restore_initialised) return kBad;
  // A restore starts from an empty module, so that undo can fall back to no scene at all rather
  // than having to bring an earlier one back.
  if (s->mesh.entity_list || s->solution_primitives || s->occluders || s->direct_occluders || s->indirect_occluders) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_RESTORE_OVER_SCENE, {});
    return kBad;
  }
  auto load = reinterpret_cast<MeshLoad>(KiCallBackGet(KI_CALL_BACK_MESH_LOAD));
  if (!load) return kBad;
  KtData was{};
  KiControlGet(KI_CONTROL_MESH_NUMBERED_PROPERTY, &was);
  // Tells the loader which property to keep as the file's plain number. The former setting returns
  // right after the load, whatever the load gave.
  KtData numbered = kv_cell_nat32(KI_PROP_POLY_RP_PATCH);
  KiControlSet(KI_CONTROL_MESH_NUMBERED_PROPERTY, &numbered);
  KtPrimRef list = load();
  KiControlSet(KI_CONTROL_MESH_NUMBERED_PROPERTY, &was);
  Loaded loaded;
  if (list) {
    // The handle is taken as the last node, so the walk starts one past it and ends on it. A null
    // list leaves all empty and is refused by the count check below.
    for (KtPrimRef r = list->next;; r = r->next) {
      loaded.all.push_back(r->primitive);
      if (r == list) break;
    }
    KiPrimitiveReferenceDestroy(list, 0);
  }
  // The ring runs mesh, patches, ..., state; its handle need not be its last node.
  const auto state_at = std::find_if(loaded.all.begin(), loaded.all.end(), [](KtPrim p) { return rp_state_info(p); });
  // Turns the sequence so that the state comes last: state, M0, P0, M1, P1 becomes M0, P0, M1, P1,
  // state. If it is last already, nothing moves.
  if (state_at != loaded.all.end()) std::rotate(loaded.all.begin(), state_at + 1, loaded.all.end());
  // Pairs plus one state make an odd count: five primitives are two entities and the state, four
  // cannot be right.
  if (loaded.all.empty() || loaded.all.size() % 2 != 1 || !rp_state_info(loaded.all.back())) {
    // The return destroys these primitives through Loaded, so their number fields are nulled
    // first; the other early exits below do the same.
    for (KtPrim p : loaded.all) clear_numbers(p);
    return mismatch("the image holds no state primitive last, or an unpaired mesh"), kDamaged;
  }
  loaded.state = loaded.all.back();
  for (size_t i = 0; i + 1 < loaded.all.size(); i += 2) {
    loaded.pairs.meshes.push_back(loaded.all[i]);
    loaded.pairs.patches.push_back(loaded.all[i + 1]);
    if (KiContentsFindOffset(KiPrimitiveGetContents(loaded.all[i + 1]), KV_RP_PROP_PATCH_UNSHOT) < 0) {
      for (KtPrim p : loaded.all) clear_numbers(p);
      return mismatch("a patch primitive lacks its unshot energy"), kDamaged;
    }
  }
  KtRadiositySaveState state{};
  const KtInt32 *words = rp_state_info(loaded.state);
  KtStatus status = words ? rp_extract_vars(words, KV_RP_SAVE_WORDS, &state) : kDamaged;
  // Positions the state holds, checked before anything is applied.
  if (!status && (state.words[1] < 0 || state.words[2] < 0 || KtNat32(state.words[2]) > loaded.pairs.meshes.size()))
    status = (mismatch("the shot in progress lies outside the image"), kDamaged);
  if (!status && (state.words[50] < 0 || state.words[50] > 6)) status = (mismatch("a meshing pass past the last"), kDamaged);
  // A step allocates a table of its sources: the count stays in reason.
  if (!status && (state.words[8] < 1 || state.words[8] > kMostSourcesPerStep))
    status = (mismatch("sources per step out of range"), kDamaged);
  if (!status && state.words[28] != 1 && state.words[28] != 2 && state.words[28] != 4)
    status = (mismatch("a solver state no save leaves"), kDamaged);
  if (status) {
    for (KtPrim p : loaded.all) clear_numbers(p);
    return status;
  }
  // The saved meshes take the radiosity properties the file keeps none of.
  std::vector<KtNat32> more = {KI_PROP_PRIM_RP_DIFFUSE_FACTOR, KI_PROP_PRIM_PARENT};
  // Word 22 decides whether these four properties are added. kv_rp_restore_enti fills the centre
  // just where the layout holds it.
  if (state.words[22]) more.insert(more.end(), {KI_PROP_POLY_RP_CENTRE, KI_PROP_POLY_RP_DELTA_PRAD_INDEX,
                                                KI_PROP_VERT_RP_DELTA_VRAD_INDEX, KI_PROP_VERT_RP_INVERSE_FACE_COUNT});
  more.push_back(KI_PROP_VERT_COVERT);
  // Done before any vertex or polygon address is collected, since a change of contents may move
  // the records.
  for (KtPrim m : loaded.pairs.meshes) {
    const KtContents c = KiContentsUnion(KiPrimitiveGetContents(m), KtNat32(more.size()), more.data());
    if (!c || KiPrimitiveSetContents(m, c) != KI_STATUS_OK) {
      for (KtPrim p : loaded.all) clear_numbers(p);
      return kDamaged;
    }
  }
  // A snapshot of the current settings for undo, with no sources and position 0 because no scene
  // exists yet. It must be taken before the image's state is applied.
  const KtRadiositySaveState before = [&] {
    KtRadiositySaveState b{};
    rp_fill_save_struct(&b, 0, 0);
    return b;
  }();
  const KtNat32 receive_was = s->saved_global_receive, emission_was = s->emission_in_radiosity;
  // The settings go in before the build, so that the entities are made under the image's values
  // and not the current ones.
  status = rp_state_to_vars(&state);
  if (!status) status = kv_rp_delete_scene(1);
  if (!status && !KiPrimitiveListGet()) status = kBad;
  if (!status) status = kv_rp_create_scene_from(loaded.pairs);
  // The reverse of the check in kv_rp_restore_enti: with three saved meshes and two meshable scene
  // primitives, next stops at 2 and the image is refused.
  if (!status && loaded.pairs.next != loaded.pairs.meshes.size())
    status = (mismatch("the image has more saved meshes than the scene primitives"), kDamaged);
  // Nothing of the image stays applied after a failure, however late.
  const auto undo = [&] {
    // Comes first so that the teardown finds neither file numbers nor patch addresses in the
    // fields of the primitives still held here.
    for (KtPrim p : loaded.all) clear_numbers(p);
    kv_rp_delete_scene(1);
    // An entity still listed after the deletion keeps its mesh, so that mesh must not be destroyed
    // with the loaded ones.
    for (KtRadiosityEntity *e = s->mesh.entity_list; e;) {
      KtRadiosityEntity *next = e->next;
      std::erase(loaded.all, e->mesh_primitive);
      e = next;
    }
    kv_rp_reset_surfaces(KI_EXECUTE_RADIOSITY_RESET);
    kv_ra_reset_sources(KI_EXECUTE_RADIOSITY_RESET);  // the lights' sources the build made
    rp_state_to_vars(&before);
    s->saved_global_receive = receive_was, s->emission_in_radiosity = emission_was;
  };
  if (status) {
    undo();
    return status;
  }
  // From here the entities own their meshes, and Loaded is left with the patch primitives and the
  // state. The state's words are still read below, so it has to stay alive until the return.
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) std::erase(loaded.all, e->mesh_primitive);
  for (KtPrim p : loaded.pairs.patches) clear_numbers(p);
  // Totals, the scene box, the refinements and the resume point. An
  // entity with patches and no elements, or elements without their area
  // and ring, or a ring that never closes, is a damaged image's.
  s->element_count = 0, s->surface_area = 0;
  bool ringed = true;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e && ringed; e = e->next) {
    if (!e->patches) continue;
    s->element_count += e->element_count;
    // Fetches the offsets for this mesh, because the field reads below go through s->mesh.offsets
    // and layouts can differ from mesh to mesh.
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    ringed = e->elements != nullptr;
    KtNat32 steps = 0;
    for (KtPoly p = e->elements; p && ringed;) {
      const KtFloat *area = kv_rp_field<KtFloat>(p, s->mesh.offsets.poly_area);
      const KtPoly *next = kv_rp_field<KtPoly>(p, s->mesh.offsets.poly_next);
      // The step count caps the walk just below 67108864 elements, so a ring that loops without
      // passing its first element ends as damaged instead of running forever.
      ringed = area && next && ++steps < (1u << 26);  // a ring that never closes is damaged too
      if (!ringed) break;
      s->surface_area += *area;
      p = *next == e->elements ? nullptr : *next;
    }
  }
  if (!ringed) {
    mismatch("a mesh's elements are not a ring of polygons with their areas");
    undo();
    return kDamaged;
  }
  // The visible area starts out as the whole surface area just summed.
  s->visible_area = s->surface_area;
  status = kv_rp_scene_aabb();
  if (!status) status = kv_rp_ref_validate_scene();
  if (!status && !s->box_face_area_valid) status = KI_STATUS_RADIOSITY_NO_SCENE_BOX;
  s->pending_entity = nullptr;
  // The checked range of the pass is 0 to 6, so this branch means 6: meshing is done, and the
  // source pointers and any shot in progress are brought back. For a lower pass just the entity to
  // go on with is set.
  if (!status && s->meshing_pass > 5) {
    status = kv_rp_restore_src_ptrs(KtNat32(words[0]), s->iterations_done, s->primary_iterations);
    if (!KI_FAILED(status) && state.words[1] > 0) status |= rp_restore_shot(*s, loaded.state, state, KtNat32(words[0]));
    s->primaries_to_go = kv_rp_primaries_2go();
  } else if (!status) {
    s->pending_entity = entity_at(*s, KtNat32(state.words[2]));  // meshing resumes there
  }
  // Unlike the test after the build, which undoes on any nonzero status, this one keeps the scene
  // when the status is not a failure and returns that status to the caller.
  if (KI_FAILED(status)) undo();
  return status;
}
