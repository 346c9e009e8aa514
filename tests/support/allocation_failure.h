// Allocation-failure sweeps for tests: run a scenario once per allocation
// point of the operation it arms, refusing that one allocation (KiAllocate,
// KiReallocate or a free-list block), and hold every run to the rules of
// running out of memory: the operation answers a failure status, the
// scenario gives back every heap block it took, and the scenario's own
// checks (nothing stored before is damaged) still hold. An allocation its
// caller does without (KvOptionalAllocations) may leave the operation
// succeeding; the other rules hold for it too.
// Needs a test build (VELUM_ALLOCATION_FAILURES): without it a sweep skips the
// test that calls it and ends it there. Single-threaded use only:
// the hook counts every thread's allocations.
#ifndef VELUM_TEST_ALLOCATION_FAILURE_H
#define VELUM_TEST_ALLOCATION_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ki/status.h"

#if !VELUM_ALLOCATION_FAILURES
// A build without the hook counts no heap blocks and refuses nothing: these
// stand in for the hook's calls, and the test that makes one ends there,
// skipped, as a sweep's does.
extern "C" {
int64_t kv_mm_heap_blocks_live(void) noexcept(false);
void kv_mm_allocation_failure_arm(uint64_t n) noexcept(false);
int kv_mm_allocation_failure_fired(void) noexcept(false);
int kv_mm_allocation_failure_optional(void) noexcept(false);
}
#endif

namespace velum_test {

// Why a test that needs the hook skips in a build without it.
inline constexpr char kWithoutAllocationHook[] = "the allocation-failure hook is not compiled in";

}  // namespace velum_test

// At the top of a test that arms an AllocationSweepRun of its own, outside
// a sweep: without the hook Armed refuses nothing and the test's checks of
// its refusals would fail, so the test skips there, with the reason, before
// it has made anything.
#if VELUM_ALLOCATION_FAILURES
#define VELUM_NEEDS_ALLOCATION_HOOK() static_cast<void>(0)
#else
#define VELUM_NEEDS_ALLOCATION_HOOK() GTEST_SKIP() << ::velum_test::kWithoutAllocationHook
#endif

namespace velum_test {

// One run of a sweep; the scenario arms the operation under test with it.
class AllocationSweepRun {
 public:
  explicit AllocationSweepRun(uint64_t point) : point_(point) {}
  uint64_t point() const { return point_; }
  // Runs operation with its point()-th allocation refused; its status.
  KtStatus Armed(const std::function<KtStatus()> &operation);
  // Whether the refusal happened inside Armed (the operation reached point()).
  bool refused() const { return refused_; }
  // Whether the refused allocation was one its caller does without
  // (KvOptionalAllocations): the operation may then succeed.
  bool optional() const { return optional_; }
  bool armed() const { return armed_; }
  KtStatus status() const { return status_; }

 private:
  uint64_t point_;
  bool armed_ = false, refused_ = false, optional_ = false;
  KtStatus status_ = 0;
};

// Runs scenario once with nothing refused (what the engine makes on first
// use and keeps is then made), then for points 1, 2, … until a run's
// operation makes fewer
// allocations than its point; that last run must succeed, every earlier
// one must answer a failure, and no run may change the count of live heap
// blocks. Stops at the first run that adds a test failure (its point and
// the refused allocation's call stack are in the report; with the
// environment variable VELUM_SWEEP_ALL set it goes on through every point).
// Answers the number of allocation points found.
size_t ForEachAllocationFailure(const std::function<void(AllocationSweepRun &)> &scenario, size_t limit = 20000);

// The same rules over the operation's first `points` allocation points
// only, for an operation whose later points are not yet held to them; the
// operation must reach them all. Answers the number of points run.
size_t ForEachAllocationFailureOfTheFirst(size_t points, const std::function<void(AllocationSweepRun &)> &scenario);

// The same over points first to last only (after the run with every
// allocation served), for a long operation swept in windows; the
// operation must reach last. Answers the number of points run.
size_t ForEachAllocationFailureBetween(size_t first, size_t last,
                                       const std::function<void(AllocationSweepRun &)> &scenario);

// The same over every stride-th point from first (first, first + stride,
// …) to the operation's end, for a long operation whose points a fixed
// rotation of runs covers between them (each run one first in 1 … stride).
// Answers the number of points run.
size_t ForEachAllocationFailureStrided(size_t first, size_t stride,
                                       const std::function<void(AllocationSweepRun &)> &scenario,
                                       size_t limit = 200000);

}  // namespace velum_test

#endif
