/*
** The patch module's bytecode bindings. The creators and trimming calls
** read arrays as long as their other arguments say (nu x nv points, n +
** order knots, the sums of per-loop and per-edge counts), so bytecode
** hands each array as a counted array cell and the shells here work out
** what the call will read, in 64 bits, before it is called: an array of
** another element type or another count is refused with the call's own
** failure (null, or KI_STATUS_ERROR_BAD_ARGUMENT), nothing made. The
** cells' arrays are guest memory the binding mapped for their counts; a
** guest double on a 4-byte boundary is copied aligned first.
**
** A patch keeps the bases it is set to beyond the call, so bytecode holds
** bases as handles and may set only the process-wide standard ones; a
** handle is compared, never read through.
**
** Registration runs from the module's update, on the thread that runs it,
** until one pass of the whole list succeeds.
*/
#include "geometry/patches/frame/patch_bindings.h"

#include <cstdint>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/memory.h"
#include "ki/types.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_ERROR_BAD_ARGUMENT;
constexpr uint64_t kTooMany = UINT64_MAX;  // no 32-bit count equals it

uint64_t times(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kTooMany : r;
}

// The elements of an array cell of `type` holding exactly `count` of T,
// aligned for T; null for no cell, another type or another count. An empty
// array is a pointer to nothing, never read.
template <class T>
class Held {
 public:
  Held(const KtData *cell, KtNat32 type, uint64_t count) noexcept {
    if (!cell || cell->type != type || cell->value.array.count != count) return;
    const void *data = cell->value.array.data;
    if (count == 0) {
      data_ = &empty_;
      return;
    }
    if (!data) return;
    if (reinterpret_cast<uintptr_t>(data) % alignof(T) == 0) {
      data_ = static_cast<const T *>(data);
      return;
    }
    copy_ = static_cast<T *>(KiAllocate(size_t(count) * sizeof(T)));
    if (!copy_) return;
    std::memcpy(copy_, data, size_t(count) * sizeof(T));
    data_ = copy_;
  }
  ~Held() { KiDeallocate(copy_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  const T *get() const noexcept { return data_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  const T *data_ = nullptr;
  T *copy_ = nullptr;
  T empty_{};
};

using Doubles = Held<KtDouble>;
using Ints = Held<KtInt32>;

Doubles doubles(const KtData *cell, uint64_t count) noexcept { return Doubles(cell, KI_TYPE_DOUBLE_ARRAY, count); }

uint64_t positive(KtInt32 v) noexcept { return v > 0 ? uint64_t(v) : 0; }
uint64_t stride(KtInt32 rational) noexcept { return rational ? 4 : 3; }  // a control point
uint64_t grid(KtInt32 rational, KtInt32 nu, KtInt32 nv) noexcept {
  return nu > 0 && nv > 0 ? times(times(uint64_t(nu), uint64_t(nv)), stride(rational)) : kTooMany;
}

const KvPtBasis *handle(const KtDouble *basis) noexcept { return reinterpret_cast<const KvPtBasis *>(basis); }
// The standard basis behind a handle; null for any other.
const KtDouble *standard(const KvPtBasis *basis) noexcept {
  const auto *b = reinterpret_cast<const KtDouble *>(basis);
  return kv_pt_basis_type(b) == KI_PATCH_BASIS_USER ? nullptr : b;
}

}  // namespace

namespace kv_pt_vm {

KtStatus KiGetStandardCubicBasis(KtInt32 kind, const KvPtBasis **out) noexcept {
  if (!out) return ::KiGetStandardCubicBasis(kind, nullptr);
  const KtDouble *basis = nullptr;
  const KtStatus s = ::KiGetStandardCubicBasis(kind, &basis);
  if (s == KI_STATUS_OK) *out = handle(basis);
  return s;
}

KtStatus KiPrimitiveGetBases(KtPrim primitive, const KvPtBasis **u_basis, const KvPtBasis **v_basis) noexcept {
  const KtDouble *u = nullptr, *v = nullptr;
  const KtStatus s = ::KiPrimitiveGetBases(primitive, &u, &v);
  if (s != KI_STATUS_OK) return s;
  if (u_basis) *u_basis = handle(u);
  if (v_basis) *v_basis = handle(v);
  return s;
}

KtStatus KiPrimitiveSetBases(KtPrim primitive, const KvPtBasis *u_basis, const KvPtBasis *v_basis) noexcept {
  const KtDouble *u = standard(u_basis), *v = standard(v_basis);
  if (!u || !v) return kRefused;
  return ::KiPrimitiveSetBases(primitive, u, v);
}

KtStatus KiPrimitiveBSplineTrimming(KtPrim primitive, KtInt32 rational, KtInt32 n_loops, const KtData *edges_per_loop,
                                    const KtData *n_per_edge, const KtData *order_per_edge, const KtData *knots,
                                    const KtData *t_min_per_edge, const KtData *t_max_per_edge,
                                    const KtData *uv_points) noexcept {
  if (!primitive || n_loops <= 0)  // refused or done unread
    return ::KiPrimitiveBSplineTrimming(primitive, rational, n_loops, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  const Ints loops(edges_per_loop, KI_TYPE_INT32_ARRAY, uint64_t(n_loops));
  if (!loops) return kRefused;
  uint64_t edges = 0;
  for (KtInt32 k = 0; k < n_loops; ++k) edges += positive(loops.get()[k]);
  const Ints ns(n_per_edge, KI_TYPE_INT32_ARRAY, edges), orders(order_per_edge, KI_TYPE_INT32_ARRAY, edges);
  const Doubles t0 = doubles(t_min_per_edge, edges), t1 = doubles(t_max_per_edge, edges);
  if (!ns || !orders || !t0 || !t1) return kRefused;
  // An edge with no points or no order ends the trimming unread, and so
  // does everything after it.
  uint64_t knot_total = 0, point_total = 0;
  for (uint64_t e = 0; e < edges && ns.get()[e] > 0 && orders.get()[e] > 0; ++e) {
    knot_total += uint64_t(ns.get()[e]) + uint64_t(orders.get()[e]);
    point_total += uint64_t(ns.get()[e]);
  }
  const Doubles k = doubles(knots, knot_total), uv = doubles(uv_points, times(point_total, rational ? 3 : 2));
  if (!k || !uv) return kRefused;
  return ::KiPrimitiveBSplineTrimming(primitive, rational, n_loops, loops.get(), ns.get(), orders.get(), k.get(),
                                      t0.get(), t1.get(), uv.get());
}

KtStatus KiPrimitiveLinearTrimming(KtPrim primitive, KtInt32 n_loops, const KtData *loop_counts,
                                   const KtData *uv_points) noexcept {
  if (!primitive || n_loops <= 0) return ::KiPrimitiveLinearTrimming(primitive, n_loops, nullptr, nullptr);
  const Ints counts(loop_counts, KI_TYPE_INT32_ARRAY, uint64_t(n_loops));
  if (!counts) return kRefused;
  uint64_t points = 0;  // up to the first loop without a point, which ends the trimming
  for (KtInt32 k = 0; k < n_loops && counts.get()[k] > 0; ++k) points += uint64_t(counts.get()[k]);
  const Doubles uv = doubles(uv_points, 2 * points);
  if (!uv) return kRefused;
  return ::KiPrimitiveLinearTrimming(primitive, n_loops, counts.get(), uv.get());
}

KtPrim KiPrimitiveCreateBSplinePatch(KtInt32 rational, KtInt32 nu, KtInt32 u_order, const KtData *u_knots,
                                     KtDouble u_min, KtDouble u_max, KtInt32 nv, KtInt32 v_order, const KtData *v_knots,
                                     KtDouble v_min, KtDouble v_max, const KtData *points) noexcept {
  if (u_order <= 0 || v_order <= 0) return nullptr;
  const Doubles uk = doubles(u_knots, positive(nu) + uint64_t(u_order));
  const Doubles vk = doubles(v_knots, positive(nv) + uint64_t(v_order));
  const Doubles p = doubles(points, grid(rational, nu, nv));
  if (!uk || !vk || !p) return nullptr;
  return ::KiPrimitiveCreateBSplinePatch(rational, nu, u_order, uk.get(), u_min, u_max, nv, v_order, vk.get(), v_min,
                                         v_max, p.get());
}

KtPrim KiPrimitiveCreateBezierPatch(KtInt32 rational, KtInt32 nu, KtInt32 nv, const KtData *points) noexcept {
  const Doubles p = doubles(points, grid(rational, nu, nv));
  return p ? ::KiPrimitiveCreateBezierPatch(rational, nu, nv, p.get()) : nullptr;
}

KtPrim KiPrimitiveCreateBiCubicMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_step, KtInt32 u_closed, KtInt32 nv,
                                    KtInt32 v_step, KtInt32 v_closed, const KtData *points) noexcept {
  const Doubles p = doubles(points, grid(rational, nu, nv));
  return p ? ::KiPrimitiveCreateBiCubicMesh(rational, nu, u_step, u_closed, nv, v_step, v_closed, p.get()) : nullptr;
}

KtPrim KiPrimitiveCreateBiCubicPatch(KtInt32 rational, const KtData *points) noexcept {
  const Doubles p = doubles(points, grid(rational, 4, 4));
  return p ? ::KiPrimitiveCreateBiCubicPatch(rational, p.get()) : nullptr;
}

KtPrim KiPrimitiveCreateBiLinearMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_closed, KtInt32 nv, KtInt32 v_closed,
                                     const KtData *points) noexcept {
  const Doubles p = doubles(points, grid(rational, nu, nv));
  return p ? ::KiPrimitiveCreateBiLinearMesh(rational, nu, u_closed, nv, v_closed, p.get()) : nullptr;
}

KtPrim KiPrimitiveCreateBiLinearPatch(KtInt32 rational, const KtData *points) noexcept {
  const Doubles p = doubles(points, grid(rational, 2, 2));
  return p ? ::KiPrimitiveCreateBiLinearPatch(rational, p.get()) : nullptr;
}

KtFaceEdge *KiFaceEdgeCreateBSpline(KtInt32 rational, KtInt32 n, KtInt32 order, const KtData *knots, KtDouble t_min,
                                    KtDouble t_max, const KtData *uv_points) noexcept {
  if (n <= 0 || order <= 0) return nullptr;
  const Doubles k = doubles(knots, uint64_t(n) + uint64_t(order));
  const Doubles uv = doubles(uv_points, uint64_t(n) * (rational ? 3 : 2));
  return k && uv ? ::KiFaceEdgeCreateBSpline(rational, n, order, k.get(), t_min, t_max, uv.get()) : nullptr;
}

KtFaceEdge *KiFaceEdgeCreateLinear(KtInt32 n, const KtData *params, const KtData *uv_points) noexcept {
  if (n < 2) return nullptr;
  const Doubles t = doubles(params, uint64_t(n)), uv = doubles(uv_points, 2 * uint64_t(n));
  if (!uv || (params && !t)) return nullptr;  // no parameters: evenly spaced
  return ::KiFaceEdgeCreateLinear(n, t.get(), uv.get());
}

}  // namespace kv_pt_vm
