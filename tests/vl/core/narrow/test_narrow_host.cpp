// A bring-up built for another alignment than the host's refuses every
// start before anything runs: system services stay down.
#include <gtest/gtest.h>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/status.h"
#include "ki/system_ids.h"

namespace {

TEST(NarrowHost, EveryStartIsRefusedAndNothingStarts) {
  static_assert(KI_ALIGNMENT == 8, "the test's own view of the host");
  EXPECT_EQ(KiInitialisePassive(nullptr, nullptr), KI_STATUS_UNSUPPORTED_PLATFORM);
  EXPECT_EQ(KiInitialiseActive(nullptr), KI_STATUS_UNSUPPORTED_PLATFORM);
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &cell), KI_STATUS_NOT_READY);
  EXPECT_TRUE(KI_FAILED(KiInitialise()));
  KiTerminate();
}

}  // namespace
