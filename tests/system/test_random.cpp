// Random numbers against the C library's drand48 family, which runs the
// same 48-bit generator: the shared generator, its push and pop stack,
// generator objects and their copies, and the simple random table.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ki/random.h"
#include "ki/thread.h"
#include "support/engine_fixture.h"

namespace {

class RandomTest : public velum_test::EngineTest {};

// The next n values of lrand48 after srand48(seed).
std::vector<long> Lrand48(long seed, int n) {
  srand48(seed);
  std::vector<long> v(n);
  for (long &x : v) x = lrand48();
  return v;
}

float AsFloat(long bits) { return static_cast<float>(bits) * (1.0f / 2147483648.0f); }

// A seed whose first draw rounds to 1.0 in single precision.
constexpr KtInt32 kSeedDrawingOne = 34469077;

TEST_F(RandomTest, StartsAsSrand48OfOne) {
  const auto want = Lrand48(1, 300);
  for (long w : want) ASSERT_EQ(KiRandomInt32(), w);
}

TEST_F(RandomTest, SeededSequencesMatchLrand48) {
  for (KtInt32 seed : {0, 1, -1, 0x12345678, -2000000000}) {
    const auto want = Lrand48(seed, 200);
    ASSERT_EQ(KiRandomInitialise(seed), 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(KiRandomInt32(), want[i]) << "seed " << seed;
    for (int i = 100; i < 150; ++i) ASSERT_EQ(KiRandomFloat(), AsFloat(want[i]));
    for (int i = 150; i < 200; ++i) ASSERT_EQ(KiRandomDouble(), want[i] * 4.656612873e-10);
  }
  // Floats lie in [0, 1] and may reach 1; doubles stay below it.
  ASSERT_GE(Lrand48(kSeedDrawingOne, 1)[0], 2147483648L - 64);
  KiRandomInitialise(kSeedDrawingOne);
  EXPECT_EQ(KiRandomFloat(), 1.0f);
  KiRandomInitialise(kSeedDrawingOne);
  EXPECT_LT(KiRandomDouble(), 1.0);
}

TEST_F(RandomTest, PushAndPopRestoreTheSequence) {
  const auto want = Lrand48(42, 10);
  KiRandomInitialise(42);
  EXPECT_EQ(KiRandomInt32(), want[0]);
  ASSERT_EQ(KiRandomPush(), 0u);
  EXPECT_EQ(KiRandomInt32(), want[1]);  // the copy continues the sequence
  EXPECT_EQ(KiRandomInt32(), want[2]);
  ASSERT_EQ(KiRandomPush(), 0u);  // nested
  KiRandomInitialise(7);
  EXPECT_EQ(KiRandomInt32(), Lrand48(7, 1)[0]);
  ASSERT_EQ(KiRandomPop(), 0u);
  EXPECT_EQ(KiRandomInt32(), want[3]);
  ASSERT_EQ(KiRandomPop(), 0u);
  EXPECT_EQ(KiRandomInt32(), want[1]);  // the first of the two draws again
  // The bottom state is never popped and keeps running.
  EXPECT_EQ(KiRandomPop(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiRandomInt32(), want[2]);
}

TEST_F(RandomTest, ManyPushesThenPops) {
  KiRandomInitialise(5);
  const auto want = Lrand48(5, 1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KiRandomPush(), 0u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KiRandomPop(), 0u);
  EXPECT_EQ(KiRandomPop(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiRandomInt32(), want[0]);
}

TEST_F(RandomTest, GeneratorObjectsAreIndependentAndCopyable) {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  // A new object's state is all zero.
  unsigned short zero[3] = {0, 0, 0};
  seed48(zero);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(KiRandomGeneratorFloat(g), AsFloat(lrand48()));

  ASSERT_EQ(KiRandomGeneratorInitialise(99, g), 0u);
  const auto want = Lrand48(99, 40);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KiRandomGeneratorFloat(g), AsFloat(want[i]));
  KtRandomGenerator copy = KiRandomGeneratorCopy(g);
  ASSERT_NE(copy, nullptr);
  const auto shared = Lrand48(1, 1);
  for (int i = 10; i < 40; ++i) {
    ASSERT_EQ(KiRandomGeneratorDouble(g), want[i] * 4.656612873e-10);
    ASSERT_EQ(KiRandomGeneratorDouble(copy), want[i] * 4.656612873e-10);
  }
  // Objects never touch the shared generator.
  EXPECT_EQ(KiRandomInt32(), shared[0]);
  KiRandomGeneratorDestroy(copy);
  KiRandomGeneratorDestroy(g);
  KiRandomGeneratorDestroy(nullptr);
  EXPECT_TRUE(KI_FAILED(KiRandomGeneratorInitialise(1, nullptr)));
}

TEST_F(RandomTest, DefaultTableIsTheStartOfSeedOne) {
  const auto want = Lrand48(1, 100);
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 100; ++i) ASSERT_EQ(KiSimpleRandomFloat(), AsFloat(want[i]));
  // Filling the table did not advance the shared generator.
  EXPECT_EQ(KiRandomInt32(), want[0]);
}

TEST_F(RandomTest, SimpleTableCyclesAndResets) {
  const auto want = Lrand48(1234, 4);
  KiRandomInitialise(1234);
  ASSERT_EQ(KiSimpleRandomFloatInitialise(3), 0u);
  const float entries[3] = {AsFloat(want[0]), AsFloat(want[1]), AsFloat(want[2])};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(KiSimpleRandomFloat(), entries[i % 3]);
  EXPECT_EQ(KiRandomInt32(), want[3]);  // the table took three draws

  // Reset moves to floor(3 f) for the next draw f.
  for (KtInt32 seed : {1, 2, 3, 77, 500}) {
    KiRandomInitialise(seed);
    const int index = static_cast<int>(3.0 * AsFloat(Lrand48(seed, 1)[0]));
    KiSimpleRandomFloatReset();
    EXPECT_EQ(KiSimpleRandomFloat(), entries[index]) << seed;
  }
  // A draw that rounds to 1.0 does not run past the last entry.
  KiRandomInitialise(kSeedDrawingOne);
  KiSimpleRandomFloatReset();
  EXPECT_EQ(KiSimpleRandomFloat(), entries[2]);
  EXPECT_EQ(KiSimpleRandomFloat(), entries[0]);

  // Sizes of 0 or less change nothing.
  EXPECT_EQ(KiSimpleRandomFloatInitialise(0), 0u);
  EXPECT_EQ(KiSimpleRandomFloatInitialise(-5), 0u);
  EXPECT_EQ(KiSimpleRandomFloat(), entries[1]);
  KiSimpleRandomFloatTerminate();
  EXPECT_EQ(KiSimpleRandomFloat(), entries[2]);
}

// Threads drawing at once share one sequence: together they take exactly
// its first values, none twice.
TEST_F(RandomTest, ThreadsShareTheSequenceUnderTheLock) {
  constexpr int kThreads = 4, kDraws = 50000;
  static std::atomic<int> ready;
  ready = 0;
  std::vector<std::vector<long>> drawn(kThreads);
  KtThreadFunc draw = [](void *out) -> void * {
    auto *v = static_cast<std::vector<long> *>(out);
    v->reserve(kDraws);
    for (++ready; ready < kThreads;) {}  // start together
    for (int i = 0; i < kDraws; ++i) v->push_back(KiRandomInt32());
    return nullptr;
  };
  KiRandomInitialise(31);
  KtThread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) ASSERT_NE(threads[t] = KiThreadCreate(draw, &drawn[t], nullptr), nullptr);
  for (KtThread t : threads) EXPECT_FALSE(KI_FAILED(KiThreadJoin(t, nullptr)));
  std::vector<long> all;
  for (const auto &v : drawn) all.insert(all.end(), v.begin(), v.end());
  auto want = Lrand48(31, kThreads * kDraws);
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

TEST_F(RandomTest, RestartedEngineStartsFromSeedOneAgain) {
  KiRandomInitialise(9);
  KiRandomPush();
  KiRandomInt32();
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiRandomInt32(), Lrand48(1, 1)[0]);
  EXPECT_EQ(KiRandomPop(), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
