// The trees module's functions as bytecode calls them, through the
// stand-in machine: registered once the machine is there, the renderer's
// tone swaps never, and the type list read through guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ki/ids.h"
#include "ki/simple_tree.h"
#include "support/engine_fixture.h"
#include "support/late_machine.h"
#include "support/shape_binding_names.h"

namespace velum_test {
namespace {

// In alphabetical order, because the registration test sorts the module's own list and then
// compares it with this one as it stands.
const std::vector<std::string> kNames = {"KiEntryTree", "KiPrimitiveCreateSimpleTree", "KiSimpleTreeAdd",
                                         "KiSimpleTreeGetTypes"};

class TreeModules : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_SIMPLE_TREE}), 0u);
  }
};
using TreeRegistration = WithLateMachine<TreeModules>;

TEST_F(TreeRegistration, TheListIsTheInterfaceAndIsRegisteredOnceTheMachineIsThere) {
  std::vector<std::string> listed = BoundNames(TreesBindingNames()), written = kNames;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, written);
  ExpectRegistrationLife(kNames);
  EXPECT_EQ(RegisteredOtherThan({"KvSimpleTreePreTone", "KvSimpleTreePostTone"}, 0), "");
}

TEST_F(TreeRegistration, TheTypeCountComesBackThroughGuestMemory) {
  ExpectRegisteredOnce(kNames);
  FakeGuest &guest = FakeMachine::guest;
  // At least one type has to be there before the list is asked for, as the test reads the first
  // name further down.
  ASSERT_EQ(FakeMachine::Call("KiSimpleTreeAdd", {GuestAddress(guest.String("oak")), GuestAddress(guest.String("oak.kvi"))})
                .value.n32,
            0u);
  // Two cells of four bytes in guest memory: one takes the 32-bit count, the other a 32-bit guest
  // address.
  const KvGuestAddress count = guest.Allocate(4), names = guest.Allocate(4);
  EXPECT_EQ(FakeMachine::Call("KiSimpleTreeGetTypes", {GuestAddress(count), GuestAddress(names)}).value.n32, 0u);
  unsigned native = 0;
  const char **native_names = nullptr;
  // The same question asked natively gives the expected count, so the test does not depend on how
  // many types are registered.
  ASSERT_EQ(KiSimpleTreeGetTypes(&native, &native_names), 0u);
  ASSERT_GT(native, 0u);
  EXPECT_EQ(*guest.At<KtNat32>(count), native);
  EXPECT_STREQ(native_names[0], "oak") << "newest first";
  EXPECT_NE(*guest.At<KvGuestAddress>(names), 0u);
  EXPECT_EQ(guest.Host(*guest.At<KvGuestAddress>(names)), nullptr) << "the host's array of names is a handle";
  EXPECT_TRUE(guest.faults.empty());

  // A position of three floats whose last two are not there: stopped.
  const KvGuestAddress end = FakeGuest::kArenaBase + FakeGuest::kArenaSize - sizeof(KtFloat);
  // The position starts at the arena's last float: x fits in the final four bytes, while y and z,
  // at offsets 4 and 8, lie past its end.
  const VmResult r = FakeMachine::Call("KiPrimitiveCreateSimpleTree", {GuestAddress(guest.String("oak")), GuestDouble(1),
                                                                      GuestDouble(0), GuestAddress(end), GuestFloat(1)});
  // The call gives back a null primitive. The fault list was empty just before, so its one entry
  // belongs to this call.
  EXPECT_EQ(r.value.address, 0u);
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_ACCESS);
}

}  // namespace
}  // namespace velum_test
