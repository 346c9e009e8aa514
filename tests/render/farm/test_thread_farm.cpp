// The job farm as classes: order of jobs, a handler that stops the run,
// runs without a handler, jobs submitting jobs, interrupt checks, a job
// reading an image, refused allocations (thread starts among them) that
// must not leave the start barrier waiting, and runs that leak nothing.
#include <atomic>
#include <mutex>
#include <vector>

#include "farm_fixture.h"
#include "support/allocation_failure.h"
#include "render/farm/classes/thread_farm.h"
#include "system/memory/allocation_failure.h"

namespace {

using ThreadFarmTest = farm_test::FarmTest;

std::mutex g_order_lock;
std::vector<char> g_order;

struct Named : KcThreadJob {
  explicit Named(char n) : name(n) {}
  unsigned Process(KcThreadFarmer *) override {
    std::lock_guard<std::mutex> hold(g_order_lock);
    g_order.push_back(name);
    return 0;
  }
  char name;
};

TEST_F(ThreadFarmTest, OneWorkerTakesNewestFirst) {
  g_order.clear();
  KcThreadFarmer *farmer = new KcThreadFarmer(nullptr, nullptr);
  ASSERT_NE(farmer, nullptr);
  Named a('A'), b('B'), c('C');
  farmer->SubmitNewJob(&a);
  farmer->SubmitNewJob(&b);
  farmer->SubmitNewJob(&c);
  EXPECT_EQ(farmer->CountPendingJobs(), 3);
  EXPECT_EQ(farmer->Process(0), 0u) << "0 threads: one worker";
  EXPECT_EQ(g_order, (std::vector<char>{'C', 'B', 'A'}));
  EXPECT_EQ(farmer->GetCompletedJobs(), 3);
  // Without a handler the completed jobs stay in the done list, newest first.
  EXPECT_EQ(farmer->GetNextCompletedJob(), &a);
  EXPECT_EQ(farmer->GetNextCompletedJob(), &b);
  EXPECT_EQ(farmer->GetNextCompletedJob(), &c);
  EXPECT_EQ(farmer->GetNextCompletedJob(), nullptr);
  EXPECT_EQ(farmer->Process(4), 0u) << "nothing pending: no threads";
  delete farmer;
}

struct Slow : KcThreadJob {
  unsigned Process(KcThreadFarmer *) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
};
struct StopAtSecond : KcThreadOutputHandler {
  unsigned Process(KcThreadJob *) override { return ++handled == 2 ? 1 : 0; }
  int handled = 0;
};

TEST_F(ThreadFarmTest, HandlerStopsTheRun) {
  KcThreadFarmer farmer(nullptr, nullptr);
  std::vector<Slow> jobs(50);
  for (auto &j : jobs) farmer.SubmitNewJob(&j);
  StopAtSecond handler;
  farmer.SetOutputHandler(&handler);
  const KtStatus s = farmer.Process(1);
  EXPECT_EQ(s & 0x40, 0x40u);
  EXPECT_EQ(handler.handled, 2) << "nothing handed on after the stop";
  EXPECT_GT(farmer.CountPendingJobs(), 0) << "jobs not started stay pending";
  farmer.ClearJobs();
  EXPECT_EQ(farmer.CountPendingJobs(), 0);
}

struct Spawner : KcThreadJob {
  unsigned Process(KcThreadFarmer *farmer) override {
    farmer->SubmitNewInternalJob(&child);
    return 0;
  }
  Named child{'k'};
};

struct CountAll : KcThreadOutputHandler {
  unsigned Process(KcThreadJob *) override { return ++handled, 0; }
  int handled = 0;
};

TEST_F(ThreadFarmTest, InternalJobsAreWaitedFor) {
  KcThreadFarmer farmer(nullptr, nullptr);
  std::vector<Spawner> jobs(20);
  for (auto &j : jobs) farmer.SubmitNewJob(&j);
  CountAll handler;
  farmer.SetOutputHandler(&handler);
  EXPECT_EQ(farmer.Process(4), 0u);
  EXPECT_EQ(handler.handled, 40);
  EXPECT_EQ(farmer.GetSubmittedJobs(), 40);
}

struct Impatient : KcThreadOutputHandler {
  unsigned InterruptCheck() override { return ++checks >= 1; }
  int checks = 0;
};

TEST_F(ThreadFarmTest, InterruptCheckAfterTenEmptyWaits) {
  KcThreadFarmer farmer(nullptr, nullptr);
  Slow slow[3];
  for (auto &j : slow) farmer.SubmitNewJob(&j);
  Impatient handler;
  farmer.SetOutputHandler(&handler);
  EXPECT_EQ(farmer.Process(1) & 0x40, 0x40u);
  EXPECT_EQ(handler.checks, 1);
}

// A job that reads and destroys images on its thread: the collector serves
// the requests, nothing waits for a message loop that does not run.
struct ImageJob : KcThreadJob {
  unsigned Process(KcThreadFarmer *) override {
    read_null = KiImageRead("no such picture.png") == nullptr;
    destroyed = KiImageDestroy(image);
    return 0;
  }
  KtImage *image = nullptr;
  bool read_null = false;
  KtStatus destroyed = 0xFFFF;
};

TEST_F(ThreadFarmTest, JobReadingAnImage) {
  KcThreadFarmer farmer(nullptr, nullptr);
  ImageJob job;
  job.image = KiImageCreate();
  farmer.SubmitNewJob(&job);
  CountAll handler;
  farmer.SetOutputHandler(&handler);
  EXPECT_EQ(farmer.Process(2), 0u);
  EXPECT_TRUE(job.read_null);
  EXPECT_EQ(job.destroyed, 0u) << "destroyed by the farmer, whose image it is";
  EXPECT_FALSE(KvImageIsKnown(job.image));
}

std::atomic<int> g_hooks{0};
unsigned Hook() { return ++g_hooks, 0; }

// Any one allocation of a run refused, a thread's start among them: the
// run ends (the barrier counts only threads that started) and leaks nothing.
TEST_F(ThreadFarmTest, RefusedAllocationsNeverHangARun) {
  for (uint64_t point = 1; point <= 80; ++point) {
    KcThreadFarmer farmer(Hook, Hook);
    std::vector<Named> jobs(8, Named('r'));
    for (auto &j : jobs) farmer.SubmitNewJob(&j);
    CountAll handler;
    farmer.SetOutputHandler(&handler);
    kv_mm_allocation_failure_arm(point);
    farmer.Process(3);
    kv_mm_allocation_failure_arm(0);
    farmer.ClearJobs();
  }
}

// A hundred runs leave the heap as they found it.
TEST_F(ThreadFarmTest, HundredRunsLeakNothing) {
  g_hooks = 0;
  KcThreadFarmer farmer(Hook, Hook);
  int64_t before = 0;
  for (int run = 0; run < 101; ++run) {  // the first run makes what the module keeps (its driver, message pages)
    if (run == 1) before = kv_mm_heap_blocks_live();
    std::vector<Named> jobs(4, Named('h'));
    for (auto &j : jobs) farmer.SubmitNewJob(&j);
    CountAll handler;
    farmer.SetOutputHandler(&handler);
    ASSERT_EQ(farmer.Process(2), 0u);
    ASSERT_EQ(handler.handled, 4);
    farmer.ClearJobs();
  }
  EXPECT_EQ(kv_mm_heap_blocks_live(), before);
  EXPECT_EQ(g_hooks.load(), 101 * 2 * 2) << "both hooks on both threads of each run";
}

// The wrappers over the engine's locks.
TEST_F(ThreadFarmTest, LockWrappers) {
  KcConditionVariable cv;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cv.TimedWait(20000), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  KcReadWriteLock rw;
  rw.LockRead();
  rw.LockRead();
  rw.UnLockRead();
  rw.UnLockRead();
  rw.LockWrite();
  rw.UnLockWrite();
  KcMutex m;
  EXPECT_EQ(m.Lock(), 0u);
  EXPECT_EQ(m.UnLock(), 0u);
}

}  // namespace

namespace {

// A system start with the farm, any one allocation refused: the start
// fails and the system's end gives back every block the farm took.
TEST(FarmStart, RefusedAllocationsLeaveNothingBehind) {
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMultiThread), 0u);
    run.Armed([] {
      const KtStatus started = KiSystemStart();
      return KI_FAILED(started) ? started : KiModuleIsInitialised(KI_MODULE_MULTI_THREAD, 0);
    });
    KiSystemTerminate();
  });
  EXPECT_GT(points, 0u);
}

}  // namespace
