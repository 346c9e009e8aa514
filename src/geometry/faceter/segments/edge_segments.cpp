/*
** Edge-segment records: the 3D points of a topology edge faceted once for
** both faces that share it, and each face edge's points in its face's
** parameter space. Four records, one faceter free list each (through the
** memory reserve's wrappers, so a block may come from the reserve when the
** list runs dry). A list runs from its first record through its last; the
** last one's next need not be null.
*/
#include <new>

#include "geometry/faceter/faceter_private.h"
#include "ki/status.h"

namespace {

enum List { kEdgeSeg, kEdgeSegList, kFaceEdgeSeg, kFaceEdgeSegList };

struct ListKind {
  KtNat32 id;
  KtNat32 size;
};
constexpr ListKind kLists[] = {
    {KI_FREE_LIST_FACET_EDGE_SEGMENT, sizeof(KtEdgeSeg)},
    {KI_FREE_LIST_FACET_EDGE_SEGMENT_LIST, sizeof(KtEdgeSegList)},
    {KI_FREE_LIST_FACET_FACE_EDGE_SEGMENT, sizeof(KtFaceEdgeSeg)},
    {KI_FREE_LIST_FACET_FACE_EDGE_SEGMENT_LIST, sizeof(KtFaceEdgeSegList)},
};

KtFreeList *lists() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? c->settings->edge_segments : nullptr;
}

template <typename T>
T *take(List which) noexcept {
  KtFreeList *l = lists();
  void *block = l && l[which] ? kv_fa_free_list_allocate(l[which]) : nullptr;
  return block ? new (block) T{} : nullptr;
}

KtStatus give(List which, void *block) noexcept {
  KtFreeList *l = lists();
  if (!block) return KI_STATUS_OK;
  return l && l[which] ? kv_fa_free_list_deallocate(l[which], block) : KI_STATUS_BAD_ARGUMENT;
}

// Every record from first through last back to its list.
template <typename T>
void give_run(List which, T *first, T *last) noexcept {
  for (T *s = first; s;) {
    T *next = s == last ? nullptr : s->next;
    give(which, s);
    s = next;
  }
}

template <typename F>
KtStatus each_list(F f) noexcept {
  KtFreeList *l = lists();
  if (!l || !l[kEdgeSeg]) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < 4; ++i) status |= f(l[i]);
  return status;
}

}  // namespace

KtStatus KvInitialiseEdgeSegments() noexcept {
  KtFreeList *l = lists();
  if (!l || l[kEdgeSeg]) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < 4; ++i) {
    l[i] = kv_fa_free_list_create(kLists[i].id, kLists[i].size);
    if (!l[i]) status = KI_STATUS_NO_MEMORY;
  }
  if (status != KI_STATUS_OK) {
    for (int i = 0; i < 4; ++i)
      if (l[i]) KiFreeListDestroy(l[i]), l[i] = nullptr;
  }
  return status;
}

KtStatus KvTerminateEdgeSegments() noexcept {
  const KtStatus status = each_list([](KtFreeList list) noexcept { return KiFreeListDestroy(list); });
  if (KtFreeList *l = lists())
    for (int i = 0; i < 4; ++i) l[i] = nullptr;
  return status;
}

KtStatus KvPurgeEdgeSegments() noexcept {
  return each_list([](KtFreeList list) noexcept { return KiFreeListPurge(list); });
}

KtEdgeSeg *KvESegCreate(KtDouble t, const KtDouble point[3]) noexcept {
  auto *s = take<KtEdgeSeg>(kEdgeSeg);
  if (s && point) {
    s->t = t;
    for (int i = 0; i < 3; ++i) s->point[i] = point[i];
  }
  return s;
}

KtEdgeSegList *KvESegListCreate(KtEdgeSeg *first, KtEdgeSeg *last) noexcept {
  auto *l = take<KtEdgeSegList>(kEdgeSegList);
  if (l) *l = {first, last};
  return l;
}

KtStatus KvESegDestroy(KtEdgeSeg *segment) noexcept { return give(kEdgeSeg, segment); }

KtStatus KvESegListDestroy(KtEdgeSegList *list) noexcept {
  if (!list) return KI_STATUS_OK;
  give_run(kEdgeSeg, list->first, list->last);
  return give(kEdgeSegList, list);
}

KtFaceEdgeSeg *KvFESegCreate(const KtDouble uv[2], KtEdgeSeg *segment) noexcept {
  auto *s = take<KtFaceEdgeSeg>(kFaceEdgeSeg);
  if (s) {
    if (uv) s->uv[0] = uv[0], s->uv[1] = uv[1];
    s->edge_segment = segment;
  }
  return s;
}

KtFaceEdgeSegList *KvFESegListCreate(KtFaceEdgeSeg *first, KtFaceEdgeSeg *last) noexcept {
  auto *l = take<KtFaceEdgeSegList>(kFaceEdgeSegList);
  if (l) *l = {first, last, 0};
  return l;
}

KtStatus KvFESegDestroy(KtFaceEdgeSeg *segment) noexcept { return give(kFaceEdgeSeg, segment); }

KtStatus KvFESegListDestroy(KtFaceEdgeSegList *list) noexcept {
  if (!list) return KI_STATUS_OK;
  give_run(kFaceEdgeSeg, list->first, list->last);
  return give(kFaceEdgeSegList, list);
}
