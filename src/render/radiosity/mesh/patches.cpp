/*
** Patches (the coarse triangles that shoot light) and the freeing of an
** entity with its edges and patches. The element properties are read
** through the offset cache, which the caller has filled for the entity's
** mesh primitive.
*/
#include <cmath>
#include <cstring>

#include "ki/free_list.h"
#include "ki/shader.h"
#include "ki/shading_antialias.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

// Tells whether a patch is already part of bouncing_patch_count. KV_RP_PAT_NEW is passed in by
// kv_rp_create_patch and never stored in a patch, so a fresh patch reads as not yet counted even
// though its other flags are clear.
bool patch_counted(KtNat32 flags) noexcept { return !(flags & (KV_RP_PAT_NEW | KV_RP_PAT_NOT_BOUNCING)); }

// The effective refinement wins over the default one. With neither, or with a zero or negative
// setting, the result is 0, and as the caller tests for an area strictly below it, no patch is
// then too small.
KtFloat min_patch_area(const KtRadiosityModuleState &s) noexcept {
  const KtRadiosityRefinement *r = s.effective_refinement ? s.effective_refinement : s.default_refinement;
  const KtFloat a = r ? kv_rp_ref_get_min_pat_area_eps(r) : 0;
  return a > 0 ? a : 0;
}

// Null when the vertex is null or the cached layout has no world positions; callers test for it
// before reading.
const KtFloat *vertex_world(const KtRadiosityMeshState &m, KtVert v) noexcept {
  return kv_rp_field<KtFloat>(v, m.offsets.vert_world);
}

}  // namespace

// 0 also stands for "cannot tell": without the mesh state, the entity's flag 0x40 or one of the
// corner positions, the patch counts as inside and keeps bouncing.
extern "C" KI_API KtNat32 rp_patch_outside_box(const KtBounds *bounds, const KtRadiosityPatch *patch) noexcept {
  KtRadiosityMeshState *m = kv_rp_mesh_state();
  if (!m || !bounds || !patch || !patch->entity || !(patch->entity->flags & KV_RP_ENT_BOUNDS_TESTED)) return 0;
  KtFloat t[3][3];
  for (int k = 0; k < 3; ++k) {
    const KtFloat *p = vertex_world(*m, patch->corners[k]);
    if (!p) return 0;
    for (int c = 0; c < 3; ++c) t[k][c] = p[c];
  }
  return kv_rp_triangle_outside_box(t, bounds->v);
}

// Derives corners, area, plane and flags from the element and moves bouncing_patch_count by the
// change. The patch's entity must be set first, since the box test reads it. The unshot energy is
// left as it is, so a patch can be given another element without losing what it has yet to shoot.
extern "C" KI_API KtStatus kv_rp_patch_new_poly(KtRadiosityModuleState *s, KtRadiosityPatch *patch, KtPoly element,
                                                KtNat32 extra) noexcept {
  if (!s || !patch || !element) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  // Kept before the flags are cleared: it tells below whether the patch was counted and whether it
  // is forced not to bounce.
  const KtNat32 previous = patch->flags;
  KtVref *ring = kv_rp_field<KtVref>(element, o.poly_vrefs);
  // A ring is held by its last corner; the first is its next.
  KtVref c = ring && *ring ? (*ring)->next : nullptr;
  // Without a corner ring all three corners become null rather than keeping those of an earlier
  // element.
  for (KtVert &corner : patch->corners) {
    corner = c ? c->vertex : nullptr;
    if (c) c = c->next;
  }
  const KtFloat *area = kv_rp_field<KtFloat>(element, o.poly_area);
  patch->area = area ? *area : 0;
  // This points into the element's own record, so it holds only as long as that record does.
  patch->plane = kv_rp_field<KtFloat>(element, o.poly_plane);
  // Clearing everything also drops the cached colour, which was evaluated at the old corners, and
  // the bounce count in bits 8-15.
  patch->flags = 0;
  // Area and corners must be up to date here, as the first two tests read them. The forced flag is
  // taken from either source, so once set it survives each later call.
  const bool not_bouncing = patch->area < min_patch_area(*s) ||
                            (s->bounds_active && rp_patch_outside_box(&s->bounds, patch)) ||
                            ((extra | previous) & KV_RP_PAT_FORCED_NOT_BOUNCING);
  if (not_bouncing) patch->flags |= KV_RP_PAT_NOT_BOUNCING;
  if ((extra | previous) & KV_RP_PAT_FORCED_NOT_BOUNCING) patch->flags |= KV_RP_PAT_FORCED_NOT_BOUNCING;
  // The count moves only on a change. A patch with flags 0 whose new area falls below the minimum
  // takes one off; one that was not bouncing and now passes adds one; a new patch that does not
  // bounce changes nothing.
  const bool was_counted = patch_counted(previous | extra);
  if (!was_counted && !not_bouncing) ++s->bouncing_patch_count;
  if (was_counted && not_bouncing) --s->bouncing_patch_count;
  return KI_STATUS_OK;
}

// Makes a patch for an element and links it at the head of the entity's list. The offset cache
// must fit the element's layout, or the patch pointer would be written to the wrong place in its
// record.
extern "C" KI_API KtRadiosityPatch *kv_rp_create_patch(KtRadiosityEntity *entity, KtPoly element) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !element || !s->mesh.patches) return nullptr;
  auto *patch = static_cast<KtRadiosityPatch *>(KiFreeListAllocate(s->mesh.patches));
  if (!patch) {
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  const bool no_bounce = entity->flags & KV_RP_ENT_NO_BOUNCE;
  *patch = KtRadiosityPatch{};
  patch->entity = entity;
  patch->flags = no_bounce ? KV_RP_PAT_NOT_BOUNCING : 0;
  if (KtRadiosityPatch **slot = kv_rp_field<KtRadiosityPatch *>(element, s->mesh.offsets.poly_patch)) *slot = patch;
  patch->next = entity->patches;
  entity->patches = patch;
  ++s->patch_count;
  // KV_RP_PAT_NEW makes the call count the patch for the first time. The forced flag keeps a patch
  // of a no-bounce entity out of the count whatever its area.
  kv_rp_patch_new_poly(s, patch, element, no_bounce ? KV_RP_PAT_NEW | KV_RP_PAT_FORCED_NOT_BOUNCING : KV_RP_PAT_NEW);
  return patch;
}

// Builds a patch from three vertices without an element. It is not linked into the entity's list,
// which is left to the caller, and its plane stays null.
extern "C" KI_API KtRadiosityPatch *kv_rp_restore_patch(KtRadiosityEntity *entity, KtVert a, KtVert b, KtVert c,
                                                        const KtFloat unshot[3]) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !s->mesh.patches) return nullptr;
  auto *patch = static_cast<KtRadiosityPatch *>(KiFreeListAllocate(s->mesh.patches));
  if (!patch) {
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  *patch = KtRadiosityPatch{};
  patch->entity = entity;
  patch->corners[0] = a, patch->corners[1] = b, patch->corners[2] = c;
  if (unshot)
    for (int i = 0; i < 3; ++i) patch->unshot[i] = unshot[i];
  const KtFloat *p[3] = {vertex_world(s->mesh, a), vertex_world(s->mesh, b), vertex_world(s->mesh, c)};
  if (p[0] && p[1] && p[2]) {
    KtDouble u[3], v[3];
    // The sides are taken in double from the first corner; half the length of their cross product
    // is the area. Corners (0,0,0), (2,0,0) and (0,3,0) give a product of (0,0,6) and an area of
    // 3.
    for (int i = 0; i < 3; ++i) u[i] = KtDouble(p[1][i]) - p[0][i], v[i] = KtDouble(p[2][i]) - p[0][i];
    const KtDouble x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    patch->area = static_cast<KtFloat>(0.5 * std::sqrt(x * x + y * y + z * z));
  }
  // Only the entity's flag decides here; neither the minimum area nor the bounds are tested.
  if (entity->flags & KV_RP_ENT_NO_BOUNCE) patch->flags = KV_RP_PAT_NOT_BOUNCING;
  else ++s->bouncing_patch_count;
  ++s->patch_count;
  return patch;
}

// Gives back the record and its share of both counters, which stop at 0. The entity's list is not
// touched, so a caller must have read the patch's next pointer before.
extern "C" KI_API KtStatus kv_ra_deallocate_patch(KtRadiosityEntity *entity, KtRadiosityPatch *patch) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !patch || !s->mesh.patches) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!(patch->flags & KV_RP_PAT_NOT_BOUNCING) && s->bouncing_patch_count) --s->bouncing_patch_count;
  if (s->patch_count) --s->patch_count;
  return KiFreeListDeallocate(s->mesh.patches, patch);
}

extern "C" KI_API KtStatus kv_rp_deallocate_entity(KtRadiosityEntity *entity) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !s->mesh.entities) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Edges go first, while the entity and its mesh are still whole.
  KtStatus status = kv_rp_destroy_edge(entity, 0);
  // Clear the elements' edges and patch before their records go.
  if (entity->mesh_primitive && kv_ra_prim_get_offset(&s->mesh, entity->mesh_primitive) == KI_STATUS_OK) {
    const KtRadiosityOffsets &o = s->mesh.offsets;
    KtData cell{};
    KtPoly first = nullptr;
    if (o.prim_polys.offset >= 0 &&  // else the cell is the default's, not a ring
        KiPrimitiveGetProperty(entity->mesh_primitive, KI_PROP_PRIM_POLYS, &cell) == KI_STATUS_OK && cell.value.ptr)
      first = *static_cast<KtPoly *>(cell.value.ptr);
    for (KtPoly p = first; p;) {
      if (void **edges = kv_rp_field<void *>(p, o.poly_edges))
        for (int i = 0; i < 4; ++i) edges[i] = nullptr;
      if (KtRadiosityPatch **patch = kv_rp_field<KtRadiosityPatch *>(p, o.poly_patch)) *patch = nullptr;
      KtPoly *next = kv_rp_field<KtPoly>(p, o.poly_next);
      p = next ? *next : nullptr;
      // The ring closes on its head; a null next ends the walk as well.
      if (p == first) break;
    }
  }
  for (KtRadiosityPatch *p = entity->patches; p;) {
    KtRadiosityPatch *next = p->next;
    status |= kv_ra_deallocate_patch(entity, p);
    p = next;
  }
  entity->patches = nullptr;
  KiDeallocate(entity->extra_poly_props);
  entity->extra_poly_props = nullptr, entity->extra_poly_prop_count = 0;
  if (s->mesh.current_entity == entity) s->mesh.current_entity = nullptr;
  if (s->mesh.entity_count) --s->mesh.entity_count;
  return status | KiFreeListDeallocate(s->mesh.entities, entity);
}

// A failed evaluation is reported, yields black and still returns OK. It is not cached, so the
// next call tries again.
extern "C" KI_API KtStatus kv_rp_get_patch_colour(KtRadiosityPatch *patch, KtFloat colour[3]) noexcept {
  if (!patch || !colour) return KI_STATUS_OK;
  if (patch->flags & KV_RP_PAT_COLOUR_CACHED) {
    std::memcpy(colour, patch->colour, sizeof patch->colour);
    return KI_STATUS_OK;
  }
  KtRadiosityEntity *e = patch->entity;
  KtStatus status = e ? KiMaterialReset(e->material) : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!KI_FAILED(status)) {
    if (KtShader space = KiPrimitiveGetTextureSpace(e->mesh_primitive)) KiShaderReset(space);
    status = KiShadingEvalPatchColour(e->material, e->source_primitive, 3, patch->corners, patch->plane, colour);
  }
  if (KI_FAILED(status)) {
    kv_rp_diagnostic(status, KV_RP_MSG_PATCH_COLOUR, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, patch)});
    colour[0] = colour[1] = colour[2] = 0;
    return KI_STATUS_OK;
  }
  std::memcpy(patch->colour, colour, sizeof patch->colour);
  patch->flags |= KV_RP_PAT_COLOUR_CACHED;
  return KI_STATUS_OK;
}

// Sends 1 through the units' conversion, so the result is the factor itself and a loop can
// multiply by it instead of converting each area.
KtFloat kv_rp_square_scale() noexcept {
  KtFloat one = 1;
  KiUnitsSquareScale(&one);
  return one;
}

// Checks neither the state nor the sums, and divides by divisor, which must not be 0. An element
// without a patch or an area returns an error before any sum changes.
KtStatus kv_rp_element_energy(const KtRadiosityModuleState *s, KtPoly element, KtFloat divisor, KtFloat square,
                              KtRadiosityEnergySums *sums) noexcept {
  const KtRadiosityOffsets &o = s->mesh.offsets;
  KtRadiosityPatch **slot = kv_rp_field<KtRadiosityPatch *>(element, o.poly_patch);
  const KtFloat *area = kv_rp_field<KtFloat>(element, o.poly_area);
  KtRadiosityPatch *patch = slot ? *slot : nullptr;
  if (!patch || !area) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFloat colour[3];
  KtStatus status = KI_STATUS_OK;
  if (patch->flags & KV_RP_PAT_COLOUR_CACHED) std::memcpy(colour, patch->colour, sizeof colour);
  else status = kv_rp_get_patch_colour(patch, colour);
  if (KI_FAILED(status)) return status;
  // Spreads the element's energy over the whole patch: an element of area 2 in a patch of area 8
  // that received 4 in one channel adds 1 to that channel's unshot. A patch without area gets
  // nothing.
  const KtFloat ratio = patch->area > 0 ? *area / patch->area : 0;
  const KtFloat scaled = *area * square;
  KtFloat d[3] = {0, 0, 0};
  if (s->mesh_points) {
    const KtNat32 *index = kv_rp_field<KtNat32>(element, o.poly_prad_index);
    // An index beyond the table leaves the received energy at zero.
    if (index && *index < s->mesh.accumulator_capacity) std::memcpy(d, s->mesh.accumulator[*index], sizeof d);
  } else if (KtVref *ring = kv_rp_field<KtVref>(element, o.poly_vrefs); ring && *ring) {
    // The walk starts at the last corner, which does not matter for a mean of all three.
    KtVref c = *ring;
    for (int k = 0; k < 3; ++k, c = c->next)
      if (const KtFloat *dr = kv_rp_field<KtFloat>(c->vertex, o.vert_delta_rad))
        for (int i = 0; i < 3; ++i) d[i] += dr[i] * 0.33333334f;
  }
  for (int i = 0; i < 3; ++i) patch->unshot[i] += ratio * d[i];
  const KtFloat e = (d[0] + d[1] + d[2]) * scaled / divisor;
  const KtFloat h = (d[0] * colour[0] + d[1] * colour[1] + d[2] * colour[2]) * scaled;
  // One flag picks the pair, so an element's received and absorbed energy land on the same side.
  const bool bouncing = !(patch->flags & KV_RP_PAT_NOT_BOUNCING);
  (bouncing ? sums->received_bouncing : sums->received_other) += e;
  (bouncing ? sums->absorbed_bouncing : sums->absorbed_other) += e - h;
  return status;
}

// Takes the units' scale anew on each call; loops over many elements use kv_rp_element_energy with
// the scale taken once.
extern "C" KI_API KtStatus kv_rp_patch_energy_stats(KtRadiosityEntity *entity, KtPoly element, KtFloat divisor,
                                                    KtRadiosityEnergySums *sums) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !element || !sums) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_rp_element_energy(s, element, divisor, kv_rp_square_scale(), sums);
}
