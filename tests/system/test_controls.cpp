// Controls, call-backs, executes and progress through the public interface:
// module 1's control table and its type rule, the system call-back slots
// and function numbers, execute repetition, hooks and timing, the progress
// filter and progress controls, and KiSprintf.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ki/clock.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/version.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::CallLog;
using velum_test::DiagnosticLog;
using velum_test::Fake;
using velum_test::FakeConfig;
using velum_test::FakeModule;

constexpr KtNat32 kFake = 300;      // a fake with the default progress controls
constexpr KtNat32 kProgress = 301;  // a fake with its own progress-set and process names

class ControlsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    CallLog().clear();
    DiagnosticLog::Install();
    FakeModule<1>::Reset(Fake(kFake, "kifake"));
    FakeConfig p = Fake(kProgress, "kiprog");
    p.progress_set = true;
    p.process_name = true;
    FakeModule<2>::Reset(p);
    ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
    ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  }
};

TEST(ControlsBeforeInitialise, AnswerNotReady) {
  KtData cell = kv_cell_nat32(1);
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &cell), KI_STATUS_NOT_READY);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &cell), KI_STATUS_NOT_READY);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SYSTEM_MODULE_INFO), KI_STATUS_FAIL);
  KtNat32 id = 0;
  EXPECT_EQ(KiExecuteGet(&id), KI_STATUS_FAIL);
  EXPECT_EQ(KiProgress(KI_ID(1, 3), &cell), KI_STATUS_NOT_READY);
  EXPECT_EQ(KiProgressControlGet(0, KI_PROGRESS_CONTROL_ENABLED, &cell), KI_STATUS_NOT_READY);
  EXPECT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_ENABLED, &cell), KI_STATUS_NOT_READY);
  EXPECT_STREQ(KiProgressGetProcessString(1, 1), "Unknown");
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_EXECUTE), nullptr);
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvSystemGetGlobalStatus(), 0u);
}

TEST_F(ControlsTest, SystemControlsHaveTheirTypesAndInitialValues) {
  struct Case {
    KtNat32 id;
    KtNat32 type;
    KtNat32 value;
  };
  const Case cases[] = {
      {KI_CONTROL_SYSTEM_SEVERITY_MASK, KI_TYPE_NAT32, ~0u},
      {KI_CONTROL_SYSTEM_STORED_WORD, KI_TYPE_NAT32, 0},
      {KI_CONTROL_SYSTEM_PAGES_TO_HEAP, KI_TYPE_BOOLEAN, KI_TRUE},
      {KI_CONTROL_SYSTEM_PAGE_SIZE, KI_TYPE_NAT32, 1024},
      {KI_CONTROL_SYSTEM_EXECUTE_REPEAT, KI_TYPE_NAT32, 1},
      {KI_CONTROL_SYSTEM_EXECUTE_TIMING, KI_TYPE_BOOLEAN, KI_FALSE},
      {KI_CONTROL_SYSTEM_GARBAGE_COLLECT, KI_TYPE_BOOLEAN, KI_TRUE},
      {KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, KI_TYPE_NAT32, 0x20000},
      {KI_CONTROL_SYSTEM_GC_THRESHOLD, KI_TYPE_NAT32, 64},
      {KI_CONTROL_SYSTEM_PROGRESS_MODE, KI_TYPE_BOOLEAN, KI_FALSE},
      {KI_CONTROL_SYSTEM_INTERNAL_HEAPS, KI_TYPE_BOOLEAN, KI_TRUE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    KtData cell{};
    ASSERT_EQ(KiControlGet(c.id, &cell), 0u);
    EXPECT_EQ(cell.type, c.type);
    EXPECT_EQ(cell.value.n32, c.value);
  }
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_OUTPUT_FILE, &cell), 0u);
  EXPECT_EQ(cell.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(cell.value.ptr, nullptr);

  // The addresses modules poll.
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
  ASSERT_EQ(cell.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  auto *status_word = static_cast<KtStatus *>(cell.value.ptr);
  ASSERT_NE(status_word, nullptr);
  KvSystemSetGlobalStatus(0x40);
  EXPECT_EQ(*status_word, 0x40u);
  *status_word = 0;
  EXPECT_EQ(KvSystemGetGlobalStatus(), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SCENE_TIME, &cell), 0u);
  auto *scene_time = static_cast<double *>(cell.value.ptr);
  ASSERT_NE(scene_time, nullptr);
  KiTimeSet(2.5);
  EXPECT_EQ(*scene_time, 2.5);
}

TEST_F(ControlsTest, SetNeedsTheCurrentType) {
  KtData wrong = kv_cell_boolean(KI_TRUE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_PAGE_SIZE, &wrong), KI_STATUS_BAD_ARGUMENT);
  auto mismatch = DiagnosticLog::Numbered(444);
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].status, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(mismatch[0].Nat(0), static_cast<KtNat32>(KI_TYPE_BOOLEAN));
  EXPECT_EQ(mismatch[0].Nat(1), KI_CONTROL_SYSTEM_PAGE_SIZE);
  EXPECT_EQ(mismatch[0].Nat(2), static_cast<KtNat32>(KI_TYPE_NAT32));
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_PAGE_SIZE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1024u);

  KtData word = kv_cell_nat32(0xABCD);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_STORED_WORD, &word), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_STORED_WORD, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0xABCDu);

  KtData pointer = kv_cell(KI_TYPE_GENERIC_PTR);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &pointer), KI_STATUS_BAD_ARGUMENT);  // get only
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_STORED_WORD, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_STORED_WORD, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ControlsTest, ControlsNobodyServesAreReported) {
  struct Case {
    KtNat32 id;
    KtStatus status;
  };
  const Case cases[] = {
      {0x10010u, KI_STATUS_UNKNOWN_ID},  // module 1 has no control 0x10
      {KI_ID(kFake, 9), KI_STATUS_UNKNOWN_ID},
      {KI_ID(0x50, 1), KI_STATUS_FAIL},  // no module 0x50
      {KI_ID(0, 1), KI_STATUS_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    for (bool set : {false, true}) {
      DiagnosticLog::Clear();
      KtData cell = kv_cell_nat32(1);
      EXPECT_EQ(set ? KiControlSet(c.id, &cell) : KiControlGet(c.id, &cell), c.status);
      auto d = DiagnosticLog::Numbered(204);
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].status, c.status);
      EXPECT_EQ(d[0].Nat(0), c.id);
      EXPECT_EQ(d[0].Nat(1), c.id >> 16);
      EXPECT_EQ(d[0].Nat(2), c.id & 0xFFFFu);
    }
  }
}

// ---- call-backs ----

KtStatus RecordingProgress(KtNat32, KtData *) { return 0; }

TEST_F(ControlsTest, SystemCallBackSlots) {
  void *progress = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS);
  ASSERT_NE(progress, nullptr);  // the built-in answers 0
  KtData value{};
  EXPECT_EQ(reinterpret_cast<KtProgressFunc>(progress)(KI_ID(1, 3), &value), 0u);

  int marker = 0;
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, &marker), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_STORED_POINTER), &marker);

  // Page purge is set only.
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PAGE_PURGE, &marker), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PAGE_PURGE), nullptr);

  // The file hooks come back to their built-ins when set to null.
  for (KtNat32 id : {KI_CALL_BACK_SYSTEM_FILE_OPEN, KI_CALL_BACK_SYSTEM_FILE_CLOSE, KI_CALL_BACK_SYSTEM_FILE_SEARCH}) {
    SCOPED_TRACE(id);
    void *builtin = KiCallBackGet(id);
    ASSERT_NE(builtin, nullptr);
    ASSERT_EQ(KvCallBackSet(id, &marker), 0u);
    EXPECT_EQ(KiCallBackGet(id), &marker);
    ASSERT_EQ(KvCallBackSet(id, nullptr), 0u);
    EXPECT_EQ(KiCallBackGet(id), builtin);
  }
  // Other slots take null as it stands.
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS), nullptr);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(RecordingProgress)), 0u);

  // Function numbers and numbers without a slot cannot be set.
  for (KtNat32 id : {KI_CALL_BACK_SYSTEM_EXECUTE, KI_CALL_BACK_SYSTEM_NO_SLOT, KI_CALL_BACK_SYSTEM_FIND_MODULE, 0x10400u, 0x10024u, 0x1FFFFu})
    EXPECT_EQ(KvCallBackSet(id, &marker), KI_STATUS_BAD_ARGUMENT) << id;
}

TEST_F(ControlsTest, CallBackSetRunsAnUpdateOnlyWhenTheSetSucceeded) {
  int marker = 0;
  CallLog().clear();
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, &marker), 0u);
  EXPECT_TRUE(CallLog().empty());
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, &marker), 0u);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"kifake.update", "kiprog.update"}));
  CallLog().clear();
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_EXECUTE, &marker), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(CallLog().empty());
  // Another module's call-back through its own function.
  ASSERT_EQ(KiCallBackSet(KI_ID(kFake, 1), &marker), 0u);
  EXPECT_EQ(FakeModule<1>::call_back_pointer, &marker);
  EXPECT_EQ(KiCallBackGet(KI_ID(kFake, 1)), &marker);
}

TEST_F(ControlsTest, FunctionNumbersAnswerTheEngineFunctions) {
  struct Case {
    KtNat32 id;
    void *function;
  };
  auto fn = [](auto f) { return reinterpret_cast<void *>(f); };
  const Case cases[] = {
      {KI_CALL_BACK_SYSTEM_EXECUTE, fn(KiExecute)},
      {KI_CALL_BACK_SYSTEM_FIND_MODULE, fn(KiModuleFindIdByName)},
      {KI_CALL_BACK_SYSTEM_REGISTER_MODULE, fn(KiModuleRegister)},
      {KI_CALL_BACK_SYSTEM_MODULE_INTERFACE, fn(KiModuleInterfaceGet)},
      {KI_CALL_BACK_SYSTEM_MODULE_LIST, fn(KiModuleGetList)},
      {KI_CALL_BACK_SYSTEM_FUNCTIONS, fn(KiSystemDumpModuleInfo)},
      {0x104B9u, fn(KiProgressGetProcessString)},
      {0x104BAu, fn(KiProgressControlGet)},
      {0x104BBu, fn(KiProgressControlSet)},
      {0x104BEu, fn(KiExecuteGet)},
      {0x104BFu, fn(KiControlGet)},
      {0x104C0u, fn(KiControlSet)},
      {0x104C1u, fn(KiCallBackGet)},
      {0x104C2u, fn(KiCallBackSet)},
      {0x104C5u, fn(KiSprintf)},
      {0x104C7u, fn(KiVersionConvert)},
      {0x104CBu, fn(KiModuleString)},
      {0x104CDu, fn(KiModuleVersionDiagnostic)},
      {0x104CEu, fn(KiModuleGetVersion)},
      {0x104D0u, fn(KiModuleIsInitialised)},
      {0x104D1u, fn(KiInstallModule)},
      {0x104D7u, fn(KiSystemInitialise)},
      {0x104DBu, fn(KiModuleIsMultithreaded)},
      {0x104DCu, fn(KiModuleAltInterfaceGet)},
      {0x104E5u, fn(KvSystemSetGlobalStatus)},
      {0x104E6u, fn(KvSystemGetGlobalStatus)},
      // Numbers no function has.
      {KI_CALL_BACK_SYSTEM_NO_SLOT, nullptr},
      {0x10024u, nullptr},
      {0x10488u, nullptr},
      {0x104CCu, nullptr},
      {0x104CFu, nullptr},
      {KI_CALL_BACK_SYSTEM_FUNCTIONS_END, nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  // The context key's number answers the key variable itself.
  ASSERT_NE(KiContextThreadSpecificData(), nullptr);
  EXPECT_EQ(KiCallBackGet(0x10430u), static_cast<void *>(KiContextThreadSpecificData()));

  // And they are callable as what they are.
  auto find = reinterpret_cast<KtNat32 (*)(const char *)>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FIND_MODULE));
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find("kifake"), kFake);
}

// ---- executes ----

KtNat32 g_hook_seen;
std::vector<std::string> *g_hook_log;

KtStatus PreExecute(KtNat32 *cell) {
  g_hook_log->push_back("pre");
  *cell = 77;
  return 0;
}

KtStatus PostExecute(KtNat32 value) {
  g_hook_log->push_back("post");
  g_hook_seen = value;
  return 0x100u;
}

TEST_F(ControlsTest, ExecuteRunsAsOftenAsTheRepeatCountSays) {
  KtData repeat = kv_cell_nat32(3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &repeat), 0u);
  EXPECT_EQ(KiExecute(KI_ID(kFake, 2)), 0u);
  EXPECT_EQ(FakeModule<1>::executes, 3);
  EXPECT_EQ(FakeModule<1>::execute_get_status, 0u);
  EXPECT_EQ(FakeModule<1>::execute_get_id, KI_ID(kFake, 2));
  KtNat32 id = 0;
  EXPECT_EQ(KiExecuteGet(&id), KI_STATUS_FAIL);  // not inside an execute

  repeat = kv_cell_nat32(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &repeat), 0u);
  KvSystemSetGlobalStatus(0x40);
  EXPECT_EQ(KiExecute(KI_ID(kFake, 2)), 0x40u);  // nothing runs; the status word is OR-ed in
  EXPECT_EQ(FakeModule<1>::executes, 3);
  KvSystemSetGlobalStatus(0);
}

TEST_F(ControlsTest, ExecuteHooksWrapEveryRun) {
  std::vector<std::string> log;
  g_hook_log = &log;
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PRE_EXECUTE, reinterpret_cast<void *>(PreExecute)), 0u);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_POST_EXECUTE, reinterpret_cast<void *>(PostExecute)), 0u);
  KtData repeat = kv_cell_nat32(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &repeat), 0u);
  CallLog().clear();
  EXPECT_EQ(KiExecute(KI_ID(kFake, 4)), 0x100u);  // the post hook's status
  EXPECT_EQ(g_hook_seen, 77u);
  EXPECT_EQ(log, (std::vector<std::string>{"pre", "post", "pre", "post"}));
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"kifake.execute:4", "kifake.execute:4"}));
  KvCallBackSet(KI_CALL_BACK_SYSTEM_PRE_EXECUTE, nullptr);
  KvCallBackSet(KI_CALL_BACK_SYSTEM_POST_EXECUTE, nullptr);
}

TEST_F(ControlsTest, UnknownExecuteIsReported) {
  EXPECT_EQ(KiExecute(0x10002u), KI_STATUS_UNKNOWN_ID);
  auto d = DiagnosticLog::Numbered(205);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(d[0].Nat(0), 0x10002u);
  EXPECT_EQ(d[0].Nat(1), 1u);
  EXPECT_EQ(d[0].Nat(2), 2u);
  // No module at all: 2, without bit 0x10, so no report.
  DiagnosticLog::Clear();
  EXPECT_EQ(KiExecute(KI_ID(0x50, 1)), KI_STATUS_FAIL);
  EXPECT_TRUE(DiagnosticLog::Numbered(205).empty());
}

TEST_F(ControlsTest, TimedExecutesPrintATimerPerRun) {
  KtData repeat = kv_cell_nat32(3);
  KtData timing = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &repeat), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_TIMING, &timing), 0u);
  EXPECT_EQ(KiExecute(KI_ID(kFake, 1)), 0u);
  EXPECT_EQ(FakeModule<1>::executes, 3);
  auto reports = DiagnosticLog::Numbered(852);  // one per clock of each printed timer
  ASSERT_EQ(reports.size(), 9u);
  for (const auto &r : reports) EXPECT_EQ(r.Text(0), "KiExecute");
}

// ---- progress ----

struct ProgressCall {
  KtNat32 id;
  KtNat32 type;
  double value;
  const KtData *cell;
};
std::vector<ProgressCall> g_progress;

KtStatus CollectProgress(KtNat32 id, KtData *value) {
  double v = value->type == KI_TYPE_FLOAT ? value->value.f32 : value->type == KI_TYPE_DOUBLE ? value->value.f64 : 0;
  g_progress.push_back({id, value->type, v, value});
  return 0x4000u;
}

class ProgressTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    g_progress.clear();
    ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(CollectProgress)), 0u);
  }
  // Whether a report with this id reached the call-back.
  bool Passes(KtNat32 id) {
    g_progress.clear();
    KtData value{};
    value.type = KI_TYPE_FLOAT;
    value.value.f32 = 0.5f;
    KtStatus s = KiProgress(id, &value);
    EXPECT_EQ(s, g_progress.empty() ? 0u : 0x4000u);
    return !g_progress.empty() && g_progress[0].id == id && g_progress[0].cell == &value;
  }
  KtNat32 Get(KtNat32 module, KtNat32 control, KtNat32 type) {
    KtData cell{};
    EXPECT_EQ(KiProgressControlGet(module, control, &cell), 0u);
    EXPECT_EQ(cell.type, type);
    return cell.value.n32;
  }
};

TEST_F(ProgressTest, TheModuleFilterUsesTheSwitchAndTheMask) {
  EXPECT_EQ(Get(kFake, KI_PROGRESS_CONTROL_ENABLED, KI_TYPE_BOOLEAN), KI_TRUE);
  EXPECT_EQ(Get(kFake, KI_PROGRESS_CONTROL_MASK, KI_TYPE_BITFIELD), 0xFFFFFFFFu);
  // The initial mask has bit 0: only odd ids pass.
  EXPECT_FALSE(Passes(KI_ID(kFake, 2)));
  EXPECT_TRUE(Passes(KI_ID(kFake, 3)));
  EXPECT_FALSE(Passes(KI_ID(kFake, 1)));  // odd, but 1 AND 0xFE is 0

  KtData mask{};
  mask.type = KI_TYPE_BITFIELD;
  mask.value.n32 = 0xF0;
  ASSERT_EQ(KiProgressControlSet(kFake, KI_PROGRESS_CONTROL_MASK, &mask), 0u);
  EXPECT_TRUE(Passes(KI_ID(kFake, 0x10)));
  EXPECT_FALSE(Passes(KI_ID(kFake, 0x0E)));

  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiProgressControlSet(kFake, KI_PROGRESS_CONTROL_ENABLED, &off), 0u);
  EXPECT_FALSE(Passes(KI_ID(kFake, 0x10)));
  EXPECT_FALSE(Passes(KI_ID(0x50, 3)));  // no such module
}

TEST_F(ProgressTest, ProgressControlsKeepTheirTypes) {
  KtData wrong = kv_cell_nat32(0xF0);
  EXPECT_EQ(KiProgressControlSet(kFake, KI_PROGRESS_CONTROL_MASK, &wrong), KI_STATUS_BAD_ARGUMENT);
  auto mismatch = DiagnosticLog::Numbered(444);
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].Nat(0), static_cast<KtNat32>(KI_TYPE_NAT32));
  EXPECT_EQ(mismatch[0].Nat(1), KI_PROGRESS_CONTROL_MASK);
  EXPECT_EQ(mismatch[0].Nat(2), static_cast<KtNat32>(KI_TYPE_BITFIELD));
  EXPECT_EQ(Get(kFake, KI_PROGRESS_CONTROL_MASK, KI_TYPE_BITFIELD), 0xFFFFFFFFu);

  // A control the defaults do not know reads as nothing, so it cannot be set.
  KtData cell = kv_cell_nat32(5);
  EXPECT_EQ(KiProgressControlGet(kFake, 1000, &cell), 0u);
  EXPECT_EQ(cell.type, static_cast<KtNat32>(KI_TYPE_NAT32));  // untouched
  EXPECT_EQ(KiProgressControlSet(kFake, 1000, &cell), KI_STATUS_BAD_ARGUMENT);

  // An unknown module.
  DiagnosticLog::Clear();
  EXPECT_EQ(KiProgressControlGet(0x50, KI_PROGRESS_CONTROL_ENABLED, &cell), KI_STATUS_FAIL);
  auto failed = DiagnosticLog::Numbered(204);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Nat(0), KI_PROGRESS_CONTROL_ENABLED);
  EXPECT_EQ(failed[0].Nat(1), 0x50u);
  EXPECT_EQ(failed[0].Nat(2), 0u);
}

TEST_F(ProgressTest, ModuleZeroReadsModuleOneAndSetsEveryModule) {
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiProgressControlSet(0, KI_PROGRESS_CONTROL_ENABLED, &off), 0u);
  EXPECT_EQ(Get(0, KI_PROGRESS_CONTROL_ENABLED, KI_TYPE_BOOLEAN), KI_FALSE);
  EXPECT_EQ(Get(KI_MODULE_SYSTEM, KI_PROGRESS_CONTROL_ENABLED, KI_TYPE_BOOLEAN), KI_FALSE);
  EXPECT_EQ(Get(kFake, KI_PROGRESS_CONTROL_ENABLED, KI_TYPE_BOOLEAN), KI_FALSE);
  EXPECT_EQ(Get(kProgress, KI_PROGRESS_CONTROL_ENABLED, KI_TYPE_BOOLEAN), KI_FALSE);
  EXPECT_EQ(FakeModule<2>::progress_sets, std::vector<KtNat32>{KI_PROGRESS_CONTROL_ENABLED});

  // An id above 0xFFFF reaches a module's own function re-addressed to it.
  KtData nothing{};
  ASSERT_EQ(KiProgressControlSet(0, KI_ID(9, 0x100), &nothing), 0u);
  EXPECT_EQ(FakeModule<2>::progress_sets.back(), KI_ID(kProgress, 0x100));
}

TEST_F(ProgressTest, ProgressModeSendsRealNumbersStraightOn) {
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_PROGRESS_MODE, &on), 0u);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiProgressControlSet(kFake, KI_PROGRESS_CONTROL_ENABLED, &off), 0u);  // the filter is bypassed

  KtData integer{};
  integer.type = KI_TYPE_INT32;
  integer.value.i32 = 40;
  KtData real{};
  real.type = KI_TYPE_DOUBLE;
  real.value.f64 = 0.25;
  KtData single{};
  single.type = KI_TYPE_FLOAT;
  single.value.f32 = 0.75f;
  EXPECT_EQ(KiProgress(KI_ID(kFake, 2), &integer), 0x4000u);
  EXPECT_EQ(KiProgress(KI_ID(kFake, 2), &real), 0x4000u);
  EXPECT_EQ(KiProgress(KI_ID(kFake, 2), &single), 0x4000u);
  ASSERT_EQ(g_progress.size(), 3u);
  EXPECT_EQ(g_progress[0].id, kFake);  // the module id
  EXPECT_EQ(g_progress[0].type, static_cast<KtNat32>(KI_TYPE_DOUBLE));
  EXPECT_EQ(g_progress[0].value, -1.0);
  EXPECT_EQ(g_progress[1].type, static_cast<KtNat32>(KI_TYPE_DOUBLE));
  EXPECT_EQ(g_progress[1].value, 0.25);
  EXPECT_EQ(g_progress[2].type, static_cast<KtNat32>(KI_TYPE_FLOAT));
  EXPECT_EQ(g_progress[2].value, 0.75);
}

TEST_F(ProgressTest, ProcessNamesComeFromTheModule) {
  EXPECT_STREQ(KiProgressGetProcessString(kProgress, 1), "Faking");
  EXPECT_STREQ(KiProgressGetProcessString(kProgress, 2), "Unknown");  // the module answered null
  EXPECT_STREQ(KiProgressGetProcessString(kFake, 1), "Unknown");
  EXPECT_STREQ(KiProgressGetProcessString(0x50, 1), "Unknown");
}

// ---- KiSprintf ----

TEST(Sprintf, FormatsIntoAPerThreadBufferOf256) {
  EXPECT_STREQ(KiSprintf("%s %d %05.1f", "id", 42, 2.25), "id 42 002.2");
  std::string long_text(300, 'x');
  EXPECT_EQ(std::strlen(KiSprintf("%s", long_text.c_str())), 255u);

  const char *mine = KiSprintf("main %d", 1);
  std::string theirs;
  std::thread([&] { theirs = KiSprintf("worker %d", 2); }).join();
  EXPECT_STREQ(mine, "main 1");  // another thread's call does not overwrite it
  EXPECT_EQ(theirs, "worker 2");
}

}  // namespace
