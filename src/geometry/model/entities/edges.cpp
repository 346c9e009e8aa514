/*
** Edges: the call-backs of the standard edge properties, the edge calls,
** edge reference lists, and the per-thread equivalence map that copies
** use to find the counterpart of an old record. An edge's "vrefs" names
** the corner of polys[0] where it starts; a corner in a ring of one or two
** nodes is the edge's own and goes with it.
*/
#include "geometry/model/entities/entities_private.h"
#include "ki/containers.h"

namespace {

constexpr KtNat32 kVrefs = 771, kPolys = 772, kEdges = 775;

KtStatus create_polys(KtPrim p, void *edge, KtNat32, KtNat32 index) {
  const KtInt32 offset = kv_pg_layout(p, kKvPgEdge)->entries[index].offset;
  if (offset >= 0) {
    kv_rec_store<void *>(edge, offset, nullptr);
    kv_rec_store<void *>(edge, offset + KtInt32(sizeof(void *)), nullptr);
  }
  return KI_STATUS_OK;
}

KtStatus create_edges(KtPrim p, void *edge, KtNat32, KtNat32 index) {
  const KtInt32 offset = kv_pg_layout(p, kKvPgEdge)->entries[index].offset;
  if (offset >= 0) {  // a lone edge is the next edge of both its polygons
    kv_rec_store<void *>(edge, offset, edge);
    kv_rec_store<void *>(edge, offset + KtInt32(sizeof(void *)), edge);
  }
  return KI_STATUS_OK;
}

KtStatus destroy_corner(KtPrim p, void *edge, KtNat32, KtNat32 index) {
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return KI_STATUS_OK;
  const KtInt32 offset = kv_pg_layout(p, kKvPgEdge)->entries[index].offset;
  auto node = offset < 0 ? nullptr : kv_rec_load<KtVref>(edge, offset);
  if (!node || node->next->next != node) return KI_STATUS_OK;  // a polygon's corner stays with it
  kv_rec_store<void *>(edge, offset, nullptr);
  return KiVertexReferenceDestroy(p, node, 0);
}

constexpr KtNat32 kSlotCreate = 12, kSlotDestroy = 15;

}  // namespace

KtStatus kv_pg_edges_start() noexcept {
  return KiPropertySetCallBack(kPolys, kSlotCreate, reinterpret_cast<KtFunc>(create_polys)) |
         KiPropertySetCallBack(kEdges, kSlotCreate, reinterpret_cast<KtFunc>(create_edges)) |
         KiPropertySetCallBack(kVrefs, kSlotDestroy, reinterpret_cast<KtFunc>(destroy_corner));
}

// ---- the equivalence map ----

KtStatus kv_pg_equivalence_begin(KtNat32 n) noexcept {
  KtGeometryContext *c = kv_pg_context();
  kv_pg_equivalence_end();
  if (n == 0) return KI_STATUS_OK;
  c->equivalence = KiHashTableCreate(n / 5 + 1);
  return c->equivalence ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pg_equivalence_add(const void *old_record, void *new_record) noexcept {
  KtGeometryContext *c = kv_pg_context();
  if (!old_record || !c->equivalence) return KI_STATUS_OK;
  return KiHashTableStoreRecord(static_cast<KtHashTable>(c->equivalence), reinterpret_cast<uintptr_t>(old_record),
                                new_record);
}

void *kv_pg_equivalence_find(const void *old_record) noexcept {
  KtGeometryContext *c = kv_pg_context();
  if (!old_record || !c->equivalence) return nullptr;
  return KiHashTableExtractRecord(static_cast<KtHashTable>(c->equivalence), reinterpret_cast<uintptr_t>(old_record));
}

void kv_pg_equivalence_end() noexcept {
  KtGeometryContext *c = kv_pg_context();
  if (c->equivalence) KiHashTableDestroy(static_cast<KtHashTable>(c->equivalence));
  c->equivalence = nullptr;
}

// ---- the interface ----

KtEdge KiEdgeCreate(KtPrim p) noexcept { return p ? static_cast<KtEdge>(kv_pg_entity_create(p, kKvPgEdge)) : nullptr; }

KtStatus KiEdgeDestroy(KtPrim p, KtEdge edge) noexcept {
  if (!p) return KI_STATUS_OK;
  return edge ? kv_pg_entity_destroy(p, kKvPgEdge, edge) : kv_pg_entity_destroy_ring(p, kKvPgEdge);
}

KtStatus KiEdgeGetProperty(KtPrim p, KtEdge edge, KtNat32 id, KtData *out) noexcept {
  return p ? kv_pg_entity_get(p, kKvPgEdge, edge, id, out) : KI_STATUS_OK;
}

KtStatus KiEdgeSetProperty(KtPrim p, KtEdge edge, KtNat32 id, const KtData *value) noexcept {
  if (!p) return KI_STATUS_OK;
  void *record = edge;
  return kv_pg_entity_set(p, kKvPgEdge, &record, id, value);
}

KtStatus KiEdgeResetProperty(KtPrim p, KtEdge edge, KtNat32 id) noexcept {
  return p ? kv_pg_entity_reset(p, kKvPgEdge, edge, id) : KI_STATUS_OK;
}

void *KiEdgeDebug(void) noexcept { return nullptr; }

_gref *KiEdgeReferenceCreate(KtEdge edge) noexcept { return KiGenericReferenceCreate(edge); }

KtStatus KiEdgeReferenceDestroy(KtPrim p, _gref *list, KtNat32 flag) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (flag)
    for (_gref *n = list;;) {
      bool seen = false;  // an edge named twice is destroyed once
      for (_gref *m = list; m != n && !seen; m = m->next) seen = m->item == n->item;
      if (n->item && !seen) status |= KiEdgeDestroy(p, static_cast<KtEdge>(n->item));
      n = n->next;
      if (n == list) break;
    }
  return status | KiGenericReferenceDestroy(list, nullptr);
}
