/*
** Texture-coordinate derivatives (see texture_derivatives.h): how texture
** space lies on a triangle or on a polygon's base triangle, in double,
** tolerance 1e-6 (relative for comparisons, absolute near zero). Lengths
** of 1e6 mean the coordinate does not change that way.
**
** The polygon's corners are read from the primitive's layout (world
** position 1025, texture coordinates 1034, corner ring 514); a layout
** without them answers KI_STATUS_DEGENERATE like any degenerate mapping.
*/
#include "kishader/texture/texture_derivatives.h"

#include <cmath>

#include "kishader/context/space.h"
#include "kishader/rays/rays_private.h"
#include "ki/geometry.h"
#include "ki/status.h"

namespace {

using kv_si::V3;

constexpr double kTolerance = 1e-6;
constexpr KtFloat kConstant = 1000000.0f;  // the length of a coordinate that does not change

bool near_zero(double x) noexcept { return x > -kTolerance && x < kTolerance; }
bool approx(double x, double y) noexcept { return std::fabs(x - y) < kTolerance * (1 + std::fabs(x) + std::fabs(y)); }

V3 row(const KtDouble m[3]) noexcept { return {m[0], m[1], m[2]}; }
void put(V3 v, KtDouble m[3]) noexcept { m[0] = v.x, m[1] = v.y, m[2] = v.z; }

// The three corners of a base triangle with their (s, t, 1).
struct Triangle {
  KtDouble p[3][3];
  KtDouble st[3][3];
  bool s_constant = false, t_constant = false;
};

bool si_points_make_good_triangle(const KtDouble p[3][3]) noexcept {
  const V3 e01 = row(p[1]) - row(p[0]), e02 = row(p[2]) - row(p[0]), e12 = row(p[2]) - row(p[1]);
  const double l01 = kv_si::length(e01), l02 = kv_si::length(e02), l12 = kv_si::length(e12);
  if (l01 < kTolerance || l02 < kTolerance || l12 < kTolerance) return false;
  const double c1 = kv_si::dot(e01, e02) / (l01 * l02), c2 = kv_si::dot(e02, e12) / (l02 * l12),
               c3 = kv_si::dot(e01, e12) / (l01 * l12);
  return !approx(std::fabs(c1), 1) && !approx(std::fabs(c2), 1) && !approx(std::fabs(c3), 1);
}

// The first three corners, the third replaced by later ones until the
// triangle is good (the last tried when none is); false without corners.
bool si_find_base_triangle(KtPrim primitive, KtPoly polygon, Triangle *out) noexcept {
  const KtInt32 world = kv_si_offset(primitive, KI_PROP_VERT_WORLD), texture = kv_si_offset(primitive, KI_PROP_VERT_TEXTURE);
  const KtVref *ring = kv_si_field<KtVref>(polygon, kv_si_offset(primitive, KI_PROP_POLY_VREFS));
  if (world < 0 || texture < 0 || !ring || !*ring) return false;
  const KtVref first = (*ring)->next;  // the ring is held by its last corner
  const auto take = [&](KtVref r, int i) {
    const KtFloat *p = kv_si_field<KtFloat>(r->vertex, world), *st = kv_si_field<KtFloat>(r->vertex, texture);
    if (!p || !st) return false;
    for (int k = 0; k < 3; ++k) out->p[i][k] = p[k];
    out->st[i][0] = st[0], out->st[i][1] = st[1], out->st[i][2] = 1.0;
    return true;
  };
  KtVref r = first;
  for (int i = 0; i < 3; ++i, r = r->next)
    if (!r || (i > 0 && r == first) || !take(r, i)) return false;
  for (; r && r != first && !si_points_make_good_triangle(out->p); r = r->next)
    if (!take(r, 2)) return false;
  out->s_constant = approx(out->st[0][0], out->st[1][0]) && approx(out->st[0][0], out->st[2][0]);
  out->t_constant = approx(out->st[0][1], out->st[1][1]) && approx(out->st[0][1], out->st[2][1]);
  return true;
}

// The unit direction and length along which coordinate k grows by one,
// from the shorter usable edge out of vertex 0 (the second on a tie).
void si_calc_single_derivative(int k, const Triangle &tr, V3 *direction, double *length) noexcept {
  V3 e[2];
  double len[2];
  for (int i = 0; i < 2; ++i) {
    const double d = tr.st[i + 1][k] - tr.st[0][k];
    e[i] = near_zero(d) ? V3{} : (row(tr.p[i + 1]) - row(tr.p[0])) * (1.0 / d);
    len[i] = kv_si::length(e[i]);
  }
  const int pick = near_zero(len[1]) ? 0 : near_zero(len[0]) ? 1 : len[0] < len[1] ? 0 : 1;
  *length = len[pick];
  *direction = e[pick] * (1.0 / len[pick]);
}

// Corners a and b of the triangle share (s, t); c is the one outside.
KtStatus pair_derivatives(const Triangle &tr, int a, int b, int c, V3 n, V3 *dPds, V3 *dPdt, double *ls,
                          double *lt) noexcept {
  V3 A = row(tr.p[a]);
  const V3 B = row(tr.p[c]), E = row(tr.p[b]) - A;
  const double ds = tr.st[c][0] - tr.st[a][0], dt = tr.st[c][1] - tr.st[a][1];
  if (const double el = kv_si::length(E); !near_zero(el)) A = A + E * (kv_si::dot(B - A, E) / (el * el));
  const V3 D = B - A;
  const double dl = kv_si::length(D);
  if (dl <= 1e-12) return KI_STATUS_DEGENERATE;
  if (std::fabs(ds) > std::fabs(dt)) {
    *dPds = D * ((ds > 0 ? 1.0 : -1.0) / dl);
    *ls = dl / std::fabs(ds);
    *dPdt = kv_si::cross(*dPds, n);
    *lt = kConstant;
  } else {
    *dPdt = D * ((dt > 0 ? 1.0 : -1.0) / dl);
    *lt = dl / std::fabs(dt);
    *dPds = kv_si::cross(n, *dPdt);
    *ls = kConstant;
  }
  return KI_STATUS_OK;
}

}  // namespace

void si_assign_3x3(KtDouble dst[3][3], const KtDouble src[3][3]) noexcept {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dst[i][j] = src[i][j];
}

KtDouble si_det_3x3(const KtDouble m[3][3]) noexcept {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void si_solve_3x3(const KtDouble m[3][3], const KtDouble r[3], KtDouble x[3], KtDouble det) noexcept {
  for (int i = 0; i < 3; ++i) {
    KtDouble c[3][3];
    si_assign_3x3(c, m);
    for (int k = 0; k < 3; ++k) c[k][i] = r[k];
    x[i] = si_det_3x3(c) / det;
  }
}

extern "C" {

KtStatus kv_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble texture[3][3],
                                               KtDouble transform[3][3]) noexcept {
  KtDouble det = si_det_3x3(points);
  if (near_zero(det)) {  // a plane through the origin: moved off it
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) points[i][k] += 1.0;
    det = si_det_3x3(points);
  }
  if (near_zero(det)) {
    // The plane holds (1, 1, 1) as well: relative to vertex 0, which is put
    // one unit along the triangle's normal, so the plane misses the origin.
    const V3 p0 = row(points[0]), n = kv_si::cross(row(points[1]) - p0, row(points[2]) - p0);
    const double nl = kv_si::length(n);
    if (near_zero(nl)) return KI_STATUS_DEGENERATE;
    const V3 lift = n * (1.0 / nl);
    for (int i = 0; i < 3; ++i) put(row(points[i]) - p0 + lift, points[i]);
    det = si_det_3x3(points);
    if (near_zero(det)) return KI_STATUS_DEGENERATE;
  }
  const KtDouble s[3] = {texture[0][0], texture[1][0], texture[2][0]}, t[3] = {texture[0][1], texture[1][1], texture[2][1]};
  si_solve_3x3(points, s, transform[0], det);
  si_solve_3x3(points, t, transform[1], det);
  return KI_STATUS_OK;
}

KtStatus kv_si_calc_texture_derivatives(KtDouble m[3][3], KtDouble q[3], const KtDouble st[2], const KtFloat normal[3],
                                        KtFloat dPds[3], KtFloat dPdt[3], KtFloat *ds, KtFloat *dt) noexcept {
  for (int k = 0; k < 3; ++k) m[2][k] = normal[k];
  KtDouble det = si_det_3x3(m), r = 1.0;
  if (near_zero(det)) {
    const double c = std::fabs(st[0]) + std::fabs(st[1]);
    r = c > 0.01 ? std::fmax((std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2])) / c, 1000.0) : 1000.0;
    for (int k = 0; k < 3; ++k) m[0][k] *= r, m[1][k] *= r, q[k] /= r;
    det = si_det_3x3(m);
    if (near_zero(det)) return KI_STATUS_DEGENERATE;
  }
  const V3 Q = row(q);
  const double d = kv_si::dot(row(m[2]), Q);
  const KtDouble rs[3] = {st[0] + 1, st[1], d}, rt[3] = {st[0], st[1] + 1, d};
  KtDouble x[3], y[3];
  si_solve_3x3(m, rs, x, det);
  si_solve_3x3(m, rt, y, det);
  const V3 X = row(x) - Q, Y = row(y) - Q;
  const double F = kv_si::length(X), G = kv_si::length(Y);
  if (near_zero(F) || near_zero(G)) return KI_STATUS_DEGENERATE;
  store(X * (1.0 / F), dPds);
  store(Y * (1.0 / G), dPdt);
  *ds = KtFloat(F * r), *dt = KtFloat(G * r);
  return KI_STATUS_OK;
}

KtStatus kv_si_polygon_world_to_texture_transform(KtPrim primitive, KtPoly polygon, void *,
                                                  KtDouble transform[3][3]) noexcept {
  Triangle tr;
  if (!transform || !si_find_base_triangle(primitive, polygon, &tr) || (tr.s_constant && tr.t_constant))
    return KI_STATUS_DEGENERATE;
  return kv_si_find_world_to_texture_transform(tr.p, tr.st, transform);
}

KtStatus kv_si_polygon_calculate_texture_derivatives(KtPrim primitive, KtPoly polygon, const KtFloat normal[3],
                                                     KtFloat dPds[3], KtFloat dPdt[3], KtFloat *ds, KtFloat *dt,
                                                     KtNat32 *flip) noexcept {
  Triangle tr;
  if (!normal || !dPds || !dPdt || !ds || !dt || !flip || !si_find_base_triangle(primitive, polygon, &tr))
    return KI_STATUS_DEGENERATE;
  const V3 n = kv_si::load(normal), p0 = row(tr.p[0]);
  V3 S, T;
  double ls = kConstant, lt = kConstant;
  if (tr.s_constant && tr.t_constant) {
    V3 e = row(tr.p[1]) - p0;
    if (near_zero(kv_si::length(e))) e = row(tr.p[2]) - p0;
    const double el = kv_si::length(e);
    if (near_zero(el)) return KI_STATUS_DEGENERATE;
    S = e * (1.0 / el);
    store(S, dPds);
    store(kv_si::cross(S, n), dPdt);
    *ds = *dt = kConstant;
    return KI_STATUS_OK;
  }
  if (tr.s_constant) {
    si_calc_single_derivative(1, tr, &T, &lt);
    S = kv_si::cross(T, n);
  } else if (tr.t_constant) {
    si_calc_single_derivative(0, tr, &S, &ls);
    T = kv_si::cross(S, n);
  } else {
    const auto same = [&](int i, int j) { return approx(tr.st[i][0], tr.st[j][0]) && approx(tr.st[i][1], tr.st[j][1]); };
    int a = -1, b = -1, c = -1;
    if (approx(tr.st[0][0], tr.st[1][0])) {
      if (same(0, 1)) a = 0, b = 1, c = 2;
    } else if (approx(tr.st[0][0], tr.st[2][0])) {
      if (same(0, 2)) a = 0, b = 2, c = 1;
    } else if (same(1, 2)) {
      a = 1, b = 2, c = 0;
    }
    if (a >= 0) {
      if (const KtStatus s = pair_derivatives(tr, a, b, c, n, &S, &T, &ls, &lt)) return s;
    } else {
      KtDouble m[3][3];
      if (const KtStatus s = kv_si_find_world_to_texture_transform(tr.p, tr.st, m)) return s;
      KtDouble q[3] = {tr.p[1][0], tr.p[1][1], tr.p[1][2]};  // the corner as the nudge left it
      const KtDouble st[2] = {tr.st[1][0], tr.st[1][1]};
      KtFloat fs[3], ft[3], fls, flt;
      if (const KtStatus s = kv_si_calc_texture_derivatives(m, q, st, normal, fs, ft, &fls, &flt)) return s;
      S = kv_si::load(fs), T = kv_si::load(ft), ls = fls, lt = flt;
    }
  }
  if (approx(std::fabs(kv_si::dot(S, T)), 1)) return KI_STATUS_DEGENERATE;  // parallel
  store(S, dPds);
  store(T, dPdt);
  *ds = KtFloat(ls), *dt = KtFloat(lt);
  *flip = kv_si::dot(kv_si::cross(S, T), n) < 0 ? 1u : 0u;
  return KI_STATUS_OK;
}

}  // extern "C"
