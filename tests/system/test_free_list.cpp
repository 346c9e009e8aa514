// Free lists and pages through the public interface: geometry, reuse and
// alignment, child lists, purge, garbage collection, the page controls, a
// substituted allocator behind the slots, several threads, and the
// KI_INTERNAL_HEAPS environment variable; and, built with
// VELUM_FREELIST_HEAP_BLOCKS, blocks that are heap blocks of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "ki/ids.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "ki/free_list.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"

namespace {

using velum_test::DiagnosticLog;

constexpr KtNat32 kModule = 0x7Bu;  // a module id nobody installs
constexpr KtNat32 kId = KI_ID(kModule, 5);

KtNat32 ControlValue(KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
  return c.value.n32;
}
void SetControl(KtNat32 id, KtData c) { ASSERT_EQ(KiControlSet(id, &c), 0u) << std::hex << id; }

// The three numbers of report 294: total pages, kept pages, pages held by lists.
struct PageReport {
  KtNat32 total = 0, kept = 0, held = 0;
};
PageReport Report() {
  DiagnosticLog::Clear();
  EXPECT_EQ(KiMemoryDiagnostic(KI_ID(kModule, 0xFFFF)), 0u);
  auto found = DiagnosticLog::Numbered(294);
  EXPECT_EQ(found.size(), 1u);
  if (found.empty()) return {};
  return {found[0].Nat(0), found[0].Nat(1), found[0].Nat(2)};
}

class FreeListTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }
};

// ---- geometry ----

struct Geometry {
  KtNat32 size, per_page;              // asked for
  KtNat32 block, page, usable, count;  // expected; page 0 = refused
};

TEST_F(FreeListTest, GeometryFollowsFromPointerSizedLinks) {
  const Geometry cases[] = {
      {3, 0, 8, 1024, 1016, 127},        // records round up to one link
      {1016, 0, 1016, 1024, 1016, 1},    // largest record on a default page
      {1021, 0, 0, 0, 0, 0},             // too big for a default page
      {1021, 2, 1024, 2056, 2048, 2},
      {8, 127, 8, 1024, 1016, 127},      // fills a default page exactly: default pages
      {24, 3, 24, 80, 72, 3},
      {0, 0, 0, 0, 0, 0},
      {0xFFFFFFFFu, 1, 0, 0, 0, 0},      // rounding would overflow
      {4096, 0x100000, 0, 0, 0, 0},      // page size would not fit 32 bits
  };
  for (const Geometry &g : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << g.size << " per page " << g.per_page);
    DiagnosticLog::Clear();
    KtFreeList list = g.per_page ? KiFreeListCreateVariable(kId, g.size, g.per_page) : KiFreeListCreate(kId, g.size);
    if (g.page == 0) {
      EXPECT_EQ(list, nullptr);
      auto d = DiagnosticLog::Numbered(1463);
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].status, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(d[0].Text(0), g.per_page ? "KiFreeListCreateVariable" : "KiFreeListCreate");
      EXPECT_EQ(d[0].Nat(1), kId);
      continue;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->block_size, g.block);
    EXPECT_EQ(list->page_size, g.page);
    EXPECT_EQ(list->usable_size, g.usable);
    EXPECT_EQ(list->blocks_per_page, g.count);
    EXPECT_EQ(list->id, kId);
    EXPECT_EQ(list->locking, 1u);
    EXPECT_TRUE(DiagnosticLog::Numbered(1463).empty());
    EXPECT_EQ(KiFreeListDestroy(list), 0u);
  }
}

// ---- allocation ----

TEST_F(FreeListTest, BlocksAreAlignedDisjointAndReusedLastFreedFirst) {
  SKIP_WITHOUT_PAGES();
  KtFreeList list = KiFreeListCreate(kId, 20);  // 24-byte blocks, 42 per page
  ASSERT_NE(list, nullptr);
  const KtNat32 n = list->blocks_per_page * 3 + 5;
  std::vector<unsigned char *> blocks;
  for (KtNat32 i = 0; i < n; ++i) {
    auto *b = static_cast<unsigned char *>(KiFreeListAllocate(list));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    std::memset(b, int(i & 0xFF), list->block_size);  // every byte is the caller's
    blocks.push_back(b);
  }
  EXPECT_EQ(list->blocks_in_use, n);
  EXPECT_EQ(list->pages_held, 4u);
  std::vector<unsigned char *> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(size_t(sorted[i] - sorted[i - 1]), list->block_size);
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 k = 0; k < list->block_size; ++k) ASSERT_EQ(blocks[i][k], i & 0xFF) << i;

  EXPECT_EQ(KiFreeListDeallocate(list, blocks[7]), 0u);
  EXPECT_EQ(KiFreeListDeallocate(list, blocks[3]), 0u);
  EXPECT_EQ(KiFreeListAllocate(list), blocks[3]);
  EXPECT_EQ(KiFreeListAllocate(list), blocks[7]);
  EXPECT_EQ(list->pages_held, 4u);

  for (unsigned char *b : blocks) EXPECT_EQ(KiFreeListDeallocate(list, b), 0u);
  EXPECT_EQ(list->blocks_in_use, 0u);
  std::set<void *> again;
  for (KtNat32 i = 0; i < n; ++i) again.insert(KiFreeListAllocate(list));
  EXPECT_EQ(again, std::set<void *>(blocks.begin(), blocks.end()));
  EXPECT_EQ(list->pages_held, 4u);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(FreeListTest, DeallocationIntoAnEmptyListOrOfNullIsIgnored) {
  KtFreeList list = KiFreeListCreate(kId, 16);
  ASSERT_NE(list, nullptr);
  alignas(8) unsigned char foreign[16];
  EXPECT_EQ(KiFreeListDeallocate(list, foreign), 0u);
  EXPECT_EQ(list->blocks_in_use, 0u);
  void *b = KiFreeListAllocate(list);
  EXPECT_NE(b, foreign);
  EXPECT_EQ(KiFreeListDeallocate(list, nullptr), 0u);
  EXPECT_EQ(list->blocks_in_use, 1u);
  EXPECT_NE(KiFreeListAllocate(list), nullptr);  // the chain was not cut by the null
  EXPECT_EQ(list->blocks_in_use, 2u);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(FreeListTest, NullArgumentsGiveStatusesNotCrashes) {
  EXPECT_EQ(KiFreeListDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFreeListChildDestroy(nullptr), 0u);
  EXPECT_EQ(KiFreeListAllocate(nullptr), nullptr);
  EXPECT_EQ(KiFreeListPurge(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFreeListGarbageCollect(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFreeListThreadSafetySet(nullptr, 1), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(nullptr), 0);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiFreeListChildCreate(nullptr), nullptr);
  auto d = DiagnosticLog::Numbered(1463);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Text(0), "KiFreeListChildCreate");
  EXPECT_EQ(d[0].Nat(1), 0u);
  EXPECT_EQ(KiFreeListAppend(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(FreeListTest, ThreadSafetyFlag) {
  KtFreeList list = KiFreeListCreate(kId, 8);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(KiFreeListThreadSafetyGet(list), 0);
  EXPECT_EQ(KiFreeListThreadSafetySet(list, 1), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(list), 1);
  EXPECT_EQ(KiFreeListThreadSafetySet(list, 0), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(list), 0);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

// ---- child lists ----

TEST_F(FreeListTest, ChildSharesGeometryAndAppendMovesBlocksToParent) {
  SKIP_WITHOUT_PAGES();
  KtFreeList parent = KiFreeListCreate(kId, 40);
  ASSERT_NE(parent, nullptr);
  void *p = KiFreeListAllocate(parent);
  KtFreeList child = KiFreeListChildCreate(parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, parent);
  EXPECT_EQ(child->heap, parent->heap);
  EXPECT_EQ(child->lock, parent->lock);
  EXPECT_EQ(child->block_size, parent->block_size);
  EXPECT_EQ(child->blocks_per_page, parent->blocks_per_page);
  EXPECT_EQ(child->id, kId);
  EXPECT_EQ(child->pages_held, 0u);

  std::vector<void *> mine;
  for (KtNat32 i = 0; i < child->blocks_per_page + 3; ++i) mine.push_back(KiFreeListAllocate(child));
  EXPECT_EQ(child->pages_held, 2u);
  EXPECT_EQ(KiFreeListAppend(parent, child), 0u);
  EXPECT_EQ(parent->blocks_in_use, 1u + mine.size());
  EXPECT_EQ(parent->pages_held, 3u);
  EXPECT_EQ(child->blocks_in_use, 0u);
  EXPECT_EQ(child->pages_held, 0u);
  EXPECT_EQ(child->free_chain, nullptr);

  // The child's blocks now belong to the parent: freed there, reused there.
  for (void *b : mine) EXPECT_EQ(KiFreeListDeallocate(parent, b), 0u);
  EXPECT_EQ(KiFreeListDeallocate(parent, p), 0u);
  EXPECT_EQ(parent->blocks_in_use, 0u);
  std::set<void *> reused;
  for (size_t i = 0; i < mine.size() + 1; ++i) reused.insert(KiFreeListAllocate(parent));
  EXPECT_EQ(parent->pages_held, 3u);
  EXPECT_TRUE(reused.count(mine.front()));
  EXPECT_EQ(KiFreeListChildDestroy(child), 0u);
  EXPECT_EQ(KiFreeListDestroy(parent), 0u);
}

TEST_F(FreeListTest, AppendRefusesListsOfOtherGeometry) {
  KtFreeList a = KiFreeListCreate(kId, 16);
  KtFreeList b = KiFreeListCreate(kId, 32);
  ASSERT_TRUE(a && b);
  KiFreeListAllocate(b);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiFreeListAppend(a, b), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(1464).size(), 1u);
  EXPECT_EQ(KiFreeListAppend(a, a), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(b->blocks_in_use, 1u);
  EXPECT_EQ(a->blocks_in_use, 0u);
  EXPECT_EQ(KiFreeListDestroy(b), 0u);
  EXPECT_EQ(KiFreeListDestroy(a), 0u);
}

// Two unrelated lists of one geometry: the child's heap goes into the
// parent's and its pages keep working after the child's list is gone.
TEST_F(FreeListTest, AppendOfAnUnrelatedListMergesItsHeap) {
  KtFreeList a = KiFreeListCreate(kId, 16);
  KtFreeList b = KiFreeListCreate(kId, 16);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->heap, b->heap);
  std::vector<void *> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(KiFreeListAllocate(b));
  EXPECT_EQ(KiFreeListAppend(a, b), 0u);
  EXPECT_EQ(KiFreeListDestroy(b), 0u);
  for (void *x : blocks) std::memset(x, 0x5A, 16);  // still a's memory
  for (void *x : blocks) KiFreeListDeallocate(a, x);
  EXPECT_EQ(a->blocks_in_use, 0u);
  EXPECT_EQ(KiFreeListPurge(a), 0u);
  EXPECT_EQ(a->pages_held, 0u);
  EXPECT_EQ(KiFreeListDestroy(a), 0u);
}

TEST_F(FreeListTest, ChildOutlivesItsParent) {
  KtFreeList parent = KiFreeListCreate(kId, 64);
  ASSERT_NE(parent, nullptr);
  KtFreeList child = KiFreeListChildCreate(parent);
  ASSERT_NE(child, nullptr);
  std::vector<void *> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(KiFreeListAllocate(child));
  EXPECT_EQ(KiFreeListDestroy(parent), 0u);
  EXPECT_EQ(child->parent, nullptr);
  // The shared heap and lock are still there for the child.
  for (void *b : blocks) std::memset(b, 0xC3, 64);
  for (int i = 0; i < 40; ++i) blocks.push_back(KiFreeListAllocate(child));
  for (void *b : blocks) ASSERT_NE(b, nullptr);
  for (void *b : blocks) KiFreeListDeallocate(child, b);
  EXPECT_EQ(KiFreeListDestroy(child), 0u);  // a child through the plain destroy
}

// ---- purge ----

TEST_F(FreeListTest, PurgeReturnsPagesOnlyWhenNoBlockIsInUse) {
  SKIP_WITHOUT_PAGES();
  const PageReport before = Report();
  KtFreeList list = KiFreeListCreate(kId, 8);
  ASSERT_NE(list, nullptr);
  void *a = KiFreeListAllocate(list);
  EXPECT_EQ(Report().total, before.total + 1);
  EXPECT_EQ(KiFreeListDeallocate(list, a), 0u);
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(list->pages_held, 0u);
  EXPECT_EQ(list->free_chain, nullptr);
  EXPECT_EQ(Report().total, before.total);

  std::vector<void *> blocks;
  for (KtNat32 i = 0; i < 2 * list->blocks_per_page; ++i) blocks.push_back(KiFreeListAllocate(list));
  for (size_t i = 1; i < blocks.size(); ++i) KiFreeListDeallocate(list, blocks[i]);
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(list->pages_held, 2u);
  EXPECT_EQ(list->blocks_in_use, 1u);
  EXPECT_EQ(KiFreeListAllocate(list), blocks.back());  // the free chain survived
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(FreeListTest, SystemPurgeEmptiesIdleListsAndKeepsBusyOnes) {
  SKIP_WITHOUT_PAGES();
  KtFreeList idle = KiFreeListCreate(kId, 8);
  KtFreeList busy = KiFreeListCreate(kId, 8);
  ASSERT_TRUE(idle && busy);
  KiFreeListDeallocate(idle, KiFreeListAllocate(idle));
  KiFreeListAllocate(busy);
  EXPECT_FALSE(KI_FAILED(KiSystemPurge()));
  EXPECT_EQ(idle->pages_held, 0u);
  EXPECT_EQ(busy->pages_held, 1u);
  EXPECT_EQ(KiFreeListDestroy(idle), 0u);
  EXPECT_EQ(KiFreeListDestroy(busy), 0u);
}

// ---- garbage collection ----

class GarbageCollection : public FreeListTest {
 protected:
  // 200 default pages of 8-byte blocks with one block kept on each of the
  // first `kept` pages.
  void SetUp() override {
    FreeListTest::SetUp();
    SKIP_WITHOUT_PAGES();
  }
  void Fill(KtNat32 pages, KtNat32 kept) {
    list = KiFreeListCreate(kId, 4);
    ASSERT_NE(list, nullptr);
    per_page = list->blocks_per_page;
    std::vector<void *> all;
    for (KtNat32 i = 0; i < pages * per_page; ++i) all.push_back(KiFreeListAllocate(list));
    ASSERT_EQ(list->pages_held, pages);
    for (KtNat32 i = 0; i < all.size(); ++i) {
      if (i % per_page == 0 && i / per_page < kept)
        live.push_back(all[i]);
      else
        KiFreeListDeallocate(list, all[i]);
    }
    ASSERT_EQ(list->blocks_in_use, kept);
  }
  void TearDown() override {
    if (list) {
      EXPECT_EQ(KiFreeListDestroy(list), 0u);
    }
    FreeListTest::TearDown();
  }
  KtFreeList list = nullptr;
  KtNat32 per_page = 0;
  std::vector<void *> live;
};

TEST_F(GarbageCollection, FreesEveryWhollyFreePageAboveTheThreshold) {
  Fill(200, 10);
  const PageReport before = Report();
  EXPECT_EQ(KiFreeListGarbageCollect(list), 0u);
  EXPECT_EQ(list->pages_held, 10u);
  EXPECT_EQ(Report().total, before.total - 190);
  // The pages left are the ones holding the live blocks, and their free
  // blocks are all on the chain: they refill without a new page.
  for (void *b : live) std::memset(b, 0x11, 8);
  std::set<void *> got;
  for (KtNat32 i = 0; i < 10 * (per_page - 1); ++i) got.insert(KiFreeListAllocate(list));
  EXPECT_EQ(got.size(), 10 * (per_page - 1));
  EXPECT_EQ(list->pages_held, 10u);
  for (void *b : live) EXPECT_EQ(got.count(b), 0u);
}

TEST_F(GarbageCollection, LeavesListsAtOrBelowTheThreshold) {
  // 64 pages of free blocks is the threshold: 64 pages with one block in use
  // are one block below it.
  Fill(64, 1);
  EXPECT_EQ(KiFreeListGarbageCollect(list), 0u);
  EXPECT_EQ(list->pages_held, 64u);
  SetControl(KI_CONTROL_SYSTEM_GC_THRESHOLD, kv_cell_nat32(8));
  EXPECT_EQ(KiFreeListGarbageCollect(list), 0u);
  EXPECT_EQ(list->pages_held, 1u);
}

TEST_F(GarbageCollection, DisabledByControlAndPurgesIdleLists) {
  Fill(200, 10);
  SetControl(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, kv_cell_boolean((false) ? KI_TRUE : KI_FALSE));
  EXPECT_EQ(KiFreeListGarbageCollect(list), 0u);
  EXPECT_EQ(KiSystemGarbageCollect(), 0u);
  EXPECT_EQ(list->pages_held, 200u);
  SetControl(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, kv_cell_boolean((true) ? KI_TRUE : KI_FALSE));
  for (void *b : live) KiFreeListDeallocate(list, b);
  EXPECT_FALSE(KI_FAILED(KiSystemGarbageCollect()));
  EXPECT_EQ(list->pages_held, 0u);  // no block in use: the list is purged
}

// ---- controls ----

TEST_F(FreeListTest, ControlDefaultsAndInternalHeapsLockedAfterStart) {
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_PAGES_TO_HEAP), KI_TRUE);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_PAGE_SIZE), 1024u);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_GARBAGE_COLLECT), KI_TRUE);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE), 0x20000u);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_GC_THRESHOLD), 64u);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_INTERNAL_HEAPS), KI_TRUE);
  KtData off = kv_cell_boolean((false) ? KI_TRUE : KI_FALSE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, &off), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_INTERNAL_HEAPS), KI_TRUE);
  KtData wrong = kv_cell_boolean((true) ? KI_TRUE : KI_FALSE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_PAGE_SIZE, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_PAGE_SIZE), 1024u);
}

TEST_F(FreeListTest, PageSizeChangeAppliesToNewListsOnly) {
  SKIP_WITHOUT_PAGES();
  KtFreeList old_list = KiFreeListCreate(kId, 100);
  ASSERT_NE(old_list, nullptr);
  std::vector<void *> old_blocks;
  for (int i = 0; i < 25; ++i) old_blocks.push_back(KiFreeListAllocate(old_list));
  SetControl(KI_CONTROL_SYSTEM_PAGE_SIZE, kv_cell_nat32(4096));
  KtFreeList new_list = KiFreeListCreate(kId, 100);
  ASSERT_NE(new_list, nullptr);
  EXPECT_EQ(new_list->page_size, 4096u);
  EXPECT_EQ(new_list->blocks_per_page, (4096u - 8) / 104);
  EXPECT_EQ(old_list->page_size, 1024u);
  for (int i = 0; i < 25; ++i) old_blocks.push_back(KiFreeListAllocate(old_list));
  for (void *b : old_blocks) std::memset(b, 0x77, 104);
  EXPECT_EQ(old_list->pages_held, 6u);  // 9 blocks a page, as before the change
  // A default page too small for a block refuses every default list.
  SetControl(KI_CONTROL_SYSTEM_PAGE_SIZE, kv_cell_nat32(12));
  EXPECT_EQ(KiFreeListCreate(kId, 8), nullptr);
  EXPECT_NE(KiFreeListCreateVariable(kId, 8, 4), nullptr);
  EXPECT_EQ(KiFreeListDestroy(new_list), 0u);
  EXPECT_EQ(KiFreeListDestroy(old_list), 0u);
}

TEST_F(FreeListTest, LargePageSizeBoundsAndSimplePages) {
  SKIP_WITHOUT_PAGES();
  SetControl(KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, kv_cell_nat32(1024));  // no room for a 1024-byte page and a link
  DiagnosticLog::Clear();
  EXPECT_EQ(KiFreeListCreate(kId, 8), nullptr);
  EXPECT_EQ(DiagnosticLog::Numbered(1463).size(), 1u);
  KtFreeList chunked_small = KiFreeListCreateVariable(kId, 8, 4);  // 40-byte pages fit
  ASSERT_NE(chunked_small, nullptr);

  SetControl(KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, kv_cell_nat32(0));  // a heap block per page
  KtFreeList simple = KiFreeListCreate(kId, 8);
  ASSERT_NE(simple, nullptr);
  std::vector<void *> blocks;
  for (int i = 0; i < 1000; ++i) blocks.push_back(KiFreeListAllocate(simple));
  for (void *b : blocks) ASSERT_NE(b, nullptr);
  EXPECT_EQ(simple->pages_held, 8u);
  for (void *b : blocks) KiFreeListDeallocate(simple, b);
  EXPECT_EQ(KiFreeListPurge(simple), 0u);
  EXPECT_EQ(simple->pages_held, 0u);
  for (int i = 0; i < 300; ++i) KiFreeListAllocate(simple);  // freed by terminate

  // Lists made under either setting keep working after the other is set.
  SetControl(KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, kv_cell_nat32(0x20000));
  for (int i = 0; i < 100; ++i) ASSERT_NE(KiFreeListAllocate(chunked_small), nullptr);
  EXPECT_EQ(KiFreeListDestroy(chunked_small), 0u);
}

// With pages kept on the global page list, a page released by one list is
// reused by another, and destroying the first list's heap must not free it.
TEST_F(FreeListTest, KeptPagesAreReusedAndOutliveTheirHeap) {
  SKIP_WITHOUT_PAGES();
  SetControl(KI_CONTROL_SYSTEM_PAGES_TO_HEAP, kv_cell_boolean((false) ? KI_TRUE : KI_FALSE));
  KtFreeList a = KiFreeListCreate(kId, 32);
  ASSERT_NE(a, nullptr);
  std::vector<void *> blocks;
  for (KtNat32 i = 0; i < 3 * a->blocks_per_page; ++i) blocks.push_back(KiFreeListAllocate(a));
  for (void *b : blocks) KiFreeListDeallocate(a, b);
  const PageReport held = Report();
  EXPECT_EQ(KiFreeListPurge(a), 0u);
  PageReport kept = Report();
  EXPECT_EQ(kept.kept, held.kept + 3);
  EXPECT_EQ(kept.total, held.total);  // kept pages still count

  KtFreeList b = KiFreeListCreate(kId, 64);  // default pages too, other blocks
  ASSERT_NE(b, nullptr);
  std::vector<unsigned char *> mine;
  for (KtNat32 i = 0; i < 2 * b->blocks_per_page; ++i)
    mine.push_back(static_cast<unsigned char *>(KiFreeListAllocate(b)));
  EXPECT_EQ(Report().total, kept.total);  // two kept pages, no new one
  EXPECT_TRUE(std::find(mine.begin(), mine.end(), blocks[0]) != mine.end() ||
              std::find(mine.begin(), mine.end(), blocks[a->blocks_per_page]) != mine.end() ||
              std::find(mine.begin(), mine.end(), blocks[2 * a->blocks_per_page]) != mine.end());

  EXPECT_EQ(KiFreeListDestroy(a), 0u);  // its heap still lends two pages to b
  for (unsigned char *m : mine) std::memset(m, 0xEE, 64);
  for (unsigned char *m : mine)
    for (int k = 0; k < 64; ++k) ASSERT_EQ(m[k], 0xEE);
  EXPECT_EQ(Report().kept, held.kept);  // a's third page left the global list with its heap

  SetControl(KI_CONTROL_SYSTEM_PAGES_TO_HEAP, kv_cell_boolean((true) ? KI_TRUE : KI_FALSE));
  EXPECT_EQ(Report().kept, 0u);
  for (unsigned char *m : mine) KiFreeListDeallocate(b, m);
  EXPECT_EQ(KiFreeListPurge(b), 0u);  // the borrowed pages go home to a's orphaned heap
  EXPECT_EQ(KiFreeListDestroy(b), 0u);
}

// A page heap reuses the pages handed back to it before it carves a chunk.
TEST_F(FreeListTest, HandedBackPagesAreReused) {
  KtFreeList list = KiFreeListCreate(kId, 1016);  // one block per page
  ASSERT_NE(list, nullptr);
  auto allocate = reinterpret_cast<KtPageAllocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE));
  auto hand_back = reinterpret_cast<KtPageDeallocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE));
  ASSERT_TRUE(allocate && hand_back);
  std::set<void *> seen;
  void *first = allocate(list->page_size, list->heap);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(hand_back(first, list->heap), 0u);
  for (int round = 0; round < 3 * 127; ++round) {  // three chunks' worth
    void *page = allocate(list->page_size, list->heap);
    ASSERT_NE(page, nullptr);
    seen.insert(page);
    EXPECT_EQ(hand_back(page, list->heap), 0u);
  }
  EXPECT_EQ(seen.size(), 127u) << "pages of one chunk only";
  EXPECT_EQ(hand_back(first, list->heap), KI_STATUS_BAD_ARGUMENT);  // given back twice
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

// ---- substituted allocator ----

struct Counting {
  static inline KtPageAllocateFunc page_allocate;
  static inline KtPageDeallocateFunc page_deallocate;
  static inline KtFreeListAllocateFunc allocate;
  static inline int pages_in, pages_out, blocks;
  static void *PageAllocate(KtNat32 size, void *heap) {
    pages_in++;
    return page_allocate(size, heap);
  }
  static KtStatus PageDeallocate(void *page, void *heap) {
    pages_out++;
    return page_deallocate(page, heap);
  }
  static void *Allocate(KtFreeList list) {
    blocks++;
    return allocate(list);
  }
};

TEST_F(FreeListTest, SubstitutedOperationsServeEveryCall) {
  SKIP_WITHOUT_PAGES();
  Counting::page_allocate = reinterpret_cast<KtPageAllocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE));
  Counting::page_deallocate =
      reinterpret_cast<KtPageDeallocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE));
  Counting::allocate = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE));
  ASSERT_TRUE(Counting::page_allocate && Counting::page_deallocate && Counting::allocate);
  Counting::pages_in = Counting::pages_out = Counting::blocks = 0;
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE, reinterpret_cast<void *>(&Counting::PageAllocate)), 0u);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE, reinterpret_cast<void *>(&Counting::PageDeallocate)), 0u);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE, reinterpret_cast<void *>(&Counting::Allocate)), 0u);

  KtFreeList list = KiFreeListCreate(kId, 200);  // 5 blocks a page
  ASSERT_NE(list, nullptr);
  std::vector<void *> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(KiFreeListAllocate(list));
  EXPECT_EQ(Counting::blocks, 12);
  EXPECT_EQ(Counting::pages_in, 3);
  for (void *b : blocks) KiFreeListDeallocate(list, b);
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(Counting::pages_out, 3);
  // With the page operations replaced, released pages skip the global list.
  SetControl(KI_CONTROL_SYSTEM_PAGES_TO_HEAP, kv_cell_boolean((false) ? KI_TRUE : KI_FALSE));
  KiFreeListDeallocate(list, KiFreeListAllocate(list));
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(Counting::pages_out, 4);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);

  KvCallBackSet(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE, reinterpret_cast<void *>(Counting::page_allocate));
  KvCallBackSet(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE, reinterpret_cast<void *>(Counting::page_deallocate));
  KvCallBackSet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE, reinterpret_cast<void *>(Counting::allocate));
}

// ---- memory report ----

TEST_F(FreeListTest, MemoryReportPerListAndTotals) {
  SKIP_WITHOUT_PAGES();
  KtFreeList a = KiFreeListCreate(KI_ID(kModule, 5), 8);
  KtFreeList b = KiFreeListCreate(KI_ID(kModule, 6), 16);
  KtFreeList empty = KiFreeListCreate(KI_ID(kModule, 7), 16);
  ASSERT_TRUE(a && b && empty);
  for (int i = 0; i < 130; ++i) KiFreeListAllocate(a);
  KiFreeListAllocate(b);
  struct Case {
    KtNat32 id;
    std::vector<KtNat32> numbers;
  };
  for (const Case &c : {Case{KI_ID(kModule, 0), {5, 6}}, Case{KI_ID(kModule, 6), {6}}, Case{KI_ID(kModule, 7), {}},
                        Case{KI_ID(kModule + 1, 0), {}}}) {
    DiagnosticLog::Clear();
    EXPECT_EQ(KiMemoryDiagnostic(c.id), 0u);
    std::vector<KtNat32> numbers;
    for (const auto &d : DiagnosticLog::Numbered(293)) {
      EXPECT_EQ(d.status, KI_STATUS_DEBUG);
      EXPECT_EQ(d.Text(0), "?");  // the module is not installed
      numbers.push_back(d.Nat(1));
      if (d.Nat(1) == 5) {
        EXPECT_EQ(d.Nat(2), 8u);
        EXPECT_EQ(d.Nat(3), 130u);
        EXPECT_EQ(d.Nat(4), 2u);
        EXPECT_EQ(d.Nat(5), 127u);
      }
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, c.numbers) << std::hex << c.id;
    auto totals = DiagnosticLog::Numbered(294);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].status, KI_STATUS_DEBUG);
    EXPECT_GE(totals[0].Nat(2), 3u);  // held by all lists, not just the matching ones
    EXPECT_EQ(totals[0].Nat(0), totals[0].Nat(1) + totals[0].Nat(2));
  }
  DiagnosticLog::Clear();
  EXPECT_EQ(KiMemoryDiagnostic(0), 0u);
  EXPECT_GE(DiagnosticLog::Numbered(293).size(), 2u);
}

// ---- heap blocks ----

#if VELUM_FREELIST_HEAP_BLOCKS
TEST_F(FreeListTest, HeapBlocksAreCountedMovedAndFreedWithTheirList) {
  KtFreeList parent = KiFreeListCreate(kId, 20);
  ASSERT_NE(parent, nullptr);
  KtFreeList child = KiFreeListChildCreate(parent);
  ASSERT_NE(child, nullptr);
  std::vector<unsigned char *> blocks;
  for (int i = 0; i < 100; ++i) {
    auto *b = static_cast<unsigned char *>(KiFreeListAllocate(i % 2 ? parent : child));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    std::memset(b, i, parent->block_size);
    blocks.push_back(b);
  }
  EXPECT_EQ(parent->blocks_in_use, 50u);
  EXPECT_EQ(child->blocks_in_use, 50u);
  EXPECT_EQ(parent->pages_held + child->pages_held, 0u);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiMemoryDiagnostic(kId), 0u);  // lists with blocks in use are reported
  auto lines = DiagnosticLog::Numbered(293);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Nat(3), 50u);
  EXPECT_EQ(lines[0].Nat(4), 0u);

  EXPECT_EQ(KiFreeListAppend(parent, child), 0u);
  EXPECT_EQ(parent->blocks_in_use, 100u);
  EXPECT_EQ(KiFreeListChildDestroy(child), 0u);  // the blocks went to the parent
  for (size_t i = 0; i < blocks.size(); ++i)
    for (KtNat32 k = 0; k < parent->block_size; ++k) ASSERT_EQ(blocks[i][k], i & 0xFF) << i;

  DiagnosticLog::Clear();
  for (unsigned char *b : blocks) EXPECT_EQ(KiFreeListDeallocate(parent, b), 0u);
  EXPECT_EQ(parent->blocks_in_use, 0u);
  EXPECT_TRUE(DiagnosticLog::Numbered(1464).empty());
  void *kept = KiFreeListAllocate(parent);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(KiFreeListDeallocate(parent, blocks[0]), 0u);  // given back twice
  auto misuse = DiagnosticLog::Numbered(1464);
  ASSERT_EQ(misuse.size(), 1u);
  EXPECT_EQ(misuse[0].Text(0), "KiFreeListDeallocate");
  EXPECT_EQ(parent->blocks_in_use, 1u);
  EXPECT_EQ(KiFreeListDestroy(parent), 0u);  // frees `kept`; a leak check would see it otherwise
}

#if VELUM_TEST_ASAN
TEST_F(FreeListTest, HeapBlocksShowOverflowsAndUsesAfterFreeToTheSanitizer) {
  KtFreeList list = KiFreeListCreate(kId, 20);
  ASSERT_NE(list, nullptr);
  auto *b = static_cast<volatile unsigned char *>(KiFreeListAllocate(list));
  ASSERT_NE(b, nullptr);
  const KtNat32 size = list->block_size;
  EXPECT_DEATH(b[size] = 1, "heap-buffer-overflow");
  EXPECT_EQ(KiFreeListDeallocate(list, const_cast<unsigned char *>(b)), 0u);
  EXPECT_DEATH(b[0] = 1, "heap-use-after-free");
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}
#endif
#endif

// ---- threads ----

TEST_F(FreeListTest, SeveralThreadsShareOneListAndAppendPrivateChildren) {
  KtFreeList shared = KiFreeListCreate(kId, 24);
  ASSERT_NE(shared, nullptr);
  constexpr int kThreads = 4, kRounds = 5000;
  std::atomic<int> faults{0}, ready{0};
  std::vector<KtFreeList> children(kThreads);
  std::vector<std::vector<void *>> child_blocks(kThreads);
  ASSERT_EQ(KiThreadStarting(), 0u);  // one announcement for the workers
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      KtFreeList child = KiFreeListChildCreate(shared);
      if (!child) {
        faults++;
        return;
      }
      KiFreeListThreadSafetySet(child, 1);
      children[t] = child;
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();  // contend from the start
      // A ring of eight live blocks per thread: each round takes one and
      // frees the oldest after checking no other thread wrote into it.
      uint64_t *ring[8] = {};
      for (int r = 0; r < kRounds; ++r) {
        uint64_t *&slot = ring[r % 8];
        if (slot) {
          if (slot[0] >> 32 != uint64_t(t) || slot[1] != slot[0] || slot[2] != slot[0]) faults++;
          KiFreeListDeallocate(shared, slot);
        }
        slot = static_cast<uint64_t *>(KiFreeListAllocate(shared));
        if (!slot) {
          faults++;
          continue;
        }
        slot[0] = slot[1] = slot[2] = uint64_t(t) << 32 | unsigned(r);
        child_blocks[t].push_back(KiFreeListAllocate(child));
      }
      for (uint64_t *b : ring) {
        if (b && (b[0] >> 32 != uint64_t(t) || b[1] != b[0])) faults++;
        KiFreeListDeallocate(shared, b);
      }
      KiFreeListGarbageCollect(shared);
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(shared->blocks_in_use, 0u);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(children[t], nullptr);
    EXPECT_EQ(children[t]->blocks_in_use, KtNat32(kRounds));
    EXPECT_EQ(KiFreeListAppend(shared, children[t]), 0u);
  }
  EXPECT_EQ(shared->blocks_in_use, KtNat32(kThreads * kRounds));
  std::set<void *> distinct;
  for (auto &v : child_blocks) distinct.insert(v.begin(), v.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads * kRounds));
  EXPECT_FALSE(KI_FAILED(KiSystemPurge()));
  EXPECT_EQ(KiThreadStopping(), 0u);
  for (KtFreeList c : children) EXPECT_EQ(KiFreeListChildDestroy(c), 0u);
  EXPECT_EQ(KiFreeListDestroy(shared), 0u);
}

// Eight threads fill private children of one list at once, one block a
// page and five chunks' worth each, so fresh chunks are made side by side:
// every page is one thread's alone and stays whole, the page count is what
// the lists hold, a private list's runs of pages stay within twice its
// need, and once appended and purged every page is back.
TEST_F(FreeListTest, PrivateChildrenFillFreshChunksSideBySide) {
  SKIP_WITHOUT_PAGES();
  const PageReport before = Report();
  KtFreeList shared = KiFreeListCreate(kId, 1016);
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->blocks_per_page, 1u);
  constexpr int kThreads = 8;
  constexpr size_t kBlocks = 5 * 127, kWords = 1016 / 8;
  std::vector<KtFreeList> children(kThreads);
  std::vector<std::vector<uint64_t *>> blocks(kThreads);
  std::atomic<int> ready{0};
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      KtFreeList child = KiFreeListChildCreate(shared);
      if (child) KiFreeListThreadSafetySet(child, 1);
      children[t] = child;
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();  // all start on an empty heap
      for (size_t i = 0; child && i < kBlocks; ++i) {
        auto *b = static_cast<uint64_t *>(KiFreeListAllocate(child));
        if (!b) break;
        std::fill(b, b + kWords, uint64_t(t) << 32 | i);
        blocks[t].push_back(b);
      }
    });
  for (auto &w : workers) w.join();
  std::set<void *> distinct;
  KtNat32 held = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(children[t], nullptr);
    ASSERT_EQ(blocks[t].size(), kBlocks) << "thread " << t;
    for (size_t i = 0; i < kBlocks; ++i) {
      const uint64_t *b = blocks[t][i];
      EXPECT_TRUE(std::all_of(b, b + kWords, [&](uint64_t w) { return w == (uint64_t(t) << 32 | i); }))
          << "thread " << t << " block " << i << " written by another";
    }
    distinct.insert(blocks[t].begin(), blocks[t].end());
    EXPECT_GE(children[t]->pages_held, kBlocks);
    EXPECT_LE(children[t]->pages_held, 2 * kBlocks);
    held += children[t]->pages_held;
  }
  EXPECT_EQ(distinct.size(), kThreads * kBlocks);
  EXPECT_EQ(Report().total, before.total + held);
  for (KtFreeList c : children) {
    EXPECT_EQ(KiFreeListAppend(shared, c), 0u);
    EXPECT_EQ(KiFreeListChildDestroy(c), 0u);
  }
  EXPECT_EQ(KiThreadStopping(), 0u);
  for (auto &v : blocks)
    for (uint64_t *b : v) KiFreeListDeallocate(shared, b);
  EXPECT_EQ(shared->blocks_in_use, 0u);
  EXPECT_EQ(KiFreeListPurge(shared), 0u);
  EXPECT_EQ(Report().total, before.total);
  EXPECT_EQ(KiFreeListDestroy(shared), 0u);
}

// Eight threads on one locked list, each freeing the blocks another took
// while keeping some of its own: once they have exited, the counts are
// exact (every cached block went back), the blocks kept are distinct and
// whole, and a purge after they are freed gives every page back. A list
// destroyed while a thread still caches blocks of it frees them with its
// pages (the sanitizers see any block left behind or touched after).
TEST_F(FreeListTest, ThreadCachesLeaveTheCountsExactWhenThreadsExit) {
  KtFreeList list = KiFreeListCreate(kId, 40);
  KtFreeList doomed = KiFreeListCreate(kId, 40);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(doomed, nullptr);
  constexpr int kThreads = 8, kTaken = 3000, kKept = 100;
  std::vector<std::vector<uint64_t *>> taken(kThreads), kept(kThreads);
  std::atomic<int> faults{0}, arrived{0}, cached{0};
  std::atomic<bool> destroyed{false};
  auto wait_for = [&](int n) {
    arrived++;
    while (arrived.load() < n) std::this_thread::yield();
  };
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kTaken; ++i) {
        auto *b = static_cast<uint64_t *>(KiFreeListAllocate(list));
        if (!b) {
          faults++;
          break;
        }
        b[0] = b[4] = uint64_t(t) << 32 | unsigned(i);
        taken[t].push_back(b);
      }
      KiFreeListDeallocate(doomed, KiFreeListAllocate(doomed));  // one block cached, none in use
      cached++;
      wait_for(kThreads);
      for (uint64_t *b : taken[(t + 1) % kThreads]) {  // the neighbour's blocks, freed here
        if (b[0] >> 32 != uint64_t((t + 1) % kThreads) || b[4] != b[0]) faults++;
        KiFreeListDeallocate(list, b);
      }
      for (int i = 0; i < kKept; ++i) {
        auto *b = static_cast<uint64_t *>(KiFreeListAllocate(list));
        if (!b) {
          faults++;
          break;
        }
        b[0] = b[4] = uint64_t(t) << 32 | unsigned(i);
        kept[t].push_back(b);
      }
      while (!destroyed.load()) std::this_thread::yield();  // exit with a cache of a list gone
    });
  while (cached.load() < kThreads) std::this_thread::yield();
  EXPECT_EQ(KiFreeListDestroy(doomed), 0u);
  destroyed = true;
  for (auto &w : workers) w.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(list->blocks_in_use, KtNat32(kThreads * kKept));
  std::set<uint64_t *> distinct;
  for (int t = 0; t < kThreads; ++t)
    for (uint64_t *b : kept[t]) {
      EXPECT_EQ(b[0] >> 32, uint64_t(t));
      EXPECT_EQ(b[4], b[0]);
      distinct.insert(b);
    }
  EXPECT_EQ(distinct.size(), size_t(kThreads * kKept));
  for (uint64_t *b : distinct) KiFreeListDeallocate(list, b);
  EXPECT_EQ(list->blocks_in_use, 0u);
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(list->pages_held, 0u) << "a block stranded in a cache or depot would keep its page";
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

// A thread that only allocates (the producer) lives on the blocks another
// thread frees (the consumer), which that thread keeps for itself at
// first: round after round the list serves them again instead of carving
// pages for every round, so the pages stay those of a round or two.
TEST_F(FreeListTest, BlocksFreedOnOneThreadServeAnotherThatOnlyAllocates) {
  KtFreeList list = KiFreeListCreate(kId, 40);
  ASSERT_NE(list, nullptr);
  constexpr int kRounds = 30, kBlocks = 4000;
  std::vector<void *> handed;
  std::atomic<int> round{0}, freed{0};  // round r handed when round > r; freed when freed > r
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::thread consumer([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() <= r) std::this_thread::yield();
      for (void *b : handed) KiFreeListDeallocate(list, b);
      freed++;
    }
  });
  KtNat32 most_pages = 0;
  for (int r = 0; r < kRounds; ++r) {
    handed.clear();
    for (int i = 0; i < kBlocks; ++i) handed.push_back(KiFreeListAllocate(list));
    EXPECT_EQ(std::count(handed.begin(), handed.end(), nullptr), 0);
    most_pages = std::max(most_pages, list->pages_held);
    round++;
    while (freed.load() <= r) std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(list->blocks_in_use, 0u);
  const KtNat32 round_pages = (kBlocks + list->blocks_per_page - 1) / list->blocks_per_page;
  EXPECT_LE(most_pages, 3 * round_pages) << "pages of " << kRounds << " rounds: freed blocks were not reused";
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

// A live thread keeps the batches it frees for itself; a garbage
// collection on another thread still finds them free, so every page they
// fill goes back (only the two batches the thread is using stay out).
TEST_F(FreeListTest, CollectionGivesBackPagesALiveThreadKeepsBlocksOf) {
  SKIP_WITHOUT_PAGES();
  KtFreeList list = KiFreeListCreate(kId, 40);
  ASSERT_NE(list, nullptr);
  constexpr int kBlocks = 10000;
  std::atomic<bool> freed{false}, done{false};
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::thread worker([&] {
    std::vector<void *> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(KiFreeListAllocate(list));
    for (void *b : blocks) KiFreeListDeallocate(list, b);
    freed = true;
    while (!done.load()) std::this_thread::yield();  // alive, its batches kept
  });
  while (!freed.load()) std::this_thread::yield();
  const KtNat32 before = list->pages_held;
  EXPECT_GE(before, KtNat32(kBlocks) / list->blocks_per_page);
  EXPECT_GT(list->blocks_in_use, 2 * 32u) << "kept batches count as in use until drained";
  EXPECT_EQ(KiFreeListGarbageCollect(list), 0u);
  EXPECT_LE(list->blocks_in_use, 2 * 32u) << "only the thread's two batches are still out";
  EXPECT_LE(list->pages_held, 2 * 32u) << "the kept blocks' pages went back";
  done = true;
  worker.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(list->blocks_in_use, 0u);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

// While threads run, a locked list's first allocation on a thread makes the
// list's cache record: without memory for it the allocation fails, as any
// allocation without memory does, and leaves nothing behind.
TEST_F(FreeListTest, AThreadCacheThatCannotBeMadeFailsItsAllocation) {
  ASSERT_EQ(KiThreadStarting(), 0u);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtFreeList list = KiFreeListCreate(kId, 40);
    ASSERT_NE(list, nullptr);
    void *block = nullptr;
    run.Armed([&] {
      block = KiFreeListAllocate(list);
      return block ? KI_STATUS_OK : KtStatus(KI_STATUS_NO_MEMORY);
    });
    KiFreeListDeallocate(list, block);
    EXPECT_EQ(KiFreeListDestroy(list), 0u);
  });
  EXPECT_GE(points, 1u);
  EXPECT_EQ(KiThreadStopping(), 0u);
}

// Lists left behind are freed by terminate, and the next engine life starts
// from the defaults again.
TEST(FreeListLifeCycle, TerminateFreesLeftoversAndRestoresDefaults) {
  for (int life = 0; life < 3; ++life) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_PAGE_SIZE), 1024u);
    KtData c = kv_cell_nat32(2048);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_PAGE_SIZE, &c), 0u);
    c = kv_cell_boolean((false) ? KI_TRUE : KI_FALSE);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_PAGES_TO_HEAP, &c), 0u);
    KtFreeList list = KiFreeListCreate(kId, 8);
    ASSERT_NE(list, nullptr);
    KtFreeList child = KiFreeListChildCreate(list);
    for (int i = 0; i < 1000; ++i) KiFreeListAllocate(i % 2 ? list : child);
    KtFreeList kept = KiFreeListCreate(kId, 8);
    KiFreeListDeallocate(kept, KiFreeListAllocate(kept));
    KiFreeListPurge(kept);  // a page on the global list at terminate
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  EXPECT_EQ(KiFreeListCreate(kId, 8), nullptr);  // no engine, no list
}

// ---- KI_INTERNAL_HEAPS ----

struct EnvironmentCase {
  const char *value;  // null: unset
  KtBoolean expected;
  bool diagnostic;
};

TEST(FreeListEnvironment, InternalHeapsComesFromTheEnvironment) {
  const EnvironmentCase cases[] = {
      {nullptr, KI_TRUE, false}, {"0", KI_FALSE, false}, {" 7 ", KI_TRUE, false},
      {"-1", KI_TRUE, false},    {"yes", KI_TRUE, true}, {"", KI_TRUE, true},
  };
  for (const EnvironmentCase &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("KI_INTERNAL_HEAPS", c.value, 1);
    else
      unsetenv("KI_INTERNAL_HEAPS");
    ASSERT_EQ(KiSystemInitialise(), 0u);
    DiagnosticLog::Install();
    EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_INTERNAL_HEAPS), c.expected);
    EXPECT_EQ(DiagnosticLog::Numbered(1464).size(), c.diagnostic ? 1u : 0u);
    // Before the free lists start, a set still wins over the environment.
    KtData flip = kv_cell_boolean((!c.expected) ? KI_TRUE : KI_FALSE);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, &flip), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_EQ(ControlValue(KI_CONTROL_SYSTEM_INTERNAL_HEAPS), flip.value.boolean);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, &flip), KI_STATUS_BAD_ARGUMENT);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  unsetenv("KI_INTERNAL_HEAPS");
}

}  // namespace
