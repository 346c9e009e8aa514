/*
** The view-dependent measures of one faceting run, on its KtFacetView:
** projection of world points, the squared screen offset between two
** projected points that the flatness tests compare against, and the
** facing of a normal towards the eye.
**
** Offsets are computed in double from the projected floats. A point at or
** below the near limit (w = 0 included, in any view) has no place on the
** screen: an offset to it always exceeds the tolerance, so the quad is
** refined rather than measured with inf or NaN. The far-off-screen weight
** n(c) stays a double, so no count wraps and no division by zero arises.
** Any thread may call these on the view record its run owns.
*/
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "ki/status.h"

namespace {

// A coordinate's weight: 1 plus how many screens it lies beyond the origin.
KtDouble screens(KtDouble c) noexcept { return c >= 0 ? std::floor(c) + 1 : std::floor(-c) + 2; }

bool in_front(const KtFacetView &view, const KtFloat p[4]) noexcept {
  return p[3] > view.near_limit && p[3] != 0 && std::isfinite(p[3]);
}

KtDouble size_of(const KtFacetView &view, int axis) noexcept {
  return axis == 0 ? view.x_size : axis == 1 ? view.y_size : view.depth_scale;
}

}  // namespace

KtInt32 KvFacetViewProjectPoint(const KtFacetView *view, const KtDouble point[3], KtFloat out[4]) noexcept {
  if (!view || !point || !out) return 0;
  const KtDouble(&m)[4][4] = view->matrix;
  for (int i = 0; i < 4; ++i)
    out[i] = KtFloat(point[0] * m[0][i] + point[1] * m[1][i] + point[2] * m[2][i] + m[3][i]);
  return in_front(*view, out) ? 1 : 0;
}

KtInt32 KvCheckViewOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4], KtDouble tolerance) noexcept {
  if (!view || !a || !b) return 0;
  if (!in_front(*view, a) || !in_front(*view, b)) return 1;
  const bool inside = (view->flags & KV_FA_VIEW_CLASS) == KV_FA_VIEW_INSIDE;
  KtDouble sum = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const KtDouble ca = KtDouble(a[axis]) / a[3], cb = KtDouble(b[axis]) / b[3];
    const KtDouble step = (cb - ca) * size_of(*view, axis);
    KtDouble d = step * step;
    if (!inside) {
      const KtDouble k = std::fmin(screens(ca), screens(cb));
      d /= k * k;
    }
    sum += d;
    if (!(sum <= tolerance)) return 1;  // NaN from a non-finite coordinate refines too
  }
  return 0;
}

KtDouble KvCalculateOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4]) noexcept {
  if (!view || !a || !b) return 0;
  if (!in_front(*view, a) || !in_front(*view, b)) return HUGE_VAL;
  KtDouble sum = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const KtDouble size = size_of(*view, axis);
    const KtDouble pa = KtDouble(a[axis]) / a[3] * size, pb = KtDouble(b[axis]) / b[3] * size;
    const KtDouble k = size > 0 ? std::floor(std::fmin(std::fabs(pa), std::fabs(pb)) / size) + 1 : 1;
    sum += (pb - pa) * (pb - pa) / (k * k);
  }
  return sum;
}

void KvFacetViewSetDepthScale(KtFacetView *view) noexcept {
  if (view) view->depth_scale = (view->x_size + view->y_size) * 0.5;
}

KtStatus KvFacetViewClean(KtFacetView *view) noexcept {
  if (view) {
    view->depth_scale = -1.0;
    view->transforms = nullptr;
  }
  return KI_STATUS_OK;
}

KtInt32 KvVisibilityComponent(KtFacetView *view, const KtDouble point[3], const KtDouble normal[3],
                              KtDouble *cosine) noexcept {
  if (!view || !point || !normal) return 0;
  if (view->perspective) {
    KtDouble d[3], length = 0;
    for (int i = 0; i < 3; ++i) {
      d[i] = point[i] - view->eye[i];
      length += d[i] * d[i];
    }
    length = std::sqrt(length);
    if (length > 0)  // a point at the eye keeps the last direction
      for (int i = 0; i < 3; ++i) view->direction[i] = KtFloat(d[i] / length);
  }
  KtDouble s = 0;
  for (int i = 0; i < 3; ++i) s += view->direction[i] * normal[i];
  if (cosine) *cosine = s;
  const KtDouble t3 = kv_fa_get_precision_tols()->tol[2].load(std::memory_order_relaxed);
  return s > t3 ? 1 : s < -t3 ? 2 : 3;
}

KtInt32 KvClassifyPointVisibility(KtFacetView *view, const KtDouble point[3], const KtDouble normal[3]) noexcept {
  return KvVisibilityComponent(view, point, normal, nullptr);
}
