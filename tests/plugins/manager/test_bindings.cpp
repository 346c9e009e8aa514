// The plug-ins manager's bytecode bindings through the stand-in machine:
// the 32 names in their registration order, every binding that changes
// what is installed stopping the program with the refusal fault and doing
// nothing, and the finds and readers answering as the host's functions do.
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/plugins_manager.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"

namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestNat;

// Calls the manager's bindings by name on a fake machine and judges them by the faults recorded on
// its guest and by the cell each call answers. The table here is both the expected order and the
// filter that picks the manager's stubs out of all those registered. A system update must run
// before the stubs are looked at. The machine's stubs and guest are static, so a test clears the
// fault list before it counts faults.
const char *const kBound[] = {
    "KiPlugInsCommit", "KiPlugInsTrustedSuppliersClear", "KiPlugInsTrustedSupplierRemove",
    "KiPlugInsGetTrustedSuppliers", "KiPlugInsTrustedSupplierFind", "KiPlugInsTrustedSupplierAdd",
    "KiPlugInDescReferenceGetPlugInDesc", "KiPlugInDescReferenceSetPlugInDesc", "KiPlugInDescReferenceGetNext",
    "KiPlugInDescReferenceSetNext", "KiPlugInDescReferenceRemove", "KiPlugInDescReferenceDestroy",
    "KiPlugInDescReferenceCreate", "KiPlugInDescReferenceAppend", "KiPlugInDescSetPlugInArg",
    "KiPlugInDescGetPlugInArg", "KiPlugInDescGetFileName", "KiPlugInDescGetState", "KiPlugInDescGetPlugIn",
    "KiPlugInsDisablePlugIn", "KiPlugInsEnablePlugIn", "KiPlugInsRestorePlugIn", "KiPlugInsRemovePlugIn",
    "KiPlugInsInstallPlugIn", "KiPlugInsInstallFromFile", "KiPlugInsIsNewPlugIn", "KiPlugInsFindPlugInDesc",
    "KiPlugInsFind", "KiPlugInsLoad", "KiPlugInsListRebuild", "KiPlugInsInitialise", "KiEntryPlugInsManager",
};

class ManagerBindings : public velum_test::WithFakeMachine<velum_test::EngineTest> {
 protected:
  void InstallModules() override {
    velum_test::WithFakeMachine<velum_test::EngineTest>::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryPlugIn), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPlugInsManager), 0u);
  }
  void SetUp() override {
    velum_test::WithFakeMachine<velum_test::EngineTest>::SetUp();
    // The manager declares its elements during a system update, so installing and starting the
    // module is not enough for the tests below.
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  static std::vector<std::string> Mine() {
    std::vector<std::string> names;
    // The stubs are the outer loop, so the result keeps registration order and a name registered
    // twice appears twice. With the loops swapped the names would come out in table order and a
    // wrong registration order would go unnoticed.
    for (const auto &s : FakeMachine::stubs)
      for (const char *b : kBound)
        if (s.first == b) names.push_back(s.first);
    return names;
  }
};

TEST_F(ManagerBindings, TheNamesGoInOnceInOrder) {
  EXPECT_EQ(Mine(), std::vector<std::string>(std::begin(kBound), std::end(kBound)));
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  // The size is enough here: a second registration would give 64 names in place of 32.
  EXPECT_EQ(Mine().size(), std::size(kBound));  // a later update registers nothing again
}

TEST_F(ManagerBindings, ChangesStopTheProgramAndDoNothing) {
  velum_test::FakeGuest &g = FakeMachine::guest;
  const KvGuestAddress acme = g.String("Acme");
  // Each row holds a binding and the argument cells to call it with. Many object arguments are
  // address 0, as the refusal is expected whatever is passed.
  const struct {
    const char *name;
    std::vector<_data> cells;
  } refused[] = {
      {"KiPlugInsInitialise", {}},
      {"KiPlugInsLoad", {}},
      {"KiPlugInsListRebuild", {}},
      {"KiPlugInsCommit", {}},
      {"KiPlugInsTrustedSupplierAdd", {GuestAddress(acme)}},
      {"KiPlugInsTrustedSupplierRemove", {GuestAddress(acme)}},
      {"KiPlugInsTrustedSuppliersClear", {}},
      {"KiPlugInsInstallFromFile", {GuestAddress(g.String("/tmp/x.bundle")), GuestNat(1), GuestAddress(0)}},
      {"KiPlugInsInstallPlugIn", {GuestAddress(0), GuestAddress(0)}},
      {"KiPlugInsRemovePlugIn", {GuestAddress(0), GuestNat(0)}},
      {"KiPlugInsRestorePlugIn", {GuestAddress(0), GuestAddress(0)}},
      {"KiPlugInsEnablePlugIn", {GuestAddress(0), GuestAddress(0)}},
      {"KiPlugInsDisablePlugIn", {GuestAddress(0)}},
      {"KiPlugInDescSetPlugInArg", {GuestAddress(0), GuestAddress(acme), GuestAddress(0), GuestAddress(0)}},
      {"KiPlugInDescReferenceSetNext", {GuestAddress(0), GuestAddress(0)}},
      {"KiPlugInDescReferenceSetPlugInDesc", {GuestAddress(0), GuestAddress(0)}},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    // Faults accumulate on the guest, so without this the second row would already find two and
    // fail the check for exactly one.
    g.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    ASSERT_EQ(g.faults.size(), 1u);
    EXPECT_EQ(g.faults[0].first, KV_GUEST_FAULT_REFUSED);
  }
  EXPECT_EQ(KiPlugInsTrustedSupplierFind("Acme"), 0) << "the refused add added nothing";
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;  // inactive: a start-up that never ran answers 0 and touches no folder
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_ACTIVE, &off), 0u);
  // Once initialise has run, another call in the same engine start answers KI_STATUS_BAD_ARGUMENT,
  // which is what makes a 0 here telling.
  EXPECT_EQ(KiPlugInsInitialise(), 0u) << "nor did the refused start-up run";
}

TEST_F(ManagerBindings, FindsAndReadsAnswerAsTheHostDoes) {
  velum_test::FakeGuest &g = FakeMachine::guest;
  // The supplier is added through the host function because the binding for it is refused; the
  // guest's find must then see the host's list.
  ASSERT_EQ(KiPlugInsTrustedSupplierAdd("Acme"), 0u);
  g.faults.clear();
  EXPECT_EQ(FakeMachine::Call("KiPlugInsTrustedSupplierFind", {GuestAddress(g.String("Acme"))}).value.i32, 1);
  EXPECT_EQ(FakeMachine::Call("KiPlugInsTrustedSupplierFind", {GuestAddress(g.String("Bark"))}).value.i32, 0);
  // The version travels by address, so the 7 is first placed in guest memory. This test installs
  // no Foo, so the plug-in counts as new and the answer is 1.
  const KvGuestAddress version = g.Value(KtNat32{7});
  EXPECT_EQ(FakeMachine::Call("KiPlugInsIsNewPlugIn", {GuestAddress(g.String("Acme")), GuestAddress(g.String("Foo")),
                                                       GuestAddress(version)})
                .value.i32,
            1);
  // A null description reads as state 0 and raises no fault, as the check after it confirms for
  // every call since the list was cleared.
  EXPECT_EQ(FakeMachine::Call("KiPlugInDescGetState", {GuestAddress(0)}).value.n32, 0u);
  EXPECT_TRUE(g.faults.empty());
}

}  // namespace
