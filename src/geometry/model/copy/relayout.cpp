/*
** Moving a primitive's polygon, edge and vertex records to the layouts of
** other contents: the records of each kind whose layout changes get
** counterparts in the new layout holding every value both layouts have,
** the new properties made by their create call-backs; then every link
** that names a moved record (rings, corners, edge neighbours, "covert",
** the primitive's first records) is pointed at its counterpart, and the
** old records are freed with only the properties the new layout drops
** destroyed. Lists that records own (corner rings) move with them and are
** shared, not copied. Kinds whose layout stays are left in place.
**
** All counterparts are made before anything is changed, so a failure
** leaves the primitive as it was. One thread changes a primitive.
*/
#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "geometry/model/entities/entities_private.h"

namespace {

struct Kind {
  KtEntityContents *from = nullptr, *to = nullptr;  // to null: the layout stays
  std::vector<void *> old_records, new_records;
  std::unordered_map<void *, void *> moved;
};

void *counterpart(const Kind &k, void *record) noexcept {
  if (!record || !k.to) return record;
  auto it = k.moved.find(record);
  return it == k.moved.end() ? record : it->second;
}

void release(KtNat32 kind_index, KtPrim p, Kind &k, bool created) noexcept {
  for (void *r : k.new_records) {
    if (created)  // what the create call-backs of the new properties made
      for (KtNat32 n = 0; n < k.to->present_count; ++n)
        if (k.from->entries[k.to->present[n]].offset < 0)
          kv_pg_evaluate_property_destroy(kind_index, k.to->present[n], p, r);
    KiFreeListDeallocate(k.to->records, static_cast<unsigned char *>(r) - kv_pg_record_prefix(k.to->kind));
  }
  k.new_records.clear();
}

// A counterpart of record in k.to: shared values copied, new ones created.
void *move_record(KtNat32 kind_index, KtPrim p, const Kind &k, void *record) noexcept {
  const KtNat32 prefix = kv_pg_record_prefix(k.to->kind);
  void *block = KiFreeListAllocate(k.to->records);
  if (!block) return nullptr;
  if (prefix) std::memcpy(block, &p, sizeof p);
  void *r = static_cast<unsigned char *>(block) + prefix;
  std::memset(r, 0, k.to->record_size);
  for (KtNat32 n = 0; n < k.to->present_count; ++n) {
    const KtNat32 index = k.to->present[n];
    const KvPgEntry &to = k.to->entries[index], &from = k.from->entries[index];
    if (from.offset >= 0) std::memcpy(kv_rec_ptr(r, to.offset, 1), kv_rec_ptr(record, from.offset, 1), to.size);
    else kv_pg_evaluate_property_new(kind_index, index, p, r);
  }
  return r;
}

// Points the links of one record of kind_index (laid out by layout) at the
// counterparts of what they name.
void relink(KtNat32 kind_index, const KtEntityContents *layout, void *r, const Kind kinds[kKvPgKinds]) noexcept {
  auto fix = [&](KtNat32 id, KtNat32 target, KtNat32 count) {
    const KtInt32 offset = layout->entries[kv_pg_index_of(id)].offset;
    if (offset < 0) return;
    for (KtNat32 i = 0; i < count; ++i) {
      const KtInt32 at = offset + KtInt32(i * sizeof(void *));
      kv_rec_store<void *>(r, at, counterpart(kinds[target], kv_rec_load<void *>(r, at)));
    }
  };
  auto corners = [&](KtNat32 id) {
    auto *ring = static_cast<KtVref>(kv_pg_link(layout, r, id));
    for (KtVref n = ring; n;) {
      n->vertex = static_cast<KtVert>(counterpart(kinds[kKvPgVertex], n->vertex));
      n = n->next;
      if (n == ring) break;
    }
  };
  switch (kind_index) {
    case 0:
      fix(KI_PROP_PRIM_POLYS, kKvPgPolygon, 1);
      fix(KI_PROP_PRIM_EDGES, kKvPgEdge, 1);
      fix(KI_PROP_PRIM_VERTS, kKvPgVertex, 1);
      break;
    case kKvPgPolygon:
      fix(KI_PROP_POLY_NEXT, kKvPgPolygon, 1);
      fix(520, kKvPgPolygon, 1);  // "prev"
      fix(529, kKvPgEdge, 1);     // "edges"
      if (kinds[kKvPgVertex].to) {
        corners(KI_PROP_POLY_VREFS);
        if (kv_pg_link(layout, r, KI_PROP_POLY_CLIPPED) != kv_pg_link(layout, r, KI_PROP_POLY_VREFS))
          corners(KI_PROP_POLY_CLIPPED);
      }
      break;
    case kKvPgEdge:
      fix(KI_PROP_EDGE_NEXT, kKvPgEdge, 1);
      fix(772, kKvPgPolygon, 2);  // "polys"
      fix(775, kKvPgEdge, 2);     // "edges"
      break;
    case kKvPgVertex:
      fix(KI_PROP_VERT_NEXT, kKvPgVertex, 1);
      fix(1029, kKvPgVertex, 1);  // "covert"
      break;
  }
}

}  // namespace

KtStatus kv_pg_relayout_entities(KtPrim p, KtContents contents, KtNat32 kind_index, void **record) noexcept try {
  Kind kinds[kKvPgKinds];
  bool any = false;
  for (KtNat32 k = 1; k < kKvPgKinds; ++k)
    if (contents->entities[k] != p->contents->entities[k]) {
      kinds[k].from = p->contents->entities[k];
      kinds[k].to = contents->entities[k];
      any = true;
    }
  if (!any) return KI_STATUS_OK;
  void *loose = record && *record ? *record : nullptr;
  // The records of each kind: its ring, and the caller's record when it is on none.
  for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
    Kind &kind = kinds[k];
    if (!kind.to) continue;
    kv_pg_ring_each(p, k, kv_pg_ring_first(p, k), kind.from, [&](void *r) {
      kind.old_records.push_back(r);
      return KI_STATUS_OK;
    });
    if (loose && k == kind_index &&
        std::find(kind.old_records.begin(), kind.old_records.end(), loose) == kind.old_records.end())
      kind.old_records.push_back(loose);
    kind.moved.reserve(kind.old_records.size());
    kind.new_records.reserve(kind.old_records.size());
  }
  for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
    Kind &kind = kinds[k];
    if (!kind.to) continue;
    for (void *r : kind.old_records) {
      void *moved = kind.to->records ? move_record(k, p, kind, r) : nullptr;
      if (!moved) {
        for (KtNat32 j = 1; j <= k; ++j)
          if (kinds[j].to) release(j, p, kinds[j], true);
        return KI_STATUS_NO_MEMORY;
      }
      kind.new_records.push_back(moved);
      kind.moved.emplace(r, moved);
    }
  }
  // Every record now current, moved or staying, points at the moved ones.
  relink(0, p->contents->entities[0], p->record, kinds);
  for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
    if (kinds[k].to) {
      for (void *r : kinds[k].new_records) relink(k, kinds[k].to, r, kinds);
    } else {
      KtEntityContents *layout = p->contents->entities[k];
      kv_pg_ring_each(p, k, kv_pg_ring_first(p, k), layout, [&](void *r) {
        relink(k, layout, r, kinds);
        return KI_STATUS_OK;
      });
      if (loose && k == kind_index) relink(k, layout, loose, kinds);
    }
  }
  // The old records go with what the new layouts drop.
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
    Kind &kind = kinds[k];
    if (!kind.to) continue;
    for (void *r : kind.old_records) {
      for (KtNat32 n = 0; n < kind.from->present_count; ++n)
        if (kind.to->entries[kind.from->present[n]].offset < 0)
          status |= kv_pg_evaluate_property_destroy(k, kind.from->present[n], p, r);
      status |= KiFreeListDeallocate(kind.from->records,
                                     static_cast<unsigned char *>(r) - kv_pg_record_prefix(kind.from->kind));
    }
  }
  if (loose) *record = counterpart(kinds[kind_index], loose);
  return status;
} catch (const std::bad_alloc &) {
  return KI_STATUS_NO_MEMORY;
}
