/*
** Piece-wise lines in a patch's (u, v) plane, the surface-curve class
** "kv:piecewise-line2d" and its one constant function table, the
** object-stream form, and the tangent-discontinuity filter every trimming
** curve kind uses. The faceter walks trims along increasing parameters,
** so the segment search scans forward from the thread's last segment
** (linear over a walk) and the segment's slope is cached; the cache is
** keyed by (address, serial). A parameter before the first or past the
** last breakpoint takes the end segment, extended: no read past the
** arrays. Curves are read-only once made.
*/
#include <cmath>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

KtPieceWiseLine2d *as_line(void *c) noexcept { return static_cast<KtPieceWiseLine2d *>(c); }

bool increasing(KtInt32 n, const KtDouble *t) noexcept {
  for (KtInt32 i = 1; i < n; ++i)
    if (!(t[i] > t[i - 1])) return false;  // equal or NaN: a segment of no length
  return true;
}

// Segment of t (from the thread's cache when it walks forward) and its slope.
KtInt32 evaluate_deriv(KvPtLineArea &a, const KtPieceWiseLine2d *c, KtDouble t, KtDouble slope[2]) noexcept {
  const KtInt32 last = c->npoints - 2;
  KtInt32 k = 0;
  if (a.last == c && a.last_serial == c->serial && t >= a.last_t) {
    k = a.segment;
  } else {
    a.last = c;
    a.last_serial = c->serial;
    a.slope_segment = -1;
  }
  a.last_t = t;
  const KtDouble *p = c->params;
  if (!kv_pt_knot_equal(t, p[k]) && t > p[k])
    while (k < last && !kv_pt_knot_equal(t, p[k + 1]) && !(p[k + 1] > t)) ++k;  // past the end: the last segment
  a.segment = k;
  if (a.slope_segment != k) {
    const KtDouble h = p[k + 1] - p[k];  // > 0: made or read strictly increasing
    a.slope[0] = (c->uv[2 * k + 2] - c->uv[2 * k]) / h;
    a.slope[1] = (c->uv[2 * k + 3] - c->uv[2 * k + 1]) / h;
    a.slope_segment = k;
  }
  slope[0] = a.slope[0];
  slope[1] = a.slope[1];
  return k;
}

KtStatus pwl_deriv(void *curve, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  KtPatchContext *ctx = kv_pt_context();
  const KtPieceWiseLine2d *c = curve ? as_line(curve) : nullptr;
  if (!ctx || !c || !uv) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble s[2];
  const KtInt32 k = evaluate_deriv(ctx->lines, c, t, s);
  const KtDouble dt = t - c->params[k];
  uv[0] = c->uv[2 * k] + dt * s[0];
  uv[1] = c->uv[2 * k + 1] + dt * s[1];
  if (duv) duv[0] = s[0], duv[1] = s[1];
  return KI_STATUS_OK;
}

KtStatus pwl_point(void *curve, KtDouble t, KtDouble uv[2]) noexcept { return pwl_deriv(curve, t, uv, nullptr); }

KtStatus pwl_destroy(void *curve) noexcept { return KvPieceWiseLine2dDestroy(as_line(curve)); }

void *pwl_copy(void *) noexcept { return nullptr; }  // no copy is made

KtStatus pwl_write(void *curve, void *stream) noexcept {
  const KtPieceWiseLine2d *c = curve ? as_line(curve) : nullptr;
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 n = KtNat32(c->npoints);
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &n, stream);
  s |= kv_pt_write_doubles(stream, n, c->params);
  return s | kv_pt_write_doubles(stream, 2 * size_t{n}, c->uv);
}

KtPieceWiseLine2d *allocate() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  auto *c = ctx && ctx->lines.list ? static_cast<KtPieceWiseLine2d *>(KiFreeListAllocate(ctx->lines.list)) : nullptr;
  if (c) {
    std::memset(c, 0, sizeof *c);
    c->serial = kv_pt_next_serial();
  }
  return c;
}

// The count word, then both arrays through the checked adoption; null when any part is refused.
void *pwl_read(void *stream) noexcept {
  KtNat32 n = 0;
  if (KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &n, stream) != KI_STATUS_OK || n < 2 || n > 0x7FFFFFFFu)
    return nullptr;
  KtPieceWiseLine2d *c = allocate();
  if (!c) return nullptr;
  KtStatus s = kv_pt_read_doubles(stream, n, true, &c->params);
  if (!s) s = kv_pt_read_doubles(stream, 2 * size_t{n}, false, &c->uv);
  c->npoints = KtInt32(n);
  if (s || !increasing(c->npoints, c->params)) {
    KvPieceWiseLine2dDestroy(c);
    return nullptr;
  }
  return c;
}

KtStatus pwl_debug(void *curve) noexcept {
  const KtPieceWiseLine2d *c = curve ? as_line(curve) : nullptr;
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgLine, KI_MODULE_PATCH);
  KiDiagnosticGenericPtr(c);
  KiDiagnosticInt32(c->npoints);
  KiDiagnosticEnd();
  for (KtInt32 i = 0; i < c->npoints; ++i) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgLinePoint, KI_MODULE_PATCH);
    KiDiagnosticDouble(c->params[i]);
    KiDiagnosticDouble(c->uv[2 * i]);
    KiDiagnosticDouble(c->uv[2 * i + 1]);
    KiDiagnosticEnd();
  }
  return KI_STATUS_OK;
}

constexpr KtCurve2dFuncs kFuncs = {pwl_destroy, pwl_point, pwl_deriv, pwl_copy, pwl_write, pwl_read, pwl_debug};

// 1 when the tangent turns between t1 and t2 (or vanishes on either side).
int check_deriv_discontinuity(decltype(KtCurve2dFuncs::deriv) deriv, void *curve, KtDouble t1, KtDouble t2) noexcept {
  KtDouble p[2], d1[2] = {}, d2[2] = {};
  deriv(curve, t1, p, d1);
  const KtDouble l1 = std::hypot(d1[0], d1[1]);
  if (l1 < 1e-10) return 1;
  deriv(curve, t2, p, d2);
  const KtDouble l2 = std::hypot(d2[0], d2[1]);
  if (l2 < 1e-10) return 1;
  return std::fabs((d1[0] * d2[0] + d1[1] * d2[1]) / (l1 * l2) - 1) >= 0.001;
}

}  // namespace

extern "C" void KvCheckCurve2dDiscontinuities(void *curve, const KtCurve2dFuncs *funcs, KtDouble a, KtDouble b,
                                              KtNat32 *count, KtDouble *values) noexcept {
  if (!count || !*count || !values || !funcs || !funcs->deriv) return;
  const KtDouble lo = a < b ? a : b, hi = a < b ? b : a;
  const KtNat32 n = *count;
  KtNat32 kept = 0;
  KtDouble prev = lo;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble c = values[i], next = i + 1 < n ? values[i + 1] : hi;
    if (check_deriv_discontinuity(funcs->deriv, curve, c - (c - prev) * 0.01, c + (next - c) * 0.01))
      values[kept++] = c;
    prev = c;
  }
  *count = kept;
}

extern "C" KtPieceWiseLine2d *KvPieceWiseLine2dCreate(KtInt32 npoints, const KtDouble *params,
                                                      const KtDouble *uv) noexcept {
  if (npoints < 2 || !params || !uv || !increasing(npoints, params)) return nullptr;
  KtPieceWiseLine2d *c = allocate();
  if (!c) return nullptr;
  const size_t n = size_t(npoints);
  c->npoints = npoints;
  c->params = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  c->uv = static_cast<KtDouble *>(KiAllocate(2 * n * sizeof(KtDouble)));
  if (!c->params || !c->uv) {
    KvPieceWiseLine2dDestroy(c);
    return nullptr;
  }
  std::memcpy(c->params, params, n * sizeof(KtDouble));
  std::memcpy(c->uv, uv, 2 * n * sizeof(KtDouble));
  return c;
}

extern "C" KtStatus KvPieceWiseLine2dDestroy(KtPieceWiseLine2d *curve) noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!curve || !ctx || !ctx->lines.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDeallocate(curve->params);
  KiDeallocate(curve->uv);
  if (ctx->lines.last == curve) ctx->lines.last = nullptr;
  return KiFreeListDeallocate(ctx->lines.list, curve);
}

extern "C" KtSurfaceCurveClass *KvPieceWiseLine2dClass() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  return ctx ? ctx->lines.curve_class : nullptr;
}

extern "C" const KtCurve2dFuncs *KvPieceWiseLine2dFuncs() noexcept { return &kFuncs; }

KtStatus KvInitialisePieceWiseLine2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!ctx || ctx->lines.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtLineArea &a = ctx->lines;
  if (KtStatus s = kv_pt_curve_kind_start(KI_FREE_LIST_PATCH_PIECEWISE_LINE, sizeof(KtPieceWiseLine2d),
                                          "kv:piecewise-line2d", KI_KVA_TAG_PIECEWISE_LINE2D, kFuncs, &a.list, &a.curve_class);
      KI_FAILED(s))
    return s;
  a.last = nullptr;
  a.slope_segment = -1;
  return KI_STATUS_OK;
}

KtStatus KvTerminatePieceWiseLine2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!ctx || !ctx->lines.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s;
  kv_pt_curve_kind_stop(&ctx->lines.list, &ctx->lines.curve_class, &s);
  ctx->lines.last = nullptr;
  return s;
}

KtStatus KvPurgePieceWiseLine2d() noexcept {
  KtPatchContext *ctx = kv_pt_context();
  if (!ctx || !ctx->lines.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(ctx->lines.list);
}
