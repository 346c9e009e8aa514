// The filter module's functions as bytecode calls them, through a stand-in
// machine: every name registered once; generators and reconstructors made
// only from this module's own kinds; the pixel loop and filter creation,
// which take host functions and records, bound but refused; the entry
// answering value queries only.
#include <gtest/gtest.h>

#include "ki/filter.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

class FilterEngine : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryFilter), 0u); }
};

class FilterBindingsTest : public WithFakeMachine<FilterEngine> {
 protected:
  FakeGuest &guest = FakeMachine::guest;
  // A host function as bytecode holds it, as a parameter of the kind-function type.
  template <class Kind = KtPulseKindFunc>
  KvGuestAddress Function(const void *f) { return guest.handle_of(f, kv_guest_kind<Kind>()); }
};

TEST_F(FilterBindingsTest, EveryFunctionIsRegisteredOnce) {
  ASSERT_EQ(KiSystemUpdate(), 0u);  // a second update registers nothing again
  for (const char *name :
       {"KiEntryFilter", "KiFilterShaderGetData", "KiMaterialGetFilter", "KiMaterialSetFilter", "KiFilterGet",
        "KiFilterSet", "KiFilterExecute", "KiFilterDestroy", "KiFilterCreate", "KiPulseMapTexture",
        "KiPulseMapWorld", "KiPulseMapScreen", "KiPulseAdaptiveRect", "KiPulseLatticeRect", "KiPulseGeneratorGetArg",
        "KiPulseGeneratorSetArg", "KiPulseGeneratorPreSample", "KiPulseGeneratorFeedback", "KiPulseGeneratorFinished",
        "KiPulseGeneratorNext", "KiPulseGeneratorReset", "KiPulseGeneratorDestroy", "KiPulseGeneratorCreate",
        "KiReconstructorGaussian", "KiReconstructorTriangle", "KiReconstructorBox", "KiReconstructorValue",
        "KiReconstructorAccumulate", "KiReconstructorReset", "KiReconstructorDestroy", "KiReconstructorCreate"})
    EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
  EXPECT_EQ(FakeMachine::Count("KiPixelPolygonGet"), 0u) << "the shading core's";
}

TEST_F(FilterBindingsTest, CreationTakesOnlyTheModulesOwnKinds) {
  const VmResult made =
      FakeMachine::Call("KiPulseGeneratorCreate", {GuestAddress(Function(reinterpret_cast<void *>(&KiPulseLatticeRect)))});
  for (auto &f : guest.faults) ADD_FAILURE() << f.first << " " << f.second;
  KtPulseGenerator *g = guest.ObjectOf<KtPulseGenerator>(made.value.address);
  ASSERT_NE(g, nullptr) << "a generator goes out as a handle";
  const VmResult recon = FakeMachine::Call("KiReconstructorCreate",
                                           {GuestAddress(Function<KtReconstructorKindFunc>(reinterpret_cast<void *>(&KiReconstructorBox)))});
  EXPECT_NE(guest.ObjectOf<KtReconstructor>(recon.value.address), nullptr);

  struct Case {
    const char *name;
    std::vector<_data> cells;
  };
  const KvGuestAddress cell = guest.Cell();
  const Case cases[] = {
      // a host function that is no kind, a kind of the other sort, a guest address, a forged handle
      {"KiPulseGeneratorCreate", {GuestAddress(Function(reinterpret_cast<void *>(&KiFilterDestroy)))}},
      {"KiPulseGeneratorCreate", {GuestAddress(Function(reinterpret_cast<void *>(&KiReconstructorBox)))}},
      {"KiReconstructorCreate", {GuestAddress(Function(reinterpret_cast<void *>(&KiPulseAdaptiveRect)))}},
      {"KiReconstructorCreate", {GuestAddress(cell)}},
      {"KiPulseGeneratorCreate", {GuestAddress(FakeGuest::kHandleBase + 16 * 999)}},
      // host functions and records
      {"KiFilterExecute", {GuestAddress(0), GuestAddress(0), GuestAddress(0), GuestAddress(0), GuestAddress(0),
                           GuestAddress(0)}},
      {"KiFilterCreate", {GuestAddress(made.value.address), GuestAddress(recon.value.address)}},
  };
  for (const Case &c : cases) {
    guest.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    ASSERT_EQ(guest.faults.size(), 1u) << c.name;
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_REFUSED) << c.name;
  }
  // The entry hands out no function.
  EXPECT_EQ(FakeMachine::Call("KiEntryFilter", {GuestNat(KI_QUERY_INITIALISE), GuestAddress(cell)}).value.n32,
            KI_STATUS_REFUSED);
  EXPECT_EQ(guest.CellAt(cell).type, KtNat32(KI_TYPE_NULL));
  guest.faults.clear();
  FakeMachine::Call("KiEntryFilter", {GuestNat(KI_QUERY_ID), GuestAddress(cell)});
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(guest.CellAt(cell).value.n32, 98u);
  EXPECT_EQ(FakeMachine::Call("KiPulseGeneratorDestroy", {GuestAddress(made.value.address)}).value.n32, 0u);
  FakeMachine::Call("KiReconstructorDestroy", {GuestAddress(recon.value.address)});
}

}  // namespace
}  // namespace velum_test
