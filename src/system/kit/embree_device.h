/*
** The configuration every Embree device of the engine is made with (the
** ray core's and the selection module's), so both cast on the same
** kernels. Embree's AVX-512 kernels find hits through other reciprocal
** approximations than its AVX2 ones, and a ray grazing a shared edge can
** then meet the neighbouring facet: the same scene drew differently with
** the processor (the first image's red sphere, a column of 56 pixels up
** to 9 levels apart). Capped at AVX2, every processor that has it draws
** the same; single rays cast as fast on both. Header only, for the
** modules that link Embree.
*/
#ifndef KV_SS_EMBREE_DEVICE_H
#define KV_SS_EMBREE_DEVICE_H

#include <embree3/rtcore.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

// The device text for `threads` threads; Embree never pins them.
struct KvEmbreeConfig {
  char text[64];
  explicit KvEmbreeConfig(unsigned threads) noexcept {
    std::snprintf(text, sizeof text, "threads=%u,set_affinity=0,max_isa=avx2", threads);
  }
};

// A user geometry of count primitives (their boxes and tests the
// call-backs', given user) attached to scene; false when none was made.
inline bool KvEmbreeAttachUser(RTCDevice device, RTCScene scene, unsigned count, void *user, RTCBoundsFunction bounds,
                               RTCIntersectFunctionN intersect) noexcept {
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
  if (!g) return false;
  rtcSetGeometryUserPrimitiveCount(g, count);
  rtcSetGeometryUserData(g, user);
  rtcSetGeometryBoundsFunction(g, bounds, user);
  rtcSetGeometryIntersectFunction(g, intersect);
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  return true;
}

// The least float not below x, and the greatest not above it: the bounds
// and far ends given to Embree. The next float is one step of the bits
// (away from zero for a float of x's side), not a call to nextafter.
inline float KvEmbreeFloatUp(double x) noexcept {
  const float f = float(x);
  if (!(double(f) < x)) return f;
  if (f == 0) return std::numeric_limits<float>::denorm_min();
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  return std::bit_cast<float>(f > 0 ? bits + 1 : bits - 1);
}
inline float KvEmbreeFloatDown(double x) noexcept {
  const float f = float(x);
  if (!(double(f) > x)) return f;
  if (f == 0) return -std::numeric_limits<float>::denorm_min();
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  return std::bit_cast<float>(f > 0 ? bits - 1 : bits + 1);
}

// Whether the ray's segment may meet the box, padded for the rounding of
// the ray's float origin and direction. Embree tests no box above a leaf
// of one primitive: a scene holding a single user primitive would have its
// call made for every ray, so each call asks this first.
inline bool KvEmbreeSegmentMeetsBox(const RTCRay &r, const RTCBounds &b) noexcept {
  const float o[3] = {r.org_x, r.org_y, r.org_z}, d[3] = {r.dir_x, r.dir_y, r.dir_z};
  const float low[3] = {b.lower_x, b.lower_y, b.lower_z}, high[3] = {b.upper_x, b.upper_y, b.upper_z};
  float near = r.tnear, far = r.tfar;
  for (int k = 0; k < 3; ++k) {
    // Wider than the slab's own rounding, a few units of the last place.
    const float pad = 1e-6f * (1 + std::fabs(o[k]) + std::fabs(low[k]) + std::fabs(high[k]));
    const float l = low[k] - pad - o[k], h = high[k] + pad - o[k];
    if (d[k] == 0) {
      if (l > 0 || h < 0) return false;
      continue;
    }
    const float inverse = 1 / d[k], t0 = l * inverse, t1 = h * inverse;
    near = d[k] > 0 ? (t0 > near ? t0 : near) : (t1 > near ? t1 : near);
    far = d[k] > 0 ? (t1 < far ? t1 : far) : (t0 < far ? t0 : far);
  }
  return near <= far;
}

// The triangle q grown about its incentre by m on every edge; false when
// it is thinner than m (its corners would run off).
inline bool KvEmbreeGrownTriangle(const float (*q)[3], double m, float out[3][3]) noexcept {
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) a[k] = q[0][k], b[k] = q[1][k], c[k] = q[2][k];
  auto length = [](const double *u, const double *v) {
    return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) + (u[2] - v[2]) * (u[2] - v[2]));
  };
  const double la = length(b, c), lb = length(c, a), lc = length(a, b), P = la + lb + lc;
  const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const double inradius = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / P;
  if (!(P > 0) || !(inradius > m)) return false;
  const double scale = 1 + m / inradius;
  for (int k = 0; k < 3; ++k) {
    const double centre = (la * a[k] + lb * b[k] + lc * c[k]) / P;
    out[0][k] = float(centre + scale * (a[k] - centre));
    out[1][k] = float(centre + scale * (b[k] - centre));
    out[2][k] = float(centre + scale * (c[k] - centre));
  }
  return true;
}

#endif
