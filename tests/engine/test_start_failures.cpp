// The engine's start with each of its allocations refused in turn: the
// start answers a failure status, and the stop after it gives back every
// block the start took. Nothing terminates a module whose initialise
// failed, so each module's initialise undoes its own steps.
#include <gtest/gtest.h>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/allocation_failure.h"

namespace {

// The engine installed up to module `last` (0: all of it) and started
// under the sweep.
size_t SweepStart(KtNat32 last) {
  return velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(last), 0u);
    run.Armed([] { return KiSystemStart(); });
    KiSystemTerminate();  // may answer that a service it stops never started
  });
}

// The modules up to the display driver. The image-file drivers after it
// start without their driver record when it cannot be made (their start
// answers success), so a sweep through them needs another rule first.
TEST(EngineStart, OutOfMemoryFailsAndTheStopAfterItKeepsNothing) {
  EXPECT_GT(SweepStart(KI_MODULE_DISPLAY), 90u);
}

}  // namespace
