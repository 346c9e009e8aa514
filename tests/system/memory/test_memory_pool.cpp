// Memory module and memory pools: block placement, growth in place and by
// moving, bulk reuse, and the module's entry answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "ki/memory_ids.h"
#include "support/vm_fixture.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/sanitizers.h"

namespace {

using Bytes = unsigned char;

std::ptrdiff_t distance(const void *from, const void *to) {
  return static_cast<const Bytes *>(to) - static_cast<const Bytes *>(from);
}

bool aligned8(const void *p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

struct Pool {
  explicit Pool(size_t block_size) : p(KiMemoryPoolCreate(block_size)) {}
  ~Pool() { EXPECT_EQ(KiMemoryPoolDestroy(p), 0u); }
  size_t held() const { return KiMemoryPoolMemoryAllocated(p); }
  KtMemoryPool p;
};

TEST(MemoryPool, CreateRoundsBlockSizeUpTo512) {
  Pool small(100);
  ASSERT_NE(small.p, nullptr);
  EXPECT_EQ(small.held(), 512u);
  Pool large(4096);
  EXPECT_EQ(large.held(), 4096u);
  EXPECT_EQ(KiMemoryPoolCreate(0), nullptr);
  EXPECT_EQ(KiMemoryPoolCreate(SIZE_MAX), nullptr);
}

TEST(MemoryPool, NullPoolAnswers) {
  EXPECT_EQ(KiMemoryPoolAllocate(nullptr, 10), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(nullptr, nullptr, 0, 10), nullptr);
  EXPECT_EQ(KiMemoryPoolFreeAll(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMemoryPoolReserve(nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMemoryPoolPurge(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(nullptr), 0u);
  EXPECT_EQ(KiMemoryPoolDestroy(nullptr), 0u);
  KiMemoryPoolDeallocate(nullptr, nullptr);
}

// Each block takes an 8-byte header and its size rounded up to 8; the end
// marker after the last block takes 8 more.
TEST(MemoryPool, ThousandBytePoolGrowsByMovingThenInPlace) {
  Pool pool(1000);
  auto *a = static_cast<Bytes *>(KiMemoryPoolAllocate(pool.p, 392));
  auto *b = static_cast<Bytes *>(KiMemoryPoolAllocate(pool.p, 396));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(aligned8(a) && aligned8(b));
  EXPECT_EQ(distance(a, b), 392 + 8);  // same large block
  EXPECT_EQ(pool.held(), 1000u);
  for (int i = 0; i < 396; ++i) b[i] = Bytes(i * 7);

  // 1000 bytes do not fit behind b: it moves to a new block of 1000 + 16.
  auto *b2 = static_cast<Bytes *>(KiMemoryPoolReallocate(pool.p, b, 396, 1000));
  ASSERT_NE(b2, nullptr);
  EXPECT_NE(b2, b);
  EXPECT_TRUE(aligned8(b2));
  EXPECT_EQ(pool.held(), 1000u + 1016u);
  for (int i = 0; i < 396; ++i) ASSERT_EQ(b2[i], Bytes(i * 7)) << i;

  // a grows into the gap b left (400 + 8 bytes); 304 remain as a gap.
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 392, 492), a);
  // Exactly the remaining gap: absorbed whole.
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 492, 800), a);
  // Beyond the gaps lies the end marker of the retired block (192 bytes).
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 800, 984), a);
  // 992 + 8 header fill the block; the marker cannot give its own word, so
  // a moves to a block of 992 + 16.
  auto *a2 = KiMemoryPoolReallocate(pool.p, a, 984, 990);
  EXPECT_NE(a2, a);
  EXPECT_EQ(pool.held(), 1000u + 1016u + 1008u);
}

TEST(MemoryPool, GrowthAtTheEndMovesTheFillPosition) {
  Pool pool(1000);
  auto *a = static_cast<Bytes *>(KiMemoryPoolAllocate(pool.p, 100));
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 100, 200), a);
  auto *c = KiMemoryPoolAllocate(pool.p, 8);
  EXPECT_EQ(distance(a, c), 200 + 8);  // placed after the grown block
  EXPECT_EQ(pool.held(), 1000u);
}

TEST(MemoryPool, EndMarkerMustKeepItsWord) {
  Pool pool(512);
  // Block at 8..24, end marker at 24 holding 488 bytes.
  auto *a = KiMemoryPoolAllocate(pool.p, 16);
  EXPECT_NE(KiMemoryPoolReallocate(pool.p, a, 16, 497), a);  // 504: no room for the marker
  Pool other(512);
  auto *b = KiMemoryPoolAllocate(other.p, 16);
  EXPECT_EQ(KiMemoryPoolReallocate(other.p, b, 16, 496), b);  // marker of 8 bytes left
  EXPECT_EQ(other.held(), 512u);
  KiMemoryPoolAllocate(other.p, 1);  // the block is full now
  EXPECT_EQ(other.held(), 1024u);
}

TEST(MemoryPool, ReallocateEdges) {
  Pool pool(512);
  void *a = KiMemoryPoolReallocate(pool.p, nullptr, 0, 40);  // null block allocates
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 40, 10), a);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 40, 40), a);
  EXPECT_EQ(KiMemoryPoolAllocate(pool.p, 0), nullptr);
  // A block keeps its rounded room: 37 bytes fit the 40 reserved for 37.
  void *b = KiMemoryPoolAllocate(pool.p, 37);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, b, 37, 40), b);
}

// The old size comes from the caller; the header tells the block's room.
TEST(MemoryPool, AnOldSizeLargerThanTheBlockIsRefused) {
  Pool pool(512);
  auto *a = static_cast<Bytes *>(KiMemoryPoolAllocate(pool.p, 16));
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x5A, 16);
  // the answer "unchanged" would promise 400 bytes of a 16-byte block
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 1000, 400), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 17, 16), nullptr);
  auto *moved = static_cast<Bytes *>(KiMemoryPoolReallocate(pool.p, a, 16, 1000));  // the block is still in use
  ASSERT_NE(moved, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(moved[i], Bytes(0x5A)) << i;
}

TEST(MemoryPool, ABlockOfAnotherPoolNeverGrowsIntoThatPoolsFreeSpace) {
  Pool owner(512), other(512);
  auto *a = static_cast<Bytes *>(KiMemoryPoolAllocate(owner.p, 16));  // the end marker of owner's block follows
  ASSERT_NE(a, nullptr);
  auto *grown = static_cast<Bytes *>(KiMemoryPoolReallocate(other.p, a, 16, 200));
  ASSERT_NE(grown, nullptr);
  std::memset(grown, 0x33, 200);
  auto *next = static_cast<Bytes *>(KiMemoryPoolAllocate(owner.p, 8));
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next + 8 <= grown || next >= grown + 200) << "owner hands out bytes of the grown block";
}

TEST(MemoryPool, LargeAllocationGetsItsOwnBlock) {
  Pool pool(512);
  void *a = KiMemoryPoolAllocate(pool.p, 600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.held(), 512u + 616u);  // 600 + header + end marker
}

TEST(MemoryPool, SizesBeyondTheHeaderFieldAreRefused) {
  Pool pool(512);
  void *a = KiMemoryPoolAllocate(pool.p, 24);
  EXPECT_EQ(KiMemoryPoolAllocate(pool.p, SIZE_MAX), nullptr);
  EXPECT_EQ(KiMemoryPoolAllocate(pool.p, size_t(1) << 62), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 24, SIZE_MAX), nullptr);
  EXPECT_EQ(pool.held(), 512u);
  EXPECT_EQ(distance(a, KiMemoryPoolAllocate(pool.p, 8)), 24 + 8);
}

#if !VELUM_TEST_ASAN && !VELUM_TEST_TSAN
// The heap refuses a large block: the pool stays as it was (the sanitizers'
// allocators abort on such a request instead of answering null, so this runs
// in plain builds).
TEST(MemoryPool, HeapRefusalLeavesThePoolAsItWas) {
  Pool pool(512);
  void *a = KiMemoryPoolAllocate(pool.p, 24);
  EXPECT_EQ(KiMemoryPoolAllocate(pool.p, size_t(1) << 60), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(pool.p, a, 24, size_t(1) << 60), nullptr);
  EXPECT_EQ(pool.held(), 512u);
  EXPECT_EQ(distance(a, KiMemoryPoolAllocate(pool.p, 8)), 24 + 8);  // a still in use
}
#endif

TEST(MemoryPool, BlocksAreAlignedAndDisjoint) {
  Pool pool(700);
  std::vector<std::pair<Bytes *, size_t>> blocks;
  for (size_t i = 0; i < 300; ++i) {
    size_t n = 1 + (i * 37) % 211;
    auto *b = static_cast<Bytes *>(KiMemoryPoolAllocate(pool.p, n));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(aligned8(b)) << i;
    std::memset(b, int(i & 0xFF), n);
    blocks.emplace_back(b, n);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(blocks[i].first[k], Bytes(i & 0xFF));
}

TEST(MemoryPool, FreeAllReusesEveryLargeBlock) {
  Pool pool(512);
  auto batch = [&] {
    std::set<void *> out;
    for (int i = 0; i < 10; ++i) out.insert(KiMemoryPoolAllocate(pool.p, 200));  // two per block
    return out;
  };
  std::set<void *> first = batch();
  size_t held = pool.held();
  EXPECT_EQ(held, 5u * 512u);
  ASSERT_EQ(KiMemoryPoolFreeAll(pool.p), 0u);
  EXPECT_EQ(pool.held(), held);
  EXPECT_EQ(batch(), first);  // the same addresses, no new heap block
  EXPECT_EQ(pool.held(), held);

  // After FreeAll the used blocks are spares, which Purge returns.
  ASSERT_EQ(KiMemoryPoolFreeAll(pool.p), 0u);
  EXPECT_EQ(KiMemoryPoolPurge(pool.p), 0u);
  EXPECT_EQ(pool.held(), 512u);
}

TEST(MemoryPool, ReserveThenPurge) {
  Pool pool(512);
  EXPECT_EQ(KiMemoryPoolReserve(pool.p, 3), 0u);
  EXPECT_EQ(pool.held(), 4u * 512u);
  for (int i = 0; i < 8; ++i) KiMemoryPoolAllocate(pool.p, 200);  // four blocks' worth
  EXPECT_EQ(pool.held(), 4u * 512u);  // spares used, nothing new
  KiMemoryPoolAllocate(pool.p, 200);
  EXPECT_EQ(pool.held(), 5u * 512u);
  EXPECT_EQ(KiMemoryPoolPurge(pool.p), 0u);  // no spares left to purge
  EXPECT_EQ(pool.held(), 5u * 512u);

  Pool spare(512);
  EXPECT_EQ(KiMemoryPoolReserve(spare.p, 2), 0u);
  EXPECT_EQ(KiMemoryPoolPurge(spare.p), 0u);
  EXPECT_EQ(spare.held(), 512u);
  // A request larger than the spares bypasses them.
  EXPECT_EQ(KiMemoryPoolReserve(spare.p, 1), 0u);
  KiMemoryPoolAllocate(spare.p, 600);
  EXPECT_EQ(spare.held(), 512u + 512u + 616u);
}

// ---- heap functions and the memory module ----

TEST(HeapFunctions, AllocateReallocateDeallocate) {
  auto *p = static_cast<char *>(KiAllocate(16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcde", 16);
  p = static_cast<char *>(KiReallocate(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "0123456789abcde");
  KiDeallocate(p);
  KiDeallocate(nullptr);
  void *q = KiReallocate(nullptr, 8);  // null block allocates
  EXPECT_NE(q, nullptr);
  KiDeallocateDebug(KiReallocateDebug(q, 32, __FILE__, __LINE__), __FILE__, __LINE__);
  KiDeallocateDebug(KiAllocateDebug(8, __FILE__, __LINE__), __FILE__, __LINE__);
  EXPECT_EQ(KiMemoryBlockChangeClass(nullptr, 3), 0u);
  EXPECT_EQ(KiMemoryBlockChangeIdentity(nullptr, __FILE__, __LINE__), 0u);
  EXPECT_EQ(KiMemoryVerifyHeap(), 0u);
}

TEST(MemoryModule, EntryAnswers) {
  KtData a;
  auto ask = [&](KtNat32 q) {
    EXPECT_EQ(KiEntryMemory(q, &a), 0u);
    return a;
  };
  EXPECT_EQ(ask(3).value.i32, 4);
  EXPECT_EQ(ask(4).value.n32, 17u);
  EXPECT_STREQ(ask(6).value.str, "kimemman");
  EXPECT_STREQ(ask(11).value.str, "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.n32, 0x8039303u);
  EXPECT_STREQ(ask(14).value.str, "qemb");
  EXPECT_EQ(ask(15).value.n32, 0x509A8253u);
  EXPECT_EQ(ask(16).value.boolean, KI_TRUE);
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtNat32(KI_TYPE_FUNC)) << q;
  EXPECT_EQ(ask(7).type, 0u);  // no purge function

  auto control = reinterpret_cast<KtControlFunc>(ask(1).value.func);
  EXPECT_EQ(control(KI_ID(KI_MODULE_MEMORY, 1), &a), KI_STATUS_NOT_SUPPORTED);
  control = reinterpret_cast<KtControlFunc>(ask(2).value.func);
  EXPECT_EQ(control(KI_ID(KI_MODULE_MEMORY, 5), &a), KI_STATUS_NOT_SUPPORTED);

  auto call_back = reinterpret_cast<KtCallBackFunc>(ask(12).value.func);
  KtData cell{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_MEMORY_REALLOCATE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, reinterpret_cast<void *>(&KiReallocate));
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_MEMORY_DEALLOCATE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, reinterpret_cast<void *>(&KiDeallocate));
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_MEMORY_ALLOCATE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, reinterpret_cast<void *>(&KiAllocate));
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_MEMORY_ALLOCATE + 1, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_MEMORY_REALLOCATE, &cell), KI_STATUS_BAD_ARGUMENT);
}

class MemoryModuleEngine : public velum_test::EngineTest {};

TEST_F(MemoryModuleEngine, CallBacksRouteThroughTheEngine) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MEMORY_ALLOCATE), reinterpret_cast<void *>(&KiAllocate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MEMORY_DEALLOCATE), reinterpret_cast<void *>(&KiDeallocate));
  EXPECT_EQ(KiModuleIsInitialised(17, 0), 0u);
  EXPECT_STREQ(KiModuleString(17), "kimemman");
  EXPECT_EQ(KiSystemUpdate() & 0x2u, 0u);  // no bytecode machine: bindings skipped
}

TEST_F(MemoryModuleEngine, BreakPointAndDump) {
  EXPECT_EQ(KiMemoryBreakPoint(0), 18u);
  EXPECT_EQ(KiMemoryBreakPoint(42), 0u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(KiMemoryDumpSince(0, nullptr), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "address, alloc no, bytes, class, file, line\n");

  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiMemoryDumpSince(7, f), 0u);
  std::rewind(f);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "address, alloc no, bytes, class, file, line\n");
  EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);  // nothing further
  std::fclose(f);
}

using velum_test::FakeMachine;

class MemoryBindings : public velum_test::WithFakeMachine<velum_test::EngineTest> {
 protected:
  size_t registered(const char *name) { return FakeMachine::Count(name); }
};

TEST_F(MemoryBindings, RegisteredOnceAtTheStart) {
  // The start's update has registered the memory module's five names once.
  for (const char *name : {"KiReallocate", "KiDeallocate", "KiAllocate", "KiMemoryExhausted", "KiEntryMemory"})
    EXPECT_EQ(registered(name), 1u) << name;
  KiSystemUpdate();
  EXPECT_EQ(registered("KiAllocate"), 1u);  // later updates do not register again
}

TEST(MemoryBindingsRetry, AFailedRegistrationIsRepeated) {
  FakeMachine::Reset();
  FakeMachine::answer = 6;  // the machine's table cannot grow
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
  KiSystemStart();
  size_t first = FakeMachine::stubs.size();
  EXPECT_GE(first, 5u);
  FakeMachine::answer = 0;
  KiSystemUpdate();
  EXPECT_GE(FakeMachine::Count("KiEntryMemory"), 2u);  // registered again once the machine could take it
  size_t after = FakeMachine::stubs.size();
  KiSystemUpdate();
  EXPECT_EQ(FakeMachine::stubs.size(), after);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

TEST(MemoryModuleLife, RecordGoesWithTerminateAndReturnsWithAllocation) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(KiMemoryDumpSince(0, nullptr), 18u);  // the module's record is gone
  KiDeallocate(KiAllocate(1));                     // the first allocation recreates it
  testing::internal::CaptureStderr();
  EXPECT_EQ(KiMemoryDumpSince(0, nullptr), 0u);
  testing::internal::GetCapturedStderr();
}

}  // namespace
