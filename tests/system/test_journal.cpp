// The API journal and address marshalling through the public interface:
// fake interface functions journalled by the recorder pattern write into a
// memory stream through the built-in journal writer, and the script is
// compared with the exact text. Also the header with its module list, the
// rules that keep the script a script (escapes, continuations, the
// identifier prefix), the set-up lines of typed values and property arrays
// (with a fake geometry module answering the property enquiry), and the
// numbering of addresses.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/journal.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::Fake;
using velum_test::FakeModule;

using velum_test::kInvalidArgument;

// The documented example: 0x1a2b0 is written P0b2a1x0.
void *const kObject = reinterpret_cast<void *>(uintptr_t{0x1a2b0});
// The same low 32 bits with a bit above them.
void *const kHighObject = reinterpret_cast<void *>(uintptr_t{0x10001a2b0});

// ---- a fake interface, journalled by the recorder pattern ----

void *next_object;          // what FakeCreate makes
// Counted inside the fake bodies, so a test can tell a call that ran without being journalled from
// one that did not run at all.
int implementation_runs;    // implementations run, journalled or not

// The recorder pattern: take the lock, write the name and arguments, close the line, run the body,
// record the result, close again and unlock. When the lock answers 0, just the body runs and there
// is nothing to unlock.
KtStatus FakeSetName(const void *object, const char *name) {
  auto run = [] {
    ++implementation_runs;
    return KtStatus{0};
  };
  if (!KiJournalLockNewStyle()) return run();
  KvJournalFunction("FakeSetName");
  KiJournalGenericPtr(object);
  KiJournalString(name);
  // This end closes the argument list before the body runs; what is recorded after it counts as
  // the call's result.
  KiJournalEnd();
  KtStatus status = run();
  KiJournalStatus(status);
  KiJournalEnd();
  KiJournalUnlock();
  return status;
}

// Creates an object and names it: the inner call is not journalled.
void *FakeCreate(const char *name, KtInt32 size, KtFloat scale) {
  // The body runs while FakeCreate holds the lock, so the FakeSetName inside it gets 0 from its
  // own lock call and takes the plain path. It still counts as a run, so one FakeCreate adds two.
  auto run = [name] {
    ++implementation_runs;
    FakeSetName(next_object, name);
    return next_object;
  };
  if (!KiJournalLockNewStyle()) return run();
  KvJournalFunction("FakeCreate");
  KiJournalString(name);
  KiJournalInt32(size);
  KiJournalFloat(scale);
  KiJournalEnd();
  void *made = run();
  // A pointer recorded after the argument line is closed becomes a binding line such as P0b2a1x0 =
  // Z1, which lets later script lines name the object.
  KiJournalGenericPtr(made);
  KiJournalEnd();
  KiJournalUnlock();
  return made;
}

// A status call whose arguments a test records.
KtStatus FakeCall(const char *name, const std::function<void()> &arguments) {
  // Without the lock the arguments function is not called at all, so side effects inside it do not
  // happen either.
  if (!KiJournalLockNewStyle()) return 0;
  KvJournalFunction(name);
  arguments();
  KiJournalEnd();
  KiJournalStatus(0);
  KiJournalEnd();
  KiJournalUnlock();
  return 0;
}

// A call that makes an object from a typed value.
void *FakeMake(const KtData *value) {
  // This fake counts no implementation run; it exists to show a set-up line, a call and a bound
  // result together.
  if (!KiJournalLockNewStyle()) return next_object;
  KvJournalFunction("FakeMake");
  KiJournalDataPtr(value);
  KiJournalEnd();
  void *made = next_object;
  KiJournalGenericPtr(made);
  KiJournalEnd();
  KiJournalUnlock();
  return made;
}

// A call with an output value, filled with *result.
KtStatus FakeGet(KtData *out, const KtData &result) {
  if (!KiJournalLockNewStyle()) {
    *out = result;
    return 0;
  }
  KvJournalFunction("FakeGet");
  // The cell is handed over while it is still empty. The result is stored between the two
  // KiJournalEnd calls, so the line written after the call can name the pointer it received.
  KiJournalDataPtrForOutput(out);
  KiJournalEnd();
  *out = result;
  KiJournalStatus(0);
  KiJournalEnd();
  KiJournalUnlock();
  return 0;
}

// Builds the expected identifier of an address: P, the lower-case hex digits in reverse order,
// then x0. 0x1a2b0 has the digits 1a2b0, which reversed give P0b2a1x0.
std::string Id(const void *p) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  std::string digits(hex);
  return "P" + std::string(digits.rbegin(), digits.rend()) + "x0";
}

// The script with its continuations joined.
std::string Unwrap(const std::string &text) {
  // Drops each backslash that stands directly before a line feed, together with that line feed;
  // other backslashes stay, so escapes come through unchanged.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Lines with their line feeds.
std::vector<std::string> Lines(const std::string &text) {
  // Splits after each line feed and keeps it, so "a\nb" gives "a\n" and "b", and empty text gives
  // no lines. A missing final line feed therefore shows up in a comparison.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    size_t stop = feed == std::string::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(at, stop - at));
    at = stop;
  }
  return lines;
}

// The control layer checks the type of the cell, so each setter here builds a cell of the type its
// control expects.
KtStatus SetPointerControl(KtNat32 control, void *p) {
  KtData c = kv_cell(KI_TYPE_GENERIC_PTR);
  c.value.ptr = p;
  return KiControlSet(control, &c);
}

KtStatus SetFlags(KtBitfield flags) {
  KtData c = kv_cell(KI_TYPE_BITFIELD);
  c.value.n32 = flags;
  return KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &c);
}

// Checks the answered type as well, so each test that reads the flags also holds the control to
// its bitfield type.
KtBitfield Flags() {
  KtData c{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &c), 0u);
  EXPECT_EQ(c.type, static_cast<KtNat32>(KI_TYPE_BITFIELD));
  return c.value.n32;
}

KtStatus SetPrefix(const char *prefix) {
  KtData c = kv_cell(KI_TYPE_STRING);
  c.value.str = prefix;
  return KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_PREFIX, &c);
}

std::string Prefix() {
  KtData c{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_JOURNAL_PREFIX, &c), 0u);
  EXPECT_EQ(c.type, static_cast<KtNat32>(KI_TYPE_STRING));
  // A null string is turned into a marker text, which keeps it apart from the empty prefix and
  // avoids building a std::string from null.
  return c.value.str ? c.value.str : "<null>";
}

// The engine with a memory stream as the journal file.
class JournalTest : public velum_test::EngineTest {
 protected:
  // The engine comes up first, since the tests' controls need it; the stream is made last, and
  // SetUp does not attach it. A test chooses when to do that, because attaching and switching on
  // is what writes the header.
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
    next_object = kObject;
    implementation_runs = 0;
    // The stream owns the buffer until it is closed; data_ and size_ are brought up to date by a
    // flush or a close.
    stream_ = open_memstream(&data_, &size_);
    ASSERT_NE(stream_, nullptr);
  }
  // The order matters: journalling goes off and the file is detached while the stream is still
  // open, so the engine holds no closed stream. The buffer is freed after fclose, which may still
  // write to it, and the engine goes last because the controls need it.
  void TearDown() override {
    EXPECT_EQ(SetFlags(0), 0u);
    EXPECT_EQ(SetPointerControl(KI_CONTROL_SYSTEM_JOURNAL_FILE, nullptr), 0u);
    std::fclose(stream_);
    std::free(data_);
    EngineTest::TearDown();
  }

  KtStatus SetFile(FILE *file) { return SetPointerControl(KI_CONTROL_SYSTEM_JOURNAL_FILE, file); }
  std::string Written() {
    // Without the flush, data_ and size_ could still describe an earlier state of the stream.
    std::fflush(stream_);
    return std::string(data_, size_);
  }
  // Journalling on into the stream; the script starts after the header.
  void Start() {
    // With the file set first, switching the flag on writes the header at once, and the mark then
    // stands right behind it. The last check makes sure that a header did come.
    ASSERT_EQ(SetFile(stream_), 0u);
    ASSERT_EQ(SetFlags(1), 0u);
    mark_ = Written().size();
    ASSERT_GT(mark_, 0u);
  }
  // What was written since Start or the last Script.
  std::string Script() {
    // Reading moves the mark, so each call gives just what is new; calling it and ignoring the
    // answer throws the text away.
    std::string all = Written();
    std::string s = all.substr(mark_);
    mark_ = all.size();
    return s;
  }
  // The argument text one call of FakeCall writes ("Z<n> = FakeRec " cut off).
  std::string Arguments(const std::function<void()> &record) {
    // Discards what earlier calls left, so the search below looks at this one call.
    Script();
    FakeCall("FakeRec", record);
    std::string line = Script();
    // Cutting at the function name also removes any set-up lines before the call. A missing call
    // line gives a marker text that cannot equal an expected value.
    size_t at = line.find("FakeRec ");
    if (at == std::string::npos) return "<no call line: " + line + ">";
    // 8 is the length of "FakeRec " with its space.
    return line.substr(at + 8);
  }

  FILE *stream_ = nullptr;
  char *data_ = nullptr;
  size_t size_ = 0;
  // Offset into the stream's text up to which a test has already read.
  size_t mark_ = 0;
};

// ---- scripts of calls ----

TEST_F(JournalTest, CallsBecomeScriptLinesWithResultVariables) {
  Start();
  EXPECT_EQ(FakeCreate("box", -3, 0.5f), kObject);
  FakeSetName(kObject, "lid");
  EXPECT_EQ(Script(),
            "Z1 = FakeCreate \"box\" -3 0.5 \n"
            "P0b2a1x0 = Z1\n"
            "Z2 = FakeSetName P0b2a1x0 \"lid\" \n");
  // One run for FakeCreate, one for the FakeSetName inside it and one for the direct FakeSetName.
  EXPECT_EQ(implementation_runs, 3);  // the nested FakeSetName ran, unjournalled

  // Z3 .. Z11, then the twelfth result variable: its digits are reversed.
  for (int i = 0; i < 9; ++i) FakeSetName(kObject, "x");
  Script();
  // Z1 and Z2 are used above and nine calls take Z3 to Z11, so this is number 12, written Z21.
  FakeCreate("twelfth", 1, 1.0f);
  EXPECT_EQ(Script(), "Z21 = FakeCreate \"twelfth\" 1 1 \nP0b2a1x0 = Z21\n");
}

TEST_F(JournalTest, CallInsideAJournalledCallIsNotJournalled) {
  Start();
  // 99 is a value the lock is not expected to give, so the later check for 0 proves that the inner
  // lock was really asked.
  KtNat32 inner_lock = 99;
  FakeCall("FakeOuter", [&] {
    // The lock answers 0 here, so this inner attempt must not be followed by an unlock: the lock
    // belongs to the outer call.
    inner_lock = KiJournalLockNewStyle();
    FakeSetName(kObject, "inner");
    KiJournalInt32(4);
  });
  EXPECT_EQ(inner_lock, 0u);
  EXPECT_EQ(Script(), "Z1 = FakeOuter 4 \n");
  // FakeCall counts no run of its own, so the single run is the inner FakeSetName.
  EXPECT_EQ(implementation_runs, 1);
  // After the outer call the lock is free again.
  FakeSetName(kObject, "after");
  EXPECT_EQ(Script(), "Z2 = FakeSetName P0b2a1x0 \"after\" \n");
}

TEST_F(JournalTest, OldStyleCallWritesAnEarlierResultBeforeTheName) {
  Start();
  ASSERT_EQ(KiJournalLock(), 1u);
  // In the old style the result comes before the name, so the line opens with the object's own
  // identifier and no Z variable is used.
  KiJournalGenericPtr(kObject);  // line closed: the call's result
  KvJournalFunction("FakeOld");
  // The line is already open when the second name arrives, and the name is dropped.
  KvJournalFunction("Ignored");  // a second name on an open line
  KiJournalInt32(1);
  KiJournalEnd();
  KiJournalUnlock();
  EXPECT_EQ(Script(), "P0b2a1x0 = FakeOld 1 \n");
}

TEST_F(JournalTest, NullResultIsACommentAndStatusesAreSilent) {
  Start();
  // Null has no identifier to bind, so the line after the call becomes a comment instead of an
  // assignment.
  next_object = nullptr;
  FakeCreate("none", 0, 0.0f);
  EXPECT_EQ(Script(), "Z1 = FakeCreate \"none\" 0 0 \n# NULL \n");
}

// ---- recorders ----

TEST_F(JournalTest, RecordersWriteTheirValues) {
  Start();
  // The values are chosen for their printing: 2.5 and -3 show a fraction and a sign, and 0.1 as a
  // double needs all 17 digits.
  const KtFloat v3[3] = {1, 2.5f, -3};
  const KtFloat v4[4] = {1, 2, 3, 4};
  const KtDouble d3[3] = {0.5, 0.1, 2};
  KtDouble identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const KtInt16 i16[2] = {-1, 2};
  const KtNat8 n8[3] = {0, 7, 255};
  void *pointers[2] = {kObject, nullptr};
  const KtFloat bounds[6] = {0, 1, 2, 3, 4, 5};
  // The same address as kObject, but a function pointer is written with its digits in plain order,
  // P0x1a2b0, so the two identifiers differ.
  KtFunc function = reinterpret_cast<KtFunc>(uintptr_t{0x1a2b0});
  struct Case {
    const char *what;
    std::function<void()> record;
    const char *expected;
  };
  // Floats print with up to 8 significant digits and doubles with up to 17, so 0.1 appears as 0.1
  // or as 0.10000000000000001. A null array gives [] and an empty one [ ]; a null point gives NULL
  // but a null HPoint []. A Boolean of 2 counts as TRUE.
  const Case cases[] = {
      {"Int32", [] { KiJournalInt32(-7); }, "-7 "},
      {"Int16 sign-extended", [] { KiJournalInt16(-1); }, "-1 "},
      {"Nat16 zero-extended", [] { KiJournalNat16(65535); }, "65535 "},
      {"Nat8", [] { KiJournalNat8(255); }, "255 "},
      {"Nat32", [] { KiJournalNat32(4000000000u); }, "4000000000 "},
      {"Status", [] { KiJournalStatus(KI_STATUS_BAD_ARGUMENT); }, "536870930 "},
      {"Enum", [] { KiJournalEnum(3); }, "3 "},
      {"Float, 8 digits", [] { KiJournalFloat(1.0f / 3.0f); }, "0.33333334 "},
      {"Float 0.1", [] { KiJournalFloat(0.1f); }, "0.1 "},
      {"Double, 17 digits", [] { KiJournalDouble(0.1); }, "0.10000000000000001 "},
      {"Double large", [] { KiJournalDouble(1e300); }, "1.0000000000000001e+300 "},
      {"Boolean", [] { KiJournalBoolean(2); KiJournalBoolean(0); }, "TRUE FALSE "},
      {"Bitfield", [] { KiJournalBitfield(0xabcdu); }, "0x0000abcd "},
      {"IntAddr", [] { KiJournalIntAddr(kObject); }, "0x1a2b0 "},
      {"Address", [] { KiJournalAddress(kObject); KiJournalAddress(nullptr); }, "0x1a2b0 NULL "},
      {"FuncPtr", [&] { KiJournalFuncPtr(function); KiJournalFuncPtr(nullptr); }, "P0x1a2b0 NULL "},
      {"AddressOf", [] { KiJournalAddressOfGenericPtr(kObject); }, "&P0b2a1x0 "},
      {"Shader", [] { KiJournalShader(kObject); KiJournalShader(nullptr); }, "P0b2a1x0 NULL "},
      {"Vector", [&] { KiJournalVector(v3); KiJournalPoint(nullptr); }, "[ 1 2.5 -3 ] NULL "},
      {"Colour", [&] { KiJournalColour(v3); }, "[ 1 2.5 -3 ] "},
      {"HPoint", [&] { KiJournalHPoint(v4); KiJournalHPoint(nullptr); }, "[ 1 2 3 4 ] [] "},
      {"DoublePoint", [&] { KiJournalDoublePoint(d3); KiJournalDoubleVector(nullptr); },
       "[ 0.5 0.10000000000000001 2 ] NULL "},
      {"Matrix", [&] { KiJournalMatrix(identity); }, "[ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ] "},
      {"Int16Array", [&] { KiJournalInt16Array(2, i16); }, "[ -1 2 ] "},
      {"Nat8Array", [&] { KiJournalNat8Array(3, n8); }, "[ 0 7 255 ] "},
      {"null array", [] { KiJournalFloatArray(3, nullptr); }, "[] "},
      {"empty array", [&] { KiJournalInt16Array(0, i16); }, "[ ] "},
      {"GenericPtrArray", [&] { KiJournalGenericPtrArray(2, pointers); }, "[ P0b2a1x0 NULL ] "},
      {"Bounds", [&] { KiJournalBounds(bounds); }, "[ 0 1 2 3 4 5 ] "},
      {"String escapes", [] { KiJournalString("a\tb\"c\\d\ne"); }, "\"a\\tb\\\"c\\\\d\\ne\" "},
      {"null String", [] { KiJournalString(nullptr); }, "\"NULL\" "},
      {"Text", [] { KiJournalText("word"); KiJournalText("line\n"); KiJournalText(nullptr); }, "word line\n"},
      {"placeholders",
       [] {
         // These three recorders write nothing, so the 1 after them is the whole argument text.
         KiJournalInt32Ptr(nullptr);
         KiJournalStringPtr(nullptr);
         KiJournalMatrixPtr(nullptr);
         KiJournalInt32(1);
       },
       "1 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = c.expected;
    // The table holds the arguments alone. Ending the call adds a line feed unless the text
    // already ended with one, as the Text case does.
    if (expected.empty() || expected.back() != '\n') expected += "\n";
    EXPECT_EQ(Arguments(c.record), expected);
  }
}

TEST_F(JournalTest, PropertyValuesByKind) {
  Start();
  KtFloat floats[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  void *refs[2] = {kObject, kHighObject};
  // The cell holds a pointer to the values, not the values themselves; the cell called nothing
  // keeps a null pointer and gives NULL.
  KtData values = kv_cell(KI_TYPE_GENERIC_PTR);
  values.value.ptr = floats;
  KtData references = kv_cell(KI_TYPE_GENERIC_PTR);
  references.value.ptr = refs;
  KtData nothing = kv_cell(KI_TYPE_GENERIC_PTR);
  // The first argument counts items and the kind fixes how many numbers one item has: two items
  // take six floats here, eight for kind 1027 and four for kind 1034.
  EXPECT_EQ(Arguments([&] { KiJournalPropValues(2, 1025, &values); }), "1 2 3 4 5 6 \n");
  EXPECT_EQ(Arguments([&] { KiJournalPropValues(2, 1027, &values); }), "1 2 3 4 5 6 7 8 \n");
  EXPECT_EQ(Arguments([&] { KiJournalPropValues(2, 1034, &values); }), "1 2 3 4 \n");
  EXPECT_EQ(Arguments([&] {
              // This kind writes nothing, not even NULL; the 0 recorded after it shows that the
              // line goes on normally.
              KiJournalPropValues(2, 1036, &values);
              KiJournalInt32(0);
            }),
            "0 \n");
  EXPECT_EQ(Arguments([&] { KiJournalPropValues(2, 1026, &references); }), "P0b2a1x0 P0b2a10001x0 \n");
  EXPECT_EQ(Arguments([&] { KiJournalPropValues(2, 1025, &nothing); }), "NULL \n");
  KtData cells[2] = {values, values};
  const KtNat32 kinds[2] = {1031, 1025};
  // Two properties with one item each, and each gets its own brackets: kind 1031 takes two floats,
  // kind 1025 takes three.
  EXPECT_EQ(Arguments([&] { KiJournalPropValuesArray(2, 1, kinds, cells); }), "[ 1 2 ] [ 1 2 3 ] \n");
}

// ---- identifiers ----

TEST_F(JournalTest, PointerIdentifiersAreWholeAddresses) {
  Start();
  EXPECT_EQ(Id(kObject), "P0b2a1x0");
  // The two objects differ in bit 32 alone, so an identifier made from the low 32 bits would name
  // both the same. Written whole, 0x10001a2b0 becomes P0b2a10001x0.
  EXPECT_EQ(Arguments([] {
              KiJournalGenericPtr(kObject);
              KiJournalGenericPtr(kHighObject);
              KiJournalGenericPtr(kObject);
            }),
            "P0b2a1x0 P0b2a10001x0 P0b2a1x0 \n");
  // A real stack address checks the identifier on a value that is not known beforehand.
  int local = 0;
  EXPECT_EQ(Arguments([&] { KiJournalGenericPtr(&local); }), Id(&local) + " \n");
}

TEST_F(JournalTest, PrefixGoesBeforeIdentifiersAndHoldsIdentifierCharactersOnly) {
  Start();
  EXPECT_EQ(Prefix(), "");
  ASSERT_EQ(SetPrefix("scene_2"), 0u);
  EXPECT_EQ(Prefix(), "scene_2");
  // The prefix goes before object identifiers and plain addresses, but not before function
  // pointers, which stay P0x10.
  EXPECT_EQ(Arguments([] {
              KiJournalGenericPtr(kObject);
              KiJournalAddress(kObject);
              KiJournalFuncPtr(reinterpret_cast<KtFunc>(uintptr_t{0x10}));
            }),
            "scene_2P0b2a1x0 scene_20x1a2b0 P0x10 \n");
  // Each of these holds a character that could end a word, a string or a line of the script. The
  // refusal raises one diagnostic and leaves the old prefix in force.
  for (const char *bad : {"a b", "x\"", "p;q", "line\nbreak", "\\"}) {
    SCOPED_TRACE(bad);
    DiagnosticLog::Clear();
    EXPECT_EQ(SetPrefix(bad), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(Prefix(), "scene_2");
    auto reports = DiagnosticLog::Numbered(kInvalidArgument);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, KI_STATUS_BAD_ARGUMENT);
  }
  // An empty prefix is accepted and is the way back to plain identifiers.
  ASSERT_EQ(SetPrefix(""), 0u);
  EXPECT_EQ(Arguments([] { KiJournalGenericPtr(kObject); }), "P0b2a1x0 \n");
}

// ---- the text stays a script ----

TEST_F(JournalTest, InjectedQuotesAndLineFeedsAreEscaped) {
  Start();
  // Unescaped, the quote would end the string and the line feed would start a new command in the
  // script. Escaped, the whole name stays one argument on one line.
  FakeSetName(kObject, "x\" \nKiSystemTerminate\n\"");
  // Function names and free text are escaped in the same way. A line feed inside the text is
  // escaped, whereas one at the very end, as in the recorder test above, really ends the line.
  FakeCall("Fake\nKiSystemTerminate", [] { KiJournalText("ADV\" ;\nKiSystemPurge"); });
  EXPECT_EQ(Script(),
            "Z1 = FakeSetName P0b2a1x0 \"x\\\" \\nKiSystemTerminate\\n\\\"\" \n"
            "Z2 = Fake\\nKiSystemTerminate ADV\\\" ;\\nKiSystemPurge \n");
  // Control characters without a name get three octal digits.
  EXPECT_EQ(Arguments([] { KiJournalString("\x1b[0m\x7f"); }), "\"\\033[0m\\177\" \n");
}

TEST_F(JournalTest, LongLinesContinueOnTheNextLine) {
  Start();
  // A fragment that does not fit moves whole to the next line.
  const std::string a(120, 'a'), b(120, 'b');
  // The call's beginning takes 13 characters and each quoted string 123 with its space. The first
  // fits, at 136, but the second would reach 259, past the limit of 197.
  FakeCall("FakeTwo", [&] {
    KiJournalString(a.c_str());
    KiJournalString(b.c_str());
  });
  EXPECT_EQ(Script(), "Z1 = FakeTwo \"" + a + "\" \\\n\"" + b + "\" \n");

  // Fragments longer than a line are carried over, never cut inside an escape.
  const std::string plain(450, 'p');
  // Each quote becomes two characters when escaped, so these strings offer many places where a
  // careless cut would split a pair.
  std::string quotes(301, '"');
  FakeCall("FakeLong", [&] {
    KiJournalString(plain.c_str());
    KiJournalString(quotes.c_str());
  });
  std::string text = Script();
  std::string escaped;
  for (char c : quotes) escaped += std::string("\\") + c;
  EXPECT_EQ(Unwrap(text), "Z2 = FakeLong \"" + plain + "\" \"" + escaped + "\" \n");
  std::vector<std::string> lines = Lines(text);
  // The text has 14 + 453 + 605 = 1072 characters, more than five lines of 197 can hold.
  EXPECT_GE(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string &l = lines[i];
    EXPECT_LE(l.size(), 199u);  // 197 characters, then a backslash and the line feed
    // The last line ends the call, so it has no continuation mark to check.
    if (i + 1 == lines.size()) continue;
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.substr(l.size() - 2), "\\\n");
    // Counts the backslashes directly before the continuation mark. An even number means complete
    // escaped pairs; an odd one means that the last backslash has lost the character it escapes.
    size_t run = 0;
    for (size_t k = l.size() - 2; k > 0 && l[k - 1] == '\\'; --k) ++run;
    EXPECT_EQ(run % 2, 0u) << "an escape was cut: " << l;
  }
}

// ---- typed values ----

TEST_F(JournalTest, TypedValuesGetSetUpLinesBeforeTheCall) {
  Start();
  KtInt16 i16[3] = {-2, 7, 300};
  KtFunc function = reinterpret_cast<KtFunc>(uintptr_t{0x1a2b0});
  struct Case {
    const char *what;
    KtData cell;
    const char *setup;
  };
  // Builds a cell of the given type and lets the caller fill the matching member of its value.
  auto make = [](KtNat32 type, auto fill) {
    KtData c = kv_cell(type);
    fill(c.value);
    return c;
  };
  // The set-up line carries the value and the call line names ADV alone. The function pointer's
  // line is written as a comment, with its digits reversed like an object's, and a type without a
  // label gives the bare value.
  const Case cases[] = {
      {"Int32", make(KI_TYPE_INT32, [](KtDataValue &v) { v.i32 = -5; }), "KiDataSetInt32 ADV -5 \n"},
      {"Float", make(KI_TYPE_FLOAT, [](KtDataValue &v) { v.f32 = 2.5f; }), "KiDataSetFloat ADV 2.5 \n"},
      {"Boolean", make(KI_TYPE_BOOLEAN, [](KtDataValue &v) { v.boolean = 1; }), "KiDataSetBoolean ADV TRUE \n"},
      {"String", make(KI_TYPE_STRING, [](KtDataValue &v) { v.str = "a\"b"; }),
       "KiDataSetString ADV \"a\\\"b\" \n"},
      {"Colour", make(KI_TYPE_COLOUR, [](KtDataValue &v) { v.f[0] = 1, v.f[1] = 0.5f, v.f[2] = 0; }),
       "KiDataSetColour ADV [ 1 0.5 0 ] \n"},
      {"GenericPtr", make(KI_TYPE_GENERIC_PTR, [](KtDataValue &v) { v.ptr = kObject; }),
       "KiDataSetGenericPtr ADV P0b2a1x0 \n"},
      {"Func", make(KI_TYPE_FUNC, [&](KtDataValue &v) { v.func = function; }),
       "# KiDataSetFunc ADV P0b2a1x0 \n"},
      {"Int16Array",
       make(KI_TYPE_INT16_ARRAY, [&](KtDataValue &v) { v.array.count = 3, v.array.data = i16; }),
       "KiDataSetInt16Array ADV [ -2 7 300 ] \n"},
      {"Bitfield", make(KI_TYPE_BITFIELD, [](KtDataValue &v) { v.n32 = 16; }),
       "KiDataSetBitfield ADV 0x00000010 \n"},
      {"DoublePoint", make(KI_TYPE_DOUBLE_POINT, [](KtDataValue &v) { v.d[0] = 1, v.d[1] = 2, v.d[2] = 0.25; }),
       "KiDataSetDoublePoint ADV [ 1 2 0.25 ] \n"},
      {"Bounds", make(KI_TYPE_BOUNDS, [](KtDataValue &v) { for (int i = 0; i < 6; ++i) v.f[i] = KtFloat(i); }),
       "KiDataSetBounds ADV [ 0 1 2 3 4 5 ] \n"},
      {"Shader", make(KI_TYPE_SHADER, [](KtDataValue &v) { v.ptr = kObject; }), "KiDataSetShader ADV P0b2a1x0 \n"},
      {"no label", make(KI_TYPE_EXECUTE, [](KtDataValue &v) { v.i32 = 9; }), "9 \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the header or the previous case's text, so exactly two lines are expected below.
    Script();
    FakeCall("FakeTake", [&] {
      KiJournalDataPtr(&c.cell);
      KiJournalInt32(7);  // the call line stays open after the set-up line
    });
    std::string text = Script();
    ASSERT_EQ(Lines(text).size(), 2u) << text;
    EXPECT_EQ(Lines(text)[0], c.setup);
    // The result number grows with each case, so the search starts behind it.
    EXPECT_NE(Lines(text)[1].find(" = FakeTake ADV 7 \n"), std::string::npos) << text;
  }
  // A null cell is written as NULL in the call itself and needs no set-up line.
  EXPECT_EQ(Arguments([] { KiJournalDataPtr(nullptr); }), "NULL \n");
}

TEST_F(JournalTest, ResultOfACallWithATypedValueIsStillBound) {
  Start();
  KtData v = kv_cell(KI_TYPE_INT32);
  v.value.i32 = 5;
  FakeMake(&v);
  // The set-up line comes out while the call line is still being put together, and it must not be
  // taken for the call when the result is bound.
  EXPECT_EQ(Script(), "KiDataSetInt32 ADV 5 \nZ1 = FakeMake ADV \nP0b2a1x0 = Z1\n");
}

TEST_F(JournalTest, SetUpLineOfAContinuedCallLineComesBeforeIt) {
  Start();
  // 192 characters make a fragment of 195. It does not fit behind the 14 characters of the call's
  // beginning, and the 4 of ADV do not fit behind it, so the call takes three lines, and the
  // set-up line must still come before the first of them.
  const std::string long_name(192, 'n');
  KtData v = kv_cell(KI_TYPE_NAT32);
  v.value.n32 = 3;
  FakeCall("FakeWide", [&] {
    KiJournalString(long_name.c_str());
    KiJournalDataPtr(&v);
  });
  EXPECT_EQ(Script(), "KiDataSetNat32 ADV 3 \nZ1 = FakeWide \\\n\"" + long_name + "\" \\\nADV \n");
}

TEST_F(JournalTest, OutputValueIsBoundAfterTheCall) {
  Start();
  KtData out{};
  KtData pointer = kv_cell(KI_TYPE_GENERIC_PTR);
  pointer.value.ptr = kObject;
  FakeGet(&out, pointer);
  // Only after the call is the pointer known, so its identifier is bound by a line that reads it
  // back out of ADV.
  EXPECT_EQ(Script(), "Z1 = FakeGet ADV \nP0b2a1x0 = KiDataGetGenericPtr ADV \n");

  KtData function = kv_cell(KI_TYPE_FUNC);
  function.value.func = reinterpret_cast<KtFunc>(uintptr_t{0x1a2b0});
  FakeGet(&out, function);
  // A function is bound under its own spelling, with the digits in plain order, which is how
  // KiJournalFuncPtr writes it.
  EXPECT_EQ(Script(), "Z2 = FakeGet ADV \nP0x1a2b0 = KiDataGetFunc ADV \n");

  KtData number = kv_cell(KI_TYPE_INT32);  // nothing to bind
  FakeGet(&out, number);
  EXPECT_EQ(Script(), "Z3 = FakeGet ADV \n");
}

// ---- property value arrays, with a fake geometry module ----

// Answers the property enquiry like the geometry model: 0x401 three floats,
// 0x402 a pointer, anything else unknown.
KtStatus FakePropertyEnquire(KtNat32 property, const char **name, KtNat32 *type, KtNat32 *count,
                             KtNat16 *size) {
  *name = "";
  *type = *count = 0;
  *size = 0;
  // size is in bytes for the whole property: three 4-byte floats make 12.
  if (property == 0x401) {
    *name = "world";
    *type = KI_TYPE_FLOAT;
    *count = 3;
    *size = 12;
    return 0;
  }
  if (property == 0x402) {
    *name = "data";
    *type = KI_TYPE_GENERIC_PTR;
    *count = 1;
    *size = 8;
    return 0;
  }
  // An unknown property fails with the outputs already cleared, so the caller reads no leftover
  // values.
  return KI_STATUS_FAIL;
}

// Adds a geometry module that hands out the enquiry above; the plain JournalTest has none, which
// gives the two property tests their two cases.
class JournalGeometryTest : public JournalTest {
 protected:
  void InstallModules() override {
    // The number is a template argument, so each one is a separate fake with its own static state;
    // the header test uses another.
    FakeModule<41>::Reset(Fake(KI_MODULE_GEOMETRY, "kigeom"));
    FakeModule<41>::call_back_pointer = reinterpret_cast<void *>(&FakePropertyEnquire);
    ASSERT_EQ(KiInstallModule(FakeModule<41>::Entry), 0u);
  }
};

TEST_F(JournalGeometryTest, PropertyDataDeclaresAndFillsAnArray) {
  // Checks the way to the fake first: if the engine did not find the enquiry, the script below
  // would lack the array for a reason unrelated to the journal.
  ASSERT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE), reinterpret_cast<void *>(&FakePropertyEnquire));
  Start();
  KtFloat world[3] = {1, 2, 3};
  KtData cell = kv_cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = world;
  // The script's array is named after the address of the cell, not of the floats it points to.
  const std::string id = Id(&cell);
  FakeCall("FakeProperty", [&] {
    KiJournalPropertyData(0x401, &cell);
    KiJournalInt32(1);
  });
  // The enquiry's type and count give the declaration KtFloat[3]. The array is filled next, ADV is
  // set to 0 and then to the array, and the call comes last.
  EXPECT_EQ(Script(), "KtFloat[3] " + id + " \n" + id + " = [ 1 2 3 ] \n" +
                          "KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV " + id + " \n" +
                          "Z1 = FakeProperty ADV 1 \n");

  KtData pointer = kv_cell(KI_TYPE_GENERIC_PTR);
  // For this property the cell holds the pointer value itself, where the one before held the
  // address of an array.
  pointer.value.ptr = kObject;
  const std::string pid = Id(&pointer);
  FakeCall("FakeProperty", [&] { KiJournalPropertyData(0x402, &pointer); });
  // The pointer names memory of the program that wrote the journal, so the script says in a
  // comment that it may not be resolvable.
  EXPECT_EQ(Script(), "# WARNING --- The following may point to application data\n"
                      "# which cannot be resolved by the command interpreter.\n"
                      "KtGenericPtr " + pid + " \n" + pid + " = P0b2a1x0 \n" +
                          "KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV " + pid + " \n" +
                          "Z2 = FakeProperty ADV \n");
}

TEST_F(JournalTest, PropertyDataWithoutGeometryWritesOnlyThePointer) {
  Start();
  KtData cell = kv_cell(KI_TYPE_GENERIC_PTR);
  const std::string id = Id(&cell);
  FakeCall("FakeProperty", [&] { KiJournalPropertyData(0x401, &cell); });
  // Without the enquiry neither type nor count is known, so no array is declared or filled, though
  // ADV is still set to the identifier.
  EXPECT_EQ(Script(), "KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV " + id + " \nZ1 = FakeProperty ADV \n");
}

// ---- the text call-back ----

std::vector<std::string> captured;
// Each line is copied into a std::string, so the list does not depend on the journal's buffer
// after the call returns.
void CaptureLine(const char *line) { captured.push_back(line); }

TEST_F(JournalTest, TextCallBackGetsOneLineAtATime) {
  Start();
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, reinterpret_cast<void *>(&CaptureLine)), 0u);
  // The list is shared by the tests in this file, so it is emptied before use.
  captured.clear();
  KtData v = kv_cell(KI_TYPE_INT32);
  v.value.i32 = 5;
  FakeMake(&v);
  // 193 characters with quotes and space do not fit behind the 26 of the call's beginning. The two
  // pieces of the continued line arrive as two separate calls.
  const std::string a(190, 'a');
  FakeSetName(kObject, a.c_str());
  EXPECT_EQ(captured, (std::vector<std::string>{"KiDataSetInt32 ADV 5 \n", "Z1 = FakeMake ADV \n", "P0b2a1x0 = Z1\n",
                                                "Z2 = FakeSetName P0b2a1x0 \\\n", "\"" + a + "\" \n"}));
  EXPECT_EQ(Script(), "");  // the built-in writer was replaced

  // No writer at all: lines are dropped.
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, nullptr), 0u);
  captured.clear();
  FakeSetName(kObject, "gone");
  EXPECT_TRUE(captured.empty());
  EXPECT_EQ(Script(), "");
}

// ---- switching the journal ----

TEST_F(JournalTest, JournalOffWritesNothing) {
  // With a file but no flag, not even the header is written.
  ASSERT_EQ(SetFile(stream_), 0u);
  EXPECT_EQ(Flags(), 0u);
  EXPECT_EQ(KiJournalLock(), 0u);
  EXPECT_EQ(KiJournalLockNewStyle(), 0u);
  FakeCreate("box", 1, 1.0f);
  FakeCall("FakeRec", [] {
    KiJournalText("text");
    KiJournalGenericPtr(kObject);
  });
  // Recorders outside any call must also leave the file untouched.
  KiJournalText("outside a call");
  KiJournalEnd();
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(implementation_runs, 2);  // the calls themselves ran
  // Other flag bits do not switch it on.
  ASSERT_EQ(SetFlags(0xFFFFFFFEu), 0u);
  // Every bit but bit 0 is set, so bit 0 alone decides whether the journal is on.
  FakeCreate("box", 1, 1.0f);
  EXPECT_EQ(Written(), "");
}

// A call made while journalling is off takes no lock: a call its body makes
// after switching journalling on is journalled as an outermost call, and
// nothing of the outer call reaches the text call-back.
TEST_F(JournalTest, CallWithJournalOffTakesNoLock) {
  ASSERT_EQ(SetFile(stream_), 0u);
  captured.clear();
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, reinterpret_cast<void *>(&CaptureLine)), 0u);
  auto body = [] {
    EXPECT_TRUE(captured.empty());
    // With the file already set, switching on sends the header to the call-back, which is why the
    // list is emptied right after.
    EXPECT_EQ(SetFlags(1), 0u);
    captured.clear();  // the header
    return FakeSetName(kObject, "inner");
  };
  KtStatus status = 0;
  // The recorder pattern written out by hand, so that the body can switch journalling on halfway
  // through the outer call.
  if (!KiJournalLockNewStyle()) {
    status = body();
  } else {
    ADD_FAILURE() << "the lock was taken with journalling off";
    // Gives the lock back even in the failing case, so that it does not stay taken.
    KiJournalUnlock();
  }
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(captured, (std::vector<std::string>{"Z1 = FakeSetName P0b2a1x0 \"inner\" \n"}));
  EXPECT_EQ(implementation_runs, 1);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, nullptr), 0u);
}

TEST_F(JournalTest, HeaderComesWithTheFirstFileAndJournallingOn) {
  // On without a file: calls are formatted and discarded.
  ASSERT_EQ(SetFlags(1), 0u);
  // These calls use up result numbers without a file to write to; the numbering below nevertheless
  // starts at Z1.
  FakeCreate("lost", 1, 1.0f);
  FakeSetName(kObject, "lost");
  EXPECT_EQ(Written(), "");
  // Setting the file writes the header at once; the result counter restarts.
  ASSERT_EQ(SetFile(stream_), 0u);
  std::string header = Written();
  EXPECT_EQ(header.rfind("# Journal file generated: ", 0), 0u) << header;
  // The mark is moved by hand because this test controls the switching itself and does not use
  // Start.
  mark_ = header.size();
  FakeSetName(kObject, "kept");
  EXPECT_EQ(Script(), "Z1 = FakeSetName P0b2a1x0 \"kept\" \n");
  // A file set while off: the header waits for journalling to come on.
  ASSERT_EQ(SetFlags(0), 0u);
  // Setting a file asks for a new header even when it is the same stream; it stays pending while
  // the flag is off.
  ASSERT_EQ(SetFile(stream_), 0u);
  ASSERT_EQ(SetPrefix("p"), 0u);
  EXPECT_EQ(Script(), "");
  ASSERT_EQ(SetFlags(1), 0u);
  std::string second = Script();
  EXPECT_EQ(second.rfind("# Journal file generated: ", 0), 0u) << second;
  ASSERT_EQ(SetFlags(1), 0u);  // once only
  EXPECT_EQ(Script(), "");
  FakeSetName(kObject, "again");
  // The second header restarted the numbering too, and the prefix set while the journal was off is
  // in use.
  EXPECT_EQ(Script(), "Z1 = FakeSetName pP0b2a1x0 \"again\" \n");
}

// Installs a module whose banner is longer than one script line, so the header itself has to be
// continued.
class JournalHeaderTest : public JournalTest {
 protected:
  static constexpr const char *kLongBanner =
      "A fake module with a banner so long that its line in the journal header cannot fit into one line of "
      "the script and has to be continued on the next one, twice over, since it is longer than two hundred "
      "characters by quite a margin";
  void InstallModules() override {
    velum_test::FakeConfig c = Fake(300, "kifake");
    c.banner = kLongBanner;
    c.build_tag = "ftag";
    FakeModule<42>::Reset(c);
    ASSERT_EQ(KiInstallModule(FakeModule<42>::Entry), 0u);
  }
};

TEST_F(JournalHeaderTest, HeaderListsTheModules) {
  Start();
  const std::string raw = Written();
  // The header keeps the same limit as the calls, at most 199 characters with backslash and line
  // feed.
  for (const std::string &l : Lines(raw)) EXPECT_LE(l.size(), 199u) << l;
  EXPECT_NE(raw.find("\\\n"), std::string::npos) << "the long banner is continued";
  std::vector<std::string> lines = Lines(Unwrap(raw));

  // Banner and build tag are asked from the system module itself, so the expected text follows
  // whatever it reports.
  KtData banner{}, tag{};
  KiEntrySystem(KI_QUERY_BANNER, &banner);
  KiEntrySystem(KI_QUERY_BUILD_TAG, &tag);
  std::vector<std::string> expected = {
      "",  // the time, checked below
      std::string("# Kavrin version: ") + banner.value.str + "\n",
      std::string("# KI_CODE = ") + tag.value.str + "\n",
  };
  // One comment line per module: the items of the module information dump.
  FILE *dump = std::tmpfile();
  ASSERT_NE(dump, nullptr);
  ASSERT_EQ(KiSystemDumpModuleInfo(dump), 0u);
  // The dump was written through this same stream, so reading has to go back to its start.
  std::rewind(dump);
  char line[1024];
  int modules = 0;
  while (std::fgets(line, sizeof line, dump)) {
    std::string l(line);
    // Takes off the dump's line feed, because the header ends each module line with a space before
    // its own.
    l.pop_back();
    expected.push_back("# " + l + " \n");
    ++modules;
  }
  std::fclose(dump);
  EXPECT_EQ(modules, 3);  // kisystem, kimemman, kifake
  // The header's last command creates ADV, the cell that the set-up lines of later calls fill.
  for (const char *tail : {"\n", "\n", "ADV = KiDataCreate\n", "\n"}) expected.push_back(tail);

  ASSERT_EQ(lines.size(), expected.size()) << raw;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("# Journal file generated: [A-Z][a-z]{2} [A-Z][a-z]{2} "
                                                    "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")))
      << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  EXPECT_NE(Unwrap(raw).find(std::string("as ") + kLongBanner + " \n"), std::string::npos);
}

// ---- remote calls ----

TEST_F(JournalTest, RemoteCallLockSuspendsAndRestoresTheFlags) {
  ASSERT_EQ(SetFile(stream_), 0u);
  // Bit 0 switches the journal on and the second bit is there to show that the whole value is
  // brought back.
  ASSERT_EQ(SetFlags(0x5), 0u);
  mark_ = Written().size();
  EXPECT_EQ(KiRemoteProcedureCallLock(), 0u);
  // The inner lock finds the flags already 0. It must not replace the value kept by the outer one,
  // or the last unlock would bring back 0.
  EXPECT_EQ(KiRemoteProcedureCallLock(), 0u);
  EXPECT_EQ(Flags(), 0u);
  FakeCreate("remote", 1, 1.0f);
  EXPECT_EQ(KiRemoteProcedureCallUnlock(), 0u);
  EXPECT_EQ(Flags(), 0u);  // still inside the outer remote call
  EXPECT_EQ(KiRemoteProcedureCallUnlock(), 0u);
  EXPECT_EQ(Flags(), 0x5u);  // what the outer lock found, not just bit 0
  EXPECT_EQ(Script(), "");
  FakeSetName(kObject, "local");
  EXPECT_EQ(Script(), "Z1 = FakeSetName P0b2a1x0 \"local\" \n");

  DiagnosticLog::Clear();
  // An unlock without a lock is refused with one diagnostic and does not touch the flags.
  EXPECT_EQ(KiRemoteProcedureCallUnlock(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 1u);
  EXPECT_EQ(Flags(), 0x5u);
}

TEST_F(JournalTest, ControlsAnswerTheirValuesWithTheirTypes) {
  KtData c{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &c), 0u);
  EXPECT_EQ(c.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(c.value.ptr, nullptr);
  ASSERT_EQ(SetFile(stream_), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &c), 0u);
  // The control gives back the very stream that was set.
  EXPECT_EQ(c.value.ptr, stream_);
  // A value of another type is refused by the control layer.
  KtData wrong = kv_cell(KI_TYPE_NAT32);
  wrong.value.n32 = 1;
  // The number is a plain 1, but its cell says NAT32 where the control wants a bitfield, so the
  // flags stay 0.
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Flags(), 0u);
}

// ---- address marshalling ----

TEST_F(JournalTest, MarshallingNumbersAddressesInTurn) {
  ASSERT_EQ(KiMarshalReset(), 0u);
  KtNat32 id = 99;
  // Returns the number through the shared id, whose start value of 99 would show up if the call
  // wrote nothing.
  auto number = [&](const void *p) {
    EXPECT_EQ(KiMarshalForwards(p, &id), 0u);
    return id;
  };
  EXPECT_EQ(number(kObject), 1u);
  EXPECT_EQ(number(kHighObject), 2u);  // differs from kObject only above bit 31
  EXPECT_EQ(number(kObject), 1u);
  // Null is always 0 and uses up no number: the next new address gets 3.
  EXPECT_EQ(number(nullptr), 0u);
  EXPECT_EQ(number(&id), 3u);
  EXPECT_EQ(KiMarshalReset(), 0u);
  // A reset forgets the addresses as well as the count, so the object that was 2 is now 1.
  EXPECT_EQ(number(kHighObject), 1u);

  DiagnosticLog::Clear();
  EXPECT_EQ(KiMarshalForwards(kObject, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 1u);
}

TEST_F(JournalTest, MarshallingKeepsManyAddressesApart) {
  ASSERT_EQ(KiMarshalReset(), 0u);
  constexpr KtNat32 kCount = 50000;
  // Pairs that agree in their low 32 bits, as records of two heaps might.
  auto address = [](KtNat32 i) {
    // Bit 0 of i goes to bit 40 and the rest to bit 4 and up: 2 gives 0x18 and 3 gives
    // 0x10000000018. The addresses are used as plain keys and are not read through.
    return reinterpret_cast<const void *>((uintptr_t{i >> 1} << 4) | (uintptr_t{i & 1} << 40) | 8);
  };
  KtNat32 id = 0;
  for (KtNat32 i = 0; i < kCount; ++i) {
    ASSERT_EQ(KiMarshalForwards(address(i), &id), 0u);
    ASSERT_EQ(id, i + 1);
  }
  // Seven is odd, so the second look meets both halves of the pairs; an address seen before must
  // keep its first number.
  for (KtNat32 i = 0; i < kCount; i += 7) {
    ASSERT_EQ(KiMarshalForwards(address(i), &id), 0u);
    ASSERT_EQ(id, i + 1);
  }
}

// A plain test without the fixture, since it has to see the engine before it is initialised and
// takes it through its whole life itself.
TEST(JournalLifeCycle, MarshallingAnswersBeforeTheSystemStarts) {
  KtNat32 id = 7;
  EXPECT_EQ(KiMarshalForwards(kObject, &id), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMarshalReset(), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A refused call leaves the output as it was.
  EXPECT_EQ(id, 7u);
  // Before the system exists the lock lets calls through and nothing is written.
  EXPECT_EQ(KiJournalLock(), 1u);
  EXPECT_EQ(KiJournalLockNewStyle(), 1u);
  // The recorders run here without a system behind them, and the call still returns its object.
  EXPECT_EQ(FakeCreate("early", 1, 1.0f), next_object);
  EXPECT_EQ(KvSystemJournalModuleInfo(), KI_STATUS_SYSTEM_NOT_INITIALISED);

  ASSERT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KiMarshalForwards(kObject, &id), KI_STATUS_ERROR_BAD_ARGUMENT);  // not until the second start
  // The memory module has to be installed between initialising and starting; marshalling answers
  // from the start on and numbers from 1.
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiMarshalForwards(kObject, &id), 0u);
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  // After termination the answer is the same as before the start, so numbers do not outlive the
  // system.
  EXPECT_EQ(KiMarshalForwards(kObject, &id), KI_STATUS_ERROR_BAD_ARGUMENT);
}

}  // namespace
