/*
** Face edges over trimming curves in a patch's (u, v) plane (piece-wise
** lines and 2-D B-splines) and the trimming of surface primitives by
** loops of them. The curves copy the caller's arrays; a face edge owns its
** curve. A trimming that fails part-way removes all trimming of the
** primitive, so no half-built loop is left. Main thread.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/surfaces.h"

namespace {

bool same_point(const KtDouble a[2], const KtDouble b[2]) noexcept {
  return kv_pt_knot_equal(a[0], b[0]) && kv_pt_knot_equal(a[1], b[1]);
}

// Ends a trimming that could not make a face edge: no trimming is left.
KtStatus abandon(KtPrim p, KtFaceLoop *loop, KtStatus s) noexcept {
  // The loop passed here is still being built and has not been given to the primitive, so nothing
  // else would free it or the edges already added.
  if (loop) KiFaceLoopDestroy(loop);
  return s | KiPrimitiveAddFaceLoop(p, nullptr) | KI_STATUS_ERROR_BAD_ARGUMENT;
}

}  // namespace

extern "C" KtFaceEdge *KiFaceEdgeCreateLinear(KtInt32 n, const KtDouble *params, const KtDouble *uv) noexcept {
  if (n < 2 || !uv) return nullptr;
  const size_t count = size_t(n);
  KtDouble *even = nullptr;
  if (!params) {
    even = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
    if (!even) return nullptr;
    // Runs evenly from 0 to 1: five points give 0, 0.25, 0.5, 0.75 and 1. The n < 2 test above
    // keeps the divisor from being zero.
    for (size_t i = 0; i < count; ++i) even[i] = KtDouble(i) / KtDouble(count - 1);
    params = even;
  }
  KtPieceWiseLine2d *line = KvPieceWiseLine2dCreate(n, params, uv);
  // Read while params may still point at even, which is freed before the return.
  const KtDouble t0 = params[0], t1 = params[count - 1];
  KtFaceEdge *edge = nullptr;
  // A single segment has no interior parameter where its direction could change, so it skips the
  // search and is passed as open with no discontinuities.
  if (line && n == 2) {
    edge = KiFaceEdgeCreate(KvPieceWiseLine2dClass(), line, t0, t1, 0, 1, 0, nullptr);
  } else if (line) {
    const bool closed = same_point(uv, uv + 2 * (count - 1));
    // Only interior parameters can be corners: four points give two candidates, params[1] and
    // params[2]. The check receives this count by address, and the edge is made with whatever
    // count it leaves.
    KtNat32 kept = KtNat32(count - 2);
    auto *candidates = static_cast<KtDouble *>(KiAllocate(kept * sizeof(KtDouble)));
    if (candidates) {
      std::memcpy(candidates, params + 1, kept * sizeof(KtDouble));
      KvCheckCurve2dDiscontinuities(line, KvPieceWiseLine2dFuncs(), t0, t1, &kept, candidates);
      edge = KiFaceEdgeCreate(KvPieceWiseLine2dClass(), line, t0, t1, closed, 1, kept, candidates);
      KiDeallocate(candidates);
    } else {
      // No edge was made to take over the line, so it is destroyed here.
      KvPieceWiseLine2dDestroy(line);
    }
  }
  KiDeallocate(even);
  return edge;
}

extern "C" KtFaceEdge *KiFaceEdgeCreateBSpline(KtInt32 rational, KtInt32 n, KtInt32 order, const KtDouble *knots,
                                               KtDouble t_min, KtDouble t_max, const KtDouble *uv) noexcept {
  // The signs are tested before the casts, since a negative count would turn into a huge unsigned
  // one.
  if (n < 0 || order < 0 || !uv || !kv_pt_knots_fit(KtNat32(n), KtNat32(order), knots)) return nullptr;
  const KtDouble lo = knots[0], hi = knots[size_t(n) + size_t(order) - 1];
  // The range may cover just part of the knot span, and may pass either end only by as much as
  // kv_pt_knot_equal accepts.
  if ((t_min < lo && !kv_pt_knot_equal(t_min, lo)) || (t_max > hi && !kv_pt_knot_equal(t_max, hi))) return nullptr;
  KtBSplineCurve2d *curve = KvBSplineCurve2dCreate(rational, KtNat32(n), KtNat32(order), knots, uv);
  if (!curve) return nullptr;
  KtDouble *discs = nullptr;
  KtNat32 count = KvBSplineKnotDiscontinuities(KtNat32(n), KtNat32(order), curve->knots, t_min, t_max, &discs);
  if (count) KvCheckCurve2dDiscontinuities(curve, KvBSplineCurve2dFuncs(), t_min, t_max, &count, discs);
  KtDouble a[2], b[2];
  const KtCurve2dFuncs *f = KvBSplineCurve2dFuncs();
  // Closure is judged on the evaluated ends of the range, not on the first and last control
  // points, which the curve need not pass through.
  const KtStatus s = f->point(curve, t_min, a) | f->point(curve, t_max, b);
  KtFaceEdge *edge = nullptr;
  if (!KI_FAILED(s))
    edge = KiFaceEdgeCreate(KvBSplineCurve2dClass(), curve, t_min, t_max, same_point(a, b), 0, count, discs);
  else
    KvBSplineCurve2dDestroy(curve);
  KiDeallocate(discs);
  return edge;
}

// A loop of c points yields c - 1 edges, and none is added from the last point back to the first,
// so a closed outline repeats its first point. With counts 4 and 5, the first loop makes three
// edges from points 0 to 3 and the second starts at point 4.
extern "C" KtStatus KiPrimitiveLinearTrimming(KtPrim p, KtInt32 n_loops, const KtInt32 *loop_counts,
                                              const KtDouble *uv) noexcept {
  if (!p || n_loops < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!n_loops) return KI_STATUS_OK;
  if (!loop_counts || !uv) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  size_t at = 0;  // first point of the loop, in points
  for (KtInt32 k = 0; k < n_loops; ++k) {
    const KtInt32 c = loop_counts[k];
    if (c < 1) return abandon(p, nullptr, s);  // a loop holds at least its one point
    KtFaceLoop *loop = nullptr;
    for (KtInt32 i = 0; i + 1 < c; ++i) {
      // Parameters continue from edge to edge: the third edge of a loop runs from 2 to 3.
      const KtDouble params[2] = {KtDouble(i), KtDouble(i + 1)};
      KtFaceEdge *edge = KiFaceEdgeCreateLinear(2, params, uv + 2 * (at + size_t(i)));
      if (!edge) return abandon(p, loop, s);
      s |= KiFaceLoopAddFaceEdge(&loop, edge);
    }
    s |= KiPrimitiveAddFaceLoop(p, loop);
    at += size_t(c);
  }
  return s;
}

// The per-edge arrays run on across loops, so e is never reset. The knot and point offsets also
// carry on: after a non-rational first edge with n = 4 and order 4, the next edge reads from knots
// + 8 and uv + 8; a rational one would move uv by 12.
extern "C" KtStatus KiPrimitiveBSplineTrimming(KtPrim p, KtInt32 rational, KtInt32 n_loops,
                                               const KtInt32 *edges_per_loop, const KtInt32 *n_per_edge,
                                               const KtInt32 *order_per_edge, const KtDouble *knots,
                                               const KtDouble *t_min_per_edge, const KtDouble *t_max_per_edge,
                                               const KtDouble *uv) noexcept {
  if (!p || n_loops < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!n_loops) return KI_STATUS_OK;
  if (!edges_per_loop || !n_per_edge || !order_per_edge || !knots || !t_min_per_edge || !t_max_per_edge || !uv)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const size_t stride = rational ? 3 : 2;
  KtStatus s = KI_STATUS_OK;
  size_t e = 0, at_knot = 0, at_point = 0;
  for (KtInt32 k = 0; k < n_loops; ++k) {
    KtFaceLoop *loop = nullptr;
    for (KtInt32 i = 0; i < edges_per_loop[k]; ++i, ++e) {
      const KtInt32 n = n_per_edge[e], order = order_per_edge[e];
      // The edge creator itself turns away only negative values, so zero is stopped here.
      KtFaceEdge *edge = n > 0 && order > 0
                             ? KiFaceEdgeCreateBSpline(rational, n, order, knots + at_knot, t_min_per_edge[e],
                                                       t_max_per_edge[e], uv + at_point)
                             : nullptr;
      if (!edge) return abandon(p, loop, s);
      s |= KiFaceLoopAddFaceEdge(&loop, edge);
      // Advanced only once the edge exists, so n and order are known to be positive when cast.
      at_knot += size_t(n) + size_t(order);
      at_point += size_t(n) * stride;
    }
    s |= KiPrimitiveAddFaceLoop(p, loop);
  }
  return s;
}
