// Plug-in lights: the record's call-back order, registration (once, as
// first with its unregister call-back), the image steps building and
// dropping the active list, the thread steps reaching active lights only,
// use-counted references that destroy a light with its last use, and a
// render thread's registered list of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/context.h"
#include "ki/shading_plugin_lights.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "shading_fixture.h"

namespace {

using kishader_test::ShadingTest;

// The order of entries is part of what is tested. Each entry ends with a space, so expected
// strings do too.
std::string g_light_log;
int g_lights_destroyed = 0;

// Logs the light's name (its user data) and the call-back id.
template <int Id>
KtStatus LogLight(KtPluginLight *light) {
  // The id is a template argument because the call-back gets only the light. Each id is then a
  // function with an address of its own, which the slot test compares. The light's data must be a
  // C string: LogLight<9> on "b" adds "b9 ".
  g_light_log += static_cast<const char *>(light->data) + std::to_string(Id) + " ";
  return 0;
}
// The answer goes out through the second parameter; the returned 0 is the status and says only
// that the call-back worked.
KtStatus Inactive(KtPluginLight *light, KtInt32 *active) {
  g_light_log += static_cast<const char *>(light->data) + std::string("0 ");
  *active = 0;
  return 0;
}
// Writes no log entry, unlike Inactive, so a light using it leaves no "0" in the expected log.
KtStatus Active(KtPluginLight *light, KtInt32 *active) {
  *active = 1;
  return 0;
}
KtStatus CountDestroyed(KtLightSourceContext) {
  ++g_lights_destroyed;
  return 0;
}

// An empty list gives an empty string. Each light's data must be a name, and the chain must end in
// null or the loop would not stop.
std::string LightNames(KtPluginLightRef list) {
  std::string out;
  for (; list; list = list->next) out += static_cast<const char *>(list->light->data);
  return out;
}

class PluginLightTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g_light_log.clear();
    g_lights_destroyed = 0;
  }
  // The name's pointer is stored as the light's data, not its text, so it must outlive the light;
  // the tests pass literals. The cast only fits the setter's type, and nothing here writes through
  // it.
  KtPluginLight *Light(const char *name) {
    KtPluginLight *light = KiShadingPluginLightCreate();
    EXPECT_NE(light, nullptr);
    EXPECT_NE(light->source, nullptr);
    EXPECT_NE(light->collector, nullptr);
    KiShadingPluginLightSetData(light, const_cast<char *>(name));
    KvLightSourceContextSetCallBack(light->source->data, 2, reinterpret_cast<KtFunc>(&CountDestroyed));
    return light;
  }
};

TEST_F(PluginLightTest, CallBacksKeepTheirOrder) {
  KtPluginLight *light = Light("l");
  const KtFunc f[12] = {
      reinterpret_cast<KtFunc>(&LogLight<0>), reinterpret_cast<KtFunc>(&LogLight<1>), reinterpret_cast<KtFunc>(&LogLight<2>),
      reinterpret_cast<KtFunc>(&LogLight<3>), reinterpret_cast<KtFunc>(&LogLight<4>), reinterpret_cast<KtFunc>(&LogLight<5>),
      reinterpret_cast<KtFunc>(&LogLight<6>), reinterpret_cast<KtFunc>(&LogLight<7>), reinterpret_cast<KtFunc>(&LogLight<8>),
      reinterpret_cast<KtFunc>(&LogLight<9>), reinterpret_cast<KtFunc>(&LogLight<10>), reinterpret_cast<KtFunc>(&LogLight<11>)};
  for (KtNat32 id = 0; id < 12; ++id) ASSERT_EQ(KiShadingPluginLightCallBackSet(light, id, f[id]), 0u);
  // Ids 10 and 11 sit in the middle of the record, in slots 6 and 7, which moves ids 6 to 9 up to
  // slots 8 to 11. Slot 6 holds f[10] and slot 8 holds f[6].
  const KtNat32 id_of_slot[12] = {0, 1, 2, 3, 4, 5, 10, 11, 6, 7, 8, 9};
  for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(light->call_backs[slot], f[id_of_slot[slot]]) << slot;
  KtFunc got = nullptr;
  // Id 10 tells the mapping from a plain index: it must read slot 6, while slot 10 holds f[8].
  ASSERT_EQ(KiShadingPluginLightCallBackGet(light, 10, &got), 0u);
  EXPECT_EQ(got, f[10]);
  // Twelve is the first id past the end, and both the setter and the getter must turn it down.
  EXPECT_EQ(KiShadingPluginLightCallBackSet(light, 12, f[0]), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiShadingPluginLightCallBackGet(light, 12, &got), KI_STATUS_BAD_ARGUMENT);
  const KtStatus nulls[] = {KiShadingPluginLightDestroy(nullptr), KiShadingPluginLightSetData(nullptr, nullptr),
                            KiShadingPluginLightGetData(nullptr, nullptr), KiShadingPluginLightRegister(nullptr),
                            KiShadingPluginLightRegisterAsFirst(nullptr), KiShadingPluginLightUnregister(nullptr),
                            KiShadingPluginLightIsRegistered(nullptr, nullptr), KiShadingPluginLightCallBackSet(nullptr, 0, nullptr)};
  for (KtStatus s : nulls) EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiShadingPluginLightDestroy(light), 0u);
  EXPECT_EQ(g_lights_destroyed, 1);
}

TEST_F(PluginLightTest, Registration) {
  KtPluginLight *a = Light("a"), *b = Light("b");
  // Only b logs its unregistering, so whatever happens to a leaves the log alone.
  KiShadingPluginLightCallBackSet(b, KI_PLUGIN_LIGHT_CB_UNREGISTER, reinterpret_cast<KtFunc>(&LogLight<9>));
  ASSERT_EQ(KiShadingPluginLightRegister(a), 0u);
  ASSERT_EQ(KiShadingPluginLightRegister(b), 0u);
  ASSERT_EQ(KiShadingPluginLightRegister(a), 0u) << "twice: still one reference";
  EXPECT_EQ(LightNames(KiShadingPluginLightListGet()), "ab");
  EXPECT_EQ(a->use_count, 1);
  // A light already in the list is unregistered first, which runs its call-back, and then put at
  // the head. The use given up is taken again, so the count is still 1.
  ASSERT_EQ(KiShadingPluginLightRegisterAsFirst(b), 0u);
  EXPECT_EQ(LightNames(KiShadingPluginLightListGet()), "ba");
  EXPECT_EQ(g_light_log, "b9 ") << "moved to the head after its unregister call-back";
  EXPECT_EQ(b->use_count, 1);
  ASSERT_EQ(KiShadingPluginLightUnregister(b), 0u);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  KtInt32 flag = 1;
  ASSERT_EQ(KiShadingPluginLightIsRegistered(b, &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_light_log, "b9 b9 ");
  EXPECT_EQ(b->use_count, 0) << "kept, not destroyed";
  EXPECT_EQ(KiShadingPluginLightUnregister(b), 0u) << "not registered: nothing changes";
  EXPECT_EQ(g_light_log, "b9 b9 ");
  EXPECT_EQ(g_lights_destroyed, 0);
  // b is out of the list by now and a is still in it, so the pair covers destroying a light in
  // both states.
  KiShadingPluginLightDestroy(b);
  KiShadingPluginLightDestroy(a);
  EXPECT_EQ(KiShadingPluginLightListGet(), nullptr) << "destroying unregisters";
  EXPECT_EQ(g_lights_destroyed, 2);
}

TEST_F(PluginLightTest, ImageAndThreadSteps) {
  KtPluginLight *always = Light("A"), *off = Light("O"), *on = Light("N");
  KiShadingPluginLightCallBackSet(off, KI_PLUGIN_LIGHT_CB_IMAGE_START, reinterpret_cast<KtFunc>(&Inactive));
  KiShadingPluginLightCallBackSet(on, KI_PLUGIN_LIGHT_CB_IMAGE_START, reinterpret_cast<KtFunc>(&Active));
  for (KtPluginLight *l : {always, off, on}) {
    KiShadingPluginLightCallBackSet(l, KI_PLUGIN_LIGHT_CB_IMAGE_END, reinterpret_cast<KtFunc>(&LogLight<1>));
    KiShadingPluginLightCallBackSet(l, KI_PLUGIN_LIGHT_CB_PRERENDER, reinterpret_cast<KtFunc>(&LogLight<2>));
    KiShadingPluginLightCallBackSet(l, KI_PLUGIN_LIGHT_CB_POSTRENDER, reinterpret_cast<KtFunc>(&LogLight<3>));
    ASSERT_EQ(KiShadingPluginLightRegister(l), 0u);
  }
  // The second image must give the same names, counts and log as the first, which shows that the
  // active list is built afresh and its uses given back each time.
  for (int image = 0; image < 2; ++image) {
    g_light_log.clear();
    ASSERT_EQ(KvShadingPluginLightImageStart(), 0u);
    KtInt32 any = 0;
    KtPluginLightRef active = KvShadingPluginLightActiveList(&any);
    EXPECT_EQ(LightNames(active), "AN") << "without call-back 0 a light is active in every image";
    EXPECT_EQ(any, 1);
    // A registered light holds one use and an active one holds a second, so always has 2 and off
    // keeps 1.
    EXPECT_EQ(always->use_count, 2);
    EXPECT_EQ(off->use_count, 1);
    // This step gets the whole registered list and must skip O by itself, while the next gets the
    // active list. Both log only A and N.
    EXPECT_EQ(KvShadingPluginLightPrerender(KiShadingPluginLightListGet()), 0u);
    EXPECT_EQ(KvShadingPluginLightPostrender(active), 0u);
    EXPECT_EQ(KvShadingPluginLightPrerender(nullptr), 0u);
    ASSERT_EQ(KvShadingPluginLightImageEnd(), 0u);
    // O0 comes from the image start, then 2 and 3 for the active lights A and N. The image end
    // calls every registered light in order, so O1 appears although O was not active.
    EXPECT_EQ(g_light_log, "O0 A2 N2 A3 N3 A1 O1 N1 ");
    EXPECT_EQ(KvShadingPluginLightActiveList(nullptr), nullptr);
    EXPECT_EQ(always->use_count, 1);
  }
  // module end destroys the registered lights no other reference uses
}

TEST_F(PluginLightTest, ReferencesCountUses) {
  KtPluginLight *a = Light("a"), *b = Light("b");
  KtPluginLightRef list = KiPluginLightReferenceAppend(KiPluginLightReferenceCreate(a), KiPluginLightReferenceCreate(b));
  list = KiPluginLightReferenceAppend(list, KiPluginLightReferenceCreate(a));
  KtPluginLightRef copy = KiPluginLightListCopy(list);
  EXPECT_EQ(LightNames(copy), "aba");
  EXPECT_EQ(a->use_count, 4);
  // The single copy takes a fifth use of a but shares its successor with the copied list. The link
  // is cut before the node is destroyed, as the nodes behind it belong to that list; a is then
  // back at 4.
  KtPluginLightRef one = KiPluginLightReferenceCopy(copy);
  EXPECT_EQ(one->next, copy->next) << "the same successor";
  one->next = nullptr;
  KiPluginLightReferenceDestroy(one, 0);
  // The head itself goes, so the answer is a new head and must be kept. Only the first match is
  // removed: a drops to 3 and the later node naming it stays.
  copy = KiPluginLightListRemove(copy, a, 0);
  EXPECT_EQ(LightNames(copy), "ba") << "the first reference to a goes";
  // A null light matches no node, so the list comes back whole even with the flag at 1.
  EXPECT_EQ(LightNames(KiPluginLightListRemove(copy, nullptr, 1)), "ba");
  KiPluginLightListDestroy(copy, 0);
  EXPECT_EQ(a->use_count, 2);
  // Splits the head from its list and answers the rest. Both parts keep their uses and must be
  // destroyed separately.
  KtPluginLightRef rest = KiPluginLightReferenceRemove(list);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(LightNames(rest), "ba");
  KiPluginLightReferenceDestroy(list, 1);
  EXPECT_EQ(g_lights_destroyed, 0) << "a still has a use";
  // One use of each light is left, b from the middle node and a from the last, so the flag ends
  // both here.
  KiPluginLightListDestroy(rest, 1);
  EXPECT_EQ(g_lights_destroyed, 2) << "the last uses destroy both lights";
}

// A render thread's copy of the module context registers into a list of
// its own: it starts as the registered list, in nodes of its own that
// count their uses, and what the thread registers or unregisters leaves
// the controlling thread's list as it was.
struct Thread {
  KtPluginLight *mine = nullptr, *theirs = nullptr;
  // Both start at 1, so a thread that failed to store a status can't pass for one that succeeded.
  KtStatus copy = 1, destroy = 1;
  std::string seen, after;
  // Kept only to compare addresses: the node belongs to the thread's copy and must not be read
  // once that copy is destroyed.
  KtPluginLightRef first = nullptr;
  KtInt32 uses = 0;
};
// The context copy must come first, as the list calls after it work on the copy, and every reading
// must be taken before the copy is destroyed. Results go back through the argument and are checked
// after the join.
void *RegisterOnACopy(void *argument) {
  auto *t = static_cast<Thread *>(argument);
  t->copy = KiContextCopy();
  t->first = KiShadingPluginLightListGet();
  t->seen = LightNames(t->first);
  t->uses = t->theirs->use_count;
  // The thread's list goes from "ab" to "abc" and then, without a, to "bc".
  KiShadingPluginLightRegister(t->mine);
  KiShadingPluginLightUnregister(t->theirs);
  t->after = LightNames(KiShadingPluginLightListGet());
  t->destroy = KiContextDestroy();
  return nullptr;
}

TEST_F(PluginLightTest, ARenderThreadsRegisteredListIsItsOwn) {
  KtPluginLight *a = Light("a"), *b = Light("b"), *c = Light("c");
  ASSERT_EQ(KiShadingPluginLightRegister(a), 0u);
  ASSERT_EQ(KiShadingPluginLightRegister(b), 0u);
  Thread t;
  t.mine = c;
  t.theirs = a;
  // The thread writes into t on this stack, so the join must come before t is read or goes out of
  // scope.
  KtThread thread = KiThreadCreate(RegisterOnACopy, &t, nullptr);
  ASSERT_NE(thread, nullptr);
  KtStatus out = 0;
  ASSERT_EQ(KiThreadJoin(thread, &out), 0u);
  EXPECT_EQ(t.copy, 0u);
  EXPECT_EQ(t.destroy, 0u);
  EXPECT_EQ(t.seen, "ab");
  EXPECT_NE(t.first, KiShadingPluginLightListGet()) << "nodes of its own";
  EXPECT_EQ(t.uses, 2) << "each counting a use";
  EXPECT_EQ(t.after, "bc");
  EXPECT_EQ(LightNames(KiShadingPluginLightListGet()), "ab");
  EXPECT_EQ(a->use_count, 1);
  EXPECT_EQ(c->use_count, 0) << "the copy's end gave its uses back";
  EXPECT_EQ(g_lights_destroyed, 0) << "and left the lights to the controlling thread";
  // c was registered only in the thread's list, so nothing here holds it and it is destroyed by
  // hand; a and b stay registered.
  KiShadingPluginLightDestroy(c);
}

}  // namespace
