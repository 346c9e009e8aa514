/*
** Covering a trimmed cell: the cell's clipped loops merged with its
** boundary, scaled by the face's segment scale, holes bridged into their
** outer loops, and each region emitted as triangles (a mode above 2) or
** as one polygon of surface vertices. Everything built from the merged
** loops is freed before returning; the vertex and crossing buffers stay
** with the context and are reused from cell to cell (the vertex array is
** brought back to 256 entries after a large polygon).
** Per context: cells of different faces are covered on different threads
** without locks.
*/
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/faceter_cove.h"
#include "ki/geomops_ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kVertexBlock = 256;

KtFacetContext *context() noexcept { return KvFacetGetContext(); }
kv_fa_cove_state *cove() noexcept {
  KtFacetContext *c = context();
  return c ? &c->cove : nullptr;
}

void release(kv_fa_cove_state &s) noexcept {
  KiDeallocate(s.vertices);
  KiDeallocate(s.records);
  KiDeallocate(s.sorted);
  s.vertices = nullptr, s.records = nullptr, s.sorted = nullptr;
  s.vertex_capacity = s.capacity = s.count = 0;
}

// The triangulator, late-bound: null while the geometric operations are absent.
decltype(&KiSegmentLoopTriangulate) triangulator() noexcept {
  return reinterpret_cast<decltype(&KiSegmentLoopTriangulate)>(KiCallBackGet(KI_CALL_BACK_GEOMOPS_SEGMENT_LOOP_TRIANGULATE));
}

KtStatus triangulate(void *a, void *b, void *c) noexcept {
  kv_fa_cove_state *s = cove();
  if (!s || !s->output) return KI_STATUS_OK;
  KtSurfaceVertex *v[3] = {static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b),
                           static_cast<KtSurfaceVertex *>(c)};
  s->output(3, v, 1);
  return KI_STATUS_OK;
}

// One polygon of a region's surface vertices; false when the array cannot grow.
bool emit_polygon(kv_fa_cove_state &s, const KtSegmentLoop *l) noexcept {
  KtNat32 n = 0;
  const KtSegment *last = l->last ? l->last : KvFindLastSegment(l->first);
  for (const KtSegment *x = l->first; x;) {
    if (n == s.vertex_capacity) {
      const KtNat32 capacity = s.vertex_capacity + kVertexBlock;
      void *block = KiReallocate(s.vertices, capacity * sizeof(KtSurfaceVertex *));
      if (!block) return false;
      s.vertices = static_cast<KtSurfaceVertex **>(block);
      s.vertex_capacity = capacity;
    }
    s.vertices[n++] = static_cast<KtSurfaceVertex *>(x->user);
    if (x == last || x->next == l->first) break;
    x = x->next;
  }
  if (n && s.output) s.output(KtInt32(n), s.vertices, 1);
  return true;
}

}  // namespace

KtNat32 KvGetQuadCollapsedEdges(KtQuad *cell) noexcept {
  if (!cell || !cell->root) return 0;
  KtNat32 bits = 0;
  for (int i = 0; i < 4; ++i)
    if (KvQuadBoundaryEdge(cell, i) && (cell->root->collapsed & (1u << i))) bits |= 1u << i;
  return bits;
}

void KvCoveSetSegmentScale(KtDouble u_factor, KtDouble v_factor) noexcept {
  if (kv_fa_cove_state *s = cove()) s->scale[0] = u_factor, s->scale[1] = v_factor;
}

KtStatus KvCoveSegmentsInCell(KtQuad *cell, KtInt32 mode, KtCoveMonotoneFunc monotone, KtCoveOutputFunc output,
                              KtSegmentFilterFunc predicate) noexcept {
  kv_fa_cove_state *sp = cove();
  if (!cell || !sp) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_cove_state &s = *sp;
  s.triangulate = mode > 2;
  s.output = output;
  s.monotone = monotone;
  auto *loops = static_cast<KtSegmentLoop *>(KvGetQuadData(cell));
  KtQuadEdge *bottom = KvQuadFindEdge(cell, KV_QUAD_SOUTH), *top = KvQuadFindEdge(cell, KV_QUAD_NORTH);
  if (!bottom || !top) return KI_STATUS_BAD_ARGUMENT;
  const auto *lo = static_cast<const KtSurfaceVertex *>(bottom->start->point);
  const auto *hi = static_cast<const KtSurfaceVertex *>(top->end->point);
  const KtDouble rect[4] = {lo->u, hi->u, lo->v, hi->v};
  KtSegmentLoop *regions = KvMergeSegmentLoopsWithQuadBoundary(cell, rect, loops);
  if (!regions) return KI_STATUS_NO_MEMORY;
  KvSegmentLoopScaleSegments(regions, s.scale[0], s.scale[1]);
  if (regions->user) regions = KvConnectClosedSegmentLoops(regions);
  KtStatus status = KI_STATUS_OK;
  auto triangulate_loop = s.triangulate ? triangulator() : nullptr;
  if (s.triangulate && !triangulate_loop) status = KI_STATUS_NOT_SUPPORTED;
  for (KtSegmentLoop *l = triangulate_loop || !s.triangulate ? regions : nullptr; l; l = static_cast<KtSegmentLoop *>(l->user)) {
    if (s.triangulate) {
      status = triangulate_loop(l, triangulate, predicate);
      if (KI_FAILED(status)) {
        if (status & 0x4u) kv_fa_mem_error();
        break;
      }
    } else if (!emit_polygon(s, l)) {
      kv_fa_mem_error();
      break;
    }
  }
  if (s.vertex_capacity > kVertexBlock) {
    if (void *block = KiReallocate(s.vertices, kVertexBlock * sizeof(KtSurfaceVertex *))) {
      s.vertices = static_cast<KtSurfaceVertex **>(block);
      s.vertex_capacity = kVertexBlock;
    }
  }
  KvDeallocateSegmentLoop(&regions, 1, nullptr);
  return status;
}

KtStatus KvInitialiseCove() noexcept {
  KtFacetContext *c = context();
  if (!c || c->cove.initialised) return KI_STATUS_BAD_ARGUMENT;
  KvThreadInitialiseCove(c);
  c->settings->cove_fast_connect.store(1);
  c->cove.initialised = 1;
  return KI_STATUS_OK;
}
KtStatus KvTerminateCove() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->cove.initialised) return KI_STATUS_BAD_ARGUMENT;
  KvThreadTerminateCove(c);
  c->cove.initialised = 0;
  return KI_STATUS_OK;
}
KtStatus KvPurgeCove() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->cove.initialised) return KI_STATUS_BAD_ARGUMENT;
  release(c->cove);
  return KI_STATUS_OK;
}
KtStatus KvThreadInitialiseCove(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_cove_state &s = thread->cove;
  s.vertices = nullptr, s.records = nullptr, s.sorted = nullptr;
  s.vertex_capacity = s.capacity = s.count = 0;
  s.scale[0] = s.scale[1] = 1.0;
  return KI_STATUS_OK;
}
KtStatus KvThreadTerminateCove(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  release(thread->cove);
  return KI_STATUS_OK;
}
