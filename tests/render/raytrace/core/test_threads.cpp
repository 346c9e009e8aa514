// Render threads, each with its own copy of the context, borrowing the
// frame thread's lazily refined octree: on a cold octree, however many
// race to refine it, they answer bit for bit what one thread alone answers
// on an octree of its own; a worker starting late keeps an interrupt
// already in the process-wide status word, and a copy going away frees
// what it built.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ki/context.h"
#include "raycore_fixture.h"
#include "render/raytrace/core/raycore_private.h"
#include "support/diagnostics_support.h"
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

// The whole hit record of one visibility query, compared bit for bit.
struct Record {
  KtPoly polygon = nullptr;
  KtPrim primitive = nullptr;
  KtDouble t = 0;
  KtFloat point[3] = {0, 0, 0};
  bool operator==(const Record &o) const {
    return polygon == o.polygon && primitive == o.primitive && std::memcmp(&t, &o.t, sizeof t) == 0 &&
           std::memcmp(point, o.point, sizeof point) == 0;
  }
};

Record Cast(const Ray &r) {
  Record h;
  h.polygon = KiRayTraceVisibility(r.origin.data(), r.direction.data(), 0, 1e20, nullptr);
  if (h.polygon) {
    h.t = KiRayTraceIntersectDistance();
    KtPoly polygon = nullptr;
    EXPECT_EQ(KiRayTraceIntersect(&h.primitive, &polygon, h.point), 0u);
  }
  return h;
}

void KeepOctree(bool on) {
  KtData d = Cell(KI_TYPE_BOOLEAN, on);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &d), 0u);
}

// The answers of one thread alone, on an octree it refines by itself.
std::vector<Record> Alone(const std::vector<Ray> &rays) {
  EXPECT_EQ(KiRayTraceInitialise(), 0u);  // the frame's thread expands the scene first
  std::vector<Record> out;
  for (const Ray &r : rays) out.push_back(Cast(r));
  KiRayTraceTerminate();
  return out;
}

// n workers on a cold octree lent by the frame's thread: with deal, ray i
// goes to worker i % n (they race to split what their neighbours' rays
// enter); else every worker casts every ray (they race for the same leaves).
std::vector<std::vector<Record>> Workers(int n, const std::vector<Ray> &rays, bool deal) {
  EXPECT_EQ(KiRayTraceInitialise(), 0u);
  std::vector<std::vector<Record>> got(n, std::vector<Record>(rays.size()));
  std::vector<velum_test::EngineThread> threads(n);
  std::atomic<int> ready{0};
  for (int w = 0; w < n; ++w)
    EXPECT_TRUE(threads[w].Start([&, w] {
      if (KiContextCopy() != 0) return;
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();  // all start together
      for (size_t i = deal ? size_t(w) : 0; i < rays.size(); i += deal ? size_t(n) : 1) got[w][i] = Cast(rays[i]);
      KiRayTraceTerminate();
      KiContextDestroy();
    }));
  for (auto &t : threads) t.Join("ray-trace worker");
  KiRayTraceTerminate();
  return got;
}

// 10^5 rays dealt to 1, 2 and 8 workers of a frame, each frame on a cold
// octree they share: every hit record is the one a single thread finds on
// an octree of its own.
TEST_F(RayCoreThreadTest, OneTwoOrEightWorkersSharingTheOctreeAnswerAsOneThreadAlone) {
  Add(RandomSoup(KtNat32(20000 / kThreadScale), 51));
  KeepOctree(false);  // every frame refines from nothing
  const std::vector<Ray> rays = RandomRays(100000 / kThreadScale, 53);
  const std::vector<Record> alone = Alone(rays);
  size_t hits = 0;
  for (const Record &h : alone) hits += h.polygon != nullptr;
  EXPECT_GT(hits, rays.size() / 20);
  for (int n : {1, 2, 8}) {
    const auto got = Workers(n, rays, true);
    size_t differ = 0;
    for (size_t i = 0; i < rays.size(); ++i) differ += !(got[i % size_t(n)][i] == alone[i]);
    EXPECT_EQ(differ, 0u) << n << " workers";
  }
  KeepOctree(true);
}

// Eight workers casting the same rays in the same order on a cold shared
// octree race to expand and split the same leaves (ThreadSanitizer runs
// it); each answers every ray as one thread alone does. The soup keeps
// its size under the sanitizers: its root is large enough that the
// waiting workers take chunks of its split.
TEST_F(RayCoreThreadTest, EightWorkersRacingToSplitTheSameLeavesAnswerAsOneThread) {
  Add(RandomSoup(10000, 57));
  Add(Sphere(24, 48, 0.7f, 0.02f, 58));  // a second primitive, expanded while the first is split
  KeepOctree(false);
  const std::vector<Ray> rays = RandomRays(10000 / kThreadScale, 59);
  const std::vector<Record> alone = Alone(rays);
  const auto got = Workers(8, rays, false);
  for (int w = 0; w < 8; ++w) {
    size_t differ = 0;
    for (size_t i = 0; i < rays.size(); ++i) differ += !(got[w][i] == alone[i]);
    EXPECT_EQ(differ, 0u) << "worker " << w;
  }
  KeepOctree(true);
}

// A soup whose one expansion is entered and distributed in chunks: eight
// workers starting together on a cold shared octree wait for it and take
// its chunks; every hit record is one thread's on an octree of its own,
// and the print the chunks took is the one the next render's check takes,
// so that render takes the octree over (a build warns of the clamped depth).
TEST_F(RayCoreThreadTest, EightWorkersEnteringOneLargeMeshTogetherAnswerAsOneThreadAlone) {
  Add(RandomSoup(40000, 67));
  SetNat(KI_CONTROL_RAY_CORE_DEPTH, 16);  // clamped with a warning at each build
  KeepOctree(false);
  const std::vector<Ray> rays = RandomRays(20000 / kThreadScale, 69);
  const std::vector<Record> alone = Alone(rays);
  KeepOctree(true);
  velum_test::DiagnosticRecorder log;
  const auto got = Workers(8, rays, true);
  EXPECT_EQ(log.With(KV_RT_MSG_DEPTH_CLAMPED).size(), 1u) << "the frame's thread builds, its workers borrow";
  size_t differ = 0;
  for (size_t i = 0; i < rays.size(); ++i) differ += !(got[i % 8][i] == alone[i]);
  EXPECT_EQ(differ, 0u);
  const std::vector<Record> next = Alone(rays);
  EXPECT_EQ(log.With(KV_RT_MSG_DEPTH_CLAMPED).size(), 1u) << "the next render takes the workers' octree over";
  EXPECT_TRUE(next == alone);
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
