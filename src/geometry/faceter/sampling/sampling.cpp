/*
** Sampling inside a quad: a small grid of samples at fixed irregular
** fractions of the quad (the facet data's table: u from the first eight,
** v from the last eight), so features between the corners and edge
** mid-points are not missed. The convergence tests ask whether the
** bilinear quad stays within flatness and surface deviation of the
** surface there, and whether the normals (or, for planar surfaces and
** surfaces that ask for it, the tangents) stay within the normal
** deviation; the quad's box takes in the sample points.
**
** Limits: at most sixteen samples are reported as points (the callers'
** buffers), and the scales average over those; an n of 0 has no samples
** and passes. Runs on the thread faceting the surface data.
*/
#include <algorithm>
#include <cmath>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/transform_calls.h"

namespace {

constexpr int kMaxPoints = 16;

KtDouble t1() noexcept { return kv_fa_get_precision_tols()->tol[0].load(std::memory_order_relaxed); }
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Grid {
  int n = 0;
  const KtDouble *fractions = nullptr;
  KtDouble u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  KtDouble u(int i) const noexcept { return u0 + (u1 - u0) * fractions[i]; }
  KtDouble v(int j) const noexcept { return v0 + (v1 - v0) * fractions[8 + j]; }
};

Grid grid_of(const KtSurfaceData *sd, KtSurfaceVertex *const c[4]) noexcept {
  Grid g;
  const KtFacetData &fd = sd->root->facet_data;
  if (!fd.fractions) return g;
  g.n = std::min<int>(fd.sampling[0][0], 8);
  g.fractions = fd.fractions;
  if (c) g.u0 = c[0]->u, g.u1 = c[2]->u, g.v0 = c[0]->v, g.v1 = c[2]->v;
  else g.u0 = sd->box[0], g.u1 = sd->box[1], g.v0 = sd->box[2], g.v1 = sd->box[3];
  return g;
}

void map_point(const KtSurfaceData *sd, KtDouble p[3]) noexcept {
  if (KtTransform t = sd->root->transform)
    if (auto map = KvCallFetch<kv_transform_call::DoublePoint>()) {
      KtDouble q[3];
      map(q, p, t);
      std::copy(q, q + 3, p);
    }
}
void map_vector(const KtSurfaceData *sd, KtDouble d[3]) noexcept {
  if (std::sqrt(dot(d, d)) < t1()) d[0] = d[1] = d[2] = 0;
  if (KtTransform t = sd->root->transform)
    if (auto map = KvCallFetch<kv_transform_call::DoubleVector>()) {
      KtDouble q[3];
      map(q, d, t);
      std::copy(q, q + 3, d);
    }
}

void point_at(KtSurfaceData *sd, KtDouble u, KtDouble v, KtDouble p[3]) noexcept {
  KtSurface *s = sd->surface;
  const KtDouble uv[2] = {u, v};
  KtDouble du[3], dv[3];
  if (s->flags & KI_SURFACE_HAS_POINT) s->ops->point(s, uv, p);
  else s->ops->derivs1(s, uv, p, du, dv);
  map_point(sd, p);
}

// 1 when the angle between a and b is too large.
bool check_angle(const KtDouble a[3], const KtDouble b[3], bool unit, KtDouble tolerance) noexcept {
  const KtDouble l = unit ? 1.0 : std::sqrt(dot(a, a) * dot(b, b));
  if (!(l > t1())) return false;
  return std::fabs(dot(a, b) / l - 1) >= tolerance;
}

}  // namespace

KtInt32 KvCalcSamplePoints(KtSurfaceData *sd, KtSurfaceVertex *const c[4], KtDouble points[][3]) noexcept {
  if (!sd || !sd->root || !c || !points) return 0;
  const Grid g = grid_of(sd, c);
  int k = 0;
  for (int i = 0; i < g.n && k < kMaxPoints; ++i)
    for (int j = 0; j < g.n && k < kMaxPoints; ++j) point_at(sd, g.u(i), g.v(j), points[k++]);
  return k;
}

void KvCalcSamplePointsUVScales(KtSurfaceData *sd, KtDouble *su, KtDouble *sv) noexcept {
  if (su) *su = 0;
  if (sv) *sv = 0;
  if (!sd || !sd->root || !su || !sv || !(sd->surface->flags & KI_SURFACE_HAS_DERIVS1)) return;
  const Grid g = grid_of(sd, nullptr);
  if (!g.n) return;  // no samples: unscaled
  KtSurface *s = sd->surface;
  // The mean over the samples reported as points: 2 n of them is the mean only for n = 2.
  int k = 0;
  for (int i = 0; i < g.n && k < kMaxPoints; ++i)
    for (int j = 0; j < g.n && k < kMaxPoints; ++j, ++k) {
      const KtDouble uv[2] = {g.u(i), g.v(j)};
      KtDouble p[3], du[3], dv[3];
      s->ops->derivs1(s, uv, p, du, dv);
      const KtDouble lu = std::sqrt(dot(du, du)), lv = std::sqrt(dot(dv, dv));
      *su += lu < t1() ? 0 : lu;
      *sv += lv < t1() ? 0 : lv;
    }
  *su /= k;
  *sv /= k;
}

KtInt32 KvRandomSurfaceConvergence(KtSurfaceData *sd, KtSurfaceVertex *const c[4], KtNat32 flags) noexcept {
  if (!sd || !sd->root || !c || !sd->root->refinement) return 1;
  KtSurfaceData *R = sd->root;
  const KtUseableFacetRefinement *F = R->refinement;
  const Grid g = grid_of(sd, c);
  KtSurface *s = sd->surface;
  const KtNat32 sf = s->flags;
  const bool planar = sf & KI_SURF_FLAG_PLANAR, tangents = planar || (sf & KI_SURFACE_HAS_DERIVS1);
  const KtFacetView *view = kv_fa_sd_view(sd);
  // Corner derivatives, evaluated once when the output did not keep them.
  KtDouble cdu[4][3], cdv[4][3];
  bool corner_derivs = false;
  const auto corner_derivatives = [&] {
    for (int k = 0; k < 4; ++k) {
      if (R->facet_data.flags & KV_FA_NEEDS_DERIVATIVES) {
        std::copy(c[k]->du, c[k]->du + 3, cdu[k]);
        std::copy(c[k]->dv, c[k]->dv + 3, cdv[k]);
        continue;
      }
      const KtDouble uv[2] = {c[k]->u, c[k]->v};
      KtDouble p[3];
      s->ops->derivs1(s, uv, p, cdu[k], cdv[k]);
      map_vector(sd, cdu[k]);
      map_vector(sd, cdv[k]);
    }
    corner_derivs = true;
  };
  for (int i = 0; i < g.n; ++i)
    for (int j = 0; j < g.n; ++j) {
      const KtDouble u = g.u(i), v = g.v(j);
      if (flags & (KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SURF_DEV)) {
        const KtDouble du = g.u1 - g.u0, dv = g.v1 - g.v0;
        if (du == 0 || dv == 0) return 1;
        KtDouble b[3], p[3];
        for (int k = 0; k < 3; ++k) {
          const KtDouble bottom = ((u - g.u0) * c[1]->point[k] + (g.u1 - u) * c[0]->point[k]) / du;
          const KtDouble top = ((u - g.u0) * c[2]->point[k] + (g.u1 - u) * c[3]->point[k]) / du;
          b[k] = ((v - g.v0) * top + (g.v1 - v) * bottom) / dv;
        }
        point_at(sd, u, v, p);
        if ((flags & KV_FA_IN_USE_FLATNESS) && view) {
          KtFloat pb[4], ps[4];
          KvFacetViewProjectPoint(view, b, pb);
          KvFacetViewProjectPoint(view, p, ps);
          if (KvCalculateOffset(view, pb, ps) > F->r.flatness) return 0;
        }
        if (flags & KV_FA_IN_USE_SURF_DEV) {
          const KtDouble d[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
          if (dot(d, d) > F->r.surf_dev) return 0;
        }
      }
      if (!(flags & KV_FA_IN_USE_NORM_DEV)) continue;
      const KtDouble uv[2] = {u, v};
      if (!planar) {
        KtSurfaceVertex x{};
        x.u = u, x.v = v;
        KtDouble n[3], p[3], du[3], dv[3];
        if (sf & KI_SURFACE_HAS_NORMAL) {
          s->ops->normal(s, uv, n);
          if (std::sqrt(dot(n, n)) < t1()) KvSurfaceDataRecalcNormal(sd, &x, n);
          if (kv_sf_normal_sign(sf, false) < 0)  // as the corners' evaluation orients them
            for (KtDouble &e : n) e = -e;
        } else {
          s->ops->derivs1(s, uv, p, du, dv);
          for (KtDouble *d : {du, dv})
            if (std::sqrt(dot(d, d)) < t1()) d[0] = d[1] = d[2] = 0;
          n[0] = du[1] * dv[2] - du[2] * dv[1];
          n[1] = du[2] * dv[0] - du[0] * dv[2];
          n[2] = du[0] * dv[1] - du[1] * dv[0];
          const KtDouble l = std::sqrt(dot(n, n));
          if (l < t1()) KvSurfaceDataRecalcDerivNormal(sd, &x, n);
          else for (KtDouble &e : n) e /= l;
          if (kv_sf_normal_sign(sf, true) < 0)
            for (KtDouble &e : n) e = -e;
        }
        if (KtTransform t = R->transform)
          if (auto map = KvCallFetch<kv_transform_call::DoubleNormal>()) {
            KtDouble q[3], at[3];
            if (sf & KI_SURFACE_HAS_POINT) s->ops->point(s, uv, at);
            else s->ops->derivs1(s, uv, at, du, dv);
            map(q, at, n, t);
            std::copy(q, q + 3, n);
          }
        for (int k = 0; k < 4; ++k)
          if (check_angle(c[k]->normal, n, true, F->r.norm_dev)) return 0;
        if (!tangents) continue;
      }
      KtDouble p[3], du[3], dv[3];
      s->ops->derivs1(s, uv, p, du, dv);
      map_vector(sd, du);
      map_vector(sd, dv);
      if (!corner_derivs) corner_derivatives();
      for (int k = 0; k < 4; ++k)
        if (check_angle(cdu[k], du, false, F->r.norm_dev) || check_angle(cdv[k], dv, false, F->r.norm_dev)) return 0;
    }
  return 1;
}
