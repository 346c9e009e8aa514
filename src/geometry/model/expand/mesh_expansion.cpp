/*
** The kind expander of polygons and meshes (and of transformed poly-
** lines): a world-space copy of a transformed primitive in the layout the
** caller asked for, or, with KI_EXPAND_IN_PLACE, an untransformed one
** re-laid out where it stands. Points and normals go through the transform
** module's mappings; a reflecting placement reverses every corner ring when
** the mirror switch (control 0x20008) is on, so closed meshes keep their
** polygons facing outward.
**
** Runs under the expansion lock; in-place re-layout also takes the
** relayout lock. A copy that cannot be made ORs KI_STATUS_NO_MEMORY into
** the engine status word and expands to nothing.
*/
#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/topology/topology_private.h"

namespace {

void relayout_in_place(KtPrim prim, KtContents contents) noexcept {
  if (contents == prim->contents) {
    KiPrimitiveResetProperty(prim, KI_PROP_PRIM_EDGES);
    return;
  }
  KtContents wider = KiContentsUnionContents(prim->contents, contents, KI_CONTENTS_ALL_RECORDS);
  if (!wider || wider == prim->contents) return;
  std::lock_guard<std::mutex> hold(kv_pg_module()->relayout_lock);
  KiPrimitiveSetContents(prim, wider);
}

KtContents requested_contents(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  KtContents requested = contents ? contents : prim->contents;
  const KtNat32 normal = KI_PROP_VERT_NORMAL;
  if (contents && kv_pg_find_offset(contents, normal) >= 0 && kv_pg_find_offset(prim->contents, normal) < 0)
    requested = KiContentsSubtract(requested, 1, &normal);
  if (requested && (flags & KI_EXPAND_KEEP_VERTEX_PROPERTIES))
    requested = KiContentsUnionContents(requested, prim->contents, KI_CONTENTS_VERTEX_RECORD);
  return requested ? KiContentsUnionContents(requested, KiPrimTypeGetDefaultContents(KI_PRIM_KIND(prim->flags)),
                                             KI_CONTENTS_ALL_RECORDS)
                   : nullptr;
}

KtStatus map_vertices(KtPrim copy, KtTransform t) noexcept {
  const KtEntityContents *layout = kv_pg_layout(copy, kKvPgVertex);
  const KtInt32 world = layout->entries[kv_pg_index_of(KI_PROP_VERT_WORLD)].offset;
  const KtInt32 normal = layout->entries[kv_pg_index_of(KI_PROP_VERT_NORMAL)].offset;
  if (world < 0) return KI_STATUS_OK;
  return kv_pg_ring_each(copy, kKvPgVertex, kv_pg_ring_first(copy, kKvPgVertex), layout, [&](void *v) {
    auto *w = reinterpret_cast<KtFloat *>(kv_rec_ptr(v, world, alignof(KtFloat)));
    const KtFloat point[3] = {w[0], w[1], w[2]};
    KtStatus status = kv_pg_transform_point(w, point, t);
    if (normal >= 0) {
      auto *n = reinterpret_cast<KtFloat *>(kv_rec_ptr(v, normal, alignof(KtFloat)));
      const KtFloat before[3] = {n[0], n[1], n[2]};
      status |= kv_pg_transform_normal(n, point, before, t);
    }
    return status;
  });
}

// A mirrored copy: every corner ring reversed, then the edges made again
// from the reversed polygons (their corners and sides changed with them).
KtStatus repair_mirror(KtPrim copy) noexcept {
  const KtEntityContents *polys = kv_pg_layout(copy, kKvPgPolygon);
  KtStatus status = kv_pg_ring_each(copy, kKvPgPolygon, kv_pg_ring_first(copy, kKvPgPolygon), polys, [&](void *poly) {
    pg_reverse_vref_list(static_cast<KtVref>(kv_pg_link(polys, poly, KI_PROP_POLY_VREFS)));
    return KI_STATUS_OK;
  });
  if (kv_pg_ring_first(copy, kKvPgEdge)) status |= KiPrimitiveResetProperty(copy, KI_PROP_PRIM_EDGES);
  return status;
}

}  // namespace

KtPrimRef kv_pg_expand_mesh(KtPrim prim, KtContents contents, KtNat32 flags, KtNat32 prim_flags,
                            KtTransform transform) noexcept {
  if (!(prim_flags & KI_PRIM_FLAG_TRANSFORMED) && !transform) {
    if ((flags & KI_EXPAND_IN_PLACE) && contents) relayout_in_place(prim, contents);
    return nullptr;
  }
  KtPrim copy = nullptr;
  if (KtContents layout = requested_contents(prim, contents, flags)) copy = kv_pg_primitive_copy(prim, layout);
  if (!copy) {
    kv_pg_status_word_or(KI_STATUS_NO_MEMORY);
    return kv_pg_ref(nullptr);
  }
  KtTransform t = transform;
  if (!transform) {
    t = kv_pg_transform_of(prim);
  } else if (KI_FAILED(kv_pg_primitive_set_transform(copy, transform))) {
    KiPrimitiveDestroy(copy);  // a copy that would not know its placement
    kv_pg_status_word_or(KI_STATUS_NO_MEMORY);
    return kv_pg_ref(nullptr);
  }
  copy->flags = prim_flags & ~(KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_PROTECTED);
  KtStatus status = KiPrimitiveExpandUpdate(prim, copy, 1);
  status |= map_vertices(copy, t);
  const kv_pg_vars *v = kv_pg_module();
  if (v->mesh_expansion && (kv_pg_transform_type(t) & kKvTransformReflects) &&
      KI_PRIM_KIND(copy->flags) != KI_PRIM_KIND_LINE && kv_pg_ring_first(copy, kKvPgPolygon))
    status |= repair_mirror(copy);
  KiPrimitiveResetProperty(copy, KI_PROP_PRIM_BOUNDS);
  KiPolygonResetProperty(copy, nullptr, KI_PROP_POLY_PLANE);
  KtPrimRef result = kv_pg_ref(copy);
  if (!result || status == KI_STATUS_NO_MEMORY) {
    kv_pg_status_word_or(KI_STATUS_NO_MEMORY);
    KiPrimitiveReferenceDestroy(result, 0);
    KiPrimitiveDestroy(copy);
    return kv_pg_ref(nullptr);
  }
  return result;
}
