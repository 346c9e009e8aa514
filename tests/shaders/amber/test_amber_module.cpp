// The Amber library's module: its entry's answers and call-back table, the
// per-thread context record through start, copies for render threads and
// terminate (allocation failure included), and its bytecode bindings
// against a stand-in machine and the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/context.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "ki/vm.h"
#include "ki/vm_ids.h"
#include "shaders/amber/module/amber_private.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "support/program_run.h"
#include "system/kit/vm_binding.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_guest.h"

namespace amber_module_test {
namespace {

// A fixture for tests that need the module running but no virtual machine. This override installs
// the Amber entry alone, so vm_bound is still 0 after the start, which the test of the zeroed
// context depends on.
class AmberModuleTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryAmberShaders), 0u); }
};

// The entry is asked directly, without an engine fixture: its answers must not depend on the
// module having been initialised.
TEST(AmberEntry, AnswersItsIdentityAndNothingElse) {
  struct Case {
    KtNat32 query, type;
  };
  // The rows with type 0 are queries this entry has no answer for. They still return status 0, so
  // a caller can tell them apart only by the cleared type.
  const Case cases[] = {{3, KI_TYPE_INT32}, {4, KI_TYPE_NAT32},  {5, KI_TYPE_FUNC},    {6, KI_TYPE_STRING},
                        {9, KI_TYPE_FUNC},  {10, KI_TYPE_FUNC},  {11, KI_TYPE_STRING}, {12, KI_TYPE_FUNC},
                        {13, KI_TYPE_NAT32}, {14, KI_TYPE_STRING}, {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN},
                        {1, 0}, {2, 0}, {7, 0}, {8, 0}, {17, 0}, {21, 0}};
  for (const Case &c : cases) {
    KtData out;
    // The filler makes the type non-zero before the call, so a type of 0 afterwards proves that
    // the entry wrote the cell and did not just leave it alone.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(KiEntryAmberShaders(c.query, &out), 0u) << c.query;
    EXPECT_EQ(out.type, c.type) << c.query;
  }
  const auto answer = [](KtNat32 query) {
    KtData out{};
    KiEntryAmberShaders(query, &out);
    return out;
  };
  const auto text = [&](KtNat32 query) { return std::string(static_cast<const char *>(answer(query).value.ptr)); };
  EXPECT_EQ(answer(3).value.i32, 4);
  EXPECT_EQ(answer(4).value.n32, 75u);
  EXPECT_EQ(answer(5).value.ptr, reinterpret_cast<void *>(&KiInitialiseAmberShaders));
  EXPECT_EQ(text(6), "kishambr");
  // rfind with position 0 is a prefix test: the text after "Built for " differs between builds and
  // is not compared.
  EXPECT_EQ(text(11).rfind("KERO 8.3.9 (release, build 3)   Built for ", 0), 0u);
  EXPECT_EQ(answer(13).value.n32, 0x08039303u);
  EXPECT_EQ(text(14), "qemb");
  EXPECT_EQ(answer(15).value.n32, 0x50AB83E5u);
  EXPECT_EQ(answer(16).value.n32, 1u);
}

TEST_F(AmberModuleTest, CallBacksAnswerTheSevenFunctionsAndRefuseTheRest) {
  struct Case {
    KtNat32 id;
    void *function;
  };
  const Case cases[] = {
      {KI_CALL_BACK_AMBER_SUN_INTENSITY, reinterpret_cast<void *>(&KiSunIntensity)},
      {KI_CALL_BACK_AMBER_SUN_POSITION, reinterpret_cast<void *>(&KiSunPosition)},
      {KI_CALL_BACK_AMBER_SKY_TYPE_SET_DEFAULT, reinterpret_cast<void *>(&KiSkyTypeSetDefault)},
      {KI_CALL_BACK_AMBER_SKY_TYPE_GET_ARG, reinterpret_cast<void *>(&KiSkyTypeGetArg)},
      {KI_CALL_BACK_AMBER_SKY_TYPE_SET_ARG, reinterpret_cast<void *>(&KiSkyTypeSetArg)},
      {KI_CALL_BACK_AMBER_SKY_TYPE_DESTROY, reinterpret_cast<void *>(&KiSkyTypeDestroy)},
      {KI_CALL_BACK_AMBER_SKY_TYPE_CREATE, reinterpret_cast<void *>(&KiSkyTypeCreate)},
  };
  // This goes through the engine's own look-up, so it also shows that the module's call-back is
  // reachable once installed. The refusals below call the function directly, to see its status and
  // what it does to the cell.
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;

  KtData lookup{};
  ASSERT_EQ(KiEntryAmberShaders(12, &lookup), 0u);
  const auto call_back = reinterpret_cast<KtCallBackFunc>(lookup.value.ptr);
  KtData out;
  std::memset(&out, 0x5A, sizeof out);
  // The refused ids 0x4B0407 and 0x4B03FF enclose exactly seven values, 0x4B0400 to 0x4B0406, one
  // for each function. An unknown id also clears the cell, so the filler must be gone.
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x4B0407u, &out), KI_STATUS_BAD_ARGUMENT) << "just past the table";
  EXPECT_EQ(out.type, 0u);
  EXPECT_EQ(out.value.ptr, nullptr);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x4B03FFu, &out), KI_STATUS_BAD_ARGUMENT);
  // The refused look-ups have changed the cell, so it is filled again. An unsupported first
  // argument differs from an unknown id: it must leave all the bytes as they were.
  std::memset(&out, 0x5A, sizeof out);
  const KtData before = out;
  EXPECT_EQ(call_back(1, KI_CALL_BACK_AMBER_SUN_INTENSITY, &out), KI_STATUS_BAD_ARGUMENT) << "a first argument";
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "the output untouched";
}

TEST_F(AmberModuleTest, TheContextIsZeroAndGoesAtTerminate) {
  const KtAmberShadersContext *c = kv_ab_vars();
  ASSERT_NE(c, nullptr);
  // The comparison is by bytes over the whole record, so a field added with a start value other
  // than zero fails here.
  const std::vector<uint8_t> zero(sizeof *c, 0);
  const auto *bytes = reinterpret_cast<const uint8_t *>(c);
  EXPECT_TRUE(std::equal(zero.begin(), zero.end(), bytes)) << "every word zero";
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(kv_ab_vars(), nullptr);
  for (int cycle = 0; cycle < 3; ++cycle) {  // start and stop again, the fixture's last start kept
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryAmberShaders), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_NE(kv_ab_vars(), nullptr) << cycle;
    // Cycles 0 and 1 stop the engine again, while cycle 2 leaves it running, so that the fixture's
    // teardown has a started engine to end.
    if (cycle < 2) {
      ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
    }
  }
}

// A render thread's copy: its own record, word for word the main one's.
struct Worker {
  // Each thread writes to its own Worker and the test reads it only after joining that thread, so
  // no lock is needed. The main pointer is the one input; the other fields are results.
  const KtAmberShadersContext *main = nullptr;
  // The statuses start at 1 and the flags at false, so a step the thread never reached counts as
  // failed.
  KtStatus copy = 1, bind = 1, destroy = 1;
  bool own = false, same_words = false;
  KtNat32 bound = 0;
};
// The copy has to come first, since kv_ab_vars answers for the calling thread. Without a record
// the middle block is skipped and its results keep their failing start values; the destroy runs
// either way.
void *RunWorker(void *argument) {  // a thread of the engine's: known to its contexts
  auto *w = static_cast<Worker *>(argument);
  w->copy = KiContextCopy();
  if (const KtAmberShadersContext *c = kv_ab_vars()) {
    w->own = c != w->main;
    // Compared before the binding call, which could write to the record. The main thread must
    // leave its own record alone until the join, or the two would differ for no fault of the copy.
    w->same_words = std::memcmp(c, w->main, sizeof *c) == 0;
    w->bound = c->vm_bound;
    w->bind = kv_ab_register_vm_stubs();  // bound already: nothing done
  }
  w->destroy = KiContextDestroy();
  return nullptr;
}

TEST_F(AmberModuleTest, EachRenderThreadWorksOnItsOwnCopy) {
  KtAmberShadersContext *c = kv_ab_vars();
  ASSERT_NE(c, nullptr);
  // Values other than zero are needed here: a fresh zeroed record would otherwise look the same as
  // a true copy. The vm_bound of 1 also has to reach the workers, whose binding call then has
  // nothing to do.
  c->decal_alpha = 0.25f, c->reflectance_depth = 3, c->vm_bound = 1;
  // A fixed array, because the threads hold pointers to its elements, which must not move before
  // the joins.
  Worker workers[4];
  std::vector<KtThread> threads;
  for (Worker &w : workers) {
    w.main = c;
    threads.push_back(KiThreadCreate(RunWorker, &w, nullptr));
  }
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  for (const Worker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_TRUE(w.own);
    EXPECT_TRUE(w.same_words);
    EXPECT_EQ(w.bound, 1u);
    EXPECT_EQ(w.bind, 0u);
    EXPECT_EQ(w.destroy, 0u);
  }
  // No machine was ever bound, so the flag goes back to its true value before the fixture shuts
  // the engine down.
  c->vm_bound = 0;
}

// The Amber module is not installed here. Its initialise function is called by hand, so that the
// sweep refuses the module's own allocations and not those of the engine's start.
TEST(AmberModuleMemory, StartAndRenderThreadCopiesSurviveEveryAllocationFailure) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    if (run.Armed([] { return KiInitialiseAmberShaders(); }) == KI_STATUS_OK) {
      EXPECT_NE(kv_ab_vars(), nullptr);
      // Query 9 gives the terminate function. Calling it by hand after a successful start removes
      // the record, so the next round begins without one.
      KtData terminate{};
      KiEntryAmberShaders(9, &terminate);
      EXPECT_EQ(reinterpret_cast<KtModuleFunc>(terminate.value.ptr)(), 0u);
    } else {
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
      EXPECT_EQ(kv_ab_vars(), nullptr) << "nothing registered";
    }
  });
  // Without this check a sweep that met no allocation would pass without having tested a failure.
  EXPECT_GE(points, 1u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

TEST_F(AmberModuleTest, ARenderThreadWithoutMemoryForItsCopyFails) {
  // The thread's start, its copies and their ends, each allocation refused in turn.
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    Worker w;
    w.main = kv_ab_vars();
    // If the thread cannot be created, the Worker keeps its copy status of 1 and the check below
    // is passed over. Otherwise the two statuses are joined by OR, so a failure of either the copy
    // or the destroy is reported.
    run.Armed([&] {
      KtThread t = KiThreadCreate(RunWorker, &w, nullptr);
      if (!t) return KI_STATUS_NO_MEMORY;
      KtStatus out = 0;
      KiThreadJoin(t, &out);
      return w.copy | w.destroy;
    });
    // A copy that reports success must be complete, whichever allocation was refused; a
    // half-filled record with status 0 would fail here.
    if (w.copy == KI_STATUS_OK) {
      EXPECT_TRUE(w.own && w.same_words);
    }
  });
  EXPECT_GE(points, 2u);
}

// ---- bytecode ----

// A stand-in machine that records what is registered.
struct StandIn {
  // Register is a plain function pointer with no argument for an object, so the list has to be
  // static. It therefore outlives a test and must be cleared before each start.
  static inline std::vector<std::string> registered;
  static KtStatus Register(const char *name, KvVmStub) {
    registered.emplace_back(name);
    return 0;
  }
  // Only the request for the registering function is answered, which is how modules reach the
  // machine to bind their names. It hands out Register, which notes the name and drops the stub.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || id != KI_CALL_BACK_VM_REGISTER_STUB) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = reinterpret_cast<void *>(&Register);
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_VM, .name = "standin", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

class AmberBindingTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // Cleared before the start, because the names are bound while the engine starts.
    StandIn::registered.clear();
    ASSERT_EQ(KiInstallModule(StandIn::Entry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryAmberShaders), 0u);
  }
};

TEST_F(AmberBindingTest, NineNamesInTheirOrderOnceAcrossUpdates) {
  const std::vector<std::string> names = {"KiSunIntensity",      "KiSunPosition",          "KiSkyTypeSetDefault",
                                          "KiSkyTypeGetArg",     "KiSkyTypeSetArg",        "KiSkyTypeDestroy",
                                          "KiSkyTypeCreate",     "KiInitialiseAmberShaders", "KiEntryAmberShaders"};
  // The filter keeps the order and any repeats, so comparing with the full list checks the
  // sequence and that each name came once.
  const auto ours = [&] {  // the system module binds its own names too
    std::vector<std::string> seen;
    for (const std::string &n : StandIn::registered)
      if (std::find(names.begin(), names.end(), n) != names.end()) seen.push_back(n);
    return seen;
  };
  EXPECT_EQ(ours(), names) << "bound by the start's update";
  EXPECT_EQ(kv_ab_vars()->vm_bound, 1u);
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(ours().size(), names.size()) << "a second update binds nothing";
}

// A missing machine is no error: the binding call returns 0, but vm_bound stays 0 and so does not
// claim a binding that never took place.
TEST(AmberBindingWithoutMachine, NothingBoundAndTheFlagStaysClear) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryAmberShaders), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(kv_ab_register_vm_stubs(), 0u);
  EXPECT_EQ(kv_ab_vars()->vm_bound, 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// The real machine: programs calling the bound names get what the native
// calls answer, bit for bit.
class AmberBytecodeTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_VM, KI_MODULE_AMBER}), 0u); }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    // The recorder is made after the engine is up and dropped before it goes down, so it lives
    // wholly within the engine's run.
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
  }
  void TearDown() override {
    recorder_.reset();
    velum_test::EngineTest::TearDown();
  }
  // Runs "f" of a program of these imports; its 32-bit answer.
  KtNat32 Run(std::vector<std::string> imports, const std::string &code, KtStatus expected = 0) {
    // The list of seen messages is shared between runs. Clearing it lets Fault report on the
    // latest program alone.
    velum_test::DiagnosticRecorder::Seen().clear();
    velum_test::OwnedProgram p = velum_test::OneFunctionProgram(std::move(imports), code, KI_TYPE_NAT32);
    EXPECT_TRUE(p) << code;
    if (!p) return 0;
    KtData r{};
    EXPECT_EQ(velum_test::RunProgram(p.get(), &r), expected) << code;
    // The cell starts zeroed, so a program stopped before its return normally reads as 0; callers
    // expecting a failure use the status and Fault instead.
    return r.value.n32;
  }
  // Gives the fault number only when exactly one refusal was recorded. None, or more than one,
  // gives 0, which then fails the comparison with the expected fault.
  KtNat32 Fault() {
    const auto refused = recorder_->With(velum_test::kBindingRefused);
    return refused.size() == 1 ? refused[0].Nat(0) : 0;
  }
  // Programs return 32-bit integers, so floats are compared by their bit patterns, with no
  // tolerance: 1.0f, for example, becomes 0x3F800000.
  static KtNat32 Bits(KtFloat f) {
    KtNat32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
};

TEST_F(AmberBytecodeTest, ProgramsGetTheNativeAnswers) {
  KtFloat altitude = 0, azimuth = 0;
  ASSERT_EQ(KiSunPosition(39.742476, -105.1786, nullptr, &altitude, &azimuth), 0u);
  // The 8 bytes of locals hold the altitude at offset 0 and the azimuth at 4. The call's status is
  // popped, then the four bytes at the chosen offset are returned, so each output takes a run of
  // its own.
  const std::string position =
      "localloc 8\nprep_ncall\npushnarg_d 39.742476\npushnarg_d -105.1786\npushnarg_u4 0\n"
      "ldlocal 0\npushnarg_sp\nldlocal 4\npushnarg_sp\nncall 0\npop\nldlocal %\nldi_u4\nret 1";
  // Takes the template by copy and fills in its one % sign, leaving the original for the next
  // offset.
  auto at = [](std::string code, const char *offset) { return code.replace(code.find('%'), 1, offset); };
  EXPECT_EQ(Run({"KiSunPosition"}, at(position, "0")), Bits(altitude));
  EXPECT_EQ(Run({"KiSunPosition"}, at(position, "4")), Bits(azimuth));

  // A sky type made, read (argument 4, the pressure, as a cell) and destroyed.
  const std::string sky =
      "localloc 32\nprep_ncall\nncall 0\ndup\nprep_ncall\npushnarg_sp\npushnarg_u4 4\nldlocal 0\npushnarg_sp\n"
      "ncall 1\npop\nprep_ncall\npushnarg_sp\nncall 2\nldlocal %\nldi_u4\nret 1";
  // The order matters: ncall 0, 1 and 2 are positions in this list. The program duplicates the
  // handle because the read uses up one and the destroy the other.
  const std::vector<std::string> sky_imports = {"KiSkyTypeCreate", "KiSkyTypeGetArg", "KiSkyTypeDestroy"};
  // In the program's memory the cell has its type at offset 0 and its value at offset 4.
  EXPECT_EQ(Run(sky_imports, at(sky, "0")), KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(Run(sky_imports, at(sky, "4")), Bits(1013.0f));

  // The intensity at the zenith under the program's own default sky.
  KtFloat lux = 0, rgb[3];
  ASSERT_EQ(KiSunIntensity(90, nullptr, nullptr, KI_AMBER_UNITS_LUX, &lux, rgb), 0u);
  const std::string intensity =
      "localloc 16\nprep_ncall\npushnarg_d 90\npushnarg_u4 0\npushnarg_u4 0\npushnarg_u4 5\nldlocal 0\n"
      "pushnarg_sp\nldlocal 4\npushnarg_sp\nncall 0\npop\nldlocal %\nldi_u4\nret 1";
  // The lux value lies at offset 0 and the three colour floats follow from offset 4, so offset 12
  // is rgb[2] and offset 8 is rgb[1].
  EXPECT_EQ(Run({"KiSunIntensity"}, at(intensity, "0")), Bits(lux));
  EXPECT_EQ(Run({"KiSunIntensity"}, at(intensity, "12")), Bits(rgb[2]));
  EXPECT_EQ(Run({"KiSunIntensity"}, at(intensity, "8")), Bits(rgb[1]));

  // A sky type set back to its defaults, and the entry's values.
  EXPECT_EQ(Run({"KiSkyTypeCreate", "KiSkyTypeSetDefault", "KiSkyTypeDestroy"},
                "prep_ncall\nncall 0\ndup\nprep_ncall\npushnarg_sp\nncall 1\nswap\nprep_ncall\npushnarg_sp\n"
                "ncall 2\nret 1"),
            0u);
  const std::string entry = "localloc 32\nprep_ncall\npushnarg_u4 %\nldlocal 0\npushnarg_sp\nncall 0\npop\n"
                            "ldlocal 4\nldi_u4\nret 1";
  EXPECT_EQ(Run({"KiEntryAmberShaders"}, at(entry, "4")), 75u);
  // A function query gives a null cell: bytecode never holds the life cycle.
  EXPECT_EQ(Run({"KiEntryAmberShaders"}, "localloc 32\nprep_ncall\npushnarg_u4 5\nldlocal 0\npushnarg_sp\n"
                                         "ncall 0\npop\nldlocal 0\nldi_u4\nret 1"),
            0u);
}

// Had the destroy pushed a result, ret 1 would return that instead of 77. Programs must therefore
// not pop after this call, unlike after those that return a status.
TEST_F(AmberBytecodeTest, DestroyGivesNoResult) {
  // The marker under the call stays the top of the stack.
  EXPECT_EQ(Run({"KiSkyTypeCreate", "KiSkyTypeDestroy"},
                "ldc_i4 77\nprep_ncall\nncall 0\nprep_ncall\npushnarg_sp\nncall 1\nret 1"),
            77u);
}

TEST_F(AmberBytecodeTest, RefusalsStopTheProgram) {
  struct Case {
    const char *import, *code;
    KvGuestFault fault;
  };
  // One case for each kind of refusal: a name that is bound but may not be called, a number no
  // create call returned used as a handle, and output addresses that are not the program's own
  // locals.
  const Case cases[] = {
      {"KiInitialiseAmberShaders", "prep_ncall\nncall 0\nret 1", KV_GUEST_FAULT_REFUSED},
      {"KiSkyTypeSetDefault", "prep_ncall\npushnarg_u4 4660\nncall 0\nret 1", KV_GUEST_FAULT_HANDLE},
      {"KiSunPosition",
       "prep_ncall\npushnarg_d 10\npushnarg_d 10\npushnarg_u4 0\npushnarg_u4 64\npushnarg_u4 64\nncall 0\nret 1",
       KV_GUEST_FAULT_ACCESS},
  };
  for (const Case &c : cases) {
    Run({c.import}, c.code, KI_STATUS_VM_FAILED);
    // Has to follow its run directly, as the next Run clears the recorded messages.
    EXPECT_EQ(Fault(), KtNat32(c.fault)) << c.import;
  }
  EXPECT_NE(kv_ab_vars(), nullptr) << "the module still stands";
}

}  // namespace
}  // namespace amber_module_test
