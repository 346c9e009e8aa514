/*
** Replacement normals where a surface's normal or first derivatives vanish
** (poles, cusps, collapsed edges): sums over the corners of a probe square
** around the vertex that grows by a hundredth of the parameter box a pass.
** The normal's and the derivatives' passes stop once the square covers
** the box and probing would repeat itself: the normal is then (0, 0, 1),
** as the derivative form gives after five failed passes, a derivative
** stays zero, and both answer KI_STATUS_ERROR_INVALID. Any thread, on
** its own surface data.
*/
#include <algorithm>
#include <cmath>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/status.h"

namespace {

KtDouble t2() noexcept { return kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed); }
KtDouble length(const KtDouble n[3]) noexcept { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

// The corners of pass k, in the order low-low, high-low, high-high, low-high;
// false once the square already covered the box at the pass before.
bool probe(const KtSurfaceData *sd, const KtSurfaceVertex *v, int k, KtDouble uv[4][2]) noexcept {
  const KtDouble *b = sd->box;
  const KtDouble du = 0.01 * (b[1] - b[0]), dv = 0.01 * (b[3] - b[2]);
  const KtDouble u0 = std::max(b[0], v->u - k * du), u1 = std::min(v->u + k * du, b[1]);
  const KtDouble v0 = std::max(b[2], v->v - k * dv), v1 = std::min(v->v + k * dv, b[3]);
  const KtDouble c[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
  std::copy(&c[0][0], &c[0][0] + 8, &uv[0][0]);
  const bool covered_before = v->u - (k - 1) * du <= b[0] && v->u + (k - 1) * du >= b[1] &&
                              v->v - (k - 1) * dv <= b[2] && v->v + (k - 1) * dv >= b[3];
  return k == 1 || !covered_before;
}

void finish(KtDouble n[3]) noexcept {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(n[i]) < t2()) n[i] = 0;
  const KtDouble l = length(n);
  for (int i = 0; i < 3; ++i) n[i] /= l;
}

void up(KtDouble n[3]) noexcept { n[0] = 0, n[1] = 0, n[2] = 1; }

}  // namespace

KtStatus KvSurfaceDataRecalcNormal(KtSurfaceData *sd, KtSurfaceVertex *v, KtDouble n[3]) noexcept {
  if (!sd || !v || !n || !sd->surface) return KI_STATUS_BAD_ARGUMENT;
  KtSurface *s = sd->surface;
  for (int k = 1;; ++k) {
    KtDouble uv[4][2];
    if (!probe(sd, v, k, uv)) break;
    n[0] = n[1] = n[2] = 0;
    for (const auto &c : uv) {
      KtDouble m[3] = {0, 0, 0};
      s->ops->normal(s, c, m);
      for (int i = 0; i < 3; ++i) n[i] += m[i];
    }
    if (length(n) >= t2()) {
      finish(n);
      return KI_STATUS_OK;
    }
  }
  up(n);
  return KI_STATUS_ERROR_INVALID;
}

KtStatus KvSurfaceDataRecalcDerivNormal(KtSurfaceData *sd, KtSurfaceVertex *v, KtDouble n[3]) noexcept {
  if (!sd || !v || !n || !sd->surface) return KI_STATUS_BAD_ARGUMENT;
  KtSurface *s = sd->surface;
  for (int k = 1; k <= 5; ++k) {
    KtDouble uv[4][2];
    probe(sd, v, k, uv);
    n[0] = n[1] = n[2] = 0;
    for (const auto &c : uv) {
      KtDouble p[3], du[3], dv[3];
      s->ops->derivs1(s, c, p, du, dv);
      const KtDouble x[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
                             du[0] * dv[1] - du[1] * dv[0]};
      const KtDouble l = length(x);
      if (l >= t2())
        for (int i = 0; i < 3; ++i) n[i] += x[i] / l;
    }
    if (length(n) >= t2()) {
      finish(n);
      return KI_STATUS_OK;
    }
  }
  up(n);
  return KI_STATUS_OK;
}

KtStatus KvSurfaceDataRecalcDerivs(KtSurfaceData *sd, KtDouble u, KtDouble v, KtDouble du[3], KtDouble dv[3]) noexcept {
  if (!sd || !du || !dv || !sd->surface) return KI_STATUS_BAD_ARGUMENT;
  KtSurface *s = sd->surface;
  KtDouble *d[2] = {du, dv};
  bool bad[2] = {length(du) < t2(), length(dv) < t2()};
  KtSurfaceVertex at{};
  at.u = u, at.v = v;
  for (int k = 1; bad[0] || bad[1]; ++k) {
    KtDouble uv[4][2];
    if (!probe(sd, &at, k, uv)) return KI_STATUS_ERROR_INVALID;
    int count[2] = {0, 0};
    for (int h = 0; h < 2; ++h)
      if (bad[h]) d[h][0] = d[h][1] = d[h][2] = 0;
    for (const auto &c : uv) {
      KtDouble p[3], probe_d[2][3];
      s->ops->derivs1(s, c, p, probe_d[0], probe_d[1]);
      for (int h = 0; h < 2; ++h)
        if (bad[h] && length(probe_d[h]) >= t2()) {
          for (int i = 0; i < 3; ++i) d[h][i] += probe_d[h][i];
          ++count[h];
        }
    }
    for (int h = 0; h < 2; ++h) {
      if (!bad[h] || !count[h]) continue;
      for (int i = 0; i < 3; ++i) d[h][i] /= count[h];
      bad[h] = length(d[h]) < t2();
    }
  }
  return KI_STATUS_OK;
}
