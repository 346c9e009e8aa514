// Render threads: eight workers started together each copy the module
// context, get a block of their own that starts red, and a shading random
// generator reseeded from the float bits of the parent's successive draws.
// The oracle for the draws is the C library's 48-bit generator
// (srand48/lrand48: the top 31 bits of each step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki/context.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;

constexpr int kShadeWorkers = 8;
constexpr KtInt32 kShadeSeed = 0x43218765;

struct ShadeWorker {
  KtShaderGlobals *main_block;
  KtStatus copy = 1, destroy = 1;
  KtShaderGlobals *block = nullptr;
  KtFloat Co[3] = {};
  bool own_pointers = false;
  KtFloat first_draw = -1;
  KtStatus thread_begin = 1;
};

void *RunShadeWorker(void *argument) {
  auto *w = static_cast<ShadeWorker *>(argument);
  w->copy = KiContextCopy();
  w->block = KiShaderGetGlobals();
  if (w->block) {
    std::memcpy(w->Co, w->block->Co, sizeof w->Co);
    w->own_pointers = w->block->N == w->block->N_storage && w->block->P == w->block->P_storage &&
                      w->block->owner != w->main_block->owner;
    w->block->s = 0.5f;  // shades on its own block
  }
  w->first_draw = KiShadeRandomFloat();
  w->thread_begin = KiShadingInitialiseThread();
  KiShadingTerminateThread();
  w->destroy = KiContextDestroy();
  return nullptr;
}

// The seed a copy takes from its source's next draw, and the copy's first
// float draw from that seed.
KtFloat ExpectedFirstDraw(unsigned short state[3]) {
  const long bits = nrand48(state);
  const KtFloat next = static_cast<KtFloat>(static_cast<double>(bits) * 4.656612873e-10);
  KtInt32 seed;
  std::memcpy(&seed, &next, sizeof seed);
  srand48(seed);
  return static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f);
}

TEST_F(ShadingTest, EightWorkersGetTheirOwnBlocksAndSeedsFromTheParentsDraws) {
  KtShaderGlobals *main_block = KiShaderGetGlobals();
  ASSERT_NE(main_block, nullptr);
  main_block->Co[1] = 0.5f;
  std::vector<ShadeWorker> workers(kShadeWorkers, ShadeWorker{main_block});
  std::vector<KtThread> threads;
  for (ShadeWorker &w : workers) threads.push_back(KiThreadCreate(RunShadeWorker, &w, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  std::vector<KtShaderGlobals *> blocks;
  std::vector<KtFloat> draws;
  for (const ShadeWorker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_EQ(w.destroy, 0u);
    EXPECT_EQ(w.thread_begin, 0u);
    ASSERT_NE(w.block, nullptr);
    EXPECT_NE(w.block, main_block);
    EXPECT_EQ(w.Co[0], 1.0f);
    EXPECT_EQ(w.Co[1], 0.0f);
    EXPECT_EQ(w.Co[2], 0.0f);
    EXPECT_TRUE(w.own_pointers);
    blocks.push_back(w.block);
    draws.push_back(w.first_draw);
  }
  // Seeds follow start order, which the threads choose: compare as sets.
  unsigned short parent[3] = {};
  srand48(kShadeSeed);
  std::memcpy(parent, seed48(parent), sizeof parent);  // seed48 answers the state srand48 made
  std::vector<KtFloat> expected;
  for (int i = 0; i < kShadeWorkers; ++i) expected.push_back(ExpectedFirstDraw(parent));
  std::sort(draws.begin(), draws.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(draws, expected);
  EXPECT_EQ(main_block->s, 0.0f) << "no worker wrote the parent's block";
  EXPECT_EQ(main_block->Co[1], 0.5f);
  EXPECT_EQ(KiShaderGetGlobals(), main_block);
}

}  // namespace
