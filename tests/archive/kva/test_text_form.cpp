// Text forms of typed values: every kind with a text form written and read
// back, the C library's own "%f" and "%d" as the reference for numbers, RFC
// 4648 vectors for byte arrays, the parse rules and their edge cases, the
// C locale under a process locale with a decimal comma, and numbers that
// do not fit their type refused with a diagnostic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki/data.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/locale_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::Printed;

// Sends typed cells through kv_la_write_data and kv_la_parse_data by way of two small helpers,
// Write and Parse, and compares the results with fixed texts, values or status codes. A round trip
// runs from a cell to its text and back into a second cell, which is compared by content because
// strings and arrays come back in memory of their own. The parametrised suites take their rows
// from tables, so another kind or rule usually needs just one more row. A parsed cell that holds a
// string or array elements goes to Release, since that memory belongs to the cell's holder.
class TextFormTest : public velum_test::EngineTest {};

// The first test relies on the numeric order of the type codes; the three codes compared on their
// own are not taken to lie in that range. An array kind missed here would keep its block in
// Release and be compared as a plain value in the round trip.
bool IsArray(KtNat32 code) {
  return (code >= KI_TYPE_INT32_ARRAY && code <= KI_TYPE_ENUM_ARRAY) || code == KI_TYPE_BITFIELD_ARRAY ||
         code == KI_TYPE_NAT8_ARRAY || code == KI_TYPE_GENERIC_PTR_ARRAY;
}

// Bytes per element, used for the length of the round trip's memcmp: three doubles make 24 bytes.
// The default of four fits the 32-bit integer, enum, bit field and float arrays, so an element of
// another width needs a case of its own.
size_t ElementSize(KtNat32 code) {
  switch (code) {
    case KI_TYPE_DOUBLE_ARRAY: return 8;
    case KI_TYPE_NAT8_ARRAY: return 1;
    case KI_TYPE_GENERIC_PTR_ARRAY: return sizeof(char *);
    default: return 4;
  }
}

// Frees what a parse left in a cell.
void Release(KtData &cell) {
  // The type alone decides what is freed, so the cell must still carry the type its value was
  // parsed as. Plain values own nothing and are just cleared.
  if (cell.type == KI_TYPE_STRING) {
    KiDeallocate(cell.value.ptr);
  } else if (IsArray(cell.type)) {
    // A string list owns its texts as well as the block of pointers. The texts go first, because
    // their addresses can only be read while the block exists.
    if (cell.type == KI_TYPE_GENERIC_PTR_ARRAY)
      for (KtNat32 i = 0; i < cell.value.array.count; ++i)
        KiDeallocate(static_cast<char **>(cell.value.array.data)[i]);
    // Also reached for an array whose parse failed or found no elements; data is null then.
    KiDeallocate(cell.value.array.data);
  }
  // Clearing the cell drops the freed pointers, so the same variable can take the next parse.
  cell = KtData{};
}

// Parse a copy of text (the parse writes into it).
KtStatus Parse(const std::string &text, KtNat32 code, KtData *cell) {
  std::vector<char> buffer(text.begin(), text.end());
  // The iterator range leaves out the string's terminator, and the parser gets no length. Empty
  // text therefore arrives as a pointer to a lone zero, not as null, which are two separate cases
  // in ParseTrimsAndRefusesEmptyText.
  buffer.push_back('\0');
  // The buffer is gone once this returns, so a string or list read from the cell afterwards has to
  // be the parser's own copy.
  return kv_la_parse_data(buffer.data(), code, cell);
}

// Copies the writer's text and frees the original. A null result becomes the word <null>, so a
// refusal can be compared with EXPECT_EQ like any other text.
std::string Write(const KtData &cell) {
  char *text = kv_la_write_data(&cell);
  if (!text) return "<null>";
  std::string out = text;
  KiDeallocate(text);
  return out;
}


// ---- round trips of every kind with a text form ----

struct Case {
  // Becomes part of the test's name through the generator at the instantiation, so it must be
  // unique in its table and hold only letters, digits or underscores, as gtest demands.
  const char *name;
  // Borrows its strings and array data from literals and the g_ vectors; it must not be passed to
  // Release.
  KtData cell;
  std::string text;  // written form
};

// Hands over the vector's own data pointer. The rows outlive RoundTripCases, which is why the
// vectors passed in are file-level objects and must not be resized later.
template <typename T>
KtData ArrayCell(KtNat32 code, std::vector<T> *keep) {
  return kv_cell_array(code, KtNat32(keep->size()), keep->data());
}

// The lowest 32-bit integer is spelled as a difference because the literal 2147483648 does not fit
// an int before the minus is applied. These vectors stand above the suite that uses them, as
// globals in one file are initialised from top to bottom.
std::vector<KtInt32> g_ints = {1, 2, 3, -2147483647 - 1};
std::vector<KtNat32> g_nats = {0, 7, 4294967295u};
// Exact in binary and within six decimals, so the fixed form loses nothing: 1024.125 is written as
// 1024.125000.
std::vector<KtFloat> g_floats = {0.5f, -2.0f, 1024.125f};
// The middle value uses the last of the six decimals, -0.000001, which still reads back as the
// same double, so the fixed form is kept.
std::vector<KtDouble> g_doubles = {0.25, -1e-6, 123456789.5};
std::vector<KtNat8> g_bytes = {'f', 'o', 'o', 'b', 'a', 'r'};

// Builds one row or more per kind. The variable c is made anew by kv_cell before each value, so
// nothing of the former row stays in it.
std::vector<Case> RoundTripCases() {
  std::vector<Case> cases;
  KtData c = kv_cell(KI_TYPE_INT32);
  c.value.i32 = -2147483647 - 1;
  cases.push_back({"Int32", c, Printed("%d", c.value.i32)});
  c = kv_cell(KI_TYPE_NAT32);
  c.value.n32 = 4294967295u;
  cases.push_back({"Nat32", c, Printed("%u", c.value.n32)});
  c = kv_cell(KI_TYPE_ENUM);
  c.value.n32 = 3;
  cases.push_back({"Enum", c, "3"});
  c = kv_cell(KI_TYPE_FLOAT);
  c.value.f32 = 0.5f;
  cases.push_back({"Float", c, "0.500000"});
  c = kv_cell(KI_TYPE_DOUBLE);
  c.value.f64 = -1234.0625;
  cases.push_back({"Double", c, Printed("%f", c.value.f64)});
  c = kv_cell(KI_TYPE_DOUBLE);
  // Takes 301 digits before the point and six after it, 308 characters in all, so a short fixed
  // buffer would not hold it.
  c.value.f64 = 1e300;  // no limit on the length
  cases.push_back({"DoubleLong", c, Printed("%f", c.value.f64)});
  // Values six decimals would lose take the shortest text that gives them
  // back (the texts as Python's repr and NumPy's float32 print them).
  c = kv_cell(KI_TYPE_DOUBLE);
  c.value.f64 = 1.0 / 3.0;
  cases.push_back({"DoubleThird", c, "0.3333333333333333"});
  c = kv_cell(KI_TYPE_DOUBLE);
  // Six decimals would give -0.000000 and lose the value altogether, hence the exponent form.
  c.value.f64 = -1e-9;
  cases.push_back({"DoubleSmall", c, "-1e-09"});
  c = kv_cell(KI_TYPE_FLOAT);
  // Eight digits are enough to give this float back, where the double above needs sixteen: the
  // shortest text is sought for the type at hand.
  c.value.f32 = 1.0f / 3.0f;
  cases.push_back({"FloatThird", c, "0.33333334"});
  c = kv_cell(KI_TYPE_FLOAT);
  c.value.f32 = 0.1f;  // six decimals give this float back
  cases.push_back({"FloatTenth", c, "0.100000"});
  c = kv_cell(KI_TYPE_BOOLEAN);
  c.value.boolean = KI_TRUE;
  cases.push_back({"BooleanTrue", c, "true"});
  // No value is set, so this row counts on kv_cell leaving the value zero, which is false.
  c = kv_cell(KI_TYPE_BOOLEAN);
  cases.push_back({"BooleanFalse", c, "false"});
  for (const KtNat32 code : {KI_TYPE_COLOUR, KI_TYPE_VECTOR, KI_TYPE_POINT}) {
    c = kv_cell(code);
    c.value.f[0] = 0.25f, c.value.f[1] = -0.5f, c.value.f[2] = 1.0f;
    cases.push_back({code == KI_TYPE_COLOUR ? "Colour" : code == KI_TYPE_VECTOR ? "Vector" : "Point", c,
                     "0.250000 -0.500000 1.000000"});
  }
  c = kv_cell(KI_TYPE_STRING);
  c.value.str = "a string, with\ttabs";
  cases.push_back({"String", c, "a string, with\ttabs"});
  // In array texts a blank follows each number, the last one included; the components of a colour
  // or point have blanks only between them.
  cases.push_back({"Int32Array", ArrayCell(KI_TYPE_INT32_ARRAY, &g_ints), "1 2 3 -2147483648 "});
  cases.push_back({"Nat32Array", ArrayCell(KI_TYPE_NAT32_ARRAY, &g_nats), "0 7 4294967295 "});
  cases.push_back({"EnumArray", ArrayCell(KI_TYPE_ENUM_ARRAY, &g_nats), "0 7 4294967295 "});
  // Elements of a bit field array are plain unsigned numbers, so the same vector serves three
  // array kinds.
  cases.push_back({"BitfieldArray", ArrayCell(KI_TYPE_BITFIELD_ARRAY, &g_nats), "0 7 4294967295 "});
  cases.push_back({"FloatArray", ArrayCell(KI_TYPE_FLOAT_ARRAY, &g_floats), "0.500000 -2.000000 1024.125000 "});
  cases.push_back({"DoubleArray", ArrayCell(KI_TYPE_DOUBLE_ARRAY, &g_doubles),
                   "0.250000 -0.000001 123456789.500000 "});
  c = kv_cell(KI_TYPE_HPOINT);
  c.value.f[0] = 1, c.value.f[1] = 2, c.value.f[2] = 3, c.value.f[3] = 0.5f;
  cases.push_back({"HPoint", c, "1.000000 2.000000 3.000000 0.500000"});
  c = kv_cell(KI_TYPE_BITFIELD);
  // Bits 31 and 0 give 2147483648 + 1, written as one unsigned number and not as parts joined by
  // bars.
  c.value.n32 = 0x80000001u;
  cases.push_back({"Bitfield", c, "2147483649"});
  for (const KtNat32 code : {KI_TYPE_DOUBLE_POINT, KI_TYPE_DOUBLE_VECTOR}) {
    c = kv_cell(code);
    c.value.d[0] = 1.5, c.value.d[1] = -2.25, c.value.d[2] = 1e10;
    cases.push_back({code == KI_TYPE_DOUBLE_POINT ? "DoublePoint" : "DoubleVector", c,
                     "1.500000 -2.250000 10000000000.000000"});
  }
  c = kv_cell(KI_TYPE_BOUNDS);
  // Gives -2.5 up to 2.5 in steps of one, six different values, so two swapped components would
  // show.
  for (int i = 0; i < 6; ++i) c.value.f[i] = float(i) - 2.5f;
  cases.push_back({"Bounds", c, "-2.500000 -1.500000 -0.500000 0.500000 1.500000 2.500000"});
  c = kv_cell(KI_TYPE_NAT8);
  c.value.bytes[0] = 255;
  cases.push_back({"Nat8", c, "255"});
  // Six bytes are two full groups of three, hence eight characters without padding; the line end
  // is part of the written form and is accepted on reading.
  cases.push_back({"Nat8Array", ArrayCell(KI_TYPE_NAT8_ARRAY, &g_bytes), "Zm9vYmFy\r\n"});  // RFC 4648
  return cases;
}

class TextRoundTrip : public TextFormTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TextRoundTrip, WritesItsFormAndReadsTheSameValueBack) {
  const Case &c = GetParam();
  const std::string text = Write(c.cell);
  EXPECT_EQ(text, c.text);
  KtData back{};
  ASSERT_EQ(Parse(text, c.cell.type, &back), 0u) << text;
  EXPECT_EQ(back.type, c.cell.type);
  if (c.cell.type == KI_TYPE_STRING) {
    EXPECT_STREQ(back.value.str, c.cell.value.str);
  } else if (IsArray(c.cell.type)) {
    // Checked before the memcmp, whose length comes from the count read back: a larger one would
    // run past the original elements.
    ASSERT_EQ(back.value.array.count, c.cell.value.array.count);
    EXPECT_EQ(std::memcmp(back.value.array.data, c.cell.value.array.data,
                          back.value.array.count * ElementSize(c.cell.type)),
              0);
  } else {
    const KtNat32 size = KiTypeGetTypeSize(c.cell.type);
    // A size of zero would make the comparison below succeed whatever the bytes are. Comparing
    // bytes rather than numbers also tells -0.0 from 0.0.
    ASSERT_GT(size, 0u);
    EXPECT_EQ(std::memcmp(back.value.bytes, c.cell.value.bytes, size), 0);
  }
  Release(back);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TextRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(TextFormTest, KindsWithoutTextAreNotWritten) {
  KtData c = kv_cell(KI_TYPE_STRING);
  EXPECT_EQ(Write(c), "<null>");  // null string
  c.value.str = "";
  EXPECT_EQ(Write(c), "<null>");  // an empty string has no text
  std::vector<KtInt32> none;
  // An empty array is refused like an empty string, although reading text without tokens does
  // yield an empty array.
  EXPECT_EQ(Write(ArrayCell(KI_TYPE_INT32_ARRAY, &none)), "<null>");
  std::vector<KtNat8> no_bytes;
  EXPECT_EQ(Write(ArrayCell(KI_TYPE_NAT8_ARRAY, &no_bytes)), "<null>");
  const char *texts[] = {"a", "b"};
  KtData list = kv_cell(KI_TYPE_GENERIC_PTR_ARRAY);
  list.value.array.count = 2;
  list.value.array.data = texts;
  EXPECT_EQ(Write(list), "<null>");  // string lists are read only
  // Codes 48 and 49 have element tags in DataTypesNameTheirValueElements and yet no text, so the
  // two sets must not be derived from each other.
  for (const KtNat32 code : {0u, 11u, 22u, 28u, 33u, 48u, 49u, 64u, 1000u}) EXPECT_EQ(Write(kv_cell(code)), "<null>");
  EXPECT_EQ(kv_la_write_data(nullptr), nullptr);
}

// ---- parse rules ----

TEST_F(TextFormTest, ParseTrimsAndRefusesEmptyText) {
  KtData v{};
  // Calls the parser on its own buffer, not through Parse, to look at the text afterwards. Index 4
  // is the first blank after the digits at 2 and 3.
  std::vector<char> text = {' ', ' ', '1', '2', ' ', ' ', '\0'};
  ASSERT_EQ(kv_la_parse_data(text.data(), KI_TYPE_INT32, &v), 0u);
  EXPECT_EQ(v.value.i32, 12);
  EXPECT_EQ(text[4], '\0');  // trailing blanks cut in place
  // Blanks alone fail with the type already set, while empty text below is a bad argument and
  // leaves the cell as it was.
  EXPECT_EQ(Parse("   ", KI_TYPE_INT32, &v), KI_STATUS_FAIL);
  EXPECT_EQ(v.type, KtNat32(KI_TYPE_INT32));
  // A type no parse here asks for, so an untouched cell can be told from one that was set.
  v = kv_cell(99);
  EXPECT_EQ(Parse("", KI_TYPE_INT32, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(v.type, 99u);  // untouched
  EXPECT_EQ(kv_la_parse_data(nullptr, KI_TYPE_INT32, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(v.type, 99u);
  EXPECT_EQ(Parse("5", KI_TYPE_GENERIC_PTR, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(v.type, KtNat32(KI_TYPE_GENERIC_PTR));  // set even for a kind without text
  EXPECT_EQ(Parse("5", KI_TYPE_INT32, nullptr), KI_STATUS_BAD_ARGUMENT);
}

struct ParseCase {
  const char *name;
  const char *text;
  KtNat32 code;
  KtStatus status;
  // Holds the bit pattern for floats and the element count for arrays; rows that fail give 0,
  // which is not compared.
  KtNat32 word;  // the first value word on success
};

class TextParse : public TextFormTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(TextParse, FollowsTheRules) {
  const ParseCase &c = GetParam();
  KtData v{};
  EXPECT_EQ(Parse(c.text, c.code, &v), c.status);
  // Holds for failing rows too: the type is set even when the value cannot be read.
  EXPECT_EQ(v.type, c.code);
  if (c.status == 0) {
    EXPECT_EQ(v.value.words[0], c.word);
  }
  Release(v);
}

// Floats are given as IEEE bits: 2.5e2 is 250, or 0x437A0000. Bit field parts are joined by OR, so
// 7|16 is 23; a single bar at either end is allowed, an empty part between two bars is not. In
// 1.0-2.0+3 a sign is enough to start the next component. A boolean is true if the text contains
// true or TRUE, but not True. The byte array row decodes across a line end into four bytes, one
// group of three and one padded.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextParse,
    ::testing::Values(
        ParseCase{"TrailingTextIgnored", "12abc", KI_TYPE_INT32, 0, 12},
        ParseCase{"LeadingPlus", "+7", KI_TYPE_INT32, 0, 7},
        ParseCase{"NotANumber", "abc", KI_TYPE_INT32, KI_STATUS_FAIL, 0},
        ParseCase{"SignAlone", "-", KI_TYPE_NAT32, KI_STATUS_FAIL, 0},
        ParseCase{"MinusZeroUnsigned", "-0", KI_TYPE_NAT32, 0, 0},
        ParseCase{"TabBeforeNumber", "\t42", KI_TYPE_ENUM, 0, 42},
        ParseCase{"FloatHalf", "0.5", KI_TYPE_FLOAT, 0, 0x3F000000u},
        ParseCase{"FloatExponent", "2.5e2", KI_TYPE_FLOAT, 0, 0x437A0000u},
        ParseCase{"FloatHex", "0x1p3", KI_TYPE_FLOAT, 0, 0x41000000u},
        ParseCase{"FloatTwoSigns", "+-1", KI_TYPE_FLOAT, KI_STATUS_FAIL, 0},
        ParseCase{"FloatLargest", "3.4028234e38", KI_TYPE_FLOAT, 0, 0x7F7FFFFFu},
        ParseCase{"FloatUnderflowIsZero", "1e-50", KI_TYPE_FLOAT, 0, 0},
        ParseCase{"ColourTwoFields", "1.0 2.0", KI_TYPE_COLOUR, KI_STATUS_FAIL, 0},
        ParseCase{"ColourNoBlanks", "1.0-2.0+3", KI_TYPE_COLOUR, 0, 0x3F800000u},
        ParseCase{"TrueCapitalised", "True", KI_TYPE_BOOLEAN, 0, 0},
        ParseCase{"TrueUpperInside", "it is TRUE.", KI_TYPE_BOOLEAN, 0, 1},
        ParseCase{"TrueLowerInside", "xtruex", KI_TYPE_BOOLEAN, 0, 1},
        ParseCase{"BooleanOther", "yes", KI_TYPE_BOOLEAN, 0, 0},
        ParseCase{"BitsOneTwoEight", "1|2|8", KI_TYPE_BITFIELD, 0, 11},
        ParseCase{"BitsSevenSixteen", "7|16", KI_TYPE_BITFIELD, 0, 23},
        ParseCase{"BitsWithBlanks", " 1 |\t2 ", KI_TYPE_BITFIELD, 0, 3},
        ParseCase{"BitsBarFirstAndLast", "|4|", KI_TYPE_BITFIELD, 0, 4},
        ParseCase{"BitsBarAlone", "|", KI_TYPE_BITFIELD, 0, 0},
        ParseCase{"BitsTwoBars", "7||16", KI_TYPE_BITFIELD, KI_STATUS_FAIL, 0},
        ParseCase{"BitsBarsApart", "7| |16", KI_TYPE_BITFIELD, KI_STATUS_FAIL, 0},
        ParseCase{"BitsNoBar", "7 16", KI_TYPE_BITFIELD, KI_STATUS_FAIL, 0},
        ParseCase{"BitsLetter", "7|x", KI_TYPE_BITFIELD, KI_STATUS_FAIL, 0},
        ParseCase{"BitsSign", "-1", KI_TYPE_BITFIELD, KI_STATUS_FAIL, 0},
        ParseCase{"Nat8Largest", "255", KI_TYPE_NAT8, 0, 255},
        ParseCase{"BytesLenient", "Zm9v\r\nYg==", KI_TYPE_NAT8_ARRAY, 0, 4}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST_F(TextFormTest, ArraysSplitAtBlanksAndFailWhole) {
  KtData v{};
  ASSERT_EQ(Parse("1\t2\r\n3", KI_TYPE_INT32_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 3u);
  EXPECT_EQ(static_cast<KtInt32 *>(v.value.array.data)[2], 3);
  Release(v);
  ASSERT_EQ(Parse("\t\n", KI_TYPE_FLOAT_ARRAY, &v), 0u);  // no tokens: empty
  EXPECT_EQ(v.value.array.count, 0u);
  EXPECT_EQ(v.value.array.data, nullptr);
  // One bad token discards the elements before it as well, so a failed array holds nothing to
  // free.
  ASSERT_EQ(Parse("1 2 a", KI_TYPE_INT32_ARRAY, &v), KI_STATUS_FAIL);
  EXPECT_EQ(v.value.array.count, 0u);
  EXPECT_EQ(v.value.array.data, nullptr);
  ASSERT_EQ(Parse("0.5 1e1", KI_TYPE_DOUBLE_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 2u);
  EXPECT_EQ(static_cast<KtDouble *>(v.value.array.data)[1], 10.0);
  Release(v);
}

// Lists split at commas and tabs, not at blanks, and a comma at the end adds no empty fourth
// entry.
TEST_F(TextFormTest, StringListsKeepBlanks) {
  KtData v{};
  ASSERT_EQ(Parse("a, b, c,", KI_TYPE_GENERIC_PTR_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 3u);
  auto **texts = static_cast<char **>(v.value.array.data);
  EXPECT_STREQ(texts[0], "a");
  EXPECT_STREQ(texts[1], " b");
  EXPECT_STREQ(texts[2], " c");
  Release(v);
  ASSERT_EQ(Parse("one two\tthree", KI_TYPE_GENERIC_PTR_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 2u);
  EXPECT_STREQ(static_cast<char **>(v.value.array.data)[0], "one two");
  Release(v);
}

TEST_F(TextFormTest, StringsAreTrimmedCopies) {
  KtData v{};
  ASSERT_EQ(Parse("  two words  ", KI_TYPE_STRING, &v), 0u);
  EXPECT_STREQ(v.value.str, "two words");
  Release(v);
}

// ---- numbers that do not fit ----

struct RangeCase {
  const char *name;
  const char *text;
  KtNat32 code;
};

class TextRange : public TextFormTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TextRange, RefusedWithADiagnostic) {
  const RangeCase &c = GetParam();
  DiagnosticRecorder recorder;
  KtData v{};
  EXPECT_EQ(Parse(c.text, c.code, &v), KI_STATUS_FAIL);
  // An array element out of range must leave no partial array behind.
  if (IsArray(c.code)) {
    EXPECT_EQ(v.value.array.count, 0u);
    EXPECT_EQ(v.value.array.data, nullptr);
  }
  const auto seen = recorder.With(1470);
  // Exactly one diagnostic, even if the bad number is one of several in the text.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, 150u);
  EXPECT_TRUE(KI_FAILED(seen[0].status));
  // The first text may name just the refused piece, such as one array element, so it is looked for
  // inside the input.
  EXPECT_NE(std::string(c.text).find(seen[0].texts[0]), std::string::npos);
  EXPECT_EQ(seen[0].texts[1], KiTypeGetTypeName(c.code));
  Release(v);
}

// Most rows lie just outside a limit. 3.4028236e38 would round past the largest float, while
// 3.4028234e38 is accepted in TextParse. A negative number for an unsigned type is refused and not
// wrapped to 4294967295, though -0 passes.
INSTANTIATE_TEST_SUITE_P(
    TooLarge, TextRange,
    ::testing::Values(RangeCase{"Int32High", "2147483648", KI_TYPE_INT32},
                      RangeCase{"Int32Low", "-2147483649", KI_TYPE_INT32},
                      RangeCase{"Int32Huge", "123456789012345678901234567890", KI_TYPE_INT32},
                      RangeCase{"Nat32High", "4294967296", KI_TYPE_NAT32},
                      RangeCase{"Nat32Negative", "-1", KI_TYPE_NAT32},
                      RangeCase{"EnumNegative", "-5", KI_TYPE_ENUM},
                      RangeCase{"Nat8High", "256", KI_TYPE_NAT8},
                      RangeCase{"FloatHigh", "1e39", KI_TYPE_FLOAT},
                      RangeCase{"FloatJustPast", "3.4028236e38", KI_TYPE_FLOAT},
                      RangeCase{"DoubleHigh", "1e309", KI_TYPE_DOUBLE},
                      RangeCase{"BitfieldHigh", "1|4294967296", KI_TYPE_BITFIELD},
                      RangeCase{"ColourComponent", "0 1e40 0", KI_TYPE_COLOUR},
                      RangeCase{"Int32ArrayElement", "1 99999999999 3", KI_TYPE_INT32_ARRAY},
                      RangeCase{"Nat32ArrayElement", "1 -1", KI_TYPE_NAT32_ARRAY}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return std::string(info.param.name); });

// ---- the C locale ----

TEST_F(TextFormTest, TextIsTheSameUnderADecimalComma) {
  velum_test::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  // Without this check the rest could pass under a locale that still uses a point.
  ASSERT_EQ(Printed("%f", 2.5), "2,500000");  // the locale really is in force
  KtData f = kv_cell(KI_TYPE_FLOAT);
  f.value.f32 = 0.5f;
  EXPECT_EQ(Write(f), "0.500000");
  KtData p = kv_cell(KI_TYPE_DOUBLE_POINT);
  p.value.d[0] = 1.25, p.value.d[1] = -0.5, p.value.d[2] = 3;
  EXPECT_EQ(Write(p), "1.250000 -0.500000 3.000000");
  KtData v{};
  ASSERT_EQ(Parse("0.75", KI_TYPE_DOUBLE, &v), 0u);
  EXPECT_EQ(v.value.f64, 0.75);
  ASSERT_EQ(Parse("2,5", KI_TYPE_DOUBLE, &v), 0u);
  EXPECT_EQ(v.value.f64, 2.0);  // a comma ends the number, as in the C locale
  ASSERT_EQ(Parse("1.5 2.5 3.5", KI_TYPE_VECTOR, &v), 0u);
  EXPECT_EQ(v.value.f[1], 2.5f);
}

// ---- element tags of the core value types ----

TEST_F(TextFormTest, DataTypesNameTheirValueElements) {
  // Pairs of type code and element tag; a code without a pair is expected to give -1.
  const std::pair<KtNat32, KtInt32> kTags[] = {
      {1, 1},    {2, 2},    {45, 3},   {3, 4},    {4, 5},    {7, 6},    {49, 7},
      {8, 8},    {9, 9},    {42, 10},  {43, 11},  {5, 12},   {39, 13},  {6, 14},
      {44, 15},  {48, 16},  {10, 17},  {38, 113}, {37, 114}, {24, 115}, {23, 116},
      {25, 117}, {26, 118}, {27, 119}, {41, 120}, {32, 121}};
  // Runs over codes absent from the table too, so code 11 is held to -1 and a new tag needs a new
  // pair here.
  for (KtNat32 code = 0; code < 70; ++code) {
    KtInt32 expected = -1;
    for (const auto &[c, tag] : kTags)
      if (c == code) expected = tag;
    EXPECT_EQ(KvKVADataTypeGetTag(code), expected) << code;
  }
  EXPECT_EQ(KvKVADataTypeGetTag(0xFFFFFFFFu), -1);
}

}  // namespace
