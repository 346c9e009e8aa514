/*
** Ray clipping for media: the part of a ray's [t0, t1] inside an
** axis-aligned box (slab clipping), a sphere, or the forward cone of a
** spot light. Pure functions on the caller's numbers; any thread.
*/
#include <algorithm>
#include <cmath>

#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

using V = KtDouble[3];

KtDouble dot(const KtDouble *a, const KtDouble *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void load(const KtFloat *f, KtDouble *d) noexcept { d[0] = f[0], d[1] = f[1], d[2] = f[2]; }

// One slab side: q t <= r (Liang-Barsky with q = -d, r = o - min, or
// q = d, r = max - o): narrows [t0, t1]; false when nothing is left.
bool clip_t(KtDouble q, KtDouble r, KtDouble &t0, KtDouble &t1) noexcept {
  if (q == 0) return r >= 0;
  const KtDouble t = r / q;
  if (q < 0) {
    if (t > t1) return false;
    t0 = std::max(t0, t);
  } else {
    if (t < t0) return false;
    t1 = std::min(t1, t);
  }
  return true;
}

// The answer of a clip: the interval when something is left.
KtStatus answer(bool inside, KtDouble t0, KtDouble t1, KtFloat *out0, KtFloat *out1, KtInt32 *flag) noexcept {
  if (inside) *out0 = KtFloat(t0), *out1 = KtFloat(t1);
  *flag = inside ? 1 : 0;
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtStatus KiRayClipToBounds(const KtFloat *bounds, const KtFloat *origin, const KtFloat *direction, KtFloat *t0,
                           KtFloat *t1, KtInt32 *inside) noexcept {
  if (!bounds || !origin || !direction || !t0 || !t1 || !inside) return KI_STATUS_BAD_ARGUMENT;
  KtDouble a = *t0, b = *t1;
  bool in = true;
  for (int axis = 0; axis < 3 && in; ++axis) {
    const KtDouble o = origin[axis], d = direction[axis];
    in = clip_t(-d, o - bounds[2 * axis], a, b) && clip_t(d, bounds[2 * axis + 1] - o, a, b);
  }
  return answer(in && a <= b, a, b, t0, t1, inside);
}

KtStatus KiRayClipToSphere(const KtFloat *centre, KtDouble radius, const KtFloat *origin, const KtFloat *direction,
                           KtFloat *t0, KtFloat *t1, KtInt32 *inside) noexcept {
  if (!centre || !origin || !direction || !t0 || !t1 || !inside) return KI_STATUS_BAD_ARGUMENT;
  V c, o, d, w;
  load(centre, c), load(origin, o), load(direction, d);
  for (int i = 0; i < 3; ++i) w[i] = c[i] - o[i];
  const KtDouble b = dot(w, d), ww = dot(w, w), disc = radius * radius - ww + b * b;
  KtDouble a0 = *t0, a1 = *t1;
  if (ww <= radius * radius) {  // the origin is inside
    const KtDouble far = b + std::sqrt(std::max(disc, 0.0));
    const bool in = a0 <= far;
    return answer(in, a0, std::min(a1, far), t0, t1, inside);
  }
  // Only a ray that meets the sphere by more than a touch; a segment that
  // starts past the closest approach still keeps its part inside.
  if (disc < 1e-6) return answer(false, a0, a1, t0, t1, inside);
  const KtDouble root = std::sqrt(disc);
  const KtDouble lo = std::max(b - root, a0), hi = std::min(b + root, a1);
  return answer(lo <= hi, lo, hi, t0, t1, inside);
}

KtStatus KiRayClipToCone(const KtFloat *apex, const KtFloat *axis, KtFloat cosine, const KtFloat *origin,
                         const KtFloat *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside) noexcept {
  if (!apex || !axis || !origin || !direction || !t0 || !t1 || !inside) return KI_STATUS_BAD_ARGUMENT;
  V P, A, O, D, w;
  load(apex, P), load(axis, A), load(origin, O), load(direction, D);
  for (int i = 0; i < 3; ++i) w[i] = O[i] - P[i];
  const KtDouble k = cosine, k2 = k * k, u = dot(A, w), v = dot(A, D), ww = dot(w, w);
  const KtDouble a0 = *t0, a1 = *t1;
  const auto miss = [&] { return answer(false, a0, a1, t0, t1, inside); };
  if (u < 0 && v < 0) return miss();  // behind the apex and moving away
  if (std::fabs(ww) <= 1e-12) return answer(v > k, a0, a1, t0, t1, inside);
  const KtDouble alpha = k2 - v * v, beta = 2 * (dot(w, D) * k2 - u * v), gamma = k2 * ww - u * u;
  const bool in_cone = u > 0 && k2 < u * u / ww;
  // Whether the ray point at t lies in front of the apex.
  const auto in_front = [&](KtDouble t) {
    KtDouble x[3];
    for (int i = 0; i < 3; ++i) x[i] = O[i] + t * D[i] - P[i];
    return dot(A, x) > 0;
  };
  if (std::fabs(alpha) <= 1e-12) {
    if (std::fabs(beta) <= 1e-12) return miss();
    const KtDouble r = -gamma / beta;
    if (in_cone) {
      if (r <= 0) return answer(true, a0, a1, t0, t1, inside);
      return a0 < r ? answer(true, a0, std::min(r, a1), t0, t1, inside) : miss();
    }
    return v > 0 && r > 0 && a1 > r ? answer(true, std::max(a0, r), a1, t0, t1, inside) : miss();
  }
  const KtDouble disc = beta * beta - 4 * alpha * gamma;
  // A ray inside that never crosses the surface (one up the axis) stays inside.
  if (!(disc > 0)) return in_cone ? answer(true, a0, a1, t0, t1, inside) : miss();
  const KtDouble s = std::sqrt(disc);
  KtDouble r1 = (-beta - s) / (2 * alpha), r2 = (-beta + s) / (2 * alpha);
  if (r1 > r2) std::swap(r1, r2);
  if (in_cone) {
    if (r1 < 0 && r2 < 0) return answer(true, std::max(a0, r2), a1, t0, t1, inside);
    const KtDouble exit = r1 >= 0 ? r1 : r2;
    return a0 < exit ? answer(true, a0, std::min(exit, a1), t0, t1, inside) : miss();
  }
  if (r2 <= 0) return miss();
  if (r1 <= 0) return v > 0 && r2 < a1 ? answer(true, std::max(a0, r2), a1, t0, t1, inside) : miss();
  if (!(r2 > a0 && r1 < a1)) return miss();
  if (k2 < u * u / ww) {  // the origin lies within the backward cone's angle
    return in_front(r2) ? answer(true, std::max(a0, r2), a1, t0, t1, inside) : miss();
  }
  return in_front(r1) ? answer(true, std::max(a0, r1), std::min(a1, r2), t0, t1, inside) : miss();
}

}  // extern "C"
