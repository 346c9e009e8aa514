/*
** Segments and segment loops: the records of two-dimensional point loops,
** taken from the calling thread's current lists (a thread copy's own child
** lists), and the public entries of their triangulation.
*/
#include "geometry/geomops/triangulate/triangulate_private.h"
#include "ki/geomops_triangulate.h"

namespace {

// The public emit has no data word: the loop carries the function itself.
KtStatus forward(void *data, void *a, void *b, void *c) noexcept {
  // The void pointer is the caller's emit function itself, put there by KvTriangulateSegmentLoop,
  // so it must be cast back to exactly that function type before the call.
  return reinterpret_cast<KtSegmentEmitFunc>(data)(a, b, c);
}

}  // namespace

// The record comes from the list that is current for the calling thread now, so it has to be given
// back while that same list is current. Two coordinates are read from point. The result is null
// without a context, a current list, a point or memory.
KtSegment *KiSegmentCreate(const KtDouble *point, void *user, KtSegment *next) noexcept {
  KtGeopsContext *c = kv_go_context();
  if (!c || !c->current_segments || !point) return nullptr;
  auto *s = static_cast<KtSegment *>(KiFreeListAllocate(c->current_segments));
  if (!s) return nullptr;
  *s = KtSegment{point[0], point[1], user, next};
  return s;
}

KtStatus KiSegmentDestroy(KtSegment *segment, KtSegmentUserFunc destroy) noexcept {
  KtGeopsContext *c = kv_go_context();
  if (!c || !c->current_segments || !segment) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The callback runs before the record returns to the list, and a null user never reaches it.
  if (destroy && segment->user) destroy(segment->user);
  return KiFreeListDeallocate(c->current_segments, segment);
}

KtSegmentLoop *KiSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, void *user) noexcept {
  KtGeopsContext *c = kv_go_context();
  if (!c || !c->current_loops) return nullptr;
  auto *l = static_cast<KtSegmentLoop *>(KiFreeListAllocate(c->current_loops));
  if (!l) return nullptr;
  *l = KtSegmentLoop{flags, first, last, user};
  return l;
}

KtStatus KiSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentUserFunc destroy) noexcept {
  KtGeopsContext *c = kv_go_context();
  if (!c || !c->current_loops || !loop) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // With the shared flag only the loop record is given back and its segments stay allocated.
  if (!(loop->flags & KI_SEGMENT_LOOP_SHARED) && loop->first) {
    // In a closed loop this is the first segment again; with no last segment it is null, and the
    // walk runs until a null link.
    KtSegment *end = loop->last ? loop->last->next : nullptr;
    KtSegment *s = loop->first;
    do {
      KtSegment *next = s->next;
      // Both the link and this test are taken before the segment is destroyed, since s cannot be
      // read afterwards.
      const bool last = s == loop->last;
      status |= KiSegmentDestroy(s, destroy);
      if (last) break;
      s = next;
    } while (s && s != end);
  }
  return status | KiFreeListDeallocate(c->current_loops, loop);
}

KtStatus KvTriangulateSegmentLoop(KtSegmentLoop *loop, KtNat32 mode, KtSegmentEmitFunc emit,
                                  KtSegmentFilterFunc filter) noexcept {
  // The check belongs here because forward calls the function without testing it.
  if (!emit) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_go_triangulate_loop(loop, mode, forward, reinterpret_cast<void *>(emit), filter);
}

KtStatus KiSegmentLoopTriangulate(KtSegmentLoop *loop, KtSegmentEmitFunc emit, KtSegmentFilterFunc filter) noexcept {
  return KvTriangulateSegmentLoop(loop, 1, emit, filter);
}
