/*
** Moving a primitive to contents whose polygon, edge or vertex layout
** differs: the copy engine moves it into the new contents (stored bytes
** moved, no copy call-back run), taking over every list whose layout
** stays; the counterpart of the caller's record is looked up in the copy's
** equivalence map; the records the copy did not take over are destroyed
** (keeping what moved), and the copy's words move into the primitive,
** which keeps its address and retain count. Polygon owner, area and angle
** are computed again, as they may follow from the vertices; triangle strips
** over moved vertices are given back.
**
** All new records are made before anything of the primitive changes, so a
** failure leaves it as it was. One thread changes a primitive.
*/
#include "geometry/model/entities/entities_private.h"
#include "ki/geomops_ids.h"

namespace {

constexpr KtNat32 kResets[] = {513, 521, 533, 534};  // "prim", "area", "sqrtarea", "angle"

// A record on no ring gets its counterpart alone (made beforehand in the
// new layout): the bytes both layouts hold, and its links to itself kept.
void fill_loose(KtPrim p, const KtEntityContents *to, KtNat32 k, void *record, void *c) noexcept {
  const KtEntityContents *from = kv_pg_layout(p, k);
  for (KtNat32 n = 0; n < to->present_count; ++n) {
    const KtNat32 index = to->present[n];
    if (from->entries[index].offset < 0) continue;
    std::memcpy(kv_rec_ptr(c, to->entries[index].offset, 1), kv_rec_ptr(record, from->entries[index].offset, 1),
                to->entries[index].size);
  }
  constexpr KtNat32 kSelfLinks[] = {KI_PROP_VERT_NEXT, 1029, KI_PROP_POLY_NEXT, 520, KI_PROP_EDGE_NEXT};
  for (KtNat32 id : kSelfLinks)
    if (kv_pg_kind_of(id) == k + 1 && kv_pg_link(to, c, id) == record) kv_pg_set_link(to, c, id, c);
}

// Destroys old records of kind k, keeping what the new layout holds.
KtStatus destroy_moved(KtPrim p, KtNat32 k, const KtEntityContents *kept, void *first, void *loose) noexcept {
  KtGeometryContext *c = kv_pg_context();
  c->keep_layout = kept;
  KtStatus status = kv_pg_ring_each(p, k, first, kv_pg_layout(p, k), [&](void *r) {
    return kv_pg_entity_destroy(p, k, r);
  });
  if (loose) status |= kv_pg_entity_destroy(p, k, loose);
  c->keep_layout = nullptr;
  return status;
}

}  // namespace

KtStatus kv_pg_relayout_entities(KtPrim p, KtContents contents, KtNat32 kind_index, void **record) noexcept {
  bool same[kKvPgKinds] = {};
  for (KtNat32 k = 1; k < kKvPgKinds; ++k)
    same[k] = contents->entities[k] == p->contents->entities[k] && kv_pg_ring_first(p, k);
  // A counterpart for the caller's record in case it is on no ring, made
  // first, while a failure still changes nothing.
  const bool moves = record && *record && kind_index >= 1 && kind_index < kKvPgKinds &&
                     contents->entities[kind_index] != p->contents->entities[kind_index];
  void *spare = nullptr;
  if (moves && kv_pg_allocate_geom(p, kind_index, contents->entities[kind_index], &spare) == KI_STATUS_NO_MEMORY)
    return KI_STATUS_NO_MEMORY;
  bool share_vertices = same[kKvPgVertex];
  const bool had_vertices = kv_pg_ring_first(p, kKvPgVertex) != nullptr;
  const KvPgCopyRequest request{p, contents, same[kKvPgPolygon], same[kKvPgEdge], true, &share_vertices, 1, nullptr};
  KtPrim copy = kv_pg_primitive_copy_begin(request);
  void *out = record ? *record : nullptr, *loose = nullptr;
  if (copy && moves && !(out = kv_pg_equivalence_find(*record))) {
    fill_loose(p, contents->entities[kind_index], kind_index, *record, spare);
    out = spare;
    loose = *record;
    spare = nullptr;
  }
  kv_pg_primitive_copy_end();
  if (spare) kv_pg_deallocate_geom(p, kind_index, contents->entities[kind_index], spare);
  if (!copy) return KI_STATUS_NO_MEMORY;
  // What the copy took over leaves the primitive; the rest is destroyed.
  const bool taken[kKvPgKinds] = {false, same[kKvPgPolygon], same[kKvPgEdge], share_vertices};
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
    void *first = kv_pg_ring_first(p, k);
    kv_pg_set_link(p->contents->entities[0], p->record, kKvPgRings[k].first, nullptr);
    if (!taken[k]) status |= destroy_moved(p, k, contents->entities[k], first, k == kind_index ? loose : nullptr);
  }
  KtEntityContents *own = p->contents->entities[0];
  for (KtNat32 n = 0; n < own->present_count; ++n) {
    const KtNat32 index = own->present[n], id = KI_PROP_KIND_PRIMITIVE << 8 | index;
    if (id == KI_PROP_PRIM_POLYS || id == KI_PROP_PRIM_EDGES || id == KI_PROP_PRIM_VERTS) continue;
    if (contents->entities[0]->entries[index].offset < 0) status |= kv_pg_evaluate_property_destroy(0, index, p, p->record);
  }
  if (p->record) status |= KiFreeListDeallocate(own->records, p->record);
  // The copy's words, but the retain count, are the primitive's now.
  const KtNat32 retain = p->retain;
  *p = *copy;
  p->retain = retain;
  KiFreeListDeallocate(kv_pg_module()->primitives, copy);
  // Triangle strips (314) name the vertices they were built on, which are
  // gone once the vertices moved: the strips are given back, as a copy
  // starts without them, and the primitive converts again for new ones.
  const KtNat32 strips = kv_pg_index_of(KI_PROP_PRIM_TRI_MESH);
  if (had_vertices && !share_vertices && kv_pg_layout_stores(p->contents->entities[0], strips)) {
    status |= kv_pg_evaluate_property_destroy(0, strips, p, p->record);
    status |= kv_pg_evaluate_property_new(0, strips, p, p->record);
  }
  kv_pg_ring_each(p, kKvPgPolygon, kv_pg_ring_first(p, kKvPgPolygon), kv_pg_layout(p, kKvPgPolygon), [&](void *poly) {
    std::memcpy(static_cast<unsigned char *>(poly) - sizeof p, &p, sizeof p);  // the owner word
    for (KtNat32 id : kResets) kv_pg_reset_entity_property(kv_pg_layout(p, kKvPgPolygon), p, poly, id);
    return KI_STATUS_OK;
  });
  if (record && *record) *record = out;
  return status;
}
