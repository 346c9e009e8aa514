// The allocation-failure hook seen from a source that knows nothing of the
// switch that compiles it in, as an engine source outside the memory
// module's area that comes to include the hook's header: it still reaches
// the hook, without a new configuration. Built outside the unity batches,
// since it takes the switch away before its first include.
#if VELUM_ALLOCATION_FAILURES
#define HOOK_COMPILED_IN 1
#endif
#undef VELUM_ALLOCATION_FAILURES

#include "system/memory/allocation_failure.h"

#include <gtest/gtest.h>

#include "ki/status.h"
#include "support/allocation_failure.h"

namespace {

#if HOOK_COMPILED_IN
TEST(AllocationHook, ASourceWithoutTheSwitchIsRefusedAndMarksItsOptionalScopes) {
  bool first = false, second = true;
  velum_test::AllocationSweepRun plain(1);
  plain.Armed([&] {
    first = kv_mm_allocation_refused();
    second = kv_mm_allocation_refused();  // one refusal an arming
    return KtStatus(KI_STATUS_NO_MEMORY);
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(plain.refused());
  EXPECT_FALSE(plain.optional());

  velum_test::AllocationSweepRun optional(2);
  optional.Armed([&] {
    kv_mm_allocation_refused();
    const KvOptionalAllocations scope;
    first = kv_mm_allocation_refused();
    return KtStatus(KI_STATUS_OK);
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(optional.optional()) << "the refusal inside the scope is marked optional";
}
#endif

}  // namespace
