/*
** Creation, destruction, property access and reset of polygon, edge and
** vertex records, one body for the three kinds. A primitive and its
** records are changed by one thread at a time; no locks.
*/
#include "geometry/model/entities/entities_private.h"

// Carries out each record operation through the layout the primitive's contents hold for the kind,
// where a negative offset means the property is not stored. Creation and reset run the create
// call-backs, and destruction runs the destroy call-backs before the memory goes back to the
// layout's free list. Setting an absent property first replaces the contents with wider ones,
// after which layouts and record addresses read earlier no longer apply. Passing no record to
// destroy or reset through the shared call bodies means the whole ring.
KtNat32 kv_pg_ring_count(KtPrim p, KtNat32 kind_index, KtStatus *status) noexcept {
  if (status) *status = KI_STATUS_OK;
  void *const first = kv_pg_ring_first(p, kind_index);
  if (!first) return 0;
  const KtInt32 next = kv_pg_layout(p, kind_index)->entries[kv_pg_index_of(kKvPgRings[kind_index].next)].offset;
  if (next < 0) return 1;
  // A marker left at the walker after every power of two steps: meeting it
  // again before the first record is a loop that leaves the first out.
  void *walker = first, *marker = first;
  KtNat32 n = 1;
  for (KtNat32 steps = 0, span = 1;;) {
    walker = kv_rec_load<void *>(walker, next);
    // This test has to come before the marker test: the marker starts at the first record, so a
    // ring of one would otherwise be reported as damaged.
    if (!walker || walker == first) return n;
    if (walker == marker) {
      if (status) *status = KI_STATUS_FAIL;
      return 0;
    }
    ++n;
    // Take A to B to C to D and back to B. The marker moves to B after one step and to D after two
    // more; the walker then passes B and C and meets D again, which is the failure. Doubling the
    // span lets it outgrow a loop of any length.
    if (++steps == span) marker = walker, span *= 2, steps = 0;
  }
}

void *kv_pg_entity_create(KtPrim p, KtNat32 kind_index) noexcept {
  void *record = nullptr;
  const KtStatus status = kv_pg_allocate_geom(p, kind_index, kv_pg_layout(p, kind_index), &record);
  // Only lack of memory turns the answer into null; with another failed status the record is still
  // handed out.
  return status == KI_STATUS_NO_MEMORY ? nullptr : record;
}

namespace {

// keep: the thread's keep layout, fetched once by the caller.
KtStatus destroy_record(KtPrim p, KtNat32 kind_index, void *record, const KtEntityContents *keep) noexcept {
  const KtEntityContents *layout = kv_pg_layout(p, kind_index);
  if (!keep) return kv_pg_deallocate_geom(p, kind_index, const_cast<KtEntityContents *>(layout), record);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 n = 0; n < layout->present_count; ++n) {
    const KtNat32 index = layout->present[n];
    // What the keep layout also stores is left alive. If it stores a polygon's corner property,
    // for example, the corner ring outlives the polygon record.
    if (keep->entries[index].offset < 0) status |= kv_pg_evaluate_property_destroy(kind_index, index, p, record);
  }
  // The block begins before the record, at the hidden prefix of its kind, and the free list must
  // get the address of the block.
  return status | KiFreeListDeallocate(layout->records,
                                       static_cast<unsigned char *>(record) - kv_pg_record_prefix(layout->kind));
}

const KtEntityContents *keep_layout() noexcept {
  const KtGeometryContext *c = kv_pg_context();
  return c ? c->keep_layout : nullptr;
}

}  // namespace

KtStatus kv_pg_entity_destroy(KtPrim p, KtNat32 kind_index, void *record) noexcept {
  return record ? destroy_record(p, kind_index, record, keep_layout()) : KI_STATUS_OK;
}

KtStatus kv_pg_entity_destroy_ring(KtPrim p, KtNat32 kind_index) noexcept {
  void *first = kv_pg_ring_first(p, kind_index);
  if (!first) return KI_STATUS_OK;
  const KtEntityContents *keep = keep_layout();
  // One failed record does not end the walk; its status is ORed into the result. The primitive
  // still names the freed first record afterwards, so the caller must replace that link before the
  // ring is used again.
  return kv_pg_ring_each(p, kind_index, first, kv_pg_layout(p, kind_index),
                         [&](void *r) { return destroy_record(p, kind_index, r, keep); });
}

KtStatus kv_pg_entity_get(KtPrim p, KtNat32 kind_index, void *record, KtNat32 id, KtData *out) noexcept {
  if (!record || !out) return KI_STATUS_OK;
  // The kind held in an id is one above the table index, so a polygon property, index 1, carries
  // 2. The bound is checked before the index is used on the layout's entries.
  if (kv_pg_kind_of(id) != kind_index + 1 || kv_pg_index_of(id) >= kv_pg_max_props()) return KI_STATUS_BAD_ARGUMENT;
  return kv_pg_get_entity_property(kv_pg_layout(p, kind_index), p, record, id, out);
}

KtStatus kv_pg_set_entity_property(KtPrim p, KtNat32 kind_index, void **record, KtNat32 id, const KtData *value) noexcept {
  if (!*record) return KI_STATUS_OK;
  if (!value || !value->value.ptr) return KI_STATUS_FAIL;
  const KtPropertyDescriptor *d = kv_pg_descriptor_of(id);
  if (!d || kv_pg_kind_of(id) != kind_index + 1) return KI_STATUS_BAD_ARGUMENT;
  if (kv_pg_layout(p, kind_index)->entries[kv_pg_index_of(id)].offset < 0) {
    KtContents wider = kv_pg_contents_change(p->contents, 1, &id, true);
    if (!wider) return KI_STATUS_NO_MEMORY;
    // This moves the records and puts the new address in *record, which the copy below relies on.
    const KtStatus status = kv_pg_augment_geometry_with(p, wider, kind_index, record);
    if (KI_FAILED(status)) return status;
  }
  // Read afresh, because the primitive may now have the wider layout and the earlier offset was
  // negative.
  const KtInt32 offset = kv_pg_layout(p, kind_index)->entries[kv_pg_index_of(id)].offset;
  if (offset < 0) return KI_STATUS_FAIL;  // a count-0 property has no storage
  // Copies exactly the descriptor's size, so the caller's value must hold at least that many
  // bytes.
  std::memcpy(kv_rec_ptr(*record, offset, 1), value->value.ptr, d->size);
  return KI_STATUS_OK;
}

KvPgCreateFunc kv_pg_reset_call(const KtEntityContents *layout, KtNat32 id) noexcept {
  const KtNat32 index = kv_pg_index_of(id);
  if (id == 0 || !kv_pg_layout_stores(layout, index)) return nullptr;
  const KtPropertyDescriptor *d = kv_pg_descriptor(layout->kind - 1, index);
  return d ? d->create : nullptr;
}

KtStatus kv_pg_entity_reset(KtPrim p, KtNat32 kind_index, void *record, KtNat32 id) noexcept {
  KtEntityContents *layout = kv_pg_layout(p, kind_index);
  if (record) return kv_pg_reset_entity_property(layout, p, record, id);
  if (id != 0) {
    // One property over the whole ring: its create call-back is found once.
    const KvPgCreateFunc create = kv_pg_reset_call(layout, id);
    if (!create) return KI_STATUS_OK;
    const KtNat32 index = kv_pg_index_of(id);
    // Resetting the plane this way runs create_plane on each polygon: a degenerate one adds its
    // failure to the status, and the rest are still recomputed. An empty ring answers OK.
    return kv_pg_ring_each(p, kind_index, kv_pg_ring_first(p, kind_index), layout,
                           [&](void *r) { return create(p, r, kind_index, index); });
  }
  return kv_pg_ring_each(p, kind_index, kv_pg_ring_first(p, kind_index), layout,
                         [&](void *r) { return kv_pg_reset_entity_property(layout, p, r, id); });
}

// ---- shared create call-backs ----

namespace {
KtStatus store_link(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index, void *value) noexcept {
  const KtInt32 offset = p->contents->entities[kind_index]->entries[index].offset;
  if (offset >= 0) kv_rec_store(record, offset, value);
  return KI_STATUS_OK;
}
}  // namespace

KtStatus kv_pg_create_null(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index) {
  return store_link(p, record, kind_index, index, nullptr);
}
KtStatus kv_pg_create_record(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index) {
  // For "next" and "prev" this makes a new record a ring of one, which a ring walk visits once and
  // then leaves.
  return store_link(p, record, kind_index, index, record);
}
KtStatus kv_pg_create_owner(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index) {
  return store_link(p, record, kind_index, index, p);
}
