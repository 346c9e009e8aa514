// The allocation-failure sweep of tests/support/allocation_failure.h, over
// the engine's test-build hook (src/system/memory/allocation_failure.h).
#include "support/allocation_failure.h"

#include <execinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "system/memory/allocation_failure.h"

namespace velum_test {

#if VELUM_ALLOCATION_FAILURES

KtStatus AllocationSweepRun::Armed(const std::function<KtStatus()> &operation) {
  EXPECT_FALSE(armed_) << "one armed operation per run";
  armed_ = true;
  kv_mm_allocation_failure_arm(point_);
  status_ = operation();
  refused_ = kv_mm_allocation_failure_fired() != 0;
  optional_ = kv_mm_allocation_failure_optional() != 0;
  kv_mm_allocation_failure_arm(0);
  return status_;
}

namespace {

// Where the refused allocation was asked for: one frame a line.
std::string RefusedAt() {
  void *frames[24];
  const int n = kv_mm_allocation_failure_where(frames, 24);
  char **names = backtrace_symbols(frames, n);
  std::string text = "the refused allocation was asked for at:";
  for (int i = 2; names && i < n && i < 14; ++i) text += std::string("\n  ") + names[i];  // below the hook itself
  std::free(names);
  return text;
}

// Failed checks of the running test so far.
int Faults() {
  const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed();
  return n;
}

// Points first to limit, stride apart; a prefix sweep stops at its last
// point, a whole one at the first run that is not refused.
size_t Sweep(const std::function<void(AllocationSweepRun &)> &scenario, size_t first, size_t limit, bool prefix,
             size_t stride = 1) {
  {
    // A first run with nothing refused makes whatever the engine makes on
    // first use and keeps (per-thread contexts, registries), so that the
    // runs after it account for their blocks alone.
    SCOPED_TRACE("the run with every allocation served");
    AllocationSweepRun warm(0);
    scenario(warm);
    EXPECT_FALSE(KI_FAILED(warm.status())) << "status " << warm.status();
  }
  size_t run_count = 0;
  for (uint64_t point = first; point <= limit; point += stride, ++run_count) {
    SCOPED_TRACE(::testing::Message() << "allocation point " << point);
    const int faults_before = Faults();
    const int64_t live = kv_mm_heap_blocks_live();
    AllocationSweepRun run(point);
    scenario(run);
    EXPECT_TRUE(run.armed()) << "the scenario never armed its operation";
    EXPECT_EQ(kv_mm_heap_blocks_live(), live) << "heap blocks kept after the run";
    if (run.refused()) {
      // An allocation the caller does without may leave the operation whole.
      if (!run.optional()) {
        EXPECT_TRUE(KI_FAILED(run.status())) << "succeeded without its allocation, status " << run.status();
      }
    } else {
      EXPECT_FALSE(KI_FAILED(run.status())) << "failed with every allocation served, status " << run.status();
    }
    if (Faults() != faults_before) {
      if (run.refused()) {
        ADD_FAILURE() << RefusedAt();
      }
      if (!std::getenv("VELUM_SWEEP_ALL")) return point;
    }
    if (!run.refused()) {
      if (prefix) ADD_FAILURE() << "the operation has only " << point - 1 << " allocation points";
      return stride == 1 ? point - 1 : run_count;
    }
  }
  if (!prefix) ADD_FAILURE() << "more than " << limit << " allocation points";
  return limit;
}

}  // namespace

size_t ForEachAllocationFailure(const std::function<void(AllocationSweepRun &)> &scenario, size_t limit) {
  return Sweep(scenario, 1, limit, false);
}

size_t ForEachAllocationFailureOfTheFirst(size_t points, const std::function<void(AllocationSweepRun &)> &scenario) {
  return Sweep(scenario, 1, points, true);
}

size_t ForEachAllocationFailureStrided(size_t first, size_t stride,
                                       const std::function<void(AllocationSweepRun &)> &scenario, size_t limit) {
  return Sweep(scenario, first, limit, false, stride < 1 ? 1 : stride);
}

size_t ForEachAllocationFailureBetween(size_t first, size_t last,
                                       const std::function<void(AllocationSweepRun &)> &scenario) {
  return first > last ? 0 : Sweep(scenario, first, last, true) - (first - 1);
}

#else

KtStatus AllocationSweepRun::Armed(const std::function<KtStatus()> &operation) { return status_ = operation(); }

namespace {

// Marks the calling test skipped and ends it: the exception is the one a
// listener may throw to skip to the next test, which GoogleTest takes as
// already reported. A plain skip mark would leave the test running into
// its checks of the sweep's count.
[[noreturn]] void SkipWithoutHook() {
  const char *reason = kWithoutAllocationHook;
  ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__, reason) =
      ::testing::Message();
  throw ::testing::AssertionException(
      ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, reason));
}

}  // namespace

extern "C" int64_t kv_mm_heap_blocks_live(void) noexcept(false) { SkipWithoutHook(); }
extern "C" void kv_mm_allocation_failure_arm(uint64_t) noexcept(false) { SkipWithoutHook(); }
extern "C" int kv_mm_allocation_failure_fired(void) noexcept(false) { SkipWithoutHook(); }
extern "C" int kv_mm_allocation_failure_optional(void) noexcept(false) { SkipWithoutHook(); }

size_t ForEachAllocationFailure(const std::function<void(AllocationSweepRun &)> &, size_t) { SkipWithoutHook(); }

size_t ForEachAllocationFailureOfTheFirst(size_t, const std::function<void(AllocationSweepRun &)> &) {
  SkipWithoutHook();
}

size_t ForEachAllocationFailureBetween(size_t, size_t, const std::function<void(AllocationSweepRun &)> &) {
  SkipWithoutHook();
}

size_t ForEachAllocationFailureStrided(size_t, size_t, const std::function<void(AllocationSweepRun &)> &scenario,
                                       size_t) {
  return ForEachAllocationFailure(scenario);
}

#endif

}  // namespace velum_test
