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

#include <cstring>
#include <utility>

#include "geometry/model/model_private.h"
#include "ki/containers.h"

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
// The primitive a polygon belongs to: the hidden word before its record.
inline KtPrim kv_pg_polygon_owner(const void *polygon) noexcept {
  KtPrim p;
  std::memcpy(&p, static_cast<const unsigned char *>(polygon) - sizeof p, sizeof p);
  return p;
}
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

// One property's standard call-backs (null: left as they are), installed in
// the slots of its kind's group of five: copy, create, debug, default, destroy.
template <class Default, class Copy>
struct KvPgCallBacks {
  KtNat32 id;
  KvPgCreateFunc create, destroy;
  Default default_value;
  Copy copy;
};
using KvPgEntityCallBacks = KvPgCallBacks<KvPgEntityDefaultFunc, KvPgEntityCopyFunc>;
using KvPgPrimCallBacks = KvPgCallBacks<KvPgPrimDefaultFunc, KvPgPrimCopyFunc>;

template <class Default, class Copy, size_t N>
KtStatus kv_pg_install_call_backs(KtNat32 kind_index, const KvPgCallBacks<Default, Copy> (&rows)[N]) noexcept {
  const KtNat32 base = 1 + 5 * kind_index;
  KtStatus status = KI_STATUS_OK;
  for (const auto &r : rows) {
    if (r.copy) status |= KiPropertySetCallBack(r.id, base, reinterpret_cast<KtFunc>(r.copy));
    if (r.create) status |= KiPropertySetCallBack(r.id, base + 1, reinterpret_cast<KtFunc>(r.create));
    if (r.default_value) status |= KiPropertySetCallBack(r.id, base + 3, reinterpret_cast<KtFunc>(r.default_value));
    if (r.destroy) status |= KiPropertySetCallBack(r.id, base + 4, reinterpret_cast<KtFunc>(r.destroy));
  }
  return status;
}

// Create call-backs of pointer properties of any kind: null, the record
// itself, or the primitive that owns it.
KtStatus kv_pg_create_null(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index);
KtStatus kv_pg_create_record(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index);
KtStatus kv_pg_create_owner(KtPrim p, void *record, KtNat32 kind_index, KtNat32 index);

// Rings of two-word nodes {next, item} (corners, edge and primitive
// references) handed around by one node whose successor is the first.
// Join: the successors of the two exchanged; the joined ring is other.
inline _gref *kv_pg_node_join(_gref *list, _gref *other) noexcept {
  if (!list) return other;
  if (!other) return list;
  std::swap(list->next, other->next);
  return other;
}
// Take the first node off as a ring of its own; the rest, null when none.
inline _gref *kv_pg_node_take_first(_gref *list, _gref **removed) noexcept {
  _gref *first = list ? list->next : nullptr;
  if (removed) *removed = first;
  if (!list || first == list) return nullptr;
  list->next = first->next;
  first->next = first;
  return list;
}
// Visits each distinct non-null item once (a ring naming one twice would
// otherwise free it twice); rings of corners are short.
template <class F>
KtStatus kv_pg_each_distinct_item(_gref *list, F &&f) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (_gref *n = list; n;) {
    bool seen = false;
    for (_gref *m = list; m != n && !seen; m = m->next) seen = m->item == n->item;
    if (n->item && !seen) status |= f(n->item);
    n = n->next;
    if (n == list) break;
  }
  return status;
}

// The length of the primitive's ring of the kind. A ring that loops back
// to a record other than its first (a damaged record) is counted 0 with
// KI_STATUS_FAIL in *status instead of walked for ever.
KtNat32 kv_pg_ring_count(KtPrim p, KtNat32 kind_index, KtStatus *status = nullptr) noexcept;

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
KtStatus kv_pg_set_entity_property(KtPrim p, KtNat32 kind_index, void **record, KtNat32 id, const KtData *value) noexcept;
// One record, or every record of the ring when record is null.
KtStatus kv_pg_entity_reset(KtPrim p, KtNat32 kind_index, void *record, KtNat32 id) noexcept;
// What resets property id (not 0) of a record of the layout: its create
// call-back, called (primitive, record, kind index, index of id); null
// where the layout stores no such property and a reset does nothing.
KvPgCreateFunc kv_pg_reset_call(const KtEntityContents *layout, KtNat32 id) noexcept;

// The bodies of the record calls of each kind; a null primitive does nothing.
template <KtNat32 Kind, class Record>
Record kv_pg_entity_create_call(KtPrim p) noexcept {
  return p ? static_cast<Record>(kv_pg_entity_create(p, Kind)) : nullptr;
}
template <KtNat32 Kind>
KtStatus kv_pg_entity_set_call(KtPrim p, void *record, KtNat32 id, const KtData *value) noexcept {
  return p ? kv_pg_set_entity_property(p, Kind, &record, id, value) : KI_STATUS_OK;
}
template <KtNat32 Kind>
KtStatus kv_pg_entity_get_call(KtPrim p, void *record, KtNat32 id, KtData *out) noexcept {
  return p ? kv_pg_entity_get(p, Kind, record, id, out) : KI_STATUS_OK;
}
template <KtNat32 Kind>
KtStatus kv_pg_entity_reset_call(KtPrim p, void *record, KtNat32 id) noexcept {
  return p ? kv_pg_entity_reset(p, Kind, record, id) : KI_STATUS_OK;
}

template <KtNat32 Kind>
KtStatus kv_pg_entity_destroy_call(KtPrim p, void *record) noexcept {
  if (!p) return KI_STATUS_OK;
  return record ? kv_pg_entity_destroy(p, Kind, record) : kv_pg_entity_destroy_ring(p, Kind);
}

// A copy: source, target contents (null: the source's), lists the copy
// takes from the source instead of copying, whether planes are computed
// again, and 0 to copy values through their copy call-backs, else to move
// the stored bytes. share_vertices is cleared when the target cannot share.
// Some of a primitive's polygons, and exactly the vertices they use, each
// in the order the copy's rings take.
struct KvPgSubset {
  const KtPoly *polygons;
  KtNat32 polygon_count;
  const KtVert *vertices;
  KtNat32 vertex_count;
};
struct KvPgCopyRequest {
  KtPrim source;
  KtContents contents;
  bool share_polygons, share_edges, reset_planes;
  bool *share_vertices;
  KtNat32 copy_mode;
  // Null for the whole primitive; else a plain copy of these records alone,
  // its edges built afresh (nothing shared, mode 0).
  const KvPgSubset *subset;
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
// The same into the map begin made (the thread's context->equivalence,
// fetched once by a caller that adds many).
inline KtStatus kv_pg_equivalence_add_to(void *map, const void *old_record, void *new_record) noexcept {
  if (!old_record || !map) return KI_STATUS_OK;
  return KiHashTableStoreRecord(static_cast<KtHashTable>(map), reinterpret_cast<uintptr_t>(old_record), new_record);
}
void *kv_pg_equivalence_find(const void *old_record) noexcept;
void kv_pg_equivalence_end() noexcept;
// The length of the polygon ring (1 when the layout has no "next").
KtNat32 kv_pg_polygon_count(KtPrim p) noexcept;

#endif
