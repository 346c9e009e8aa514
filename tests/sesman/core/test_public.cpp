// The session manager's public entity interface: every shell answers its
// refused value while the module is down and its bad value for rejected
// arguments once it runs; calls from inside a notification handler are
// served; an action's doubles and pointers reach the class's callback as
// written; the call-back table hands out the public functions; message
// texts live in a buffer of the calling thread; what bytecode frees through
// the public functions is gone for it afterwards.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_ids.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"
#include "support/vm_fixture.h"

namespace {

using Value = uintptr_t;

// Folds pointers, statuses and signed counts into one integer type so that a single table can hold
// and compare them. A signed -1 widens to a value with all bits set, which is why the rows that
// expect -1 write it as V(-1) too.
template <class T>
Value V(T t) {
  // The branch has to be chosen at compile time: reinterpret_cast does not turn a 32-bit integer
  // into a Value, and static_cast does not turn a pointer into one, so the untaken half must not
  // be instantiated.
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<Value>(t);
  else return static_cast<Value>(t);
}

const KtEntity kOne = reinterpret_cast<KtEntity>(1);  // the application / "not a session"

// One row serves two tests: call is run unchanged with the module down, where it must give
// refused, and with the module up, where it must give bad. The name only labels a failure.
struct ShellCase {
  const char *name;
  std::function<Value()> call;
  Value refused, bad;
};

// Each call is refused by the guard before any argument is read, and its
// arguments are rejected once the module runs.
std::vector<ShellCase> Shells() {
  // Static because the lambdas capture nothing and run after Shells() has returned; plain locals
  // would be gone by then. The calls share these cells, and no test looks at what is left in them.
  static KtData cell;
  static KtNat32 word;
  static KtInt32 count;
  static KtEntityRef list;
  const Value null = 0, refused = KI_STATUS_REFUSED, bad = KI_STATUS_BAD_ARGUMENT;
  // Where the two answers differ, a row shows which check replied: KiEntityIsType(null, 0) goes
  // from 0 to 1. Where both are null it cannot tell. Not every bad value is a rejection:
  // KiSessionSet(nullptr) succeeds with 0 once the module runs. The thread id varies, so its row
  // keeps only the sign, as -1 or 0.
  return {
      {"KiEntityCreate", [] { return V(KiEntityCreate("e", nullptr, nullptr)); }, null, null},
      {"KiEntityCreateUser", [] { return V(KiEntityCreateUser("e", "no class", nullptr)); }, null, null},
      {"KiEntityDestroy", [] { return V(KiEntityDestroy(nullptr)); }, refused, bad},
      {"KiEntityCopy", [] { return V(KiEntityCopy(nullptr, "c")); }, null, null},
      {"KiEntityLink", [] { return V(KiEntityLink(nullptr, "c")); }, null, null},
      {"KiEntityCreateCopy", [] { return V(KiEntityCreateCopy("c", nullptr, 0)); }, null, null},
      {"KiEntityAssign", [] { return V(KiEntityAssign(nullptr, nullptr, 0)); }, refused, bad},
      {"KiEntityMerge", [] { return V(KiEntityMerge(nullptr, nullptr, nullptr, 0)); }, null, null},
      {"KiEntitySetEntity", [] { return V(KiEntitySetEntity(nullptr, nullptr, nullptr, 0)); }, refused, bad},
      {"KiEntityGetChildren", [] { return V(KiEntityGetChildren(nullptr, nullptr, 0, &list)); }, V(-1), V(-1)},
      {"KiEntitySearch", [] { return V(KiEntitySearch(nullptr, nullptr, nullptr, nullptr)); }, refused, bad},
      {"KiEntityIsType(null, 0)", [] { return V(KiEntityIsType(nullptr, 0)); }, 0, 1},
      {"KiEntityIsType(null, 1)", [] { return V(KiEntityIsType(nullptr, 1)); }, 0, 0},
      {"KiEntityIsLeaf", [] { return V(KiEntityIsLeaf(nullptr)); }, 1, 1},
      {"KiEntityGetType", [] { return V(KiEntityGetType(nullptr, &word)); }, 0, 0},
      {"KiEntityUpdate", [] { return V(KiEntityUpdate(nullptr, 0)); }, 0, 0},
      {"KiEntityPurge", [] { return V(KiEntityPurge(nullptr, 0)); }, refused, bad},
      {"KiEntityGetVariable(id 0)", [] { return V(KiEntityGetVariable(nullptr, 0, &cell)); }, refused, bad},
      {"KiEntityGetVariable(no value)",
       [] { return V(KiEntityGetVariable(nullptr, KI_ENTITY_VAR_FLAGS, nullptr)); }, refused, bad},
      {"KiEntitySetVariable(id 0)", [] { return V(KiEntitySetVariable(nullptr, 0, &cell)); }, refused, bad},
      {"KiEntitySetVariable(no value)",
       [] { return V(KiEntitySetVariable(nullptr, KI_ENTITY_VAR_FLAGS, nullptr)); }, refused, bad},
      {"KiEntitySetUserData", [] { return V(KiEntitySetUserData(nullptr, nullptr, 0, nullptr)); }, refused, bad},
      {"KiEntityRestore", [] { return V(KiEntityRestore("")); }, null, null},
      {"KiEntitySave(null)", [] { return V(KiEntitySave(nullptr, "f")); }, refused, bad},
      {"KiEntityCreateArchive", [] { return V(KiEntityCreateArchive("a", "", nullptr)); }, null, null},
      {"KiEntityCreateReference", [] { return V(KiEntityCreateReference("r", nullptr)); }, null, null},
      {"KiEntityCreatePlugIn", [] { return V(KiEntityCreatePlugIn("p", nullptr, nullptr)); }, null, null},
      {"KiEntityCreatePrimitive", [] { return V(KiEntityCreatePrimitive("p", 0, &word)); }, null, null},
      {"KiDecalDestroy", [] { return V(KiDecalDestroy(nullptr)); }, refused, bad},
      {"KiEntityCreateLight", [] { return V(KiEntityCreateLight("l", nullptr)); }, null, null},
      {"KiEntityCreateShader", [] { return V(KiEntityCreateShader("s", nullptr)); }, null, null},
      {"KiPrimitiveGetEntity", [] { return V(KiPrimitiveGetEntity(nullptr, 3)); }, null, null},
      {"KiPrimitiveSetEntity", [] { return V(KiPrimitiveSetEntity(nullptr, 3, nullptr)); }, refused, bad},
      {"KiEntityRefDestroy", [] { return V(KiEntityRefDestroy(nullptr)); }, refused, bad},
      {"KiEntityRefPrepend", [] { return V(KiEntityRefPrepend(nullptr, nullptr)); }, null, null},
      {"KiEntityClassCreate", [] { return V(KiEntityClassCreate("")); }, null, null},
      {"KiEntityClassCreateUser", [] { return V(KiEntityClassCreateUser(nullptr, "p")); }, null, null},
      {"KiEntityClassDestroy", [] { return V(KiEntityClassDestroy(nullptr)); }, refused, bad},
      {"KiEntityClassSetCallBack", [] { return V(KiEntityClassSetCallBack(nullptr, 0, nullptr)); }, refused, bad},
      {"KiEntityClassGetAttribute", [] { return V(KiEntityClassGetAttribute(nullptr, 0, &cell)); }, refused, bad},
      {"KiEntityClassSetAttribute", [] { return V(KiEntityClassSetAttribute(nullptr, 0, &cell)); }, refused, bad},
      {"KiEntityClassGetType", [] { return V(KiEntityClassGetType(nullptr)); }, refused, bad},
      {"KiShaderGetIndex", [] { return V(KiShaderGetIndex(nullptr)); }, 0, 0},
      {"KiShaderStringGetIndex", [] { return V(KiShaderStringGetIndex(nullptr, "a", "v")); }, 0, 0},
      {"KiShaderIndexGetString", [] { return V(KiShaderIndexGetString(0)); }, null, null},
      {"KiShaderIndexGetHelpString", [] { return V(KiShaderIndexGetHelpString(0)); }, null, null},
      {"KiShaderEnumGetIndices", [] { return V(KiShaderEnumGetIndices(0, &count, nullptr)); }, refused, bad},
      {"KiShaderEnquireByIndex",
       [] { return V(KiShaderEnquireByIndex(0, nullptr, nullptr, nullptr, nullptr)); }, refused, bad},
      {"KiShaderCreateByIndex", [] { return V(KiShaderCreateByIndex(0, 0)); }, null, null},
      {"KiShaderQueryArgByIndex", [] { return V(KiShaderQueryArgByIndex(nullptr, 1, 1, &cell)); }, refused, bad},
      {"KiShaderSetArgByIndex", [] { return V(KiShaderSetArgByIndex(nullptr, 1, &cell)); }, refused, bad},
      {"KiShaderCapabilitiesGetIndices",
       [] { return V(KiShaderCapabilitiesGetIndices(100, &count, nullptr, nullptr)); }, refused, bad},
      {"KiShaderClassGetIndices",
       [] { return V(KiShaderClassGetIndices(nullptr, 0, nullptr, nullptr, nullptr)); }, refused, bad},
      {"KiSessionGet", [] { return V(KiSessionGet()); }, null, null},
      {"KiSessionSet(1)", [] { return V(KiSessionSet(kOne)); }, refused, bad},
      {"KiSessionSet(current)", [] { return V(KiSessionSet(nullptr)); }, refused, 0},
      {"KiSessionLookup", [] { return V(KiSessionLookup("")); }, null, null},
      {"KiEntityCreateSessionView",
       [] { return V(KiEntityCreateSessionView("v", nullptr, 0, nullptr, nullptr)); }, null, null},
      {"KiSessionViewSetSession", [] { return V(KiSessionViewSetSession(nullptr, nullptr)); }, refused, bad},
      {"KiSessionCreateDevice", [] { return V(KiSessionCreateDevice("d", nullptr, nullptr, nullptr, nullptr)); },
       null, null},
      {"KiSessionDestroyDevice", [] { return V(KiSessionDestroyDevice(nullptr, nullptr, nullptr, nullptr)); },
       refused, bad},
      {"KiApplicationGetThreadID", [] { return V(KiApplicationGetThreadID() < 0 ? -1 : 0); }, V(-1), 0},
      {"KiGStringCreate", [] { return V(KiGStringCreate(nullptr)); }, null, null},
      {"KiGStringDestroy", [] { return V(KiGStringDestroy(nullptr)); }, refused, bad},
      {"KiMessageIdGetGString", [] { return V(KiMessageIdGetGString(0xFFFFFFu)); }, null, null},
      {"KiSessionNotify", [] { return V(KiSessionNotify(kOne, KI_NOTIFY_INFORMATION, 10, nullptr)); },
       KI_NOTIFY_NO_ANSWER, KI_NOTIFY_NO_ANSWER},
  };
}

// A plain TEST with no fixture, so nothing here starts the module. When tests share a process, an
// earlier fixture must have shut it down again, or these calls would answer their bad values
// instead.
TEST(PublicRefusal, EveryShellAnswersItsRefusedValueWithoutTheModule) {
  for (const ShellCase &s : Shells()) EXPECT_EQ(s.call(), s.refused) << s.name;
  // No va_start ran on this list, so nothing may be read from it. The call relies on the refusal
  // coming before the arguments are touched.
  va_list none{};
  EXPECT_EQ(KvEntityAction(nullptr, KI_ENTITY_ACTION_ENABLE, none), KI_STATUS_REFUSED);
  EXPECT_EQ(KiEntityAction(nullptr, KI_ENTITY_ACTION_ENABLE, 1), KI_STATUS_REFUSED);
}

// A standard message whose text takes no argument.
KtNat32 PlainMessage() {
  // Takes the first id from 1 to 1999 whose text is present, not empty and free of '%'. The
  // callers pass no trailing arguments, so a text with a conversion in it would make the formatter
  // read arguments that were not given.
  for (KtNat32 id = 1; id < 2000; ++id) {
    const char *s = kv_sn_messages_standard(id);
    if (s && *s && !std::strchr(s, '%')) return id;
  }
  // Zero is outside the searched range and so can stand for "none found".
  return 0;
}

// KvSessionNotify with the arguments written out.
KtStatus Notify(void *session, KtNat32 message, ...) {
  // The trailing arguments become the va_list that KvSessionNotify takes. The answer is held in a
  // local so that va_end runs before the return.
  va_list args;
  va_start(args, message);
  const KtStatus answer = KvSessionNotify(session, KI_NOTIFY_INFORMATION, message, nullptr, args);
  va_end(args);
  return answer;
}

// Runs the tests with the module up and a recorder listening for notifications. Entities that a
// test creates go through Made(), which hands them to the fixture for destruction.
class PublicTest : public velum_test::SesmanTest {
 protected:
  // The base comes first because the recorder is installed into the session manager that it brings
  // up.
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
  }
  // Entities outside the tree go with the test.
  void TearDown() override {
    // This has to happen before the base tears down, while the module can still destroy entities.
    // They go in order of creation, so a target goes before the reference made after it. A test
    // must not destroy an entity it has passed to Made(), or it would be destroyed a second time
    // here.
    for (KtEntity e : made) kv_sn_entity_handle_destroy(e, 0);
    SesmanTest::TearDown();
  }
  // Returns its argument untouched, null included, so a creation can be wrapped in place and still
  // be checked by the test. Null is not recorded, so the tear-down loop never meets it.
  KtEntity Made(KtEntity e) {
    if (e) made.push_back(e);
    return e;
  }
  KtEntity Directory(const char *name) { return Made(KiEntityCreateDirectory(name, 0)); }
  velum_test::NotifyRecorder recorder;
  std::vector<KtEntity> made;
};

TEST_F(PublicTest, EveryShellRejectsItsBadArguments) {
  for (const ShellCase &s : Shells()) EXPECT_EQ(s.call(), s.bad) << s.name;
}

// Unlike the table, which mostly passes null, this uses a live entity of the wrong kind. A check
// for null alone would let it through to code that expects a session or a session view.
TEST_F(PublicTest, ShellsRejectWhatTheirCoresWouldMisread) {
  KtEntity dir = Directory("plain");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(KiEntitySave(dir, ""), KI_STATUS_BAD_ARGUMENT) << "a plain entity needs a file name";
  EXPECT_EQ(KiSessionSet(dir), KI_STATUS_BAD_ARGUMENT) << "not a session";
  EXPECT_EQ(KiSessionViewSetSession(dir, nullptr), KI_STATUS_BAD_ARGUMENT) << "not a session view";
  EXPECT_EQ(Notify(dir, PlainMessage()), KI_NOTIFY_NO_ANSWER) << "not a session";
  EXPECT_EQ(Notify(kOne, PlainMessage()), KI_NOTIFY_NO_ANSWER);
  EXPECT_EQ(KiSessionNotify(dir, KI_NOTIFY_INFORMATION, PlainMessage(), nullptr), KI_NOTIFY_NO_ANSWER);
  EXPECT_EQ(KiSessionNotify(kOne, KI_NOTIFY_INFORMATION, PlainMessage(), nullptr), KI_NOTIFY_NO_ANSWER);
  // The status alone would not prove this, since a handler may itself answer KI_NOTIFY_NO_ANSWER,
  // as Nested::Handle does. Only the empty record shows that the four messages stopped earlier.
  EXPECT_TRUE(recorder.seen.empty()) << "none reached the handler";
  // Starts at a value that is not expected, so the zero below must have been written by the call.
  KtNat32 reference = 7;
  EXPECT_EQ(KiEntityGetType(dir, &reference), KI_ENTITY_TYPE_DIRECTORY);
  EXPECT_EQ(reference, 0u);
  EXPECT_EQ(KiEntityIsType(dir, KI_ENTITY_TYPE_DIRECTORY), 1u);
  // Type 0 matches a live entity here just as it matches the null entity in the table, while type
  // 1 does not match null.
  EXPECT_EQ(KiEntityIsType(dir, 0), 1u);
  // Prepending to a null list starts a new one with a single element. The list is destroyed
  // separately below; the directory stays in made and is destroyed at tear-down.
  KtEntityRef list = KiEntityRefPrepend(nullptr, dir);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(KiEntityRefGetEntity(list), dir);
  EXPECT_EQ(KiEntityRefGetNext(list), nullptr);
  EXPECT_EQ(KiEntityRefDestroy(list), 0u);
}

TEST_F(PublicTest, AProbeNeedsNoValue) {
  KtEntity dir = Directory("probed");
  ASSERT_NE(dir, nullptr);
  // With the probe bit set, a null value pointer must not count as a bad argument. The check
  // leaves open which other status comes back.
  EXPECT_NE(KiEntityGetVariable(dir, KI_ENTITY_VAR_FLAGS | KI_ENTITY_ID_PROBE, nullptr), KI_STATUS_BAD_ARGUMENT);
  KtData flags{};
  EXPECT_EQ(KiEntityGetVariable(dir, KI_ENTITY_VAR_FLAGS, &flags), 0u);
}

using velum_test::FollowData;

TEST_F(PublicTest, TheTypeOfAReferenceIsItsTargets) {
  KtEntityClassRecord *c = KiEntityClassCreate("pointing class");
  ASSERT_NE(c, nullptr);
  // The callback is passed as an untyped pointer, so the compiler cannot check its signature
  // against the slot. It must be kept in step by hand.
  ASSERT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&FollowData)), 0u);
  KtEntity target = Directory("target");
  KtEntity reference = Made(KiEntityCreate("pointer", c, target));
  KtEntity dangling = Made(KiEntityCreate("pointer to nothing", c, nullptr));
  ASSERT_NE(reference, nullptr);
  // An entity that leads to a target reports the target's type and, through the second argument,
  // that it is a reference. One that leads nowhere falls back to its class's own type and reports
  // 0, like an ordinary entity.
  const struct {
    KtEntity entity;
    KtNat32 type, reference;
  } cases[] = {{target, KI_ENTITY_TYPE_DIRECTORY, 0},
               {reference, KI_ENTITY_TYPE_DIRECTORY, KI_ENTITY_TYPE_REFERENCE},
               {dangling, kv_sn_entity_class_get_type(c), 0}};
  for (const auto &k : cases) {
    // 99 matches none of the expected results by accident of being left alone: the two rows that
    // expect 0 fail if the call does not write.
    KtNat32 out = 99;
    EXPECT_EQ(KiEntityGetType(k.entity, &out), k.type);
    EXPECT_EQ(out, k.reference);
  }
  EXPECT_EQ(KiEntityIsType(reference, KI_ENTITY_TYPE_DIRECTORY), 1u);
}

TEST_F(PublicTest, ApplicationPathsOfKindsOneToFourJoinTheApplicationList) {
  const struct {
    // Kinds 1 and 4 are the two ends of the range that goes to list 2. Kinds 0 and 5 lie just
    // outside it and 77 far outside, and these go to list 0.
    KtNat32 kind, list;
  } cases[] = {{1, 2}, {4, 2}, {0, 0}, {5, 0}, {77, 0}};
  for (const auto &c : cases) {
    // The kind at the end makes each path distinct, and none is the beginning of another, so the
    // substring search below cannot take one case's entry for another's.
    const std::string path = "/no/such/folder/kind" + std::to_string(c.kind);
    const KtNat32 before = kv_sn_file_context_count(c.list);
    ASSERT_EQ(KiApplicationModifyPath(c.kind, path.c_str(), 1, nullptr), 0u) << c.kind;
    ASSERT_EQ(kv_sn_file_context_count(c.list), before + 1) << c.kind;
    bool found = false;
    // The whole list is searched, so the test does not depend on where the new entry is placed,
    // and find() accepts an entry that holds more than the bare path.
    for (KtNat32 i = 0; i < before + 1; ++i) {
      const char *p = kv_sn_file_context_get_path(c.list, i);
      found |= p && std::string(p).find(path) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.kind;
  }
}

// Calls made while the session manager runs a notification handler.
struct Nested {
  // The handler is a plain function pointer, so what it needs and what it collects must be static.
  static KtEntity entity;
  static std::vector<KtNat32> answers;
  // Adds three answers for each notification. If the nested calls were refused, the first would be
  // 0 instead of 1, as in the table's refused column.
  static KtNat32 Handle(void *, KtNat32, KtNat32, const char *, KtData *, va_list) {
    answers.push_back(KiEntityIsType(entity, KI_ENTITY_TYPE_DIRECTORY));
    answers.push_back(KiEntityGetType(entity, nullptr));
    answers.push_back(KiEntityClassGetType("directory"));
    return KI_NOTIFY_NO_ANSWER;
  }
};
KtEntity Nested::entity = nullptr;
std::vector<KtNat32> Nested::answers;

TEST_F(PublicTest, CallsFromANotificationHandlerAreServed) {
  Nested::entity = Directory("nested");
  ASSERT_NE(Nested::entity, nullptr);
  // The statics outlive the test, so answers from an earlier run in the same process would
  // otherwise be counted again.
  Nested::answers.clear();
  kv_sn_notify_set_handler(nullptr, &Nested::Handle);
  ASSERT_NE(PlainMessage(), 0u);
  Notify(nullptr, PlainMessage());  // inside the guard of KvSessionNotify
  // The second way into the handler. Each of the two notifications adds three answers, so six are
  // expected: the same three twice, in order.
  KiSesmanAssert("assert", Nested::entity, "text");
  const std::vector<KtNat32> once = {1, KI_ENTITY_TYPE_DIRECTORY, KI_ENTITY_TYPE_DIRECTORY};
  std::vector<KtNat32> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Nested::answers, twice);
}

TEST_F(PublicTest, AnAssertIsNotificationNineWithBothTexts) {
  KtEntity e = Directory("asserting");
  KiSesmanAssert("first text", e, "second text");
  // Null texts do not suppress the notification; it goes out with placeholder texts, checked in
  // the second row below.
  KiSesmanAssert(nullptr, e, nullptr);
  // Must stop the test on failure, because the lines below index both elements.
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].notification_class, 0u);
  EXPECT_EQ(recorder.seen[0].message, 9u);
  const struct {
    const std::string &text;
    const char *first, *second;
  } cases[] = {{recorder.seen[0].text, "first text", "second text"},
               {recorder.seen[1].text, "<unknown>", "Unknown assert"}};  // texts that do not convert
  for (const auto &c : cases) {
    EXPECT_NE(c.text.find(c.first), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(c.second), std::string::npos) << c.text;
  }
}

// A user class whose action callback records what reaches it.
struct Recorded {
  double d1 = 0, d2 = 0;
  void *p = nullptr;
  KtInt32 i = 0;
  KtNat32 action = 0;
  int calls = 0;
};
// The callback has no other route back to the test, so it records here. Assigning {} restores the
// zero defaults between calls.
Recorded g_recorded;

KtStatus RecordAction(KtEntity, void *, KtNat32 action, va_list args) {
  // Reading from a copy leaves the caller's list where it was, so the callback does not disturb
  // whoever passed it.
  va_list a;
  va_copy(a, args);
  g_recorded.action = action;
  // The types and their order must mirror the KiEntityAction call in the test below: double,
  // pointer, KtInt32, double. A va_arg of the wrong type is undefined and would also misplace what
  // follows.
  g_recorded.d1 = va_arg(a, double);
  g_recorded.p = va_arg(a, void *);
  g_recorded.i = va_arg(a, KtInt32);
  g_recorded.d2 = va_arg(a, double);
  va_end(a);
  ++g_recorded.calls;
  return KI_STATUS_OK;
}

TEST_F(PublicTest, AnActionsDoublesAndPointersReachTheClassIntact) {
  KtEntityClassRecord *c = KiEntityClassCreate("recording class");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&RecordAction)), 0u);
  // Static because the entity keeps this address until TearDown destroys it, which is after the
  // test body has returned.
  static int data;
  KtEntity e = Made(KiEntityCreate("recorder", c, &data));
  ASSERT_NE(e, nullptr);
  const KtNat32 type = kv_sn_entity_class_get_type(c);
  // The class's type goes in the upper part of the id and 0x21 below it, which makes this an
  // action of the new class rather than a standard one.
  const KtNat32 action = (type << KI_ENTITY_ID_TYPE_SHIFT) | 0x21u;
  int target = 0;
  // Values that show a loss on the way: narrowed to float, 0.1 and 1/3 would change, -2.5e300
  // would overflow and the two tiny subnormal numbers would become zero.
  const double values[][2] = {{0.1, -2.5e300}, {1.0 / 3.0, 4.9406564584124654e-324}, {-0.0, 1e-310}};
  for (const auto &v : values) {
    // Cleared each round, so calls must be exactly 1 and values left from the previous round
    // cannot pass the checks.
    g_recorded = {};
    ASSERT_EQ(KiEntityAction(e, action, v[0], &target, KtInt32(-7), v[1]), 0u);
    ASSERT_EQ(g_recorded.calls, 1);
    // Compared by bytes because -0.0 == 0.0 is true, so an ordinary comparison would miss a lost
    // sign.
    EXPECT_EQ(std::memcmp(&g_recorded.d1, &v[0], sizeof(double)), 0) << v[0];
    EXPECT_EQ(std::memcmp(&g_recorded.d2, &v[1], sizeof(double)), 0) << v[1];
    EXPECT_EQ(g_recorded.p, &target);
    EXPECT_EQ(g_recorded.i, -7);
    // Modifier bits may be added to the id before it reaches the class, so they are masked off.
    // The id built above must itself be free of them for this to hold.
    EXPECT_EQ(g_recorded.action & ~KI_ENTITY_ID_MODIFIERS, action);
  }
}

TEST_F(PublicTest, TheCallBackTableHandsOutThePublicFunctions) {
  const struct {
    KtNat32 id;
    void *function;
  } cases[] = {
      {KI_CALL_BACK_SESMAN_SESSION_TEXT_OUTPUT, reinterpret_cast<void *>(&KiSessionTextOutput)},
      {KI_CALL_BACK_SESMAN_MESSAGE_ID_GET_GSTRING, reinterpret_cast<void *>(&KiMessageIdGetGString)},
      {KI_CALL_BACK_SESMAN_ENTITY_ACTION, reinterpret_cast<void *>(&KiEntityAction)},
      {KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE, reinterpret_cast<void *>(&KiEntityGetVariable)},
      {KI_CALL_BACK_SESMAN_ENTITY_FIND, reinterpret_cast<void *>(&KiEntityFind)},
      {KI_CALL_BACK_SESMAN_ENTITY_CREATE_VIEW, reinterpret_cast<void *>(&KiEntityCreateView)},
      {KI_CALL_BACK_SESMAN_KV_ENTITY_ACTION, reinterpret_cast<void *>(&KvEntityAction)},
      {KI_CALL_BACK_SESMAN_KV_SESSION_NOTIFY, reinterpret_cast<void *>(&KvSessionNotify)},
      {KI_CALL_BACK_SESMAN_STRING_TO_GSTRING, reinterpret_cast<void *>(&KvStringToGString)},
  };
  for (const auto &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  // Numbers with no function behind them must answer null, not a neighbouring entry.
  for (KtNat32 gap : {0x170404u, 0x170434u, 0x17045Du, 0x1704AFu}) EXPECT_EQ(KiCallBackGet(gap), nullptr) << gap;
}

TEST_F(PublicTest, TextOutputGoesToTheStandardErrorStreamWithoutModuleEleven) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(KiSessionTextOutput("to the error stream\n"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the error stream\n");
  EXPECT_EQ(KiSessionCreateDevice("device", nullptr, nullptr, nullptr, nullptr), nullptr);
  // A bad argument rather than a refusal: the session manager itself is running, and only the
  // device support is absent.
  EXPECT_EQ(KiSessionDestroyDevice(nullptr, nullptr, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Two standard texts that differ.
struct TwoTexts {
  KtNat32 a = 0, b = 0;
};
// Finds the first text that is not empty, then the first later one that differs from it. With
// texts "", "x", "x", "y" for ids 1 to 4 it gives a = 2 and b = 4. If b stays 0, no such pair
// exists.
TwoTexts StandardPair() {
  TwoTexts t;
  for (KtNat32 id = 1; id < 2000 && !t.b; ++id) {
    const char *s = kv_sn_messages_standard(id);
    if (!s || !*s) continue;
    if (!t.a) t.a = id;
    else if (std::strcmp(s, kv_sn_messages_standard(t.a)) != 0) t.b = id;
  }
  return t;
}

// The two texts must differ; with equal ones, a buffer shared by both threads would go unnoticed.
TEST_F(PublicTest, ThreadsMessageTextsAreTheirOwn) {
  const TwoTexts ids = StandardPair();
  ASSERT_NE(ids.b, 0u);
  KtGString mine = KiMessageIdGetGString(ids.a);
  ASSERT_NE(mine, nullptr);
  // A copy, because the pointer leads into a buffer that later calls on this thread overwrite.
  const std::string before = mine;
  EXPECT_EQ(before, kv_sn_messages_standard(ids.a));
  std::string theirs;
  const char *their_buffer = nullptr;
  std::thread other([&] {
    their_buffer = KiMessageIdGetGString(ids.b);
    // Copied while the thread still runs, since its buffer may go when it ends. After the join
    // only the address is compared and it is not read through.
    if (their_buffer) theirs = their_buffer;
  });
  other.join();
  EXPECT_EQ(theirs, kv_sn_messages_standard(ids.b));
  EXPECT_NE(their_buffer, mine);
  EXPECT_EQ(std::string(mine), before) << "the other thread's call left this thread's text";
  // Compares addresses, not characters. This call overwrites the text behind mine, so it must stay
  // after the check of the old text.
  EXPECT_EQ(KiMessageIdGetGString(ids.b), mine) << "the next call of the thread reuses its buffer";
}

}  // namespace

namespace {

// The engine with the stand-in machine in place of the bytecode machine,
// so the session manager's bindings register with it.
class PublicBindingsTest : public ::testing::Test {
 protected:
  // The order matters: the system is initialised, the modules are installed in the engine's own
  // order with only the VM entry swapped, and the system is started before the session manager
  // goes into service.
  void SetUp() override {
    velum_test::FakeMachine::Reset();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i)
      ASSERT_EQ(KiInstallModule(modules[i].id == KI_MODULE_VM ? velum_test::FakeMachine::Entry : modules[i].entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // in service, it registers its bindings
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

// Each case makes an object through the machine, destroys it, then hands the stale handle to a
// call that must fault. For the class and the generic string, that call is the same destroy again.
TEST_F(PublicBindingsTest, WhatBytecodeDestroysIsGoneForIt) {
  using velum_test::FakeMachine;
  using velum_test::GuestAddress;
  using velum_test::GuestNat;
  auto &guest = FakeMachine::guest;
  struct Case {
    const char *make;
    std::vector<_data> cells;
    const char *destroy;
    const char *use;  // meets the dead handle
  };
  const Case cases[] = {
      {"KiEntityCreateDirectory", {GuestAddress(guest.String("bytecode dir")), GuestNat(0)}, "KiEntityDestroy",
       "KiEntityGetType"},
      {"KiEntityClassCreate", {GuestAddress(guest.String("bytecode class"))}, "KiEntityClassDestroy",
       "KiEntityClassDestroy"},
      {"KiGStringCreate", {GuestAddress(guest.String("bytecode text"))}, "KiGStringDestroy", "KiGStringDestroy"},
  };
  for (const Case &c : cases) {
    const KvGuestAddress handle = FakeMachine::Call(c.make, c.cells).value.address;
    // A failed creation that yields 0 would fall below the handle range and stop the test here.
    ASSERT_GE(handle, velum_test::FakeGuest::kHandleBase) << c.make << " hands out a handle";
    // Looked up before the destroy, because the handle is not expected to resolve afterwards and
    // the clean-up below still needs the object.
    KtEntity entity = guest.ObjectOf<_KtEntity>(handle);
    const KtStatus destroyed = FakeMachine::Call(c.destroy, {GuestAddress(handle)}).value.n32;
    // Drops anything noted so far, so the count of one below belongs to the stale use alone.
    guest.faults.clear();
    std::vector<_data> use = {GuestAddress(handle)};
    // KiEntityGetType takes a second argument for the reference type; guest address 0 passes it as
    // null.
    if (std::string(c.use) == "KiEntityGetType") use.push_back(GuestAddress(0));
    FakeMachine::Call(c.use, use);
    ASSERT_EQ(guest.faults.size(), 1u) << c.use;
    EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE) << c.use;
    // An entity the destroy left standing is not the tree's: it goes here.
    if (entity && KI_FAILED(destroyed)) kv_sn_entity_handle_destroy(entity, 0);
  }
  // A text of the program's own memory is no generic string to free.
  guest.faults.clear();
  // The address is valid guest memory but was not handed out by KiGStringCreate, and it must raise
  // the same handle fault as a dead handle.
  FakeMachine::Call("KiGStringDestroy", {GuestAddress(guest.String("not made here"))});
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
}

}  // namespace
