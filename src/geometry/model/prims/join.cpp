/*
** Joining one primitive's polygons and vertices into another's rings, for
** merging meshes: records move as they are, so both primitives must lay
** them out alike (one contents) and neither may have edge records, which
** name polygons of their own primitive. Each ring is spliced by exchanging
** the next links of the two first records; previous links, where laid
** out, and the moved polygons' owner words then name the target. Stored
** counts are summed and stored bounds united; triangle strips of both are
** made again.
*/
#include <algorithm>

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

// A stored count or box of the primitive (read before the rings change).
bool stores(KtPrim p, KtNat32 id) noexcept { return kv_pg_layout_stores(p->contents->entities[0], kv_pg_index_of(id)); }

template <class T>
T read(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  T value{};
  if (kv_pg_primitive_get_property(p, id, &cell) == KI_STATUS_OK && cell.value.ptr)
    std::memcpy(&value, cell.value.ptr, sizeof value);
  return value;
}

template <class T>
KtStatus write(KtPrim p, KtNat32 id, T value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &value;
  return kv_pg_primitive_set_property(p, id, &cell);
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
  // Stored counts and bounds are summed and united, not evaluated again:
  // that would walk the target's whole rings at every join of a chain.
  const KtNat32 ids[2] = {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NVERTS};
  KtNat32 sums[2] = {};
  for (int i = 0; i < 2; ++i)
    if (stores(target, ids[i])) sums[i] = read<KtNat32>(target, ids[i]) + read<KtNat32>(source, ids[i]);
  KtBounds box{};
  const bool unite = stores(target, KI_PROP_PRIM_BOUNDS);
  if (unite) {
    const KtBounds a = read<KtBounds>(target, KI_PROP_PRIM_BOUNDS), b = read<KtBounds>(source, KI_PROP_PRIM_BOUNDS);
    for (int k = 0; k < 6; k += 2) {
      box.v[k] = std::min(a.v[k], b.v[k]);
      box.v[k + 1] = std::max(a.v[k + 1], b.v[k + 1]);
    }
  }
  // The source's polygons name the target before their ring joins it: walking
  // the joined ring would visit the target's whole chain at every join.
  KtStatus status = KI_STATUS_OK;
  KtEntityContents *layout = kv_pg_layout(target, kKvPgPolygon);
  status |= kv_pg_ring_each(source, kKvPgPolygon, kv_pg_ring_first(source, kKvPgPolygon), layout, [&](void *poly) {
    std::memcpy(static_cast<unsigned char *>(poly) - sizeof target, &target, sizeof target);  // the owner word
    return kv_pg_reset_entity_property(layout, target, poly, 513);                           // "prim"
  });
  const KtNat32 prev = polygons->entries[kv_pg_index_of(520)].offset < 0 ? 0 : 520;  // "prev"
  splice(target, source, kKvPgPolygon, prev);
  splice(target, source, kKvPgVertex, 0);
  for (int i = 0; i < 2; ++i)
    if (stores(target, ids[i])) status |= write(target, ids[i], sums[i]);
  if (unite) status |= write(target, KI_PROP_PRIM_BOUNDS, box);
  // Strips name the vertices they were built on: both primitives convert again.
  const KtNat32 strips = kv_pg_index_of(KI_PROP_PRIM_TRI_MESH);
  for (KtPrim p : {target, source}) {
    if (kv_pg_layout_stores(p->contents->entities[0], strips)) {
      status |= kv_pg_evaluate_property_destroy(0, strips, p, p->record);
      status |= kv_pg_evaluate_property_new(0, strips, p, p->record);
    }
  }
  // The source's rings are empty: its counts and box are evaluated again at no cost.
  for (KtNat32 id : {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_BOUNDS})
    status |= kv_pg_reset_entity_property(source->contents->entities[0], source, source->record, id);
  return status;
}
