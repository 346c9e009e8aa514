/*
** Edge processing: false silhouettes joined, every stroke given its
** drawing direction, jittered, resampled at the wobble interval on a
** grid fixed in space (so successive frames sample alike) and wobbled
** with noise. Each step reads its settings per edge from the edge's
** primitive. Jitter draws the shared generator's sequence through a
** generator of the run's own, taken from the shared one in one step, so
** other threads' draws cannot interleave with a run's.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/transform.h"
#include "render/npr/np_private.h"

namespace {

// Points lie packed as x, y, z triples, so point i starts at float 3i. The index is widened before
// the multiplication so that a large count does not wrap in 32 bits.
KtFloat *point(KtNPREdge *e, KtNat32 i) noexcept { return e->points + 3 * size_t(i); }

// Swaps whole triples from both ends inward. With five points, 0 trades with 4 and 1 with 3, and
// the middle one stays.
void reverse(KtNPREdge *e) noexcept {
  for (KtNat32 i = 0; i < e->count / 2; ++i) std::swap_ranges(point(e, i), point(e, i) + 3, point(e, e->count - 1 - i));
}

// Distances stay squared, which is enough for comparing the two ends of an edge. Without hints the
// answer is 1e20, so the caller tests the hint count first.
KtFloat nearest_hint(const kv_np_vars_t &v, const KtFloat *p) noexcept {
  KtFloat best = 1e20f;
  for (KtInt32 h = 0; h < v.hint_count; ++h) {
    const KtFloat dx = p[0] - v.hints[h][0], dy = p[1] - v.hints[h][1], dz = p[2] - v.hints[h][2];
    best = std::min(best, dx * dx + dy * dy + dz * dz);
  }
  return best;
}

// The offset shifts all three coordinates before the scale divides them, so a larger scale makes
// the noise vary more slowly along a stroke. With offset 0 and scale 10, x values 20 and 30 are
// looked up at 2 and 3.
KtFloat noise_value(const KtFloat q[3], KtFloat scale) noexcept {
  const KtFloat o = kv_np_vars()->noise_offset;
  const KtFloat p[3] = {(q[0] + o) / scale, (q[1] + o) / scale, (q[2] + o) / scale};
  return KiNoise3(p);
}

// The point in object coordinates when asked, else itself.
void lookup_point(const KtFloat *p, KtTransform t, bool object, KtFloat out[3]) noexcept {
  // Object coordinates tie the samples and the noise to the primitive rather than to the world. A
  // null transform takes the copying branch, even when object coordinates were asked for.
  if (object && t) KiTransformInversePoint(out, p, t);
  else std::memcpy(out, p, 3 * sizeof(KtFloat));
}

// One resampled edge, or null (the edge is dropped).
KtNPREdge *resample(const KtNPREdge &e) noexcept {
  const KtFloat interval = KiPrimitiveGetNPRWobbleInterval(e.prim);
  const bool object = KiPrimitiveGetNPRWobbleUseObjCoors(e.prim) != 0;
  const KtTransform T = object ? KiPrimitiveGetTransform(e.prim) : nullptr;
  const KtFloat *P = e.points;
  KtFloat L = 0;
  // The length is measured in world units along the whole polyline; the sample count and the
  // interval test both rest on it.
  for (KtNat32 i = 0; i + 1 < e.count; ++i) {
    const KtFloat *a = P + 3 * i, *b = a + 3;
    L += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
  }
  if (e.count < 2) return nullptr;  // no segment gives fewer than two samples
  // An interval that cannot advance past the length keeps the edge as it is.
  if (!std::isfinite(interval) || !std::isfinite(L) || interval <= 1e-6f * std::max(L, 1.0f))
    return KiNPREdgeCopy(&e);
  // The quotient is taken in double and capped before the conversion, so a tiny interval cannot
  // overflow the integer. The capacity covers each vertex, the whole intervals in the length and
  // one spare: four points, length 10 and interval 3 give 4 + 3 + 1 = 8.
  const double q = double(L) / interval;
  const KtNat32 k = q > 0 ? KtNat32(std::min(q, double(0x3FFFFFFF))) : 0;
  const size_t capacity = size_t(e.count) + (k & 0x3FFFFFFFu) + 1;
  auto *out = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat) * capacity));
  if (!out) return nullptr;
  size_t n = 0;
  // Points beyond the capacity are ignored, so rounding in the running position cannot write past
  // the buffer.
  auto emit = [&](const KtFloat *p) {
    if (n < capacity) std::memcpy(out + 3 * n++, p, 3 * sizeof(KtFloat));
  };
  // First-sample alignment on the grid of the dominant axis.
  KtFloat A[3], B[3];
  // The first segment alone sets the grid. Reading the second point relies on the count test
  // above.
  lookup_point(P, T, object, A);
  lookup_point(P + 3, T, object, B);
  const KtFloat d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const KtFloat ad[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
  const int axis = ad[0] > ad[1] && ad[0] > ad[2] ? 0 : ad[1] > ad[0] && ad[1] > ad[2] ? 1 : 2;
  const KtFloat dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const KtFloat a = A[axis], u = d[axis];
  // v is the signed step along the chosen axis for one interval along the edge. For d = (3, 0, 4),
  // interval 1 and a start at z = 1, v is 0.8, g is 0.8 and the next grid line is 1.6, so w
  // becomes 0.6 / 0.8 = 0.75.
  const KtFloat v = dl != 0 ? interval * u / dl : 0;
  KtFloat g = 0;
  if (v != 0 && std::fabs(a / v) < 2147483647.0f) g = std::trunc(a / v) * v;
  // Truncation rounds toward zero, which can put g ahead of the start. With a = -1 and v = 0.8, g
  // is first -0.8 and is moved back to -1.6; the next line is then -0.8 and w is 0.25.
  if ((u >= 0 && g < 0) || (u < 0 && g >= 0)) g -= v;
  KtFloat w = v != 0 ? std::fabs((g + v - a) * interval / v) : 0;
  // Here w is still an object-space length, while the walk below measures world lengths.
  // Transforming a vector of that length converts it: under a uniform scale of 2, 0.75 becomes
  // 1.5.
  if (object && T && dl != 0) {
    const KtFloat dir[3] = {d[0] / dl * w, d[1] / dl * w, d[2] / dl * w};
    KtFloat world[3];
    KiTransformVector(world, dir, T);
    w = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
  }
  // A start already on a grid line is emitted as a vertex anyway, so the first added sample moves
  // one interval on.
  if (w < 0.001f) w = interval;
  // c is the length walked up to the current segment and w the position of the next sample. Both
  // carry across vertices, so the spacing does not restart at a corner.
  KtFloat c = 0;
  for (KtNat32 i = 0; i + 1 < e.count; ++i) {
    const KtFloat *p = P + 3 * i, *qp = p + 3;
    const bool last = i + 2 == e.count;
    const KtFloat s[3] = {qp[0] - p[0], qp[1] - p[1], qp[2] - p[2]};
    const KtFloat len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // A segment this short has no dependable direction and would divide by almost zero. Its start
    // is left out and c stays put, which merges nearly coincident points.
    if (len <= 1e-5f) {
      if (last) emit(qp);  // the edge still ends at its end
      continue;
    }
    const KtFloat end = c + len;
    emit(p);
    // Original vertices are kept and samples added between them. The margin avoids a sample almost
    // on the next vertex. One segment of length 10 with w and interval 3 gets samples at 3, 6 and
    // 9 besides its two ends.
    while (w + 0.001f < end && n < capacity) {
      const KtFloat t = w - c;
      const KtFloat x[3] = {p[0] + s[0] / len * t, p[1] + s[1] / len * t, p[2] + s[2] / len * t};
      emit(x);
      w += interval;
    }
    if (w < end + 0.001f) w += interval;  // a sample at the next vertex: the vertex is there already
    c = end;
    if (last) emit(qp);
  }
  // This happens when every segment was too short: the end point alone was emitted, and the edge
  // is dropped.
  if (n < 2) {
    KiDeallocate(out);
    return nullptr;
  }
  KtNPREdge *r = KiNPREdgeCreateFromVerts(out, KtNat32(n), e.prim, e.flags);
  if (!r) KiDeallocate(out);
  return r;
}

// Works in two passes over the same points. The second takes its directions from the edge as the
// first pass left it, so the passes cannot be merged into one loop.
void wobble(KtNPREdge *e) noexcept {
  const kv_np_vars_t &v = *kv_np_vars();
  const bool object = KiPrimitiveGetNPRWobbleUseObjCoors(e->prim) != 0;
  const KtTransform T = object ? KiPrimitiveGetTransform(e->prim) : nullptr;
  KtFloat a1, s1, a2, s2;
  KiPrimitiveGetNPRWobbleNoise1(e->prim, &a1, &s1);
  KiPrimitiveGetNPRWobbleNoise2(e->prim, &a2, &s2);
  const double *U = v.view.up, *V = v.view.direction;
  // V cross U is the sideways axis of the view; the first pass shifts points along it and along
  // up.
  const double VU[3] = {V[1] * U[2] - V[2] * U[1], V[2] * U[0] - V[0] * U[2], V[0] * U[1] - V[1] * U[0]};
  for (KtNat32 j = 0; j < e->count; ++j) {
    KtFloat *p = point(e, j), Q[3];
    lookup_point(p, T, object, Q);
    const KtFloat n = noise_value(Q, s1);
    // One noise value sets both the angle, ten turns per unit, and the size of the shift. At n =
    // 0.05 the angle is half a turn, so the point moves by -0.05 a1 along VU.
    const double th = 62.83185307179586 * n;
    for (int k = 0; k < 3; ++k) p[k] = KtFloat(p[k] + a1 * n * (std::cos(th) * VU[k] + std::sin(th) * U[k]));
  }
  if (e->count < 2) return;  // no direction for a lone point
  double D[3] = {0, 0, 0};
  for (KtNat32 j = 0; j < e->count; ++j) {
    KtFloat *p = point(e, j), Q[3];
    // Neither point has been moved by this pass yet, so D joins first-pass positions. The last
    // point has no successor and reuses the direction before it.
    if (j + 1 < e->count) {
      const KtFloat *q = point(e, j + 1);
      for (int k = 0; k < 3; ++k) D[k] = double(q[k]) - p[k];
    }
    double N[3] = {D[1] * V[2] - D[2] * V[1], D[2] * V[0] - D[0] * V[2], D[0] * V[1] - D[1] * V[0]};
    const double nl = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // A stroke running along the view direction gives a zero cross product. N and DN then stay
    // zero and the point is not moved.
    if (nl > 0)
      for (double &x : N) x /= nl;
    const double DN[3] = {D[1] * N[2] - D[2] * N[1], D[2] * N[0] - D[0] * N[2], D[0] * N[1] - D[1] * N[0]};
    lookup_point(p, T, object, Q);
    const KtFloat n = noise_value(Q, s2);
    // Unlike the first pass, the noise here turns the shift, one turn per unit, without scaling
    // it.
    const KtFloat phi = 6.2831855f * n;
    for (int k = 0; k < 3; ++k) p[k] = KtFloat(p[k] + a2 * (std::cos(phi) * N[k] + std::sin(phi) * DN[k]));
  }
}

}  // namespace

_gref *kv_np_sketchify_edges(_gref *list) noexcept {
  const kv_np_vars_t &v = *kv_np_vars();
  kv_np_each(list, [&](_gref *node) {
    auto *e = static_cast<KtNPREdge *>(node->item);
    if (!e || e->count < 2) return;
    const KtFloat *first = point(e, 0), *last = point(e, e->count - 1);
    bool flip;
    // With hints, a stroke starts at the end nearer to a hint; equal distances leave it as it is.
    if (v.hint_count > 0) {
      flip = nearest_hint(v, first) > nearest_hint(v, last);
    } else {
      double a[3], b[3];
      kv_np_world_to_image(first, a);
      kv_np_world_to_image(last, b);
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      // The larger image extent decides, and the stroke runs toward increasing values on that
      // axis. Ends at (5, 1) and (2, 2) give dx = -3 and dy = 1, so the edge is reversed.
      flip = std::fabs(dx) > std::fabs(dy) ? dx < 0 : dy < 0;
    }
    if (flip) reverse(e);
  });
  return list;
}

// Counts first and draws second, because the run's generator must be told how many numbers it
// stands for. Both loops must select the same edges.
_gref *kv_np_randomise_edges(_gref *list) noexcept {
  kv_np_vars_t &v = *kv_np_vars();
  KtInt32 draws = 0;
  kv_np_each(list, [&](_gref *node) {
    auto *e = static_cast<KtNPREdge *>(node->item);
    if (e && KiPrimitiveGetNPRWobbleEnabled(e->prim)) draws += KtInt32(std::min<KtNat32>(e->count, KtNat32(INT32_MAX / 3)) * 3);  // three draws a point
  });
  // With nothing to jitter, or when the generator cannot be taken, the edges go on unjittered.
  if (!draws || KvRandomGeneratorTakeShared(v.random, draws) != 0) return list;
  kv_np_each(list, [&](_gref *node) {
    auto *e = static_cast<KtNPREdge *>(node->item);
    if (!e || !KiPrimitiveGetNPRWobbleEnabled(e->prim)) return;
    const KtFloat r = KiPrimitiveGetNPRWobbleRandom(e->prim);
    // Subtracting a half lets the shift go either way: a draw of 0.75 with r = 2 moves a
    // coordinate by 0.5.
    for (KtNat32 i = 0; i < 3 * e->count; ++i) e->points[i] += (KiRandomGeneratorFloat(v.random) - 0.5f) * r;
  });
  return list;
}

// Builds a new list and destroys the one passed in, so callers must go on with the result. Edges
// without wobble are copied rather than moved across, and those that resampling drops are left
// out.
_gref *kv_np_split_edges(_gref *list) noexcept {
  _gref *result = nullptr;
  kv_np_each(list, [&](_gref *node) {
    auto *e = static_cast<KtNPREdge *>(node->item);
    if (!e) return;
    KtNPREdge *r = KiPrimitiveGetNPRWobbleEnabled(e->prim) ? resample(*e) : KiNPREdgeCopy(e);
    if (!r) return;
    // An edge that gets no list node has no owner, so it is destroyed here.
    if (_gref *n = KiNPREdgeReferenceCreate(r)) result = KiNPREdgeReferenceAppend(result, n);
    else KiNPREdgeDestroy(r);
  });
  KiNPREdgeReferenceDestroy(list, 1);
  return result;
}

_gref *kv_np_wobble_edges(_gref *list) noexcept {
  kv_np_each(list, [&](_gref *node) {
    auto *e = static_cast<KtNPREdge *>(node->item);
    if (e && KiPrimitiveGetNPRWobbleEnabled(e->prim)) wobble(e);
  });
  return list;
}

KtStatus kv_np_exec_process_edges() noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v) return 0;
  kv_np_assert_one_thread();
  // The view must be current before the steps below: stroke direction projects points into the
  // image, and wobble uses the view's axes.
  kv_np_update_view_parameters();
  // The list is detached while it is worked on, since splitting destroys it and the module must
  // not keep the old pointer.
  _gref *list = v->edges;
  v->edges = nullptr;
  if (v->remove_false) list = kv_np_remove_false_silhouettes(list);
  // The order matters. Direction comes first because resampling aligns its grid from the first
  // point; jitter moves the original vertices before samples are laid between them; wobble comes
  // last so that it also moves the added samples.
  list = kv_np_sketchify_edges(list);
  list = kv_np_randomise_edges(list);
  list = kv_np_split_edges(list);
  v->edges = kv_np_wobble_edges(list);
  return 0;
}
