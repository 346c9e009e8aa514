// The traversable functions as bytecode reaches them, through the stubs
// the module registers with a stand-in machine: a traversable made from
// bytecode is a handle; setting its window or list takes only a host
// handle, never a pointer into the program's own memory, which would be
// kept past the call.
#include "ki/opengl.h"
#include "ki/traversable.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"

namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestNat;

class TraversableBase : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY, KI_MODULE_VIEW,
                                                KI_MODULE_INTERACTIVE, KI_MODULE_REALTIME, KI_MODULE_SCENE_GRAPH}),
              0u);
  }
};

class TraversableBindings : public velum_test::WithFakeMachine<TraversableBase> {
 protected:
  static velum_test::FakeGuest &Guest() { return FakeMachine::guest; }
  static _KtTraversable *Made(const _KtVMReturnValue &r) { return Guest().ObjectOf<_KtTraversable>(r.value.address); }
  static _data Cell(KtNat32 type, KvGuestAddress a) {
    _data c = kv_guest_cell(type);
    c.value.address = a;
    return c;
  }
  static void *Window(_KtTraversable *t) {
    KtData c{};
    EXPECT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &c), 0u);
    return c.value.ptr;
  }
};

TEST_F(TraversableBindings, AllNamesAreBound) {
  for (const char *name : {"KiPrimitiveGetPriority", "KiPrimitiveSetPriority", "KiTraversableUpdate", "KiTraversableGet",
                           "KiTraversableSet", "KiTraversableGetArg", "KiTraversableSetArg", "KiTraversableDestroy",
                           "KiTraversableCreate", "KiEntryRTPlus"})
    EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
}

TEST_F(TraversableBindings, TheWindowIsAHostHandleOrNothing) {
  const _KtVMReturnValue made = FakeMachine::Call("KiTraversableCreate", {});
  ASSERT_EQ(made.flag, 0u);
  _KtTraversable *t = Made(made);
  ASSERT_NE(t, nullptr);
  const _data handle = GuestAddress(made.value.address);

  // A typed pointer into the program's memory: refused, nothing kept.
  const KvGuestAddress words = Guest().Allocate(16);
  const KvGuestAddress typed = Guest().Allocate(sizeof(_data));
  *Guest().At<_data>(typed) = Cell(KI_TYPE_FLOAT_PTR, words);
  _KtVMReturnValue r = FakeMachine::Call("KiTraversableSetArg", {handle, GuestNat(KI_TRAVERSABLE_ARG_WINDOW), GuestAddress(typed)});
  EXPECT_EQ(r.value.n32, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Window(t), nullptr);

  // An untyped pointer that is an address of the program's, not a handle:
  // the call is not made.
  const size_t faults = Guest().faults.size();
  *Guest().At<_data>(typed) = Cell(KI_TYPE_GENERIC_PTR, words);
  FakeMachine::Call("KiTraversableSetArg", {handle, GuestNat(KI_TRAVERSABLE_ARG_WINDOW), GuestAddress(typed)});
  EXPECT_GT(Guest().faults.size(), faults);
  EXPECT_EQ(Window(t), nullptr);

  // A handle of a host object the program was given: kept.
  static int host_window = 0;
  *Guest().At<_data>(typed) = Cell(KI_TYPE_GENERIC_PTR, Guest().HandleOf(static_cast<const void *>(&host_window)));
  r = FakeMachine::Call("KiTraversableSetArg", {handle, GuestNat(KI_TRAVERSABLE_ARG_WINDOW), GuestAddress(typed)});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_EQ(Window(t), static_cast<void *>(&host_window));

  // Destroyed from bytecode, the handle dies with it.
  r = FakeMachine::Call("KiTraversableDestroy", {handle});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_EQ(Made(made), nullptr);
}

}  // namespace
