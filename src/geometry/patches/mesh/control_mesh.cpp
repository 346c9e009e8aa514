/*
** Control-mesh tests: bounds, poles, closed, linear and planar directions
** of a grid of nu x nv points (three doubles each, four homogeneous ones
** when rational). They read only their arguments; the point comparison
** chosen by the last test is kept in the calling thread's context.
*/
#include <cmath>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/memory.h"

namespace {

// Absolute limit, applied to weights and chord lengths alike, so it does not scale with the size
// of the model.
constexpr KtDouble kNegligible = 1e-10;

inline bool negligible(KtDouble v) noexcept { return v > -kNegligible && v < kNegligible; }

bool same_plain(const KtDouble *a, const KtDouble *b) noexcept {
  for (int c = 0; c < 3; ++c)
    if (!kv_pt_knot_equal(a[c], b[c])) return false;
  return true;
}

bool same_rational(const KtDouble *a, const KtDouble *b) noexcept {
  // A point with a negligible weight equals nothing, not even itself, so the divisions below never
  // meet a weight near zero and a side that starts with such a point is never reported as a pole.
  if (std::fabs(a[3]) < kNegligible || std::fabs(b[3]) < kNegligible) return false;
  // Dividing first lets points with different weights match: (2, 4, 6, 2) and (1, 2, 3, 1) are
  // both (1, 2, 3).
  const KtDouble pa[3] = {a[0] / a[3], a[1] / a[3], a[2] / a[3]};
  const KtDouble pb[3] = {b[0] / b[3], b[1] / b[3], b[2] / b[3]};
  return same_plain(pa, pb);
}

// The comparison for the mesh kind, noted in the thread's context.
using Same = bool (*)(const KtDouble *, const KtDouble *) noexcept;
Same choose(KtNat32 rational) noexcept {
  Same same = rational ? same_rational : same_plain;
  // Callers use the returned pointer, so a thread without a context still gets its answer and only
  // the note is skipped.
  if (KtPatchContext *c = kv_pt_context()) c->mesh.same = same;
  return same;
}

struct Grid {
  const KtDouble *points;
  KtNat32 nu, nv, stride;
  // The u index runs fastest: with nu = 4 and stride 3, at(1, 2) lies (2 * 4 + 1) * 3 = 27 doubles
  // in.
  const KtDouble *at(KtNat32 i, KtNat32 j) const noexcept { return points + (size_t{j} * nu + i) * stride; }
};

// The point in model space; false for a negligible weight.
bool model_point(const KtDouble *p, KtNat32 rational, KtDouble out[3]) noexcept {
  if (!rational) {
    std::memcpy(out, p, 3 * sizeof(KtDouble));
    return true;
  }
  if (negligible(p[3])) return false;
  for (int c = 0; c < 3; ++c) out[c] = p[c] / p[3];
  return true;
}

// Rounds outward to floats so that the box still holds every value.
KtFloat float_below(KtDouble v) noexcept {
  KtFloat f = static_cast<KtFloat>(v);
  // The cast rounds to nearest and may land above v; one float down then suffices. 0.1 becomes
  // about 0.1000000015 and is stepped down here, while float_above keeps it.
  return static_cast<KtDouble>(f) > v ? std::nextafter(f, -INFINITY) : f;
}
KtFloat float_above(KtDouble v) noexcept {
  KtFloat f = static_cast<KtFloat>(v);
  return static_cast<KtDouble>(f) < v ? std::nextafter(f, INFINITY) : f;
}

// Boxes count points fetched through at, so one loop serves both contiguous windows and arrays of
// pointers. Points with a negligible weight are left out, and if none remains the caller's bounds
// stay as they were.
template <class At>
void bound_over(KtNat32 rational, size_t count, At at, KtBounds *bounds) noexcept {
  KtDouble lo[3], hi[3];
  bool any = false, positive = false, negative = false;
  for (size_t n = 0; n < count; ++n) {
    const KtDouble *p = at(n);
    KtDouble q[3];
    if (!model_point(p, rational, q)) continue;
    if (rational) (p[3] > 0 ? positive : negative) = true;
    for (int c = 0; c < 3; ++c) {
      // lo and hi start unset; while any is false, the first accepted point fills both.
      if (!any || q[c] < lo[c]) lo[c] = q[c];
      if (!any || q[c] > hi[c]) hi[c] = q[c];
    }
    any = true;
  }
  if (!any) return;
  if (positive && negative)  // the surface crosses infinity: symmetric about 0
    for (int c = 0; c < 3; ++c) {
      // The larger magnitude wins on each axis: lo = -1 and hi = 3 become -3 and 3.
      if (std::fabs(lo[c]) > std::fabs(hi[c]))
        hi[c] = -lo[c];
      else
        lo[c] = -hi[c];
    }
  for (int c = 0; c < 3; ++c) {
    // The box is stored as low, high pairs per axis: x in v[0] and v[1], y in v[2] and v[3], z in
    // v[4] and v[5].
    bounds->v[2 * c] = float_below(lo[c]);
    bounds->v[2 * c + 1] = float_above(hi[c]);
  }
}

// Linear along rows (u) or columns (v).
KtNat32 linear(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points, bool along_u) noexcept {
  const Grid g{points, nu, nv, rational ? 4u : 3u};
  const KtNat32 length = along_u ? nu : nv, lines = along_u ? nv : nu;
  // Two points lie on a line wherever they are, so this answer comes before any weight is looked
  // at.
  if (length == 2) return 1;
  auto at = [&](KtNat32 line, KtNat32 k) { return along_u ? g.at(k, line) : g.at(line, k); };
  bool tested = false;
  for (KtNat32 line = 0; line < lines; ++line) {
    KtDouble a[3], b[3];
    if (!model_point(at(line, 0), rational, a) || !model_point(at(line, length - 1), rational, b)) return 0;
    KtDouble d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const KtDouble len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A chord of nearly zero length gives no direction, and normalising it would divide by about
    // zero.
    if (negligible(len)) continue;
    for (KtDouble &x : d) x /= len;
    tested = true;
    for (KtNat32 k = 1; k + 1 < length; ++k) {
      KtDouble p[3];
      if (!model_point(at(line, k), rational, p)) return 0;
      const KtDouble e[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
      const KtDouble bb = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      const KtDouble dot = e[0] * d[0] + e[1] * d[1] + e[2] * d[2];
      const KtDouble aa = dot * dot;
      // d is a unit vector, so bb - aa is the squared distance from the point to the chord's line.
      // For a = (0, 0, 0), b = (4, 0, 0) and p = (2, 1, 0), bb = 5 and aa = 4, and the difference
      // of 1 fails. The negated comparison also refuses NaN.
      if (!(std::fabs(bb - aa) < (1.0 + std::fabs(bb) + std::fabs(aa)) * 1e-20)) return 0;
    }
  }
  // If no line had a usable chord, nothing was shown to be straight and the answer is 0.
  return tested ? 1 : 0;
}

}  // namespace

// Returns a copy the caller owns, from KiAllocate, so it can be handed to a patch record, which
// releases its points with KiDeallocate. A null source, a zero count or a failed allocation gives
// null.
extern "C" KtDouble *KvCMeshCreate(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  const size_t bytes = size_t{nu} * nv * (rational ? 4 : 3) * sizeof(KtDouble);
  if (!points || bytes == 0) return nullptr;
  auto *mesh = static_cast<KtDouble *>(KiAllocate(bytes));
  if (mesh) std::memcpy(mesh, points, bytes);
  return mesh;
}

void kv_pt_window_bound(KtNat32 rational, const KtDouble *points, KtNat32 nu, KtNat32 i0, KtNat32 wu, KtNat32 j0,
                        KtNat32 wv, KtBounds *bounds) noexcept {
  const size_t stride = rational ? 4 : 3;
  // n counts through the window row by row. With nu = 7, i0 = 3, j0 = 0 and wu = 4, n = 5 is
  // window row 1, column 1, hence mesh point 1 * 7 + 3 + 1 = 11. An empty window never calls the
  // lambda, so wu = 0 is not divided by.
  bound_over(rational, size_t{wu} * wv, [&](size_t n) {
    return points + ((j0 + n / wu) * size_t{nu} + i0 + n % wu) * stride;
  }, bounds);
}

extern "C" void KvCMeshGetBound(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points,
                                KtBounds *bounds) noexcept {
  kv_pt_window_bound(rational, points, nu, 0, nu, 0, nv, bounds);
}

extern "C" void KvCMeshGetSharedBound(KtNat32 rational, KtNat32 nu, KtNat32 nv, KtDouble *const *points,
                                      KtBounds *bounds) noexcept {
  bound_over(rational, size_t{nu} * nv, [&](size_t n) -> const KtDouble * { return points[n]; }, bounds);
}

extern "C" KtNat32 KvCMeshHasPoles(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  const Same same = choose(rational);
  const Grid g{points, nu, nv, rational ? 4u : 3u};
  // All four sides start as poles, and each loop clears its own flag at the first mismatch. Points
  // are compared with the first of their side, not with a neighbour, so small differences cannot
  // add up along it.
  KtNat32 poles = 0xF;
  for (KtNat32 i = 0; i < nu; ++i)
    if (!same(g.at(i, 0), g.at(0, 0))) {
      poles &= ~KI_PATCH_POLE_FIRST_ROW;
      break;
    }
  for (KtNat32 j = 0; j < nv; ++j)
    if (!same(g.at(nu - 1, j), g.at(nu - 1, 0))) {
      poles &= ~KI_PATCH_POLE_LAST_COLUMN;
      break;
    }
  for (KtNat32 i = 0; i < nu; ++i)
    if (!same(g.at(i, nv - 1), g.at(0, nv - 1))) {
      poles &= ~KI_PATCH_POLE_LAST_ROW;
      break;
    }
  for (KtNat32 j = 0; j < nv; ++j)
    if (!same(g.at(0, j), g.at(0, 0))) {
      poles &= ~KI_PATCH_POLE_FIRST_COLUMN;
      break;
    }
  return poles;
}

extern "C" KtNat32 KvCMeshIsUClosed(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  const Same same = choose(rational);
  const Grid g{points, nu, nv, rational ? 4u : 3u};
  for (KtNat32 j = 0; j < nv; ++j)
    if (!same(g.at(0, j), g.at(nu - 1, j))) return 0;
  return 1;
}

extern "C" KtNat32 KvCMeshIsVClosed(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  const Same same = choose(rational);
  const Grid g{points, nu, nv, rational ? 4u : 3u};
  for (KtNat32 i = 0; i < nu; ++i)
    if (!same(g.at(i, 0), g.at(i, nv - 1))) return 0;
  return 1;
}

extern "C" KtNat32 KvCMeshIsULinear(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  return linear(rational, nu, nv, points, true);
}

extern "C" KtNat32 KvCMeshIsVLinear(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  return linear(rational, nu, nv, points, false);
}

extern "C" KtNat32 KvCMeshIsPlanar(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) noexcept {
  const size_t stride = rational ? 4 : 3, count = size_t{nu} * nv;
  // The corners go round the boundary in cyclic order, which the normal below depends on; swapping
  // the last two would make the cycle cross itself.
  const size_t corner_index[4] = {0, size_t{nu} - 1, count - 1, count - nu};
  KtDouble corners[4][3], c[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (!model_point(points + corner_index[k] * stride, rational, corners[k])) return 0;
    for (int a = 0; a < 3; ++a) c[a] += corners[k][a];
  }
  for (KtDouble &x : c) x *= 0.25;
  KtDouble normal[3] = {0, 0, 0};  // Newell's method over the corner cycle
  for (int k = 0; k < 4; ++k) {
    const KtDouble *p = corners[k], *q = corners[(k + 1) % 4];
    const KtDouble a[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]}, b[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    // Sums the cross products of neighbouring corners about their centre. For the unit square in
    // the xy plane each of the four adds 0.5 to z, giving (0, 0, 2) before normalising.
    normal[0] += a[1] * b[2] - a[2] * b[1];
    normal[1] += a[2] * b[0] - a[0] * b[2];
    normal[2] += a[0] * b[1] - a[1] * b[0];
  }
  const KtDouble len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  // Corners that enclose no area fix no plane. A mesh closed in u is such a case, since its
  // corners coincide in pairs.
  if (len <= 1e-15) return 0;
  for (KtDouble &x : normal) x /= len;
  const KtDouble d = -(normal[0] * c[0] + normal[1] * c[1] + normal[2] * c[2]);
  if (count == 1) return 1;
  // The tolerance grows with the plane's distance from the origin: |d| = 5000 allows 5e-7, while
  // anything up to 1 allows 1e-10.
  const KtDouble tau = std::fmax(1e-10, std::fabs(d) * 1e-10);
  // The last point can be left out: it is the corner opposite point 0, and opposite corners lie
  // equally far from this plane on the same side.
  for (size_t n = 0; n + 1 < count; ++n) {
    KtDouble p[3];
    if (!model_point(points + n * stride, rational, p)) return 0;
    if (!(std::fabs(normal[0] * p[0] + normal[1] * p[1] + normal[2] * p[2] + d) < tau)) return 0;
  }
  return 1;
}
