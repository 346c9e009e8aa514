// Lights on render threads: eight workers copy the module context and
// shade the same points by three point lights through their own aliases
// (each with ray data of its own) and get the single-thread colours bit
// for bit, directly and through their own lighting oracles, while another thread's interrupt bit stays in the process-wide
// status word; a warm point costs no heap block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <vector>

#include "ki/context.h"
#include "ki/module.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "light_fixture.h"
#include "shading_fixture.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

using kishader_test::LampCreate;
using kishader_test::ShadingTest;

// The 64 points form an 8 by 8 grid, which the arithmetic in PointAt relies on. kWorkers is also
// the count each worker waits for before it ends, so as many threads must be started.
constexpr int kWorkers = 8, kPoints = 64;
const KtFloat kThreadsUp[3] = {0, 0, 1};

// Ray data per record: the record it was made for.
KtStatus MakeOwnRayData(KtGenericLight *light, KtLightMedium *) {
  // The record stores its own address, so a later comparison of ray_data with the alias shows
  // which record the method was called for.
  light->ray_data = light;
  return 0;
}
_KtLightRayData *EndOwnRayData(KtGenericLight *light) {
  light->ray_data = nullptr;
  return nullptr;
}

// Column k % 8 gives x and row k / 8 gives y, both from -0.4 to 0.3. Point 10, for example, is
// column 2 of row 1 and lies at (-0.2, -0.3, 0).
void PointAt(int k, KtFloat p[3]) {
  p[0] = 0.1f * KtFloat(k % 8) - 0.4f;
  p[1] = 0.1f * KtFloat(k / 8) - 0.4f;
  p[2] = 0;
}

// The point's light: colour x cosine over the default group's samples,
// and (lit) the diffuse term through the thread's lighting oracle.
void ShadeLit(int k, KtFloat out[3], KtFloat lit[3]) {
  KtFloat p[3];
  PointAt(k, p);
  KiShadingInitialisePoint(p, kThreadsUp);
  KiShadingInitialiseLights();
  out[0] = out[1] = out[2] = 0;
  // The handle is the last element of a ring, so the walk starts at list->next and stops once list
  // itself has been added. Float sums depend on their order, so the bit for bit comparison needs
  // the same walk in each thread.
  if (KtLightSample *list = KvLightGroupGetDefault()->shared)
    for (KtLightSample *s = list->next;; s = s->next) {
      for (int i = 0; i < 3; ++i) out[i] += s->colour[i] * s->cosine;
      if (s == list) break;
    }
  // A failed oracle leaves -1 in the first channel, which cannot match the positive light sum it
  // is compared with.
  if (KiDiffuseTerm(lit) != 0) lit[0] = -1;
  KiShadingTerminateLights();
}

// What one worker reports back. The statuses start at 1, so a call that was never reached fails
// the later checks for 0.
struct LightWorker {
  std::vector<KtShader> lights;
  KtStatus copy = 1, begin = 1, destroy = 1;
  std::vector<KtGenericLight *> aliases;
  std::vector<void *> ray_data;
  KtFloat colours[kPoints][3] = {}, lit[kPoints][3] = {};
  KtStatus irradiance = 1;
};

// Counts the workers that have finished shading. It is set back to 0 before the threads start,
// since a leftover 8 would let them pass the wait at once.
std::atomic<int> g_arrived{0};

// The context copy comes first and its destruction last, with the thread's shading state begun and
// ended in between. Results go into the worker's own record, so no lock is needed.
void *RunLightWorker(void *argument) {
  auto *w = static_cast<LightWorker *>(argument);
  w->copy = KiContextCopy();
  w->begin = KiShadingInitialiseThread();
  for (KtShader s : w->lights) {
    KtGenericLight *a = KiLightAliasGetLight(s);
    w->aliases.push_back(a);
    // The ray data pointer is noted while the alias is alive, because the main thread compares it
    // only after the worker has destroyed its context.
    w->ray_data.push_back(a ? a->ray_data : nullptr);
  }
  for (int k = 0; k < kPoints; ++k) ShadeLit(k, w->colours[k], w->lit[k]);
  KtFloat E[3];
  const KtFloat P[3] = {0, 0, 0};
  w->irradiance = KiLightIrradianceAtPoint(w->lights[0], 0, nullptr, nullptr, P, kThreadsUp, 0, 1, 0.1f, E, nullptr);
  KiShadingTerminateThread();
  // Every worker's aliases live until all have shaded, so none is reused.
  g_arrived.fetch_add(1);
  while (g_arrived.load() < kWorkers) std::this_thread::yield();
  w->destroy = KiContextDestroy();
  return nullptr;
}

class LightThreadsTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_LIGHT, "lamp", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("lamp", KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT), 0u);
    const KtFloat at[3][3] = {{0, 0, 2}, {1, 0.5f, 1}, {-1, -1, 3}};
    const KtFloat colour[3][3] = {{1, 0.5f, 0.25f}, {0.2f, 0.9f, 0.4f}, {3, 1, 2}};
    const KtInt32 fall_off[3] = {5, 3, 1};
    // The three lights differ in place, colour and fall-off type, so a mixed-up light or order
    // would change the sums.
    for (int i = 0; i < 3; ++i) {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
      ASSERT_NE(s, nullptr);
      kishader_test::g_lamp_at[s] = {at[i][0], at[i][1], at[i][2]};
      KtGenericLight *r = KiLightAliasGetLight(s);
      std::memcpy(r->colour, colour[i], sizeof r->colour);
      r->fall_off_type = fall_off[i];
      r->flags |= KI_LIGHT_FLAG_MEDIA;
      KiLightSetMethod(r, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&LampCreate));
      KiLightSetMethod(r, KI_LIGHT_METHOD_RAY_DATA_CREATE, reinterpret_cast<KtFunc>(&MakeOwnRayData));
      KiLightSetMethod(r, KI_LIGHT_METHOD_RAY_DATA_DESTROY, reinterpret_cast<KtFunc>(&EndOwnRayData));
      lights_.push_back(s);
      list_ = KiShaderReferenceAppend(list_, KiShaderReferenceCreate(s));
    }
    ASSERT_EQ(KiLightListSet(list_), 0u);
    KtNat32 flags = 0;
    ASSERT_EQ(KiLightShadingInitialise(7, &flags), 0u);
  }
  void TearDown() override {
    KiLightShadingTerminate();
    // The list is withdrawn from the context before its references are destroyed.
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(list_, 1);
    ShadingTest::TearDown();
  }
  std::vector<KtShader> lights_;
  KtShaderRef list_ = nullptr;
};

TEST_F(LightThreadsTest, EightWorkersShadeWithTheirOwnAliasesAndTheSingleThreadColours) {
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);  // the workers' copies take the image's reflectance classes
  KtFloat expected[kPoints][3], lit[kPoints][3];
  for (int k = 0; k < kPoints; ++k) {
    ShadeLit(k, expected[k], lit[k]);
    // The oracle may round differently from the plain sum, so this comparison allows a few units
    // in the last place. The comparisons between threads further down are exact.
    for (int i = 0; i < 3; ++i) ASSERT_FLOAT_EQ(lit[k][i], expected[k][i]) << "the oracle sums the same samples";
  }
  // Guards against a run in which each colour is zero and the thread comparisons would hold
  // trivially.
  EXPECT_GT(expected[0][0], 0.0f);
  KvSystemSetGlobalStatus(0x40);  // another thread's interrupt
  g_arrived = 0;
  // The vector gets its full size before the first thread starts, because each thread keeps a
  // pointer to its element and a reallocation would leave it dangling.
  std::vector<LightWorker> workers(kWorkers);
  std::vector<KtThread> threads;
  for (LightWorker &w : workers) {
    w.lights = lights_;
    threads.push_back(KiThreadCreate(RunLightWorker, &w, nullptr));
  }
  // The workers' records are read only after the joins, which also make their writes visible to
  // this thread.
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0x40u) << "no worker cleared it";
  // The status word is process-wide, so the bit is taken out again before later tests run.
  KvSystemSetGlobalStatus(0);
  std::vector<KtGenericLight *> seen;
  for (const LightWorker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_EQ(w.begin, 0u);
    EXPECT_EQ(w.destroy, 0u);
    EXPECT_EQ(w.irradiance, 0u);
    for (size_t i = 0; i < w.aliases.size(); ++i) {
      ASSERT_NE(w.aliases[i], nullptr);
      EXPECT_NE(w.aliases[i], KvShaderGetShaderData(lights_[i])) << "a worker lights through its alias";
      EXPECT_EQ(w.ray_data[i], w.aliases[i]) << "ray data made for the alias itself";
      seen.push_back(w.aliases[i]);
    }
    for (int k = 0; k < kPoints; ++k)
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(w.colours[k][i], expected[k][i]) << "point " << k;
        ASSERT_EQ(w.lit[k][i], lit[k][i]) << "point " << k;
      }
  }
  // Sorting brings equal pointers together, so std::unique finds a duplicate among the 24 aliases
  // of eight workers with three lights each.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "no alias is shared";
  KiShadingTerminateImage();
}

TEST_F(LightThreadsTest, AWarmPointAllocatesNothing) {
  KtFloat colour[3], lit[3];
  // The first point does the one-time allocations. The count is taken after it, so the 64 points
  // that follow must leave the number of live blocks unchanged.
  ShadeLit(0, colour, lit);
  const int64_t before = kv_mm_heap_blocks_live();
  for (int k = 0; k < kPoints; ++k) ShadeLit(k, colour, lit);
  EXPECT_EQ(kv_mm_heap_blocks_live(), before);
}

}  // namespace
