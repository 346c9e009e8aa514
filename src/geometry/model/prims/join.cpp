/*
** Joining one primitive's polygons and vertices into another's rings, for
** merging meshes: records move as they are, so both primitives must lay
** them out alike (one contents) and neither may have edge records, which
** name polygons of their own primitive. Each ring is spliced by exchanging
** the next links of the two first records; previous links, where laid
** out, and the moved polygons' owner words then name the target. Counts,
** bounds and triangle strips of both are evaluated again.
*/
#include "geometry/model/entities/entities_private.h"
#include "ki/geomops_ids.h"

namespace {

// Splices the source's ring of the kind into the target's; the source's ring is left empty.
void splice(KtPrim target, KtPrim source, KtNat32 kind, KtNat32 prev_id) noexcept {
  const KtEntityContents *layout = kv_pg_layout(target, kind);
  const KtNat32 next_id = kKvPgRings[kind].next;
  void *t = kv_pg_ring_first(target, kind), *s = kv_pg_ring_first(source, kind);
  kv_pg_set_link(source->contents->entities[0], source->record, kKvPgRings[kind].first, nullptr);
  if (!s) return;
  if (!t) {
    kv_pg_set_link(target->contents->entities[0], target->record, kKvPgRings[kind].first, s);
    return;
  }
  void *t_next = kv_pg_link(layout, t, next_id), *s_next = kv_pg_link(layout, s, next_id);
  kv_pg_set_link(layout, t, next_id, s_next);
  kv_pg_set_link(layout, s, next_id, t_next);
  if (prev_id) {
    kv_pg_set_link(layout, s_next, prev_id, t);
    kv_pg_set_link(layout, t_next, prev_id, s);
  }
}

}  // namespace

KtStatus KvPrimitiveJoin(KtPrim target, KtPrim source) noexcept {
  if (!target || !source || target == source || target->contents != source->contents)
    return KI_STATUS_BAD_ARGUMENT;
  const KtEntityContents *polygons = kv_pg_layout(target, kKvPgPolygon);
  if (polygons->entries[kv_pg_index_of(KI_PROP_POLY_NEXT)].offset < 0 ||
      kv_pg_layout(target, kKvPgVertex)->entries[kv_pg_index_of(KI_PROP_VERT_NEXT)].offset < 0 ||
      kv_pg_ring_first(target, kKvPgEdge) || kv_pg_ring_first(source, kKvPgEdge))
    return KI_STATUS_BAD_ARGUMENT;
  void *moved = kv_pg_ring_first(source, kKvPgPolygon);
  const KtNat32 prev = polygons->entries[kv_pg_index_of(520)].offset < 0 ? 0 : 520;  // "prev"
  splice(target, source, kKvPgPolygon, prev);
  splice(target, source, kKvPgVertex, 0);
  KtStatus status = KI_STATUS_OK;
  if (moved) {
    KtEntityContents *layout = kv_pg_layout(target, kKvPgPolygon);
    status |= kv_pg_ring_each(target, kKvPgPolygon, moved, layout, [&](void *poly) {
      if (kv_pg_polygon_owner(poly) != source) return KI_STATUS_OK;
      std::memcpy(static_cast<unsigned char *>(poly) - sizeof target, &target, sizeof target);  // the owner word
      return kv_pg_reset_entity_property(layout, target, poly, 513);                           // "prim"
    });
  }
  // Strips name the vertices they were built on: both primitives convert again.
  const KtNat32 strips = kv_pg_index_of(KI_PROP_PRIM_TRI_MESH);
  for (KtPrim p : {target, source}) {
    if (kv_pg_layout_stores(p->contents->entities[0], strips)) {
      status |= kv_pg_evaluate_property_destroy(0, strips, p, p->record);
      status |= kv_pg_evaluate_property_new(0, strips, p, p->record);
    }
    for (KtNat32 id : {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_BOUNDS})
      status |= kv_pg_reset_entity_property(p->contents->entities[0], p, p->record, id);
  }
  return status;
}
