// The farm module's frame: entry answers, controls, the call-back table
// (written here from the module's own numbering), thread counts, execute
// and once-objects.
#include <thread>

#include "farm_fixture.h"
#include "ki/context.h"
#include "ki/module.h"

namespace {

using FrameTest = farm_test::FarmTest;

TEST_F(FrameTest, EntryAnswers) {
  // One cell serves all the queries, each answer overwriting the last, so every check must come
  // before the next query.
  KtData a{};
  KiEntryMultiThread(KI_QUERY_PROTOCOL, &a);
  EXPECT_EQ(a.type, KI_TYPE_INT32);
  EXPECT_EQ(a.value.i32, 4);
  KiEntryMultiThread(KI_QUERY_ID, &a);
  // 82 is 0x52, the upper part of the module's own ids further down, such as 0x520007 and
  // 0x520400.
  EXPECT_EQ(a.value.n32, 82u);
  KiEntryMultiThread(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kimultit");
  KiEntryMultiThread(KI_QUERY_MULTITHREADED, &a);
  EXPECT_EQ(a.value.boolean, KI_TRUE);
  // On the first turn the cell still holds the boolean from the query above, so a null type shows
  // that the entry wrote an answer and did not just leave the cell alone.
  for (KtNat32 none : {KI_QUERY_PURGE, KI_QUERY_UPDATE}) {
    KiEntryMultiThread(none, &a);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << none;
  }
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_MULTI_THREAD, 1), "General");
  // Only the low byte of the answer is compared; the higher bits are left open.
  EXPECT_EQ(KiExecute(KI_EXECUTE_MULTI_THREAD) & 0xFFu, 2u);
}

// The initial value is held as the raw 32-bit word whatever the type, so one comparison of n32
// serves every row: the thread count of -1 stands as 0xFFFFFFFF.
struct ControlRow {
  KtNat32 id, type, initial;
};

TEST_F(FrameTest, ControlsDefaultsAndZeroPeriods) {
  const ControlRow rows[] = {
      {KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, 0xFFFFFFFFu},
      {KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, 16},
      {KI_CONTROL_MULTI_THREAD_MIN_STRIPE, KI_TYPE_NAT32, 4},
      {KI_CONTROL_MULTI_THREAD_METHOD, KI_TYPE_ENUM, 0},
      {KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, KI_TYPE_NAT32, 16},
      {KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, KI_TYPE_BOOLEAN, KI_TRUE},
      {KI_CONTROL_MULTI_THREAD_PROGRESS_PER_MESSAGE, KI_TYPE_BOOLEAN, KI_TRUE},
      {KI_CONTROL_MULTI_THREAD_FARM_INTERRUPT_PERIOD, KI_TYPE_NAT32, 10},
  };
  for (const ControlRow &r : rows) {
    KtData d = Get(r.id);
    EXPECT_EQ(d.type, r.type) << std::hex << r.id;
    EXPECT_EQ(d.value.n32, r.initial) << std::hex << r.id;
  }
  // A height or period of 0 would never advance: kept as 1.
  for (KtNat32 id : {KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_CONTROL_MULTI_THREAD_CHECK_PERIOD,
                     KI_CONTROL_MULTI_THREAD_FARM_INTERRUPT_PERIOD}) {
    // SetNat itself requires status 0, so a zero is accepted and changed to 1, not refused with an
    // error.
    SetNat(id, 0);
    EXPECT_EQ(Get(id).value.n32, 1u) << std::hex << id;
  }
  KtData d = farm_test::Cell(KI_TYPE_NAT32, 1);
  EXPECT_EQ(KiEntryMultiThread(KI_QUERY_CONTROL_GET, &d), 0u);
  // The function pointer has to be taken out of d before d is handed on as the output cell of the
  // call below.
  auto get = reinterpret_cast<KtControlFunc>(d.value.ptr);
  EXPECT_EQ(get(0x520007u, &d), KI_STATUS_UNKNOWN_ID);
}

// Every function under 0x520400 + n in the module's order; 0x520437 null.
TEST_F(FrameTest, CallBackTable) {
  // The position in this array is the id's offset, so the order is the thing under test:
  // KiMultiThreadThreads at index 6 answers to 0x520406, and the null at index 55 is 0x520437. An
  // entry put in or left out shifts every id after it.
  const void *table[] = {
      (void *)KiMultiThreadWorkerOnce, (void *)KiMultiThreadOnceDestroy, (void *)KiMultiThreadOnce,
      (void *)KiMultiThreadOnceReset, (void *)KiMultiThreadOnceCreate, (void *)KiMultiThreadTaskViable,
      (void *)KiMultiThreadThreads, (void *)KiMultiThreadTaskGetSubimage, (void *)KiMultiThreadTaskFinished,
      (void *)KiMultiThreadTaskNext, (void *)KiMultiThreadTaskReset, (void *)KiMultiThreadTaskDestroy,
      (void *)KiMultiThreadTaskPrimitiveList, (void *)KiMultiThreadTaskImageHStripe,
      (void *)KiMultiThreadTaskImageHSplit, (void *)KiMultiThreadTaskCreate, (void *)KiMultiThreadIsFarming,
      (void *)KiMultiThreadFarmerOutput, (void *)KiMultiThreadFarmerInput, (void *)KiMultiThreadWorkerOutput,
      (void *)KiMultiThreadWorkerInput, (void *)KiMultiThreadIsMultiThreading, (void *)KiMultiThreadIsFarmer,
      (void *)KiMultiThreadChannelFlush, (void *)KiMultiThreadEnd, (void *)KiMultiThreadBegin,
      (void *)KiMultiThreadWorkerActive, (void *)KiMultiThreadWorkerFinished, (void *)KiMultiThreadWorker,
      (void *)KiMultiThreadWorkerEnd, (void *)KiMultiThreadWorkerBegin, (void *)KiMultiThreadIsWorkerTerminating,
      (void *)KiMultiThreadIsWorker, (void *)KiMultiThreadFarmer, (void *)KiMultiThreadFarmerEnd,
      (void *)KiMultiThreadFarmerBegin, (void *)KiMultiThreadDriverSetup, (void *)KiMultiThreadScanlineOutput,
      (void *)KiMultiThreadSetImageInfo, (void *)KiMultiThreadImageDestroy, (void *)KiMultiThreadImageRead,
      (void *)KiMultiThreadChannelPop, (void *)KiMultiThreadChannelPush, (void *)KiMultiThreadChannelDestroy,
      (void *)KiMultiThreadChannelCreate, (void *)KiMultiThreadStackLength, (void *)KiMultiThreadStackPop,
      (void *)KiMultiThreadStackPush, (void *)KiMultiThreadStackDestroy, (void *)KiMultiThreadStackCreate,
      (void *)KiMultiThreadQueueLength, (void *)KiMultiThreadQueuePop, (void *)KiMultiThreadQueuePush,
      (void *)KiMultiThreadQueueDestroy, (void *)KiMultiThreadQueueCreate, nullptr,
      (void *)KvMultiThreadWorkersRestarting,
  };
  // Keeps the array and the loop's bound in step; a longer array would leave its tail unchecked
  // and a shorter one would be read past its end.
  static_assert(sizeof table / sizeof *table == 57);
  for (KtNat32 n = 0; n < 57; ++n) EXPECT_EQ(KiCallBackGet(0x520400u + n), table[n]) << "0x520400 + " << std::hex << n;
  // These eight functions answer to a second, lower id as well: KiMultiThreadOnceCreate is both
  // 0x520001 and 0x520404. Call-back ids are numbered apart from control ids, where 0x520001 is
  // the thread count.
  const std::pair<KtNat32, const void *> named[] = {
      {0x520001u, (void *)KiMultiThreadOnceCreate},     {0x520002u, (void *)KiMultiThreadOnce},
      {0x520003u, (void *)KiMultiThreadOnceDestroy},    {0x52000Au, (void *)KiMultiThreadImageRead},
      {0x52000Bu, (void *)KiMultiThreadIsFarming},      {0x52000Cu, (void *)KiMultiThreadScanlineOutput},
      {0x52000Du, (void *)KiMultiThreadIsMultiThreading}, {0x52000Eu, (void *)KiMultiThreadImageDestroy},
  };
  for (auto [id, f] : named) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  KtData cell{};
  // From here the module's own lookup is called directly, so that its status can be seen along
  // with the pointer; KiCallBackGet gives the pointer alone.
  EXPECT_EQ(KiEntryMultiThread(KI_QUERY_CALL_BACK, &cell), 0u);
  auto lookup = reinterpret_cast<KtCallBackFunc>(cell.value.ptr);
  cell = KtData{};
  EXPECT_EQ(lookup(KI_CALL_BACK_GET, 0x520437u, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_EQ(lookup(KI_CALL_BACK_GET, 0x1A000Fu, &cell), 0u);
  EXPECT_NE(cell.value.ptr, nullptr) << "the output driver's scan line";
  // The cell still holds the non-null scan line function from the lookup before, so the null found
  // after this call was written by it.
  EXPECT_EQ(lookup(KI_CALL_BACK_GET, 0x1A0014u, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
  cell.value.ptr = (void *)KiMultiThreadThreads;
  // Setting is refused even though the value offered is the very function that 0x520406 already
  // holds.
  EXPECT_EQ(lookup(KI_CALL_BACK_SET, 0x520406u, &cell), KI_STATUS_BAD_ARGUMENT);
}

// One row: the control's value, the processor count to pretend, and the number of threads
// expected, where 0 means the job is not farmed.
struct ThreadCase {
  KtInt32 setting;
  KtNat32 processors, threads;
};

TEST_F(FrameTest, ThreadCounts) {
  // A setting of -1 takes one thread a processor, except that a single processor gives 0. Other
  // negative settings and 0 give no threads. A positive setting is taken as it stands, so 3 on one
  // processor is still 3.
  const ThreadCase cases[] = {{-1, 1, 0}, {-1, 8, 8}, {-1, 2, 2}, {-2, 8, 0}, {0, 8, 0}, {3, 1, 3}, {-7, 8, 0}};
  for (const ThreadCase &c : cases) {
    SetInt(KI_CONTROL_MULTI_THREAD_THREADS, c.setting);
    // The pretended count makes the expected numbers independent of the machine that runs the
    // test.
    ASSERT_EQ(KvMultiThreadSetProcessors(c.processors), 0u);
    EXPECT_EQ(KiMultiThreadThreads(), c.threads) << c.setting << " on " << c.processors;
  }
  // A count of 0 ends the pretence, and the thread count follows KiThreadProcessors again. The
  // last check repeats the rule for -1 on the real machine, including its exception for one
  // processor.
  KvMultiThreadSetProcessors(0);
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, -1);
  const KtNat32 n = KiThreadProcessors();
  EXPECT_EQ(KiMultiThreadThreads(), n == 1 ? 0 : n);
}

// Counts its runs through the data pointer and always fails, so the status tells a caller whether
// it ran: NO_MEMORY when it did, 0 when the call was passed over.
KtStatus Failing(void *count) {
  ++*static_cast<int *>(count);
  return KI_STATUS_NO_MEMORY;
}

// Outside a job the function runs on every call; during a farmed job once
// per object, even when it failed; an object not on the list is refused.
TEST_F(FrameTest, OnceObjects) {
  KtMultiThreadOnce once = KiMultiThreadOnceCreate();
  ASSERT_NE(once, nullptr);
  int calls = 0;
  EXPECT_EQ(KiMultiThreadOnce(once, Failing, &calls), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KiMultiThreadOnce(once, Failing, &calls), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(calls, 2);
  // Turns on the state of a farmed job by hand, with no task and no workers, so the whole test
  // stays on one thread. It must be turned off again below.
  KvMultiThreadSetMultiThreading(1);
  calls = 0;
  EXPECT_EQ(KiMultiThreadOnce(once, Failing, &calls), KI_STATUS_NO_MEMORY);
  // The call passed over answers 0: the failure goes to the first caller only and is not kept for
  // later ones.
  EXPECT_EQ(KiMultiThreadOnce(once, Failing, &calls), 0u);
  EXPECT_EQ(calls, 1);
  // Resetting lets the object run once more within the same job, which takes the count from 1 to
  // 2.
  EXPECT_EQ(KiMultiThreadOnceResetAll(), 0u);
  EXPECT_EQ(KiMultiThreadOnce(once, Failing, &calls), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(calls, 2);
  KvMultiThreadSetMultiThreading(0);
  alignas(16) unsigned char stranger[64] = {};  // never looked into: only searched for
  EXPECT_EQ(KiMultiThreadOnceDestroy(reinterpret_cast<KtMultiThreadOnce>(stranger)), KI_STATUS_FAIL);
  // Null is accepted quietly, unlike the unknown object above, which answers FAIL.
  EXPECT_EQ(KiMultiThreadOnceDestroy(nullptr), 0u);
  EXPECT_EQ(KiMultiThreadOnceDestroy(once), 0u);
}

// The farmer's own thread has a once-object of its own during a job.
TEST_F(FrameTest, WorkerOnceOnTheFarmerThread) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  // Bounds are inclusive, in the order first and last column, first and last row: 10 columns by
  // 100 rows.
  const KtInt32 rect[4] = {0, 9, 0, 99};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  // Begin alone puts the job in its farmed state. KiMultiThreadFarmerBegin is not called, so no
  // thread function is handed over and both calls below come from this thread.
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  // The count of 1 below says something only during a farmed job, hence an ASSERT that ends the
  // test here.
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  int calls = 0;
  KiMultiThreadWorkerOnce(Failing, &calls);
  KiMultiThreadWorkerOnce(Failing, &calls);
  EXPECT_EQ(calls, 1);
  // The job is ended before its task is destroyed, the order the other farm tests keep too.
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  KiMultiThreadTaskDestroy(task);
}

}  // namespace
