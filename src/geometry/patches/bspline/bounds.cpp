/*
** Bounds of a B-spline patch over a parameter box whose edges lie on the
** eighths of each direction's range. The patch is refined once at the
** seven interior breakpoints in u and in v; the box's bounds are the hull
** of the refined control points between its breakpoints. The refined
** record is cached per thread, keyed by (address, serial), so many boxes
** of one patch refine it once and a new patch at a freed address never
** gets the old bounds.
*/
#include <cmath>

#include "geometry/patches/patches_private.h"
#include "ki/memory.h"

namespace {

void drop_cache(KvPtBSplineArea &a) noexcept {
  if (a.refined) {
    kv_pt_bspline_release(a.refined);
    KiFreeListDeallocate(a.list, a.refined);
  }
  a.refined = nullptr;
  a.cached = nullptr;
  a.cached_serial = 0;
}

// Nine breakpoints over the parameter range by repeated halving.
void breakpoints(const KtDouble *knots, KtNat32 n, KtNat32 k, KtDouble out[kKvPtBreaks]) noexcept {
  out[0] = knots[k - 1];
  out[8] = knots[n];
  for (int step = 4; step >= 1; step /= 2)
    for (int i = step; i < 8; i += 2 * step) out[i] = 0.5 * (out[i - step] + out[i + step]);
}

KtStatus refine(KvPtBSplineArea &a, const KtBSplinePatch *p) noexcept {
  drop_cache(a);
  KtBSplinePatch *temp = KvBSplinePatchAllocate();
  a.refined = KvBSplinePatchAllocate();
  if (!temp || !a.refined) {
    if (temp) KiFreeListDeallocate(a.list, temp);
    drop_cache(a);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  breakpoints(p->u_knots, p->patch.nu, p->u_order, a.u_break);
  breakpoints(p->v_knots, p->patch.nv, p->v_order, a.v_break);
  KtStatus s = KvBSplinePatchMultipleRefine(p, temp, a.u_index + 1, a.u_break + 1, 7, 1);
  if (s == KI_STATUS_OK) s = KvBSplinePatchMultipleRefine(temp, a.refined, a.v_index + 1, a.v_break + 1, 7, 0);
  kv_pt_bspline_release(temp);
  KiFreeListDeallocate(a.list, temp);
  if (s != KI_STATUS_OK) {
    drop_cache(a);
    return s;
  }
  a.u_index[0] = a.v_index[0] = 0;
  a.u_index[8] = a.refined->patch.nu - 1;
  a.v_index[8] = a.refined->patch.nv - 1;
  a.cached = p;
  a.cached_serial = p->patch.serial;
  return KI_STATUS_OK;
}

// The breakpoint a box edge lies on, searched from the bottom or the top; -1 for none.
int match(const KtDouble b[kKvPtBreaks], KtDouble x, bool from_top) noexcept {
  constexpr KtDouble kMargin = 1e-10;
  int i = -1;
  if (from_top) {
    for (int c = kKvPtBreaks - 1; c >= 0; --c)
      if (b[c] <= x + kMargin) {
        i = c;
        break;
      }
  } else {
    for (int c = 0; c < kKvPtBreaks; ++c)
      if (b[c] >= x - kMargin) {
        i = c;
        break;
      }
  }
  return i >= 0 && kv_pt_knot_equal(b[i], x) ? i : -1;
}

}  // namespace

KtStatus kv_pt_bsplp_bounds(void *data, const KtDouble box[4], KtBounds *bounds) noexcept {
  auto *p = static_cast<const KtBSplinePatch *>(data);
  KtPatchContext *c = kv_pt_context();
  if (!c || !p || !box || !bounds) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBSplineArea &a = c->bspline;
  if (a.cached != p || a.cached_serial != p->patch.serial || !a.refined)
    if (KtStatus s = refine(a, p); s != KI_STATUS_OK) return s;
  const int u0 = match(a.u_break, box[0], false), u1 = match(a.u_break, box[1], true);
  const int v0 = match(a.v_break, box[2], false), v1 = match(a.v_break, box[3], true);
  if (u0 < 0 || u1 < 0 || v0 < 0 || v1 < 0) return KI_STATUS_FAIL;
  const KtPatch &r = a.refined->patch;
  const bool rational = r.flags & KI_PATCH_RATIONAL;
  // The hull of the refined points in the box's index window.
  const KtInt32 i0 = a.u_index[u0], i1 = a.u_index[u1], j0 = a.v_index[v0], j1 = a.v_index[v1];
  if (i1 < i0 || j1 < j0) return KI_STATUS_FAIL;
  kv_pt_window_bound(rational, r.points, r.nu, static_cast<KtNat32>(i0), static_cast<KtNat32>(i1 - i0 + 1),
                     static_cast<KtNat32>(j0), static_cast<KtNat32>(j1 - j0 + 1), bounds);
  return KI_STATUS_OK;
}
