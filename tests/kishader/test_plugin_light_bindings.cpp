// Plug-in lights called through the stand-in machine as bytecode calls
// them. A light whose last use a program's call gives up (a reference, a
// list, a list's node destroyed with light destruction) is destroyed and
// gone for the program; a use our call keeps through it never lets the
// function end a light another reference still names; a destroy is
// refused while another reference names the light; chains are walked
// before the function walks them, so a cycle or a node the program no
// longer holds stops the call; a reference's light moves its use with it;
// and the rows that reach the host's own call-backs, data and lists are
// refused.
#include <gtest/gtest.h>

#include <string>

#include "ki/shading_plugin_lights.h"
#include "ki/status.h"
#include "shading_fixture.h"
#include "support/vm_fixture.h"

namespace kishader_test {
namespace {

using velum_test::FakeGuest;
using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestInt;
using velum_test::GuestNat;

// A global, because the call-back receives only the light source's context and has no place for a
// pointer to a test.
int g_bindings_destroyed = 0;
KtStatus CountBindingDestroyed(KtLightSourceContext) {
  ++g_bindings_destroyed;
  return 0;
}

class PluginLightBindings : public velum_test::WithFakeMachine<ShadingTest> {
 protected:
  void SetUp() override {
    WithFakeMachine<ShadingTest>::SetUp();
    // The stub is looked up by name and the system update runs only when it is missing. ASSERT
    // ends SetUp on a failed update, and the counter below is zeroed last so that nothing before
    // it counts.
    if (!FakeMachine::Find("KiPluginLightReferenceCreate")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
    g_bindings_destroyed = 0;
  }
  static FakeGuest &Guest() { return FakeMachine::guest; }
  // A light the host made, its end counted, and the program's handle of it.
  static KtPluginLight *Light(KvGuestAddress *handle) {
    // On a failed create the handle is left unwritten, so callers start theirs at 0. The light
    // starts with no uses: neither the host's pointer nor the handle counts as one.
    KtPluginLight *light = KiShadingPluginLightCreate();
    EXPECT_NE(light, nullptr);
    if (!light) return nullptr;
    KvLightSourceContextSetCallBack(light->source->data, 2, reinterpret_cast<KtFunc>(&CountBindingDestroyed));
    *handle = Guest().HandleOf(light);
    return light;
  }
  // A call's 32-bit answer, with whether the stub refused it.
  static KtNat32 Call(const char *name, std::vector<_data> cells, bool *refused = nullptr) {
    // The fault list grows over a whole test, so a refusal is seen as growth during this one call,
    // not as a list that isn't empty. The flag is overwritten either way, so a test can pass the
    // same variable again.
    const size_t before = Guest().faults.size();
    const KtNat32 answer = FakeMachine::Call(name, std::move(cells)).value.n32;
    if (refused) *refused = Guest().faults.size() > before;
    return answer;
  }
  static KvGuestAddress Reference(KvGuestAddress light) {
    return Call("KiPluginLightReferenceCreate", {GuestAddress(light)});
  }
  // Answers the head of the joined list, so Append(Reference(x), Reference(y)) is a chain x, y in
  // which each node holds one use of its light.
  static KvGuestAddress Append(KvGuestAddress list, KvGuestAddress other) {
    return Call("KiPluginLightReferenceAppend", {GuestAddress(list), GuestAddress(other)});
  }
};

TEST_F(PluginLightBindings, ALightFreedWithItsLastUseIsGoneForTheProgram) {
  // Each way a program gives up a light's last use with light destruction.
  struct Case {
    const char *name;
    int how;  // 0 the reference, 1 its list, 2 the list's node naming the light
  };
  // The chain is other, light in every round. Ending the light's node alone with the flag at 1
  // counts 1 destroyed light, while ending the whole list with the flag at 1 takes other as well
  // and counts 2.
  for (const Case c : {Case{"reference", 0}, Case{"list", 1}, Case{"list node", 2}}) {
    g_bindings_destroyed = 0;
    // Each round ends with a fault made on purpose, which would otherwise trip the next round's
    // check that its calls ran without one.
    Guest().faults.clear();
    KvGuestAddress h = 0, other_h = 0;
    KtPluginLight *light = Light(&h), *other = Light(&other_h);
    const KvGuestAddress list = Append(Reference(other_h), Reference(h));
    ASSERT_NE(list, 0u) << c.name;
    EXPECT_EQ(light->use_count, 1);
    if (c.how == 0) {
      // The second node's handle is fetched while the head still links to it, as the removal on
      // the next line cuts the head off from the rest.
      const KvGuestAddress node = Call("KiPluginLightReferenceGetNext", {GuestAddress(list)});
      Call("KiPluginLightReferenceRemove", {GuestAddress(list)});
      Call("KiPluginLightReferenceDestroy", {GuestAddress(node), GuestInt(1)});
      Call("KiPluginLightReferenceDestroy", {GuestAddress(list), GuestInt(0)});
    } else if (c.how == 1) {
      Call("KiPluginLightListDestroy", {GuestAddress(list), GuestInt(1)});
    } else {
      // The light sits in the second node, so the head stays and the answer equals the list passed
      // in. The remaining node is then destroyed with the flag at 0, which spares other.
      EXPECT_EQ(Call("KiPluginLightListRemove", {GuestAddress(list), GuestAddress(h), GuestInt(1)}), list);
      Call("KiPluginLightListDestroy", {GuestAddress(list), GuestInt(0)});
    }
    ASSERT_TRUE(Guest().faults.empty()) << c.name;
    EXPECT_EQ(g_bindings_destroyed, c.how == 1 ? 2 : 1) << c.name << ": the light went with its last use";
    EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(h), nullptr) << c.name << ": and its handle with it";
    bool refused = false;
    // The number in h is unchanged but names nothing now, so the fault is the handle kind and
    // carries the name of the function called. The host's own pointer to the light dangles from
    // here on and is not read again.
    Call("KiShadingPluginLightRegister", {GuestAddress(h)}, &refused);
    EXPECT_TRUE(refused) << c.name << ": a use of the freed light stops the call";
    // Must be an ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(Guest().faults.empty());
    EXPECT_EQ(Guest().faults.back().first, KV_GUEST_FAULT_HANDLE);
    EXPECT_EQ(Guest().faults.back().second, "KiShadingPluginLightRegister");
    // In the list case other was destroyed too, so its pointer may be read and destroyed only in
    // the two other cases.
    if (c.how != 1) {
      EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(other_h), other) << c.name << ": given up without destruction";
      EXPECT_EQ(other->use_count, 0);
      KiShadingPluginLightDestroy(other);
    }
  }
}

TEST_F(PluginLightBindings, ALightAnotherReferenceNamesOutlivesTheProgramsLastReference) {
  KvGuestAddress h = 0;
  KtPluginLight *light = Light(&h);
  ASSERT_EQ(KiShadingPluginLightRegister(light), 0u);
  const KvGuestAddress ref = Reference(h);
  // One use is the host's registration and one is the program's reference. Destroying the
  // reference takes the count from 2 to 1, and the flag at 1 ends a light only when the count
  // reaches 0.
  EXPECT_EQ(light->use_count, 2);
  Call("KiPluginLightReferenceDestroy", {GuestAddress(ref), GuestInt(1)});
  EXPECT_EQ(g_bindings_destroyed, 0) << "the registration still names it";
  EXPECT_EQ(light->use_count, 1);
  EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(h), light);
  bool refused = true;
  // The same handle a second time must fault before any count is touched. Otherwise the
  // registration's use would be dropped and the light ended while still in the list.
  Call("KiPluginLightReferenceDestroy", {GuestAddress(ref), GuestInt(1)}, &refused);
  EXPECT_TRUE(refused) << "the reference itself is gone";
  EXPECT_EQ(light->use_count, 1);
  EXPECT_EQ(Call("KiShadingPluginLightUnregister", {GuestAddress(h)}, &refused), 0u);
  EXPECT_FALSE(refused);
  EXPECT_EQ(light->use_count, 0);
  // Unregistering gave back the last use but does not destroy, so the host ends the light itself.
  KiShadingPluginLightDestroy(light);
}

TEST_F(PluginLightBindings, ADestroyIsRefusedWhileAnotherReferenceNamesTheLight) {
  KvGuestAddress h = 0;
  KtPluginLight *light = Light(&h);
  ASSERT_EQ(Call("KiShadingPluginLightRegister", {GuestAddress(h)}), 0u);
  const KvGuestAddress ref = Reference(h);
  bool refused = false;
  // The two uses are the registration and the reference. The refusal comes before anything
  // changes: the count stays 2 and the end call-back has not run.
  Call("KiShadingPluginLightDestroy", {GuestAddress(h)}, &refused);
  EXPECT_TRUE(refused) << "the program's reference would name freed memory";
  EXPECT_EQ(Guest().faults.back().first, KV_GUEST_FAULT_REFUSED);
  EXPECT_EQ(g_bindings_destroyed, 0);
  EXPECT_EQ(light->use_count, 2);
  // The flag at 0 only gives the use back, 2 to 1, which leaves the registration as the one use.
  // The destroy that follows unregisters the light and then ends it.
  Call("KiPluginLightReferenceDestroy", {GuestAddress(ref), GuestInt(0)});
  EXPECT_EQ(Call("KiShadingPluginLightDestroy", {GuestAddress(h)}, &refused), 0u);
  EXPECT_FALSE(refused) << "its registration alone may go with it";
  EXPECT_EQ(g_bindings_destroyed, 1);
  EXPECT_EQ(KiShadingPluginLightListGet(), nullptr);
  EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(h), nullptr);
}

TEST_F(PluginLightBindings, ChainsAreCheckedBeforeTheFunctionWalksThem) {
  KvGuestAddress h = 0;
  KtPluginLight *light = Light(&h);
  // A cycle: each walk of it is refused before it runs for ever.
  const KvGuestAddress a = Reference(h), b = Reference(h);
  // Appending could not close a loop, so the links are set by hand: a to b, then b back to a.
  Call("KiPluginLightReferenceSetNext", {GuestAddress(a), GuestAddress(b)});
  Call("KiPluginLightReferenceSetNext", {GuestAddress(b), GuestAddress(a)});
  for (const char *walk : {"KiPluginLightListCopy", "KiPluginLightListDestroy", "KiPluginLightReferenceAppend"}) {
    bool refused = false;
    // One set of cells serves all three functions. The 0 is the destruction flag for the list
    // destroy and an empty second list for the append, and the list copy needs only its first
    // cell.
    Call(walk, {GuestAddress(a), GuestInt(0)}, &refused);
    EXPECT_TRUE(refused) << walk;
    EXPECT_EQ(Guest().faults.back().first, KV_GUEST_FAULT_HANDLE) << walk;
  }
  EXPECT_EQ(light->use_count, 2) << "no function ran";
  // Cutting b's link opens the loop and leaves the plain chain a, b for the second half.
  Call("KiPluginLightReferenceSetNext", {GuestAddress(b), GuestAddress(0)});

  // A copy shares its original's successor: once the original's list is
  // gone, the copy's chain holds a node the program no longer holds.
  const KvGuestAddress copy = Call("KiPluginLightReferenceCopy", {GuestAddress(a)});
  EXPECT_EQ(Call("KiPluginLightReferenceGetNext", {GuestAddress(copy)}), b);
  EXPECT_EQ(light->use_count, 3);
  Guest().faults.clear();
  // Frees nodes a and b, so the uses fall from 3 to 1. The one left is the copy's, whose link
  // still names the freed b.
  Call("KiPluginLightListDestroy", {GuestAddress(a), GuestInt(0)});
  ASSERT_TRUE(Guest().faults.empty());
  EXPECT_EQ(light->use_count, 1);
  for (const char *walk : {"KiPluginLightListDestroy", "KiPluginLightListCopy", "KiPluginLightReferenceGetNext"}) {
    bool refused = false;
    // The copy's own handle is still good; what stops each call is its successor. The flag is 1
    // here, so a list destroy that ran part of the way would end the light and show in the
    // counter.
    Call(walk, {GuestAddress(copy), GuestInt(1)}, &refused);
    EXPECT_TRUE(refused) << walk << " through a freed node";
  }
  EXPECT_EQ(g_bindings_destroyed, 0);
  // Setting the link does not follow the old one, so it still works on a chain that can't be
  // walked.
  Call("KiPluginLightReferenceSetNext", {GuestAddress(copy), GuestAddress(0)});
  Guest().faults.clear();
  Call("KiPluginLightListDestroy", {GuestAddress(copy), GuestInt(1)});
  EXPECT_TRUE(Guest().faults.empty());
  EXPECT_EQ(g_bindings_destroyed, 1) << "mended, the chain ends the light with its last use";
}

TEST_F(PluginLightBindings, ACopiedListIsTheProgramsNodeByNode) {
  KvGuestAddress ha = 0, hb = 0;
  KtPluginLight *a = Light(&ha), *b = Light(&hb);
  const KvGuestAddress list = Append(Append(Reference(ha), Reference(hb)), Reference(ha));
  const KvGuestAddress copy = Call("KiPluginLightListCopy", {GuestAddress(list)});
  ASSERT_NE(copy, 0u);
  // Light a is named twice in the list and twice in the copy, 4 uses; b is named once in each, 2
  // uses.
  EXPECT_EQ(a->use_count, 4);
  EXPECT_EQ(b->use_count, 2);
  std::string lights;
  for (KvGuestAddress n = copy; n; n = Call("KiPluginLightReferenceGetNext", {GuestAddress(n)})) {
    // A light has one handle, so the answer can be compared with the number Light gave. The walk
    // ends at handle 0, the last node's successor.
    const KvGuestAddress l = Call("KiPluginLightReferenceGetLight", {GuestAddress(n)});
    lights += l == ha ? "a" : l == hb ? "b" : "?";
  }
  EXPECT_EQ(lights, "aba");
  EXPECT_TRUE(Guest().faults.empty());
  // Even with the flag at 1 the first destroy ends nothing: a goes from 4 to 2 and b from 2 to 1.
  // The second takes both to 0, and a, though named by two nodes, is ended once.
  Call("KiPluginLightListDestroy", {GuestAddress(copy), GuestInt(1)});
  Call("KiPluginLightListDestroy", {GuestAddress(list), GuestInt(1)});
  EXPECT_TRUE(Guest().faults.empty());
  EXPECT_EQ(g_bindings_destroyed, 2);
}

TEST_F(PluginLightBindings, AReferencesLightMovesItsUse) {
  KvGuestAddress ha = 0, hb = 0;
  KtPluginLight *a = Light(&ha), *b = Light(&hb);
  const KvGuestAddress ref = Reference(ha);
  // The reference gives up a, 1 to 0, without destroying it, and takes b, 0 to 1. The destroy
  // below therefore ends b and leaves a for the host to end.
  Call("KiPluginLightReferenceSetLight", {GuestAddress(ref), GuestAddress(hb)});
  EXPECT_EQ(a->use_count, 0);
  EXPECT_EQ(b->use_count, 1);
  Call("KiPluginLightReferenceDestroy", {GuestAddress(ref), GuestInt(1)});
  EXPECT_EQ(g_bindings_destroyed, 1) << "the light it names now went with its use";
  EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(hb), nullptr);
  EXPECT_EQ(Guest().ObjectOf<KtPluginLight>(ha), a);
  EXPECT_TRUE(Guest().faults.empty());
  KiShadingPluginLightDestroy(a);
}

TEST_F(PluginLightBindings, TheHostsCallBacksDataAndListAreRefused) {
  KvGuestAddress h = 0;
  KtPluginLight *light = Light(&h);
  // The counter's address is just a pointer the test can recognise afterwards; nothing reads it as
  // a light's data.
  KiShadingPluginLightSetData(light, &g_bindings_destroyed);
  ASSERT_EQ(KiShadingPluginLightRegister(light), 0u);
  const KvGuestAddress out = Guest().Value(KtNat32{0});
  // The light's handle and the out cell are both live, so a fault can't be blamed on a bad
  // argument, and the kind must be REFUSED, not HANDLE.
  const struct {
    const char *name;
    std::vector<_data> cells;
  } rows[] = {
      {"KiShadingPluginLightCallBackSet", {GuestAddress(h), GuestNat(0), GuestAddress(0)}},
      {"KiShadingPluginLightCallBackGet", {GuestAddress(h), GuestNat(9), GuestAddress(out)}},
      {"KiShadingPluginLightGetData", {GuestAddress(h), GuestAddress(out)}},
      {"KiShadingPluginLightSetData", {GuestAddress(h), GuestAddress(0)}},
      {"KiShadingPluginLightListGet", {}},
      {"KiShadingPluginLightListSet", {GuestAddress(0)}},
  };
  for (const auto &row : rows) {
    bool refused = false;
    Call(row.name, row.cells, &refused);
    EXPECT_TRUE(refused) << row.name;
    EXPECT_EQ(Guest().faults.back().first, KV_GUEST_FAULT_REFUSED) << row.name;
  }
  // The out cell started at 0 and would hold something else if a getter had written to it. The
  // data pointer and the list show in the same way that the two setters did not run.
  EXPECT_EQ(*Guest().At<KtNat32>(out), 0u) << "nothing of the host's came back";
  EXPECT_EQ(light->data, &g_bindings_destroyed);
  EXPECT_NE(KiShadingPluginLightListGet(), nullptr) << "the registered list stayed";
}

}  // namespace
}  // namespace kishader_test
