/*
** Convergence samples of a cell: n x n samples (the face output's
** sampling count, 0 to 8) at the fixed fractions of the cell's rectangle,
** u fractions from entry 0 and v fractions from entry 8. Positions and
** scales are taken over the first min(n * n, 16) samples in row order,
** the most a caller's buffer of 16 points holds; for the default n = 2
** that is every sample. Reads only the surface data; no state.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_sampling.h"
#include "ki/transform_calls.h"

namespace {

constexpr KtNat32 kPlanar = KI_SURF_FLAG_PLANAR;
constexpr KtNat32 kClassNormals = KI_SURFACE_HAS_NORMAL;
constexpr KtNat32 kTangents = KI_SURFACE_HAS_DERIVS1;

KtDouble p1() noexcept { return kv_fa_precision(1); }
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const KtDouble a[3]) noexcept { return std::sqrt(dot(a, a)); }
// Clears a vector shorter than the p1 tolerance, so that its direction, which would be mostly
// rounding, is left out: check_angle passes a pair whose product of lengths is 0.
void zero_if_short(KtDouble d[3]) noexcept {
  if (length(d) < p1()) d[0] = d[1] = d[2] = 0;
}

// Maps sample indices to parameters. The fractions table holds sixteen entries, u in 0 to 7 and v
// in 8 to 15, so i and j must stay below 8; grid_of caps n for that. With u0 = 2, u1 = 6 and a
// fraction of 0.25, u is 2 + 4 * 0.25 = 3.
struct Grid {
  KtNat32 n;
  const KtDouble *fractions;
  KtDouble u0, u1, v0, v1;
  KtDouble u(KtNat32 i) const noexcept { return u0 + (u1 - u0) * fractions[i]; }
  KtDouble v(KtNat32 j) const noexcept { return v0 + (v1 - v0) * fractions[8 + j]; }
};

// Fills the grid from two opposite corners and checks the root and surface pointers, so callers
// may follow them once it returns true. A missing fractions table is no failure: n becomes 0 and
// the callers simply visit no sample.
bool grid_of(const KtSurfaceData *sd, const KtSurfaceVertex *lo, const KtSurfaceVertex *hi, Grid &g) noexcept {
  if (!sd || !sd->root || !sd->surface || !lo || !hi) return false;
  const KtFacetData &f = sd->root->facet_data;
  g.n = std::min<KtNat32>(f.sampling[0][0], 8);
  g.fractions = f.fractions;
  if (!g.fractions) g.n = 0;
  g.u0 = lo->u, g.v0 = lo->v, g.u1 = hi->u, g.v1 = hi->v;
  return true;
}

// Samples in row order, at most the reported count.
template <typename F>
void each_sample(const Grid &g, KtNat32 limit, F &&f) {
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < g.n; ++i)
    for (KtNat32 j = 0; j < g.n; ++j) {
      // The test comes before the call, so f runs at most limit times. With n = 5 and a limit of
      // 16, rows 0 to 2 give 15 samples and the sixteenth is (3, 0); v runs fastest.
      if (k++ == limit) return;
      f(g.u(i), g.v(j));
    }
}

void to_world(const KtSurfaceData *sd, KtDouble p[3]) noexcept {
  KtTransform t = sd->root->transform;
  if (!t) return;
  // The transform call is fetched at run time; while there is none the point stays in the
  // surface's own space. The result goes through w, so the map does not write over the point it is
  // reading.
  if (auto map = KvCallFetch<kv_transform_call::DoublePoint>()) {
    KtDouble w[3];
    map(w, p, t);
    std::memcpy(p, w, sizeof w);
  }
}
void as_plane(const KtSurfaceData *sd, const KtDouble at[3], KtDouble d[3]) noexcept {
  KtTransform t = sd->root->transform;
  if (!t) return;
  if (auto map = KvCallFetch<kv_transform_call::DoubleNormal>()) {
    KtDouble w[3];
    map(w, at, d, t);
    std::memcpy(d, w, sizeof w);
  }
}

// The first derivatives at (u, v), short ones 0, in the faceting space.
void derivatives(const KtSurfaceData *sd, KtDouble u, KtDouble v, KtDouble p[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  const KtDouble uv[2] = {u, v};
  KtSurface *s = sd->surface;
  // Everything starts at 0, so a surface without a derivs1 call yields zero vectors instead of
  // unset ones.
  p[0] = p[1] = p[2] = du[0] = du[1] = du[2] = dv[0] = dv[1] = dv[2] = 0;
  if (s->ops->derivs1) s->ops->derivs1(s, uv, p, du, dv);
  zero_if_short(du);
  zero_if_short(dv);
}

}  // namespace

// Compares 1 - cos of the angle with the tolerance, so the tolerance is no angle: perpendicular
// unit vectors give |0 - 1| = 1, while 10 degrees gives about 0.015. Pass unit as nonzero just for
// vectors already of length 1, since it skips the division by their lengths.
KtInt32 check_angle(const KtDouble a[3], const KtDouble b[3], KtInt32 unit, KtDouble tolerance) noexcept {
  const KtDouble product = unit ? 1 : length(a) * length(b);
  // Written as a negated comparison so that a NaN product also ends here, along with pairs too
  // short to have a direction.
  if (!(product > p1())) return 0;
  return std::fabs(dot(a, b) / product - 1) >= tolerance ? 1 : 0;
}

// Returns how many points were written, 0 for missing input. Corners 0 and 2 span the rectangle;
// the other two are not read. The order of the conditions matters: grid_of has to accept sd before
// its surface is followed.
KtInt32 KvCalcSamplePoints(KtSurfaceData *sd, KtSurfaceVertex *const corners[4], KtDouble points[][3]) noexcept {
  Grid g;
  if (!corners || !points || !grid_of(sd, corners[0], corners[2], g) || !sd->surface->ops->point) return 0;
  KtInt32 count = 0;
  each_sample(g, KV_FACET_SAMPLE_POINTS_MAX, [&](KtDouble u, KtDouble v) {
    const KtDouble uv[2] = {u, v};
    sd->surface->ops->point(sd->surface, uv, points[count]);
    to_world(sd, points[count]);
    ++count;
  });
  return count;
}

// Averages the lengths of the u and v derivatives over the samples, taken in the surface's own
// space, before any transform. Both results are set to 0 first, so each early return leaves the
// "unscaled" answer that the segment scaling treats like a factor of 1.
void KvCalcSamplePointsUVScales(KtSurfaceData *sd, KtDouble *u_scale, KtDouble *v_scale) noexcept {
  if (u_scale) *u_scale = 0;
  if (v_scale) *v_scale = 0;
  Grid g;
  if (!u_scale || !v_scale || !grid_of(sd, sd ? sd->corners[0] : nullptr, sd ? sd->corners[2] : nullptr, g)) return;
  if (!(sd->surface->flags & kTangents)) return;
  KtDouble su = 0, sv = 0;
  KtNat32 count = 0;
  each_sample(g, KV_FACET_SAMPLE_POINTS_MAX, [&](KtDouble u, KtDouble v) {
    KtDouble p[3], du[3], dv[3];
    derivatives(sd, u, v, p, du, dv);
    su += length(du);
    sv += length(dv);
    ++count;
  });
  if (!count) return;  // no sample: 0 leaves the cove's points unscaled
  *u_scale = su / count;
  *v_scale = sv / count;
}

// Returns 1 when every sample passes the tests picked by criteria, 0 when one fails or an input is
// missing. The corners run around the quad: 0 at (u0, v0), 1 at (u1, v0), 2 at (u1, v1), 3 at (u0,
// v1).
KtInt32 KvRandomSurfaceConvergence(KtSurfaceData *sd, KtSurfaceVertex *const c[4], KtNat32 criteria) noexcept {
  Grid g;
  if (!c || !c[0] || !c[1] || !c[2] || !c[3] || !grid_of(sd, c[0], c[2], g)) return 0;
  const KtUseableFacetRefinement *r = sd->root->refinement;
  if (!r) return 0;
  KtSurface *s = sd->surface;
  const KtNat32 flags = s->flags;
  const KtFacetView *view = kv_fa_sd_view(sd);
  const bool planar = flags & kPlanar;
  const bool reversed = sd->root->second_flags & KV_FA_SD_REVERSED;
  bool ok = true;
  const KtDouble du_span = g.u1 - g.u0, dv_span = g.v1 - g.v0;
  // The limit is the full n * n, since no point is stored here: n = 8 tests 64 samples, not 16.
  each_sample(g, g.n * g.n, [&](KtDouble u, KtDouble v) {
    // each_sample cannot be stopped from inside, so after a failure the remaining calls return at
    // once.
    if (!ok) return;
    const KtDouble uv[2] = {u, v};
    if (criteria & (KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SURF_DEV)) {
      KtDouble b[3], p[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        // Bilinear point of the quad: first along the two u edges, then between them in v. A
        // quarter of the way along u, bottom is 0.25 * c[1] + 0.75 * c[0].
        const KtDouble bottom = ((u - g.u0) * c[1]->point[k] + (g.u1 - u) * c[0]->point[k]) / du_span;
        const KtDouble top = ((u - g.u0) * c[2]->point[k] + (g.u1 - u) * c[3]->point[k]) / du_span;
        b[k] = ((v - g.v0) * top + (g.v1 - v) * bottom) / dv_span;
      }
      if (s->ops->point) s->ops->point(s, uv, p);
      to_world(sd, p);
      // Flatness is measured between the two projected points, so it needs a view; without one
      // this test is left out.
      if ((criteria & KV_FA_IN_USE_FLATNESS) && view) {
        KtFloat pb[4], ps[4];
        KvFacetViewProjectPoint(view, b, pb);
        KvFacetViewProjectPoint(view, p, ps);
        if (KvCalculateOffset(view, pb, ps) > r->r.flatness) ok = false;
      }
      // The squared distance is compared directly, so surf_dev is on the squared scale: a gap of
      // 0.2 counts as 0.04.
      KtDouble d[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
      if ((criteria & KV_FA_IN_USE_SURF_DEV) && dot(d, d) > r->r.surf_dev) ok = false;
      if (!ok) return;
    }
    if (!(criteria & KV_FA_IN_USE_NORM_DEV)) return;
    KtDouble p[3], du[3], dv[3];
    derivatives(sd, u, v, p, du, dv);
    to_world(sd, p);
    if (!planar) {
      KtDouble n[3] = {0, 0, 0};
      // The recalculation calls take a vertex, so the sample is handed over as one with just its
      // parameters set.
      KtSurfaceVertex probe{};
      probe.u = u, probe.v = v;
      if ((flags & kClassNormals) && s->ops->normal) {
        s->ops->normal(s, uv, n);
        if (length(n) < p1()) KvSurfaceDataRecalcNormal(sd, &probe, n);
      } else {
        n[0] = du[1] * dv[2] - du[2] * dv[1], n[1] = du[2] * dv[0] - du[0] * dv[2], n[2] = du[0] * dv[1] - du[1] * dv[0];
        const KtDouble l = length(n);
        if (l < p1()) KvSurfaceDataRecalcDerivNormal(sd, &probe, n);
        else for (KtDouble &x : n) x /= l;
      }
      // Turned before the transform, so that the sample's normal faces the same way as the corner
      // normals it is compared with.
      if (reversed)
        for (KtDouble &x : n) x = -x;
      as_plane(sd, p, n);
      for (int k = 0; k < 4 && ok; ++k)
        if (check_angle(c[k]->normal, n, 1, r->r.norm_dev)) ok = false;
      // A curved surface without the derivatives flag is done after its normals; a planar one
      // skips the normals and goes straight to the tangents.
      if (!ok || !(flags & kTangents)) return;
    }
    as_plane(sd, p, du);
    as_plane(sd, p, dv);
    // Corner derivatives are evaluated here when the facet data did not ask for them; otherwise,
    // and for planar surfaces, the vertices' own du and dv are used.
    const bool evaluate_corners = !planar && (flags & kTangents) && !(sd->root->facet_data.flags & KV_FA_NEEDS_DERIVATIVES);
    for (int k = 0; k < 4 && ok; ++k) {
      KtDouble cu[3], cv[3];
      if (evaluate_corners) {
        KtDouble cp[3];
        derivatives(sd, c[k]->u, c[k]->v, cp, cu, cv);
        to_world(sd, cp);
        as_plane(sd, cp, cu);
        as_plane(sd, cp, cv);
      } else {
        std::memcpy(cu, c[k]->du, sizeof cu);
        std::memcpy(cv, c[k]->dv, sizeof cv);
      }
      // Tangents are not unit length, so check_angle divides the lengths out; a derivative zeroed
      // as too short passes.
      if (check_angle(cu, du, 0, r->r.norm_dev) || check_angle(cv, dv, 0, r->r.norm_dev)) ok = false;
    }
  });
  return ok ? 1 : 0;
}
