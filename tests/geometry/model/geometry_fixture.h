// The engine with the geometry module started, and small helpers over its
// public interface.
#ifndef VELUM_TEST_GEOMETRY_FIXTURE_H
#define VELUM_TEST_GEOMETRY_FIXTURE_H

#include "ki/geometry.h"
#include "support/engine_fixture.h"

namespace velum_test {

class GeometryTest : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u); }
};

inline KtData Cell(void *pointer) {
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = pointer;
  return c;
}

}  // namespace velum_test

#endif
