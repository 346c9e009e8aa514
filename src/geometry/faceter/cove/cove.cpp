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
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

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

KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept { return kv_fa_next_loop(l); }
KtDouble tol0() noexcept { return kv_fa_precision(0); }
bool close(KtDouble a, KtDouble b) noexcept { return kv_fa_close_to(a, b, tol0()); }
KtSegment *last_of(const KtSegmentLoop *l) noexcept { return l->last ? l->last : KvFindLastSegment(l->first); }

// Calls f(segment) on each point of a loop, first through last.
template <typename F>
void each_point(const KtSegmentLoop *l, F &&f) {
  KtSegment *last = l->first ? last_of(l) : nullptr;
  for (KtSegment *x = l->first; x;) {
    KtSegment *next = x->next;
    f(x);
    if (x == last || next == l->first) break;
    x = next;
  }
}

// The angle at s from its outgoing direction counter-clockwise to p, in [0, 2 pi).
KtDouble calc_angle(const KtSegment *p, const KtSegment *s) noexcept {
  if (!s->next) return 0;
  KtDouble a = KvAngleBetweenSegments(s->next, s, p);
  if (a < 0) a += 2 * 3.14159265358979323846;
  return a;
}

void unlink(KtSegmentLoop *&list, KtSegmentLoop *l) noexcept {
  for (KtSegmentLoop **at = &list; *at; at = &next_of(*at))
    if (*at == l) {
      *at = next_of(l);
      break;
    }
  next_of(l) = nullptr;
}

// Ties each single point into its nearest loop (a slit) or, with another
// single point, into a ring of two; a point on an existing point goes.
// True when a point was tied in; false also when a copy cannot be had.
bool tie_in_points(KtSegmentLoop *&list) noexcept {
  bool tied = false;
  for (KtSegmentLoop *l = list; l;) {
    KtSegmentLoop *next = next_of(l);
    if (!(l->flags & KV_SEGMENT_LOOP_SINGLE) || !l->first || (!next && l == list)) {
      l = next;
      continue;
    }
    KtSegment *p = l->first, *best = nullptr;
    KtSegmentLoop *into = nullptr;
    KtDouble best_d = 1e20;
    bool coincides = false;
    for (KtSegmentLoop *o = list; o && !coincides; o = next_of(o)) {
      if (o == l) continue;
      each_point(o, [&](KtSegment *x) {
        if (coincides) return;
        const KtDouble du = x->x - p->x, dv = x->y - p->y, d = du * du + dv * dv;
        if (best && !(o->flags & KV_SEGMENT_LOOP_SINGLE) &&
            kv_fa_close_to(d, best_d, tol0())) {
          if (calc_angle(p, x) < calc_angle(p, best)) best = x, into = o;
        } else if (d < best_d) {
          best = x, into = o, best_d = d;
          if (d < tol0()) coincides = true;
        }
      });
    }
    if (!best) {
      l = next;
      continue;
    }
    if (!coincides) {
      if (into->flags & KV_SEGMENT_LOOP_SINGLE) {
        best->next = p;
        p->next = best;
        into->last = p;
        into->flags = (into->flags & 0x806u) | 0x15u;
      } else {
        KtSegment *copy = KvCopySegment(best, nullptr);
        if (!copy) {
          kv_fa_mem_error();
          return tied;
        }
        const bool was_last = best == last_of(into);
        copy->next = best->next;
        p->next = copy;
        best->next = p;
        if (was_last) into->last = copy;
      }
      l->first = l->last = nullptr;  // the point lives on in the other loop
    }
    unlink(list, l);
    KvDeallocateSegmentLoop(&l, coincides ? 1 : 0, nullptr);
    tied = true;
    l = list;  // the list changed: start again (tied points are no longer single loops)
  }
  return tied;
}

template <typename OnSide>
void fold_loops(KtSegmentLoop *list, int side, OnSide &&on_side, const KtDouble r[4]);

// Folds the first collapsed side into its corner: every point sheared
// towards it, of each run of points on that side only the first kept.
void fold_collapsed_side(KtSegmentLoop *list, KtNat32 collapsed, const KtDouble r[4]) noexcept {
  int side = 0;
  while (side < 4 && !(collapsed & (1u << side))) ++side;
  if (side == 4) return;
  const auto on_side = [&](const KtSegment *x) {
    switch (side) {
      case 0: return close(x->y, r[2]);
      case 1: return close(x->x, r[1]);
      case 2: return close(x->y, r[3]);
      default: return close(x->x, r[0]);
    }
  };
  try {
    fold_loops(list, side, on_side, r);
  } catch (const std::bad_alloc &) {
    kv_fa_mem_error();  // the loop that could not be had keeps its points, and those after it
  }
}

template <typename OnSide>
void fold_loops(KtSegmentLoop *list, int side, OnSide &&on_side, const KtDouble r[4]) {
  const KtDouble w = r[1] - r[0], h = r[3] - r[2];
  for (KtSegmentLoop *l = list; l; l = next_of(l)) {
    std::vector<KtSegment *> points;
    each_point(l, [&](KtSegment *x) { points.push_back(x); });
    if (points.empty()) continue;
    const bool ring = last_of(l)->next == l->first;
    std::vector<bool> on(points.size());
    std::vector<KtSegment *> kept;
    kept.reserve(points.size());  // nothing below allocates: a loop is folded whole or not at all
    for (size_t i = 0; i < points.size(); ++i) on[i] = on_side(points[i]);
    for (KtSegment *x : points) {
      const KtDouble f = w != 0 ? (x->x - r[0]) / w : 0, g = h != 0 ? (x->y - r[2]) / h : 0;
      switch (side) {
        case 0: x->x = r[0] + f * g * w; break;
        case 1: x->y = r[2] + (f + g - f * g) * h; break;
        case 2: x->x = r[0] + (f + g - f * g) * w; break;
        default: x->y = r[3] - (1 - f * g) * h; break;
      }
    }
    // Keep a point unless it and the one before it (around the loop) lie on the side.
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
      const bool drop = on[i] && (i > 0 ? on[i - 1] : (ring && n > 1 && on[n - 1] && !std::all_of(on.begin(), on.end(), [](bool b) { return b; })));
      if (drop) KvDeallocateSegment(&points[i], nullptr);
      else kept.push_back(points[i]);
    }
    for (size_t i = 0; i + 1 < kept.size(); ++i) kept[i]->next = kept[i + 1];
    l->first = kept.empty() ? nullptr : kept.front();
    l->last = kept.empty() ? nullptr : kept.back();
    if (l->last) l->last->next = ring ? l->first : nullptr;
  }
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
  tie_in_points(regions);
  if (const KtNat32 collapsed = KvGetQuadCollapsedEdges(cell)) fold_collapsed_side(regions, collapsed, rect);
  KvSegmentLoopScaleSegments(regions, s.scale[0], s.scale[1]);
  if (regions->user) regions = KvConnectClosedSegmentLoops(regions);
  KtStatus status = KI_STATUS_OK;
  auto triangulate_loop = s.triangulate ? kv_fa_loop_triangulator() : nullptr;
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

decltype(&KiSegmentLoopTriangulate) kv_fa_loop_triangulator() noexcept {
  return reinterpret_cast<decltype(&KiSegmentLoopTriangulate)>(KiCallBackGet(KI_CALL_BACK_GEOMOPS_SEGMENT_LOOP_TRIANGULATE));
}
