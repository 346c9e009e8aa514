// Test fixture that brings the whole engine up with every module of the
// engine's install list, the session manager among them, and takes it
// down after each test.
#ifndef VELUM_TEST_SESMAN_FIXTURE_H
#define VELUM_TEST_SESMAN_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/status.h"
#include "support/shader_table_start.h"

namespace velum_test {

class SesmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_SESMAN, 0), 0u);
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

}  // namespace velum_test

#endif
