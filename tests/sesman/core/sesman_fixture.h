// Test fixture that brings the whole engine up with every module of the
// engine's install list, the session manager among them, and takes it
// down after each test; and the object manager's write version.
#ifndef VELUM_TEST_SESMAN_FIXTURE_H
#define VELUM_TEST_SESMAN_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/status.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace velum_test {

class SesmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(LeftOut()), 0u);
    InstallStandIns();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_SESMAN, 0), 0u);
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  // Stand-ins for modules this engine lacks, installed after its own list.
  virtual void InstallStandIns() {}
  // The engine's modules a test goes without.
  virtual std::vector<KtNat32> LeftOut() const { return {}; }
  // The engine version files are written for (KI_IOMGR_DEFAULT_WRITE_VERSION: the current form).
  static void SetWriteVersion(KtNat32 version) {
    KtData cell = kv_cell_enum(version);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell), 0u);
  }
};

// For a class whose entities refer to the entity their data names.
inline KtEntity FollowData(KtEntity, void *data) { return static_cast<KtEntity>(data); }

}  // namespace velum_test

#endif
