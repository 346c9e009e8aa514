/*
** B-spline curves in a patch's (u, v) plane, polynomial or rational, the
** surface-curve class "kv:bspline2d" and its one constant function table,
** and the object-stream form. Points are kept as three doubles, (w u, w v,
** w) or (u, v, 1). Evaluation runs on render threads: the basis scratch
** is the calling thread's, grows only, and a failed growth keeps the old
** arrays and reports no memory. Curves are read-only once made.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// The function table hands curves over as void pointers and nothing here checks their kind, so
// only a KtBSplineCurve2d may reach these functions.
KtBSplineCurve2d *as_curve(void *c) noexcept { return static_cast<KtBSplineCurve2d *>(c); }

// Makes both scratch arrays hold at least order values. The new pair is complete before the old
// one is freed, so arrays and capacity always agree. Old contents are not carried over, so call it
// before a basis is computed, not between the two passes.
bool grow(KvPtCurveArea &a, KtNat32 order) noexcept {
  if (order <= a.capacity) return true;
  auto *b = static_cast<KtDouble *>(KiAllocate(order * sizeof(KtDouble)));
  auto *l = static_cast<KtDouble *>(KiAllocate(order * sizeof(KtDouble)));
  if (!b || !l) {
    KiDeallocate(b);
    KiDeallocate(l);
    return false;
  }
  KiDeallocate(a.basis);
  KiDeallocate(a.lower);
  a.basis = b;
  a.lower = l;
  a.capacity = order;
  return true;
}

// Point (and, with duv, derivative) at t.
KtStatus evaluate(void *curve, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  KtPatchContext *ctx = kv_pt_context();
  const KtBSplineCurve2d *c = curve ? as_curve(curve) : nullptr;
  if (!ctx || !c || !uv) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtCurveArea &a = ctx->curves;
  const KtInt32 k = c->order;
  if (!grow(a, KtNat32(k))) return KI_STATUS_NO_MEMORY;
  // i goes in as the order wanted and comes back as the index of the last control point that acts
  // at t. With a derivative the first pass stops at order k - 1 and keeps those values in lower;
  // the second raises them to order k in basis, reusing the i just found.
  KtInt32 i = duv && k >= 2 ? k - 1 : k;
  KvComputeBSplineBasis(c->n, k, c->knots, t, nullptr, &i, duv && k >= 2 ? a.lower : a.basis);
  if (duv && k >= 2) KvComputeBSplineBasis(c->n, k, c->knots, t, a.lower, &i, a.basis);
  const KtInt32 first = i - k + 1;
  KtDouble h[3] = {};
  // The k points ending at i carry the curve. With k = 4 and i = 5, points 2 to 5 pair with
  // basis[0] to basis[3]. Near the start first can be negative: i = 2 gives first = -1, so the
  // loop begins at point 0 with basis[1].
  for (KtInt32 j = first < 0 ? 0 : first; j <= i; ++j)
    for (int q = 0; q < 3; ++q) h[q] += a.basis[j - first] * c->points[3 * j + q];
  const KtDouble w = c->rational ? h[2] : 1.0;
  uv[0] = h[0] / w;
  uv[1] = h[1] / w;
  if (!duv) return KI_STATUS_OK;
  duv[0] = duv[1] = 0.0;
  if (k < 2) return KI_STATUS_OK;
  KtDouble d[3] = {};
  // The derivative is a curve of order k - 1 over differences of neighbouring points. With k = 4
  // and i = 5, j runs from 3 to 5 and takes lower[0] to lower[2]. j starts no lower than 1 because
  // point j - 1 is read.
  for (KtInt32 j = i - k + 2 < 1 ? 1 : i - k + 2; j <= i; ++j) {
    const KtDouble span = c->knots[j + k - 1] - c->knots[j];
    if (span == 0.0) continue;  // a zero lower value there
    const KtDouble f = a.lower[j - (i - k + 2)] / span;
    for (int q = 0; q < 3; ++q) d[q] += (c->points[3 * j + q] - c->points[3 * (j - 1) + q]) * f;
  }
  // The degree, common to every term of the sum, is applied once here.
  const KtDouble m = k - 1;
  if (c->rational) {
    // Quotient rule: with u = U / w, u' = (U' - w' u) / w. It uses the already divided uv, so the
    // point must be computed first.
    duv[0] = (d[0] - d[2] * uv[0]) * m / w;
    duv[1] = (d[1] - d[2] * uv[1]) * m / w;
  } else {
    duv[0] = d[0] * m;
    duv[1] = d[1] * m;
  }
  return KI_STATUS_OK;
}

KtStatus bspline_curve2d_t_to_uv_point(void *curve, KtDouble t, KtDouble uv[2]) noexcept {
  return evaluate(curve, t, uv, nullptr);
}

KtStatus bspline_curve2d_t_to_uv_deriv(void *curve, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  KtDouble scratch[2];
  // A null duv still takes the derivative path; the result lands in scratch and is dropped.
  return evaluate(curve, t, uv, duv ? duv : scratch);
}

KtStatus bspline_curve2d_destroy(void *curve) noexcept { return KvBSplineCurve2dDestroy(as_curve(curve)); }

void *bspline_curve2d_copy(void *) noexcept { return nullptr; }  // no copy is made

KtStatus bspline_curve2d_write(void *curve, void *stream) noexcept {
  const KtBSplineCurve2d *c = curve ? as_curve(curve) : nullptr;
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Order in the high half, point count in the low half: order 4 with 7 points gives 0x00040007.
  // The reader splits the word the same way.
  KtNat32 counts = KtNat32{c->order} << 16 | c->n, rational = KtNat32(c->rational);
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &counts, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &rational, stream);
  // Knots come before points, as the reader expects; 7 points of order 4 make 11 knots and 21
  // point values. Statuses are or-ed, so a failure in an earlier write still shows in the result.
  s |= kv_pt_write_doubles(stream, size_t{c->n} + c->order, c->knots);
  return s | kv_pt_write_doubles(stream, 3 * size_t{c->n}, c->points);
}

KtBSplineCurve2d *allocate() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  auto *c = ctx && ctx->curves.list ? as_curve(KiFreeListAllocate(ctx->curves.list)) : nullptr;
  // Zeroing leaves both array pointers null, so a curve abandoned half built can go straight to
  // KvBSplineCurve2dDestroy.
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

// Counts, flag, then both arrays through the checked adoption; null when any part is refused.
void *bspline_curve2d_read(void *stream) noexcept {
  KtNat32 counts = 0, rational = 0;
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &counts, stream);
  if (!KI_FAILED(s)) s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &rational, stream);
  const KtNat32 n = counts & 0xFFFFu, order = counts >> 16;
  if (KI_FAILED(s) || !kv_pt_orders_fit(n, order)) return nullptr;
  KtBSplineCurve2d *c = allocate();
  if (!c) return nullptr;
  c->rational = rational != 0;
  c->n = KtNat16(n);
  c->order = KtNat16(order);
  // Knots must not decrease, though repeats pass; points have no order to check. The expected
  // lengths come from the counts word, so an array of another length is refused.
  s = kv_pt_read_doubles(stream, size_t{n} + order, true, &c->knots);
  if (!KI_FAILED(s)) s |= kv_pt_read_doubles(stream, 3 * size_t{n}, false, &c->points);
  if (KI_FAILED(s)) {
    KvBSplineCurve2dDestroy(c);
    return nullptr;
  }
  return c;
}

KtStatus bspline_curve2d_debug(void *curve) noexcept {
  const KtBSplineCurve2d *c = curve ? as_curve(curve) : nullptr;
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgCurve, KI_MODULE_PATCH);
  KiDiagnosticGenericPtr(c);
  KiDiagnosticInt32(c->rational);
  KiDiagnosticInt32(c->n);
  KiDiagnosticInt32(c->order);
  KiDiagnosticInt32(c->n + c->order);
  KiDiagnosticEnd();
  KvDebugKnotVector(KtNat32{c->n} + c->order, c->knots);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgPoints, KI_MODULE_PATCH);
  KiDiagnosticEnd();
  for (KtInt32 i = 0; i < c->n; ++i) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgCurvePoint, KI_MODULE_PATCH);
    KiDiagnosticInt32(i);
    for (int q = 0; q < 3; ++q) KiDiagnosticDouble(c->points[3 * i + q]);
    KiDiagnosticEnd();
  }
  return KI_STATUS_OK;
}

// The entries are positional and must follow the field order of KtCurve2dFuncs. Destroy and debug
// share a signature, as do copy and read, so swapping either pair would still compile.
constexpr KtCurve2dFuncs kFuncs = {
    bspline_curve2d_destroy, bspline_curve2d_t_to_uv_point, bspline_curve2d_t_to_uv_deriv, bspline_curve2d_copy,
    bspline_curve2d_write,   bspline_curve2d_read,          bspline_curve2d_debug};

}  // namespace

// Rational input is three doubles a point, with u and v already multiplied by the weight, since
// evaluation divides by it. Polynomial input is two doubles a point. The caller keeps its points
// array.
extern "C" KtBSplineCurve2d *KvBSplineCurve2dCreate(KtInt32 rational, KtNat32 n, KtNat32 order, const KtDouble *knots,
                                                    const KtDouble *points) noexcept {
  if (!knots || !points || !kv_pt_orders_fit(n, order)) return nullptr;  // the counts must fit the record
  KtBSplineCurve2d *c = allocate();
  if (!c) return nullptr;
  c->rational = rational != 0;
  c->n = KtNat16(n);
  c->order = KtNat16(order);
  c->knots = KvCopyKnotVector(n + order, knots);
  c->points = static_cast<KtDouble *>(KiAllocate(3 * size_t{n} * sizeof(KtDouble)));
  if (!c->knots || !c->points) {
    KvBSplineCurve2dDestroy(c);
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    // For i = 2, polynomial input is read from points[4] and points[5] and stored at 6 and 7, with
    // 1.0 at 8.
    const KtDouble *p = points + (rational ? 3 : 2) * i;
    c->points[3 * i] = p[0];
    c->points[3 * i + 1] = p[1];
    c->points[3 * i + 2] = rational ? p[2] : 1.0;
  }
  return c;
}

extern "C" KtStatus KvBSplineCurve2dDestroy(KtBSplineCurve2d *curve) noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!curve || !ctx || !ctx->curves.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The arrays go first, because their pointers live in the record being returned to the list.
  KiDeallocate(curve->knots);
  KiDeallocate(curve->points);
  return KiFreeListDeallocate(ctx->curves.list, curve);
}

extern "C" KtSurfaceCurveClass *KvBSplineCurve2dClass() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  return ctx ? ctx->curves.curve_class : nullptr;
}

extern "C" const KtCurve2dFuncs *KvBSplineCurve2dFuncs() noexcept { return &kFuncs; }

KtStatus KvThreadInitialiseBSplineCurve2d(KvPtCurveArea &a) noexcept {
  a.basis = static_cast<KtDouble *>(KiAllocate(kKvPtScratchStart * sizeof(KtDouble)));
  a.lower = static_cast<KtDouble *>(KiAllocate(kKvPtScratchStart * sizeof(KtDouble)));
  // Capacity is set only when both arrays exist; otherwise the terminate call below frees
  // whichever one was obtained.
  a.capacity = a.basis && a.lower ? kKvPtScratchStart : 0;
  if (a.capacity) return KI_STATUS_OK;
  KvThreadTerminateBSplineCurve2d(a);
  return KI_STATUS_NO_MEMORY;
}

// Leaves the area empty but usable: with capacity 0 the next evaluation allocates through grow.
void KvThreadTerminateBSplineCurve2d(KvPtCurveArea &a) noexcept {
  KiDeallocate(a.basis);
  KiDeallocate(a.lower);
  a.basis = a.lower = nullptr;
  a.capacity = 0;
}

KtStatus KvInitialiseBSplineCurve2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  // A list already in place means the curve kind is started, so a second start is refused before
  // it could overwrite the list and class.
  if (!ctx || ctx->curves.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtCurveArea &a = ctx->curves;
  if (KtStatus s = kv_pt_curve_kind_start(KI_FREE_LIST_PATCH_BSPLINE_CURVE2D, sizeof(KtBSplineCurve2d), "kv:bspline2d",
                                          KI_KVA_TAG_BSPLINE_CURVE2D, kFuncs, &a.list, &a.curve_class);
      KI_FAILED(s))
    return s;
  if (KvThreadInitialiseBSplineCurve2d(a) == KI_STATUS_OK) return KI_STATUS_OK;
  // Without scratch the list and class just made are taken down again. The status of that stop is
  // dropped, and the caller sees the memory failure.
  KtStatus s;
  kv_pt_curve_kind_stop(&a.list, &a.curve_class, &s);
  return KI_STATUS_NO_MEMORY;
}

KtStatus KvTerminateBSplineCurve2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!ctx || !ctx->curves.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s;
  kv_pt_curve_kind_stop(&ctx->curves.list, &ctx->curves.curve_class, &s);
  // Scratch is freed whatever status the stop gave, and that status is still returned.
  KvThreadTerminateBSplineCurve2d(ctx->curves);
  return s;
}

// Only the record list is purged; the scratch arrays and the curve class stay.
KtStatus KvPurgeBSplineCurve2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!ctx || !ctx->curves.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(ctx->curves.list);
}
