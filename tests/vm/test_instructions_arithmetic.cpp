// Arithmetic and logic: wrapping integers, single-precision reals (the
// remainder in double, rounded once), doubles, logic, shifts and
// increments, against the compiler's own arithmetic; integer division
// faults stop the run.
#include <cmath>
#include <limits>

#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using ArithmeticTest = InstructionTest;

// Each row is a program fragment that leaves its 32-bit result on top of the stack. Signed
// division truncates toward zero, so -7 by 2 gives -3 with remainder -1. The unsigned forms read
// the same bits as 4294967289, which gives 2147483644 with remainder 1. Rows that start with #
// name an instruction by number: #284 65535 must give the same 65537 as div_u4 65535, from
// 4294967295 / 65535.
TEST_F(ArithmeticTest, Integers) {
  struct Case {
    const char *code;
    int32_t expected;
  } cases[] = {
      {"ldc_i4 2147483647\nldc_i4 1\nadd_i", INT32_MIN},
      {"ldc_i4 -7\nldc_i4 2\ndiv_i", -3},
      {"ldc_i4 -7\nldc_i4 2\nrem_i", -1},
      {"ldc_i4 -7\nldc_i4 2\ndiv_u", 2147483644},  // 4294967289 / 2
      {"ldc_i4 -7\nldc_i4 2\nrem_u", 1},
      {"ldc_i4 -1\ndiv_u4 65535", 65537},  // the u16 65535, not -1
      {"ldc_i4 -1\n#284 65535", 65537},
      {"ldc_i4 100000\nrem_u4 65535", 100000 % 65535},
      {"ldc_i4 -100\ndiv_i4 -3", 33},
      {"ldc_i4 -100\nrem_i4 -3", -1},
      {"ldc_i4 65536\nldc_i4 65536\nmul_i", 0},
      {"ldc_i4 -3\nmul_i4 7", -21},
      {"ldc_i4 5\nadd_i4_1", 6},
      {"ldc_i4 5\n#240", 7},
      {"ldc_i4 5\n#242", 9},
      {"ldc_i4 5\n#255 -300", 305},
      {"ldc_i4 5\n#256 70000", 5 - 70000},
      {"ldc_i4 5\n#244 -70000", 5 - 70000},
      {"ldc_i4 5\n#253", 2},
      {"ldc_i4 -2147483648\nneg", INT32_MIN},
      {"ldc_i4 5\nneg_u", -5},
      {"ldc_i4 -8\nldc_i4 1\nshr", -4},          // arithmetic
      {"ldc_i4 -8\nldc_i4 1\nashr", 2147483644},  // logical
      {"ldc_i4 -8\nshr_i 1", -4},
      {"ldc_i4 -8\nashr_i 33", 2147483644},  // counts modulo 32
      {"ldc_i4 1\nldc_i4 35\nshl", 8},
      {"ldc_i4 1\nldc_i4 32\nshl", 1},
      {"ldc_i4 12\nldc_i4 10\nand", 8},
      {"ldc_i4 12\nldc_i4 10\nor", 14},
      {"ldc_i4 12\nldc_i4 10\nxor", 6},
      {"ldc_i4 12\nand_i -4", 12},
      {"ldc_i4 12\n#300 0x10000", 0x1000C},
      {"ldc_i4 12\nxor_i 15", 3},
      {"ldc_i4 0\ncomp", -1},
      {"ldc_i4 0\nnot_i", 1},
      {"ldc_i4 7\nnot_p", 0},
      {"ldc_i4 2147483647\ninc_i4", INT32_MIN},
      {"ldc_i4 0\ndec_u4", -1},
  };
  // The added newline ends the row's last instruction before ret 1. EXPECT_EQ lets the later rows
  // run after a mismatch, and the streamed code tells which row failed.
  for (const Case &c : cases) EXPECT_EQ(RunInt(std::string(c.code) + "\nret 1\n"), c.expected) << c.code;
}

// The expected values are computed in float, so a result kept in double and rounded at another
// point can differ in its last bit. The immediate of the _r8 forms is narrowed before use, which
// is why rem_r8 is checked against double(0.7f) and not 0.7. A remainder takes the sign of the
// dividend: -5.5 by 2 leaves -1.5.
TEST_F(ArithmeticTest, RealsAgainstTheCompilersSinglePrecision) {
  // 1.1 and 3.3 have no exact binary form, so their results depend on rounding. From 2^24 on,
  // neighbouring floats are 2 apart; adding 1 to big is a tie that rounds back to the even
  // 16777216.
  const float a = 1.1f, b = 3.3f, big = 16777216.0f;
  struct Case {
    std::string code;
    float expected;
  } cases[] = {
      {PushReal(a) + PushReal(b) + "add_r", a + b},
      {PushReal(a) + PushReal(b) + "sub_r", a - b},
      {PushReal(a) + PushReal(b) + "mul_r", a * b},
      {PushReal(a) + PushReal(b) + "div_r", a / b},
      {PushReal(a) + "add_r8 0.1", a + 0.1f},  // the stream double narrowed once
      {PushReal(a) + "sub_r8 0.1", a - 0.1f},
      {PushReal(a) + "mul_r8 0.1", a * 0.1f},
      {PushReal(a) + "div_r8 0.1", a / 0.1f},
      {PushReal(5.5f) + PushReal(2.0f) + "rem_r", 1.5f},
      {PushReal(-5.5f) + PushReal(2.0f) + "rem_r", -1.5f},
      {PushReal(b) + "rem_r8 0.7", float(std::fmod(double(b), double(0.7f)))},
      {PushReal(big) + "inc_r8", big},  // 16777217 is not a single
      {PushReal(a) + "dec_r8", a - 1.0f},
      {PushReal(1.0f) + PushReal(0.0f) + "div_r", std::numeric_limits<float>::infinity()},
  };
  // Comparing bits also tells -0.0 from 0.0 and shows a difference in the last place.
  for (const Case &c : cases) EXPECT_EQ(RunRealBits(c.code + "\nret 1\n"), Bits(c.expected)) << c.code;
}

TEST_F(ArithmeticTest, DoublesAgainstTheCompilersDoublePrecision) {
  const double a = 1.1, b = 3.3;
  struct Case {
    std::string code;
    double expected;
  } cases[] = {
      {PushDouble(a) + PushDouble(b) + "add_d", a + b},
      {PushDouble(a) + PushDouble(b) + "sub_d", a - b},
      {PushDouble(a) + PushDouble(b) + "mul_d", a * b},
      {PushDouble(a) + PushDouble(b) + "div_d", a / b},
      {PushDouble(b) + PushDouble(a) + "rem_d", std::fmod(b, a)},
      {PushDouble(a) + "add_id 0.1", a + 0.1},
      {PushDouble(a) + "sub_id 0.1", a - 0.1},
      {PushDouble(a) + "mul_id 0.1", a * 0.1},
      {PushDouble(a) + "div_id 0.1", a / 0.1},
      {PushDouble(b) + "rem_id 0.7", std::fmod(b, 0.7)},
      {PushDouble(a) + "inc_d", a + 1.0},
      {PushDouble(a) + "dec_d", a - 1.0},
  };
  for (const Case &c : cases) EXPECT_EQ(RunDoubleBits(c.code + "\nret 1\n"), Bits(c.expected)) << c.code;
}

TEST_F(ArithmeticTest, SignsAndExactNegations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(RunRealBits(PushReal(0.0f) + "neg_r\nret 1\n"), 0x80000000u);  // -0.0
  EXPECT_EQ(RunRealBits(PushReal(nan) + "neg_r\nret 1\n"), Bits(nan) ^ 0x80000000u);
  EXPECT_EQ(RunDoubleBits(PushDouble(0.0) + "neg_d\nret 1\n"), 0x8000000000000000u);
  EXPECT_EQ(RunDoubleBits(PushDouble(2.5) + "neg_d\nret 1\n"), Bits(-2.5));
  // The logical not gives 1 just for an operand equal to zero. NaN is unequal to zero and gives 0,
  // as does a value as small as 1e-300.
  struct Case {
    std::string code;
    int32_t expected;
  } cases[] = {
      {PushReal(0.0f) + "neg_r\nnot_r", 1},  // -0.0 equals 0.0
      {PushReal(1e-7f) + "not_r", 0},        // exact, unlike the jumps' truth
      {PushReal(nan) + "not_r", 0},
      {PushDouble(std::nan("")) + "not_d", 0},
      {PushDouble(0.0) + "not_d", 1},
      {PushDouble(1e-300) + "not_d", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(c.code + "\nret 1\n"), c.expected) << c.code;
  // not_d writes only the low word: the high word of -2.0 (0xC0000000) stays.
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.0) + "not_d\nret 1\n"), 0xC000000000000000u);
  // so does a 32-bit result over a double's slot
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.0) + "add_i4_1\nret 1\n"), 0xC000000000000001u);
}

// Two cases fault: a zero divisor, and INT32_MIN by -1, whose quotient 2147483648 does not fit in
// 32 signed bits. The remainder faults on that pair too, although mathematically it would be 0.
// Addition, multiplication and neg wrap instead.
TEST_F(ArithmeticTest, IntegerDivisionFaultsStopTheRun) {
  for (const char *code : {"ldc_i4 1\nldc_i4 0\ndiv_i", "ldc_i4 1\nldc_i4 0\nrem_i", "ldc_i4 1\nldc_i4 0\ndiv_u",
                           "ldc_i4 1\nldc_i4 0\nrem_u", "ldc_i4 1\ndiv_i4 0", "ldc_i4 1\nrem_u4 0", "ldc_i4 1\n#284 0",
                           "ldc_i4 -2147483648\nldc_i4 -1\ndiv_i", "ldc_i4 -2147483648\nldc_i4 -1\nrem_i",
                           "ldc_i4 -2147483648\ndiv_i4 -1", "ldc_i4 -2147483648\nrem_i4 -1"})
    ExpectStops(std::string(code) + "\nret 1\n", kArithmeticFault);
  // With one value on the stack, add_i stops for lack of an operand, which is reported apart from
  // the arithmetic faults.
  ExpectStops("ldc_i4 1\nadd_i\nret 1\n", kUnderflow);
}

}  // namespace
}  // namespace velum_test
