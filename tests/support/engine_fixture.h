// Test fixture that brings the engine up as a client would (initialise,
// install the memory module, start) and takes it down after each test.
#ifndef VELUM_TEST_ENGINE_FIXTURE_H
#define VELUM_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"

namespace velum_test {

class EngineTest : public ::testing::Test {
 protected:
  // Modules a test wants installed before the second start.
  virtual void InstallModules() {}

  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    InstallModules();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

}  // namespace velum_test

#endif
