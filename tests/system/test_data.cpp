// Typed value cells: the data-type table row by row, text forms (numbers
// checked against the C library's own "%f"/"%d"/"%u"), comparison,
// equivalence and coercion, scaling, cells from the value free list and
// heap arrays of cells.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ki/data.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/locale_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::Printed;

// Only tests that need a started engine use this fixture: single cells come from the value free
// list, and refused array indexes are reported as diagnostics. The other tests use plain TEST and
// so show that tables, text, comparison, scaling and heap arrays work without a start.
class DataTest : public velum_test::EngineTest {};

// Pointer and cell sizes come from the compiler, so the expected size column follows the host
// instead of fixing one word width.
constexpr KtNat32 P = sizeof(void *);
constexpr KtNat32 CELL = sizeof(KtData);

// One expected row. The base and transfer columns hold codes of other rows, or 0 for none:
// "KtInt32 *" (12) has base 1 and transfer 11, the generic pointer. Text conversion falls back
// along these two columns, so a change here can also change how a cell prints.
struct Row {
  KtNat32 code;
  const char *name;
  KtNat32 base, transfer, size, constraint;
};

// The data-type table as published; pointer sizes are the host's.
const Row kTable[64] = {
    {0, "Null", 0, 0, 0, 0},
    {1, "KtInt32", 1, 1, 4, 1},
    {2, "KtNat32", 2, 2, 4, 1},
    {3, "KtFloat", 3, 3, 4, 1},
    {4, "KtDouble", 4, 3, 8, 1},
    {5, "KtEnum", 2, 5, 4, 2},
    {6, "KtBoolean", 2, 6, 4, 2},
    {7, "KtColour", 3, 7, 12, 1},
    {8, "KtVector", 3, 8, 12, 1},
    {9, "KtPoint", 3, 9, 12, 1},
    {10, "KtString", 10, 10, P, 3},
    {11, "KtGenericPtr", 11, 11, P, 0},
    {12, "KtInt32 *", 1, 11, P, 0},
    {13, "KtNat32 *", 2, 11, P, 0},
    {14, "KtFloat *", 3, 11, P, 0},
    {15, "KtDouble *", 4, 11, P, 0},
    {16, "KtEnum *", 5, 11, P, 0},
    {17, "KtBoolean *", 6, 11, P, 0},
    {18, "KtColour *", 7, 11, P, 0},
    {19, "KtVector *", 8, 11, P, 0},
    {20, "KtPoint *", 9, 11, P, 0},
    {21, "KtStatus", 21, 39, 4, 0},
    {22, "KtFunc", 22, 0, P, 0},
    {23, "KtInt32 []", 1, 0, 4, 1},
    {24, "KtNat32 []", 2, 0, 4, 1},
    {25, "KtFloat []", 3, 0, 4, 1},
    {26, "KtDouble []", 4, 0, 8, 1},
    {27, "KtEnum []", 5, 0, 4, 0},
    {28, "KtData", 28, 5, CELL, 0},
    {29, "KtData *", 28, 11, P, 0},
    {30, "KtData []", 28, 0, CELL, 0},
    {31, "KtHPoint", 3, 11, 16, 0},
    {32, "KtGenericPtr []", 11, 0, P, 0},
    {33, "KtInt16", 33, 1, 2, 1},
    {34, "KtNat16", 34, 2, 2, 1},
    {35, "KtInt16 *", 33, 11, P, 0},
    {36, "KtNat16 *", 34, 11, P, 0},
    {37, "KtInt16 []", 33, 0, 2, 1},
    {38, "KtNat16 []", 34, 0, 2, 1},
    {39, "KtBitfield", 2, 39, 4, 4},
    {40, "KtBitfield *", 39, 11, P, 0},
    {41, "KtBitfield []", 39, 0, 4, 0},
    {42, "KtDoublePoint", 4, 11, 24, 1},
    {43, "KtDoubleVector", 4, 11, 24, 1},
    {44, "KtBounds", 3, 44, 24, 1},
    {45, "KtNat8", 45, 2, 1, 1},
    {46, "KtNat8 *", 45, 11, P, 0},
    {47, "KtNat8 []", 45, 0, 1, 1},
    {48, "KtComplex", 3, 48, 8, 0},
    {49, "KtColour4", 3, 49, 16, 1},
    {50, "KtComplex *", 48, 11, P, 0},
    {51, "KtColour4 *", 49, 11, P, 1},
    {52, "KtShader", 52, 52, P, 5},
    {53, "KtExecute", 5, 5, 4, 2},
    {54, "KtScreenBufferVal", 39, 39, 4, 4},
    {55, "KtScreenBuffer", 11, 11, P, 4},
    {56, "KtShadeContext", 11, 11, P, 0},
    {57, "KtSCref", 11, 11, P, 0},
    {58, "KtPrim", 11, 11, P, 0},
    {59, "KtVert", 11, 11, P, 0},
    {60, "KtContents", 11, 11, P, 0},
    {61, "KtPrimFlag", 39, 39, 4, 4},
    {62, "KtInterface", 52, 52, P, 5},
    {63, "KtSingle", 63, 3, 4, 1},
};

TEST(DataTypeTable, EveryRowAsPublished) {
  for (const Row &r : kTable) {
    SCOPED_TRACE(r.code);
    EXPECT_STREQ(KiTypeGetTypeName(r.code), r.name);
    EXPECT_EQ(KiTypeGetBaseType(r.code), r.base);
    EXPECT_EQ(KiTypeGetTransferType(r.code), r.transfer);
    EXPECT_EQ(KiTypeGetTypeSize(r.code), r.size);
    EXPECT_EQ(KiTypeGetDefaultConstraintType(r.code), r.constraint);
    // The range base equals the base type except for the shader and interface rows, 52 and 62.
    // Their base is 52, but their range is held as type 2.
    const KtNat32 range = (r.code == 52 || r.code == 62) ? 2 : r.base;
    EXPECT_EQ(KiTypeGetRangeBaseType(r.code), range);
    // The lookup through a cell must agree with the lookup by bare code, since it has only the
    // cell's type field to go by.
    KtData cell{};
    cell.type = r.code;
    EXPECT_STREQ(KiDataGetTypeName(&cell), r.name);
  }
}

TEST(DataTypeTable, CodesAbove63AreUndefined) {
  // 64 is the first code past the table, and 0xFFFFFFFF would pass a signed bounds check as -1.
  // Row 0 also answers zeros, so it is the name "KtUndefined" that tells an unknown code from
  // "Null".
  for (KtNat32 code : {64u, 65u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(KiTypeGetTypeName(code), "KtUndefined");
    EXPECT_EQ(KiTypeGetBaseType(code), 0u);
    EXPECT_EQ(KiTypeGetTransferType(code), 0u);
    EXPECT_EQ(KiTypeGetTypeSize(code), 0u);
    EXPECT_EQ(KiTypeGetDefaultConstraintType(code), 0u);
    EXPECT_EQ(KiTypeGetRangeBaseType(code), 0u);
  }
  EXPECT_STREQ(KiDataGetTypeName(nullptr), "KtUndefined");
}

TEST(DataTypeTable, PublicCodeNames) {
  // The thirty public names, in the order of the parameter "type" enumeration.
  const KtNat32 named[] = {KI_TYPE_FLOAT, KI_TYPE_DOUBLE, KI_TYPE_INT32, KI_TYPE_NAT32, KI_TYPE_ENUM,
                           KI_TYPE_BOOLEAN, KI_TYPE_COLOUR, KI_TYPE_COMPLEX, KI_TYPE_POINT, KI_TYPE_HPOINT,
                           KI_TYPE_VECTOR, KI_TYPE_DOUBLE_POINT, KI_TYPE_DOUBLE_VECTOR, KI_TYPE_COLOUR4,
                           KI_TYPE_BOUNDS, KI_TYPE_EXECUTE, KI_TYPE_SCREEN_BUFFER_VAL, KI_TYPE_SCREEN_BUFFER,
                           KI_TYPE_SHADER, KI_TYPE_INTERFACE, KI_TYPE_STRING, KI_TYPE_POINTER,
                           KI_TYPE_SHADE_CONTEXT, KI_TYPE_SC_REF, KI_TYPE_PRIM_FLAG, KI_TYPE_CONTENTS,
                           KI_TYPE_PRIM, KI_TYPE_VERT, KI_TYPE_BITFIELD, KI_TYPE_SINGLE};
  const KtNat32 codes[] = {3, 4, 1, 2, 5, 6, 7, 48, 9, 31, 8, 42, 43, 49, 44,
                           53, 54, 55, 52, 62, 10, 11, 56, 57, 61, 60, 58, 59, 39, 63};
  // The loop takes its bound from codes but also indexes named, so a name added to one list alone
  // must stop the build rather than read past the other array.
  static_assert(sizeof named == sizeof codes);
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) EXPECT_EQ(named[i], codes[i]) << i;
}

// ---- text forms ----

std::string Text(const KtData &cell) {
  // Returns the text as a std::string copy, so a result does not depend on what the conversion
  // buffer holds later. A failed call must leave the pointer null and comes back as its status
  // number in angle brackets, which lets a test expect a refusal in the same way as a text.
  KtString text = nullptr;
  KtStatus status = KiDataToString(&cell, &text);
  if (status != KI_STATUS_OK) {
    EXPECT_EQ(text, nullptr);
    return "<" + std::to_string(status) + ">";
  }
  EXPECT_NE(text, nullptr);
  return text ? text : "";
}

// What Text returns for a bad argument, "<536870930>", as the status has that decimal value.
const std::string kRefused = "<" + std::to_string(KI_STATUS_BAD_ARGUMENT) + ">";

TEST(DataText, ScalarForms) {
  KtData c;
  c = kv_cell(0);
  EXPECT_EQ(Text(c), "Null type");
  c = kv_cell(1), c.value.i32 = -42;
  EXPECT_EQ(Text(c), "-42");
  // Above INT32_MAX, so a signed conversion would show -294967296 instead.
  c = kv_cell(2), c.value.n32 = 4000000000u;
  EXPECT_EQ(Text(c), "4000000000");
  c = kv_cell(3), c.value.f32 = 1.25f;
  EXPECT_EQ(Text(c), Printed("%f", 1.25));
  c = kv_cell(63), c.value.f32 = -0.1f;
  EXPECT_EQ(Text(c), Printed("%f", double(-0.1f)));
  c = kv_cell(4), c.value.f64 = 123456.7890125;
  EXPECT_EQ(Text(c), Printed("%f", 123456.7890125));
  c = kv_cell(6), c.value.boolean = 2;  // any non-zero word is true
  EXPECT_EQ(Text(c), "TRUE");
  c.value.boolean = 0;
  EXPECT_EQ(Text(c), "FALSE");
  // The low byte comes first: FB FF reads as 0xFFFB, which is 65531 unsigned and 65531 - 65536 =
  // -5 as a signed 16-bit number. This layout assumes a little-endian host.
  c = kv_cell(33), c.value.bytes[0] = 0xFB, c.value.bytes[1] = 0xFF;  // int16 -5
  EXPECT_EQ(Text(c), "-5");
  c = kv_cell(34), c.value.bytes[0] = 0xFF, c.value.bytes[1] = 0xFF;
  EXPECT_EQ(Text(c), "65535");
  // An 8-bit cell prints as a character, not as the number 65.
  c = kv_cell(45), c.value.bytes[0] = 'A';
  EXPECT_EQ(Text(c), "A");
  c = kv_cell(53), c.value.n32 = 7;
  EXPECT_EQ(Text(c), "7");
  // The top bit is set, so the expected text also shows that bit fields print unsigned.
  c = kv_cell(39), c.value.n32 = 0x80000001u;
  EXPECT_EQ(Text(c), "2147483649");
}

TEST(DataText, FallbackThroughTransferAndBaseType) {
  // Enumerations print through their base type, statuses, screen-buffer
  // values and primitive flags through the bit field's "%u".
  for (KtNat32 code : {5u, 21u, 54u, 61u}) {
    KtData c = kv_cell(code);
    // The status is just a convenient sample word; the same decimal number is expected whichever
    // of the four codes the cell carries.
    c.value.n32 = KI_STATUS_BAD_ARGUMENT;
    EXPECT_EQ(Text(c), "536870930") << code;
  }
  int target = 0;
  const std::string address = Printed("%p", static_cast<void *>(&target));
  // The form of "%p" is left to the C library. The address comparisons below count on a 0x prefix,
  // so the test stops here on a library that prints pointers otherwise.
  ASSERT_EQ(address.compare(0, 2, "0x"), 0);
  // These are the rows with transfer type 11, plus shader and interface, which transfer as 52.
  // Rows 31, 42 and 43 also list transfer type 11 but are left out, because their cells hold
  // numbers and print component by component.
  for (KtNat32 code : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 29u, 35u, 36u, 40u, 46u, 50u, 51u,
                       52u, 55u, 56u, 57u, 58u, 59u, 60u, 62u}) {
    KtData c = kv_cell(code);
    c.value.ptr = &target;
    EXPECT_EQ(Text(c), address) << code;
    // A null pointer has its own fixed text, since the C library's form for it differs between
    // platforms.
    c.value.ptr = nullptr;
    EXPECT_EQ(Text(c), "NULL") << code;
  }
  // Function pointers have transfer type 0, so they cannot reach the generic pointer's form
  // through that column and are checked on their own.
  KtData f = kv_cell(22);
  f.value.func = reinterpret_cast<KtFunc>(&KiDataCreate);
  EXPECT_EQ(Text(f), Printed("%p", reinterpret_cast<void *>(&KiDataCreate)));
  f.value.func = nullptr;
  EXPECT_EQ(Text(f), "NULL");
}

TEST(DataText, VectorForms) {
  KtData c = kv_cell(7);
  c.value.f[0] = 1.0f, c.value.f[1] = 0.5f, c.value.f[2] = -2.25f;
  for (KtNat32 code : {7u, 8u, 9u}) {
    // Only the code changes and the three floats stay in place, so colour, vector and point must
    // read the same layout and print alike.
    c.type = code;
    EXPECT_EQ(Text(c), Printed("[%f, %f, %f]", 1.0, 0.5, -2.25));
  }
  c = kv_cell(31);
  for (int i = 0; i < 4; ++i) c.value.f[i] = float(i) + 0.125f;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f, %f]", 0.125, 1.125, 2.125, 3.125));
  c.type = 49;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f, %f]", 0.125, 1.125, 2.125, 3.125));
  // The cell still holds four floats from above; a complex value must print just the first two.
  c.type = 48;
  EXPECT_EQ(Text(c), Printed("[%f, %f]", 0.125, 1.125));
  c = kv_cell(44);
  for (int i = 0; i < 6; ++i) c.value.f[i] = float(i) - 3.0f;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f, %f, %f, %f]", -3.0, -2.0, -1.0, 0.0, 1.0, 2.0));
  c = kv_cell(42);
  c.value.d[0] = 1e-7, c.value.d[1] = 1234567.125, c.value.d[2] = -0.5;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f]", 1e-7, 1234567.125, -0.5));
  c.type = 43;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f]", 1e-7, 1234567.125, -0.5));
}

TEST(DataText, ExtremeMagnitudesStillFit) {
  KtData c = kv_cell(44);
  // -FLT_MAX takes 47 characters in "%f" form: a sign, 39 digits, the point and six decimals. Six
  // of them with brackets and separators come to 294.
  for (int i = 0; i < 6; ++i) c.value.f[i] = -FLT_MAX;
  const double m = -FLT_MAX;
  EXPECT_EQ(Text(c), Printed("[%f, %f, %f, %f, %f, %f]", m, m, m, m, m, m));
  c = kv_cell(42);
  // The longest numeric form in these tests: -DBL_MAX takes 317 characters, so three with two
  // separators and the brackets make 957. The strict comparison below leaves room for the
  // terminator.
  for (int i = 0; i < 3; ++i) c.value.d[i] = -DBL_MAX;
  const std::string expected = Printed("[%f, %f, %f]", -DBL_MAX, -DBL_MAX, -DBL_MAX);
  ASSERT_LT(expected.size(), size_t(KI_DATA_TEXT_SIZE));
  EXPECT_EQ(Text(c), expected);
}

TEST(DataText, Strings) {
  KtData c = kv_cell(10);
  // The inner quote is copied as it stands, without escaping, so the quoted form cannot be parsed
  // back reliably.
  c.value.str = "it's";
  EXPECT_EQ(Text(c), "'it's'");
  c.value.str = "";
  EXPECT_EQ(Text(c), "''");
  // A null string prints NULL without quotes, which keeps it apart from both the empty string and
  // a string that reads "NULL".
  c.value.str = nullptr;
  EXPECT_EQ(Text(c), "NULL");
  // 1021 characters plus two quotes and the terminator fill 1024 bytes; 1022 would need 1025. A
  // string that does not fit is refused as a whole, not cut short.
  std::string fits(1021, 'x'), too_long(1022, 'x');
  c.value.str = fits.c_str();
  EXPECT_EQ(Text(c), "'" + fits + "'");
  c.value.str = too_long.c_str();
  EXPECT_EQ(Text(c), kRefused);
}

TEST(DataText, ArraysAndRefusals) {
  // Every array row of the table is listed. Arrays convert with an OK status and a fixed text,
  // whereas a whole cell as value (28) and a code past the table (64) are refused.
  for (KtNat32 code : {23u, 24u, 25u, 26u, 27u, 30u, 32u, 37u, 38u, 41u, 47u}) {
    KtData c = kv_cell(code);
    c.value.array.count = 3;
    EXPECT_EQ(Text(c), "Not supported") << code;
  }
  EXPECT_EQ(Text(kv_cell(28)), kRefused);
  EXPECT_EQ(Text(kv_cell(64)), kRefused);
  // Starts as a non-null marker, so the null check below proves that a refused call clears the
  // caller's pointer.
  KtString text = reinterpret_cast<KtString>(1);
  EXPECT_EQ(KiDataToString(nullptr, &text), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(text, nullptr);
  KtData c = kv_cell(1);
  EXPECT_EQ(KiDataToString(&c, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// Under a locale with a decimal comma, text forms keep the C locale's point.
TEST(DataText, NumbersIgnoreTheProcessLocale) {
  velum_test::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  const std::string local = Printed("%f", 2.5);
  KtData f = kv_cell(3);
  f.value.f32 = 2.5f;
  KtData v = kv_cell(42);
  v.value.d[0] = 0.5, v.value.d[1] = -1.25, v.value.d[2] = 3;
  // Both conversions must run while the comma locale is in force. The checks after the restore use
  // literal texts, because Printed follows the process locale and would itself give a comma here.
  const std::string one = Text(f), three = Text(v);
  locale.restore();
  EXPECT_EQ(local, "2,500000");  // the locale really was in force
  EXPECT_EQ(one, "2.500000");
  EXPECT_EQ(three, "[0.500000, -1.250000, 3.000000]");
}

TEST(DataText, BufferIsPerThread) {
  KtData a = kv_cell(1);
  a.value.i32 = 1;
  KtString mine = nullptr;
  ASSERT_EQ(KiDataToString(&a, &mine), KI_STATUS_OK);
  // The other thread converts a different value and is joined before the check, so its write has
  // certainly happened by then. With a shared buffer, mine would now read "2".
  std::thread([] {
    KtData b = kv_cell(1);
    b.value.i32 = 2;
    KtString theirs = nullptr;
    EXPECT_EQ(KiDataToString(&b, &theirs), KI_STATUS_OK);
  }).join();
  EXPECT_STREQ(mine, "1");
}

// ---- compare ----

KtBoolean Equal(const KtData *a, const KtData *b, KtStatus expect = KI_STATUS_OK) {
  // 7 stands for "not written". Callers expect KI_TRUE or KI_FALSE, so this also checks that a
  // failing comparison still stores KI_FALSE.
  KtBoolean equal = 7;
  EXPECT_EQ(KiDataCompare(a, b, &equal), expect);
  return equal;
}

TEST(DataCompare, ScalarsAndTexts) {
  struct Case {
    KtNat32 code;
    KtNat32 a, b;
    bool equal;
  } words[] = {{1, 5, 5, true}, {1, 5, 6, false}, {2, 0, 0, true}, {21, 2, 2, true}, {39, 1, 3, false}};
  for (const Case &w : words) {
    KtData a = kv_cell(w.code), b = kv_cell(w.code);
    a.value.n32 = w.a, b.value.n32 = w.b;
    a.value.words[3] = 99;  // beyond the row size: not compared
    EXPECT_EQ(Equal(&a, &b), w.equal ? KI_TRUE : KI_FALSE) << w.code;
  }
  KtData p = kv_cell(11), q = kv_cell(11);
  p.value.ptr = reinterpret_cast<void *>(uintptr_t(0x1234567800000000ull));
  q.value.ptr = reinterpret_cast<void *>(uintptr_t(0x2234567800000000ull));  // same low word
  EXPECT_EQ(Equal(&p, &q), KI_FALSE);  // whole pointers are compared

  KtData s = kv_cell(10), t = kv_cell(10);
  // Two arrays give two addresses, whereas equal literals may be merged into one. Equality here
  // must therefore come from the characters.
  char one[] = "abc", two[] = "abc";
  s.value.str = one, t.value.str = two;
  EXPECT_EQ(Equal(&s, &t), KI_TRUE);
  t.value.str = "abd";
  EXPECT_EQ(Equal(&s, &t), KI_FALSE);
  // A null string against a text is an ordinary difference with an OK status, and two null strings
  // are equal.
  t.value.str = nullptr;
  EXPECT_EQ(Equal(&s, &t), KI_FALSE);
  s.value.str = nullptr;
  EXPECT_EQ(Equal(&s, &t), KI_TRUE);

  KtData c = kv_cell(7), d = kv_cell(7);
  c.value.f[0] = d.value.f[0] = 1.0f;
  c.value.f[2] = 3.0f;
  EXPECT_EQ(Equal(&c, &d), KI_FALSE);
  // The Null row has size 0, so no value bytes take part, and 1 against 0 still counts as equal.
  KtData n1 = kv_cell(0), n2 = kv_cell(0);
  n1.value.n32 = 1;
  EXPECT_EQ(Equal(&n1, &n2), KI_TRUE);
}

TEST(DataCompare, NullsAndDifferentCodes) {
  KtData a = kv_cell(1), b = kv_cell(2);
  // The same pointer on both sides counts as equal, even when both are null. One null or two
  // different codes give KI_STATUS_FAIL, while matching codes that cannot be compared give
  // KI_STATUS_BAD_ARGUMENT.
  EXPECT_EQ(Equal(nullptr, nullptr), KI_TRUE);
  EXPECT_EQ(Equal(&a, &a), KI_TRUE);
  EXPECT_EQ(Equal(&a, nullptr, KI_STATUS_FAIL), KI_FALSE);
  EXPECT_EQ(Equal(nullptr, &a, KI_STATUS_FAIL), KI_FALSE);
  EXPECT_EQ(Equal(&a, &b, KI_STATUS_FAIL), KI_FALSE);
  KtData w = kv_cell(28), x = kv_cell(28);
  EXPECT_EQ(Equal(&w, &x, KI_STATUS_BAD_ARGUMENT), KI_FALSE);  // whole cells are not comparable
  // Both cells carry the same unknown code, so the refusal comes from the code itself and not from
  // a mismatch.
  KtData u = kv_cell(70), v = kv_cell(70);
  EXPECT_EQ(Equal(&u, &v, KI_STATUS_BAD_ARGUMENT), KI_FALSE);
  EXPECT_EQ(KiDataCompare(&a, &a, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST(DataCompare, ArraysCompareElements) {
  KtInt32 x[] = {1, 2, 3}, y[] = {1, 2, 3}, z[] = {1, 2, 4};
  KtData a = kv_cell_array(23, 3, x), b = kv_cell_array(23, 3, y), c = kv_cell_array(23, 3, z);
  EXPECT_EQ(Equal(&a, &b), KI_TRUE);
  EXPECT_EQ(Equal(&a, &c), KI_FALSE);
  // Different counts mean unequal, not failure. This cell and c share the storage z, so in the
  // second check the count alone decides.
  KtData shorter = kv_cell_array(23, 2, z);
  EXPECT_EQ(Equal(&a, &shorter), KI_FALSE);
  EXPECT_EQ(Equal(&shorter, &c), KI_FALSE);
  // A null element pointer is a failure only when there are elements to read; with count 0 it
  // compares equal to a valid pointer.
  KtData none = kv_cell_array(23, 3, nullptr);
  EXPECT_EQ(Equal(&a, &none, KI_STATUS_FAIL), KI_FALSE);
  KtData empty1 = kv_cell_array(23, 0, x), empty2 = kv_cell_array(23, 0, nullptr);
  EXPECT_EQ(Equal(&empty1, &empty2), KI_TRUE);

  double d1[] = {0.5, 1.5}, d2[] = {0.5, 1.5};
  KtData da = kv_cell_array(26, 2, d1), db = kv_cell_array(26, 2, d2);
  EXPECT_EQ(Equal(&da, &db), KI_TRUE);
  d2[1] = 2.5;  // the second double lies beyond 4-byte elements
  EXPECT_EQ(Equal(&da, &db), KI_FALSE);

  KtNat16 h1[] = {1, 2}, h2[] = {1, 3};
  KtData ha = kv_cell_array(38, 1, h1), hb = kv_cell_array(38, 1, h2);
  EXPECT_EQ(Equal(&ha, &hb), KI_TRUE);  // only count × 2 bytes
}

TEST(DataCompare, TextArraysCompareTexts) {
  char a0[] = "one", b0[] = "one";
  // The first pair has equal text at different addresses and the second is null on both sides, so
  // comparing the pointer arrays byte by byte would give the wrong answer.
  const char *left[] = {a0, nullptr, "three"};
  const char *right[] = {b0, nullptr, "three"};
  KtData l = kv_cell_array(32, 3, left), r = kv_cell_array(32, 3, right);
  EXPECT_EQ(Equal(&l, &r), KI_TRUE);
  right[1] = "two";
  EXPECT_EQ(Equal(&l, &r), KI_FALSE);
}

TEST(DataCompare, CellArraysCompareCellByCell) {
  KtData x[2] = {kv_cell(1), kv_cell(10)}, y[2] = {kv_cell(1), kv_cell(10)};
  x[0].value.i32 = y[0].value.i32 = 9;
  char s1[] = "name", s2[] = "name";
  x[1].value.str = s1, y[1].value.str = s2;
  KtData a = kv_cell_array(30, 2, x), b = kv_cell_array(30, 2, y);
  EXPECT_EQ(Equal(&a, &b), KI_TRUE);
  y[0].value.i32 = 8;
  EXPECT_EQ(Equal(&a, &b), KI_FALSE);
  // The first elements must match again, so that the comparison gets as far as the second pair.
  // There, codes 10 and 2 differ, and the element's KI_STATUS_FAIL becomes the result for the
  // whole array.
  y[0].value.i32 = 9;
  y[1] = kv_cell(2);
  EXPECT_EQ(Equal(&a, &b, KI_STATUS_FAIL), KI_FALSE);  // elements of different codes

  // Two arrays that hold each other never reach a same-pointer answer.
  KtData ring_a[1], ring_b[1];
  // Comparing ra with rb compares ring_a[0] with ring_b[0], which leads to ring_b against ring_a
  // and then back again. The pointers differ at every level, so the comparison has to limit its
  // own depth and refuse.
  ring_a[0] = kv_cell_array(30, 1, ring_b);
  ring_b[0] = kv_cell_array(30, 1, ring_a);
  KtData ra = kv_cell_array(30, 1, ring_a), rb = kv_cell_array(30, 1, ring_b);
  EXPECT_EQ(Equal(&ra, &rb, KI_STATUS_BAD_ARGUMENT), KI_FALSE);
}

// ---- equivalence, coercion ----

TEST(DataCoerce, OnlyGenericPointerToShader) {
  // In these cases equivalent is positive where coercion is allowed and -1 where it is refused;
  // after is the code the cell must carry once KiDataCoerce returns.
  struct Case {
    KtNat32 from, to;
    KtInt32 equivalent;
    KtStatus status;
    KtNat32 after;
  } cases[] = {
      {11, 52, 6, KI_STATUS_OK, 52}, {52, 52, 1, KI_STATUS_OK, 52}, {1, 1, 1, KI_STATUS_OK, 1},
      {52, 11, -1, KI_STATUS_BAD_ARGUMENT, 52}, {1, 2, -1, KI_STATUS_BAD_ARGUMENT, 1},
      {11, 62, -1, KI_STATUS_BAD_ARGUMENT, 11}, {3, 4, -1, KI_STATUS_BAD_ARGUMENT, 3},
      {12, 52, -1, KI_STATUS_BAD_ARGUMENT, 12},
  };
  for (const Case &c : cases) {
    KtData cell = kv_cell(c.from);
    cell.value.ptr = &cell;
    // Equivalence has to be asked first, because a successful coercion rewrites the type; the pair
    // 11 and 52 would then answer 1 instead of 6.
    EXPECT_EQ(KiDataIsEquivalent(&cell, c.to), c.equivalent) << c.from << "->" << c.to;
    EXPECT_EQ(KiDataCoerce(&cell, c.to), c.status) << c.from << "->" << c.to;
    EXPECT_EQ(cell.type, c.after);
    EXPECT_EQ(cell.value.ptr, &cell);
  }
  EXPECT_EQ(KiDataIsEquivalent(nullptr, 1), -1);
  EXPECT_EQ(KiDataCoerce(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
}

// ---- scale ----

TEST(DataScale, ByCode) {
  KtData c = kv_cell(1);
  c.value.i32 = 7;
  // 2.9 becomes 2 and 7 * 2 = 14; truncating the product instead would give 20.
  EXPECT_EQ(KvDataScale(&c, 2.9f), KI_STATUS_OK);
  EXPECT_EQ(c.value.i32, 14);  // the factor is truncated first
  c.value.i32 = 7;
  // Truncation goes toward zero, so -2.5 becomes -2. Rounding down to -3 would give -21.
  EXPECT_EQ(KvDataScale(&c, -2.5f), KI_STATUS_OK);
  EXPECT_EQ(c.value.i32, -14);
  // 2^30 * 4 = 2^32, which would wrap to 0 in 32 bits.
  c.value.i32 = 0x40000000;
  EXPECT_EQ(KvDataScale(&c, 4.0f), KI_STATUS_OK);
  EXPECT_EQ(c.value.i32, INT32_MAX);  // held in range, not wrapped

  c = kv_cell(2);
  c.value.n32 = 10;
  // An unsigned cell cannot hold -30, so the result stops at the lower end of its range.
  EXPECT_EQ(KvDataScale(&c, -3.0f), KI_STATUS_OK);
  EXPECT_EQ(c.value.n32, 0u);
  c.value.n32 = 10;
  EXPECT_EQ(KvDataScale(&c, 3.7f), KI_STATUS_OK);
  EXPECT_EQ(c.value.n32, 30u);
  c.value.n32 = 1;
  // The factor alone is already beyond 4294967295, so the result is held at the upper end.
  EXPECT_EQ(KvDataScale(&c, 5e9f), KI_STATUS_OK);
  EXPECT_EQ(c.value.n32, 0xFFFFFFFFu);

  c = kv_cell(33);
  KtInt16 h = -300;
  std::memcpy(c.value.bytes, &h, 2);
  EXPECT_EQ(KvDataScale(&c, 3.5f), KI_STATUS_OK);
  std::memcpy(&h, c.value.bytes, 2);
  EXPECT_EQ(h, -900);
  c = kv_cell(34);
  KtNat16 u = 1000;
  std::memcpy(c.value.bytes, &u, 2);
  EXPECT_EQ(KvDataScale(&c, 2.0f), KI_STATUS_OK);
  std::memcpy(&u, c.value.bytes, 2);
  EXPECT_EQ(u, 2000);
  c = kv_cell(45);
  c.value.bytes[0] = 20;
  EXPECT_EQ(KvDataScale(&c, 3.0f), KI_STATUS_OK);
  EXPECT_EQ(c.value.bytes[0], 60);

  c = kv_cell(3);
  c.value.f32 = 1.5f;
  EXPECT_EQ(KvDataScale(&c, 0.5f), KI_STATUS_OK);
  EXPECT_FLOAT_EQ(c.value.f32, 0.75f);
  c = kv_cell(4);
  c.value.f64 = 1.0 / 3.0;
  EXPECT_EQ(KvDataScale(&c, 0.1f), KI_STATUS_OK);
  EXPECT_DOUBLE_EQ(c.value.f64, (1.0 / 3.0) * double(0.1f));  // widened, not rounded to float

  c = kv_cell(44);
  for (int i = 0; i < 6; ++i) c.value.f[i] = float(i + 1);
  EXPECT_EQ(KvDataScale(&c, 2.0f), KI_STATUS_OK);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(c.value.f[i], 2.0f * float(i + 1));
  for (KtNat32 code : {7u, 8u, 9u}) {
    c = kv_cell(code);
    // The fourth float is a guard: it lies just past the three components and must come through
    // unscaled.
    c.value.f[0] = 1, c.value.f[1] = 2, c.value.f[2] = 3, c.value.f[3] = 4;
    EXPECT_EQ(KvDataScale(&c, -1.0f), KI_STATUS_OK);
    EXPECT_EQ(c.value.f[2], -3.0f);
    EXPECT_EQ(c.value.f[3], 4.0f);  // only three components
  }
}

TEST(DataScale, ThroughCellPointerAndRefusals) {
  KtData inner = kv_cell(1);
  inner.value.i32 = 3;
  // Scaling a cell pointer works on the cell it points to, so the change shows in inner.
  KtData outer = kv_cell(29);
  outer.value.ptr = &inner;
  EXPECT_EQ(KvDataScale(&outer, 2.0f), KI_STATUS_OK);
  EXPECT_EQ(inner.value.i32, 6);

  KtData loop = kv_cell(29);
  // Following this pointer leads back to the same cell, so the scaler must give up and refuse
  // instead of recursing without end.
  loop.value.ptr = &loop;  // points at itself
  EXPECT_EQ(KvDataScale(&loop, 2.0f), KI_STATUS_BAD_ARGUMENT);
  KtData dangling = kv_cell(29);
  EXPECT_EQ(KvDataScale(&dangling, 2.0f), KI_STATUS_BAD_ARGUMENT);

  // Some of these hold numbers and are refused all the same, such as KtSingle (63), a float like
  // code 3, and KtDoublePoint (42). A refusal must leave the value as it was.
  for (KtNat32 code : {0u, 5u, 6u, 10u, 11u, 31u, 42u, 48u, 49u, 63u, 64u}) {
    KtData c = kv_cell(code);
    c.value.n32 = 5;
    EXPECT_EQ(KvDataScale(&c, 2.0f), KI_STATUS_BAD_ARGUMENT) << code;
    EXPECT_EQ(c.value.n32, 5u) << code;
    EXPECT_EQ(KvDataScale(&c, 1.0f), KI_STATUS_OK) << code;  // 1.0 is accepted for every cell
  }
  // A null cell is refused even for the factor 1.0, so the shortcut for 1.0 must not come before
  // the null check.
  EXPECT_EQ(KvDataScale(nullptr, 1.0f), KI_STATUS_BAD_ARGUMENT);
  KtData i = kv_cell(1);
  i.value.i32 = 4;
  // NaN has no integer value to truncate to, so an integer cell refuses it and keeps its 4. A
  // float cell takes it, and the product is NaN.
  EXPECT_EQ(KvDataScale(&i, NAN), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(i.value.i32, 4);
  KtData f = kv_cell(3);
  f.value.f32 = 4;
  EXPECT_EQ(KvDataScale(&f, NAN), KI_STATUS_OK);  // not equal to 1.0: scaled
  EXPECT_TRUE(std::isnan(f.value.f32));
}

// ---- cells and arrays ----

TEST_F(DataTest, CellsComeZeroedFromTheFreeList) {
  KtData *cells[64];
  for (KtData *&c : cells) {
    c = KiDataCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(KtData), 0u);
    const KtData zero{};
    EXPECT_EQ(std::memcmp(c, &zero, sizeof zero), 0);
    std::memset(c, 0xAB, sizeof *c);  // distinct blocks: writing one spoils no other
  }
  for (int i = 0; i < 64; ++i)
    for (int j = i + 1; j < 64; ++j) ASSERT_NE(cells[i], cells[j]);
  // KiDataDestroy returns null, also for a null argument, so a caller can assign the result back
  // to its pointer.
  for (KtData *c : cells) EXPECT_EQ(KiDataDestroy(c), nullptr);
  KtData *again = KiDataCreate();  // a reused block is zeroed again
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->type, 0u);
  // The last four of the 24 value bytes; together with the type this checks both ends of a block
  // that may still carry the 0xAB fill.
  EXPECT_EQ(again->value.words[5], 0u);
  KiDataDestroy(again);
  EXPECT_EQ(KiDataDestroy(nullptr), nullptr);
}

TEST(DataCells, ValueLayerFollowsTheEngineLifeCycle) {
  EXPECT_EQ(KiDataCreate(), nullptr);  // not started
  // Repeated rounds show that the value layer can be started again after a shutdown. The memory
  // module is installed anew each time, between initialise and start, and the cell goes back
  // before the engine terminates.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    KtData *c = KiDataCreate();
    ASSERT_NE(c, nullptr);
    KiDataDestroy(c);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    EXPECT_EQ(KiDataCreate(), nullptr);
  }
}

TEST_F(DataTest, AnIndexAtOrPastTheCountIsRefusedAndReported) {
  velum_test::DiagnosticRecorder recorder;
  KtData *a = KiDataArrayCreate(3);
  ASSERT_NE(a, nullptr);
  // Type 9 marks out as untouched: a refused get must not write to it.
  KtData in = kv_cell_int32(7), out = kv_cell(9);
  // 3 is the first index past the end, and 0xFFFFFFFF would slip through a signed comparison as
  // -1.
  for (KtNat32 index : {3u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(KiDataArraySetElement(a, index, &in), KI_STATUS_BAD_ARGUMENT) << index;
    EXPECT_EQ(KiDataArrayGetElement(a, index, &out), KI_STATUS_BAD_ARGUMENT) << index;
    EXPECT_EQ(out.type, 9u) << "a refused get wrote the caller's cell";
  }
  const auto reported = recorder.With(1206);
  // Four indexes with one set and one get each make eight reports, in call order. The assertion
  // also guards the indexing below.
  ASSERT_EQ(reported.size(), 8u);
  EXPECT_EQ(reported[0].Text(0), "KiDataArraySetElement");
  EXPECT_EQ(reported[1].Text(0), "KiDataArrayGetElement");
  EXPECT_EQ(reported[0].status, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDataArraySetElement(a, 2, &in), KI_STATUS_OK);  // the last slot is still in reach
  ASSERT_EQ(KiDataArrayGetElement(a, 2, &out), KI_STATUS_OK);
  EXPECT_EQ(out.value.i32, 7);
  KiDataArrayDestroy(a);
}

TEST(DataArrays, CreateGetSet) {
  EXPECT_EQ(KiDataArrayCreate(0), nullptr);
  // No engine is started here: arrays of cells can be created where KiDataCreate would return
  // null.
  KtData *a = KiDataArrayCreate(3);
  ASSERT_NE(a, nullptr);
  KtData out = kv_cell(9);
  for (KtNat32 i = 0; i < 3; ++i) {
    ASSERT_EQ(KiDataArrayGetElement(a, i, &out), KI_STATUS_OK);
    EXPECT_EQ(out.type, 0u);
  }
  // A double point uses all three doubles, so a copy that moved only part of the value would show
  // up in the comparison.
  KtData in = kv_cell(42);
  in.value.d[0] = 1, in.value.d[1] = 2, in.value.d[2] = 3;
  EXPECT_EQ(KiDataArraySetElement(a, 2, &in), KI_STATUS_OK);
  ASSERT_EQ(KiDataArrayGetElement(a, 2, &out), KI_STATUS_OK);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);  // the whole cell, all 24 value bytes
  // The array can be indexed directly as plain cells, and writing slot 2 must leave its neighbour
  // at type 0.
  EXPECT_EQ(a[1].type, 0u);
  EXPECT_EQ(KiDataArrayGetElement(nullptr, 0, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDataArrayGetElement(a, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDataArraySetElement(nullptr, 0, &in), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDataArraySetElement(a, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDataArrayDestroy(a), nullptr);
  EXPECT_EQ(KiDataArrayDestroy(nullptr), nullptr);
}

}  // namespace
