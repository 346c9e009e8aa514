// Plug-in objects through the public interface: the "KVD:" key rules, the
// defaults and types of every argument, words stored whatever the cell's
// type, string and locale copies, use counts and payload destructors,
// validation with its warnings and notification, and the handler-less
// class.
#include "plugins/plugin/plugin_fixture.h"

namespace {

using namespace plugin_test;

// Each test starts with a fresh plug-in holding one use, which TearDown gives back. A test that
// ends that use itself must set p to null, or TearDown would destroy the object a second time.
class PlugInObjects : public PlugInTest {
 protected:
  void SetUp() override {
    PlugInTest::SetUp();
    p = KiPlugInCreate();
    ASSERT_NE(p, nullptr);
  }
  void TearDown() override {
    // Destroy answers with whatever the payload's destructor returned, so a test that leaves p
    // alive must not leave data on it whose destructor answers anything but 0.
    if (p) {
      EXPECT_EQ(KiPlugInDestroy(p), 0u);
    }
    PlugInTest::TearDown();
  }
  // A wrong status is reported but does not stop the test, so the caller may then get the zeroed
  // cell back, with a null pointer and word 0.
  KtData Get(const char *key, KtStatus expect = 0) {
    KtData out{};
    EXPECT_EQ(KiPlugInGetArg(p, key, nullptr, &out), expect) << key;
    return out;
  }
  KtPlugIn p = nullptr;
};

TEST_F(PlugInObjects, KeysMustContainKvdAndMatchExactly) {
  // Reading and writing have separate columns because a key can allow one and refuse the other, as
  // "KVD:handle" does.
  struct Case {
    const char *key;
    KtStatus get, set;
  } cases[] = {
      {"KVD:name", 0, 0},
      {"KVD:Name", KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED},    // letter case
      {"name", KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED},        // no prefix
      {"KVD:names", KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED},   // longer
      {"xKVD:name", KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED},   // the letters inside another word
      {"KVD:", KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED},
      {"KVD:handle", 0, KI_STATUS_NOT_SUPPORTED},                         // read only
      {nullptr, KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT},
  };
  const KtData value = Text("a name");
  for (const Case &c : cases) {
    KtData out{};
    // The get comes before the set, so the first row reads a name that was never given: that
    // answers 0 with a null text and is no error.
    EXPECT_EQ(KiPlugInGetArg(p, c.key, nullptr, &out), c.get) << (c.key ? c.key : "null");
    EXPECT_EQ(KiPlugInSetArg(p, c.key, nullptr, &value), c.set) << (c.key ? c.key : "null");
  }
  KtData out{};
  // The keys here are valid ones, so only the null plug-in, null output or null value can cause
  // the refusal.
  EXPECT_EQ(KiPlugInGetArg(nullptr, "KVD:name", nullptr, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInGetArg(p, "KVD:name", nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Every word argument: its default and type code on a new plug-in, and a
// value set through a cell of an unrelated type read back unchanged.
TEST_F(PlugInObjects, WordArgumentsHaveTheirDefaultsAndTypesAndStoreAnyCell) {
  // The type column is what a get reports. It belongs to the argument and stays the same whatever
  // type the set cell carried.
  struct Case {
    const char *key;
    KtNat32 type, initial;
  } cases[] = {
      {"KVD:class", KI_TYPE_ENUM, 1024},          {"KVD:type", KI_TYPE_ENUM, 0},
      {"KVD:version", KI_TYPE_ENUM, 0},           {"KVD:required version", KI_TYPE_ENUM, 0},
      {"KVD:contents", KI_TYPE_BITFIELD, 0},      {"KVD:floating point precision", KI_TYPE_NAT32, 0},
      {"KVD:multithread support", KI_TYPE_BOOLEAN, 0}, {"KVD:KVA tag", KI_TYPE_NAT32, 0xFFFFFFFFu},
      {"KVD:flags", KI_TYPE_BITFIELD, 0},
  };
  for (const Case &c : cases) {
    KtData out = Get(c.key);
    EXPECT_EQ(out.type, c.type) << c.key;
    EXPECT_EQ(out.value.n32, c.initial) << c.key;
    // The word is stored without conversion: the boolean "KVD:multithread support" reads back as
    // 0x8031234, not as 1.
    const KtData odd = Word(KI_TYPE_FLOAT, 0x8031234u);  // the type code is not looked at
    ASSERT_EQ(KiPlugInSetArg(p, c.key, nullptr, &odd), 0u) << c.key;
    out = Get(c.key);
    EXPECT_EQ(out.type, c.type) << c.key;
    EXPECT_EQ(out.value.n32, 0x8031234u) << c.key;
  }
  // Arguments that hold pointers or texts start as null, and reading them before they are set
  // still answers 0.
  for (const char *key : {"KVD:data", "KVD:destructor", "KVD:handle", "KVD:name", "KVD:supplier"}) {
    const KtData out = Get(key);
    EXPECT_EQ(out.value.ptr, nullptr) << key;
  }
  EXPECT_EQ(Get("KVD:data").type, KI_TYPE_GENERIC_PTR);
  EXPECT_EQ(Get("KVD:destructor").type, KI_TYPE_FUNC);
  EXPECT_EQ(Get("KVD:handle").type, KI_TYPE_GENERIC_PTR);
  int payload = 0;
  // The cell is typed as a 32-bit integer on purpose. A setter that copied by type code would keep
  // only half of a 64-bit address, and the comparison below would fail.
  const KtData data = Ptr(KI_TYPE_INT32, &payload);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:data", nullptr, &data), 0u);
  EXPECT_EQ(Get("KVD:data").value.ptr, &payload);  // a whole pointer, not its low word
  // The payload is a local of this test while p lives on until TearDown, so the pointer is taken
  // out first. It also shows that null is accepted as data, unlike a null name.
  const KtData none = Ptr(KI_TYPE_GENERIC_PTR, nullptr);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:data", nullptr, &none), 0u);
}

TEST_F(PlugInObjects, NamesAreCopiesAndANullNameKeepsTheOldOne) {
  for (const char *key : {"KVD:name", "KVD:supplier"}) {
    char buffer[] = "first";
    const KtData value = Text(buffer);
    ASSERT_EQ(KiPlugInSetArg(p, key, nullptr, &value), 0u);
    // The caller's buffer is overwritten after the set. If the object had kept the pointer instead
    // of a copy, the get would return "xxxxx". Five letters and the terminator exactly fill the
    // six bytes.
    std::strcpy(buffer, "xxxxx");
    const KtData out = Get(key);
    EXPECT_EQ(out.type, KI_TYPE_STRING);
    EXPECT_STREQ(out.value.str, "first") << key;
    // A null text is answered as a failed copy, and the old text must survive it. The setter may
    // therefore let go of the old text only once it has the new copy.
    const KtData null_text = Text(nullptr);
    EXPECT_EQ(KiPlugInSetArg(p, key, nullptr, &null_text), KI_STATUS_NO_MEMORY) << key;
    EXPECT_STREQ(Get(key).value.str, "first") << key;
    const KtData second = Text("second");
    ASSERT_EQ(KiPlugInSetArg(p, key, nullptr, &second), 0u);
    EXPECT_STREQ(Get(key).value.str, "second") << key;
  }
}

TEST_F(PlugInObjects, LocaleTextsKeepOneEntryPerLocale) {
  // The locale travels in the input cell and the text in the value cell. "fr" is set twice, so
  // "salut" replaces "bonjour" there, while "de" must keep its own "bonjour".
  const KtData fr = Text("fr"), de = Text("de"), first = Text("bonjour"), second = Text("salut");
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &fr, &first), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &de, &first), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &fr, &second), 0u);
  KtData out{};
  ASSERT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &fr, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_STRING);
  EXPECT_STREQ(out.value.str, "salut");
  ASSERT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &de, &out), 0u);
  EXPECT_STREQ(out.value.str, "bonjour");
  // Two kinds of failure are kept apart: a well-formed locale that has no entry answers
  // KI_STATUS_FAIL, while a missing locale or a null text answers KI_STATUS_BAD_ARGUMENT.
  const KtData it = Text("it"), frx = Text("fr_FR"), null_text = Text(nullptr);
  EXPECT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &it, &out), KI_STATUS_FAIL);
  EXPECT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &frx, &out), KI_STATUS_FAIL);  // compared exactly
  EXPECT_EQ(KiPlugInGetArg(p, "KVD:locale_info", nullptr, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &null_text, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &it, &null_text), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInSetArg(p, "KVD:locale_info", nullptr, &first), KI_STATUS_BAD_ARGUMENT);
}

// Records the payload destructor calls in order. Own logs the plug-in it was given and Handler
// logs null in its place, so an entry shows which of the two ran.
struct DestructorLog {
  static std::vector<std::pair<KtPlugIn, void *>> &Calls() {
    // The list lasts for the whole test program, so each test that uses it has to clear it first
    // or it would count calls of an earlier test.
    static std::vector<std::pair<KtPlugIn, void *>> c;
    return c;
  }
  static KtStatus Own(KtPlugIn plugin, void *data) {
    Calls().push_back({plugin, data});
    return 0;
  }
  static KtStatus Handler(KtPlugIn plugin, void *data) {
    Calls().push_back({nullptr, data});
    return 0x20000000u;  // answered by the destroy
  }
};

// Creation gives one use and the increment makes two. The first destroy only brings the count back
// to one; the second reaches zero and runs the destructor with the payload.
TEST_F(PlugInObjects, UsesAreCountedAndTheLastRunsTheOwnDestructor) {
  DestructorLog::Calls().clear();
  int payload = 0;
  const KtData data = Ptr(KI_TYPE_GENERIC_PTR, &payload);
  const KtData own = Ptr(KI_TYPE_FUNC, reinterpret_cast<void *>(&DestructorLog::Own));
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:data", nullptr, &data), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:destructor", nullptr, &own), 0u);
  ASSERT_EQ(KvPlugInIncrementUseCount(p), 0u);
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
  EXPECT_TRUE(DestructorLog::Calls().empty());
  EXPECT_EQ(Get("KVD:data").value.ptr, &payload);  // still usable
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
  // The object is gone now, so TearDown must not see it.
  p = nullptr;
  ASSERT_EQ(DestructorLog::Calls().size(), 1u);
  EXPECT_EQ(DestructorLog::Calls()[0].second, &payload);
  EXPECT_EQ(KvPlugInIncrementUseCount(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

// The destructor is looked up through the plug-in's class: p gets class 77 and data but no
// destructor, so the one set on the handler registered for 77 runs with p's data.
TEST_F(PlugInObjects, WithoutItsOwnDestructorTheClassHandlersRuns) {
  DestructorLog::Calls().clear();
  KtPlugInHandler h = KiPlugInHandlerCreate();
  ASSERT_NE(h, nullptr);
  const KtData cls = Word(KI_TYPE_ENUM, 77), destructor = Ptr(KI_TYPE_FUNC, reinterpret_cast<void *>(&DestructorLog::Handler));
  ASSERT_EQ(KiPlugInHandlerSetArg(h, "KVD:class", &cls), 0u);
  ASSERT_EQ(KiPlugInHandlerSetArg(h, "KVD:destructor", &destructor), 0u);
  ASSERT_EQ(KiPlugInHandlerSet(h, 77), 0u);
  int payload = 0;
  const KtData data = Ptr(KI_TYPE_GENERIC_PTR, &payload);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, &cls), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:data", nullptr, &data), 0u);
  // The status is the handler destructor's own answer, passed on unchanged by the destroy.
  EXPECT_EQ(KiPlugInDestroy(p), 0x20000000u);
  p = nullptr;
  ASSERT_EQ(DestructorLog::Calls().size(), 1u);
  EXPECT_EQ(DestructorLog::Calls()[0].second, &payload);
  // a plug-in without data runs no destructor at all
  KtPlugIn empty = KiPlugInCreate();
  // This one has the same class and so the same handler, but null data: the destroy answers 0
  // instead of 0x20000000 and the log stays at one call.
  ASSERT_EQ(KiPlugInSetArg(empty, "KVD:class", nullptr, &cls), 0u);
  EXPECT_EQ(KiPlugInDestroy(empty), 0u);
  EXPECT_EQ(DestructorLog::Calls().size(), 1u);
  // Class 77 is emptied before its handler is destroyed, so no later lookup under that class can
  // reach the destroyed handler.
  ASSERT_EQ(KiPlugInHandlerSet(nullptr, 77), 0u);
  EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
}

// Validation ignores the low 12 bits of both versions.
TEST_F(PlugInObjects, ValidationNeedsNoNewerEngine) {
  // With the low 12 bits dropped, 0x8030FFF becomes 0x8030000, equal to the engine's, and passes;
  // 0x8031000 is the next step up and gives 2. The last row needs an unsigned comparison: as a
  // signed number it would be -1 and pass.
  struct Case {
    KtNat32 required, validity;
  } cases[] = {{0, 0}, {0x8030000u, 0}, {0x8030FFFu, 0}, {0x8031000u, 2}, {0x9000000u, 2}, {0xFFFFFFFFu, 2}};
  // The table fits only an engine of this version. When the engine's version moves on, this line
  // stops the test and the rows around the boundary have to move too.
  ASSERT_EQ(KiVersionCurrent() & ~0xFFFu, 0x8030000u);
  for (const Case &c : cases) {
    velum_test::DiagnosticLog::Clear();
    const KtData v = Word(KI_TYPE_ENUM, c.required);
    ASSERT_EQ(KiPlugInSetArg(p, "KVD:required version", nullptr, &v), 0u);
    // 99 is neither answer, so a validation that left the output unwritten for a good version
    // would be noticed.
    KtNat32 validity = 99;
    ASSERT_EQ(KiPlugInValidate(p, &validity), 0u);
    EXPECT_EQ(validity, c.validity) << std::hex << c.required;
    const auto name = Reports(KI_PLUGIN_MSG_NEEDS_NEWER), versions = Reports(KI_PLUGIN_MSG_VERSIONS);
    // The two warnings come as a pair or not at all. These checks end the test on a mismatch,
    // which also protects the [0] accesses below.
    ASSERT_EQ(name.size(), c.validity ? 1u : 0u);
    ASSERT_EQ(versions.size(), name.size());
    if (c.validity) {
      // The plug-in was never named, so the warning uses this word in place of a null text.
      EXPECT_EQ(name[0].Text(0), "Unknown");
      // The warning carries the full version numbers, not the masked ones used for the comparison:
      // the last row must report 0xFFFFFFFF.
      EXPECT_EQ(versions[0].Nat(0), c.required);
      EXPECT_EQ(versions[0].Nat(1), KiVersionCurrent());
      EXPECT_TRUE(name[0].status & KI_STATUS_WARNING);
    }
  }
  KtNat32 validity;
  EXPECT_EQ(KiPlugInValidate(nullptr, &validity), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInValidate(p, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Without a handler there is nothing to start or stop, so initialise and terminate succeed,
// whereas enable, disable and unload were asked for an action nobody can carry out and fail. A
// null plug-in is refused before that.
TEST_F(PlugInObjects, AClassWithoutHandlerInitialisesNothingAndActionsAnswerTwo) {
  EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 0u);
  EXPECT_EQ(KvPlugInEnable(p), KI_STATUS_FAIL);
  EXPECT_EQ(KvPlugInDisable(p), KI_STATUS_FAIL);
  EXPECT_EQ(KvPlugInUnload(p), KI_STATUS_FAIL);
  EXPECT_EQ(KiPlugInTerminate(p), 0u);
  EXPECT_EQ(KvPlugInEnable(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInTerminate(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(PlugInObjects, ListsHoldPlugInsAndMayDestroyThem) {
  KtPlugIn q = KiPlugInCreate();
  ASSERT_NE(q, nullptr);
  // Destroying the list with KI_TRUE gives up one use of each plug-in in it. This extra use takes
  // p from 2 back to 1, while q goes from 1 to 0.
  ASSERT_EQ(KvPlugInIncrementUseCount(p), 0u);  // the list's use
  // The list is a ring named by its last node, so after appending q to p the pointer is q's node
  // and its next is p's.
  _gref *list = KiPlugInReferenceAppend(KiPlugInReferenceCreate(p), KiPlugInReferenceCreate(q));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next->item, p);  // the ring's first
  EXPECT_EQ(list->item, q);
  _gref *first = nullptr;
  // Removal takes the first node, the one after the last, and hands it out through the second
  // argument. The returned ring then holds q alone.
  list = KiPlugInReferenceRemove(list, &first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->item, p);
  EXPECT_EQ(list->item, q);
  // p's node goes back in, now behind q, so that the destroy below covers both plug-ins.
  list = KiPlugInReferenceAppend(list, first);
  EXPECT_EQ(KiPlugInReferenceDestroy(list, KI_TRUE), 0u);  // q goes, p keeps the fixture's use
  EXPECT_EQ(Get("KVD:class").value.n32, 1024u);
}

TEST_F(NotifyingPlugInTest, ANewerEngineIsAnnouncedAsEvent135WithTheName) {
  KtPlugIn p = KiPlugInCreate();
  // 0x8040000 is still above the engine's 0x8030000 once the low 12 bits are dropped, so the
  // validation must object.
  const KtData name = Text("Bricks"), v = Word(KI_TYPE_ENUM, 0x8040000u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:name", nullptr, &name), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:required version", nullptr, &v), 0u);
  FakeSession::Answer() = 0x20000000u;  // the validation ignores it
  KtNat32 validity = 0;
  EXPECT_EQ(KiPlugInValidate(p, &validity), 0u);
  EXPECT_EQ(validity, 2u);
  // There is a single notice, although a failed validation logs two warnings.
  ASSERT_EQ(FakeSession::Notices().size(), 1u);
  EXPECT_EQ(FakeSession::Notices()[0].cls, 3u);
  EXPECT_EQ(FakeSession::Notices()[0].event, KI_PLUGIN_EVENT_NEEDS_NEWER);
  EXPECT_EQ(FakeSession::Notices()[0].text[0], "Bricks");
  ASSERT_EQ(Reports(KI_PLUGIN_MSG_NEEDS_NEWER).size(), 1u);
  EXPECT_EQ(Reports(KI_PLUGIN_MSG_NEEDS_NEWER)[0].Text(0), "Bricks");
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

}  // namespace
