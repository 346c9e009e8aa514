/*
** NPR edges (a record from the module's free list with a heap array of
** world points), edge reference lists (generic reference rings whose
** items are edges; a list never owns its edges, each copy or destroy says
** what happens to them) and the hint points that decide stroke direction.
*/
#include <cstring>

#include "ki/free_list.h"
#include "ki/memory.h"
#include "render/npr/np_private.h"

namespace {

// The points pointer starts null, so a caller must attach an array before the edge is used. The
// whole record is assigned because a slot taken from the free list may still hold an earlier edge.
KtNPREdge *take(KtPrim prim, KtNat32 flags, KtNat32 count) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  auto *e = v ? static_cast<KtNPREdge *>(KiFreeListAllocate(v->edge_list)) : nullptr;
  if (!e) return nullptr;
  *e = KtNPREdge{prim, flags, count, nullptr};
  return e;
}

// Three floats per point: count 5 asks for 15 floats. Count 0 still asks for 3, so a null answer
// means only that memory ran out, not that the edge is empty.
KtFloat *points_for(KtNat32 count) noexcept {
  return static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat) * (count ? size_t(count) : 1)));
}

// Gives a complete edge or null. When the points can't be had, the record goes back to the free
// list, so nothing half-built is left behind.
KtNPREdge *with_points(KtPrim prim, KtNat32 flags, KtNat32 count) noexcept {
  KtNPREdge *e = take(prim, flags, count);
  if (!e) return nullptr;
  if (!(e->points = points_for(count))) {
    KiFreeListDeallocate(kv_np_vars()->edge_list, e);
    return nullptr;
  }
  return e;
}

// The per-node decisions of list copies and destroys read the flags the
// call stored in the module record.
void *copy_item(void *item) noexcept {
  // With the flag clear, the copy's nodes point at the same edges as the source list, so only one
  // of the two lists may later be destroyed together with its edges.
  const kv_np_vars_t *v = kv_np_vars();
  return v && v->copy_edges ? KiNPREdgeCopy(static_cast<KtNPREdge *>(item)) : item;
}
void destroy_item(void *item) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  if (v && v->destroy_edges) KiNPREdgeDestroy(static_cast<KtNPREdge *>(item));
}

}  // namespace

// Takes over the caller's array without copying it. KiNPREdgeDestroy later hands it to
// KiDeallocate, so it must come from KiAllocate. On a null answer the array still belongs to the
// caller.
KtNPREdge *KiNPREdgeCreateFromVerts(KtFloat *points, KtNat32 count, KtPrim prim, KtNat32 flags) noexcept {
  KtNPREdge *e = take(prim, flags, count);
  if (e) e->points = points;
  return e;
}

KtNPREdge *KiNPREdgeCreateFromPoints(const KtFloat *points, KtNat32 count, KtPrim prim, KtNat32 flags) noexcept {
  if (count && !points) return nullptr;
  KtNPREdge *e = with_points(prim, flags, count);
  if (e && count) std::memcpy(e->points, points, 3 * sizeof(KtFloat) * count);
  return e;
}

KtNPREdge *KiNPREdgeCreateFromHPoints(const KtFloat *const *points, KtNat32 count, KtPrim prim,
                                      KtNat32 flags) noexcept {
  if (count && !points) return nullptr;
  KtNPREdge *e = with_points(prim, flags, count);
  if (!e) return nullptr;
  // Each entry points to four homogeneous floats, while the edge stores three per point: point 2
  // lands in floats 6 to 8.
  for (KtNat32 i = 0; i < count; ++i) kv_np_screen_to_world(points[i], e->points + 3 * i);
  return e;
}

KtNPREdge *KiNPREdgeCopy(const KtNPREdge *edge) noexcept {
  return edge ? KiNPREdgeCreateFromPoints(edge->points, edge->count, edge->prim, edge->flags) : nullptr;
}

// The answer is null in every case, so a caller can clear its pointer in the same statement.
KtNPREdge *KiNPREdgeDestroy(KtNPREdge *edge) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!edge || !v) return nullptr;
  KiDeallocate(edge->points);
  KiFreeListDeallocate(v->edge_list, edge);
  return nullptr;
}

KtStatus KiNPREdgeDebug(void) noexcept { return 0; }
KtStatus KiNPREdgeReferenceDebug(void) noexcept { return 0; }

_gref *KiNPREdgeReferenceCreate(KtNPREdge *edge) noexcept { return KiGenericReferenceCreate(edge); }

_gref *KiNPREdgeReferenceAppend(_gref *list, _gref *other) noexcept { return KiGenericReferenceAppend(list, other); }

_gref *KiNPREdgeReferenceRemove(_gref *list, _gref **node) noexcept { return KiGenericReferenceRemove(list, node); }

_gref *KiNPREdgeReferenceCopy(_gref *list, KtNat32 copy_edges) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v) return nullptr;
  // Stored before the call because copy_item receives the item alone and has no other way to learn
  // the choice.
  v->copy_edges = copy_edges;
  return KiGenericReferenceCopy(list, &copy_item);
}

// An empty list succeeds even while the module is down; a list with nodes then fails and is left
// as it is.
KtStatus KiNPREdgeReferenceDestroy(_gref *list, KtNat32 destroy_edges) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!list) return 0;
  if (!v) return KI_STATUS_FAIL;
  v->destroy_edges = destroy_edges;
  return KiGenericReferenceDestroy(list, &destroy_item);
}

KtStatus KiNPRAddHintPoint(const KtFloat point[3]) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v || !point || v->hint_count >= KI_NPR_MAX_HINT_POINTS) return KI_STATUS_FAIL;
  std::memcpy(v->hints[v->hint_count++], point, sizeof v->hints[0]);
  return 0;
}

KtStatus KiNPRResetHintPoints(void) noexcept {
  // Only the count goes back; old coordinates stay in the array until new hints overwrite them.
  if (kv_np_vars_t *v = kv_np_vars()) v->hint_count = 0;
  return 0;
}
