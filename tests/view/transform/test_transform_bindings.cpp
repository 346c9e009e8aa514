// The transforms module's functions as bytecode calls them, through a
// stand-in machine: each name registered once, arrays read and written to
// their full extent in guest memory, transforms as handles that die with
// the creator's destroy, short arrays and refused bindings stopped with a
// fault before any call.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/late_machine.h"
#include "support/transform_binding_names.h"
#include "support/vm_fixture.h"
#include "transform_test_support.h"

namespace velum_test {
namespace {

// Calls the transform functions by name through FakeMachine, with handles and guest addresses as
// arguments, and compares what they leave in guest memory with values worked out by hand. Array
// places input and output buffers in the guest, the call receives their addresses, and Read copies
// the result back out; Scaled supplies a live handle to work on. Refused calls are seen through
// guest.faults, a list that grows from call to call, so a test that counts faults clears it before
// the next call. Handles made here are ended by a KiTransformDestroy call through the machine as
// well.
class TransformBindingsTest : public WithFakeMachine<TransformFixture> {
 protected:
  FakeGuest &guest = FakeMachine::guest;

  // Guest memory holding the values; the host view of it after a call.
  template <class T, size_t N>
  KvGuestAddress Array(const std::array<T, N> &values) {
    return guest.Allocate(sizeof values, values.data());
  }
  template <class T, size_t N>
  std::array<T, N> Read(KvGuestAddress a) {
    // The bytes are copied out, so the caller compares a value of its own that later guest calls
    // cannot change.
    std::array<T, N> out{};
    std::memcpy(out.data(), guest.At(a), sizeof out);
    return out;
  }
  KvGuestAddress Scaled(double x, double y, double z) {
    const KvGuestAddress t = FakeMachine::Call("KiTransformCreate", {}).value.address;
    // A fatal ASSERT needs a function returning void, so this helper uses EXPECT: a failure is
    // recorded and the test runs on with the handle it got.
    EXPECT_NE(guest.ObjectOf<_KtTransform>(t), nullptr) << "a transform goes out as a handle";
    EXPECT_EQ(FakeMachine::Call("KiTransformScale", {GuestAddress(t), GuestDouble(x), GuestDouble(y), GuestDouble(z)})
                  .value.n32,
              0u);
    return t;
  }
};

TEST_F(TransformBindingsTest, EveryFunctionIsRegisteredOnce) {
  ASSERT_EQ(KiSystemUpdate(), 0u);  // a second update registers nothing again
  for (const char *name :
       {"KiTransformPoint", "KiTransformBounds", "KiTransformCreate", "KiTransformCopy", "KiTransformConcatenate",
        "KiPrimitiveSetTransform", "KiTransformDestroy", "KiTransformInversePoint", "KiTransformVector",
        "KiTransformGetType", "KiTransformNormal", "KiTransformInverseNormal", "KiTransformInverseVector",
        "KiTransformUpdate", "KiTransformAssign", "KiPrimitiveGetTransform", "KiTransformDebug",
        "KiTransformGetComponents", "KiTransformMirror", "KiTransformRotateMatrix", "KiTransformSkew",
        "KiTransformScale", "KiTransformRotateAxis", "KiTransformTranslate", "KiTransformInverseDoubleNormal",
        "KiTransformInverseDoublePoint", "KiTransformDoublePlaneEquation", "KiTransformDoublePlane",
        "KiTransformDoubleHPoint", "KiTransformDoubleVector", "KiTransformDoubleNormal", "KiTransformDoublePoint",
        "KiTransformPlaneEquation", "KiTransformPlane", "KiTransformHPoint", "KiTransformInvert", "KiTransformReset",
        "KiTransformGetMatrix", "KiTransformSetType", "KiTransformCreateProcedural", "KiTransformClassDestroy",
        "KiTransformClassSetCallBack", "KiTransformClassSetName", "KiTransformClassCreate", "KiTransformDefine", "KiEntryTransforms"})
    EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
  EXPECT_EQ(FakeMachine::Count("KiTransformCreateLinearMotion"), 0u) << "not bound";
  // The loop above names 46 functions, so an equal count means the module's list holds no further
  // name. A new binding needs both the loop and this number extended.
  EXPECT_EQ(BoundNames(TransformsBindingNames()).size(), 46u);
  EXPECT_EQ(RegisteredOtherThan(BoundNames(TransformsBindingNames()), 1), "") << "the module's own list";
}

using TransformLateMachine = WithLateMachine<TransformFixture>;
TEST_F(TransformLateMachine, RegistersOnceTheMachineIsThereAndAgainAfterARefusal) {
  ExpectRegistrationLife(BoundNames(TransformsBindingNames()));
}

// p' = (p, 1) M for M = scale (2, 3, 4) then translate (1, -1, 0.5).
TEST_F(TransformBindingsTest, MappingReadsAndWritesWholeArrays) {
  const KvGuestAddress t = Scaled(2, 3, 4);
  const KvGuestAddress move = Array(std::array<double, 3>{1, -1, 0.5});
  ASSERT_EQ(FakeMachine::Call("KiTransformTranslate", {GuestAddress(t), GuestAddress(move)}).value.n32, 0u);

  const KvGuestAddress out = Array(std::array<float, 3>{}), in = Array(std::array<float, 3>{1, 1, 1});
  ASSERT_EQ(FakeMachine::Call("KiTransformPoint", {GuestAddress(out), GuestAddress(in), GuestAddress(t)}).value.n32,
            0u);
  // (1, 1, 1) is scaled to (2, 3, 4) and then moved by (1, -1, 0.5), which gives (3, 2, 4.5).
  // Moving first would give (4, 0, 6).
  EXPECT_EQ((Read<float, 3>(out)), (std::array<float, 3>{3, 2, 4.5f}));

  const KvGuestAddress box = Array(std::array<float, 6>{-1, 1, -1, 1, -1, 1}), mapped = Array(std::array<float, 6>{});
  ASSERT_EQ(
      FakeMachine::Call("KiTransformBounds", {GuestAddress(mapped), GuestAddress(box), GuestAddress(t)}).value.n32, 0u);
  // The box is laid out as low and high per axis. x: [-1, 1] * 2 + 1 = [-1, 3]; y: [-1, 1] * 3 - 1
  // = [-4, 2]; z: [-1, 1] * 4 + 0.5 = [-3.5, 4.5].
  EXPECT_EQ((Read<float, 6>(mapped)), (std::array<float, 6>{-1, 3, -4, 2, -3.5f, 4.5f}));

  const KvGuestAddress m = Array(std::array<double, 16>{});
  ASSERT_EQ(FakeMachine::Call("KiTransformGetMatrix", {GuestAddress(t), GuestAddress(m)}).value.n32, 0u);
  // With row vectors the translation sits in the bottom row, elements 12 to 14. It is not scaled,
  // because it was applied after the scale. The numbers are exact in binary, so plain equality
  // holds.
  EXPECT_EQ((Read<double, 16>(m)), (std::array<double, 16>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, -1, 0.5, 1}));
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(FakeMachine::Call("KiTransformDestroy", {GuestAddress(t)}).value.n32, 0u);
}

TEST_F(TransformBindingsTest, ShortArraysForgedHandlesAndRefusalsCallNothing) {
  const KvGuestAddress t = Scaled(2, 2, 2);
  // Two floats at the arena's end: a point of three would read past it.
  const KvGuestAddress tail = FakeGuest::kArenaBase + FakeGuest::kArenaSize - 2 * sizeof(float);
  // The sevens mark the output, so even a partial write before the fault would show.
  const KvGuestAddress out = Array(std::array<float, 3>{7, 7, 7});
  VmResult r = FakeMachine::Call("KiTransformPoint", {GuestAddress(out), GuestAddress(tail), GuestAddress(t)});
  EXPECT_NE(r.value.n32, 0u);
  EXPECT_EQ((Read<float, 3>(out)), (std::array<float, 3>{7, 7, 7})) << "nothing was written";
  // This stops the test if the list is empty, since the next line reads its first entry.
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_ACCESS);

  struct Case {
    const char *name;
    std::vector<_data> cells;
    KvGuestFault fault;
  };
  // A guest cell holding the handle's number. Its own address lies in the arena, so it serves
  // below both as the place to assign into and as an address that is neither a handle nor a host
  // function.
  const KvGuestAddress cell = guest.Value(KtNat32(t));
  const Case cases[] = {
      {"KiTransformAssign", {GuestAddress(cell), GuestAddress(t)}, KV_GUEST_FAULT_REFUSED},
      {"KiTransformClassSetCallBack", {GuestAddress(0), GuestNat(KI_TRANSFORM_CB_POINT), GuestAddress(cell)},
       KV_GUEST_FAULT_REFUSED},  // a guest address is no host function
      {"KiTransformClassSetCallBack",
       {GuestAddress(0), GuestNat(KI_TRANSFORM_CB_POINT), GuestAddress(FakeGuest::kHandleBase + 16 * 999)},
       KV_GUEST_FAULT_REFUSED},  // nor is a forged handle
      {"KiEntryTransforms", {GuestNat(0), GuestAddress(cell)}, KV_GUEST_FAULT_REFUSED},
      {"KiTransformGetType", {GuestAddress(cell)}, KV_GUEST_FAULT_HANDLE},  // an arena address is no handle
  };
  for (const Case &c : cases) {
    // Cleared for each case, so that the size of 1 below counts this call alone.
    guest.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    ASSERT_EQ(guest.faults.size(), 1u) << c.name;
    EXPECT_EQ(guest.faults[0].first, c.fault) << c.name;
  }
  // The one use left is the creator's; an assignment that had gone through would have made it 2.
  EXPECT_EQ(UseCount(guest.ObjectOf<_KtTransform>(t)), 1) << "the refused assignment took no use";

  guest.faults.clear();
  EXPECT_EQ(FakeMachine::Call("KiTransformDestroy", {GuestAddress(t)}).value.n32, 0u);
  // The handle no longer resolves, so this call ends in a fault; only the fault is checked, not
  // the returned value.
  FakeMachine::Call("KiTransformDestroy", {GuestAddress(t)});
  ASSERT_EQ(guest.faults.size(), 1u) << "the handle died with the creator's hold";
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
}

}  // namespace
}  // namespace velum_test
