// Render threads, each with its own copy of the context and its own lazily
// built octree over the shared scene: they answer the rays the frame's
// thread answers, a worker starting late keeps an interrupt already in the
// process-wide status word, and a copy going away frees what it built.
#include <vector>

#include "ki/context.h"
#include "raycore_fixture.h"
#include "support/sanitizers.h"
#include "support/threads_support.h"

namespace raycore_test {
namespace {

constexpr size_t kThreadScale = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 10 : 1;

using RayCoreThreadTest = RayCoreTest;

KtStatus StatusWord() {
  KtData word{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word), 0u);
  return word.value.ptr ? *static_cast<KtStatus *>(word.value.ptr) : 0;
}

TEST_F(RayCoreThreadTest, EightWorkersAnswerWhatTheFrameThreadAnswers) {
  Add(RandomSoup(KtNat32(10000 / kThreadScale), 51));
  const std::vector<Ray> rays = RandomRays(10000 / kThreadScale, 53);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);  // the frame's thread expands the scene first
  std::vector<Hit> expected;
  for (const Ray &r : rays) expected.push_back(Trace(r));
  constexpr int kWorkers = 8;
  std::vector<std::vector<Hit>> got(kWorkers);
  std::vector<velum_test::EngineThread> threads(kWorkers);
  for (int w = 0; w < kWorkers; ++w)
    ASSERT_TRUE(threads[w].Start([&, w] {
      if (KiContextCopy() != 0) return;
      for (const Ray &r : rays) got[w].push_back(Trace(r));
      KiRayTraceTerminate();
      KiContextDestroy();
    }));
  for (auto &t : threads) t.Join("ray-trace worker");
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(got[w].size(), rays.size()) << "worker " << w;
    size_t differ = 0;
    for (size_t i = 0; i < rays.size(); ++i)
      differ += got[w][i].polygon != expected[i].polygon || got[w][i].t != expected[i].t;
    EXPECT_EQ(differ, 0u) << "worker " << w;
  }
}

// An interrupt raised before the workers start: they expand nothing more
// (their rays miss) and none of their copies clears it.
TEST_F(RayCoreThreadTest, AnInterruptRaisedAsWorkersStartSurvivesThem) {
  Add(RandomSoup(1000, 61));
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  KvSystemSetGlobalStatus(0x40);
  std::vector<velum_test::EngineThread> threads(4);
  std::vector<int> hits(threads.size(), 0);
  for (size_t w = 0; w < threads.size(); ++w)
    ASSERT_TRUE(threads[w].Start([&, w] {
      if (KiContextCopy() != 0) return;
      for (const Ray &r : RandomRays(200, 63)) hits[w] += Trace(r).polygon != nullptr;
      KiRayTraceTerminate();
      KiContextDestroy();
    }));
  for (auto &t : threads) t.Join("ray-trace worker");
  EXPECT_EQ(StatusWord() & 0x40, 0x40u) << "a worker's copy cleared the interrupt";
  for (int h : hits) EXPECT_EQ(h, 0) << "an interrupted worker expanded geometry";
  KvSystemSetGlobalStatus(0);
}

// A copy deleted while its octree is built hands everything back (the
// sanitizer build finds what is left).
TEST_F(RayCoreThreadTest, AWorkerThatNeverTerminatesFreesItsOctreeWithItsCopy) {
  Add(RandomSoup(2000, 57));
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  const std::vector<Ray> rays = RandomRays(500, 59);
  std::vector<Hit> before;
  for (const Ray &r : rays) before.push_back(Trace(r));
  velum_test::EngineThread t;
  Hit h;
  ASSERT_TRUE(t.Start([&] {
    if (KiContextCopy() != 0) return;
    for (const Ray &r : RandomRays(500, 59)) h = Trace(r);
    KiContextDestroy();  // no KiRayTraceTerminate
  }));
  t.Join("ray-trace worker");
  for (size_t i = 0; i < rays.size(); ++i)
    EXPECT_EQ(Trace(rays[i]).polygon, before[i].polygon) << "the frame's thread traces on, ray " << i;
}

}  // namespace
}  // namespace raycore_test
