// Class handlers through the public interface: the registration rules,
// replacement, unregistering, class enabling with its warning and event,
// the four built-in handlers, the handler arguments, the native-only
// handler and module classes, and a module start that runs out of memory
// at every allocation.
#include "plugins/plugin/plugin_fixture.h"
#include "support/allocation_failure.h"

namespace {

using namespace plugin_test;

// Builds a handler holding just a class and a required version, with every other argument as
// created. The caller owns the result and must destroy it. The checks are EXPECT, not ASSERT,
// because a function that returns a value cannot use ASSERT.
KtPlugInHandler Make(KtNat32 cls, KtNat32 required = 0) {
  KtPlugInHandler h = KiPlugInHandlerCreate();
  const KtData c = Word(KI_TYPE_ENUM, cls), r = Word(KI_TYPE_ENUM, required);
  EXPECT_EQ(KiPlugInHandlerSetArg(h, "KVD:class", &c), 0u);
  EXPECT_EQ(KiPlugInHandlerSetArg(h, "KVD:required version", &r), 0u);
  return h;
}

class Handlers : public PlugInTest {};
class NotifyingHandlers : public NotifyingPlugInTest {};

// Each row registers a handler made for class cls under the class number under. 255 matches
// whatever number it is registered under; other classes must equal it. The required version is a
// separate condition: 0x8030000 is accepted, while 0x8030001, one higher, is refused even though
// class 12 matches.
TEST_F(Handlers, RegistrationNeedsTheClassAndNoNewerEngine) {
  struct Case {
    KtNat32 cls, required, under;
    KtStatus status;
  } cases[] = {
      {3, 0x8030000u, 3, 0},
      {3, 0x8030000u, 4, KI_STATUS_BAD_ARGUMENT},  // another class
      {255, 0, 9, 0},                              // any class
      {255, 0, 0, 0},
      {0, 0, 0, 0},                                // the default class registers too
      {12, 0x8030001u, 12, KI_STATUS_BAD_ARGUMENT},  // all 32 bits compared
  };
  for (const Case &c : cases) {
    velum_test::DiagnosticLog::Clear();
    // Read before registering, because a class such as 3 already has a built-in handler. The
    // pointer later shows that a refusal left the registration alone, and lets a success be
    // undone.
    KtPlugInHandler before = KiPlugInHandlerGet(c.under);
    KtPlugInHandler h = Make(c.cls, c.required);
    EXPECT_EQ(KiPlugInHandlerSet(h, c.under), c.status) << c.cls << " under " << c.under;
    EXPECT_EQ(KiPlugInHandlerGet(c.under), c.status ? before : h) << c.cls << " under " << c.under;
    const auto refused = Reports(KI_PLUGIN_MSG_REGISTER_REFUSED);
    // An ASSERT, since refused[0] is read next and must exist.
    ASSERT_EQ(refused.size(), c.status ? 1u : 0u);
    if (c.status) {
      // The report carries the class number asked for, not the handler's own: 4 for the class 3
      // handler in the second row.
      EXPECT_EQ(refused[0].Nat(0), c.under);
    }
    if (!c.status) {
      // Must come before the destroy below, or the class would still refer to a destroyed handler.
      // Where the class had no handler, before is null and this call unregisters.
      ASSERT_EQ(KiPlugInHandlerSet(before, c.under), 0u);  // the built-in back, or none
    }
    EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
  }
  EXPECT_EQ(KiPlugInHandlerSet(nullptr, 4321), 0u);  // nothing registered
  EXPECT_EQ(KiPlugInHandlerDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(Handlers, ASecondHandlerReplacesTheFirstWhichStaysItsOwners) {
  KtPlugInHandler first = Make(20), second = Make(20);
  const KtData name = Text("first");
  ASSERT_EQ(KiPlugInHandlerSetArg(first, "KVD:name", &name), 0u);
  ASSERT_EQ(KiPlugInHandlerSet(first, 20), 0u);
  ASSERT_EQ(KiPlugInHandlerSet(second, 20), 0u);
  EXPECT_EQ(KiPlugInHandlerGet(20), second);
  KtData out{};
  // Reading an argument back from the replaced handler shows that it is still alive and keeps its
  // values; its owner then destroys it while the second stays registered.
  ASSERT_EQ(KiPlugInHandlerGetArg(first, "KVD:name", &out), 0u);
  EXPECT_STREQ(out.value.str, "first");
  EXPECT_EQ(KiPlugInHandlerDestroy(first), 0u);
  // A null handler clears the class, so the second is no longer registered when it is destroyed.
  ASSERT_EQ(KiPlugInHandlerSet(nullptr, 20), 0u);
  EXPECT_EQ(KiPlugInHandlerGet(20), nullptr);
  EXPECT_EQ(KiPlugInHandlerDestroy(second), 0u);
}

// Callbacks installed as handler functions, which note each call in one log. The log lives as long
// as the process, so a test must clear it before counting on its contents.
struct Calls {
  static std::vector<std::string> &Log() {
    static std::vector<std::string> l;
    return l;
  }
  static KtStatus Initialise(KtPlugIn, void *a, void *) {
    Log().push_back(a ? "initialise a" : "initialise");
    // The argument picks the answer, so one handler can show both outcomes: non-null gives 0, null
    // gives 0x20000006.
    return a ? 0u : 0x20000006u;
  }
  static KtStatus Enable(KtPlugIn) {
    Log().push_back("enable");
    // A value unlike the 0 answered when no handler function runs, so the caller can tell the two
    // apart.
    return 7;
  }
};

TEST_F(Handlers, ActionsGoThroughAnEnabledHandlerOnly) {
  Calls::Log().clear();
  KtPlugInHandler h = Make(40);
  const KtData init = Ptr(KI_TYPE_FUNC, reinterpret_cast<void *>(&Calls::Initialise)),
               enable = Ptr(KI_TYPE_FUNC, reinterpret_cast<void *>(&Calls::Enable));
  ASSERT_EQ(KiPlugInHandlerSetArg(h, "KVD:initialise function", &init), 0u);
  ASSERT_EQ(KiPlugInHandlerSetArg(h, "KVD:enable function", &enable), 0u);
  ASSERT_EQ(KiPlugInHandlerSet(h, 40), 0u);
  KtPlugIn p = KiPlugInCreate();
  const KtData cls = Word(KI_TYPE_ENUM, 40);
  // The class number is what ties the plug-in to the handler registered above.
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, &cls), 0u);
  int a = 0;
  EXPECT_EQ(KiPlugInInitialise(p, &a, nullptr), 0u);
  EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 0x20000006u);  // the handler's answer
  EXPECT_EQ(KvPlugInEnable(p), 7u);
  EXPECT_EQ(KvPlugInDisable(p), 0u);  // the handler has none
  ASSERT_EQ(KiPlugInClassEnable(40, KI_FALSE), 0u);
  // With the class disabled the call still answers 0, but the handler is not reached, otherwise
  // this would be 7.
  EXPECT_EQ(KvPlugInEnable(p), 0u);
  EXPECT_EQ(KiPlugInInitialise(p, &a, nullptr), 0u);
  ASSERT_EQ(KiPlugInClassEnable(40, KI_TRUE), 0u);
  EXPECT_EQ(KvPlugInEnable(p), 7u);
  // Two initialise and two enable calls reached the handler. The enable and initialise made while
  // the class was disabled left no entry, nor did the disable call, which has no function to run.
  EXPECT_EQ(Calls::Log(), (std::vector<std::string>{"initialise a", "initialise", "enable", "enable"}));
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
  ASSERT_EQ(KiPlugInHandlerSet(nullptr, 40), 0u);
  EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
}

TEST_F(Handlers, EnablingAClassWithoutHandlerWarnsAndAnswersZero) {
  EXPECT_EQ(KiPlugInClassEnable(999, KI_TRUE), 0u);
  ASSERT_EQ(Reports(KI_PLUGIN_MSG_NO_CLASS_HANDLER).size(), 1u);
  EXPECT_EQ(Reports(KI_PLUGIN_MSG_NO_CLASS_HANDLER)[0].Nat(0), 999u);
}

TEST_F(NotifyingHandlers, RefusalsAndMissingClassesAreEventsWhoseStatusIsAnswered) {
  // Sets what the fake session answers to a notice. The missing class has no error of its own, so
  // this value comes back alone; the refusal below comes back combined with it by OR.
  FakeSession::Answer() = 0x20000000u;
  EXPECT_EQ(KiPlugInClassEnable(999, KI_TRUE), 0x20000000u);
  KtPlugInHandler h = Make(3);
  EXPECT_EQ(KiPlugInHandlerSet(h, 4), KI_STATUS_BAD_ARGUMENT | 0x20000000u);
  ASSERT_EQ(FakeSession::Notices().size(), 2u);
  EXPECT_EQ(FakeSession::Notices()[0].event, KI_PLUGIN_EVENT_NO_CLASS_HANDLER);
  EXPECT_EQ(FakeSession::Notices()[0].number, 999u);
  EXPECT_EQ(FakeSession::Notices()[1].event, KI_PLUGIN_EVENT_REGISTER_REFUSED);
  // The notice tells both sides of the mismatch: number is the class asked for, 4, and cls is the
  // handler's own class, 3.
  EXPECT_EQ(FakeSession::Notices()[1].number, 4u);
  EXPECT_EQ(FakeSession::Notices()[1].cls, 3u);
  EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
}

TEST_F(Handlers, TheFourBuiltInHandlersAreRegistered) {
  struct Case {
    KtNat32 cls;
    const char *name;
    KtNat32 tag;
    bool actions;
  } cases[] = {
      {3, "shader", 0x9b0001u, true},
      {6, "handler", 0xFFFFFFFFu, true},
      {4, "module", 0xFFFFFFFFu, true},
      {2, "shader-extension", 0x9b0004u, false},
  };
  for (const Case &c : cases) {
    KtPlugInHandler h = KiPlugInHandlerGet(c.cls);
    ASSERT_NE(h, nullptr) << c.name;
    KtData out{};
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:name", &out), 0u);
    EXPECT_EQ(out.type, KI_TYPE_STRING);
    EXPECT_STREQ(out.value.str, c.name);
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:KVA tag", &out), 0u);
    EXPECT_EQ(out.type, KI_TYPE_NAT32);
    // 0xFFFFFFFF is also the tag a newly created handler starts with, so the handler and module
    // classes show the initial value.
    EXPECT_EQ(out.value.n32, c.tag) << c.name;
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:class", &out), 0u);
    EXPECT_EQ(out.value.n32, c.cls);
    for (const char *key : {"KVD:version", "KVD:required version"}) {
      ASSERT_EQ(KiPlugInHandlerGetArg(h, key, &out), 0u);
      EXPECT_EQ(out.type, KI_TYPE_ENUM);
      EXPECT_EQ(out.value.n32, 0x8030000u) << c.name << key;
    }
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:enable function", &out), 0u);
    EXPECT_EQ(out.type, KI_TYPE_FUNC);
    if (c.cls == 6 || c.cls == 4) {
      EXPECT_NE(out.value.ptr, nullptr) << c.name;
    }
    if (!c.actions) {
      EXPECT_EQ(out.value.ptr, nullptr) << c.name;
    }
  }
}

// The handler and module classes serve native plug-ins only.
TEST_F(Handlers, HandlerAndModuleClassesRefuseArchivePlugIns) {
  // Nothing is registered here: the built-in handlers give the refusals. Setting the class and the
  // archive type succeeds, and the refusal comes only when an action is run.
  for (KtNat32 cls : {KI_PLUGIN_CLASS_HANDLER, KI_PLUGIN_CLASS_MODULE}) {
    KtPlugIn p = KiPlugInCreate();
    const KtData c = Word(KI_TYPE_ENUM, cls), t = Word(KI_TYPE_ENUM, KI_PLUGIN_TYPE_ARCHIVE);
    ASSERT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, &c), 0u);
    ASSERT_EQ(KiPlugInSetArg(p, "KVD:type", nullptr, &t), 0u);
    EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT) << cls;
    EXPECT_EQ(KvPlugInEnable(p), KI_STATUS_BAD_ARGUMENT) << cls;
    EXPECT_EQ(KvPlugInDisable(p), KI_STATUS_BAD_ARGUMENT) << cls;
    EXPECT_EQ(KvPlugInUnload(p), KI_STATUS_BAD_ARGUMENT) << cls;
    EXPECT_EQ(KiPlugInDestroy(p), 0u);
  }
}

TEST_F(Handlers, HandlerArgumentsHaveTheirTypesAndKeyRules) {
  KtPlugInHandler h = KiPlugInHandlerCreate();
  struct Case {
    const char *key;
    KtNat32 type, initial;
  } cases[] = {
      {"KVD:class", KI_TYPE_ENUM, 0},   {"KVD:version", KI_TYPE_ENUM, 0},
      {"KVD:required version", KI_TYPE_ENUM, 0}, {"KVD:floating point precision", KI_TYPE_NAT32, 0},
      {"KVD:multithread support", KI_TYPE_BOOLEAN, 0}, {"KVD:KVA tag", KI_TYPE_NAT32, 0xFFFFFFFFu},
      {"KVD:data", KI_TYPE_GENERIC_PTR, 0}, {"KVD:initialise function", KI_TYPE_FUNC, 0},
      {"KVD:enable function", KI_TYPE_FUNC, 0}, {"KVD:disable function", KI_TYPE_FUNC, 0},
      {"KVD:unload function", KI_TYPE_FUNC, 0}, {"KVD:destructor", KI_TYPE_FUNC, 0},
      {"KVD:name", KI_TYPE_STRING, 0},
  };
  for (const Case &c : cases) {
    KtData out{};
    ASSERT_EQ(KiPlugInHandlerGetArg(h, c.key, &out), 0u) << c.key;
    EXPECT_EQ(out.type, c.type) << c.key;
    // Each argument starts at 0 except the KVA tag, which starts with all 32 bits set.
    EXPECT_EQ(out.value.n32, c.initial) << c.key;
  }
  KtData out{};
  const KtData v = Text("x");
  // Keys must match exactly: "KVD:NAME" fails on case and "class" on the absent prefix. "KVD:type"
  // is a plug-in argument, as used in the archive test, but not a handler argument.
  for (const char *key : {"KVD:type", "KVD:handle", "KVD:locale_info", "KVD:NAME", "class"}) {
    EXPECT_EQ(KiPlugInHandlerGetArg(h, key, &out), KI_STATUS_NOT_SUPPORTED) << key;
    EXPECT_EQ(KiPlugInHandlerSetArg(h, key, &v), KI_STATUS_NOT_SUPPORTED) << key;
  }
  EXPECT_EQ(KiPlugInHandlerGetArg(h, nullptr, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInHandlerGetArg(nullptr, "KVD:class", &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInHandlerSetArg(h, "KVD:class", nullptr), KI_STATUS_BAD_ARGUMENT);
  const KtData null_name = Text(nullptr);
  // The cell itself is present and only its string is null, which is answered differently from the
  // null cell above.
  EXPECT_EQ(KiPlugInHandlerSetArg(h, "KVD:name", &null_name), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
}

// A start that runs out of memory at any allocation answers a failure;
// started again, in the same session or the next, the module is whole
// with all four handlers. (The
// engine's own start keeps one block after any failed start, so the
// sweep's block count cannot be held here; sanitizer builds check the
// frees.)
TEST(PlugInStart, RunningOutOfMemoryAnywhereFailsAndTheNextStartIsWhole) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  size_t refusals = 0;
  // Each round refuses an allocation one step later than the round before. 2000 only bounds the
  // loop; it normally ends at the break.
  for (uint64_t point = 1; point < 2000; ++point) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPlugIn), 0u);
    velum_test::AllocationSweepRun run(point);
    // Initialising and installing the modules happen before this, so the refusal falls within the
    // start alone.
    const KtStatus status = run.Armed([] { return KiSystemStart(); });
    const bool refused = run.refused();
    if (refused) {
      ++refusals;
      EXPECT_TRUE(KI_FAILED(status)) << "point " << point;
      // tried again in the same session, the start is whole rather than
      // finding the context of the failed one
      EXPECT_FALSE(KI_FAILED(KiSystemStart())) << "point " << point;
    }
    for (KtNat32 cls : {2u, 3u, 4u, 6u}) EXPECT_NE(KiPlugInHandlerGet(cls), nullptr) << "point " << point << ", " << cls;
    // Ends the session in every round, refused or not, so that the next point begins from a new
    // initialise.
    KiSystemTerminate();
    // No refusal means the point lies beyond the last allocation of the start, so all earlier ones
    // have been tried.
    if (!refused) break;
  }
  // Guards against a sweep that proves nothing: if no allocation were ever refused, the loop would
  // stop at point 1 with a count of 0.
  EXPECT_GT(refusals, 10u);
}

}  // namespace
