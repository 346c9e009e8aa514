/*
** The call-backs of the standard primitive properties: list counts, the
** lists a primitive owns (polygons, edges, vertices, members, ancestors,
** retained expansion, the primitives that go with it), its identity words,
** tag, line width and bounds.
** Computed defaults are answered from words of the calling thread's
** context. Installed by the "standard properties" start step.
**
** Poly-line bounds are the vertex bounds: widening them on the screen
** needs the views module, which the engine does not hold yet.
*/
#include <cfloat>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/topology/topology_private.h"

namespace {

KtInt32 offset_of(KtPrim p, KtNat32 index) noexcept { return p->contents->entities[0]->entries[index].offset; }

template <class T>
void put(KtPrim p, void *record, KtNat32 index, const T &value) noexcept {
  const KtInt32 offset = offset_of(p, index);
  if (offset >= 0) kv_rec_store(record, offset, value);
}

template <class T>
T get(KtPrim p, KtNat32 id) noexcept {
  const KtInt32 offset = offset_of(p, kv_pg_index_of(id));
  return offset < 0 ? T{} : kv_rec_load<T>(p->record, offset);
}

KtStatus cell(KtData *c, KtNat32 type, void *at) noexcept {
  c->type = type;
  c->value.ptr = at;
  return KI_STATUS_OK;
}

KtNat32 count_prefs(KtPrim p) noexcept {
  const KtPrimRef list = get<KtPrimRef>(p, KI_PROP_PRIM_PREFS);
  KtNat32 n = 0;
  if (list)
    for (KtPrimRef r = list->next;; r = r->next) {
      ++n;
      if (r == list) break;
    }
  return n;
}

// ---- the lists and their counts ----

template <KtNat32 Kind>
KtStatus create_count(KtPrim p, void *record, KtNat32, KtNat32 index) {
  KtStatus status = KI_STATUS_OK;
  put<KtNat32>(p, record, index, kv_pg_ring_count(p, Kind, &status));
  return status;
}
template <KtNat32 Kind>
KtStatus default_count(KtPrim p, KtData *c) {
  KtStatus status = KI_STATUS_OK;
  kv_pg_context()->prim_count = kv_pg_ring_count(p, Kind, &status);
  return status | cell(c, KI_TYPE_NAT32_PTR, &kv_pg_context()->prim_count);
}
KtStatus create_nprefs(KtPrim p, void *record, KtNat32, KtNat32 index) {
  put<KtNat32>(p, record, index, count_prefs(p));
  return KI_STATUS_OK;
}
KtStatus default_nprefs(KtPrim p, KtData *c) {
  kv_pg_context()->prim_count = count_prefs(p);
  return cell(c, KI_TYPE_NAT32_PTR, &kv_pg_context()->prim_count);
}

KtStatus default_zero_word(KtPrim, KtData *c) {
  kv_pg_context()->prim_count = 0;
  return cell(c, KI_TYPE_NAT32_PTR, &kv_pg_context()->prim_count);
}
KtStatus default_null_pointer(KtPrim, KtData *c) {
  kv_pg_context()->prim_null = nullptr;
  return cell(c, KI_TYPE_GENERIC_PTR, &kv_pg_context()->prim_null);
}

template <KtNat32 Kind>
KtStatus destroy_ring(KtPrim p, void *, KtNat32, KtNat32) {
  return kv_pg_entity_destroy_ring(p, Kind);
}

// Built from the polygons, replacing any edges there were; a primitive
// without polygons (one being created) has none.
KtStatus create_edges(KtPrim p, void *record, KtNat32, KtNat32 index) {
  const KtInt32 offset = offset_of(p, index);
  if (offset < 0) return KI_STATUS_OK;
  if (!kv_pg_link(p->contents->entities[0], record, KI_PROP_PRIM_POLYS)) {
    kv_rec_store<void *>(record, offset, nullptr);
    return KI_STATUS_OK;
  }
  // The old edges' records are reused by the new ones, except while a copy
  // decides which properties a destroyed record keeps.
  const bool reuse = !(kv_pg_context() && kv_pg_context()->keep_layout);
  void *old = reuse ? kv_pg_ring_first(p, kKvPgEdge) : nullptr;
  KtStatus status = reuse ? KI_STATUS_OK : kv_pg_entity_destroy_ring(p, kKvPgEdge);
  kv_rec_store<void *>(record, offset, nullptr);
  KtEdge ring = nullptr;
  status |= kv_pg_prim_create_edge(p, &ring, old);
  void *first = ring ? kv_pg_link(kv_pg_layout(p, kKvPgEdge), ring, KI_PROP_EDGE_NEXT) : nullptr;
  kv_rec_store<void *>(record, offset, first ? first : ring);
  return status;
}

KtStatus destroy_prefs(KtPrim p, void *, KtNat32, KtNat32) {
  return KiGenericReferenceDestroy(reinterpret_cast<_gref *>(get<KtPrimRef>(p, KI_PROP_PRIM_PREFS)), nullptr);
}
KtStatus copy_prefs(KtPrim, KtPrim, KtPrim, KtPrim, void *source, void *target, KtInt32 from, KtInt32 to) {
  const KtPrimRef list = kv_rec_load<KtPrimRef>(source, from);
  const KtPrimRef copy = KiPrimitiveReferenceCopy(list, 0);
  kv_rec_store(target, to, copy);
  return list && !copy ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

KtStatus destroy_ancestors(KtPrim p, void *, KtNat32, KtNat32) {
  if (!(p->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) return KI_STATUS_OK;  // borrowed: not ours to free
  p->flags &= ~KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  return KiGenericReferenceDestroy(reinterpret_cast<_gref *>(get<KtPrimRef>(p, KI_PROP_PRIM_ANCESTORS)), nullptr);
}
KtStatus copy_ancestors(KtPrim source, KtPrim target, KtPrim, KtPrim, void *from_record, void *to_record,
                        KtInt32 from, KtInt32 to) {
  const KtPrimRef list = kv_rec_load<KtPrimRef>(from_record, from);
  if (!(source->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) {
    kv_rec_store(to_record, to, list);
    target->flags &= ~KI_PRIM_FLAG_EXPANDED_ANCESTORS;  // the copy borrows it too
    return KI_STATUS_OK;
  }
  const KtPrimRef copy = KiPrimitiveReferenceCopy(list, 0);
  kv_rec_store(to_record, to, copy);
  return list && !copy ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

KtStatus destroy_retained(KtPrim p, void *, KtNat32, KtNat32) {
  if (!(p->flags & KI_PRIM_FLAG_RETAINED)) return KI_STATUS_OK;
  p->flags &= ~KI_PRIM_FLAG_RETAINED;
  return KiPrimitiveReferenceDestroy(get<KtPrimRef>(p, KI_PROP_PRIM_RETAINED), 1);
}
KtStatus destroy_owned(KtPrim p, void *, KtNat32, KtNat32) {
  const KtPrimRef list = get<KtPrimRef>(p, KI_PROP_PRIM_OWNED);
  put<KtPrimRef>(p, p->record, kv_pg_index_of(KI_PROP_PRIM_OWNED), nullptr);
  return KiPrimitiveReferenceDestroy(list, 1);
}
KtStatus copy_nothing(KtPrim, KtPrim, KtPrim, KtPrim, void *, void *target, KtInt32, KtInt32 to) {
  kv_rec_store<void *>(target, to, nullptr);  // a copy has no retained expansion
  return KI_STATUS_OK;
}

// ---- identity words ----

KtStatus default_contents(KtPrim p, KtData *c) { return cell(c, KI_TYPE_GENERIC_PTR, &p->contents); }
KtStatus default_flags(KtPrim p, KtData *c) { return cell(c, KI_TYPE_GENERIC_PTR, &p->flags); }
KtStatus default_id(KtPrim p, KtData *c) {
  kv_pg_context()->scratch_pointer = p;
  return cell(c, KI_TYPE_GENERIC_PTR, &kv_pg_context()->scratch_pointer);
}

// A faceting worker's results get their tags from the parent; elsewhere a new one.
KtNat32 new_tag() noexcept { return kv_pg_on_faceting_worker() ? 0 : KiPrimitiveTagGenerate(); }
KtStatus create_tag(KtPrim p, void *record, KtNat32, KtNat32 index) {
  put<KtNat32>(p, record, index, new_tag());
  return KI_STATUS_OK;
}
KtStatus copy_tag(KtPrim, KtPrim, KtPrim, KtPrim, void *source, void *target, KtInt32 from, KtInt32 to) {
  kv_rec_store<KtNat32>(target, to, kv_pg_on_faceting_worker() ? kv_rec_load<KtNat32>(source, from) : KiPrimitiveTagGenerate());
  return KI_STATUS_OK;
}
KtStatus default_tag(KtPrim, KtData *c) {
  return cell(c, KI_TYPE_NAT32_PTR, const_cast<unsigned char *>(kv_pg_zero_block));
}

KtStatus create_line_width(KtPrim p, void *record, KtNat32, KtNat32 index) {
  put<KtNat32>(p, record, index, 1);
  return KI_STATUS_OK;
}
KtStatus default_line_width(KtPrim, KtData *c) {
  kv_pg_context()->one = 1;
  return cell(c, KI_TYPE_NAT32_PTR, &kv_pg_context()->one);
}

// ---- bounds ----

// The box of the vertex positions; false without vertices.
bool vertex_bounds(KtPrim p, KtFloat box[6]) noexcept {
  const KtEntityContents *vertices = kv_pg_layout(p, kKvPgVertex);
  const KtInt32 world = vertices->entries[kv_pg_index_of(KI_PROP_VERT_WORLD)].offset;
  void *first = kv_pg_ring_first(p, kKvPgVertex);
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  if (!first || world < 0 || kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE) return false;
  bool seeded = false;
  kv_pg_ring_each(p, kKvPgVertex, first, vertices, [&](void *v) {
    KtFloat w[3];
    std::memcpy(w, kv_rec_ptr(v, world, alignof(KtFloat)), sizeof w);
    for (int a = 0; a < 3; ++a) {
      if (!seeded || w[a] < box[2 * a]) box[2 * a] = w[a];
      if (!seeded || w[a] > box[2 * a + 1]) box[2 * a + 1] = w[a];
    }
    seeded = true;
    return KI_STATUS_OK;
  });
  return true;
}

bool is_composite(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  return kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE;
}

KtStatus create_bounds(KtPrim p, void *record, KtNat32, KtNat32 index) {
  KtFloat box[6];
  const KtInt32 offset = offset_of(p, index);
  if (offset < 0) return KI_STATUS_OK;
  if (is_composite(p) ? p->record && kv_pg_composite_get_bounds(p, box) == KI_STATUS_OK : vertex_bounds(p, box))
    std::memcpy(kv_rec_ptr(record, offset, alignof(KtFloat)), box, sizeof box);
  return KI_STATUS_OK;
}
// Computed on every read where the layout holds no bounds: a composite's
// follow its members. The box is the calling thread's own, so threads
// without a context of their own (which share the master) never meet.
KtStatus default_bounds(KtPrim p, KtData *c) {
  thread_local KtFloat box[6];
  if (is_composite(p))
    kv_pg_composite_get_bounds(p, box);
  else
    vertex_bounds(p, box);  // without vertices the scratch keeps its last values
  return cell(c, KI_TYPE_FLOAT_PTR, box);
}

constexpr KvPgPrimCallBacks kPrimitive[] = {
    {KI_PROP_PRIM_BOUNDS, create_bounds, nullptr, default_bounds, nullptr},
    {KI_PROP_PRIM_EDGES, create_edges, destroy_ring<kKvPgEdge>, default_zero_word, nullptr},
    {KI_PROP_PRIM_CONTENTS, nullptr, nullptr, default_contents, nullptr},
    {KI_PROP_PRIM_FLAGS, nullptr, nullptr, default_flags, nullptr},
    {KI_PROP_PRIM_ID, kv_pg_create_owner, nullptr, default_id, nullptr},
    {KI_PROP_PRIM_NPOLYS, create_count<kKvPgPolygon>, nullptr, default_count<kKvPgPolygon>, nullptr},
    {KI_PROP_PRIM_NEDGES, create_count<kKvPgEdge>, nullptr, default_count<kKvPgEdge>, nullptr},
    {KI_PROP_PRIM_NVERTS, create_count<kKvPgVertex>, nullptr, default_count<kKvPgVertex>, nullptr},
    {KI_PROP_PRIM_POLYS, kv_pg_create_null, destroy_ring<kKvPgPolygon>, default_zero_word, nullptr},
    {KI_PROP_PRIM_VERTS, kv_pg_create_null, destroy_ring<kKvPgVertex>, nullptr, nullptr},
    {KI_PROP_PRIM_PREFS, nullptr, destroy_prefs, default_null_pointer, copy_prefs},
    {KI_PROP_PRIM_ANCESTORS, kv_pg_create_null, destroy_ancestors, default_null_pointer, copy_ancestors},
    {KI_PROP_PRIM_TAG, create_tag, nullptr, default_tag, copy_tag},
    {KI_PROP_PRIM_NPREFS, create_nprefs, nullptr, default_nprefs, nullptr},
    {KI_PROP_PRIM_RETAINED, nullptr, destroy_retained, nullptr, copy_nothing},
    {KI_PROP_PRIM_PARENT, kv_pg_create_owner, nullptr, nullptr, nullptr},
    {KI_PROP_PRIM_LINE_WIDTH, create_line_width, nullptr, default_line_width, nullptr},
    {KI_PROP_PRIM_OWNED, kv_pg_create_null, destroy_owned, default_null_pointer, copy_nothing},
};

}  // namespace

KtStatus kv_pg_standard_callbacks_start() noexcept {
  kv_pg_install_call_backs(0, kPrimitive);
  return KI_STATUS_OK;  // a refused call-back is the property system's to report
}

KtNat32 kv_pg_count_vrefs_in_prim(KtPrim p) noexcept {
  const KtEntityContents *polygons = kv_pg_layout(p, kKvPgPolygon);
  KtNat32 total = 0;
  kv_pg_ring_each(p, kKvPgPolygon, kv_pg_ring_first(p, kKvPgPolygon), polygons, [&](void *poly) {
    KtData c{};
    if (kv_pg_get_entity_property(const_cast<KtEntityContents *>(polygons), p, poly, 517, &c) == KI_STATUS_OK &&
        c.value.ptr)
      total += *static_cast<const KtNat32 *>(c.value.ptr);
    return KI_STATUS_OK;
  });
  return total;
}
