// The faceter's memory reserve and the edge-segment records: carving in
// 8-byte steps up to 16384 bytes, reserve blocks never handed back (nor
// those of a past call, which stay readable), the
// free-list size tables, the bracket reporting a memory failure (and
// going on reporting it until the status word's owner clears the bit), and
// an allocation failure injected at every point of a bracketed build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/system_ids.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "faceter_fixture.h"

namespace {

constexpr KtNat32 kMemoryRanOut = 0x4;

class FaceterMemory : public velum_test::FaceterFixture {
 protected:
  kv_fa_memory *Record() { return &KvFacetGetContext()->memory; }
  // The system's global status word, whose bit 0x4 says memory ran out.
  KtNat32 *StatusWord() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
    return static_cast<KtNat32 *>(cell.value.ptr);
  }
};

TEST_F(FaceterMemory, CarvesInEightByteStepsUpToTheReserve) {
  kv_fa_memory *m = Record();
  EXPECT_EQ(kv_fa_mem_allocate(8), nullptr);  // no call begun: no reserve
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  ASSERT_NE(m->reserve, nullptr);
  const struct {
    size_t size;
    KtNat32 fill_after;
    bool given;
  } cases[] = {
      {1, 8, true}, {8, 16, true}, {16, 32, true}, {0, 32, false},
      {16360, 32, false},  // would pass 16384 by 8: refused, fill unchanged
  };
  char *const start = m->reserve;
  for (const auto &c : cases) {
    const KtNat32 before = m->fill;
    void *b = kv_fa_mem_allocate(c.size);
    EXPECT_EQ(b != nullptr, c.given) << c.size;
    if (b) {
      EXPECT_EQ(static_cast<char *>(b), start + before) << c.size;  // in address order
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
      EXPECT_EQ(m->fill, c.fill_after) << c.size;
    } else {
      EXPECT_EQ(m->fill, before) << c.size;
    }
  }
  void *last = kv_fa_mem_allocate(16384 - 32);  // exactly what is left
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(m->fill, 16384u);
  EXPECT_EQ(kv_fa_mem_allocate(1), nullptr);
  // Reserve blocks are never handed to the heap or a free list.
  EXPECT_EQ(kv_fa_mem_allocated(last), 1);
  kv_fa_deallocate(last);
  KtFreeList list = kv_fa_free_list_create(KI_FREE_LIST_FACET_EDGE_SEGMENT, 24);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(kv_fa_free_list_deallocate(list, last), 0u);
  EXPECT_TRUE(*StatusWord() & kMemoryRanOut);
  EXPECT_EQ(kv_fa_memory_end(m), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(m->reserve, nullptr);
  *StatusWord() &= ~kMemoryRanOut;  // the owner clears it

  // The next call starts with a full reserve and a clear failure flag.
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateGenerators"), 0u);
  EXPECT_EQ(m->fill, 0u);
  EXPECT_EQ(kv_fa_mem_allocated(m->reserve), 0);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
  EXPECT_EQ(kv_fa_memory_end(m), 0u);
}

// A record carved in one call may be kept past it (edge segments kept for
// sharing): its bytes stay readable, and given back in a later call it
// reaches neither a free list nor the heap.
TEST_F(FaceterMemory, ACarvedRecordOutlivesItsCall) {
  kv_fa_memory *m = Record();
  KtFreeList list = kv_fa_free_list_create(KI_FREE_LIST_FACET_EDGE_SEGMENT, 24);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  auto *kept = static_cast<char *>(kv_fa_mem_allocate(24));
  ASSERT_NE(kept, nullptr);
  std::memcpy(kept, "kept for sharing", 17);
  void *back = kv_fa_mem_allocate(24);
  kv_fa_deallocate(back);  // given back in its own call
  EXPECT_EQ(kv_fa_memory_end(m), KI_STATUS_NO_MEMORY);
  *StatusWord() &= ~kMemoryRanOut;
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  EXPECT_STREQ(kept, "kept for sharing");
  EXPECT_EQ(kv_fa_mem_allocated(kept), 1);
#if VELUM_ALLOCATION_FAILURES
  const int64_t live = kv_mm_heap_blocks_live();
  EXPECT_EQ(kv_fa_free_list_deallocate(list, kept), 0u);
  EXPECT_EQ(kv_mm_heap_blocks_live(), live - 1) << "its reserve freed with its last record";
#else
  EXPECT_EQ(kv_fa_free_list_deallocate(list, kept), 0u);
#endif
  void *fresh = kv_fa_free_list_allocate(list);
  EXPECT_NE(fresh, static_cast<void *>(kept)) << "not handed to the list";
  EXPECT_EQ(kv_fa_free_list_deallocate(list, fresh), 0u);
  EXPECT_EQ(kv_fa_memory_end(m), 0u);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(FaceterMemory, AFailureIsReportedUntilItsOwnerClearsIt) {
  kv_fa_memory *m = Record();
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  EXPECT_EQ(kv_fa_mem_error(), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(kv_fa_memory_end(m), KI_STATUS_NO_MEMORY);
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  EXPECT_EQ(kv_fa_memory_end(m), KI_STATUS_NO_MEMORY);  // the bit stays
  *StatusWord() &= ~kMemoryRanOut;
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  EXPECT_EQ(kv_fa_memory_end(m), 0u);  // faceting goes on once it is cleared
}

TEST_F(FaceterMemory, FreeListSizesAndChildren) {
  kv_fa_memory *m = Record();
  KtFreeList forty = kv_fa_free_list_create(KI_FREE_LIST_FACET_EDGE_SEGMENT, 40);
  ASSERT_NE(forty, nullptr);
  EXPECT_EQ(fa_free_list_get_element_size(forty), 40u);
  KtFreeList child = kv_fa_free_list_create_child(forty, 0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(fa_free_list_get_element_size(child), 40u);  // the parent's size
  KtFreeList plain = KiFreeListCreate(KI_FREE_LIST_FACET_EDGE_SEGMENT_LIST, 16);
  KtFreeList orphan = kv_fa_free_list_create_child(plain, 0);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(fa_free_list_get_element_size(orphan), 0u);  // unregistered: the fallback, 0
  // Inside a call, new lists go into the call's table and leave with it.
  ASSERT_EQ(kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets"), 0u);
  KtFreeList in_call = kv_fa_free_list_create(KI_FREE_LIST_FACET_FACE_EDGE_SEGMENT, 24);
  EXPECT_EQ(fa_free_list_get_element_size(in_call), 24u);
  EXPECT_EQ(fa_free_list_get_element_size(forty), 40u);
  EXPECT_EQ(kv_fa_memory_end(m), 0u);
  EXPECT_EQ(fa_free_list_get_element_size(in_call), 0u);
  for (KtFreeList c : {child, orphan}) EXPECT_EQ(KiFreeListChildDestroy(c), 0u);
  for (KtFreeList l : {forty, plain, in_call}) EXPECT_EQ(KiFreeListDestroy(l), 0u);

  // With the failure flag clear, reallocation is the heap's own.
  char *block = static_cast<char *>(kv_fa_reallocate(0, nullptr, 8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "faceter", 8);
  block = static_cast<char *>(kv_fa_reallocate(8, block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "faceter");
  kv_fa_deallocate(block);
}

TEST_F(FaceterMemory, EdgeSegmentRecords) {
  const KtDouble p[3] = {1, 2, 3}, uv[2] = {0.25, 0.5};
  KtEdgeSeg *only = KvESegCreate(0.5, p);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->t, 0.5);
  EXPECT_EQ(only->point[2], 3.0);
  EXPECT_EQ(only->next, nullptr);
  KtEdgeSegList *list = KvESegListCreate(only, only);
  ASSERT_NE(list, nullptr);
  KtFaceEdgeSeg *f = KvFESegCreate(uv, only);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->uv[1], 0.5);
  EXPECT_EQ(f->edge_segment, only);
  EXPECT_EQ(f->segment, nullptr);
  KtFaceEdgeSegList *flist = KvFESegListCreate(f, f);
  ASSERT_NE(flist, nullptr);
  EXPECT_EQ(flist->pass_mark, 0u);
  // A list whose first and last are one record returns it once (ASan sees a double return).
  only->next = only;  // the last one's next need not be null
  EXPECT_EQ(KvFESegListDestroy(flist), 0u);
  EXPECT_EQ(KvESegListDestroy(list), 0u);
  KtEdgeSeg *again = KvESegCreate(1, p);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(KvESegDestroy(again), 0u);
}

// Every allocation of a bracketed build refused in turn: the bracket ends
// with the memory status, reserve blocks are 8-aligned and never freed.
TEST_F(FaceterMemory, EveryAllocationFailureEndsWithTheMemoryStatus) {
  KtNat32 *const word = StatusWord();
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    *word &= ~kMemoryRanOut;  // each run starts as its owner left it
    kv_fa_memory *m = Record();
    run.Armed([&] {
      const KtStatus begun = kv_fa_memory_begin(m, nullptr, "KiPrimitiveCreateFacets");
      if (begun != KI_STATUS_OK) return begun;
      std::vector<KtEdgeSeg *> made;
      KtStatus status = KI_STATUS_OK;
      for (int i = 0; i < 40; ++i) {
        const KtDouble p[3] = {double(i), 0, 0};
        KtEdgeSeg *s = KvESegCreate(i, p);
        if (!s) {
          status = KI_STATUS_NO_MEMORY;
          break;
        }
        if (kv_fa_mem_allocated(s)) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
          EXPECT_EQ(s->point[0], double(i));
        }
        made.push_back(s);
      }
      void *scratch = kv_fa_allocate(256);
      if (!scratch) status = KI_STATUS_NO_MEMORY;
      kv_fa_deallocate(scratch);
      for (KtEdgeSeg *s : made) KvESegDestroy(s);
      return status | kv_fa_memory_end(m);
    });
  });
  EXPECT_GT(points, 2u) << "the reserve, the call's table and at least one page of records";
  *word &= ~kMemoryRanOut;
}

}  // namespace
