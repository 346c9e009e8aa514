// The module's functions as bytecode calls them, through a stand-in
// machine: every name registered once, and intersection lists reached only
// as handles of their own kind, relinked ring to ring and freed with the
// handles of what they held.
#include <gtest/gtest.h>

#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/select.h"
#include "support/engine_fixture.h"
#include "support/triangle_soup.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

// Calls the selection module's functions by name through FakeMachine and checks what comes back:
// result cells, values written to guest memory, and the list of faults. SelectModules installs
// geometry, polygons and selection, and WithFakeMachine wraps it for the tests. Make hands out the
// guest address of a new object, which later calls take as an argument. A call given a bad handle
// shows up as an entry in guest.faults, so the tests look there as well as at the results.
class SelectModules : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometrySelection), 0u);
  }
};

class SelectBindingsTest : public WithFakeMachine<SelectModules> {
 protected:
  // A short name for the one guest that FakeMachine holds; its faults pile up over the calls of a
  // test until they are cleared.
  FakeGuest &guest = FakeMachine::guest;
  static KvGuestAddress Make(const char *name, std::vector<_data> cells) {
    return FakeMachine::Make(name, std::move(cells));
  }
};

TEST_F(SelectBindingsTest, EveryNameIsRegisteredOnce) {
  for (const char *name :
       {"KiIntersectionPickRay", "KiIntersectionSetData", "KiIntersectionGetData", "KiIntersectionDestroy",
        "KiIntersectionCreate", "KiIntersectionReferenceRemove", "KiIntersectionReferenceDestroy",
        "KiIntersectionReferenceCreate", "KiIntersectionReferenceAppend", "KiPrimitivePick", "KiEntryGeometrySelection",
        "KiIntersectionReferenceGetIntersection", "KiIntersectionReferenceSetIntersection",
        "KiIntersectionReferenceGetNext", "KiIntersectionReferenceSetNext"})
    EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
  EXPECT_EQ(FakeMachine::Count("KiIntersectionProcess"), 0u);  // it takes host call-backs
  EXPECT_EQ(FakeMachine::Count("KvPrimitivePickInRegion"), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiIntersectionCreate"), 1u) << "a second update registers nothing";
}

// Two one-node lists joined by SetNext, read back, split again; the
// records' handles die with the list that destroys them.
TEST_F(SelectBindingsTest, NodesRelinkRingToRingAndDieWithTheirList) {
  const KvGuestAddress a = Make("KiIntersectionCreate", {}), b = Make("KiIntersectionCreate", {});
  const KvGuestAddress na = Make("KiIntersectionReferenceCreate", {GuestAddress(a)});
  const KvGuestAddress nb = Make("KiIntersectionReferenceCreate", {GuestAddress(b)});
  // Though the node is a _gref underneath, a lookup by that plain type must miss, which keeps
  // intersection nodes apart from other generic references.
  EXPECT_EQ(guest.ObjectOf<_gref>(na), nullptr) << "a node is no plain generic reference";
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(na)}).value.address, a);
  const VmResult set = FakeMachine::Call("KiIntersectionReferenceSetNext", {GuestAddress(na), GuestAddress(nb)});
  EXPECT_EQ(set.flag, KV_VM_RESULT_NONE);
  // The nodes are compared by the records they hold, not by their own addresses. Going from na to
  // next to back must give a, b, a, which shows that two rings of one became a single ring of two.
  const KvGuestAddress next = FakeMachine::Call("KiIntersectionReferenceGetNext", {GuestAddress(na)}).value.address;
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(next)}).value.address, b);
  const KvGuestAddress back = FakeMachine::Call("KiIntersectionReferenceGetNext", {GuestAddress(next)}).value.address;
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(back)}).value.address, a)
      << "one ring of two";
  EXPECT_TRUE(guest.faults.empty());

  // Only na is named, and the 1 asks for the records as well. The handle of b is tried next
  // because b hangs on the other node, so its end shows that the whole ring went.
  FakeMachine::Call("KiIntersectionReferenceDestroy", {GuestAddress(na), GuestNat(1)});
  EXPECT_TRUE(guest.faults.empty());
  FakeMachine::Call("KiIntersectionGetData", {GuestAddress(b), GuestNat(0), GuestAddress(guest.Cell())});
  ASSERT_EQ(guest.faults.size(), 1u) << "the record went with the list";
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
}

// A pick from bytecode: origin and direction read whole from guest memory,
// the list handed back as a handle the accessors take, its record's
// distance read through it.
TEST_F(SelectBindingsTest, APickRaysListIsWalkedThroughItsHandle) {
  const Soup square{{{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}, {0, 1, 2, 0, 2, 3}};
  KtPrimRef scene = KiPrimitiveReferenceCreate(MeshOf(square, true));
  ASSERT_EQ(KiPrimitiveListSet(scene), 0u);
  // The ray goes down from z = 4 to the square at z = 1, which gives the distance 3, exact in
  // single precision. It meets the diagonal shared by both triangles, but only the first record is
  // read, so the number of records does not matter.
  const KtDouble o[3] = {0.5, 0.5, 4}, d[3] = {0, 0, -1};
  const KvGuestAddress go = guest.Allocate(sizeof o, o), gd = guest.Allocate(sizeof d, d);
  // The slot starts at 0, so another value after the call shows that a handle was written.
  const KvGuestAddress out = guest.Value(KtNat32(0));
  ASSERT_EQ(FakeMachine::Call("KiIntersectionPickRay", {GuestAddress(go), GuestAddress(gd), GuestAddress(0), GuestAddress(out)})
                .value.n32,
            0u);
  ASSERT_TRUE(guest.faults.empty());
  const KvGuestAddress list = *guest.At<KtNat32>(out);
  ASSERT_NE(list, 0u);
  const KvGuestAddress record = FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(list)}).value.address;
  const KvGuestAddress cell = guest.Cell();
  ASSERT_EQ(FakeMachine::Call("KiIntersectionGetData", {GuestAddress(record), GuestNat(KI_INTERSECTION_DISTANCE), GuestAddress(cell)})
                .value.n32,
            0u);
  EXPECT_EQ(guest.CellAt(cell).value.f[0], 3.0f);
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceDestroy", {GuestAddress(list), GuestNat(1)}).value.n32, 0u);
  // The engine lets go of the scene before its node is destroyed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 1);
}

// Each call stops with a fault before any node is touched.
TEST_F(SelectBindingsTest, ForgedAndForeignHandlesStop) {
  const KvGuestAddress a = Make("KiIntersectionCreate", {});
  const KvGuestAddress na = Make("KiIntersectionReferenceCreate", {GuestAddress(a)});
  KtPrim prim = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(prim, nullptr);
  const KvGuestAddress pref = Make("KiPrimitiveReferenceCreate", {GuestAddress(guest.HandleOf(prim))});
  const KvGuestAddress arena = guest.Value(KtNat32(0));  // guest memory shaped as a node
  // The wrong handles stand in the place of the node, the next node or the record. na and pref
  // themselves are live and must stay so, as both are used after the loop.
  struct Case {
    const char *what, *name;
    std::vector<_data> cells;
  } cases[] = {
      {"a forged node", "KiIntersectionReferenceSetNext", {GuestAddress(FakeGuest::kHandleBase + 0x7FF0), GuestAddress(na)}},
      {"guest memory as a next node", "KiIntersectionReferenceSetNext", {GuestAddress(na), GuestAddress(arena)}},
      {"a primitive reference as a node", "KiIntersectionReferenceSetNext", {GuestAddress(na), GuestAddress(pref)}},
      {"a primitive reference read as a node", "KiIntersectionReferenceGetIntersection", {GuestAddress(pref)}},
      {"a primitive as a record", "KiIntersectionReferenceSetIntersection", {GuestAddress(na), GuestAddress(guest.HandleOf(prim))}},
      {"a primitive reference destroyed as a list", "KiIntersectionReferenceDestroy", {GuestAddress(pref), GuestNat(1)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that a count of one shows a single fault from this call and none
    // carried over.
    guest.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    ASSERT_EQ(guest.faults.size(), 1u);
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
  }
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(na)}).value.address, a) << "untouched";
  // A node alone is its own next, so finding a through it shows that no refused SetNext changed
  // the link.
  const KvGuestAddress self = FakeMachine::Call("KiIntersectionReferenceGetNext", {GuestAddress(na)}).value.address;
  EXPECT_EQ(FakeMachine::Call("KiIntersectionReferenceGetIntersection", {GuestAddress(self)}).value.address, a);
  FakeMachine::Call("KiIntersectionReferenceDestroy", {GuestAddress(na), GuestNat(1)});
  // pref goes through the function of its own kind, after the intersection list's function refused
  // it above.
  FakeMachine::Call("KiPrimitiveReferenceDestroy", {GuestAddress(pref), GuestNat(1)});
}

}  // namespace
}  // namespace velum_test
