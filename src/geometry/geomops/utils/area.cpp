/*
** The area of one polygon of a primitive: half the length of the sum of
** its corners' cross products, measured along the polygon's normal (its
** plane when the layout has one, else the Newell normal of its corners).
** Computed in single precision (compensated sums) from a copy of the corner positions; the
** corner count is 32-bit, so a polygon of any size is measured. Any
** thread; reads the records only.
*/
#include <cmath>

#include "geometry/geomops/utils/utils_private.h"
#include "ki/geometry_fields.h"
#include "ki/memory.h"

namespace {

// A single-precision sum that carries its rounding error along
// (compensated), so a polygon of many corners keeps float accuracy.
struct Sum {
  KtFloat total = 0, error = 0;
  void add(KtFloat x) noexcept {
    const KtFloat y = x - error, t = total + y;
    error = (t - total) - y;
    total = t;
  }
};

struct Corners {
  KtFloat (*at)[3] = nullptr;
  KtNat32 count = 0;
  ~Corners() { KiDeallocate(at); }
};

// The corner positions in ring order from the handle's successor; false
// for a broken ring or without memory.
bool read_corners(KtPoly polygon, const KvFieldRef &ring, const KvFieldRef &world, Corners &out) noexcept {
  const KtVref handle = kv_field_load<KtVref>(polygon, ring);
  if (!handle) return false;
  KtNat32 n = 0;
  for (KtVref c = handle->next;; c = c->next) {
    if (!c || !c->vertex || n == 0xFFFFFFFFu) return false;
    ++n;
    if (c == handle) break;
  }
  out.at = static_cast<KtFloat(*)[3]>(KiAllocate(sizeof(KtFloat[3]) * size_t(n)));
  if (!out.at) return false;
  KtVref c = handle->next;
  for (KtNat32 i = 0; i < n; ++i, c = c->next) {
    const KtFloat *p = kv_field_array<KtFloat>(c->vertex, world, 3);
    out.at[i][0] = p[0], out.at[i][1] = p[1], out.at[i][2] = p[2];
  }
  out.count = n;
  return true;
}

}  // namespace

extern "C" KtFloat KiPolygonEvaluateArea(KtPrim primitive, KtPoly polygon) noexcept {
  if (!primitive || !polygon) return -1;
  const KtContents contents = KiPrimitiveGetContents(primitive);
  const KvFieldRef ring = KvContentsFieldRef(contents, KI_PROP_POLY_VREFS);
  const KvFieldRef world = KvContentsFieldRef(contents, KI_PROP_VERT_WORLD);
  const KvFieldRef plane = KvContentsFieldRef(contents, KI_PROP_POLY_PLANE);
  if (ring.offset < 0 || world.offset < 0) return -1;
  Corners c;
  if (!read_corners(polygon, ring, world, c)) return -1;
  KtFloat n[3] = {0, 0, 0};
  if (plane.offset >= 0) {
    const KtFloat *e = kv_field_array<KtFloat>(polygon, plane, 3);
    n[0] = e[0], n[1] = e[1], n[2] = e[2];
  } else {
    Sum m[3];
    for (KtNat32 i = 0; i < c.count; ++i) {
      const KtFloat *p = c.at[i], *q = c.at[(i + 1) % c.count];
      m[0].add((p[1] - q[1]) * (p[2] + q[2]));
      m[1].add((p[2] - q[2]) * (p[0] + q[0]));
      m[2].add((p[0] - q[0]) * (p[1] + q[1]));
    }
    n[0] = m[0].total, n[1] = m[1].total, n[2] = m[2].total;
    const KtFloat length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0) n[0] /= length, n[1] /= length, n[2] /= length;
  }
  Sum s[3];
  for (KtNat32 i = 0; i < c.count; ++i) {
    const KtFloat *p = c.at[i], *q = c.at[(i + 1) % c.count];
    s[0].add(p[1] * q[2] - p[2] * q[1]);
    s[1].add(p[2] * q[0] - p[0] * q[2]);
    s[2].add(p[0] * q[1] - p[1] * q[0]);
  }
  return std::fabs(n[0] * s[0].total + n[1] * s[1].total + n[2] * s[2].total) / 2;
}
