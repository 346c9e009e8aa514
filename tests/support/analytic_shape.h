// The shape a sphere or cone primitive keeps (ki/analytic.h), read through
// the primitive property of its name. Tests only.
#ifndef VELUM_TEST_ANALYTIC_SHAPE_H
#define VELUM_TEST_ANALYTIC_SHAPE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ki/analytic.h"

namespace velum_test {

using AnalyticShape = std::array<KtDouble, KI_ANALYTIC_SHAPE_DOUBLES>;

inline KtNat32 AnalyticShapeId() {
  for (KtNat32 n = KI_PROP_KIND_PRIMITIVE << 8; n < (KI_PROP_KIND_PRIMITIVE + 1) << 8; ++n) {
    const char *name = nullptr;
    if (KiPropertyEnquire(n, &name, nullptr, nullptr, nullptr) == 0 && name &&
        std::strcmp(name, KI_ANALYTIC_SHAPE_PROPERTY) == 0)
      return n;
  }
  return 0;
}

// Kind, first centre, second centre, first radius, second radius; zeros when it has none.
inline AnalyticShape ShapeOf(KtPrim p) {
  AnalyticShape s{};
  KtData c{};
  const KtNat32 id = AnalyticShapeId();
  EXPECT_NE(id, 0u);
  if (id && KiPrimitiveGetProperty(p, id, &c) == 0 && c.value.ptr) std::memcpy(s.data(), c.value.ptr, sizeof s);
  return s;
}

}  // namespace velum_test

#endif
