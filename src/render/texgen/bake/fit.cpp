/*
** The rectangle fitted to a flat piece along its longest edge, and the
** image size it is baked at: the piece's vertices measured from two planes
** through an end of the longest edge (normal d, and normal m = N x d), the
** resolution from the texel size (default the smaller extent / the
** divisor), square and power-of-two rules. A piece with no size, or a
** texel size of no length, is skipped with a diagnostic: the sides would
** be an infinite quotient converted to an integer.
*/
#include <cmath>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/status.h"
#include "render/texgen/texgen_private.h"

namespace {

constexpr double kNoExtent = 1e-9;
constexpr double kMaxSide = 65536;  // a side beyond this is no texture anyone can load

void cross(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

KtNat32 side(double extent, double texel, bool power_of_two) noexcept {
  const double q = extent / texel;
  KtNat32 n = KtNat32(q);
  if (double(n) != q) ++n;
  if (power_of_two && (n & (n - 1))) {
    KtNat32 p = 1;
    while (p < n) p <<= 1;
    n = p;
  }
  return n;
}

}  // namespace

void tx_get_plane_equations(const KtFloat normal[3], const KtFloat direction[3], const KtFloat point[3],
                            KtFloat plane1[4], KtFloat plane2[4]) noexcept {
  KtFloat m[3];
  cross(normal, direction, m);
  for (int k = 0; k < 3; ++k) plane1[k] = direction[k], plane2[k] = m[k];
  plane1[3] = -(direction[0] * point[0] + direction[1] * point[1] + direction[2] * point[2]);
  plane2[3] = -(m[0] * point[0] + m[1] * point[1] + m[2] * point[2]);
}

KtFloat tx_get_dist_from_plane(const KtFloat point[3], const KtFloat plane[4]) noexcept {
  return plane[0] * point[0] + plane[1] * point[1] + plane[2] * point[2] + plane[3];
}

KtStatus kv_tx_generate_prim_bounds(KtPrimRef node, KtPoly polygon, KtPrim copy, const KtTexGenPlane *plane,
                                    KtNat32 count, KtInt32, KtTexGenProjection *out) noexcept {
  const KtTexGenState &s = *kv_tx_state();
  std::vector<const KtFloat *> positions;
  try {
    positions.reserve(count);
  } catch (...) {
    return 6;  // as the text states for the position array
  }
  const KtVert first = kv_tx_prim_value<KtVert>(copy, KI_PROP_PRIM_VERTS);
  kv_tx_prop_set_prim_offsets(copy);
  KtVert v = first;
  for (KtNat32 i = 0; v && i < count; ++i) {
    if (const KtFloat *x = kv_tx_vert_world(v)) positions.push_back(x);
    v = kv_tx_vert_next(v);
    if (v == first) break;
  }
  KtPrim owner = polygon ? copy : node->primitive;
  const KtPoly poly = polygon ? polygon : kv_tx_prim_value<KtPoly>(owner, KI_PROP_PRIM_POLYS);
  KtFloat n[3] = {0, 0, 1};
  if (const KtFloat *plane_n = poly ? kv_tx_poly_plane(owner, poly) : nullptr)
    for (int k = 0; k < 3; ++k) n[k] = plane_n[k];
  KtFloat p1[4], p2[4], m[3];
  tx_get_plane_equations(n, plane->d, plane->p0, p1, p2);
  cross(n, plane->d, m);
  KtFloat amin = 0, amax = 0, bmin = 0, bmax = 0;
  for (const KtFloat *p : positions) {
    const KtFloat a = tx_get_dist_from_plane(p, p2), b = tx_get_dist_from_plane(p, p1);
    amin = std::min(amin, a), amax = std::max(amax, a), bmin = std::min(bmin, b), bmax = std::max(bmax, b);
  }
  KtTexGenProjection &r = *out;
  r.extent_m = amax - amin, r.extent_d = bmax - bmin;
  for (int k = 0; k < 3; ++k) {
    r.centre[k] = plane->p0[k] + (bmin + r.extent_d / 2) * plane->d[k] + (amin + r.extent_m / 2) * m[k];
    r.normal[k] = n[k], r.direction[k] = plane->d[k], r.up[k] = m[k];
  }
  if (s.square) r.extent_m = r.extent_d = std::max(r.extent_m, r.extent_d);
  r.area = r.extent_m * r.extent_d;
  r.vertex_count = count;
  if (s.maximum_size != 0 && (s.maximum_size < r.extent_m || s.maximum_size < r.extent_d))
    return KI_STATUS_TEXGEN_TOO_LARGE;
  return KI_STATUS_OK;
}

bool kv_tx_image_size(const KtTexGenState &s, const KtTexGenProjection &p, KvTxImageSize *size) noexcept {
  const double smaller = std::min(p.extent_m, p.extent_d);
  double t = s.texel_size;
  if (t > p.extent_m || t > p.extent_d) return false;
  if (t == 0 && s.resolution_divisor) t = smaller / s.resolution_divisor;
  if (!(smaller > kNoExtent) || !(t > 0) || !std::isfinite(t) || p.extent_d / t > kMaxSide ||
      p.extent_m / t > kMaxSide) {
    kv_tx_diagnostic_begin(KI_SEVERITY_ERROR, KV_TX_MSG_NO_DRIVER);
    KiDiagnosticDouble(smaller);
    KiDiagnosticDouble(t);
    KiDiagnosticEnd();
    return false;
  }
  size->width = side(p.extent_d, t, s.power_of_two);
  size->height = side(p.extent_m, t, s.power_of_two);
  size->aspect = (double(size->height) * p.extent_d) / (double(size->width) * p.extent_m);
  return double(size->width) * size->height >= s.minimum_pixels;
}
