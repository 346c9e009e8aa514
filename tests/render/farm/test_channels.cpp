// The farm's queues, stacks and channels under threads: blocking pops,
// wake-ups of bounded containers, the order of many senders' messages,
// payload buffers that grow and are reused without allocation, flushes
// racing pops, and what a failed payload allocation leaves behind.
#include <atomic>
#include <thread>
#include <vector>

#include "farm_fixture.h"
#include "ki/context.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

using ChannelTest = farm_test::FarmTest;

void *Item(uintptr_t n) { return reinterpret_cast<void *>(n); }

// A thread announced to the engine, so that its locks and contexts are on.
class EngineThread {
 public:
  template <class F>
  explicit EngineThread(F f) {
    KiThreadStarting();
    thread_ = std::thread(std::move(f));
  }
  void join() {
    thread_.join();
    KiThreadStopping();
  }

 private:
  std::thread thread_;
};

// A pop on an empty queue or stack waits for a push, then takes the oldest
// (queue) or newest (stack) item.
TEST_F(ChannelTest, PopsWaitThenTakeOldestOrNewest) {
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(0);
  KtMultiThreadStack s = KiMultiThreadStackCreate(0);
  ASSERT_TRUE(q && s);
  std::atomic<bool> pushed{false};
  void *from_queue = nullptr, *from_stack = nullptr;
  EngineThread popper([&] {
    KiMultiThreadQueuePop(&from_queue, q);
    EXPECT_TRUE(pushed.load()) << "returned before anything was pushed";
    KiMultiThreadStackPop(&from_stack, s);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pushed = true;
  ASSERT_EQ(KiMultiThreadStackPush(Item(1), s), 0u);
  ASSERT_EQ(KiMultiThreadStackPush(Item(2), s), 0u);
  ASSERT_EQ(KiMultiThreadQueuePush(Item(1), q), 0u);
  ASSERT_EQ(KiMultiThreadQueuePush(Item(2), q), 0u);
  popper.join();
  EXPECT_EQ(from_queue, Item(1));
  EXPECT_EQ(from_stack, Item(2));
  EXPECT_EQ(KiMultiThreadQueueLength(q), 1u);
  EXPECT_EQ(KiMultiThreadStackLength(s), 1u);
  EXPECT_EQ(KiMultiThreadQueueDestroy(q), 0u);
  EXPECT_EQ(KiMultiThreadStackDestroy(s), 0u);
  EXPECT_EQ(KiMultiThreadQueueDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMultiThreadStackDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Capacity 1 holding one item: the next push waits until a pop, which wakes it.
template <class Push, class Pop>
void CapacityOne(Push push, Pop pop) {
  ASSERT_EQ(push(Item(1)), 0u);
  std::atomic<bool> done{false};
  EngineThread pusher([&] {
    EXPECT_EQ(push(Item(2)), 0u);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load()) << "a full container took a push";
  void *item = nullptr;
  ASSERT_EQ(pop(&item), 0u);
  EXPECT_EQ(item, Item(1));
  pusher.join();
  ASSERT_EQ(pop(&item), 0u);
  EXPECT_EQ(item, Item(2));
}

TEST_F(ChannelTest, CapacityOneWakesTheWaitingPusher) {
  KtMultiThreadQueue q = KiMultiThreadQueueCreate(1);
  KtMultiThreadStack s = KiMultiThreadStackCreate(1);
  CapacityOne([&](void *i) { return KiMultiThreadQueuePush(i, q); }, [&](void **i) { return KiMultiThreadQueuePop(i, q); });
  CapacityOne([&](void *i) { return KiMultiThreadStackPush(i, s); }, [&](void **i) { return KiMultiThreadStackPop(i, s); });
  KiMultiThreadQueueDestroy(q);
  KiMultiThreadStackDestroy(s);
}

// Eight senders of 10^4 messages each: every message arrives, each
// sender's in the order it pushed them, with its own worker index.
TEST_F(ChannelTest, ManySendersKeepTheirOrder) {
  constexpr int kSenders = 8, kEach = 10000;
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  ASSERT_NE(ch, nullptr);
  std::vector<EngineThread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([ch, t] {
      ASSERT_EQ(KiContextCopy(), 0u);  // a worker's context: its own index
      for (KtInt32 i = 0; i < kEach; ++i) {
        const KtInt32 payload[2] = {t, i};
        ASSERT_EQ(KiMultiThreadChannelPush(i, payload, sizeof payload, ch), 0u);
      }
      KiContextDestroy();
    });
  std::vector<KtInt32> next(kSenders, 0);
  std::vector<KtInt32> index_of(kSenders, -2);
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  for (int n = 0; n < kSenders * kEach; ++n) {
    KtInt32 code = 0, sender = 0;
    ASSERT_EQ(KvMultiThreadChannelPop(&code, &sender, &buffer, &capacity, ch), 0u);
    KtInt32 payload[2];
    std::memcpy(payload, buffer, sizeof payload);
    ASSERT_EQ(payload[1], code);
    ASSERT_EQ(code, next[payload[0]]++) << "sender " << payload[0];
    if (index_of[payload[0]] == -2) index_of[payload[0]] = sender;
    ASSERT_EQ(sender, index_of[payload[0]]);
  }
  for (auto &t : senders) t.join();
  std::sort(index_of.begin(), index_of.end());
  for (int t = 0; t < kSenders; ++t) EXPECT_EQ(index_of[t], t) << "indices 0 to 7, one a copied thread";
  KiDeallocate(buffer);
  EXPECT_EQ(KiMultiThreadChannelDestroy(ch), 0u);
}

// A receive buffer of 100 bytes grows to exactly 300 and keeps that; a
// message without payload leaves it as it was; the farmer's sender is -1.
TEST_F(ChannelTest, ReceiveBufferGrowsToTheLength) {
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  void *buffer = KiAllocate(100);
  KtNat32 capacity = 100;
  std::vector<KtNat8> big(300);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<KtNat8>(i * 7);
  ASSERT_EQ(KiMultiThreadChannelPush(5, big.data(), 300, ch), 0u);
  ASSERT_EQ(KiMultiThreadChannelPush(6, nullptr, 0, ch), 0u);
  ASSERT_EQ(KiMultiThreadChannelPush(7, big.data(), 50, ch), 0u);
  KtInt32 code = 0, sender = 0;
  ASSERT_EQ(KvMultiThreadChannelPop(&code, &sender, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(sender, -1);
  EXPECT_EQ(capacity, 300u);
  EXPECT_EQ(std::memcmp(buffer, big.data(), 300), 0);
  void *const kept = buffer;
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(code, 6);
  EXPECT_EQ(buffer, kept);
  EXPECT_EQ(std::memcmp(buffer, big.data(), 300), 0) << "still the previous payload";
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(capacity, 300u) << "only ever grown";
  KiDeallocate(buffer);
  KiMultiThreadChannelDestroy(ch);
}

// Steady traffic of like-sized payloads: a push after a pop reuses the
// buffer the pop gave back, so it asks for its message record and the
// queue's node only. A payload that cannot be had sends the code alone.
TEST_F(ChannelTest, SpareBufferReusedAndMissingPayloadSendsNothingStale) {
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  KtInt32 code = 0;
  KtNat8 line[64];
  std::memset(line, 0xAB, sizeof line);
  ASSERT_EQ(KiMultiThreadChannelPush(1, line, sizeof line, ch), 0u);
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  kv_mm_allocation_failure_arm(3);  // the record and the queue's node are the first two blocks; a payload the third
  EXPECT_EQ(KiMultiThreadChannelPush(2, line, sizeof line, ch), 0u);
  EXPECT_FALSE(kv_mm_allocation_failure_fired()) << "the spare buffer was not reused";
  kv_mm_allocation_failure_arm(0);
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(code, 2);

  std::memset(buffer, 0x11, capacity);
  KtNat8 longer[128];
  std::memset(longer, 0xCD, sizeof longer);
  kv_mm_allocation_failure_arm(2);  // too long for the spare: the new buffer is refused
  EXPECT_EQ(KiMultiThreadChannelPush(3, longer, sizeof longer, ch), KI_STATUS_NO_MEMORY);
  EXPECT_TRUE(kv_mm_allocation_failure_fired());
  kv_mm_allocation_failure_arm(0);
  ASSERT_EQ(KiMultiThreadChannelPop(&code, &buffer, &capacity, ch), 0u);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(static_cast<KtNat8 *>(buffer)[0], 0x11) << "nothing copied from a missing buffer";
  KiDeallocate(buffer);
  KiMultiThreadChannelDestroy(ch);
}

// A flush hands on only what was there on entry and never waits: another
// thread popping meanwhile takes some, the flush the rest.
KtStatus CountCode(KtInt32, void *, void *data) {
  ++*static_cast<int *>(data);
  return 0;
}

TEST_F(ChannelTest, FlushRacingAPopNeverWaits) {
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  int handled = 0;
  EXPECT_EQ(KiMultiThreadChannelFlush(CountCode, &buffer, &capacity, ch, &handled), 0u);
  EXPECT_EQ(handled, 0);
  for (int round = 0; round < 200; ++round) {
    const KtInt32 word = round;
    ASSERT_EQ(KiMultiThreadChannelPush(1, &word, sizeof word, ch), 0u);
    ASSERT_EQ(KiMultiThreadChannelPush(2, &word, sizeof word, ch), 0u);
    EngineThread other([ch] {
      void *b = nullptr;
      KtNat32 c = 0;
      KtInt32 code = 0;
      KiMultiThreadChannelPop(&code, &b, &c, ch);
      KiDeallocate(b);
    });
    handled = 0;
    EXPECT_EQ(KiMultiThreadChannelFlush(CountCode, &buffer, &capacity, ch, &handled), 0u);
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, 2);
    // The flush took both before the other thread: give that one its message.
    if (handled == 2) {
      ASSERT_EQ(KiMultiThreadChannelPush(3, &word, sizeof word, ch), 0u);
    }
    other.join();
  }
  KiDeallocate(buffer);
  KiMultiThreadChannelDestroy(ch);
}

// Destroying a channel that still holds messages drops them with their payloads.
TEST_F(ChannelTest, DestroyDropsQueuedMessages) {
  int64_t before = 0;
  for (int round = 0; round < 2; ++round) {  // the first round fills the module's message pages
    if (round == 1) before = kv_mm_heap_blocks_live();
    KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
    KtNat8 line[80] = {};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(KiMultiThreadChannelPush(i, line, sizeof line, ch), 0u);
    EXPECT_EQ(KiMultiThreadChannelDestroy(ch), 0u);
  }
  EXPECT_EQ(kv_mm_heap_blocks_live(), before);
}

}  // namespace
