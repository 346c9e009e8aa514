/*
** What the polygon, edge and vertex records share: creation and
** destruction through their layout, property access with widening, and
** the walk of a primitive's ring of one kind. C++ only; included by the
** files of src/geometry/model/ alone.
**
** Kind indices are those of the property table: 1 polygon, 2 edge, 3
** vertex. A ring is walked from the primitive's first-record property along
** the kind's "next"; a layout without "next" holds one record at most. The
** successor is read before the visitor runs, so the visitor may free.
*/
#ifndef KV_PG_ENTITIES_PRIVATE_H
#define KV_PG_ENTITIES_PRIVATE_H

#include "geometry/model/model_private.h"

constexpr KtNat32 kKvPgPolygon = 1, kKvPgEdge = 2, kKvPgVertex = 3;

// The first-record property of the primitive and the "next" of each kind.
struct KvPgRingIds {
  KtNat32 first, next;
};
constexpr KvPgRingIds kKvPgRings[kKvPgKinds] = {
    {0, 0}, {KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT}, {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT},
    {KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT}};

inline KtEntityContents *kv_pg_layout(KtPrim p, KtNat32 kind_index) noexcept {
  return p->contents->entities[kind_index];
}

// A pointer-valued property of a record, null when the layout lacks it.
inline void *kv_pg_link(const KtEntityContents *layout, const void *record, KtNat32 id) noexcept {
  const KtInt32 offset = layout->entries[kv_pg_index_of(id)].offset;
  return offset < 0 || !record ? nullptr : kv_rec_load<void *>(record, offset);
}
inline void kv_pg_set_link(const KtEntityContents *layout, void *record, KtNat32 id, void *value) noexcept {
  const KtInt32 offset = layout->entries[kv_pg_index_of(id)].offset;
  if (offset >= 0) kv_rec_store(record, offset, value);
}

// The first record of the primitive's ring of the kind, or null.
inline void *kv_pg_ring_first(KtPrim p, KtNat32 kind_index) noexcept {
  return kv_pg_link(p->contents->entities[0], p->record, kKvPgRings[kind_index].first);
}

// Visits every record of the ring of the kind over layout (the primitive's
// unless given); stops at the first failed status and answers the OR.
template <class F>
KtStatus kv_pg_ring_each(KtPrim p, KtNat32 kind_index, void *first, const KtEntityContents *layout, F &&visit) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtInt32 next = layout->entries[kv_pg_index_of(kKvPgRings[kind_index].next)].offset;
  for (void *r = first; r;) {
    void *successor = next < 0 ? nullptr : kv_rec_load<void *>(r, next);
    status |= visit(r);
    if (successor == first) break;
    r = successor;
  }
  (void)p;
  return status;
}

// The length of the primitive's ring of the kind.
KtNat32 kv_pg_ring_count(KtPrim p, KtNat32 kind_index) noexcept;

// A new record of the primitive's layout of the kind with its create
// call-backs run; null when the free list is exhausted.
void *kv_pg_entity_create(KtPrim p, KtNat32 kind_index) noexcept;
// Destroy call-backs (but of what the keep layout also holds) and free.
KtStatus kv_pg_entity_destroy(KtPrim p, KtNat32 kind_index, void *record) noexcept;
// Every record of the ring; the first-record property is left as it was.
KtStatus kv_pg_entity_destroy_ring(KtPrim p, KtNat32 kind_index) noexcept;
KtStatus kv_pg_entity_get(KtPrim p, KtNat32 kind_index, void *record, KtNat32 id, KtData *out) noexcept;
// Present: the property's bytes are copied in. Absent: the contents widen
// and every record moves; *record is then the record's new address.
KtStatus kv_pg_entity_set(KtPrim p, KtNat32 kind_index, void **record, KtNat32 id, const KtData *value) noexcept;
// One record, or every record of the ring when record is null.
KtStatus kv_pg_entity_reset(KtPrim p, KtNat32 kind_index, void *record, KtNat32 id) noexcept;

// A copy: source, target contents (null: the source's), lists the copy
// takes from the source instead of copying, whether planes are computed
// again, and 0 to copy values through their copy call-backs, else to move
// the stored bytes. share_vertices is cleared when the target cannot share.
struct KvPgCopyRequest {
  KtPrim source;
  KtContents contents;
  bool share_polygons, share_edges, reset_planes;
  bool *share_vertices;
  KtNat32 copy_mode;
};
// The copy, or null; the source is as before either way. Between begin and
// end the thread's equivalence map still names the copies of the corners.
KtPrim kv_pg_primitive_copy_begin(const KvPgCopyRequest &request) noexcept;
void kv_pg_primitive_copy_end() noexcept;
// A copy with nothing shared and the planes as they were.
KtPrim kv_pg_primitive_copy(KtPrim primitive, KtContents contents) noexcept;

// The start steps of the vertex, polygon and edge call-backs.
KtStatus kv_pg_vertices_start() noexcept;
KtStatus kv_pg_polygons_start() noexcept;
KtStatus kv_pg_edges_start() noexcept;
// The call-backs of the standard primitive properties.
KtStatus kv_pg_standard_callbacks_start() noexcept;
// The corners of all polygons: the sum of their "nverts".
KtNat32 kv_pg_count_vrefs_in_prim(KtPrim p) noexcept;

// The calling thread's map from old records to their counterparts: begin(0)
// makes none; a null key is ignored by add and answers null from find.
KtStatus kv_pg_equivalence_begin(KtNat32 n) noexcept;
KtStatus kv_pg_equivalence_add(const void *old_record, void *new_record) noexcept;
void *kv_pg_equivalence_find(const void *old_record) noexcept;
void kv_pg_equivalence_end() noexcept;
// The length of the polygon ring (1 when the layout has no "next").
KtNat32 kv_pg_polygon_count(KtPrim p) noexcept;

#endif
