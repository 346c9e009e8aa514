// A program may not begin a diagnostic record and leave it open: the pair
// is refused to bytecode, so the run stops before the diagnostic lock is
// taken, and a native diagnostic from another engine thread afterwards
// still reaches the handler instead of waiting on that lock for good. Runs
// under the threads label (ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ki/diagnostics.h"
#include "machine_fixture.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"
#include "system/kit/vm_guest.h"

namespace velum_test {
namespace {

using velum_test::kBindingRefused;
constexpr KtInt32 kLater = 77;  // the native diagnostic's number

class DiagnosticPairTest : public MachineTest {};

TEST_F(DiagnosticPairTest, ABeginLeftOpenByAProgramLeavesNoLockBehind) {
  struct Case {
    const char *import;
    const char *code;
  };
  const Case cases[] = {
      {"KiDiagnosticBegin", "prep_ncall\npushnarg_u4 1\npushnarg_u4 5\npushnarg_u4 154\nncall 0\nldc_i4 0\nret 1"},
      {"KiDiagnosticEnd", "prep_ncall\nncall 0\nldc_i4 0\nret 1"},
  };
  EngineThread helper;  // threads are active: a Begin would take the lock
  std::atomic<int> asked{0};
  ASSERT_TRUE(helper.Start([&] {
    while (asked.load() == 0) std::this_thread::yield();
    KiDiagnosticBegin(KI_STATUS_WARNING, kLater, KI_MODULE_VM);
    KiDiagnosticEnd();
  }));
  for (const Case &c : cases) {
    AsmImage image;
    image.imports = {c.import};
    image.functions = {Fn("f", c.code)};
    Program p = Load(image);
    ASSERT_TRUE(p) << c.import;
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(Invoke(p.get(), "f"), KI_STATUS_VM_FAILED) << c.import;
    const auto refused = recorder_->With(kBindingRefused);
    ASSERT_EQ(refused.size(), 1u) << c.import;
    EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_REFUSED)) << c.import;
  }
  asked = 1;
  helper.Join("a native diagnostic after the programs'");  // dies at its deadline if the lock stayed held
  EXPECT_EQ(recorder_->With(kLater).size(), 1u);
}

}  // namespace
}  // namespace velum_test
