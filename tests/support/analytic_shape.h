// The shape of a sphere, cylinder or cone primitive read back as a client
// would: the record through KiPrimitiveQueryImplicitSurface, the radii as
// the distances of surface points from the axis. Tests only.
#ifndef VELUM_TEST_ANALYTIC_SHAPE_H
#define VELUM_TEST_ANALYTIC_SHAPE_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ki/analytic.h"

namespace velum_test {

// Kind (KI_IMP_SURF_SPHERE, _CYLINDER or _CONE: the class, so an equal-radius
// cone is a cylinder), first centre, second centre, first radius, second
// radius; a sphere has its centre and radius twice; zeros for anything else.
using AnalyticShape = std::array<KtDouble, 9>;

inline bool QueryPoint(KtPrim p, KtInt32 kind, KtDouble out[3]) {
  KtData c{};
  if (KiPrimitiveQueryImplicitSurface(p, kind, &c) != 0) return false;
  for (int i = 0; i < 3; ++i) out[i] = c.value.d[i];
  return true;
}

inline AnalyticShape ShapeOf(KtPrim p) {
  AnalyticShape s{};
  KtData type{};
  if (KiPrimitiveQueryImplicitSurface(p, KI_IMP_QUERY_TYPE, &type) != 0) {
    ADD_FAILURE() << "not an analytic primitive";
    return s;
  }
  if (type.value.n32 == KI_IMP_SURF_SPHERE) {
    KtData r{};
    EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, KI_IMP_QUERY_RADIUS, &r), 0u);
    EXPECT_TRUE(QueryPoint(p, KI_IMP_QUERY_ORIGIN, &s[1]));
    for (int i = 0; i < 3; ++i) s[4 + i] = s[1 + i];
    s[0] = KI_IMP_SURF_SPHERE;
    s[7] = s[8] = r.value.f64;
    return s;
  }
  KtData cls{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_CLASS, &cls) != 0 || !cls.value.ptr) return s;
  const KtSurfaceClass *k = *static_cast<KtSurfaceClass *const *>(cls.value.ptr);
  if (k != KvCylinderClass() && k != KvConeClass()) return s;
  s[0] = k == KvCylinderClass() ? KI_IMP_SURF_CYLINDER : KI_IMP_SURF_CONE;
  EXPECT_TRUE(QueryPoint(p, KI_IMP_QUERY_BOTTOM, &s[1]));
  EXPECT_TRUE(QueryPoint(p, KI_IMP_QUERY_TOP, &s[4]));
  KtData rect{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &rect), 0u);
  const KtDouble *uv = static_cast<const KtDouble *>(rect.value.ptr);
  for (int end = 0; end < 2 && uv; ++end) {
    const KtDouble at[2] = {0, uv[2 + end]};
    KtDouble point[3];
    EXPECT_EQ(KiPrimitiveSurfacePoint(p, at, point), 0u);
    const KtDouble *c = &s[1 + 3 * end];
    s[7 + end] = std::hypot(point[0] - c[0], point[1] - c[1], point[2] - c[2]);
  }
  return s;
}

}  // namespace velum_test

#endif
