// The module's functions as bytecode calls them, through the stand-in
// machine: a call-back set takes from bytecode only the built-in default
// of each call's own id, and the module entry answers values, never its
// life-cycle functions.
#include <gtest/gtest.h>

#include "ki/geomops.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

// Drives the module's functions through a fake bytecode machine, with the geometry, polygon and
// geometric-operations modules installed. Host objects and functions reach the calls as guest
// handles, and a refusal shows both in the returned status and in the guest's fault list. The
// tests then look at the host structure itself to see what a call stored.
class GeopsModules : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_GEOMOPS}), 0u);
  }
};

class GeopsBindings : public WithFakeMachine<GeopsModules> {
 protected:
  FakeGuest &guest = FakeMachine::guest;
  // Wraps a host function in a handle of the function kind, the form in which bytecode can pass
  // it.
  KvGuestAddress Function(void *f) { return guest.handle_of(f, KV_GUEST_KIND_FUNCTION); }
};

TEST_F(GeopsBindings, ACallBackSetTakesOnlyTheDefaultOfItsCallFromBytecode) {
  EXPECT_EQ(FakeMachine::Count("KiMeshingCallBacksSetCall"), 1u);
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  ASSERT_NE(set, nullptr);
  // Emptied first, so that finding the default here later proves the call stored it.
  set->edge_swap = nullptr;
  const KvGuestAddress handle = guest.HandleOf(set);
  const auto call = [&](KtNat32 id, KvGuestAddress f) {
    // Cleared before each call, so the faults seen afterwards belong to that call alone.
    guest.faults.clear();
    return FakeMachine::Call("KiMeshingCallBacksSetCall", {GuestAddress(handle), GuestNat(id), GuestAddress(f)});
  };
  VmResult r = call(KI_MESHING_CALL_EDGE_SWAP, Function(reinterpret_cast<void *>(&KiMeshingEdgeSwap)));
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(set->edge_swap, &KiMeshingEdgeSwap);
  // The state reads 1 for an entry set through the call, and 2 below for one left as it was
  // created.
  EXPECT_EQ(KiMeshingCallBacksCallState(set, KI_MESHING_CALL_EDGE_SWAP), 1);

  const struct {
    const char *what;
    KtNat32 id;
    KvGuestAddress function;
  } refused[] = {
      {"another call's default", KI_MESHING_CALL_EDGE_SWAP, Function(reinterpret_cast<void *>(&KiMeshingTriProperties))},
      {"any other host function", KI_MESHING_CALL_TRI_PROPERTIES, Function(reinterpret_cast<void *>(&KiTriStripGetFlags))},
      {"a guest address", KI_MESHING_CALL_INSERT_BRIDGE, guest.Value(KtNat32(7))},
      {"a forged handle", KI_MESHING_CALL_EDGE_SPLIT, FakeGuest::kHandleBase + 16 * 999},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    r = call(c.id, c.function);
    EXPECT_NE(r.value.n32, 0u);
    // Each refusal gives a failing status and exactly one fault.
    ASSERT_EQ(guest.faults.size(), 1u);
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_REFUSED);
  }
  // The refused calls left the stored edge swap and the untouched default in place.
  EXPECT_EQ(set->edge_swap, &KiMeshingEdgeSwap);
  EXPECT_EQ(set->tri_properties, &KiMeshingTriProperties);
  EXPECT_EQ(KiMeshingCallBacksCallState(set, KI_MESHING_CALL_TRI_PROPERTIES), 2) << "nothing was stored";
  EXPECT_EQ(KiMeshingCallBacksDestroy(set), 0u);
}

TEST_F(GeopsBindings, TheEntryAnswersValuesOnly) {
  const KvGuestAddress cell = guest.Allocate(28);
  VmResult r = FakeMachine::Call("KiEntryGeometryOperators", {GuestNat(KI_QUERY_ID), GuestAddress(cell)});
  EXPECT_EQ(r.value.n32, 0u);
  // Called natively, the entry answers the initialise and control-set queries with function
  // pointers; through the machine these queries are refused.
  for (KtNat32 q : {KI_QUERY_INITIALISE, KI_QUERY_TERMINATE, KI_QUERY_CONTROL_SET, KI_QUERY_CALL_BACK}) {
    r = FakeMachine::Call("KiEntryGeometryOperators", {GuestNat(q), GuestAddress(cell)});
    EXPECT_EQ(r.value.n32, KI_STATUS_REFUSED) << q;
  }
}

}  // namespace
}  // namespace velum_test
