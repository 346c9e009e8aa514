// Light sources and collectors: the type table of the five light-source
// contexts, registration into every context that accepts a type (six per
// register), flags through enable, disable by type and restore, the
// context stack, the order of the image and thread hooks, data contexts,
// reference lists, the calls kept without effect, and the default
// lighting oracle: sources before, collectors after the class's sum over
// the lights, per group and scaled by the group, and its per-thread copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ki/context.h"
#include "ki/thread.h"
#include "ki/shading_reflectance.h"

#include "ki/shading_light_groups.h"
#include "ki/shading_light_sources.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"
#include "shading_fixture.h"

namespace {

using kishader_test::ShadingTest;

// Shared by the logging call-backs, which append to it. A test clears it just before the step it
// wants to observe.
std::string g_log;

// Gives black for any input. The thread test uses it to make a caller's oracle that differs from
// the default one.
KtStatus kv_test_black(void *, KtReflectanceClass *, KtFloat out[3]) {
  out[0] = out[1] = out[2] = 0;
  return 0;
}

// Call-backs that log the owner's name (first owner word) and the slot.
template <char Slot, class T>
KtStatus LogSlot(T *x) {
  // The first owner word must point to a C string, which the fixture's helpers put there.
  // Call-back 0 of an owner named "A" adds "A0 ", so the log shows who ran, in which slot and in
  // what order.
  g_log += static_cast<const char *>(x->owner[0]);
  g_log += Slot;
  g_log += ' ';
  return 0;
}
// The slot is a template argument, so each slot has a function of its own that knows its digit
// without being told.
template <char Slot>
constexpr auto LogSource = &LogSlot<Slot, KtLightSource>;
template <char Slot>
constexpr auto LogCollector = &LogSlot<Slot, KtLightCollector>;

// Keeps every source and collector made through its helpers and takes them down after the test, so
// that a test may stop halfway without leaving anything registered for the next one.
class LightSourceTest : public ShadingTest {
 protected:
  void TearDown() override {
    for (KtLightSource *s : sources_) {
      // Unregistering comes before destroying, so that no context is left pointing at a destroyed
      // source. A source without a valid type is tried as type 0, and the answer is not checked.
      KvLightSourceUnregister(s, s->type < KI_LIGHT_SOURCE_TYPES ? s->type : 0);
      KvLightSourceDestroy(s);
    }
    for (auto [c, k] : collectors_) {
      KvLightCollectorUnregister(c, k);
      KvLightCollectorDestroy(c);
    }
    // Pop answers the context that is current afterwards, so the loop ends on reaching context 0.
    while (KvLightSourceContextPop()) {
    }
    ShadingTest::TearDown();
  }
  // Creates a source and registers it if the type is a valid one. Passing the none type leaves it
  // unregistered, for tests that do this themselves. Registering does not enable it.
  KtLightSource *Source(const char *name, KtNat32 type) {
    KtLightSource *s = KvLightSourceCreate();
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(s->type, KI_LIGHT_SOURCE_TYPE_NONE);
    // Just the pointer is stored, so the name must outlive the source. The string literals used
    // here do.
    s->owner[0] = const_cast<char *>(name);
    sources_.push_back(s);
    if (type < KI_LIGHT_SOURCE_TYPES) {
      EXPECT_EQ(KvLightSourceRegister(s, type), 0u);
    }
    return s;
  }
  // Creates a collector in one context and logs all four of its slots. A collector is registered
  // by context, where a source goes by type and can land in several.
  KtLightCollector *Collector(const char *name, KtNat32 context) {
    KtLightCollector *c = KvLightCollectorCreate();
    EXPECT_NE(c, nullptr);
    c->owner[0] = const_cast<char *>(name);
    collectors_.push_back({c, context});
    EXPECT_EQ(KvLightCollectorRegister(c, context), 0u);
    for (KtNat32 slot = 0; slot < 4; ++slot) {
      // The slot of LogCollector is fixed at compile time, so the loop needs a table to choose one
      // by a run-time number.
      static const KtFunc logs[] = {reinterpret_cast<KtFunc>(LogCollector<'0'>), reinterpret_cast<KtFunc>(LogCollector<'1'>),
                                    reinterpret_cast<KtFunc>(LogCollector<'2'>), reinterpret_cast<KtFunc>(LogCollector<'3'>)};
      EXPECT_EQ(KvLightCollectorSetCallBack(c, slot, logs[slot]), 0u);
    }
    return c;
  }
  std::vector<KtLightSource *> sources_;
  // The context is kept next to the collector because TearDown needs it to unregister.
  std::vector<std::pair<KtLightCollector *, KtNat32>> collectors_;
};

TEST_F(LightSourceTest, TypeTableOfTheFiveContexts) {
  // Row k lists the types that context k accepts, so type 1 is taken by contexts 0, 2 and 4.
  const std::vector<std::vector<KtNat32>> accepts = {{1, 3, 4}, {0}, {1}, {2, 3, 5}, {1, 4}};
  for (KtNat32 k = 0; k < 5; ++k)
    for (KtNat32 t = 0; t < 6; ++t) {
      const bool expected = std::find(accepts[k].begin(), accepts[k].end(), t) != accepts[k].end();
      EXPECT_EQ(KvLightSourceContextSupportsType(nullptr, k, t), expected ? 1u : 0u) << k << " " << t;
    }
  // Numbers past the last context or type answer 0, the same as a type that is not accepted.
  EXPECT_EQ(KvLightSourceContextSupportsType(nullptr, 5, 1), 0u);
  EXPECT_EQ(KvLightSourceContextSupportsType(nullptr, 0, 6), 0u);
}

// Each type lands in the contexts that accept it: image begin calls a
// source's call-back 0 once per context holding it, and unregistering
// takes it out of all of them.
TEST_F(LightSourceTest, RegisteringFollowsTheTypeTable) {
  // How often each type occurs in the table of the test above: type 3 is in contexts 0 and 3,
  // hence 2, and type 1 is in three.
  const KtNat32 contexts_of_type[6] = {1, 3, 1, 2, 2, 1};
  KtNat32 flags = 0;
  for (KtNat32 type = 0; type < 6; ++type) {
    KtLightSource *s = Source("s", type);
    EXPECT_EQ(KvLightSourceIsRegistered(s), 1u);
    ASSERT_EQ(KvLightSourceSetCallBack(s, 0, reinterpret_cast<KtFunc>(LogSource<'0'>)), 0u);
    g_log.clear();
    ASSERT_EQ(KiLightShadingBegin(0, &flags), 0u);
    // One call logs "s0 ", three characters, so the length divided by 3 is the number of contexts
    // that hold the source.
    EXPECT_EQ(g_log.size() / 3, contexts_of_type[type]) << "type " << type << ": " << g_log;
    EXPECT_EQ(KvLightSourceUnregister(s, type), 0u);
    EXPECT_EQ(s->flags & (KI_LIGHT_SOURCE_ENABLED | KI_LIGHT_SOURCE_REGISTERED), 0u);
    g_log.clear();
    // A begin after the unregistering logs nothing, which proves that the source left every
    // context rather than just the first.
    KiLightShadingBegin(0, &flags);
    EXPECT_EQ(g_log, "") << "type " << type << " is out of every context";
  }
}

TEST_F(LightSourceTest, SixSourcesAndSixCollectorsPerRegister) {
  // Type 0 is accepted by context 1 alone, so six such sources fill exactly one register.
  for (int i = 0; i < 6; ++i) Source("s", 0);
  KtLightSource *seventh = Source("s", KI_LIGHT_SOURCE_TYPE_NONE);
  EXPECT_EQ(KvLightSourceRegister(seventh, 0), KI_STATUS_BAD_ARGUMENT) << "context 1 is full";
  EXPECT_EQ(KvLightSourceIsRegistered(seventh), 0u);
  EXPECT_EQ(seventh->type, 0u) << "the type is kept after a failure";
  // The failure did not spoil the source: type 2 leads to context 3, which is empty so far.
  EXPECT_EQ(KvLightSourceRegister(seventh, 2), 0u) << "context 3 has room";
  for (int i = 0; i < 6; ++i) Collector("c", 2);
  // Made without the helper, which expects the registration to succeed and would also keep the
  // collector for TearDown.
  KtLightCollector *extra = KvLightCollectorCreate();
  EXPECT_EQ(KvLightCollectorRegister(extra, 2), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvLightCollectorUnregister(extra, 3), KI_STATUS_BAD_ARGUMENT) << "an empty register";
  // Context 2 holds six other collectors, so a collector it lacks is passed over with success,
  // while the empty register just above refuses.
  EXPECT_EQ(KvLightCollectorUnregister(extra, 2), 0u) << "one not held leaves the register alone";
  KvLightCollectorDestroy(extra);
}

TEST_F(LightSourceTest, BadArguments) {
  KtLightSource *s = Source("s", KI_LIGHT_SOURCE_TYPE_NONE);
  KtFunc f = nullptr;
  // Each call goes wrong in one way: a null object, type 6, context 5, a slot past the last, or no
  // place for the answer. Enabling s fails because it is not registered. The answers are gathered
  // first so that a failure prints the index of its call.
  const KtStatus answers[] = {
      KvLightSourceRegister(nullptr, 0),         KvLightSourceRegister(s, 6),
      KvLightSourceUnregister(nullptr, 0),       KvLightSourceUnregister(s, 6),
      KvLightSourceRegisterContext(nullptr, s, 5), KvLightSourceUnregisterContext(nullptr, s, 5),
      KvLightSourceUnregisterContext(nullptr, s, 0), KvLightSourceSetCallBack(s, 6, nullptr),
      KvLightSourceGetCallBack(s, 6, &f),        KvLightSourceGetCallBack(s, 0, nullptr),
      KvLightSourceEnable(s, 1),                 KvLightSourceEnable(nullptr, 0),
      KvLightSourceDisableByType(6),             KvLightSourceDestroy(nullptr),
      KvLightCollectorRegister(nullptr, 0),      KvLightCollectorSetCallBack(nullptr, 0, nullptr),
      KvLightSourceContextDestroy(nullptr),      KvLightSourceContextSetCallBack(s->data, 3, nullptr),
      KvContributionDestroy(nullptr)};
  for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(answers[i], KI_STATUS_BAD_ARGUMENT) << i;
  // This answers yes or no rather than a status, so null gives 0.
  EXPECT_EQ(KvLightSourceIsRegistered(nullptr), 0u);
}

// Disabling by type must remember which sources it turned off, because restoring may bring back
// those alone and not the ones a caller had disabled.
TEST_F(LightSourceTest, EnableDisableByTypeAndRestore) {
  KtLightSource *a = Source("a", 1), *b = Source("b", 1), *c = Source("c", 4);
  for (KtLightSource *s : {a, b, c}) ASSERT_EQ(KvLightSourceEnable(s, 1), 0u);
  // Source b is off before the disabling by type, so it does not get the mark and stays off after
  // the restore.
  ASSERT_EQ(KvLightSourceEnable(b, 0), 0u);
  ASSERT_EQ(KvLightSourceDisableByType(1), 0u);
  struct Row {
    KtLightSource *s;
    KtNat32 flags;
  };
  const KtNat32 reg = KI_LIGHT_SOURCE_REGISTERED, on = KI_LIGHT_SOURCE_ENABLED, by_type = KI_LIGHT_SOURCE_DISABLED_BY_TYPE;
  // Source a has swapped its enabled bit for the mark, b has neither, and c keeps its bit because
  // its type is 4.
  for (const Row &r : {Row{a, reg | by_type}, Row{b, reg}, Row{c, reg | on}})
    EXPECT_EQ(r.s->flags, r.flags) << static_cast<const char *>(r.s->owner[0]);
  ASSERT_EQ(KvLightSourceRestore(), 0u);
  for (const Row &r : {Row{a, reg | on}, Row{b, reg}, Row{c, reg | on}})
    EXPECT_EQ(r.s->flags, r.flags) << static_cast<const char *>(r.s->owner[0]);
}

TEST_F(LightSourceTest, ContextStack) {
  EXPECT_EQ(KvLightSourceContextGet(), 0u);
  EXPECT_EQ(KvLightSourceContextPop(), 0u) << "nothing to pop at context 0";
  // No two neighbours are equal, so a pop that took off nothing or too much would answer a
  // different number.
  const KtNat32 pushed[9] = {3, 4, 1, 2, 3, 4, 1, 2, 3};
  for (KtNat32 k : pushed) ASSERT_EQ(KvLightSourceContextPush(k), 0u);
  EXPECT_EQ(KvLightSourceContextPush(4), KI_STATUS_BAD_ARGUMENT) << "nine at most";
  EXPECT_EQ(KvLightSourceContextGet(), 3u) << "a refused push changes nothing";
  // Pop answers the context it uncovers: the first takes off the last 3 and answers pushed[7],
  // which is 2.
  for (int i = 8; i > 0; --i) EXPECT_EQ(KvLightSourceContextPop(), pushed[i - 1]) << i;
  EXPECT_EQ(KvLightSourceContextPop(), 0u);
  ASSERT_EQ(KvLightSourceContextPush(2), 0u);
  // With context 0 on top the stack counts as empty, so the pop below answers 0 and does not bring
  // back the 2 pushed before it.
  ASSERT_EQ(KvLightSourceContextPush(0), 0u);
  EXPECT_EQ(KvLightSourceContextPop(), 0u) << "current context 0: nothing popped";
  EXPECT_EQ(KvLightSourceContextGet(), 0u);
  // The call answers the previous state of the switch, so these two lines read 1 and then 0, and
  // they leave it on as they found it.
  EXPECT_EQ(KvLightSourceActivateFG(0), 1) << "on at start";
  EXPECT_EQ(KvLightSourceActivateFG(1), 0);
}

// Contexts 0-4 in order, in each its sources in register order before its
// collectors; thread hooks reach only enabled sources; image begin enables
// a source without call-back 0, image end disables one without call-back 1.
TEST_F(LightSourceTest, HookOrder) {
  // By the type table A is in contexts 0 and 3, B in 0, 2 and 4, and Q in 0 and 4. The collectors
  // C and D sit in contexts 0 and 2.
  KtLightSource *a = Source("A", 3), *b = Source("B", 1), *quiet = Source("Q", 4);
  Collector("C", 0);
  Collector("D", 2);
  for (KtLightSource *s : {a, b}) {
    KvLightSourceSetCallBack(s, 0, reinterpret_cast<KtFunc>(LogSource<'0'>));
    KvLightSourceSetCallBack(s, 2, reinterpret_cast<KtFunc>(LogSource<'2'>));
  }
  KtNat32 flags = 0;
  g_log.clear();
  ASSERT_EQ(KiLightShadingBegin(0, &flags), 0u);
  // Context 0 gives A0 B0 C0, context 2 gives B0 D0, context 3 gives A0 and context 4 gives B0. Q
  // has no call-back 0 and is enabled instead.
  EXPECT_EQ(g_log, "A0 B0 C0 B0 D0 A0 B0 ");
  EXPECT_EQ(quiet->flags & KI_LIGHT_SOURCE_ENABLED, KI_LIGHT_SOURCE_ENABLED);
  // Having a call-back 0, source a was not enabled by image begin, so the test enables it to let
  // the thread hooks reach it.
  ASSERT_EQ(KvLightSourceEnable(a, 1), 0u);
  g_log.clear();
  ASSERT_EQ(KiLightShadingThreadBegin(&flags), 0u);
  EXPECT_EQ(g_log, "A2 C2 D2 A2 ") << "B is not enabled";
  g_log.clear();
  ASSERT_EQ(KiLightShadingThreadEnd(), 0u);
  // The sources have no call-back 3, so just the collectors appear.
  EXPECT_EQ(g_log, "C3 D3 ");
  g_log.clear();
  ASSERT_EQ(KiLightShadingEnd(), 0u);
  EXPECT_EQ(g_log, "C1 D1 ");
  // Neither source has a call-back 1, so image end has switched both off.
  for (KtLightSource *s : {a, quiet}) EXPECT_EQ(s->flags & KI_LIGHT_SOURCE_ENABLED, 0u);
}

// Serves as the copy call-back: what it returns becomes the data of the new context. Moving the
// pointer by two bytes makes that result recognisable.
void *TwiceSource(KtLightSourceContext old) { return static_cast<char *>(old->data) + 2; }
// Serves as the destroy call-back, with a status that the default would not give.
KtStatus Fails(KtLightSourceContext) { return KI_STATUS_NO_MEMORY; }

TEST_F(LightSourceTest, DataContexts) {
  KtLightSourceContext c = KvLightSourceContextCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->data, nullptr);
  // Four bytes, so that the pointer moved by two still lies inside the block.
  static char block[4];
  c->data = block;
  // Copied before any call-back is set, so this one keeps the default destroy and answers 0 at the
  // end.
  KtLightSourceContext same = KvLightSourceContextCopy(c);
  EXPECT_EQ(same->data, block) << "the default copy keeps the data";
  ASSERT_EQ(KvLightSourceContextSetCallBack(c, 1, reinterpret_cast<KtFunc>(&TwiceSource)), 0u);
  ASSERT_EQ(KvLightSourceContextSetCallBack(c, 2, reinterpret_cast<KtFunc>(&Fails)), 0u);
  KtFunc f = nullptr;
  ASSERT_EQ(KvLightSourceContextGetCallBack(c, 1, &f), 0u);
  EXPECT_EQ(f, reinterpret_cast<KtFunc>(&TwiceSource));
  KtLightSourceContext copy = KvLightSourceContextCopy(c);
  EXPECT_EQ(copy->data, block + 2);
  // The copy answers with the status of Fails, which shows that copying took the call-backs over
  // along with the data.
  EXPECT_EQ(KvLightSourceContextDestroy(copy), KI_STATUS_NO_MEMORY) << "the destroy function's status";
  EXPECT_EQ(KvLightSourceContextDestroy(c), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KvLightSourceContextDestroy(same), 0u);
  EXPECT_EQ(KvLightSourceContextCopy(nullptr), nullptr);
}

// Joins the names in list order. The handle is the last node, so the walk steps to the next node
// before reading and stops once it has read the handle. A null list gives an empty string.
std::string SlotNames(KtLightSourceRef list) {
  std::string out;
  if (KtLightSourceRef n = list) do {
      n = n->next;
      out += static_cast<const char *>(n->source->owner[0]);
    } while (n != list);
  return out;
}

TEST_F(LightSourceTest, ReferenceLists) {
  // Type 6 is past the valid ones, so these sources stay unregistered and the lists are tested by
  // themselves.
  KtLightSource *a = Source("a", 6), *b = Source("b", 6), *c = Source("c", 6), *d = Source("d", 6);
  KtLightSourceRef list = nullptr;
  for (KtLightSource *s : {a, b, c}) list = KvLightSourceReferenceAppend(list, KvLightSourceReferenceCreate(s));
  ASSERT_EQ(SlotNames(list), "abc");
  KtLightSourceRef copy = KvLightSourceReferenceCopy(list);
  EXPECT_EQ(SlotNames(copy), "abc");
  EXPECT_NE(copy, list);
  struct Row {
    KtLightSource *remove;
    const char *left;
  };
  // The rows shrink one list step by step: a source not in it, null, one from the middle, then c,
  // the node the handle points at, which forces the handle to move, and finally the last one left.
  for (const Row &r : {Row{d, "abc"}, Row{nullptr, "abc"}, Row{b, "ac"}, Row{c, "a"}, Row{a, ""}}) {
    copy = KvLightSourceListRemove(copy, r.remove);
    EXPECT_EQ(SlotNames(copy), r.left);
  }
  KtLightSourceRef first = nullptr;
  // The original still begins with a, although the copy has been emptied: the two share sources
  // but not nodes. The removed node passes to the caller, who frees it, and the 0 leaves its
  // source to the fixture.
  list = KvLightSourceReferenceRemove(list, &first);
  EXPECT_EQ(first->source, a);
  EXPECT_EQ(SlotNames(list), "bc");
  KvLightSourceReferenceDestroy(first, 0);
  while (list) {
    list = KvLightSourceReferenceRemove(list, &first);
    KvLightSourceReferenceDestroy(first, 0);
  }
  KtLightCollector *k = KvLightCollectorCreate();
  // Two nodes refer to the same collector, so it may be destroyed with one of them and must
  // survive the other.
  KtLightCollectorRef two = KvLightCollectorReferenceAppend(KvLightCollectorReferenceCreate(k), KvLightCollectorReferenceCreate(k));
  EXPECT_EQ(two->next->next, two);
  // Read before two is destroyed, because its link cannot be read afterwards.
  KtLightCollectorRef other = two->next;
  EXPECT_EQ(KvLightCollectorReferenceDestroy(two, 0), 0u);
  EXPECT_EQ(KvLightCollectorReferenceDestroy(other, 1), 0u) << "the collector with it";
}

TEST_F(LightSourceTest, OracleRecords) {
  KtLightingOracle *oracle = KvLightingOracleCreate();
  ASSERT_NE(oracle, nullptr);
  // Just its address matters, as a value that the copy must carry over unchanged.
  static int owner;
  *oracle = KtLightingOracle{&owner, reinterpret_cast<KtFunc>(&Fails)};
  KtLightingOracle *copy = KvLightingOracleCopy(oracle);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, oracle);
  EXPECT_EQ(copy->data, &owner);
  EXPECT_EQ(copy->evaluate, oracle->evaluate);
  // Every one of the 13 slots then answers this same pointer: the record is stored as given and
  // not copied.
  ASSERT_EQ(KvLightingOracleSet(KI_LIGHTING_ORACLE_ALL, copy), 0u);
  for (KtNat32 k = 0; k < 13; ++k) EXPECT_EQ(KvLightingOracleGet(k), copy) << k;
  EXPECT_EQ(KvLightingOracleGet(13), nullptr);
  EXPECT_EQ(KvLightingOracleSet(13, oracle), KI_STATUS_BAD_ARGUMENT);
  // The slots are emptied before the record is destroyed, so that none of them keeps a pointer to
  // it.
  ASSERT_EQ(KvLightingOracleSet(KI_LIGHTING_ORACLE_ALL, nullptr), 0u);
  EXPECT_EQ(KvLightingOracleCopy(nullptr), nullptr);
  EXPECT_EQ(KvLightingOracleDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvLightingOracleDestroy(copy), 0u);
  EXPECT_EQ(KvLightingOracleDestroy(oracle), 0u);
}

TEST(LightSourceStubs, AnswerAsKept) {
  // These calls take no arguments and answer 0x100, while the second group answers 0. Callers may
  // depend on the difference.
  const KtStatus not_done[] = {KvLightSourceEnableByCapability(), KvLightSourceEnableById(), KvLightSourceListSet(),
                               KvLightCollectorGetCallBack(), KvLightCollectorEnable(), KvLightCollectorEnableByCapability(),
                               KvLightCollectorEnableById(), KvMaterialLightCollectorAttach(), KvMaterialLightCollectorDetach()};
  for (KtStatus s : not_done) EXPECT_EQ(s, 0x100u);
  const KtStatus none[] = {KvLightSourceCopy(), KvLightSourceListGet(), KvLightCollectorIsRegistered(),
                           KvMaterialLightCollectorIsAttached()};
  for (KtStatus s : none) EXPECT_EQ(s, 0u);
}

// ---- the default lighting oracle ----

// What a source or collector does when called: its colour (set at the
// point, added per group), the components it covers, its status; what it
// saw.
struct Act {
  // With the defaults an Act adds nothing, covers nothing and succeeds, so a test names just what
  // it changes.
  explicit Act(std::array<KtFloat, 3> c = {}, KtNat32 cover = 0, KtStatus answer = 0)
      : colour(c), covers(cover), status(answer) {}
  std::array<KtFloat, 3> colour;
  KtNat32 covers;
  KtStatus status;
  int calls = 0;
  std::vector<std::array<KtFloat, 3>> seen;  // the contribution's colour as called
};
// The second owner word points to the Act, which must live as long as the call-back can run. The
// first word stays the name for the log.
Act &ActOf(void *owner[4]) { return *static_cast<Act *>(owner[1]); }
void See(Act &a, const KtContribution *p) { a.seen.push_back({p->colour[0], p->colour[1], p->colour[2]}); }

KtStatus SourceAtPoint(KtLightSource *x, void *, void *, KtContribution *p) {
  Act &a = ActOf(x->owner);
  ++a.calls;
  // Replaces the colour rather than adding to it. The oracle adds up the results of the sources,
  // so two of them still both count.
  std::copy(a.colour.begin(), a.colour.end(), p->colour);
  p->covered |= a.covers;
  return a.status;
}
KtStatus SourceForGroup(KtLightSource *x, void *, void *, void *, KtContribution *p) {
  Act &a = ActOf(x->owner);
  ++a.calls;
  // Adds to the contribution, unlike the call at the point, because the sources and the light sum
  // of one group share it.
  for (int i = 0; i < 3; ++i) p->colour[i] += a.colour[i];
  return KI_STATUS_NO_MEMORY;  // not kept by the oracle
}
// Adds its colour on top of the light it is handed.
KtStatus CollectorAtPoint(KtLightCollector *c, void *, void *, KtContribution *p) {
  Act &a = ActOf(c->owner);
  // Recorded before the collector adds its own colour, so seen holds what the oracle handed over.
  See(a, p);
  for (int i = 0; i < 3; ++i) p->colour[i] += a.colour[i];
  return a.status;
}
// Looks without changing anything, so a test can read a group's sum and still expect the same
// total.
KtStatus CollectorForGroup(KtLightCollector *c, void *, void *, void *, KtContribution *p) {
  See(ActOf(c->owner), p);
  return 0;
}

// One sample of (1, 1, 1) straight along the normal: the diffuse class
// sums exactly the sample's colour, so each group's share is plain.
class OracleTest : public LightSourceTest {
 protected:
  // The normal has the same direction as the sample that Lit sets up, and the default group is lit
  // so that a test without groups has light.
  void SetUp() override {
    LightSourceTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->N[0] = g->N[1] = 0, g->N[2] = 1;
    Lit(KvLightGroupGetDefault());
  }
  void TearDown() override {
    // The module drops the group list before the groups and their references are freed.
    KiLightGroupListSet(nullptr);
    for (KtLightGroup *group : groups_) KiLightGroupDestroy(group);
    KiLightGroupReferenceDestroy(list_, 0);
    LightSourceTest::TearDown();
  }
  // Fakes the state after a point's lights were evaluated. The sample links to itself, a circle of
  // one, which lets several groups share it. All components are marked as done, so nothing
  // evaluates lights over it. Call it again after any step that files or resets the groups.
  void Lit(KtLightGroup *group) {
    sample_.colour[0] = sample_.colour[1] = sample_.colour[2] = 1;
    sample_.direction[2] = 1;
    sample_.cosine = 1;
    sample_.next = &sample_;
    group->active = 1;
    group->shared = &sample_;
    group->initialised = KI_LIGHT_COMPONENTS_ALL;
  }
  KtLightSource *PointSource(const char *name, KtNat32 type, Act &a) {
    KtLightSource *x = Source(name, type);
    x->owner[1] = &a;
    EXPECT_EQ(KvLightSourceSetCallBack(x, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(&SourceAtPoint)), 0u);
    EXPECT_EQ(KvLightSourceEnable(x, 1), 0u);
    return x;
  }
  // The base helper has put loggers in all four slots, and this replaces one of them. The others
  // go on writing to g_log, which these tests do not read.
  KtLightCollector *Collector(KtNat32 context, Act &a, KtNat32 slot, KtFunc f) {
    KtLightCollector *c = LightSourceTest::Collector("c", context);
    c->owner[1] = &a;
    EXPECT_EQ(KvLightCollectorSetCallBack(c, slot, f), 0u);
    return c;
  }
  // Groups of the given intensity and colour, each lit by the sample, as
  // the group list (the default group holds no light, so it is inactive).
  void Groups(std::initializer_list<std::pair<KtFloat, std::array<KtFloat, 3>>> settings) {
    for (auto [intensity, colour] : settings) {
      KtLightGroup *group = KiLightGroupCreate();
      ASSERT_NE(group, nullptr);
      KtData v{};
      v.type = KI_TYPE_FLOAT;
      v.value.f32 = intensity;
      ASSERT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &v), 0u);
      v.type = KI_TYPE_COLOUR;
      std::copy(colour.begin(), colour.end(), v.value.f);
      ASSERT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &v), 0u);
      group->active = 1;  // lit without lights of its own
      groups_.push_back(group);
      list_ = KiLightGroupReferenceAppend(list_, KiLightGroupReferenceCreate(group));
    }
    ASSERT_EQ(KiLightGroupListSet(list_), 0u);
    // The samples go in after the list is set, because setting it files the lights again.
    for (KtLightGroup *group : groups_) Lit(group);
  }
  std::array<KtFloat, 3> Diffuse(KtStatus expected = 0) {
    // Starts at -1, so a result that was never written cannot pass for black.
    KtFloat out[3] = {-1, -1, -1};
    EXPECT_EQ(KiDiffuseTerm(out), expected);
    return {out[0], out[1], out[2]};
  }
  using C = std::array<KtFloat, 3>;
  KtShaderGlobals *g = nullptr;
  KtLightSample sample_{};
  std::vector<KtLightGroup *> groups_;
  KtLightGroupRef list_ = nullptr;
};

TEST_F(OracleTest, EveryClassStartsWithTheDefaultOracle) {
  void *first = KvLightingOracleGet(0);
  ASSERT_NE(first, nullptr);
  for (KtNat32 k = 1; k < 13; ++k) EXPECT_EQ(KvLightingOracleGet(k), first) << k;
  EXPECT_EQ(Diffuse(), (C{1, 1, 1})) << "the default group's light through the oracle";
}

// Without a group list: the sources' colours, then the default group's
// sum for what they left, then the collectors' colours, in context 0 only.
TEST_F(OracleTest, SourcesThenTheDefaultGroupThenCollectors) {
  // Red is 0.25 + 1, green 0.5 + 1 and blue 1 + 2, where each 1 is the default group's light. The
  // source in context 1 would add 8 to every channel if it were called.
  Act a{{0.25f, 0, 0}}, b{{0, 0.5f, 0}}, elsewhere{{8, 8, 8}}, collector{{0, 0, 2}};
  PointSource("a", 3, a);          // contexts 0 and 3
  PointSource("b", 1, b);          // contexts 0, 2 and 4
  PointSource("x", 0, elsewhere);  // context 1
  Collector(0, collector, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(&CollectorAtPoint));
  EXPECT_EQ(Diffuse(), (C{1.25f, 1.5f, 3}));
  EXPECT_EQ(elsewhere.calls, 0);
  ASSERT_EQ(collector.seen.size(), 1u);
  EXPECT_EQ(collector.seen[0], (C{1.25f, 1.5f, 1})) << "the light summed at the point, not the last source's";

  ASSERT_EQ(KvLightSourceContextPush(1), 0u);
  // The context 1 source gives 8 and the lights 1. The collector belongs to context 0 and adds
  // nothing.
  EXPECT_EQ(Diffuse(), (C{9, 9, 9})) << "context 1: its source and the lights";
  KvLightSourceContextPop();

  // One source that covers all components is enough to leave out the light sum, although the other
  // covers none. The collector's colour is cleared so that blue shows the missing light as 0.
  b.covers = KI_LIGHT_COMPONENTS_ALL;
  collector.colour = {};
  EXPECT_EQ(Diffuse(), (C{0.25f, 0.5f, 0})) << "covered: the lights are not summed";
}

TEST_F(OracleTest, AFailingSourceStopsLaterColoursButNotLaterCalls) {
  // The failing source's green does not count, nor does the blue of the one after it, nor the
  // collector's 5. That leaves 1 + 1, 1 and 1, and the failure is the status returned.
  Act first{{1, 0, 0}}, failing{{0, 1, 0}, 0, KI_STATUS_NO_MEMORY}, after{{0, 0, 1}}, collector{{5, 5, 5}};
  PointSource("f", 1, first);
  PointSource("x", 1, failing);
  PointSource("a", 1, after);
  Collector(0, collector, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(&CollectorAtPoint));
  EXPECT_EQ(Diffuse(KI_STATUS_NO_MEMORY), (C{2, 1, 1})) << "the first source and the lights";
  EXPECT_EQ(after.calls, 1);
  EXPECT_EQ(collector.seen.size(), 1u) << "collectors still run";
}

TEST_F(OracleTest, FinalGatherSourcesFollowTheirSwitch) {
  Act gather{{0, 0, 0.5f}};
  PointSource("g", KI_LIGHT_SOURCE_TYPE_GATHER, gather);  // context 3
  ASSERT_EQ(KvLightSourceContextPush(3), 0u);
  EXPECT_EQ(KvLightSourceActivateFG(0), 1);
  EXPECT_EQ(Diffuse(), (C{1, 1, 1}));
  // With the switch off the source is skipped altogether, not called and then ignored.
  EXPECT_EQ(gather.calls, 0);
  KvLightSourceActivateFG(1);
  EXPECT_EQ(Diffuse(), (C{1, 1, 1.5f}));
  KvLightSourceContextPop();
  EXPECT_EQ(KvLightSourceContextPush(5), KI_STATUS_BAD_ARGUMENT) << "no register beyond context 4";
  EXPECT_EQ(KvLightSourceContextGet(), 0u);
}

// Each active group: P cleared, the sources' group call-backs, the sum,
// the group collectors, then P x the group's scaled colour (intensity 2
// and colour (0.5, 1, 0) scale by (1, 2, 0)) into the total, which the
// point collectors see last.
TEST_F(OracleTest, GroupsAreSummedOneByOneAndScaledByTheirScaledColour) {
  // The sample is (1, 1, 1), so the groups contribute (1, 2, 0) and (1, 1, 1), which add up to (2,
  // 3, 1).
  Groups({{2, {0.5f, 1, 0}}, {1, {1, 1, 1}}});
  EXPECT_EQ(Diffuse(), (C{2, 3, 1}));
  KtLightingOracle *oracle = static_cast<KtLightingOracle *>(KvLightingOracleGet(KI_REFLECTANCE_DIFFUSE));
  // With its slot empty the class evaluates on its own. The oracle is saved above because it must
  // go back in before the rest of the test, which needs the call-backs to run.
  ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, nullptr), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  for (KtLightGroup *group : groups_) Lit(group);
  EXPECT_EQ(Diffuse(), (C{2, 3, 1})) << "the class's evaluation without an oracle scales alike";
  KiShadingTerminateImage();
  ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, oracle), 0u);
  // Lit again, since the image was started and ended in between.
  for (KtLightGroup *group : groups_) Lit(group);

  Act per_group{{0.5f, 0.5f, 0.5f}}, seen_per_group, total;
  KtLightSource *x = Source("s", 1);
  x->owner[1] = &per_group;
  ASSERT_EQ(KvLightSourceSetCallBack(x, KI_LIGHT_SOURCE_CB_GROUP, reinterpret_cast<KtFunc>(&SourceForGroup)), 0u);
  ASSERT_EQ(KvLightSourceEnable(x, 1), 0u);
  Collector(0, seen_per_group, KI_LIGHT_SOURCE_CB_GROUP, reinterpret_cast<KtFunc>(&CollectorForGroup));
  KtLightCollector *last = Collector(0, total, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(&CollectorAtPoint));
  total.colour = {7, 7, 7};  // what it leaves in the contribution does not reach the total
  // In each group the source gives 0.5 and the sample 1, so P is 1.5. Scaled, the groups give
  // (1.5, 3, 0) and (1.5, 1.5, 1.5), together (3, 4.5, 1.5). The failure status of the group
  // call-back does not reach the caller.
  EXPECT_EQ(Diffuse(), (C{3, 4.5f, 1.5f})) << "a failed group call-back is not kept";
  // One call for each active group. The default group is inactive and causes none.
  EXPECT_EQ(per_group.calls, 2);
  EXPECT_EQ(seen_per_group.seen, (std::vector<C>{{1.5f, 1.5f, 1.5f}, {1.5f, 1.5f, 1.5f}})) << "before the scaling";
  EXPECT_EQ(total.seen, (std::vector<C>{{3, 4.5f, 1.5f}}));
  (void)last;
}

// A render thread's context: the default oracle copied into every slot
// that held it, a caller's oracle copied once for the slots that shared
// it, an empty slot left empty; the main context's records untouched.
TEST_F(OracleTest, AThreadCopiesTheOraclesOnce) {
  static int owner;
  // Put into two slots below, to see whether sharing survives the copy.
  KtLightingOracle mine{&owner, reinterpret_cast<KtFunc>(&kv_test_black)};
  ASSERT_EQ(KvLightingOracleSet(2, &mine), 0u);
  ASSERT_EQ(KvLightingOracleSet(3, &mine), 0u);
  ASSERT_EQ(KvLightingOracleSet(4, nullptr), 0u);
  void *main_default = KvLightingOracleGet(0);
  // Static so that the thread's function can fill it without a capture, which a plain function
  // pointer could not carry.
  static std::vector<void *> slots;
  slots.clear();
  KtThread thread = KiThreadCreate(
      [](void *) -> void * {
        // If the copy fails, the vector stays empty and the size check reports it.
        if (KiContextCopy() == 0)
          for (KtNat32 k = 0; k < 13; ++k) slots.push_back(KvLightingOracleGet(k));
        // The thread destroys its context before it ends, so the oracles gathered above may be
        // gone by then. The test compares their addresses and does not read them.
        KiContextDestroy();
        return nullptr;
      },
      nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  KtStatus out = 0;
  // Joining comes before slots is read, so the two threads do not use it at the same time.
  ASSERT_EQ(KiThreadJoin(thread, &out), 0u);
  ASSERT_EQ(slots.size(), 13u);
  auto *own_default = static_cast<KtLightingOracle *>(slots[0]);
  auto *own_mine = static_cast<KtLightingOracle *>(slots[2]);
  EXPECT_NE(own_default, main_default);
  EXPECT_NE(own_mine, &mine);
  EXPECT_EQ(slots[3], own_mine) << "one copy for the slots that shared one";
  EXPECT_EQ(slots[4], nullptr);
  for (KtNat32 k : {1u, 5u, 12u}) EXPECT_EQ(slots[k], own_default) << k;
  // Read in the main thread: its slots still hold the original records after the other thread made
  // and destroyed its copies.
  EXPECT_EQ(KvLightingOracleGet(2), &mine);
  EXPECT_EQ(KvLightingOracleGet(1), main_default);
}

}  // namespace
