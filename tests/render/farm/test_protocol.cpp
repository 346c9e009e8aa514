// The farmer and worker protocol end to end: a renderer fake draws a hash
// of (row, column) through the workers' driver into "kidrvimg" on the
// farmer, and every farmed run must give the picture an unfarmed run gives,
// each row handed on once; the traces of packets, passes, progress,
// interrupts, failing starts, stopping in mid-job and image requests.
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "farm_fixture.h"
#include "ki/image_driver_ext.h"

namespace {

using farm_test::FarmTest;

constexpr KtNat32 kWidth = 37, kHeight = 101;

KtNat8 Hash(KtInt32 row, KtInt32 column, int channel) {
  uint32_t h = static_cast<uint32_t>(row) * 73856093u ^ static_cast<uint32_t>(column) * 19349663u;
  h ^= h >> 13;
  return static_cast<KtNat8>(h >> (8 * channel));
}

// What each test's handlers share; the farmer's fields are touched on its thread only.
struct Job {
  std::vector<int> rows_seen = std::vector<int>(kHeight, 0);  // farmer
  std::atomic<int> packets{0};
  std::atomic<int> passes_asked{0};
  std::function<KtStatus(const KtMultiThreadStripe &)> on_packet;  // workers, before drawing
  std::function<void(KtInt32)> on_row;                             // farmer, after handing on
};
Job *g_job = nullptr;

KtStatus DrawStripe(KtInt32, void *packet, void *) {
  KtMultiThreadStripe s;
  std::memcpy(&s, packet, sizeof s);
  g_job->packets++;
  if (g_job->on_packet)
    if (KtStatus st = g_job->on_packet(s)) return st;
  KtNat8 row[kWidth * 3];
  for (KtInt32 y = s.y_first; y <= s.y_last; ++y) {
    for (KtInt32 x = s.x_min; x <= s.x_max; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = Hash(y, x, c);
    KtStatus st = KiDriverScanRGBNat8(nullptr, static_cast<KtNat32>(y), row);
    if (st) return st;
  }
  return 0;
}

KtStatus ToDriver(KtInt32 row, const void *pixels) {
  return KiDriverScanRGBNat8(nullptr, static_cast<KtNat32>(row), static_cast<const KtNat8 *>(pixels));
}

KtStatus FarmerHandler(KtInt32 code, void *buffer, void *) {
  if (code < 0) return 0;
  KtStatus s = KiMultiThreadScanlineOutput(code, buffer, ToDriver);
  g_job->rows_seen[code]++;
  if (g_job->on_row) g_job->on_row(code);
  return s;
}

KtMultiThreadDataFunc g_initialise = nullptr;

KtStatus ThreadFunction(void *) {
  KtStatus s = KiMultiThreadWorkerBegin(g_initialise, nullptr);
  if (!(s & KI_STATUS_NO_MEMORY)) s |= KiMultiThreadWorker(DrawStripe, nullptr);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

class ProtocolTest : public FarmTest {
 protected:
  void SetUp() override {
    FarmTest::SetUp();
    g_job = &job_;
    g_initialise = nullptr;
    SetBool(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, false);  // rows go through the output function
    image_ = KiImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = kWidth;
    image_->Height = kHeight;
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = image_;
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  }
  void TearDown() override {
    g_job = nullptr;
    FarmTest::TearDown();
  }

  struct Result {
    KtStatus begin = 0, farmer_begin = 0, farmer = 0, farmer_end = 0, end = 0;
    bool farmed = false;
  };

  // The job as the ray tracer drives it.
  Result Render(KtMultiThreadTask task = nullptr) {
    const KtInt32 rect[4] = {0, kWidth - 1, 0, kHeight - 1};
    if (!task) task = KiMultiThreadTaskImageHStripe(rect);
    EXPECT_NE(task, nullptr);
    Result r;
    r.begin = KiMultiThreadBegin(task);
    r.farmed = KiMultiThreadIsMultiThreading();
    if (r.farmed) KiMultiThreadSetImageInfo(3, kWidth, kHeight);
    r.farmer_begin = KiMultiThreadFarmerBegin(ThreadFunction);
    EXPECT_EQ(KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, kHeight - 1), 0u);
    if (!KI_FAILED(r.begin | r.farmer_begin)) r.farmer = KiMultiThreadFarmer(FarmerHandler, nullptr);
    r.farmer_end = KiMultiThreadFarmerEnd();
    KiDriverImageEnd(nullptr);
    r.end = KiMultiThreadEnd();
    EXPECT_EQ(KiMultiThreadTaskDestroy(task), 0u);
    return r;
  }

  bool PictureWhole() const {
    const auto *px = static_cast<const KtNat8 *>(image_->Data);
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          if (px[y * image_->RowOffset + x * 3 + c] != Hash(y, x, c)) return false;
    return true;
  }

  Job job_;
  KtImage *image_ = nullptr;
};

struct Farming {
  KtInt32 threads;  // control 0x520001
  bool farmed;
};

class FarmedPicture : public ProtocolTest, public ::testing::WithParamInterface<Farming> {};

// 1, 2, 3 and 8 workers and the unfarmed runs (no threads, farming off)
// draw the same picture; a farmed run hands each row on exactly once.
TEST_P(FarmedPicture, SameImageEachRowOnce) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, GetParam().threads);
  Result r = Render();
  EXPECT_EQ(r.farmed, GetParam().farmed);
  EXPECT_EQ(r.begin | r.farmer_begin | r.farmer | r.farmer_end | r.end, 0u);
  EXPECT_TRUE(PictureWhole());
  if (GetParam().farmed) {
    for (KtNat32 y = 0; y < kHeight; ++y) EXPECT_EQ(job_.rows_seen[y], 1) << "row " << y;
  }
  // 16-row stripes while every worker gets one (7 of them), else 101 / n rows (12 for 8: 9 stripes); one unfarmed.
  EXPECT_EQ(job_.packets.load(), !GetParam().farmed ? 1 : GetParam().threads == 8 ? 9 : 7);
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, FarmedPicture,
                         ::testing::Values(Farming{1, true}, Farming{2, true}, Farming{3, true}, Farming{8, true},
                                           Farming{0, false}, Farming{-2, false}));

// Ten packets of a task of the caller's kind over four workers: four go out
// at once, one more to each worker that reports, each handled once.
struct Counter {
  KtNat32 next, count;
};
KtStatus CounterCreate(const void *data, void **state) {
  auto *c = new Counter{0, *static_cast<const KtNat32 *>(data)};
  *state = c;
  return 0;
}
KtStatus CounterDestroy(void *state) {
  delete static_cast<Counter *>(state);
  return 0;
}
KtNat32 CounterFinished(void *state) { return static_cast<Counter *>(state)->next >= static_cast<Counter *>(state)->count; }
KtStatus CounterNext(void *packet, KtNat32 *size, void *state) {
  auto *c = static_cast<Counter *>(state);
  std::memcpy(packet, &c->next, sizeof c->next);
  *size = sizeof c->next;
  ++c->next;
  return 0;
}
KtStatus CounterReset(void *state) {
  static_cast<Counter *>(state)->next = 0;
  return 0;
}
KtNat32 CounterViable(void *) { return 1; }
KtFunc CounterEntry(KtNat32 query) {
  switch (query) {
    case KI_MULTI_THREAD_TASK_CREATE: return reinterpret_cast<KtFunc>(&CounterCreate);
    case KI_MULTI_THREAD_TASK_DESTROY: return reinterpret_cast<KtFunc>(&CounterDestroy);
    case KI_MULTI_THREAD_TASK_FINISHED: return reinterpret_cast<KtFunc>(&CounterFinished);
    case KI_MULTI_THREAD_TASK_NEXT: return reinterpret_cast<KtFunc>(&CounterNext);
    case KI_MULTI_THREAD_TASK_RESET: return reinterpret_cast<KtFunc>(&CounterReset);
    case KI_MULTI_THREAD_TASK_VIABLE: return reinterpret_cast<KtFunc>(&CounterViable);
    default: return nullptr;
  }
}

std::mutex g_seen_lock;
std::multiset<KtNat32> g_seen;
std::atomic<int> g_first_pass{0};

KtStatus CountPacket(KtInt32 code, void *packet, void *) {
  KtNat32 n;
  std::memcpy(&n, packet, sizeof n);
  {
    std::lock_guard<std::mutex> hold(g_seen_lock);
    g_seen.insert(n);
  }
  // The first pass asks for another; the second does not.
  if (g_first_pass.fetch_add(1) < 10) return KiMultiThreadWorkerActive();
  return KiMultiThreadWorkerFinished();
}

KtStatus CountingThread(void *) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  if (!(s & KI_STATUS_NO_MEMORY)) s |= KiMultiThreadWorker(CountPacket, nullptr);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

TEST_F(ProtocolTest, TenPacketsOverFourWorkersInTwoPasses) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 4);
  g_seen.clear();
  g_first_pass = 0;
  const KtNat32 ten = 10;
  KtMultiThreadTask task = KiMultiThreadTaskCreate(CounterEntry, &ten, sizeof ten);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  ASSERT_EQ(KiMultiThreadFarmerBegin(CountingThread), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(FarmerHandler, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(KiMultiThreadTaskDestroy(task), 0u);
  ASSERT_EQ(g_seen.size(), 20u) << "each packet once in each of the two passes";
  for (KtNat32 n = 0; n < 10; ++n) EXPECT_EQ(g_seen.count(n), 2u) << n;
}

// Post-processing progress over an image 100 rows high: each pass runs
// half of what is left.
std::vector<double> g_progress;
KtStatus CaptureProgress(KtNat32 id, KtData *value) {
  if (id == KI_PROGRESS_MULTI_THREAD_VALUE && value && value->type == KI_TYPE_DOUBLE) g_progress.push_back(value->value.f64);
  return 0;
}

TEST_F(ProtocolTest, PostProcessProgressHalvesWhatIsLeft) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  KtData on = farm_test::Cell(KI_TYPE_BOOLEAN, KI_TRUE), mask = farm_test::Cell(KI_TYPE_BITFIELD, 0xFE);
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_MULTI_THREAD, KI_PROGRESS_CONTROL_ENABLED, &on), 0u);
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_MULTI_THREAD, KI_PROGRESS_CONTROL_MASK, &mask), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&CaptureProgress)), 0u);
  g_progress.clear();
  // Two passes of 100 rows: one step a row, the first pass asking for the second.
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    for (KtInt32 y = s.y_first; y <= s.y_last; ++y) KvMultiThreadPostProcessProgress();
    const bool first = g_job->passes_asked.fetch_add(1) < 7;
    KtStatus st = first ? KiMultiThreadWorkerActive() : KiMultiThreadWorkerFinished();
    return st ? st : 1;  // no rows: each would advance the same progress by its own step
  };
  const KtInt32 rect[4] = {0, kWidth - 1, 0, 99};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  KiMultiThreadSetImageInfo(3, kWidth, 100);
  ASSERT_EQ(KiMultiThreadFarmerBegin(ThreadFunction), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(FarmerHandler, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  KiMultiThreadTaskDestroy(task);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS), reinterpret_cast<void *>(&CaptureProgress))
      << "the job's filter is gone again";
  ASSERT_EQ(g_progress.size(), 201u) << "200 steps and the closing 100";
  EXPECT_DOUBLE_EQ(g_progress[0], 0.5);
  EXPECT_DOUBLE_EQ(g_progress[98], 49.5);
  EXPECT_DOUBLE_EQ(g_progress[99], 50.25);
  EXPECT_DOUBLE_EQ(g_progress[198], 75.0);
  EXPECT_DOUBLE_EQ(g_progress[199], 75.125);
  EXPECT_DOUBLE_EQ(g_progress[200], 100.0);
}

// The user interrupts: the farmer's driver says so at the first request,
// the workers are halted, bit 0x40 is set and reaches their answers.
std::atomic<int> g_checks{0};
KtStatus Interrupted() {
  g_checks++;
  return KI_DRIVER_INTERRUPTED;
}
KtStatus NotInterrupted() {
  g_checks++;
  return 0;
}

TEST_F(ProtocolTest, InterruptHaltsTheWorkers) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  SetNat(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, 1);
  g_checks = 0;
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&Interrupted)), 0u);
  Result r = Render();
  EXPECT_TRUE(r.farmed);
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0x40u);
  EXPECT_EQ(r.farmer_end & 0x40, 0x40u) << "each worker answers the global status word";
  EXPECT_EQ(g_checks.load(), 1) << "halted at the first request; later ones are not asked";
  EXPECT_LT(job_.packets.load(), 7) << "no packet after the halt but those already out";
}

// The check-interrupt operation with period 16 sends a request at the 16th
// and 32nd of 40 calls (41 with the worker loop's own check after the packet).
TEST_F(ProtocolTest, CheckInterruptEverySixteenthCall) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  g_checks = 0;
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&NotInterrupted)), 0u);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    if (s.y_first == 0)
      for (int i = 0; i < 40; ++i) KiDriverCheckInterrupt(nullptr);
    return 0;
  };
  SetNat(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, kHeight);  // one packet: one worker checks
  SetNat(KI_CONTROL_MULTI_THREAD_MIN_STRIPE, 1);
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 1);
  Result r = Render();
  ASSERT_TRUE(r.farmed);
  EXPECT_EQ(g_checks.load(), 2);
  EXPECT_TRUE(PictureWhole());
}

// A worker whose initialise answers "no memory": the workers are stopped,
// the loop answers at once and the end carries the worker's status.
KtStatus NoMemory(void *) { return KI_STATUS_NO_MEMORY; }

TEST_F(ProtocolTest, FailedInitialiseStopsTheJob) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 3);
  g_initialise = NoMemory;
  Result r = Render();
  EXPECT_TRUE(r.farmed);
  EXPECT_EQ(r.farmer_begin, 0u);
  EXPECT_EQ(r.farmer, 0u);
  EXPECT_EQ(r.farmer_end & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  EXPECT_EQ(job_.packets.load(), 0);
}

// A failing handler: the worker aborts, the farmer halts everyone with the
// interrupt bit, and the handler's own status is in the farmer's answer.
TEST_F(ProtocolTest, FailingWorkerStatusReachesTheFarmer) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    return s.y_first == 32 ? KI_STATUS_NO_MEMORY : 0;
  };
  Result r = Render();
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0x40u);
  EXPECT_EQ(r.farmer_end & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << "not only as an interrupt";
}

// The halt of an aborted job is that job's: the next clean job starts
// without bit 0x40 and answers as a clean job does.
TEST_F(ProtocolTest, AJobAfterAnAbortedOneStartsClean) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    return s.y_first == 0 ? KI_STATUS_NO_MEMORY : 0;
  };
  Render();
  ASSERT_EQ(KvSystemGetGlobalStatus() & 0x40, 0x40u) << "the aborted job's halt";
  job_.on_packet = nullptr;
  const Result r = Render();
  ASSERT_TRUE(r.farmed);
  EXPECT_EQ(r.farmer, 0u);
  EXPECT_EQ(r.farmer_end, 0u) << std::hex << r.farmer_end;
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0u);
  EXPECT_TRUE(PictureWhole());
}

// Unfarmed, the farmer runs the thread function on the caller's thread and
// answers its status: a refusing worker is not lost.
KtStatus RefusingThread(void *) { return KI_STATUS_ERROR_INVALID; }

TEST_F(ProtocolTest, AnUnfarmedFarmerAnswersItsThreadFunction) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, -2);
  const KtInt32 rect[4] = {0, kWidth - 1, 0, kHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_FALSE(KiMultiThreadIsMultiThreading());
  EXPECT_EQ(KiMultiThreadFarmerBegin(RefusingThread), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(FarmerHandler, nullptr), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(KiMultiThreadTaskDestroy(task), 0u);
}

// The farmer stops the workers in mid-job and starts them again: packets
// still queued go back to the task and the picture comes whole.
TEST_F(ProtocolTest, StopAndRestartInMidJob) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 3);
  SetNat(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, 8);
  int restarts = 0;
  job_.on_row = [&](KtInt32 row) {
    if (row == 20 && restarts == 0) {
      ++restarts;
      EXPECT_EQ(KvMultiThreadWorkersTerminate(), 0u);
      EXPECT_EQ(KvMultiThreadWorkersRestart(), 0u);
    }
  };
  Result r = Render();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(r.farmer | r.farmer_end, 0u);
  EXPECT_TRUE(PictureWhole());
  for (KtNat32 y = 0; y < kHeight; ++y) EXPECT_GE(job_.rows_seen[y], 1) << "row " << y;
  EXPECT_EQ(KvMultiThreadWorkersRestarting(), 0u);
}

// Stripes given back when the workers stop: the worker holds 0-15 with
// 16-31 queued behind it (a stripe task keeps two packets a worker); of
// 32-47 and 64-79 queued besides, with 48-63 out and taken as done, the
// next stripe is 16-31 and then 32-47 and 48-63 again; a row is drawn
// twice rather than lost.
// The worker holds its first packet until the farmer, ending it, has
// given the queued ones back and reads the text the worker sent after
// its row.
std::promise<void> *g_given_back = nullptr;
std::shared_future<void> g_release;
KtStatus ReleaseWorker(const char *) {
  if (g_given_back) g_given_back->set_value();
  g_given_back = nullptr;
  return 0;
}

TEST_F(ProtocolTest, StoppedWorkersGiveTheirStripesBack) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 1);
  std::promise<void> given_back;
  g_release = given_back.get_future().share();
  g_given_back = &given_back;
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT, reinterpret_cast<KtFunc>(&ReleaseWorker)), 0u);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    if (s.y_first == 0) {
      KtNat8 row[kWidth * 3] = {};
      KiDriverScanRGBNat8(nullptr, 0, row);
      KiDriverTextOutput(nullptr, "holding");
      g_release.wait();
    }
    return 1;  // drawn: no rows beyond
  };
  const KtInt32 rect[4] = {0, kWidth - 1, 0, kHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  ASSERT_NE(task, nullptr);
  std::vector<std::pair<KtInt32, KtInt32>> after;
  job_.on_row = [&](KtInt32 row) {
    if (row != 0) return;
    KtMultiThreadStripe out[3];
    KtNat32 size = 0;
    for (auto &s : out) ASSERT_EQ(KiMultiThreadTaskNext(&s, &size, task), 0u);
    EXPECT_EQ(out[0].y_first, 32) << "16-31 went out with the first";
    EXPECT_EQ(out[2].y_last, 79);
    ASSERT_EQ(KiMultiThreadFarmerOutput(KI_MT_MSG_PACKET, &out[0], sizeof out[0]), 0u);
    ASSERT_EQ(KiMultiThreadFarmerOutput(KI_MT_MSG_PACKET, &out[2], sizeof out[2]), 0u);
    EXPECT_EQ(KvMultiThreadWorkersTerminate(), 0u);
    for (int i = 0; i < 3; ++i) {
      KtMultiThreadStripe s{};
      ASSERT_EQ(KiMultiThreadTaskNext(&s, &size, task), 0u);
      after.emplace_back(s.y_first, s.y_last);
    }
  };
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  KiMultiThreadSetImageInfo(3, kWidth, kHeight);
  ASSERT_EQ(KiMultiThreadFarmerBegin(ThreadFunction), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(FarmerHandler, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(KiMultiThreadTaskDestroy(task), 0u);
  EXPECT_EQ(g_given_back, nullptr) << "the worker was released by the farmer";
  g_given_back = nullptr;
  EXPECT_EQ(after, (std::vector<std::pair<KtInt32, KtInt32>>{{16, 31}, {32, 47}, {48, 63}}));
}

// Image reads and destructions on workers are done by the farmer, where
// images live: an image the farmer made is destroyed from a worker.
TEST_F(ProtocolTest, ImageRequestsServedByTheFarmer) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  KtImage *farmers = KiImageCreate();
  ASSERT_NE(farmers, nullptr);
  static KtImage *s_target;
  static std::atomic<KtStatus> s_destroyed;
  static std::atomic<bool> s_read_null;
  s_target = farmers;
  s_destroyed = 0xFFFF;
  s_read_null = false;
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    if (s.y_first == 0) {
      s_destroyed = KiImageDestroy(s_target);
      s_read_null = KiImageRead("no such picture.png") == nullptr;
    }
    return 0;
  };
  Result r = Render();
  EXPECT_EQ(r.farmer_end, 0u);
  EXPECT_EQ(s_destroyed.load(), 0u) << "a worker's own list does not hold it; the farmer's does";
  EXPECT_TRUE(s_read_null.load());
  EXPECT_FALSE(KvImageIsKnown(farmers));
}

// Text from a worker reaches the farmer's driver up to 254 characters.
std::mutex g_text_lock;
std::vector<std::string> g_texts;
KtStatus CaptureText(const char *text) {
  std::lock_guard<std::mutex> hold(g_text_lock);
  g_texts.emplace_back(text);
  return 0;
}

TEST_F(ProtocolTest, WorkerTextUpTo254Characters) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  g_texts.clear();
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT, reinterpret_cast<KtFunc>(&CaptureText)), 0u);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    if (s.y_first == 0) {
      KiDriverTextOutput(nullptr, std::string(254, 'a').c_str());
      KiDriverTextOutput(nullptr, std::string(300, 'b').c_str());
    }
    return 0;
  };
  Render();
  ASSERT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(g_texts[0], std::string(254, 'a'));
}

// Rows travel at the recorded size of the operation that sends them: a row
// of another pixel kind is refused, not read past its end.
TEST_F(ProtocolTest, RowOfAnotherPixelKindIsRefused) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  static std::atomic<KtStatus> s_float;
  s_float = 0;
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    if (s.y_first == 0) {
      const KtFloat row[kWidth * 3] = {};
      s_float = KiDriverScanRGBFloat(nullptr, 0, row);
    }
    return 0;
  };
  Render();
  EXPECT_EQ(s_float.load(), KI_STATUS_BAD_ARGUMENT) << "12 bytes a pixel under a 3-byte record";
  EXPECT_TRUE(PictureWhole());
}

// Rows of 640 float RGB pixels under a 12-byte record: each reaches the
// farmer whole, 7,680 bytes with its row as the code.
constexpr KtNat32 kWide = 640, kWideRows = 16;
float WideValue(KtInt32 row, KtNat32 index) { return float(row) * 10000.0f + float(index); }

std::vector<int> g_wide_rows;
KtStatus CheckWideRow(KtInt32 code, void *buffer, void *) {
  if (code < 0) return 0;
  const auto *pixels = static_cast<const KtFloat *>(buffer);
  for (KtNat32 i = 0; i < kWide * 3; ++i)
    if (pixels[i] != WideValue(code, i)) return ADD_FAILURE() << "row " << code << " float " << i, KI_STATUS_FAIL;
  g_wide_rows[code]++;
  return 0;
}

TEST_F(ProtocolTest, FloatRowsTravelWhole) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  g_wide_rows.assign(kWideRows, 0);
  job_.on_packet = [](const KtMultiThreadStripe &s) -> KtStatus {
    std::vector<KtFloat> row(kWide * 3);
    for (KtInt32 y = s.y_first; y <= s.y_last; ++y) {
      for (KtNat32 i = 0; i < kWide * 3; ++i) row[i] = WideValue(y, i);
      if (KtStatus st = KiDriverScanRGBFloat(nullptr, static_cast<KtNat32>(y), row.data())) return st;
    }
    return 1;  // drawn
  };
  const KtInt32 rect[4] = {0, kWide - 1, 0, kWideRows - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  ASSERT_EQ(KiMultiThreadSetImageInfo(3 * sizeof(KtFloat), kWide, kWideRows), 0u);
  ASSERT_EQ(KiMultiThreadFarmerBegin(ThreadFunction), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(CheckWideRow, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  KiMultiThreadTaskDestroy(task);
  EXPECT_EQ(g_wide_rows, std::vector<int>(kWideRows, 1));
}

// With the channel image on, rows go to the driver's channel operations
// as one channel image over the task's rectangle, and the screen buffers
// are told to store farmed rows only for its duration.
struct ChannelLog {
  std::vector<KtDriverChannelDesc> begun;
  int ended = 0;
  std::vector<KtInt32> rows;
} g_channels;
KtStatus ChannelBegin(const KtDriverChannelDesc *d, KtDriverChannelHandle **) {
  g_channels.begun.push_back(*d);
  return 0;
}
KtStatus ChannelEnd(KtDriverChannelHandle *) {
  g_channels.ended++;
  return 0;
}
KtStatus ChannelScan(KtDriverChannelHandle *, KtInt32 x, KtInt32 y, KtNat32 w, KtNat32 h, const void *) {
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, 1u);
  g_channels.rows.push_back(y);
  return 0;
}

struct ChannelCase {
  KtEnum pixel_format;
  KtNat32 kind;  // 0xFFFFFFFF: no channel image
};
class ChannelImage : public ProtocolTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelImage, KindOfThePixelFormat) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 2);
  SetBool(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, true);
  g_channels = ChannelLog{};
  farm_test::PixelFormatModule::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT] =
      farm_test::Cell(KI_TYPE_ENUM, GetParam().pixel_format);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN, reinterpret_cast<KtFunc>(&ChannelBegin)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHANNEL_IMAGE_END, reinterpret_cast<KtFunc>(&ChannelEnd)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHANNEL_SCAN, reinterpret_cast<KtFunc>(&ChannelScan)), 0u);
  const bool valid = GetParam().kind != 0xFFFFFFFFu;
  if (valid && GetParam().pixel_format != KI_SCAN_LINE_PIXEL_RGB_NAT8) {
    // Rows of 3 bytes would be refused under a float format: draw none.
    job_.on_packet = [](const KtMultiThreadStripe &) -> KtStatus { return 1; };
  }
  const KtInt32 rect[4] = {0, kWidth - 1, 0, kHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  KiMultiThreadSetImageInfo(3, kWidth, kHeight);
  const KtStatus begun = KiMultiThreadFarmerBegin(ThreadFunction);
  if (!valid) {
    EXPECT_EQ(begun, KI_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(g_channels.begun.empty());
  } else {
    EXPECT_EQ(begun, 0u);
    ASSERT_EQ(g_channels.begun.size(), 1u);
    const KtDriverChannelDesc &d = g_channels.begun[0];
    EXPECT_EQ(d.x_min, 0);
    EXPECT_EQ(d.x_max, KtInt32(kWidth - 1));
    EXPECT_EQ(d.y_min, 0);
    EXPECT_EQ(d.y_max, KtInt32(kHeight - 1));
    EXPECT_EQ(d.flags, 1u);
    EXPECT_EQ(d.channel, GetParam().kind);
    EXPECT_EQ(d.constant, nullptr);
    EXPECT_EQ(farm_test::ScreenBufferModule::Record().controls[KI_CONTROL_SCRBUF_STORE_ONLY].value.n32, KI_TRUE);
    KiMultiThreadFarmer(FarmerHandler, nullptr);
  }
  KiMultiThreadFarmerEnd();
  KiMultiThreadEnd();
  KiMultiThreadTaskDestroy(task);
  if (valid) {
    EXPECT_EQ(g_channels.ended, 1);
    EXPECT_EQ(farm_test::ScreenBufferModule::Record().controls[KI_CONTROL_SCRBUF_STORE_ONLY].value.n32, KI_FALSE);
    if (GetParam().pixel_format == KI_SCAN_LINE_PIXEL_RGB_NAT8) {
      std::set<KtInt32> rows(g_channels.rows.begin(), g_channels.rows.end());
      EXPECT_EQ(g_channels.rows.size(), kHeight);
      EXPECT_EQ(rows.size(), kHeight);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ChannelImage,
                         ::testing::Values(ChannelCase{KI_SCAN_LINE_PIXEL_RGB_NAT8, 0},
                                           ChannelCase{KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED, 3},
                                           ChannelCase{KI_SCAN_LINE_PIXEL_RGBA_FLOAT, 4},
                                           ChannelCase{KI_SCAN_LINE_PIXEL_RGBA_FLOAT + 1, 0xFFFFFFFFu}));

// The pixel format, a process-wide setting, is written once by the farmer,
// not again by every worker.
TEST_F(ProtocolTest, PixelFormatSetOnceForTheJob) {
  SetInt(KI_CONTROL_MULTI_THREAD_THREADS, 4);
  farm_test::PixelFormatModule::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT] =
      farm_test::Cell(KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGB_NAT8);
  farm_test::PixelFormatModule::Record().sets.clear();
  Render();
  EXPECT_TRUE(farm_test::PixelFormatModule::Record().sets.empty()) << "it already held the job's format";
  EXPECT_TRUE(PictureWhole());
}

}  // namespace
