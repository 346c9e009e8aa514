// Decoded power-of-two constants: the integer form truncates 2^s as the
// processor's own truncating conversion does (cvttsd2si: 0x80000000 once
// the value no longer fits), the real and double forms round 2^s and
// 2^s - 1 once; the bit patterns of the real and double rows came from
// Python's struct.
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using DecodingTest = InstructionTest;

// What the x86 conversion answers for 2^s; elsewhere its documented values.
int32_t ProcessorTruncation(int s) {
#if defined(__x86_64__)
  return _mm_cvttsd_si32(_mm_set_sd(std::ldexp(1.0, s)));
#else
  return s < 0 ? 0 : s <= 30 ? int32_t(1) << s : INT32_MIN;
#endif
}

TEST_F(DecodingTest, IntegerPowersOfTwoTruncateAsTheProcessorDoes) {
  for (int s : {-32768, -1, 0, 1, 16, 30, 31, 32, 33, 63, 64, 1023, 1024, 32767}) {
    const int32_t expected = ProcessorTruncation(s);
    EXPECT_EQ(RunInt("#137 " + std::to_string(s) + "\nret 1\n"), expected) << "2^" << s;
    if (s > 30) {
      EXPECT_EQ(expected, INT32_MIN) << "2^" << s;
    }
  }
}

TEST_F(DecodingTest, RealAndDoublePowersOfTwoRoundOnce) {
  struct RealCase {
    const char *code;
    uint32_t bits;
  } reals[] = {
      {"#140 0", 0x3F800000u},       // 1.0
      {"#140 -149", 0x00000001u},    // the least subnormal
      {"#140 -150", 0x00000000u},    // half of it rounds to even
      {"#140 127", 0x7F000000u},     // 2^127
      {"#140 128", 0x7F800000u},     // beyond the range: infinity
      {"#141 24", 0x4B7FFFFFu},      // 16777215.0
      {"#141 25", 0x4C000000u},      // 2^25 - 1 rounds to 2^25
      {"#141 -32768", 0xBF800000u},  // 2^-32768 is 0 in double: -1.0
  };
  for (const RealCase &c : reals) EXPECT_EQ(RunRealBits(std::string(c.code) + "\nret 1\n"), c.bits) << c.code;
  struct DoubleCase {
    const char *code;
    uint64_t bits;
  } doubles[] = {
      {"#144 1023", 0x7FE0000000000000u},   // 2^1023
      {"#144 1024", 0x7FF0000000000000u},   // infinity
      {"#144 -1074", 0x0000000000000001u},  // the least subnormal
      {"#145 53", 0x433FFFFFFFFFFFFFu},     // 2^53 - 1, exact
      {"#145 54", 0x4350000000000000u},     // 2^54 - 1 rounds to 2^54
  };
  for (const DoubleCase &c : doubles) EXPECT_EQ(RunDoubleBits(std::string(c.code) + "\nret 1\n"), c.bits) << c.code;
}

}  // namespace
}  // namespace velum_test
