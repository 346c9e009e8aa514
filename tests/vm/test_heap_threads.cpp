// One program's heap used by 8 engine threads at once: each allocates,
// writes, reads and frees short-lived blocks in a loop while it keeps one
// block of its own across runs, so the allocator and the lock-free access
// check meet blocks coming and going on other threads. A block freed by
// its holder traps for it afterwards. Runs under the threads label
// (ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <vector>

#include "ki/context.h"
#include "machine_fixture.h"
#include "support/threads_support.h"

namespace velum_test {
namespace {

class ThreadedHeapTest : public MachineTest {};

// The address of the block of size arg 0 sits in the word at args + 8.
const char *const kChurn =
    "ldargs 8\nldargs 0\nldi_i4\nalloc\nstind_i4\npop\n"                         // p = alloc(size)
    "ldargs 8\nldi_i4\nldargs 4\nldi_i4\nstind_i4\npop\n"                        // p[0] = v
    "ldargs 8\nldi_i4\nldargs 0\nldi_i4\nadd_i\nldc_i4 4\nsub_i\n"               // p[last] = v + 1
    "ldargs 4\nldi_i4\nldc_i4 1\nadd_i\nstind_i4\npop\n"
    "ldargs 8\nldi_i4\nldi_i4\n"                                                  // p[0] + p[last]
    "ldargs 8\nldi_i4\nldargs 0\nldi_i4\nadd_i\nldc_i4 4\nsub_i\nldi_i4\nadd_i\n"
    "ldargs 8\nldi_i4\nfree\n"
    "ret 1\n";

TEST_F(ThreadedHeapTest, EightThreadsAllocateAndFreeBesideEachOthersBlocks) {
  AsmImage image;
  image.functions = {
      Fn("churn", kChurn, KI_TYPE_INT32, 16),
      Fn("hold", "alloc_i4 64\nret 1", KI_TYPE_NAT32),
      Fn("poke", "ldargs 0\nldi_u4\nldargs 4\nldi_i4\nstind_i4\nret 1", KI_TYPE_INT32, 16),
      Fn("peek", "ldargs 0\nldi_u4\nldi_i4\nret 1"),
      Fn("release", "ldargs 0\nldi_u4\nfree\nldc_i4 0\nret 1"),
  };
  Program p = Load(image);
  ASSERT_TRUE(p);

  constexpr int kThreads = 8;
  constexpr int kRuns = 400;
  std::barrier<> churned(kThreads), released(kThreads);
  std::atomic<int> wrong{0}, freed_reads_refused{0};
  std::vector<EngineThread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t)
    ASSERT_TRUE(threads[t].Start([&, t] {
      ASSERT_EQ(KiContextCopy(), 0u);
      KtData own{};
      if (Invoke(p.get(), "hold", {}, &own) != 0u || own.value.n32 == 0) ++wrong;
      KtData held{};
      held.type = KI_TYPE_NAT32;
      held.value.n32 = own.value.n32;
      for (int i = 0; i < kRuns; ++i) {
        const KtInt32 x = t * 100000 + i;
        const KtInt32 size = 4 * (2 + (i * 7 + t * 13) % 1023);  // 8 bytes to 4 KiB: two words apart
        KtData r{};
        if (Invoke(p.get(), "churn", {Int(size), Int(x)}, &r) != 0u || r.value.i32 != 2 * x + 1) ++wrong;
        if (Invoke(p.get(), "poke", {held, Int(x)}, &r) != 0u) ++wrong;
        if (Invoke(p.get(), "peek", {held}, &r) != 0u || r.value.i32 != x) ++wrong;
      }
      churned.arrive_and_wait();  // no block is given out after this
      KtData r{};
      if (Invoke(p.get(), "release", {held}, &r) != 0u) ++wrong;
      released.arrive_and_wait();
      if (Invoke(p.get(), "peek", {held}, &r) == KI_STATUS_VM_FAILED) ++freed_reads_refused;
      EXPECT_EQ(KiContextDestroy(), 0u);
    }));
  for (EngineThread &t : threads) t.Join("heap thread");
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(freed_reads_refused.load(), kThreads);
}

}  // namespace
}  // namespace velum_test
