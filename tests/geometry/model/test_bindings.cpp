// The module's functions as bytecode calls them, through a stand-in
// machine: registration from the update (none without a machine, every
// name once, a refused pass retried whole), the reference accessors on
// handles of their own kinds, and call-back setters that take only host
// functions the engine handed out.
#include <gtest/gtest.h>

#include <string>

#include "geometry_fixture.h"
#include "support/geometry_binding_names.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

TEST_F(GeometryTest, WithoutAMachineTheUpdateRegistersNothing) {
  FakeMachine::Reset();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(FakeMachine::stubs.empty());
}

class GeometryBindingsTest : public WithFakeMachine<GeometryTest> {
 protected:
  FakeGuest &guest = FakeMachine::guest;

  static void ExpectEveryNameOnce() {
    for (const BindingName &n : GeometryBindingNames()) EXPECT_EQ(FakeMachine::Count(n.name), n.bound ? 1u : 0u) << n.name;
  }
  static KvGuestAddress Make(const char *name, std::vector<_data> cells) {
    return FakeMachine::Make(name, std::move(cells));
  }
};

TEST_F(GeometryBindingsTest, OneUpdateRegistersEveryNameOnce) {
  ExpectEveryNameOnce();  // from the start's update
  const size_t after = FakeMachine::stubs.size();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::stubs.size(), after) << "a second update registers nothing";
}

// The machine refuses every registration of the start's update, whose
// status says so.
class RefusingMachineTest : public GeometryBindingsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    InstallModules();
    FakeMachine::answer = 6;  // the machine's table cannot grow
    start_ = KiSystemStart();
  }
  KtStatus start_ = 0;
};

TEST_F(RefusingMachineTest, ARefusedPassIsRetriedWhole) {
  EXPECT_NE(start_ & 6u, 0u);
  ExpectEveryNameOnce();  // the whole pass was tried
  EXPECT_NE(KiSystemUpdate() & 6u, 0u) << "and is tried again";
  FakeMachine::answer = 0;
  FakeMachine::stubs.clear();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  ExpectEveryNameOnce();
  FakeMachine::stubs.clear();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(FakeMachine::stubs.empty()) << "registered once the pass succeeded";
}

TEST_F(GeometryBindingsTest, SettingAVertexReferenceChangesTheNodeAndGivesNoValue) {
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const KvGuestAddress prim = Make("KiPrimitiveCreate", {GuestAddress(0), GuestNat(0)});
  const KvGuestAddress a = Make("KiVertexCreate", {GuestAddress(prim)});
  const KvGuestAddress b = Make("KiVertexCreate", {GuestAddress(prim)});
  const KvGuestAddress node = Make("KiVertexReferenceCreate", {GuestAddress(a)});
  KtVref host = guest.ObjectOf<_KtVref>(node);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->vertex, guest.ObjectOf<_KtVert>(a));

  const VmResult set = FakeMachine::Call("KiVertexReferenceSetVert", {GuestAddress(node), GuestAddress(b)});
  EXPECT_EQ(set.flag, KV_VM_RESULT_NONE) << "nothing is pushed";
  EXPECT_EQ(host->vertex, guest.ObjectOf<_KtVert>(b));
  EXPECT_EQ(FakeMachine::Call("KiVertexReferenceGetVert", {GuestAddress(node)}).value.address, b);
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(FakeMachine::Call("KiVertexReferenceDestroy", {GuestAddress(prim), GuestAddress(node), GuestNat(0)}).value.n32, 0u);
  EXPECT_EQ(FakeMachine::Call("KiPrimitiveDestroy", {GuestAddress(prim)}).value.n32, 0u);
}

// Each call stops with a fault before any node is touched.
TEST_F(GeometryBindingsTest, ForgedAndMismatchedHandlesStop) {
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const KvGuestAddress prim = Make("KiPrimitiveCreate", {GuestAddress(0), GuestNat(0)});
  const KvGuestAddress vertex = Make("KiVertexCreate", {GuestAddress(prim)});
  const KvGuestAddress vref = Make("KiVertexReferenceCreate", {GuestAddress(vertex)});
  const KvGuestAddress pref = Make("KiPrimitiveReferenceCreate", {GuestAddress(prim)});
  KtVref vnode = guest.ObjectOf<_KtVref>(vref);
  KtPrimRef pnode = guest.ObjectOf<_pref>(pref);
  ASSERT_TRUE(vnode && pnode);
  const KvGuestAddress arena = guest.Value(KtNat32(0));  // guest memory shaped as a node
  struct Case {
    const char *what, *name;
    std::vector<_data> cells;
  } cases[] = {
      {"a forged node", "KiVertexReferenceSetVert", {GuestAddress(FakeGuest::kHandleBase + 0x7FF0), GuestAddress(vertex)}},
      {"guest memory as a node", "KiVertexReferenceSetNext", {GuestAddress(arena), GuestAddress(vref)}},
      {"a vertex as a primitive", "KiPrimitiveReferenceSetPrim", {GuestAddress(pref), GuestAddress(vertex)}},
      {"a primitive reference as a vertex reference", "KiVertexReferenceSetVert", {GuestAddress(pref), GuestAddress(vertex)}},
      {"a vertex reference as a primitive reference", "KiPrimitiveReferenceGetPrim", {GuestAddress(vref)}},
      {"a primitive reference as an edge reference", "KiEdgeReferenceSetNext", {GuestAddress(pref), GuestAddress(0)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    guest.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    ASSERT_EQ(guest.faults.size(), 1u);
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
    EXPECT_EQ(guest.faults[0].second, c.name);
  }
  EXPECT_EQ(vnode->vertex, guest.ObjectOf<_KtVert>(vertex)) << "untouched";
  EXPECT_EQ(pnode->primitive, guest.ObjectOf<_KtPrim>(prim));
  EXPECT_EQ(pnode->next, pnode);
  EXPECT_EQ(vnode->next, vnode);
  FakeMachine::Call("KiPrimitiveReferenceDestroy", {GuestAddress(pref), GuestNat(0)});
  FakeMachine::Call("KiVertexReferenceDestroy", {GuestAddress(prim), GuestAddress(vref), GuestNat(0)});
  EXPECT_EQ(FakeMachine::Call("KiPrimitiveDestroy", {GuestAddress(prim)}).value.n32, 0u);
  guest.faults.clear();
  FakeMachine::Call("KiVertexReferenceGetVert", {GuestAddress(vertex)});
  ASSERT_EQ(guest.faults.size(), 1u) << "the vertex's handle died with its primitive";
}

// A primitive property read through bytecode is a region of the item's
// size holding a copy of it, never the record's address (the record may
// go while the run holds the region); one written comes from guest bytes
// covering the item.
TEST_F(GeometryBindingsTest, PropertiesTravelAsRegionsOfTheItemsSize) {
  KtPrim host = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(host, nullptr);
  const KtFloat bounds[6] = {-1, 1, -2, 2, -3, 3};
  ASSERT_EQ(KiPrimitiveSetBounds(host, bounds), 0u);
  const KvGuestAddress prim = guest.HandleOf(host), cell = guest.Cell();
  ASSERT_EQ(FakeMachine::Call("KiPrimitiveGetProperty", {GuestAddress(prim), GuestNat(KI_PROP_PRIM_BOUNDS), GuestAddress(cell)})
                .value.n32,
            0u);
  ASSERT_TRUE(guest.faults.empty());
  const _data out = guest.CellAt(cell);
  ASSERT_EQ(out.type, KtNat32(KI_TYPE_NAT8_ARRAY)) << "the item's bytes";
  EXPECT_EQ(out.value.words[KV_GUEST_ARRAY_COUNT_WORD], sizeof bounds);
  const KvGuestAddress region = out.value.words[KV_GUEST_ARRAY_DATA_WORD];
  const KtFloat *seen = guest.Host<KtFloat>(region, sizeof bounds);
  ASSERT_NE(seen, nullptr) << "the whole item is mapped";
  EXPECT_EQ(std::vector<KtFloat>(seen, seen + 6), std::vector<KtFloat>(bounds, bounds + 6));
  EXPECT_EQ(guest.Host(region, sizeof bounds + 1), nullptr) << "and nothing past it";
  // a copy: writes reach the record only through the setter
  const_cast<KtFloat *>(seen)[0] = 42;
  KtFloat kept[6];
  ASSERT_EQ(KiPrimitiveGetBounds(host, kept), 0u);
  EXPECT_EQ(kept[0], bounds[0]);

  // The first polygon is a host pointer: refused.
  guest.faults.clear();
  EXPECT_EQ(FakeMachine::Call("KiPrimitiveGetProperty", {GuestAddress(prim), GuestNat(KI_PROP_PRIM_POLYS), GuestAddress(cell)})
                .value.n32,
            KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0], (std::pair<KvGuestFault, std::string>{KV_GUEST_FAULT_REFUSED, "KiPrimitiveGetProperty"}));
  EXPECT_EQ(guest.CellAt(cell).type, KtNat32(KI_TYPE_NULL));

  // A setter reads the item from a byte array only when it covers it.
  const KtFloat wider[6] = {-5, 5, -6, 6, -7, 7};
  auto set = [&](KtNat32 count) {
    _data bytes = kv_guest_cell(KI_TYPE_NAT8_ARRAY);
    bytes.value.words[KV_GUEST_ARRAY_COUNT_WORD] = count;
    bytes.value.words[KV_GUEST_ARRAY_DATA_WORD] = guest.Allocate(sizeof wider, wider);
    guest.faults.clear();
    return FakeMachine::Call("KiPrimitiveSetProperty",
                             {GuestAddress(prim), GuestNat(KI_PROP_PRIM_BOUNDS), GuestAddress(guest.Allocate(sizeof bytes, &bytes, 4))})
        .value.n32;
  };
  KtFloat now[6];
  EXPECT_EQ(set(sizeof wider - 4), KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_ACCESS);
  ASSERT_EQ(KiPrimitiveGetBounds(host, now), 0u);
  EXPECT_EQ(std::vector<KtFloat>(now, now + 6), std::vector<KtFloat>(bounds, bounds + 6)) << "a short array sets nothing";
  EXPECT_EQ(set(sizeof wider), 0u);
  EXPECT_TRUE(guest.faults.empty());
  ASSERT_EQ(KiPrimitiveGetBounds(host, now), 0u);
  EXPECT_EQ(std::vector<KtFloat>(now, now + 6), std::vector<KtFloat>(wider, wider + 6));
  EXPECT_EQ(KiPrimitiveDestroy(host), 0u);
}

// Reference lists are rings: a relink from bytecode splices, so that each
// node is on exactly one ring after it (a node left pointing into another
// ring would be freed with both), and the relinked node's successor is the
// one asked for, as natively.
class ReferenceRingTest : public GeometryBindingsTest {
 protected:
  // n primitive reference nodes joined in one ring, as handles.
  std::vector<KvGuestAddress> Ring(size_t n) {
    std::vector<KvGuestAddress> nodes;
    KvGuestAddress list = 0;
    for (size_t i = 0; i < n; ++i) {
      nodes.push_back(Make("KiPrimitiveReferenceCreate", {GuestAddress(0)}));
      list = list ? Make("KiPrimitiveReferenceAppend", {GuestAddress(list), GuestAddress(nodes.back())}) : nodes.back();
    }
    return nodes;
  }
  KtPrimRef Host(KvGuestAddress node) { return guest.ObjectOf<_pref>(node); }
  // The length of the ring through `node`; 0 when following next from it
  // does not come back within `limit` steps.
  static size_t RingLength(KtPrimRef node, size_t limit = 64) {
    KtPrimRef n = node;
    for (size_t k = 1; k <= limit; ++k) {
      n = n->next;
      if (n == node) return k;
    }
    return 0;
  }
  void SetNext(KvGuestAddress node, KvGuestAddress next) {
    const VmResult r = FakeMachine::Call("KiPrimitiveReferenceSetNext", {GuestAddress(node), GuestAddress(next)});
    EXPECT_EQ(r.flag, KV_VM_RESULT_NONE);
  }
};

TEST_F(ReferenceRingTest, RelinksKeepEveryNodeOnOneRing) {
  ASSERT_EQ(KiSystemUpdate(), 0u);
  // two lone nodes linked both ways by hand: the ring the native calls make
  const std::vector<KvGuestAddress> a = Ring(1), b = Ring(1);
  SetNext(a[0], b[0]);
  SetNext(b[0], a[0]);
  EXPECT_EQ(Host(a[0])->next, Host(b[0]));
  EXPECT_EQ(Host(b[0])->next, Host(a[0]));

  // into another ring: one ring of both
  const std::vector<KvGuestAddress> c = Ring(2), d = Ring(3);
  SetNext(d[0], c[1]);
  EXPECT_EQ(Host(d[0])->next, Host(c[1]));
  for (KvGuestAddress n : {c[0], c[1], d[0], d[1], d[2]}) EXPECT_EQ(RingLength(Host(n)), 5u);

  // within its own ring, past a node: the nodes passed make a ring of their own
  const std::vector<KvGuestAddress> e = Ring(4);
  KtPrimRef from = Host(e[0]), skipped = from->next, to = skipped->next;
  SetNext(e[0], guest.HandleOf(to));
  EXPECT_EQ(from->next, to);
  EXPECT_EQ(RingLength(from), 3u);
  EXPECT_EQ(RingLength(skipped), 1u);
  EXPECT_TRUE(guest.faults.empty());

  // a ring has no end
  SetNext(e[0], 0);
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0], (std::pair<KvGuestFault, std::string>{KV_GUEST_FAULT_REFUSED, "KiPrimitiveReferenceSetNext"}));
  EXPECT_EQ(from->next, to);

  for (KvGuestAddress list : {a[0], c[0], e[0], guest.HandleOf(skipped)})
    EXPECT_EQ(FakeMachine::Call("KiPrimitiveReferenceDestroy", {GuestAddress(list), GuestNat(0)}).value.n32, 0u);
}

// A list freed through one of its nodes takes the handles of all its nodes
// (and of the items the call destroys) with it: a handle kept to another
// node stops the program instead of reaching the freed node.
TEST_F(ReferenceRingTest, FreeingAListEndsTheHandlesOfAllItsNodes) {
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const KvGuestAddress prim = Make("KiPrimitiveCreate", {GuestAddress(0), GuestNat(0)});
  auto ring = [&](const char *create, const char *append, std::vector<KvGuestAddress> items) {
    std::vector<KvGuestAddress> nodes;
    KvGuestAddress list = 0;
    for (KvGuestAddress item : items) {
      nodes.push_back(Make(create, {GuestAddress(item)}));
      list = list ? Make(append, {GuestAddress(list), GuestAddress(nodes.back())}) : nodes.back();
    }
    return nodes;
  };
  const KvGuestAddress v1 = Make("KiVertexCreate", {GuestAddress(prim)}), v2 = Make("KiVertexCreate", {GuestAddress(prim)});
  const KvGuestAddress p1 = Make("KiPrimitiveCreate", {GuestAddress(0), GuestNat(0)});
  const KvGuestAddress e1 = Make("KiEdgeCreate", {GuestAddress(prim)});
  struct Case {
    const char *what;
    std::vector<KvGuestAddress> nodes;
    const char *destroy;
    std::vector<_data> extra;  // the cells before the list
    KtNat32 flag;
    const char *next;       // the accessor tried on a node after
    KvGuestAddress item;    // an item the call destroyed, or 0
    const char *item_call;  // and a call tried on it
  } cases[] = {
      {"primitive references", Ring(3), "KiPrimitiveReferenceDestroy", {}, 0, "KiPrimitiveReferenceGetNext", 0, nullptr},
      {"primitive references and their primitives",
       ring("KiPrimitiveReferenceCreate", "KiPrimitiveReferenceAppend", {p1, 0}), "KiPrimitiveReferenceDestroy", {}, 1,
       "KiPrimitiveReferenceGetPrim", p1, "KiPrimitiveGetFlags"},
      {"vertex references and their vertices", ring("KiVertexReferenceCreate", "KiVertexReferenceAppend", {v1, v2}),
       "KiVertexReferenceDestroy", {GuestAddress(prim)}, 1, "KiVertexReferenceGetVert", v2, "KiVertexReferenceCreate"},
      {"edge references and their edges", ring("KiEdgeReferenceCreate", nullptr, {e1}),
       "KiEdgeReferenceDestroy", {GuestAddress(prim)}, 1, "KiEdgeReferenceGetNext", e1, "KiEdgeReferenceCreate"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<_data> cells = c.extra;
    cells.push_back(GuestAddress(c.nodes.front()));
    cells.push_back(GuestNat(c.flag));
    guest.faults.clear();
    EXPECT_EQ(FakeMachine::Call(c.destroy, cells).value.n32, 0u);
    ASSERT_TRUE(guest.faults.empty());
    for (KvGuestAddress node : c.nodes) {
      FakeMachine::Call(c.next, {GuestAddress(node)});
      ASSERT_EQ(guest.faults.size(), 1u);
      EXPECT_EQ(guest.faults.back().first, KV_GUEST_FAULT_HANDLE);
      guest.faults.clear();
    }
    if (c.item) {
      FakeMachine::Call(c.item_call, {GuestAddress(c.item)});
      ASSERT_EQ(guest.faults.size(), 1u) << "the destroyed item's handle went too";
      EXPECT_EQ(guest.faults.back().first, KV_GUEST_FAULT_HANDLE);
    }
  }
  EXPECT_EQ(FakeMachine::Call("KiPrimitiveDestroy", {GuestAddress(prim)}).value.n32, 0u);
}

TEST_F(GeometryBindingsTest, CallBackSettersTakeOnlyHostFunctions) {
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const KvGuestAddress code = guest.Value(KtNat32(0xE7FFDEFEu));  // a guest address, as if it were code
  struct Case {
    const char *name;
    std::vector<_data> cells;
  } cases[] = {
      {"KiPropertySetCallBack", {GuestNat(KI_PROP_VERT_WORLD), GuestNat(21), GuestAddress(code)}},
      {"KiPropertySetCallBack", {GuestNat(KI_PROP_VERT_WORLD), GuestNat(1), GuestAddress(code)}},
      {"KiSurfPropertySetCallBack", {GuestNat(1), GuestNat(22), GuestAddress(code)}},
      {"KiGeometryQuerySetCallBack", {GuestNat(1), GuestNat(0), GuestAddress(code)}},
      {"KiProceduralClassSetCallBack", {GuestAddress(0), GuestNat(0), GuestAddress(code)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    guest.faults.clear();
    const VmResult r = FakeMachine::Call(c.name, c.cells);
    EXPECT_EQ(r.flag, KV_VM_RESULT_VALUE);
    EXPECT_EQ(r.value.n32, KI_STATUS_ACCESS_DENIED);
    ASSERT_EQ(guest.faults.size(), 1u);
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_REFUSED);
  }
}

}  // namespace
}  // namespace velum_test
