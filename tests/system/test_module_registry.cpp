// The module registry and the system life cycle through the public
// interface: fake modules installed, started, updated and terminated in
// order; refused installs; look-ups, registration of new ids, versions and
// module information; routing of controls, executes and call-backs to the
// owning module, including from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "support/files_support.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"

namespace {

using velum_test::CallLog;
using velum_test::DiagnosticLog;
using velum_test::Fake;
using velum_test::FakeConfig;
using velum_test::FakeModule;

// A session without the memory module: tests that need the memory slot for
// a fake, or an id table of exactly the first ten ids, use it.
class BareSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call log outlives a single test, so entries from an earlier one are removed before a
    // module can add new ones.
    CallLog().clear();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    DiagnosticLog::Install();
  }
  void TearDown() override {
    // Several tests terminate the system themselves. Terminating again would return
    // KI_STATUS_SYSTEM_NOT_INITIALISED, so this runs only while module 1 is still up.
    if (KiModuleIsInitialised(KI_MODULE_SYSTEM, 0) == 0) {
      EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    }
  }
};

// Keeps the order in which the diagnostics were logged, not the order of the wanted list, and
// ignores all other numbers. A caller can also list a number it expects to be absent, as the
// install order test does with 260.
std::vector<KtInt32> NumbersAmong(std::initializer_list<KtInt32> wanted) {
  std::vector<KtInt32> out;
  for (KtInt32 n : DiagnosticLog::Numbers())
    for (KtInt32 w : wanted)
      if (n == w) out.push_back(n);
  return out;
}

using velum_test::ReadBack;

// The text depends on the local time zone, so expected strings are computed here instead of
// written out. ctime_r ends its text with a newline, which is cut off.
std::string CtimeText(KtNat32 seconds) {
  time_t t = seconds;
  char buffer[64];
  std::string s = ctime_r(&t, buffer);
  return s.substr(0, s.find('\n'));
}

TEST_F(BareSession, ModulesStartInInstallOrderAndStopInReverse) {
  // A fake takes the memory module's id, so its calls appear in the log and its late termination
  // can be observed.
  FakeConfig memory = Fake(KI_MODULE_MEMORY, "kimemfk");
  memory.pre_terminate = true;
  FakeModule<1>::Reset(memory);
  FakeConfig a = Fake(200, "kifakea");
  a.pre_terminate = true;
  FakeModule<2>::Reset(a);
  FakeConfig b = Fake(201, "kifakeb");
  b.pre_terminate = true;
  // This one answer causes both the 891 at install and the 234 at start, where the other modules
  // get 822.
  b.multithreaded = KI_FALSE;
  FakeModule<3>::Reset(b);

  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<3>::Entry), 0u);
  // The start initialises each module in install order and then updates each once, which is why
  // the log holds two rounds of updates after the explicit KiSystemUpdate.
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  ASSERT_EQ(KiSystemTerminate(), 0u);

  const std::vector<std::string> expected = {
      "kimemfk.initialise", "kifakea.initialise", "kifakeb.initialise",
      "kimemfk.update", "kifakea.update", "kifakeb.update",  // end of the start
      "kimemfk.update", "kifakea.update", "kifakeb.update",  // KiSystemUpdate
      "kifakeb.pre_terminate", "kifakea.pre_terminate", "kimemfk.pre_terminate",
      "kifakeb.terminate", "kifakea.terminate", "kimemfk.terminate",
  };
  // The whole log is compared, so an extra or repeated call fails as well as one out of order.
  // Every pre_terminate comes before the first terminate.
  EXPECT_EQ(CallLog(), expected);
  // The memory module goes last, after system services are gone.
  EXPECT_TRUE(FakeModule<2>::slots_at_terminate);
  EXPECT_TRUE(FakeModule<3>::slots_at_terminate);
  EXPECT_FALSE(FakeModule<1>::slots_at_terminate);

  // 891 at b's install; the start reports each module (822 safe for
  // threads, 234 not) and ends with 203; terminate reports 259 per module
  // but the memory module, module 1 last.
  EXPECT_EQ(NumbersAmong({891, 822, 234, 203, 259, 260}),
            (std::vector<KtInt32>{891, 822, 822, 822, 234, 203, 259, 259, 259}));
  auto started = DiagnosticLog::Numbered(822);
  // Three modules are safe for threads: module 1, the memory fake and kifakea. The size is checked
  // first because the elements are indexed below.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].Text(0), "kisystem");
  EXPECT_EQ(started[0].Nat(1), 1u);
  EXPECT_EQ(started[1].Text(0), "kimemfk");
  EXPECT_EQ(DiagnosticLog::Numbered(234)[0].Text(0), "kifakeb");
  EXPECT_EQ(DiagnosticLog::Numbered(891)[0].Nat(0), 201u);
  EXPECT_EQ(DiagnosticLog::Numbered(259).back().Text(0), "kisystem");
}

TEST_F(BareSession, FailingInitialiseStopsTheStartAndALaterStartRetries) {
  FakeModule<1>::Reset(Fake(200, "kifakea"));
  FakeConfig b = Fake(201, "kifakeb");
  b.initialise_status = 0x40000002u;  // fails once
  FakeModule<2>::Reset(b);
  FakeModule<3>::Reset(Fake(202, "kifakec"));
  FakeConfig d = Fake(203, "kifaked");
  d.initialise = false;  // never becomes initialised
  FakeModule<4>::Reset(d);
  // Each number after FakeModule names a separate fake with its own configuration, so each must be
  // reset before its Entry is installed.
  for (KtModuleEntry e : {FakeModule<1>::Entry, FakeModule<2>::Entry, FakeModule<3>::Entry, FakeModule<4>::Entry})
    ASSERT_EQ(KiInstallModule(e), 0u);

  // The start returns the status of kifakeb unchanged and stops there. kifakea, initialised before
  // it, stays up, and kifakec is not reached.
  EXPECT_EQ(KiSystemStart(), 0x40000002u);
  EXPECT_EQ(KiModuleIsInitialised(200, 0), 0u);
  EXPECT_EQ(KiModuleIsInitialised(201, 0), KI_STATUS_MODULE_NOT_INITIALISED);
  EXPECT_EQ(KiModuleIsInitialised(202, 0), KI_STATUS_MODULE_NOT_INITIALISED);
  auto failed = DiagnosticLog::Numbered(235);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Text(0), "kifakeb");
  EXPECT_EQ(failed[0].Nat(1), 201u);
  // 203 closes a successful start, so it must be missing after this one.
  EXPECT_TRUE(DiagnosticLog::Numbered(203).empty());

  // The retry goes on from kifakeb. The log below has kifakea.initialise once, and its updates
  // come only after both remaining modules are up, so the failed start ran no update.
  EXPECT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(KiModuleIsInitialised(201, 0), 0u);
  EXPECT_EQ(KiModuleIsInitialised(202, 0), 0u);
  const std::vector<std::string> expected = {"kifakea.initialise", "kifakeb.initialise",
                                             "kifakeb.initialise", "kifakec.initialise",
                                             "kifakea.update", "kifakeb.update", "kifakec.update"};
  EXPECT_EQ(CallLog(), expected);

  // d has no initialise function: never served, never terminated.
  DiagnosticLog::Clear();
  // The second argument is 1 here, and each of these two queries reports 481. An id that is not
  // installed has no name to report, so its text is "?".
  EXPECT_EQ(KiModuleIsInitialised(203, 1), KI_STATUS_MODULE_NOT_INITIALISED);
  EXPECT_EQ(KiModuleIsInitialised(999, 1), KI_STATUS_MODULE_NOT_INITIALISED);
  auto reports = DiagnosticLog::Numbered(481);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Text(0), "kifaked");
  EXPECT_EQ(reports[0].Nat(1), 203u);
  EXPECT_EQ(reports[1].Text(0), "?");
  EXPECT_EQ(reports[1].status, KI_STATUS_MODULE_NOT_INITIALISED);
  EXPECT_STREQ(KiModuleString(203), "?");
  CallLog().clear();
  ASSERT_EQ(KiSystemTerminate(), 0u);
  // rfind with position 0 can match only at the start of the string, so npos means the entry does
  // not begin with "kifaked".
  for (const std::string &call : CallLog()) EXPECT_EQ(call.rfind("kifaked", 0), std::string::npos) << call;
}

TEST_F(BareSession, RefusedInstallsLeaveTheSystemRunning) {
  struct Case {
    KtModuleEntry entry;
    FakeConfig config;
    KtInt32 number;
    std::vector<std::string> texts;  // expected string arguments, in order
    std::vector<KtNat32> nats;       // expected numeric arguments after them
  };
  FakeConfig renray = Fake(KI_MODULE_RENRAY, "kirenray");
  FakeConfig zero = Fake(0, "kizero");
  FakeConfig huge = Fake(0x10000, "kihuge");
  FakeConfig old = Fake(210, "kiold");
  old.protocol = 3;
  FakeConfig nameless = Fake(211, nullptr);
  // Each case has a distinct fake. The numeric arguments begin with the refused id where one is
  // listed, and for 202 the module's protocol number 3 follows it.
  std::vector<Case> cases = {
      {FakeModule<10>::Entry, renray, 1312, {"kirenray"}, {}},
      {FakeModule<11>::Entry, zero, 1312, {"kizero"}, {0}},
      {FakeModule<12>::Entry, huge, 1312, {"kihuge"}, {0x10000}},
      {FakeModule<13>::Entry, old, 202, {}, {210, 3, 4}},
      {FakeModule<14>::Entry, nameless, 1312, {"?"}, {211}},
  };
  FakeModule<10>::Reset(renray);
  FakeModule<11>::Reset(zero);
  FakeModule<12>::Reset(huge);
  FakeModule<13>::Reset(old);
  FakeModule<14>::Reset(nameless);
  for (const Case &c : cases) {
    // Clearing for each case lets the size check below count only the diagnostics of this one
    // install.
    DiagnosticLog::Clear();
    SCOPED_TRACE(c.number);
    EXPECT_EQ(KiInstallModule(c.entry), KI_STATUS_BAD_ARGUMENT);
    auto d = DiagnosticLog::Numbered(c.number);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(d[0].module, KI_MODULE_SYSTEM);
    // The total is checked before any cell is read. Strings come first, so numeric argument i sits
    // at texts.size() + i: for 202, with no strings, at 0, 1 and 2.
    ASSERT_EQ(d[0].cells.size(), c.texts.size() + c.nats.size());
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(d[0].Text(i), c.texts[i]);
    for (size_t i = 0; i < c.nats.size(); ++i) EXPECT_EQ(d[0].Nat(c.texts.size() + i), c.nats[i]);
  }

  // The same id twice.
  FakeModule<15>::Reset(Fake(212, "kitwice"));
  DiagnosticLog::Clear();
  EXPECT_EQ(KiInstallModule(FakeModule<15>::Entry), 0u);
  // The second install is refused because id 212 is taken, and the first stays in place: the list
  // below has kitwice once and the module starts normally.
  EXPECT_EQ(KiInstallModule(FakeModule<15>::Entry), KI_STATUS_BAD_ARGUMENT);
  auto twice = DiagnosticLog::Numbered(201);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].Nat(0), 212u);

  // A null entry succeeds and adds nothing, as the count of 2 below shows.
  EXPECT_EQ(KiInstallModule(nullptr), 0u);
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  ASSERT_EQ(count, 2u);  // module 1 and the first kitwice
  EXPECT_STREQ(names[1], "kitwice");
  // None of the refusals above keeps the system from starting. Id 210, refused for its protocol,
  // is still unknown afterwards.
  EXPECT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(KiModuleIsInitialised(212, 0), 0u);
  EXPECT_EQ(KiModuleIsInitialised(210, 0), KI_STATUS_MODULE_NOT_INITIALISED);
}

TEST_F(BareSession, MultithreadSafetyComesFromQuery16) {
  FakeConfig silent = Fake(220, "kisilent");
  // A module that does not answer the query is treated like one that answers no: it gets 891 at
  // install and counts as not safe for threads.
  silent.answer_multithreaded = false;
  FakeModule<1>::Reset(silent);
  FakeModule<2>::Reset(Fake(221, "kisafe"));
  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  auto warned = DiagnosticLog::Numbered(891);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].Nat(0), 220u);
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  // Still one report, so kisafe added none.
  EXPECT_EQ(DiagnosticLog::Numbered(891).size(), 1u);
  EXPECT_EQ(KiModuleIsMultithreaded(221), 0);  // not initialised yet
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(KiModuleIsMultithreaded(220), 0);
  EXPECT_EQ(KiModuleIsMultithreaded(221), 1);
  EXPECT_EQ(KiModuleIsMultithreaded(KI_MODULE_SYSTEM), 1);
}

TEST_F(BareSession, RegisterProposesTheLowestFreeIdButNever7) {
  // Id 1 belongs to the system, so 2 is the lowest free one. A name that is already installed gets
  // 0 instead of an id, as the next line shows.
  EXPECT_EQ(KiModuleRegister("kinew"), 2u);
  EXPECT_EQ(KiModuleRegister("kisystem"), 0u);
  FakeModule<20>::Reset(Fake(2, "ki2"));
  FakeModule<21>::Reset(Fake(3, "ki3"));
  FakeModule<22>::Reset(Fake(4, "ki4"));
  FakeModule<23>::Reset(Fake(5, "ki5"));
  FakeModule<24>::Reset(Fake(6, "ki6"));
  for (KtModuleEntry e : {FakeModule<20>::Entry, FakeModule<21>::Entry, FakeModule<22>::Entry,
                          FakeModule<23>::Entry, FakeModule<24>::Entry})
    ASSERT_EQ(KiInstallModule(e), 0u);
  // Ids 1 to 6 are taken and 7 is passed over, so 8 is proposed.
  EXPECT_EQ(KiModuleRegister("kinew"), 8u);
  FakeModule<25>::Reset(Fake(8, "ki8"));
  FakeModule<26>::Reset(Fake(9, "ki9"));
  ASSERT_EQ(KiInstallModule(FakeModule<25>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<26>::Entry), 0u);
  // Only 7 is left below the capacity of 10: the table grows.
  EXPECT_EQ(KiModuleRegister("kinew"), 10u);
  EXPECT_EQ(KiModuleRegister("kinew"), 10u);  // not reserved
  // Id 9 was installed above under this name, so nothing is proposed for it. A null name gets the
  // same answer.
  EXPECT_EQ(KiModuleRegister("ki9"), 0u);
  EXPECT_EQ(KiModuleRegister(nullptr), 0u);
  EXPECT_EQ(KiSystemStart(), 0u);  // the system's own services, which terminate expects
}

class RegistryTest : public velum_test::EngineTest {
 protected:
  // Runs before the engine starts its modules. The base has installed the memory module by then,
  // which is why kimemman comes before both fakes in the module list.
  void InstallModules() override {
    CallLog().clear();
    DiagnosticLog::Install();
    FakeConfig a = Fake(230, "kifakea");
    a.interface = &interface_table;
    FakeModule<1>::Reset(a);
    FakeConfig b = Fake(231, "kifakeb");
    // Without an initialise function kifakeb stays installed but is never served, which gives the
    // tests a module in that state next to a working one.
    b.initialise = false;
    FakeModule<2>::Reset(b);
    ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
    ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  }
  // A member rather than a local, so the address handed to the fake stays valid for the whole
  // test, TearDown included.
  int interface_table[4] = {1, 2, 3, 4};
};

TEST_F(RegistryTest, LookUpsFindInstalledModules) {
  EXPECT_EQ(KiModuleFindIdByName("kisystem"), 1u);
  EXPECT_EQ(KiModuleFindIdByName("kifakea"), 230u);
  EXPECT_EQ(KiModuleFindIdByName("kifakeb"), 231u);  // installed, if not initialised
  // "kifake" is the beginning of both fakes' names, so this shows that the whole name must match.
  EXPECT_EQ(KiModuleFindIdByName("kifake"), 0u);
  EXPECT_EQ(KiModuleFindIdByName(nullptr), 0u);
  EXPECT_STREQ(KiModuleString(230), "kifakea");
  // Unlike the search by name, the search by id answers only for initialised modules, so kifakeb
  // gives "?" just like an id that does not exist.
  EXPECT_STREQ(KiModuleString(231), "?");
  EXPECT_STREQ(KiModuleString(0), "?");
  EXPECT_STREQ(KiModuleString(0xFFFFFF), "?");

  KtNat32 count = 0;
  const char **names = nullptr;
  // Modules are listed in install order whether or not they are initialised, so kifakeb appears as
  // well.
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  ASSERT_EQ(count, 4u);
  EXPECT_STREQ(names[0], "kisystem");
  EXPECT_STREQ(names[1], "kimemman");
  EXPECT_STREQ(names[2], "kifakea");
  EXPECT_STREQ(names[3], "kifakeb");
  EXPECT_EQ(KiModuleGetList(nullptr, &names), KI_STATUS_BAD_ARGUMENT);

  EXPECT_EQ(KiModuleInterfaceGet("kifakea"), static_cast<void *>(interface_table));
  // The fake records the type of the cell it was asked with, so this checks the form of the
  // request as well as the returned pointer.
  EXPECT_EQ(FakeModule<1>::interface_cell_type, static_cast<KtNat32>(KI_TYPE_SHADER));
  EXPECT_EQ(KiModuleAltInterfaceGet("kifakea"), nullptr);  // answered with a failure
  EXPECT_EQ(KiModuleInterfaceGet("kinone"), nullptr);
  EXPECT_EQ(KiModuleInterfaceGet("kisystem"), nullptr);

  CallLog().clear();
  EXPECT_EQ(KvModuleUpdate("kifakea"), 0u);
  EXPECT_EQ(CallLog(), std::vector<std::string>{"kifakea.update"});
  EXPECT_EQ(KvModuleUpdate("kifakeb"), 0u);  // not initialised: nothing runs
  EXPECT_EQ(CallLog().size(), 1u);
  // An unknown name is an error, while a module that is installed but not initialised is skipped
  // with success.
  EXPECT_EQ(KvModuleUpdate("kinone"), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(RegistryTest, RequestsReachTheOwningModule) {
  const KtNat32 control = KI_ID(230, 1);
  KtData cell = kv_cell_nat32(5);
  // The value is read back below through KiControlGet, so both directions must reach the same fake
  // for 5 to return.
  ASSERT_EQ(KiControlSet(control, &cell), 0u);
  KtData got{};
  ASSERT_EQ(KiControlGet(control, &got), 0u);
  EXPECT_EQ(got.type, static_cast<KtNat32>(KI_TYPE_NAT32));
  EXPECT_EQ(got.value.n32, 5u);

  CallLog().clear();
  EXPECT_EQ(KiExecute(KI_ID(230, 3)), 0u);
  EXPECT_EQ(CallLog(), std::vector<std::string>{"kifakea.execute:3"});

  int target = 0;
  // Module 230 accepts a call-back under id 1 but not under id 2. That refusal gives
  // KI_STATUS_BAD_ARGUMENT, whereas an id without a served module gives KI_STATUS_FAIL below.
  EXPECT_EQ(KvCallBackSet(KI_ID(230, 1), &target), 0u);
  EXPECT_EQ(KiCallBackGet(KI_ID(230, 1)), &target);
  EXPECT_EQ(KiCallBackGet(KI_ID(230, 2)), nullptr);
  EXPECT_EQ(KvCallBackSet(KI_ID(230, 2), &target), KI_STATUS_BAD_ARGUMENT);

  // Installed but never initialised, and not installed at all: 2.
  for (KtNat32 module : {231u, 232u}) {
    SCOPED_TRACE(module);
    // Each module must cause its own single 204 report, so the log is emptied before the request.
    DiagnosticLog::Clear();
    EXPECT_EQ(KiControlGet(KI_ID(module, 1), &got), KI_STATUS_FAIL);
    auto d = DiagnosticLog::Numbered(204);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].status, KI_STATUS_FAIL);
    EXPECT_EQ(d[0].Nat(0), KI_ID(module, 1));
    EXPECT_EQ(d[0].Nat(1), module);
    EXPECT_EQ(d[0].Nat(2), 1u);
    // Executes and call-backs fail in the same way as controls when nobody serves the module.
    // KiCallBackGet has no status to return, so it answers null.
    EXPECT_EQ(KiExecute(KI_ID(module, 1)), KI_STATUS_FAIL);
    EXPECT_EQ(KiCallBackGet(KI_ID(module, 1)), nullptr);
    EXPECT_EQ(KvCallBackSet(KI_ID(module, 1), &target), KI_STATUS_FAIL);
  }
}

// The one-entry routing caches are shared by every thread; each call must
// still reach the function of its own id's module.
TEST_F(BareSession, RoutingFromManyThreadsNeverMixesModules) {
  FakeConfig a = Fake(240, "kiconca");
  a.quiet = true;
  FakeConfig b = Fake(241, "kiconcb");
  b.quiet = true;
  FakeModule<30>::Reset(a);
  FakeModule<31>::Reset(b);
  ASSERT_EQ(KiInstallModule(FakeModule<30>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<31>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);

  constexpr int kRounds = 20000;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        // Neighbouring workers start on different modules and each worker alternates, so at equal
        // i two ask for 240 and two for 241. A one-entry cache is therefore replaced all the time:
        // worker 0 begins 241, 240, 241.
        KtNat32 module = (i + w) % 2 ? 240u : 241u;
        KiExecute(KI_ID(module, 1));
        KtData cell{};
        KiControlGet(KI_ID(module, 1), &cell);
      }
    });
  // The counters are read and the system terminated only after every worker has ended.
  for (std::thread &t : workers) t.join();
  // Each round makes one execute, so the two counters must add up to 4 * 20000 = 80000. A lost
  // call shows in the sum, one sent to the wrong fake in misrouted.
  EXPECT_EQ(FakeModule<30>::executes + FakeModule<31>::executes, 4 * kRounds);
  EXPECT_EQ(FakeModule<30>::misrouted, 0);
  EXPECT_EQ(FakeModule<31>::misrouted, 0);
}

// KiCallBackGet keeps what a module answered from one of its function
// rows while the modules served stay as they were; what a module answers
// from its own state (the current driver's operations) is asked every
// time, and a module that stops being served answers nothing, in its
// system or the next.
KtStatus KeptOperation() noexcept { return KI_STATUS_OK; }

TEST(KeptCallBacks, AFetchAnswersAsTheModuleWouldNow) {
  // Call-backs travel as void pointers, so function addresses are cast before they can be compared
  // with what KiCallBackGet returns.
  void *const get = reinterpret_cast<void *>(&KiDriverGet), *const op = reinterpret_cast<void *>(&KeptOperation);
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER}), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET), nullptr) << "installed, not yet initialised";
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // Fetched twice because the first answer comes from the module and the second may come from what
  // was kept; both must be the same.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET), get) << i;
  void *const was = KiCallBackGet(KI_DRIVER_OP_CLEAR);
  // The replacement must differ from the current operation, or the checks after setting it would
  // prove nothing.
  ASSERT_NE(was, op);
  ASSERT_EQ(KvCallBackSet(KI_DRIVER_OP_CLEAR, op), 0u);
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_CLEAR), op);
  // Restoring the earlier operation gives a second change to observe, and the driver module
  // terminates with the operation it started with.
  ASSERT_EQ(KvCallBackSet(KI_DRIVER_OP_CLEAR, was), 0u);
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_CLEAR), was);
  // Changing an operation must not disturb the answer for the other id.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET), get);
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET), nullptr) << "no system";
  // The second system has no driver module. A pointer kept from the first would still look valid,
  // so only a null answer shows that it was dropped.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET), nullptr) << "not installed in this system";
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// A thread's kept answers go at its end. A fetch from a destructor that
// runs after that (another thread-local's) is answered by its module and
// keeps nothing: no table is made again for a thread that is ending.
TEST(KeptCallBacks, AFetchAfterTheThreadsTableWentIsAnsweredAndKeepsNothing) {
  void *const get = reinterpret_cast<void *>(&KiDriverGet);
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER}), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // The destructor of Late runs as the thread ends, after the lambda's locals are gone, so its
  // result needs static storage. A local class may use a static local but not an automatic one.
  static std::atomic<void *> late{nullptr};
  struct Late {
    ~Late() { late = KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET); }
  };
  void *first = nullptr;
  std::thread([&first] {
    // Thread-local objects are destroyed in the reverse order of their construction. ends_last is
    // built when control passes its declaration; the cast below only marks it as used.
    thread_local Late ends_last;  // made before the thread's first fetch, so it ends after the table
    static_cast<void>(&ends_last);
    first = KiCallBackGet(KI_CALL_BACK_FN_DRIVER_GET);
  }).join();
  // join returns after the thread's destructors have run, so both results are complete here.
  EXPECT_EQ(first, get);
  EXPECT_EQ(late.load(), get);
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
}

TEST(SystemLifeCycle, RepeatedInitialiseAndTerminate) {
  // These calls need a state with no system up. Starting, terminating and installing are then
  // refused with the same status.
  EXPECT_EQ(KiSystemTerminate(), KI_STATUS_SYSTEM_NOT_INITIALISED);
  EXPECT_EQ(KiSystemStart(), KI_STATUS_SYSTEM_NOT_INITIALISED);
  EXPECT_EQ(KiSystemGetStarting(), 0);
  // The same value an id without an installed module gives while a system is running.
  EXPECT_EQ(KiModuleGetVersion(KI_MODULE_SYSTEM), 0xC00u);
  EXPECT_EQ(KiModuleVersionDiagnostic(KI_MODULE_SYSTEM), KI_STATUS_REFUSED);
  EXPECT_EQ(KiInstallModule(KiEntryMemory), KI_STATUS_SYSTEM_NOT_INITIALISED);
  // Repeated rounds would show state that a terminate left behind, such as a module still listed
  // or a starting flag not set again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(KiSystemInitialise(), 0u);
    EXPECT_EQ(KiSystemInitialise(), 0u);  // already: nothing changes
    KtNat32 count = 0;
    const char **names = nullptr;
    ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
    // Only module 1 is listed, so the second initialise did not add it again.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(KiSystemGetStarting(), 1);
    // Initialising set the flag to 1 and a caller can clear it. The next round finds it at 1
    // again.
    KiSystemSetStarting(0);
    EXPECT_EQ(KiSystemGetStarting(), 0);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    // KI_FAILED is used instead of a comparison with 0 because a status can be nonzero without
    // being a failure.
    EXPECT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_FALSE(KI_FAILED(KiSystemPurge()));
    EXPECT_FALSE(KI_FAILED(KiSystemGarbageCollect()));
    EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_MEMORY, 0), 0u);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_SYSTEM, 0), KI_STATUS_MODULE_NOT_INITIALISED);
  }
}

TEST_F(BareSession, PurgeReachesEveryModuleWithAPurgeFunction) {
  FakeConfig a = Fake(250, "kipurge");
  a.purge = true;
  FakeModule<1>::Reset(a);
  FakeModule<2>::Reset(Fake(251, "kiplain"));
  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);
  // Drops the entries of the install and the start, so the log holds only what the purge causes.
  CallLog().clear();
  EXPECT_FALSE(KI_FAILED(KiSystemPurge()));
  // kiplain has no purge function and is passed over without making the purge fail.
  EXPECT_EQ(CallLog(), std::vector<std::string>{"kipurge.purge"});
}

TEST_F(BareSession, FailingTerminateIsReportedAndTerminationGoesOn) {
  FakeConfig a = Fake(252, "kistubborn");
  a.terminate_status = 0x20000002u;
  FakeModule<1>::Reset(a);
  FakeModule<2>::Reset(Fake(253, "kilater"));
  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);
  CallLog().clear();
  // The failing module's status comes back from the whole termination. kistubborn was installed
  // first, so it goes after kilater.
  EXPECT_EQ(KiSystemTerminate(), 0x20000002u);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"kilater.terminate", "kistubborn.terminate"}));
  // The diagnostics went to the recorder while it was still installed.
  auto failed = DiagnosticLog::Numbered(260);
  // One 260 for the module that failed. kilater ended normally and must not be reported here.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Text(0), "kistubborn");
  EXPECT_EQ(failed[0].Nat(1), 252u);
}

// The hook is a plain function without a context argument, so it leaves its findings in this
// global. system_initialised starts as true, so a false in the test must have been written by the
// hook.
struct HookSeen {
  bool called = false;
  bool had_cell = false;
  bool slots_alive = false;
  bool system_initialised = true;
} g_hook;

KtStatus TerminateHook(KtNat32 *cell) {
  g_hook.called = true;
  g_hook.had_cell = cell != nullptr;
  // A system call-back serves as the probe: it can be fetched only while the system's services are
  // still there.
  g_hook.slots_alive = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS) != nullptr;
  g_hook.system_initialised = KiModuleIsInitialised(KI_MODULE_SYSTEM, 0) == 0;
  return 0x20000000u;
}

TEST_F(BareSession, TerminateHookRunsAfterTheModulesBeforeSystemServicesGo) {
  ASSERT_EQ(KiSystemStart(), 0u);
  // The global outlives a test run, so old findings are cleared before the hook is set.
  g_hook = HookSeen{};
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_TERMINATE_HOOK, reinterpret_cast<void *>(TerminateHook)), 0u);
  EXPECT_EQ(KiSystemTerminate(), 0x20000000u);  // the hook's status is OR-ed in
  EXPECT_TRUE(g_hook.called);
  EXPECT_TRUE(g_hook.had_cell);
  EXPECT_TRUE(g_hook.slots_alive);
  // Module 1 already counts as not initialised when the hook runs, although its call-backs still
  // answer.
  EXPECT_FALSE(g_hook.system_initialised);
}

// ---- versions ----

TEST_F(BareSession, VersionsOfSingleModules) {
  FakeConfig old = Fake(260, "kiold");
  old.version = 0x05000213u;  // old layout: patch 3, kind 1, build 2
  FakeModule<1>::Reset(old);
  FakeConfig none = Fake(261, "kinover");
  none.answer_version = false;
  FakeModule<2>::Reset(none);
  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);

  EXPECT_EQ(KiModuleGetVersion(KI_MODULE_SYSTEM), 0x8039303u);
  // The old layout is converted: the low half 0x0213 (build 02, kind 1, patch 3) becomes 0x3102
  // (patch 3, kind 1, build 02), and 5.0 in the high half stays.
  EXPECT_EQ(KiModuleGetVersion(260), 0x05003102u);
  // Three values stand for cases without a version: 0x400 for a module that gives none, 0xC00 for
  // an id that is not installed, and 0x800 when modules disagree.
  EXPECT_EQ(KiModuleGetVersion(261), 0x400u);
  EXPECT_EQ(KiModuleGetVersion(262), 0xC00u);
  EXPECT_EQ(KiModuleGetVersion(0), 0x800u);  // 5.0 beside 8.3

  DiagnosticLog::Clear();
  EXPECT_EQ(KiModuleVersionDiagnostic(KI_MODULE_SYSTEM), 0u);
  EXPECT_EQ(KiModuleVersionDiagnostic(261), KI_STATUS_WARNING);
  EXPECT_EQ(KiModuleVersionDiagnostic(262), KI_STATUS_BAD_ARGUMENT);
  // Each call makes one report: 547 carries the version, 548 says the module has none, 200 says
  // the module is unknown.
  EXPECT_EQ(DiagnosticLog::Numbers(), (std::vector<KtInt32>{547, 548, 200}));
  auto info = DiagnosticLog::Numbered(547)[0];
  EXPECT_EQ(info.status, KI_STATUS_INFO);
  EXPECT_EQ(info.Text(0), "kisystem");
  EXPECT_EQ(info.Nat(1), 0x8039303u);
  EXPECT_EQ(DiagnosticLog::Numbered(548)[0].Nat(0), 261u);
  EXPECT_EQ(DiagnosticLog::Numbered(200)[0].Nat(0), 262u);
}

TEST_F(BareSession, EngineVersionIsTheLargestOfOneMajorAndMinor) {
  FakeConfig later = Fake(263, "kilater");
  later.version = 0x08039305u;  // same 8.3, a later build
  FakeModule<1>::Reset(later);
  ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);
  // Id 0 asks for the engine as a whole. Module 1 has 0x08039303 and kilater 0x08039305; both are
  // 8.3, so the larger one is the answer.
  EXPECT_EQ(KiModuleGetVersion(0), 0x08039305u);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiModuleVersionDiagnostic(0), 0u);
  auto info = DiagnosticLog::Numbered(547);
  ASSERT_EQ(info.size(), 1u);
  // The engine's version is reported under the name KERO, not under that of the module it came
  // from.
  EXPECT_EQ(info[0].Text(0), "KERO");
  EXPECT_EQ(info[0].Nat(1), 0x08039305u);

  FakeConfig minor = Fake(264, "kiminor");
  minor.version = 0x08049303u;  // 8.4
  FakeModule<2>::Reset(minor);
  // Installed while the system is already running; the second start brings up the new module.
  ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiModuleGetVersion(0), 0x800u);
  auto mismatch = DiagnosticLog::Numbered(549);
  // Asking for the version reports the mismatch by itself. The arguments are name, id and version
  // of the largest module so far, then the same three of the one that disagrees.
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(mismatch[0].Text(0), "kilater");  // the largest so far
  EXPECT_EQ(mismatch[0].Nat(1), 263u);
  EXPECT_EQ(mismatch[0].Nat(2), 0x08039305u);
  EXPECT_EQ(mismatch[0].Text(3), "kiminor");
  EXPECT_EQ(mismatch[0].Nat(4), 264u);
  EXPECT_EQ(mismatch[0].Nat(5), 0x08049303u);
  EXPECT_EQ(KiModuleVersionDiagnostic(0), KI_STATUS_WARNING);
}

// ---- module information ----

TEST_F(BareSession, ModuleInformationDumpAndDiagnostics) {
  FakeConfig plain = Fake(270, "kiplain");
  plain.answer_version = false;
  FakeModule<1>::Reset(plain);
  FakeConfig tagged = Fake(271, "kitagged");
  // An empty banner counts as missing, so kitagged gets text derived from its version number,
  // while kiplain has neither and becomes "unknown".
  tagged.banner = "";  // empty: the version's text stands in
  tagged.build_tag = "tag7";
  tagged.answer_build_time = true;
  // 365 days in seconds, 31536000, a fixed time that CtimeText can turn into the expected text.
  tagged.build_time = 86400u * 365u;
  FakeModule<2>::Reset(tagged);
  FakeConfig idle = Fake(272, "kiidle");
  // kiidle is never initialised, so it must be missing from both the dump and the diagnostics.
  idle.initialise = false;
  FakeModule<3>::Reset(idle);
  for (KtModuleEntry e : {FakeModule<1>::Entry, FakeModule<2>::Entry, FakeModule<3>::Entry})
    ASSERT_EQ(KiInstallModule(e), 0u);
  ASSERT_EQ(KiSystemStart(), 0u);

  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiSystemDumpModuleInfo(f), 0u);
  // 8039303 reads as 8, 3, 9, then 3 for release and 03 for the build, which gives "KERO 8.3.9
  // (release, build 3)".
  const std::string expected =
      "kisystem id 1 version 8039303 built qemb on " + CtimeText(0x509A825Eu) +
      " as KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4\n"
      "kiplain id 270 version 400 built ???? on ??? as unknown\n"
      "kitagged id 271 version 8039303 built tag7 on " + CtimeText(86400u * 365u) +
      " as KERO 8.3.9 (release, build 3)\n";
  EXPECT_EQ(ReadBack(f), expected);
  std::fclose(f);
  EXPECT_EQ(KiSystemDumpModuleInfo(nullptr), KI_STATUS_BAD_ARGUMENT);

  DiagnosticLog::Clear();
  EXPECT_EQ(KiExecute(KI_EXECUTE_SYSTEM_MODULE_INFO), 0u);
  auto info = DiagnosticLog::Numbered(392);
  // Module 1, kiplain and kitagged in install order; a fourth report would mean that kiidle was
  // included.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].status, KI_STATUS_DEBUG);
  EXPECT_EQ(info[0].Text(0), "kisystem");
  EXPECT_EQ(info[0].Nat(1), 1u);
  EXPECT_EQ(info[0].Nat(2), 0x8039303u);
  EXPECT_EQ(info[0].Text(3), "qemb");
  EXPECT_EQ(info[0].Text(4), CtimeText(0x509A825Eu));
  EXPECT_EQ(info[0].Text(5), "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4");
  EXPECT_EQ(info[1].Text(0), "kiplain");
  EXPECT_EQ(info[1].Text(3), "???");
  EXPECT_EQ(info[1].Text(4), "???");
  EXPECT_EQ(info[1].Text(5), "unknown");
  EXPECT_EQ(info[2].Text(3), "tag7");
}

}  // namespace
