// The pipes module's functions as bytecode calls them, through the
// stand-in machine: registered once the machine is there, a pipe made from
// a mesh handle, a forged handle stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ki/ids.h"
#include "ki/pipe.h"
#include "ki/poly.h"
#include "support/engine_fixture.h"
#include "support/late_machine.h"
#include "support/shape_binding_names.h"

namespace velum_test {
namespace {

// Kept in ascending order, because the first test sorts only the bound names before comparing the
// two lists; a new entry has to go in at its sorted place.
const std::vector<std::string> kNames = {"KiEntryPipe", "KiPrimitiveCreatePipeFromMesh"};

class PipeModules : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_PIPE}), 0u);
  }
};
using PipeRegistration = WithLateMachine<PipeModules>;

TEST_F(PipeRegistration, TheListIsTheInterfaceAndIsRegisteredOnceTheMachineIsThere) {
  std::vector<std::string> listed = BoundNames(PipesBindingNames()), written = kNames;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, written);
  ExpectRegistrationLife(kNames);
}

TEST_F(PipeRegistration, APipeIsMadeFromAMeshHandleAndAForgedOneStops) {
  ExpectRegisteredOnce(kNames);
  FakeGuest &guest = FakeMachine::guest;
  const KtFloat points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // One face of four corners, whose indices 0 to 3 pick the rows of points in order.
  const KtNat32 id = KI_PROP_VERT_WORLD, corners = 4, indices[4] = {0, 1, 2, 3};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&points[0][0]);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  const VmResult made = FakeMachine::Call("KiPrimitiveCreatePipeFromMesh", {GuestAddress(guest.HandleOf(mesh))});
  // The call returns a guest address, which has to be turned back into the engine's pointer before
  // the pipe can be checked or destroyed.
  KtPrim pipe = guest.ObjectOf<std::remove_pointer_t<KtPrim>>(made.value.address);
  EXPECT_NE(pipe, nullptr) << "the pipe goes out as a handle";
  EXPECT_TRUE(guest.faults.empty());

  // Four past the mesh's real handle: the call must return address 0 and record a handle fault.
  const VmResult forged = FakeMachine::Call("KiPrimitiveCreatePipeFromMesh", {GuestAddress(guest.HandleOf(mesh) + 4)});
  EXPECT_EQ(forged.value.address, 0u);
  // The list was empty after the good call, so the single entry comes from the forged one;
  // asserted because the next line reads element 0.
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
  // The check above does not end the test on a null pipe, hence the guard.
  if (pipe) KiPrimitiveDestroy(pipe);
  KiPrimitiveDestroy(mesh);
}

}  // namespace
}  // namespace velum_test
