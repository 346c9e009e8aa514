// The change clock, exact duplicates of instance records, and a render
// thread's copy of the database state, which shares the prototypes but
// owns its strings.
#include <gtest/gtest.h>

#include <string>

#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "support/threads_support.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/shader.h"
#include "system/kit/cells.h"

namespace {

class ShaderTimeTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
};

TEST_F(ShaderTimeTest, TheClockAdvancesOnValidatedChangesAndWarps) {
  KvShaderResetTime();
  EXPECT_EQ(KvShaderAdvanceTime(), 1u);
  EXPECT_EQ(KvShaderCurrentTime(), 2u);
  KvShaderTimeWarp();
  EXPECT_EQ(KvShaderCurrentTime(), 2u + 0xFFFFFu);
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "clocked", {0x5060300u}, {{"amount", kv_cell_float(1.0f)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "clocked");
  ASSERT_NE(s, nullptr);
  const KtNat32 before = KvShaderCurrentTime();  // creation's defaults do not count
  KtData value = kv_cell_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(s, "amount", &value), 0u);
  EXPECT_EQ(KvShaderCurrentTime(), before + 1);
  KvShaderResetTime();
  EXPECT_EQ(KvShaderCurrentTime(), 1u);

  KtShader twin = KvShaderDuplicateExact(s);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(KvShaderGetData(twin), KvShaderGetData(s));  // the same data, no use taken
  EXPECT_EQ(KiShaderGetShaderPrototype(twin), KiShaderGetShaderPrototype(s));
  EXPECT_EQ(KvShaderDuplicateDestroy(twin), 0u);
  EXPECT_EQ(KvShaderDuplicateExact(nullptr), nullptr);
  EXPECT_GE(KvShaderMemory(), sizeof(void *));
  EXPECT_EQ(KiShaderDestroy(s), 0u);  // the duplicate took no use: this is the last
}

TEST_F(ShaderTimeTest, ARenderThreadsCopyOwnsItsImagePath) {
  KtData path = kv_cell_string("/main/setup.png");
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &path), 0u);
  velum_test::OnEngineThread([] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtData own = kv_cell_string("/worker/setup.png");
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &own), 0u);  // frees the copy's string only
    KtData read{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &read), 0u);
    EXPECT_STREQ(read.value.str, "/worker/setup.png");
    ASSERT_EQ(KiContextDestroy(), 0u);
  });
  KtData read{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &read), 0u);
  EXPECT_STREQ(read.value.str, "/main/setup.png");
}

// A render thread's copy that runs out of memory at any point is dropped
// whole by the thread's context destroy, which hands the database a null
// record for a copy that was never made.
TEST_F(ShaderTimeTest, ACopyThatRunsOutOfMemoryIsDestroyedCleanly) {
  KtData path = kv_cell_string("/main/setup.png");
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &path), 0u);
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    velum_test::OnEngineThread([&run] {
      run.Armed([] { return KiContextCopy(); });
      EXPECT_EQ(KiContextDestroy(), 0u);
    });
  });
  KtData read{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &read), 0u);
  EXPECT_STREQ(read.value.str, "/main/setup.png");
}

}  // namespace
