// The radiosity tests' start: the engine up to the given module once per
// suite, and each test from the radiosity module's state after a reset.
#pragma once

#include <gtest/gtest.h>

#include "ki/engine_modules.h"
#include "ki/radiosity_ids.h"
#include "ki/module.h"
#include "render/radiosity/module/radiosity_private.h"

namespace velum_test {

template <KtNat32 LastModule>
class RadiosityEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(LastModule), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  static void TearDownTestSuite() { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  // The module reset and its state in s_.
  void Reset() {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    s_ = kv_rp_state();
    ASSERT_NE(s_, nullptr);
  }
  KtRadiosityModuleState *s_ = nullptr;
};

}  // namespace velum_test
