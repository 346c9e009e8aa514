// The surfaces module's test fixture: the engine with the render farm,
// the geometry model and the surfaces module (in the engine's order) and
// the analytic test classes registered.
#ifndef VELUM_TEST_GEOMETRY_SURFACES_FIXTURE_H
#define VELUM_TEST_GEOMETRY_SURFACES_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>

#include "ki/control.h"
#include "ki/surfaces.h"
#include "ki/system_ids.h"
#include "support/engine_fixture.h"
#include "support/surfaces/analytic_surfaces.h"

namespace velum_test {

class SurfacesTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
  }
  void TearDown() override {
    classes.Unregister();
    EngineTest::TearDown();
  }
  // The engine's global status word, as the module's Ki functions leave it.
  static KtNat32 StatusWord() {
    KtData cell{};
    if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) != 0 || !cell.value.ptr) return 0xFFFFFFFFu;
    return *static_cast<KtNat32 *>(cell.value.ptr);
  }
  static void SetStatusWord(KtNat32 value) {
    KtData cell{};
    if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == 0 && cell.value.ptr)
      *static_cast<KtNat32 *>(cell.value.ptr) = value;
  }
  AnalyticClasses classes;
};

inline double Distance(const double *a, const double *b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace velum_test

#endif
