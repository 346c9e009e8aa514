// The transforms tests' fixture and matrix helpers (row vectors: p' = (p, 1) M).
#ifndef VELUM_TEST_TRANSFORM_SUPPORT_H
#define VELUM_TEST_TRANSFORM_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ki/status.h"
#include "ki/transform.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"

namespace velum_test {

class TransformFixture : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u); }
};

using Matrix = std::array<double, 16>;

inline Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
inline Matrix Diagonal(double a, double b, double c, double w = 1) {
  return {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, w};
}
inline Matrix MatrixOf(KtTransform t) {
  Matrix m{};
  EXPECT_EQ(KiTransformGetMatrix(t, m.data()), 0u);
  return m;
}

// The use count the debug dump reports; -1 when it reports none.
inline KtInt32 UseCount(KtTransform t) {
  DiagnosticRecorder recorder;
  KiTransformDebug(t);
  const auto flags = recorder.With(366);
  return flags.size() == 1 ? flags[0].cells.at(1).value.i32 : -1;
}

}  // namespace velum_test

#endif
