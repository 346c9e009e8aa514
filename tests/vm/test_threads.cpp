// One program run by 8 engine threads at once: each thread's context copy
// has its own data stack, dynamic area, native cells and frames, so the
// arguments and locals of one thread's runs never show in another's, and
// a thread's arena is not mapped for the others. Runs under the threads
// label (ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <vector>

#include "ki/context.h"
#include "machine_fixture.h"
#include "support/threads_support.h"
#include "system/kit/vm_guest.h"

namespace velum_test {
namespace {

class ThreadedRunTest : public MachineTest {};

// Echoes cell 0 back through the thread's native cells.
void Echo(_data *args, unsigned count, _KtVMReturnValue *r) {
  r->flag = KV_VM_RESULT_VALUE;
  r->value.i32 = count ? args[0].value.i32 : -1;
}

TEST_F(ThreadedRunTest, EightThreadsRunOneProgramInTheirOwnBuffers) {
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_echo", &Echo), 0u);
  AsmImage image;
  image.imports = {"velum_test_echo"};
  image.functions = {
      // f(x) = echo(twice(x) + 1), with x kept in a local of the block and a
      // block of the dynamic area written and read back.
      Fn("f",
         "ldargs 8\n"
         "ldargs 0\n"
         "ldi_i4\n"
         "stind_i4\n"
         "pop\n"
         "localloc 64\n"
         "ldlocal 60\n"
         "ldargs 8\n"
         "ldi_i4\n"
         "stind_i4\n"
         "pop\n"
         "preplocall 16 1\n"
         "ldlocal 60\n"
         "ldi_i4\n"
         "pusharg_si4\n"
         "locall\n"
         "ldc_i4 1\n"
         "add_i\n"
         "prep_ncall\n"
         "pushnarg_si4\n"
         "ncall 0\n"
         "ret 1\n"),
      Fn("twice", "ldargs 0\nldi_i4\nldc_i4 2\nmul_i\nret 1", KI_TYPE_INT32, 16),
      Fn("where", "ldargs 0\nret 1", KI_TYPE_NAT32),
      Fn("peek", "ldargs 0\nldi_u4\nldi_i4\nret 1"),
  };
  Program p = Load(image);
  ASSERT_TRUE(p);

  constexpr int kThreads = 8;
  constexpr int kRuns = 500;
  std::barrier<> arenas_known(kThreads);
  std::vector<KtNat32> arena(kThreads);
  std::atomic<int> wrong{0}, peeks_refused{0};
  std::vector<EngineThread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t)
    ASSERT_TRUE(threads[t].Start([&, t] {
      ASSERT_EQ(KiContextCopy(), 0u);
      KtData r{};
      EXPECT_EQ(Invoke(p.get(), "where", {}, &r), 0u);
      arena[t] = r.value.n32;
      arenas_known.arrive_and_wait();
      for (int i = 0; i < kRuns; ++i) {
        const KtInt32 x = t * 100000 + i;
        KtData out{};
        if (Invoke(p.get(), "f", {Int(x)}, &out) != 0u || out.value.i32 != 2 * x + 1) ++wrong;
      }
      // Another thread's block is not mapped here.
      KtData neighbour{};
      neighbour.type = KI_TYPE_NAT32;
      neighbour.value.n32 = arena[(t + 1) % kThreads];
      if (Invoke(p.get(), "peek", {neighbour}, &r) == KI_STATUS_VM_FAILED) ++peeks_refused;
      EXPECT_EQ(KiContextDestroy(), 0u);
    }));
  for (EngineThread &t : threads) t.Join("bytecode thread");
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(peeks_refused.load(), kThreads);
  EXPECT_EQ(std::set<KtNat32>(arena.begin(), arena.end()).size(), size_t{kThreads}) << "one data stack per thread";
}

}  // namespace
}  // namespace velum_test
