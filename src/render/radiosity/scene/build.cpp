/*
** The radiosity scene and a simulation run: the scene gathered from the
** engine's active primitive list (groups, instances and procedurals
** expanded, each meshable primitive an entity with a mesh copy of its
** own, every primitive an occluder in world space) and from the light
** list (each light a primary source), the modification check before every
** run, the run itself (build, scene box, sub-progress, primaries, start,
** shooting, end), the solution access and the deletion. Every expansion
** the build makes is kept in `expanded_primitives` and contracted with the
** scene, so what the geometry model owns is not freed twice. Module
** thread only.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "ki/clock.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_ids.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/geomops.h"
#include "ki/geomops_ids.h"
#include "ki/memory.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "render/radiosity/formfactors/row_cache.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMsgModified = 373, kMsgNoSourceKind = 887, kMsgNoLight = 1317, kMsgSkipped = 1437;
constexpr KtInt32 kMsgActiveListGone = 575, kMsgNoPortal = 106, kMsgNothingMeshed = 1319;
constexpr KtStatus KI_STATUS_SKIP_LIGHT = 0x100;  // a light step with it skips the light
constexpr KtStatus kStop = 0x42;  // a step with one of these bits ends the run
constexpr KtNat32 kFacetSharing = 0x3f0000;  // the faceter's share mode while a surface is expanded

KtPrimRef append(KtPrimRef list, KtPrim p) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(p);
  if (!node) return nullptr;
  return list ? KiPrimitiveReferenceAppend(list, node) : node;
}

// Every primitive of a ring of references, once each, from the first (the
// handed node's successor) on.
template <typename F>
KtStatus each_ref(KtPrimRef list, F f) noexcept {
  if (!list) return KI_STATUS_OK;
  KtPrimRef r = list->next;
  do {
    if (r->primitive)
      if (const KtStatus s = f(r->primitive)) return s;
    r = r->next;
  } while (r && r != list->next);
  return KI_STATUS_OK;
}

// Every shader of the light list, from its first on.
template <typename F>
void each_light(KtShaderRef list, F f) noexcept {
  if (!list) return;
  KtShaderRef r = list->next;
  do {
    if (r->shader) f(r->shader);
    r = r->next;
  } while (r && r != list->next);
}

bool composite(KtNat32 kind) noexcept {
  return kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE || kind == KI_PRIM_KIND_PROCEDURAL;
}
bool meshable(KtNat32 kind) noexcept {
  return kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH || kind == KI_PRIM_KIND_SURFACE;
}

// An expansion the build keeps until the scene goes; joined to the kept
// ring only once its own members have been walked.
void keep(KtRadiosityModuleState &s, KtPrimRef list) noexcept {
  if (list) s.expanded_primitives = s.expanded_primitives ? KiPrimitiveReferenceAppend(s.expanded_primitives, list) : list;
}

KtStatus kv_rp_count_prim_in(KtRadiosityModuleState &s, KtPrim p, KtNat32 &n) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (meshable(kind)) {
    ++n;
    return KI_STATUS_OK;
  }
  if (!composite(kind)) return KI_STATUS_OK;
  KtPrimRef members = KiPrimitiveExpand(p, nullptr, KI_EXPAND_RENDER);
  const KtStatus status = each_ref(members, [&](KtPrim m) { return kv_rp_count_prim_in(s, m, n); });
  KiPrimitiveReferenceContract(members);  // only counted: given back at once
  return status;
}

KtStatus kv_rp_set_parent(KtPrim primitive, KtPrim group) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_PARENT) < 0) return KI_STATUS_OK;  // no slot: the default's is not ours
  KtData cell{};
  if (KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_PARENT, &cell) != KI_STATUS_OK || !cell.value.ptr) return KI_STATUS_OK;
  *static_cast<KtPrim *>(cell.value.ptr) = group;
  return KI_STATUS_OK;
}

// The primitive's own material (property 271), not the engine's default
// that the material call answers for a primitive without one.
KtMaterial own_material(KtPrim p) noexcept {
  if (KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_MATERIAL) < 0) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_MATERIAL, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtMaterial *>(cell.value.ptr);
}

// What a refinement says of an on/off criterion: 1 on, 0 off, -1 not set.
int said(const KtRadiosityRefinement *r, KtNat32 criterion, KtNat32 bit) noexcept {
  if (!r || !kv_rp_crit_set(r, criterion)) return -1;
  return (r->bits & bit) ? 1 : 0;
}
// The primitive's own word, else the global refinement's, else the default given.
bool criterion(const KtRadiosityRefinement *own, const KtRadiosityRefinement *global, KtNat32 n, KtNat32 bit,
               bool otherwise) noexcept {
  const int a = said(own, n, bit);
  if (a >= 0) return a;
  const int b = said(global, n, bit);
  return b >= 0 ? b : otherwise;
}

constexpr KtNat32 kCritReceive = KI_RP_CRIT_RECEIVE_RAD, kCritBounce = KI_RP_CRIT_BOUNCE_RAD;
constexpr KtNat32 kCritDirect = KI_RP_CRIT_DIRECT_OCCLUDER, kCritIndirect = KI_RP_CRIT_INDIRECT_OCCLUDER;
constexpr KtNat32 kCritMinBounds = KI_RP_CRIT_MIN_BOUNDS_SIZE;

KtRadiosityRefinement *refinement_of(KtPrim p, KtPrim group) noexcept {
  KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(p);
  return r ? r : group ? KiPrimitiveGetRadiosityRefinement(group) : nullptr;
}

// The reference goes to the occluder list its criteria choose (the
// no-occluder list: it blocks nothing).
void kv_rp_manage_visi_lists(KtRadiosityModuleState &s, KtPrim world, KtPrim p, KtPrim group, KtPrimRef &none) noexcept {
  const KtRadiosityRefinement *r = refinement_of(p, group);
  const bool d = criterion(r, s.global_refinement, kCritDirect, KV_RP_DIRECT_OCCLUDER, true);
  const bool i = criterion(r, s.global_refinement, kCritIndirect, KV_RP_INDIRECT_OCCLUDER, true);
  KtPrimRef &list = d && i ? s.occluders : d ? s.direct_occluders : i ? s.indirect_occluders : none;
  list = append(list, world);
}

// The primitive in world space: an untransformed polygon or mesh is its
// own; anything else is expanded, the expansion kept until the scene goes.
// A surface is faceted for every view alike and unshared, the faceter's
// two controls put back whether or not the expansion succeeded.
KtPrim kv_rp_expand_prim(KtRadiosityModuleState &s, KtPrim p) noexcept {
  const KtNat32 flags = KiPrimitiveGetFlags(p), kind = KI_PRIM_KIND(flags);
  if (kind != KI_PRIM_KIND_SURFACE && !(flags & KI_PRIM_FLAG_TRANSFORMED)) return p;
  KtData view{}, sharing{};
  const bool faceter = kind == KI_PRIM_KIND_SURFACE && KiControlGet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view) == KI_STATUS_OK &&
                       KiControlGet(KI_CONTROL_FACET_SHARING, &sharing) == KI_STATUS_OK;
  const auto put_back = [&] {
    KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view);
    KiControlSet(KI_CONTROL_FACET_SHARING, &sharing);
  };
  if (faceter) {
    KtData off = kv_cell_boolean(KI_FALSE), unshared = kv_cell_word(KI_TYPE_BITFIELD, kFacetSharing);
    if (KI_FAILED(KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &off)) ||
        KI_FAILED(KiControlSet(KI_CONTROL_FACET_SHARING, &unshared)))
      return put_back(), nullptr;
  }
  // Surfaces always take vertex normals; polygons and meshes where vertex radiosity is kept.
  const bool normals = kind == KI_PRIM_KIND_SURFACE || !s.mesh_points;
  const KtContents layout = kv_rp_copy_layout(s.mesh, KiPrimitiveGetContents(p), KvRpLayout::world,
                                              normals ? KI_PROP_VERT_NORMAL : 0);
  KtPrimRef w = layout ? KiPrimitiveExpand(p, layout, KI_EXPAND_RENDER) : nullptr;
  if (faceter) put_back();
  keep(s, w);
  return w ? w->primitive : nullptr;
}

// The mesh copy of a meshable primitive and its entity, appended to the
// entity list unmeshed: initial meshing makes its patches and elements by
// the entity's refinement. A two-sided copy receives on both sides, its
// polygons doubled; it takes vertex normals where they are not kept.
KtStatus copy_entity(KtRadiosityModuleState &s, KtPrim p, KtPrim world, KtNat32 creation, KtRadiosityEntity *&e) noexcept {
  const KtNat32 flags = KiPrimitiveGetFlags(world);
  KtContents layout = kv_rp_copy_layout(s.mesh, KiPrimitiveGetContents(world),
                                        s.mesh_points ? KvRpLayout::mesh_point_mode : KvRpLayout::vertex_mode,
                                        KI_PROP_PRIM_PARENT);
  const bool both = (flags & KI_PRIM_FLAG_SIDEDNESS) &&
                    criterion(KiPrimitiveGetRadiosityRefinement(p), s.global_refinement, KI_RP_CRIT_DOUBLE_SIDED,
                              KV_RP_DOUBLE_SIDED, false);
  const bool normals = both && !s.mesh_points && layout && KiContentsFindOffset(layout, KI_PROP_VERT_NORMAL) < 0 &&
                       KI_PRIM_KIND(flags) != KI_PRIM_KIND_SURFACE;
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  if (normals) layout = KiContentsUnion(layout, 1, &normal);
  KtPrim copy = layout ? KiPrimitiveCopy(world, layout) : nullptr;
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = normals ? KiVertexResetProperty(copy, nullptr, KI_PROP_VERT_NORMAL) : KI_STATUS_OK;
  if (both && !KI_FAILED(status)) status |= KiPrimitiveDuplicateSides(copy);
  if (KI_FAILED(status)) {
    KiPrimitiveDestroy(copy);
    return status;
  }
  constexpr KtNat32 kCleared = 0xFu | KI_PRIM_FLAG_EDGES | KI_PRIM_FLAG_TEMPORARY;
  KiPrimitiveSetFlags(copy, (KiPrimitiveGetFlags(copy) & ~kCleared) | KI_PRIM_KIND_MESH);  // RP_GENERATED and the parent: the caller's
  e = kv_rp_create_entity(p, copy, creation);
  if (!e) {
    KiPrimitiveDestroy(copy);
    return KI_STATUS_RADIOSITY_NO_SOURCES;
  }
  KtRadiosityEntity **tail = &s.mesh.entity_list;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return KI_STATUS_OK;
}

// With saved pairs (a restore) a meshable primitive takes the next saved
// mesh instead of a new copy.
KtStatus rp_sort_prim_in(KtRadiosityModuleState &s, KtPrim p, KtPrim group, KtPrimRef &none,
                         KtRadiositySavedPairs *pairs) noexcept {
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 flags = KiPrimitiveGetFlags(p), kind = KI_PRIM_KIND(flags);
  KtNat32 out = 0, creation = 0;
  kv_rp_sort_fastout(p, group, &out, &creation);
  if (out) {  // blocks light as it stands, meshed not at all
    kv_rp_manage_visi_lists(s, p, p, group, none);
    s.solution_primitives = append(s.solution_primitives, p);
    return s.solution_primitives ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
  }
  if (composite(kind)) {
    KtPrimRef members = KiPrimitiveExpand(p, nullptr, KI_EXPAND_RENDER);
    if (!members) {
      if (kind == KI_PRIM_KIND_PROCEDURAL) return KI_STATUS_OK;  // nothing to mesh
      return KI_STATUS_RADIOSITY_NO_SOURCES;
    }
    KtRadiosityEntity *before = s.mesh.entity_list;
    while (before && before->next) before = before->next;
    const KtStatus status = each_ref(members, [&](KtPrim m) { return rp_sort_prim_in(s, m, group ? group : p, none, pairs); });
    keep(s, members);
    if (status) return status;
    if (kind != KI_PRIM_KIND_GROUP)  // an instance's or procedural's entities stand for it
      for (KtRadiosityEntity *e = before ? before->next : s.mesh.entity_list; e; e = e->next) e->source_primitive = p;
    return KI_STATUS_OK;
  }
  if (!meshable(kind)) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgSkipped,
                     {kv_cell_pointer(KI_TYPE_GENERIC_PTR, p), kv_cell_int32(static_cast<KtInt32>(kind))});
    return KI_STATUS_OK;
  }
  KtPrim world = kv_rp_expand_prim(s, p);
  if (!world) return KI_STATUS_RADIOSITY_NO_SOURCES;
  KtRadiosityEntity *e = nullptr;
  if (pairs) {
    KtMaterial material = own_material(p);
    if (material) kv_ra_check_material(material);
    else material = kv_rp_get_material();
    const KtStatus restored = kv_rp_restore_enti(p, group, material, creation, *pairs, &e);
    if (restored || !e) return restored ? restored : KI_STATUS_RADIOSITY_NO_SOURCES;
  } else {
    const KtStatus made = copy_entity(s, p, world, creation, e);
    if (made) return made;
  }
  if (!e) return KI_STATUS_RADIOSITY_NO_SOURCES;
  // The copy is rendered in the source's place: its reflectance turns the
  // light source's irradiance back into the surface's own colour.
  if (KtMaterial own = own_material(p)) {
    const KtStatus st = KiPrimitiveSetMaterial(e->mesh_primitive, own);
    if (KI_FAILED(st)) return st;
  }
  KiPrimitiveSetFlags(e->mesh_primitive, KiPrimitiveGetFlags(e->mesh_primitive) | KI_PRIM_FLAG_RP_GENERATED);
  kv_rp_set_parent(e->mesh_primitive, group);
  kv_rp_manage_visi_lists(s, world, p, group, none);
  s.solution_primitives = append(s.solution_primitives, e->mesh_primitive);
  return s.solution_primitives ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtPrim parent_of(KtPrim mesh) noexcept {
  if (KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PROP_PRIM_PARENT) < 0) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_PARENT, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrim *>(cell.value.ptr);
}

bool among_ancestors(KtPrim mesh, KtPrim p) noexcept {
  KtPrimRef ancestors = KiPrimitiveGetAncestors(mesh, 0);
  if (KtPrimRef r = ancestors) do {
      r = r->next;
      if (r->primitive == p) return true;
    } while (r != ancestors);
  return false;
}

// A mesh copy made from the primitive: its parent, or among its ancestors.
bool rp_related(KtPrim mesh, KtPrim p) noexcept { return parent_of(mesh) == p || among_ancestors(mesh, p); }

// The entities made from a light's primitive: the first, and the last of
// the unbroken run that follows it (null when the run is the first alone).
KtStatus rp_light_prim_info(KtRadiosityModuleState &s, KtPrim p, KtRadiosityEntity *&first,
                            KtRadiosityEntity *&last) noexcept {
  first = last = nullptr;
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (meshable(kind)) {
    for (KtRadiosityEntity *e = s.mesh.entity_list; e && !first; e = e->next)
      if (e->source_primitive == p) first = e;
    for (KtRadiosityEntity *e = s.mesh.entity_list; e && !first; e = e->next)
      if (among_ancestors(e->mesh_primitive, p)) first = e;
    return KI_STATUS_OK;
  }
  if (!composite(kind)) return KI_STATUS_RADIOSITY_NO_SOURCES;
  for (KtRadiosityEntity *e = s.mesh.entity_list; e && !first; e = e->next)
    if (rp_related(e->mesh_primitive, p)) first = e;
  if (first)
    for (KtRadiosityEntity *e = first->next; e && rp_related(e->mesh_primitive, p); e = e->next) last = e;
  return KI_STATUS_OK;
}

// The first polygon of a primitive's ring, or null.
KtPoly first_polygon_of(KtPrim p) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) == KI_STATUS_OK && cell.value.ptr
             ? *static_cast<KtPoly *>(cell.value.ptr)
             : nullptr;
}

// The emitting area of an entity in square units: its mesh primitive's
// polygons' areas, evaluated afresh (meshed or not: the sum is the same).
double rp_enti_area(KtRadiosityModuleState &s, KtRadiosityEntity *e) noexcept {
  if (kv_ra_prim_get_offset(&s.mesh, e->mesh_primitive) != KI_STATUS_OK) return 0;
  const KtRadiosityOffsets &o = s.mesh.offsets;
  const KtPoly first = first_polygon_of(e->mesh_primitive);
  if (!first) return 0;
  double sum = 0;
  KtPoly p = first;
  do {
    const KtFloat a = KiPolygonEvaluateArea(e->mesh_primitive, p);
    if (KtFloat *stored = kv_rp_field<KtFloat>(p, o.poly_area); stored && a >= 0) *stored = a;
    if (a > 0) sum += a;
    KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
    p = next ? *next : nullptr;
  } while (p && p != first);
  KtFloat scale = 1;
  KiUnitsSquareScale(&scale);
  return sum * scale;
}

// The mesh copy stands for the emitter when the lighting module asks
// whether a point lies on the light's own geometry.
KtStatus augment_ancestors(KtPrim mesh, KtPrim emitter) noexcept {
  KiPrimitiveSetInternalFlags(mesh, 2);
  KtPrimRef own = KiPrimitiveReferenceCreate(emitter);
  if (!own) return KI_STATUS_NO_MEMORY;
  KtPrimRef list = own;
  if (KtPrimRef present = KiPrimitiveGetAncestors(mesh, 0)) {
    KtPrimRef copy = KiPrimitiveReferenceCopy(present, 0);
    if (!copy) {
      KiPrimitiveReferenceDestroy(own, 0);
      return KI_STATUS_NO_MEMORY;
    }
    list = KiPrimitiveReferenceAppend(copy, own);
  }
  const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, list);
  if (KvPrimitiveSetAncestors(mesh, &cell, 1) != KI_STATUS_OK) {
    KiPrimitiveReferenceDestroy(list, 0);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtGenericLight *light_data(KtShader light) noexcept { return static_cast<KtGenericLight *>(KiShaderGetData(light)); }

// Ties one entity of an area light to its source: the first (area above 0)
// carries the light's power per unit area, the others only the flag.
KtStatus rp_init_area_light(KtShader light, KtRadiosityEntity *e, KtRadiositySource *src, double area,
                            bool restoring) noexcept {
  if (const KtStatus status = augment_ancestors(e->mesh_primitive, e->source_primitive)) return status;
  e->light_source = src;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e);
  kv_ra_set_source_arg(src, "geometry", &cell);
  if (area > 0) {
    static_cast<KtRadiosityAreaSourceData *>(src->data)->area = static_cast<KtFloat>(area);
    const KtGenericLight *d = light_data(light);
    cell = kv_cell_nat32(d && d->shadows_on ? 1 : 0);
    kv_ra_set_source_arg(src, "shadows", &cell);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, light);
    kv_ra_set_source_arg(src, "shader", &cell);
    KtFloat power[3] = {0, 0, 0};
    KtNat32 absolute = 0;
    if (const KtStatus status = KiLightEvaluatePower(light, power, &absolute)) return status;
    KtData unshot{};
    unshot.type = KI_TYPE_COLOUR;
    for (int c = 0; c < 3; ++c) unshot.value.f[c] = absolute ? power[c] : static_cast<KtFloat>(power[c] / area);
    kv_ra_set_source_arg(src, "unshot", &unshot);
  }
  e->flags |= KV_RP_ENT_SHARES_SOURCE;
  if (!restoring) return kv_rp_restart_entity_vertices(e);  // meshed before its light was known
  KtRadiosityModuleState &s = *kv_rp_state();
  if (!s.emission_in_radiosity || kv_ra_prim_get_offset(&s.mesh, e->mesh_primitive) != KI_STATUS_OK) return KI_STATUS_OK;
  // An older save kept the emission in the radiosity: taken out again.
  const KtFloat *unshot = static_cast<const KtRadiosityAreaSourceData *>(src->data)->colour;
  const KtRadiosityOffsets &o = s.mesh.offsets;
  KtData verts{};
  KtVert first = KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &verts) == KI_STATUS_OK && verts.value.ptr
                     ? *static_cast<KtVert *>(verts.value.ptr)
                     : nullptr;
  for (KtVert v = first; v;) {
    if (KtFloat *c = kv_rp_field<KtFloat>(v, o.vert_colour))
      for (int k = 0; k < 3; ++k) c[k] = std::max(0.0f, c[k] - unshot[k]);
    KtVert *next = kv_rp_field<KtVert>(v, o.vert_next);
    v = next && *next != first ? *next : nullptr;
  }
  return KI_STATUS_OK;
}

// The entities from first to last (or first alone) share one source.
KtStatus share_source(KtRadiosityModuleState &s, KtShader light, KtNat32 kind, KtRadiosityEntity *first,
                      KtRadiosityEntity *last, bool restoring, KtRadiositySourceRef *&ring) noexcept {
  double area = 0;
  for (KtRadiosityEntity *e = first;; e = e->next) {
    area += rp_enti_area(s, e);
    if (!last || e == last) break;
  }
  if (!(area > 0)) return KI_STATUS_RADIOSITY_NO_SOURCES;
  KtRadiositySource *src = kv_ra_create_source(kind);
  if (!src) return KI_STATUS_FATAL_NO_MEMORY;
  KtRadiositySourceRef *ref = kv_rp_create_sref(src);
  if (!ref) {
    kv_ra_delete_source(src);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  ring = kv_rp_append_sref(ring, ref);
  for (KtRadiosityEntity *e = first;; e = e->next) {
    if (const KtStatus status = rp_init_area_light(light, e, src, e == first ? area : -area, restoring)) return status;
    if (!last || e == last) break;
  }
  return KI_STATUS_OK;
}

// The sources of an area light over its emitter's entities; an emitter that
// is not in the scene is meshed on its own, its copies blocking nothing and
// left out of the solution list.
KtStatus rp_associate_area_light(KtRadiosityModuleState &s, KtShader light, KtPrim emitter, KtNat32 kind,
                                 KtRadiositySavedPairs *pairs, KtRadiositySourceRef *&ring) noexcept {
  KtRadiosityEntity *first = nullptr, *last = nullptr;
  if (const KtStatus status = rp_light_prim_info(s, emitter, first, last)) return status;
  if (first && last == first) return KI_STATUS_RADIOSITY_NO_SOURCES;
  if (first) return share_source(s, light, kind, first, last, pairs != nullptr, ring);
  KtRadiosityEntity *before = s.mesh.entity_list;
  while (before && before->next) before = before->next;
  KtPrimRef kept[4] = {s.occluders, s.direct_occluders, s.indirect_occluders, s.solution_primitives};
  s.occluders = s.direct_occluders = s.indirect_occluders = s.solution_primitives = nullptr;
  KtPrimRef none = nullptr;
  const KtStatus sorted = rp_sort_prim_in(s, emitter, nullptr, none, pairs);
  for (KtPrimRef list : {s.occluders, s.direct_occluders, s.indirect_occluders, s.solution_primitives, none})
    KiPrimitiveReferenceDestroy(list, 0);
  s.occluders = kept[0], s.direct_occluders = kept[1], s.indirect_occluders = kept[2], s.solution_primitives = kept[3];
  if (sorted) return sorted;
  first = before ? before->next : s.mesh.entity_list;
  if (!first) return KI_STATUS_OK;
  last = first;
  while (last->next) last = last->next;
  return share_source(s, light, kind, first, last == first ? nullptr : last, pairs != nullptr, ring);
}

// The area light's type word through the Cobalt library's render data.
bool area_light_kind(const KtGenericLight &d, KtNat32 &kind) noexcept {
  auto get = reinterpret_cast<KtLightAreaRenderDataGetArgFunc>(KiCallBackGet(KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG));
  KtData cell{};
  if (!get || !d.render_data ||
      get(static_cast<const KtLightAreaRenderData *>(d.render_data), KI_AREA_LIGHT_ARG_TYPE_DATA, &cell) != KI_STATUS_OK ||
      !cell.value.ptr)
    return false;
  switch (*static_cast<const KtNat32 *>(cell.value.ptr)) {
    case KI_AREA_LIGHT_TYPE_PLAIN: kind = KI_RP_SOURCE_AREA; return true;
    case KI_AREA_LIGHT_TYPE_GONIOMETRIC: kind = KI_RP_SOURCE_AREA_GONIOMETRIC; return true;
    case KI_AREA_LIGHT_TYPE_SKY: kind = KI_RP_SOURCE_AREA_SKY; return true;
    default: return false;
  }
}

// A point-like, portal or extended light's one source: its shader and
// shadow switch, the light reset and its record completed.
KtStatus light_record(KtShader light, KtNat32 kind, KtRadiositySourceRef *&ring, KtRadiositySource *&src) noexcept {
  KtGenericLight *d = light_data(light);
  src = kv_ra_create_source(kind);
  KtRadiositySourceRef *ref = src ? kv_rp_create_sref(src) : nullptr;
  if (!ref) {
    if (src) kv_ra_delete_source(src);
    src = nullptr;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  ring = kv_rp_append_sref(ring, ref);
  src->light = light;
  src->shadows = d->shadows_on ? 1 : 0;
  KiShaderReset(light);
  KiLightGenericLightInitialise(d);
  return KI_STATUS_OK;
}

// An extended light's source (a point light's too): the light's power
// summed over red, green and blue, flag 2 when it is absolute, else 1.
KtStatus rp_init_genext_light(KtShader light, KtNat32 kind, KtRadiositySourceRef *&ring) noexcept {
  KtRadiositySource *src = nullptr;
  if (const KtStatus status = light_record(light, kind, ring, src)) return status;
  auto *data = static_cast<KtRadiosityLightSourceData *>(src->data);
  KtFloat power[3] = {0, 0, 0};
  KtNat32 absolute = 0;
  KiLightEvaluatePower(light, power, &absolute);
  data->power = power[0] + power[1] + power[2];
  data->flags = absolute ? 2 : 1;
  return KI_STATUS_OK;
}

// A portal's source: its primitive's entities become light geometry.
KtStatus portal_source(KtRadiosityModuleState &s, KtShader light, KtRadiositySourceRef *&ring) noexcept {
  KtRadiositySource *src = nullptr;
  if (const KtStatus status = light_record(light, KI_RP_SOURCE_PORTAL, ring, src)) return status;
  auto *data = static_cast<KtRadiosityLightSourceData *>(src->data);
  KtPrim p = nullptr;
  KiLightGetPrimitive(light, &p);
  KtRadiosityEntity *first = nullptr, *last = nullptr;
  const KtStatus found = p ? rp_light_prim_info(s, p, first, last) : KI_STATUS_OK;
  if (KI_FAILED(found)) return found;
  if (!first) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNoPortal,
                     {kv_cell_string("portal primitive must appear on active primitive list")});
    return KI_STATUS_BAD_ARGUMENT;
  }
  for (KtRadiosityEntity *e = first;; e = e->next) {
    if (const KtStatus status = augment_ancestors(e->mesh_primitive, p)) return status;
    if (!last || e == last) break;
  }
  data->flags = 1;
  data->power = 1.0f;
  return KI_STATUS_OK;
}

// The sources one light makes, in a ring; 0x100 in the status skips the light.
KtStatus sources_of_light(KtRadiosityModuleState &s, KtShader light, KtRadiositySavedPairs *pairs,
                          KtRadiositySourceRef *&ring) noexcept {
  KtGenericLight *d = light_data(light);
  const char *name = nullptr;
  KiShaderEnquire(light, nullptr, &name, nullptr, nullptr);
  const KtInt32 kind = d ? d->kind : 0;
  if (kind == KI_LIGHT_KIND_EXTENDED && (d->type_bit & KI_LIGHT_TYPE_AREA)) {
    KtPrim emitter = nullptr;
    KiLightGetPrimitive(light, &emitter);
    KtNat32 source_kind = 0;
    if (!emitter || !area_light_kind(*d, source_kind)) return KI_STATUS_ERROR_BAD_ARGUMENT;
    if (const KtStatus status = rp_associate_area_light(s, light, emitter, source_kind, pairs, ring)) return status;
    if (ring) return KI_STATUS_OK;
  }
  if (kind == KI_LIGHT_KIND_EXTENDED) return rp_init_genext_light(light, KI_RP_SOURCE_EXTENDED, ring);
  if (kind == KI_LIGHT_KIND_POINT && !(name && !std::strcmp(name, "eye")))
    return name && !std::strcmp(name, "portal") ? portal_source(s, light, ring)
                                                : rp_init_genext_light(light, KI_RP_SOURCE_LIGHT, ring);
  kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNoSourceKind, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, light)});
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_rp_light_to_source_at(KtRadiositySavedPairs *pairs) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 flags = 0;
  KtStatus status = KiLightShadingInitialise(0, &flags);
  if (KI_FAILED(status)) return status;
  KtStatus pending = pairs ? KI_STATUS_ERROR_BAD_ARGUMENT : KI_STATUS_OK;
  bool built = false;
  KtStatus failed = KI_STATUS_OK;
  each_light(KiLightListGet(), [&](KtShader light) {
    if (KI_FAILED(failed)) return;
    KtRadiositySourceRef *ring = nullptr;
    const KtStatus made = sources_of_light(*s, light, pairs, ring);
    if (made & KI_STATUS_SKIP_LIGHT) {
      kv_rp_destroy_sref(ring, 1);
      return;
    }
    if (KI_FAILED(made)) {
      kv_rp_destroy_sref(ring, 1);
      failed = made;
      return;
    }
    if (!ring) return;
    const KtStatus added = kv_rp_build_src_list(ring);
    kv_rp_destroy_sref(ring, KI_FAILED(added) ? 1 : 0);
    if (KI_FAILED(added)) {
      failed = added;
      return;
    }
    pending = KI_STATUS_OK, built = true;
  });
  if (KI_FAILED(failed)) {
    KiLightShadingTerminate();
    return failed;
  }
  status = KiLightShadingTerminate() | pending;
  if (!built) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNoLight, {});
    status |= KI_STATUS_RADIOSITY_NO_LIGHT;
  }
  return status;
}

extern "C" KI_API KtStatus kv_rp_light_to_source(void *, void *, KtNat32) noexcept {
  return kv_rp_light_to_source_at(nullptr);
}

extern "C" KI_API KtStatus kv_rp_clean_bad_entities(KtNat32 n) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  if (n == m.entity_count) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgNothingMeshed, {});
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtStatus status = KI_STATUS_OK;
  KtNat32 removed = 0;
  for (KtRadiosityEntity **at = &m.entity_list; *at && removed < n;) {
    KtRadiosityEntity *e = *at;
    if (e->flags & KV_RP_ENT_MESHED) {
      at = &e->next;
      continue;
    }
    *at = e->next;
    ++removed;
    for (const KtRadiosityPatch *p = e->patches; p; p = p->next) s->surface_area -= p->area;
    // A light's source keeps no pointer to an entity that goes.
    if (auto *src = static_cast<KtRadiositySource *>(e->light_source); src && kv_rp_area_source(src->kind))
      if (auto *d = static_cast<KtRadiosityAreaSourceData *>(src->data); d && d->entity == e)
        d->entity = e->next && e->next->light_source == src ? e->next : nullptr;
    s->element_count -= std::min(s->element_count, e->element_count);
    // The scene primitive takes its copy's place in the solution.
    if (KtPrimRef r = s->solution_primitives) do {
        r = r->next;
        if (r->primitive != e->mesh_primitive) continue;
        r->primitive = e->source_primitive;
        KiPrimitiveSetFlags(r->primitive, KiPrimitiveGetFlags(r->primitive) & ~KI_PRIM_FLAG_RP_GENERATED);
      } while (r != s->solution_primitives);
    const KtPrim mesh = e->mesh_primitive;
    status |= kv_rp_deallocate_entity(e);
    if (mesh) status |= KiPrimitiveDestroy(mesh);
  }
  if (std::fabs(s->surface_area) < (std::fabs(s->surface_area) + 1) * 1e-5f) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgNothingMeshed, {});
    status |= KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  return status;
}

extern "C" KI_API KtStatus kv_rp_delete_scene(KtNat32 destroy) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_rp_drop_light_table(*s);
  kv_rp_rows_drop(*s);  // their visibility was of this scene
  KtStatus status = KI_STATUS_OK;
  if (s->solution_primitives) {
    if (destroy && KiPrimitiveListGet() == s->solution_primitives) {
      kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgActiveListGone, {});
      KiPrimitiveListSet(nullptr);
    }
    status |= KiPrimitiveReferenceDestroy(s->solution_primitives, 0);  // the copies go with their entities
  }
  if (s->expanded_primitives) status |= KiPrimitiveReferenceContract(s->expanded_primitives);
  for (KtPrimRef *list : {&s->occluders, &s->direct_occluders, &s->indirect_occluders})
    if (*list) status |= KiPrimitiveReferenceDestroy(*list, 0);
  s->solution_primitives = s->expanded_primitives = nullptr;
  s->occluders = s->direct_occluders = s->indirect_occluders = nullptr;
  return status;
}

extern "C" KI_API KtStatus kv_rp_create_scene() noexcept { return kv_rp_create_scene_at(nullptr); }

KtStatus kv_rp_create_scene_from(KtRadiositySavedPairs &pairs) noexcept { return kv_rp_create_scene_at(&pairs); }

KtStatus kv_rp_create_scene_at(KtRadiositySavedPairs *pairs) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPrimRef active = KiPrimitiveListGet();
  if (!active) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = kv_rp_delete_scene(1);
  if (status) return status;
  s->mean_reflectivity_luminance = 0;  // another scene: estimated again when next wanted
  each_light(KiLightListGet(), [&](KtShader light) { status |= KiShaderReset(light); });
  if (KI_FAILED(status)) return status;
  KtNat32 count = 0;
  status = each_ref(active, [&](KtPrim p) { return kv_rp_count_prim_in(*s, p, count); });
  if (status || !count) return KI_STATUS_ERROR_BAD_ARGUMENT | status;
  KtPrimRef none = nullptr;  // what blocks nothing: dropped once the scene is made
  status = each_ref(active, [&](KtPrim p) { return rp_sort_prim_in(*s, p, nullptr, none, pairs); });
  const bool nothing = !s->occluders && !s->direct_occluders && !s->indirect_occluders && !none;
  KiPrimitiveReferenceDestroy(none, 0);
  if (status) return status;
  if (nothing) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return status | kv_rp_light_to_source_at(pairs);  // lights are sources anew; a restored emitter takes its saved mesh
}

extern "C" KI_API void rp_update_bounds(const KtFloat w[3]) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !w) return;
  KtFloat *b = s->scene_box;
  if (!s->scene_box_valid) {
    for (int c = 0; c < 3; ++c) b[2 * c] = b[2 * c + 1] = w[c];
    s->scene_box_valid = 1;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    if (w[c] < b[2 * c]) b[2 * c] = w[c];
    else if (w[c] > b[2 * c + 1]) b[2 * c + 1] = w[c];
  }
}

extern "C" KI_API void rp_sort_aabb() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return;
  const KtFloat *b = s->scene_box;
  const KtFloat x = b[1] - b[0], y = b[3] - b[2], z = b[5] - b[4];
  s->box_face_area = std::max({x * y, x * z, y * z});
  s->box_face_area_valid = 1;
}

extern "C" KI_API KtStatus kv_rp_scene_aabb() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (s->pending_entity) return KI_STATUS_OK;
  if (!s->mesh.entity_list) return KI_STATUS_FAIL;
  bool all_lights = true;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) all_lights = all_lights && (e->flags & KV_RP_ENT_SHARES_SOURCE);
  s->scene_box_valid = 0;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    if ((e->flags & KV_RP_ENT_SHARES_SOURCE) && !all_lights) continue;  // a light's own geometry
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s->mesh.offsets;
    KtData cell{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &cell);
    const KtVert first = cell.value.ptr ? *static_cast<KtVert *>(cell.value.ptr) : nullptr;
    for (KtVert v = first; v;) {
      rp_update_bounds(kv_rp_field<KtFloat>(v, o.vert_world));
      const KtVert *next = kv_rp_field<KtVert>(v, o.vert_next);
      v = next && *next != first ? *next : nullptr;
    }
  }
  rp_sort_aabb();
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_scene_modified() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    if (!e->elements) {
      // Meshed entities have their elements after pass 1; one whose meshing
      // failed waits for the end of meshing to go, and must not stop a resume.
      if (s->meshing_pass > 1 && (e->flags & KV_RP_ENT_MESHED)) return KI_STATUS_RADIOSITY_BAD_MESH;
      continue;
    }
    if (first_polygon_of(e->mesh_primitive) == e->elements) continue;
    kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgModified, {});
    // The scene goes as a full reset would take it, so the next run builds anew.
    kv_ra_reset(KI_EXECUTE_RADIOSITY_RESET);
    return KI_STATUS_FAIL;
  }
  return KI_STATUS_OK;
}

namespace {

// The tracer builds its scene from the active list, so it is made again
// for each occluder set, and only when shadows are on.
KtStatus trace_occluders(const KtRadiosityModuleState &s, KtNat32 kind, KtStatus status) noexcept {
  KiRayTraceTerminate();
  status |= kv_rp_visibility_start(kind);
  if (s.shadows && !KI_FAILED(status)) status |= KiRayTraceInitialise();
  return status;
}

}  // namespace

// The rays of a shooting run see the scene's own geometry, never the mesh
// copies.
KtStatus kv_ra_simulation_start(KtRadiosityModuleState &s, KtNat32 id) noexcept {
  KtNat32 flags = 0;
  KtStatus status = KiLightShadingInitialise(7, &flags);
  KtData cell{};
  if (KvControlGetQuiet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &cell) == KI_STATUS_OK)
    s.sources.transparent_shadows = cell.value.n32;
  status = trace_occluders(s, id, status);
  s.clock_at_start = s.last_clock = KiClock();
  return status;
}

KtStatus kv_rp_shoot_indirect(KtRadiosityModuleState &s, KtNat32 kind) noexcept {
  if (s.occluder_state == 0) return KI_STATUS_OK;  // shooting outside a run: no set to switch
  KtStatus status = kv_rp_visibility_end();
  status |= KiLightShadingTerminate();
  KtNat32 flags = 0;
  status |= KiLightShadingInitialise(7, &flags);
  return KI_FAILED(status) ? status : trace_occluders(s, kind, status);
}

KtStatus kv_ra_simulation_end(KtRadiosityModuleState &s) noexcept {
  KtStatus status = KiRayTraceTerminate();
  status |= kv_rp_visibility_end();
  status |= KiLightShadingTerminate();
  const KtFloat now = KiClock();
  s.previous_elapsed += now - s.clock_at_start;
  s.clock_at_start = s.last_clock = now;
  return status;
}

extern "C" KI_API KtStatus kv_ra_simulate(KiRadiosityExecuteId id) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = kv_rp_scene_modified();
  if (status) return status;
  KtRadiosityProgressEntry *list = nullptr;
  if (s->state & 1) {
    if (!s->pending_entity) {
      if (s->solution_primitives) return KI_STATUS_OK;
      status = kv_rp_create_scene();
      if (status & kStop) return status;
    }
    status |= kv_rp_scene_aabb();
    if (status & kStop) return status;
    status |= kv_rp_ref_validate_scene();
    if (status & kStop) return status;
    status |= kv_rp_prgrs_subplist(id, &list);
    if (status & kStop) return status;
    if (s->meshing_pass <= 5) {
      status |= kv_rp_initial_meshing(&list);
      if (status & kStop) return status | kv_rp_prgrs_clean(id, list);
    }
    status |= kv_rp_its_for_all_primaries(id, &s->primary_iterations);
    if (status & kStop) return status | kv_rp_prgrs_clean(id, list);
    if (s->sources.primary_count) kv_ra_init_source_ptr();
    s->initial_unshot = kv_rp_source_unshot(s->sources.primaries);
    s->refine_threshold = s->surface_area > 0 ? s->initial_unshot * s->refine_factor / (s->surface_area * 300) : 0;
  } else {
    status = kv_rp_ref_validate_scene();
    if (s->state & 4) {
      s->state = 2;
      if (s->sources.primary_count) kv_ra_init_source_ptr();
    }
    if (!status) status = kv_rp_prgrs_subplist(id, &list);
    if (status) return status;
  }
  if (list) {
    KtStatus st = kv_ra_simulation_start(*s, id);
    if (!(st & kStop)) st |= kv_ra_iterate(id, list);
    st |= kv_ra_simulation_end(*s);
    status |= st;
  }
  return status | kv_rp_prgrs_clean(id, list);
}

extern "C" KtPrimRef KiRadiosityGetSolution(void) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->solution_primitives) return nullptr;
  if (s->ambient) kv_ra_estimate_ambient();
  else std::memset(s->ambient_radiosity, 0, sizeof s->ambient_radiosity);
  if (s->radiosity_shader) {
    KtData c{};
    c.type = KI_TYPE_COLOUR;
    std::memcpy(c.value.f, s->ambient_radiosity, sizeof s->ambient_radiosity);
    KiShaderSetArg(s->radiosity_shader, "ambient", &c);
  }
  return s->solution_primitives;
}

extern "C" KtNat32 KvRadiosityHasSolution(void) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  return s && s->mesh.entity_list ? 1 : 0;
}

extern "C" KtStatus KiPrimitiveGetRadiosityDescendants(KtPrim primitive, KtPrimRef *out) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !primitive || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    if (e->source_primitive != primitive) continue;
    KtPrimRef next = append(*out, e->mesh_primitive);
    if (!next) return KI_STATUS_NO_MEMORY;
    *out = next;
  }
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_sort_fastout(KtPrim p, KtPrim group, KtNat32 *out, KtNat32 *flags) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !out || !flags) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = 0, *flags = 0;
  KtFloat b[6];
  if (s->bounds_active && KiPrimitiveGetBounds(p, b) == KI_STATUS_OK) {
    if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) {
      KtFloat t[6];
      if (KiTransformBounds(t, b, KiPrimitiveGetTransform(p)) == KI_STATUS_OK) std::memcpy(b, t, sizeof b);
    }
    const KtFloat *box = s->bounds.v;
    bool outside = false, inside = true;
    for (int a = 0; a < 3; ++a) {
      outside = outside || b[2 * a + 1] < box[2 * a] || b[2 * a] > box[2 * a + 1];
      inside = inside && b[2 * a] > box[2 * a] && b[2 * a + 1] < box[2 * a + 1];
    }
    if (outside) *out = 1;
    else if (!inside) *flags |= KV_RP_ENT_BOUNDS_TESTED;
  }
  const KtRadiosityRefinement *r = refinement_of(p, group), *g = s->global_refinement;
  if (!r && !g) return KI_STATUS_OK;
  if (*out) {
    if (said(r, kCritReceive, KV_RP_RECEIVE) == 1) *out = 0;  // its own refinement asks to receive
  } else if (!criterion(r, g, kCritReceive, KV_RP_RECEIVE, true)) {
    *out = 1;
  } else if (r && kv_rp_crit_set(r, kCritMinBounds)) {
    *out = rp_tiny_bounds(p, r->min_bounds_size);
  } else if (g && kv_rp_crit_set(g, kCritMinBounds)) {
    *out = rp_tiny_bounds(p, g->min_bounds_size);
  }
  if (!criterion(r, g, kCritBounce, KV_RP_BOUNCE, true)) *flags |= KV_RP_ENT_NO_BOUNCE;
  return KI_STATUS_OK;
}

extern "C" KI_API KtNat32 rp_tiny_bounds(KtPrim p, KtFloat size) noexcept {
  KtFloat b[6];
  if (!p || !(size > 0) || KiPrimitiveGetBounds(p, b) != KI_STATUS_OK) return 0;
  if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) {
    KtFloat t[6];
    if (KiTransformBounds(t, b, KiPrimitiveGetTransform(p)) == KI_STATUS_OK) std::memcpy(b, t, sizeof b);
  }
  int thin = 0;
  for (int a = 0; a < 3; ++a) thin += b[2 * a + 1] - b[2 * a] < size;
  return thin >= 2 ? 1 : 0;
}

extern "C" KI_API KtRadiosityEntity *kv_rp_entity_from_prim(KtPrim primitive) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !primitive) return nullptr;
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  if (KI_PRIM_KIND(flags) != KI_PRIM_KIND_MESH || !(flags & KI_PRIM_FLAG_RP_GENERATED)) return nullptr;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next)
    if (e->mesh_primitive == primitive) return e;
  return nullptr;
}

namespace {

// The material's shader of a class made anew from a prototype, with one argument set.
KtStatus give_shader(KtMaterial m, KtNat32 class_id, const char *prototype, const char *arg, KtData value) noexcept {
  const KtStatus status = KiMaterialSetShaderByPrototype(m, class_id, prototype);
  if (KI_FAILED(status)) return status;
  KtShader sh = KiMaterialGetShader(m, class_id);
  return sh ? KiShaderSetArg(sh, arg, &value) : KI_STATUS_FAIL;
}

KtData grey() noexcept {
  KtData c{};
  c.type = KI_TYPE_COLOUR, c.value.f[0] = c.value.f[1] = c.value.f[2] = 0.7f;
  return c;
}

}  // namespace

extern "C" KI_API KtStatus kv_ra_check_material(KtMaterial m) noexcept {
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR)) give_shader(m, KI_SHADER_CLASS_COLOUR, "plain", "colour", grey());
  if (!KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE))
    give_shader(m, KI_SHADER_CLASS_REFLECTANCE, "matte", "diffuse factor", kv_cell_float(0.7f));
  return KI_STATUS_OK;
}

extern "C" KI_API KtMaterial kv_rp_get_material() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return nullptr;
  if (!s->radiosity_material) {
    // A new material may come with shaders of its own: both are given here.
    KtMaterial m = KiMaterialCreate();
    if (m && (KI_FAILED(give_shader(m, KI_SHADER_CLASS_COLOUR, "plain", "colour", grey())) ||
              KI_FAILED(give_shader(m, KI_SHADER_CLASS_REFLECTANCE, "matte", "diffuse factor", kv_cell_float(0.7f))))) {
      KiMaterialDestroy(m);
      m = nullptr;
    }
    s->radiosity_material = m;
  }
  return s->radiosity_material;
}

namespace {

// The polygon properties of the source that a split element hands on to
// its halves: all but the owner, the ring links, the plane, the flags and
// the module's own.
bool extra_polygon_properties(KtPrim source, KtRadiosityEntity &e) noexcept {
  constexpr KtNat32 kOwner = 513;
  static constexpr KtNat32 kOwn[] = {kOwner,
                                     KI_PROP_POLY_VREFS,           KI_PROP_POLY_CLIPPED,
                                     KI_PROP_POLY_NEXT,            KI_PROP_POLY_PLANE,
                                     KI_PROP_POLY_RP_AREA,         KI_PROP_POLY_RP_CENTRE,
                                     KI_PROP_POLY_FLAGS,           KI_PROP_POLY_RP_EDGES,
                                     KI_PROP_POLY_RP_MAX_EDGE_LEN, KI_PROP_POLY_RP_PATCH,
                                     KI_PROP_POLY_EDGES,           KI_PROP_POLY_D0_DATA,
                                     KI_PROP_POLY_RP_DELTA_PRAD_INDEX};
  KtNat32 count = 0, *ids = nullptr;
  if (!source || KiPropertiesMatch(KiPrimitiveGetContents(source), &count, &ids) != KI_STATUS_OK || !ids) return true;
  std::vector<KtNat32> kept;
  for (KtNat32 i = 0; i < count; ++i)
    if (KI_PROP_KIND(ids[i]) == KI_PROP_KIND_POLYGON && std::find(std::begin(kOwn), std::end(kOwn), ids[i]) == std::end(kOwn))
      kept.push_back(ids[i]);
  if (kept.empty()) return true;
  e.extra_poly_props = static_cast<KtNat32 *>(KiAllocate(kept.size() * sizeof(KtNat32)));
  if (!e.extra_poly_props) return false;
  std::copy(kept.begin(), kept.end(), e.extra_poly_props);
  e.extra_poly_prop_count = static_cast<KtNat16>(kept.size());
  return true;
}

}  // namespace

// An entity for a meshable primitive and its mesh copy. The copies here
// are made from positions, not copied, so the source's own material stands
// for the copy's: completed, else the module's grey one, and the copy's
// diffuse factor follows from it.
extern "C" KI_API KtRadiosityEntity *kv_rp_create_entity(KtPrim source, KtPrim mesh, KtNat32 creation) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !mesh || !s->mesh.entities) return nullptr;
  auto *e = static_cast<KtRadiosityEntity *>(KiFreeListAllocate(s->mesh.entities));
  if (!e) {
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  *e = KtRadiosityEntity{};
  if (!extra_polygon_properties(source, *e)) {
    KiFreeListDeallocate(s->mesh.entities, e);
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  kv_ra_prim_get_offset(&s->mesh, mesh);
  e->source_primitive = source, e->mesh_primitive = mesh;
  e->flags = static_cast<KtNat16>(creation & (KV_RP_ENT_NO_BOUNCE | KV_RP_ENT_BOUNDS_TESTED));  // before its patches
  // Vertex normals make the receivers follow the surface, not its facets.
  if (KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PROP_VERT_NORMAL) >= 0 ||
      (source && KI_PRIM_KIND(KiPrimitiveGetFlags(source)) == KI_PRIM_KIND_SURFACE))
    e->flags |= KV_RP_ENT_SMOOTH;
  ++s->mesh.entity_count;
  KtMaterial material = source ? own_material(source) : nullptr;
  if (material) kv_ra_check_material(material);
  else material = kv_rp_get_material();
  KtData cell{};
  KtFloat *diffuse = KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell) == KI_STATUS_OK &&
                             KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PROP_PRIM_RP_DIFFUSE_FACTOR) >= 0
                         ? static_cast<KtFloat *>(cell.value.ptr)
                         : nullptr;
  if (!material || !diffuse) {
    kv_rp_deallocate_entity(e);
    return nullptr;
  }
  e->material = material;
  *diffuse = KiMaterialDiffuseReflectance(material);
  return e;
}

namespace {

// Joins two rings by exchanging their first nodes' successors; the same
// exchange splits them again.
void exchange(KtPrimRef a, KtPrimRef b) noexcept {
  KtPrimRef t = a->next;
  a->next = b->next;
  b->next = t;
}

}  // namespace

// The visibility settings at module start and end, and at a reset: the
// ray count always, shadows and view dependence on the two full kinds.
KtStatus kv_ra_init_visibility() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->mesh.visibility_ray_count = 0, s->shadows = KI_TRUE, s->saved_primitive_list = nullptr;
  s->view_dependent = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus kv_ra_term_visibility() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->mesh.visibility_ray_count = 0, s->shadows = KI_TRUE, s->view_dependent = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus kv_ra_reset_visibility(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->mesh.visibility_ray_count = 0;
  if (kind == KI_EXECUTE_RADIOSITY_RESET || kind == KI_EXECUTE_RADIOSITY_RESET_SOFT)
    s->shadows = KI_TRUE, s->view_dependent = KI_FALSE;
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_visibility_start(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const bool primaries = s->primaries_to_go != 0 || s->sources.pending != nullptr;
  const bool shooting = kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID || kind == KI_EXECUTE_RADIOSITY_PRIMARY ||
                        kind == KI_EXECUTE_RADIOSITY_SECONDARY || kind == KI_EXECUTE_RADIOSITY_ONE_PRIMARY;
  KtPrimRef special = nullptr;
  KtNat32 joined = 0, alone = 0;
  if ((shooting && primaries) || kind == KI_EXECUTE_RADIOSITY_REMOVE_DIRECT || kind == KI_EXECUTE_RADIOSITY_REPLACE_DIRECT) {
    special = s->direct_occluders, joined = 5, alone = 2;
  } else if (kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID || kind == KI_EXECUTE_RADIOSITY_SECONDARY) {
    special = s->indirect_occluders, joined = 6, alone = 4;
  } else {
    s->occluder_state = 1;
    return KI_STATUS_BAD_ARGUMENT;  // nothing of this kind to shoot
  }
  s->saved_primitive_list = KiPrimitiveListGet();
  if (special && s->occluders) {
    exchange(s->occluders, special);
    s->occluder_state = joined;
    return KiPrimitiveListSet(s->occluders);
  }
  if (special || s->occluders) {
    s->occluder_state = special ? alone : 3;
    return KiPrimitiveListSet(special ? special : s->occluders);
  }
  s->occluder_state = 1;
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_visibility_end() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  switch (s->occluder_state) {
    case 5: exchange(s->occluders, s->direct_occluders); [[fallthrough]];
    case 2: case 3: case 4:
      status = KiPrimitiveListSet(s->saved_primitive_list);
      break;
    case 6:
      exchange(s->occluders, s->indirect_occluders);
      status = KiPrimitiveListSet(s->saved_primitive_list);
      break;
    case 1: break;
    default: status = KI_STATUS_REFUSED;
  }
  s->occluder_state = 0, s->saved_primitive_list = nullptr;
  return status;
}
