/*
** Edges: the call-backs of the standard edge properties, the edge calls,
** edge reference lists, and the per-thread equivalence map that copies
** use to find the counterpart of an old record. An edge's "vrefs" names
** the corner of polys[0] where it starts; a corner in a ring of one or two
** nodes is the edge's own and goes with it.
*/
#include "geometry/model/entities/entities_private.h"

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

constexpr KvPgEntityCallBacks kEdge[] = {
    {kPolys, create_polys, nullptr, nullptr, nullptr},
    {kEdges, create_edges, nullptr, nullptr, nullptr},
    {kVrefs, nullptr, destroy_corner, nullptr, nullptr},
};

}  // namespace

KtStatus kv_pg_edges_start() noexcept { return kv_pg_install_call_backs(kKvPgEdge, kEdge); }

// ---- the equivalence map ----

KtStatus kv_pg_equivalence_begin(KtNat32 n) noexcept {
  KtGeometryContext *c = kv_pg_context();
  kv_pg_equivalence_end();
  if (n == 0) return KI_STATUS_OK;
  c->equivalence = KiHashTableCreate(n / 5 + 1);
  return c->equivalence ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pg_equivalence_add(const void *old_record, void *new_record) noexcept {
  return kv_pg_equivalence_add_to(kv_pg_context()->equivalence, old_record, new_record);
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

KtEdge KiEdgeCreate(KtPrim p) noexcept { return kv_pg_entity_create_call<kKvPgEdge, KtEdge>(p); }
KtStatus KiEdgeDestroy(KtPrim p, KtEdge edge) noexcept { return kv_pg_entity_destroy_call<kKvPgEdge>(p, edge); }
KtStatus KiEdgeGetProperty(KtPrim p, KtEdge edge, KtNat32 id, KtData *out) noexcept {
  return kv_pg_entity_get_call<kKvPgEdge>(p, edge, id, out);
}
KtStatus KiEdgeSetProperty(KtPrim p, KtEdge edge, KtNat32 id, const KtData *value) noexcept {
  return kv_pg_entity_set_call<kKvPgEdge>(p, edge, id, value);
}
KtStatus KiEdgeResetProperty(KtPrim p, KtEdge edge, KtNat32 id) noexcept {
  return kv_pg_entity_reset_call<kKvPgEdge>(p, edge, id);
}
void *KiEdgeDebug(void) noexcept { return nullptr; }

_gref *KiEdgeReferenceCreate(KtEdge edge) noexcept { return KiGenericReferenceCreate(edge); }

KtStatus KiEdgeReferenceDestroy(KtPrim p, _gref *list, KtNat32 flag) noexcept {
  if (!list) return KI_STATUS_OK;
  const KtStatus status =
      flag ? kv_pg_each_distinct_item(list, [&](void *e) { return KiEdgeDestroy(p, static_cast<KtEdge>(e)); })
           : KI_STATUS_OK;
  return status | KiGenericReferenceDestroy(list, nullptr);
}
