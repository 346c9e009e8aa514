// The whole engine with the primitives a test keeps, destroyed newest
// first (a group before its members) when it ends, and a polygon's plane
// as four floats.
#ifndef VELUM_TEST_GEOMOPS_KEPT_PRIMS_H
#define VELUM_TEST_GEOMOPS_KEPT_PRIMS_H

#include <array>
#include <cstring>
#include <vector>

#include "geometry/poly/poly_fixture.h"
#include "support/engine_fixture.h"

namespace velum_test {

class KeptPrimsTest : public WholeEngineTest {
 protected:
  void TearDown() override {
    for (auto p = prims_.rbegin(); p != prims_.rend(); ++p) KiPrimitiveDestroy(*p);
    WholeEngineTest::TearDown();
  }
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    prims_.push_back(p);
    return p;
  }
  std::vector<KtPrim> prims_;
};

inline std::array<KtFloat, 4> PlaneOf(KtPrim p, KtPoly q) {
  KtData c{};
  KiPolygonGetProperty(p, q, KI_PROP_POLY_PLANE, &c);
  std::array<KtFloat, 4> e{};
  if (c.value.ptr) std::memcpy(e.data(), c.value.ptr, sizeof e);
  return e;
}

}  // namespace velum_test

#endif
