// The session layer's tests' fixtures: the whole engine installed and
// started, the session manager initialised on the project's shader table,
// for each test (and the layer's character type narrow again after it) or
// once for a suite.
#ifndef VELUM_TEST_VL_FIXTURE_H
#define VELUM_TEST_VL_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/status.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "vl/internal/vl_text.h"

namespace velum_test {

// The start both fixtures make.
inline void StartSessionLayer() {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(velum_test::InstallEngineModulesExcept(std::vector<KtNat32>{}), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
}

class SessionLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSessionLayer(); }
  void TearDown() override {
    velum::vl_text::SetCharType(velum::vl_text::kNarrow);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
};

// The same start, once for a whole suite (cheaper where the tests leave
// nothing behind that the next one would see).
class SessionLayerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartSessionLayer(); }
  static void TearDownTestSuite() {
    velum::vl_text::SetCharType(velum::vl_text::kNarrow);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
};

}  // namespace velum_test

#endif
