// Conversions and mathematical functions: the four roundings, saturating
// unsigned conversions, unsigned to real against the compiler's
// (float)(uint32_t), the real functions within 1 ulp of MPFR's correctly
// rounded value, pow and atan2 rounded once from double, rand's range, and
// out-of-range signed conversions at 0x80000000.
#include <mpfr.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using ConversionTest = InstructionTest;

TEST_F(ConversionTest, RoundingToIntegers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string code;
    int32_t expected;
  } cases[] = {
      {PushReal(2.5f) + "toint_r", 3},
      {PushReal(-2.5f) + "toint_r", -3},
      {PushReal(0.49999997f) + "toint_r", 0},
      {PushReal(-2.7f) + "toint_s", -2},
      {PushReal(-2.5f) + "toint_f", -3},
      {PushReal(-2.5f) + "toint_c", -2},
      {PushDouble(2.5) + "toint_rd", 3},
      {PushDouble(-0.5) + "toint_rd", -1},
      {PushDouble(-2.7) + "toint_sd", -2},
      {PushDouble(-2.5) + "toint_fd", -3},
      {PushDouble(-2.5) + "toint_cd", -2},
      {PushDouble(2147483647.0) + "toint_sd", INT32_MAX},
      // out of range and NaN: the one conversion answers 0x80000000
      {PushReal(3e9f) + "toint_s", INT32_MIN},
      {PushReal(-3e9f) + "toint_r", INT32_MIN},
      {PushReal(nan) + "toint_f", INT32_MIN},
      {PushDouble(2147483648.0) + "toint_sd", INT32_MIN},
      {PushDouble(2147483647.5) + "toint_rd", INT32_MIN},
      {PushDouble(std::nan("")) + "toint_cd", INT32_MIN},
      {"#137 31", INT32_MIN},  // 2^31 does not fit
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(c.code + "\nret 1\n"), c.expected) << c.code;
}

// Negative input ends at 0, input from 2^32 up at 4294967295, and NaN at 0. The limit has to hold
// after rounding as well: 4294967295.7 rounds to 2^32, which would wrap to 0 if only its low 32
// bits were kept.
TEST_F(ConversionTest, SaturatingUnsigned) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string code;
    uint32_t expected;
  } cases[] = {
      {PushReal(-1.0f) + "touint_s", 0},
      {PushReal(5e9f) + "touint_s", 4294967295u},
      {PushReal(-0.7f) + "touint_r", 0},
      {PushReal(2.5f) + "touint_r", 3},
      {PushReal(4294967296.0f) + "touint_f", 4294967295u},
      {PushReal(2.5f) + "touint_c", 3},
      {PushReal(3000000000.0f) + "touint_s", 3000000000u},
      {PushReal(nan) + "touint_s", 0},
      {PushDouble(4294967295.7) + "touint_rd", 4294967295u},  // the carry stays in range
      {PushDouble(4294967294.5) + "touint_rd", 4294967295u},
      {PushDouble(1e20) + "touint_fd", 4294967295u},
      {PushDouble(-3.5) + "touint_cd", 0},
      {PushDouble(7.9) + "touint_sd", 7},
  };
  // RunInt hands the slot back signed, so 4294967295 arrives as -1 until the cast restores it.
  for (const Case &c : cases) EXPECT_EQ(uint32_t(RunInt(c.code + "\nret 1\n")), c.expected) << c.code;
}

TEST_F(ConversionTest, RoundingToIntegralValues) {
  struct Case {
    float x;
    const char *op;
    float expected;
  } cases[] = {
      {0.5f, "round", 1.0f},   {0.7f, "round", 1.0f},  {-0.5f, "round", -1.0f}, {1.49f, "round", 1.0f},
      {-2.5f, "round", -3.0f}, {2.5f, "round", 3.0f},  {-2.5f, "floor", -3.0f}, {-2.5f, "ceil", -2.0f},
      {-0.0f, "abs", 0.0f},    {-3.5f, "abs", 3.5f},
  };
  // Compares bits because == treats -0.0 and 0.0 as equal; only this way does the `abs` row on
  // -0.0 prove that the sign bit was cleared.
  for (const Case &c : cases)
    EXPECT_EQ(RunRealBits(PushReal(c.x) + c.op + "\nret 1\n"), Bits(c.expected)) << c.op << " " << c.x;
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.5) + "round_d\nret 1\n"), Bits(-3.0));
  EXPECT_EQ(RunDoubleBits(PushDouble(-3.5) + "abs_d\nret 1\n"), Bits(3.5));
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.5) + "floor_d\nret 1\n"), Bits(-3.0));
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.5) + "ceil_d\nret 1\n"), Bits(-2.0));
}

TEST_F(ConversionTest, BetweenKinds) {
  // The words sit where conversion can go wrong: 16777217 is the first integer a single cannot
  // hold, 2147483647 to 2147483649 straddle the sign bit, and 4294967040 is the largest single
  // below 2^32.
  const uint32_t words[] = {0u, 1u, 16777217u, 2147483647u, 2147483648u, 2147483649u, 4294967040u, 4294967295u};
  for (uint32_t w : words) {
    // the halve-and-double rule against the compiler's own conversion
    EXPECT_EQ(RunRealBits("ldc_u4 " + std::to_string(w) + "\ntoreal_u\nret 1\n"), Bits(float(w))) << w;
    // A double has 53 significant bits, so each of these words converts exactly.
    EXPECT_EQ(RunDoubleBits("ldc_u4 " + std::to_string(w) + "\ntodouble_u\nret 1\n"), Bits(double(w))) << w;
  }
  // The neighbouring singles are 4294967040 and 4294967296, and the upper one is nearer. The
  // literal keeps this check independent of the compiler's integer conversion.
  EXPECT_EQ(RunRealBits("ldc_u4 4294967295\ntoreal_u\nret 1\n"), Bits(4294967296.0f));
  // A tie between 16777216 and 16777218, which goes to the one with the even significand.
  EXPECT_EQ(RunRealBits("ldc_i4 16777217\ntoreal_i\nret 1\n"), Bits(16777216.0f));
  EXPECT_EQ(RunRealBits(PushDouble(0.1) + "toreal_d\nret 1\n"), 0x3DCCCCCDu);  // 0.1f, from Python's struct
  EXPECT_EQ(RunDoubleBits("ldc_i4 -1\ntodouble_i\nret 1\n"), Bits(-1.0));   // the whole slot
  // Widening is exact, so the result is the double equal to 0.1f, not the double nearest 0.1.
  EXPECT_EQ(RunDoubleBits(PushReal(0.1f) + "todouble_r\nret 1\n"), Bits(double(0.1f)));
  for (const char *keep : {"toptr_i", "toptr_u", "toptr_f", "tofun_p"})
    EXPECT_EQ(RunInt(std::string("ldc_i4 -123456\n") + keep + "\nret 1\n"), -123456) << keep;
}

// The real function of each instruction and its MPFR twin.
struct RealFunction {
  const char *op;
  int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  float lo, hi;
};

// Distance in units in the last place between two finite singles of one sign.
int64_t UlpDistance(float a, float b) {
  // Singles of one sign are ordered like their bit patterns, so neighbours differ by 1: 0x3F800000
  // and 0x3F800001 are one ulp apart. Subtracting in 64 bits cannot overflow.
  return std::llabs(int64_t(int32_t(Bits(a))) - int64_t(int32_t(Bits(b))));
}

// Works at a single's 24 bits of precision and relies on the caller having narrowed MPFR's
// exponent range; without that, mpfr_subnormalize would not round tiny results as a single does.
float CorrectlyRounded(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), float x) {
  mpfr_t in, out;
  mpfr_init2(in, 24);
  mpfr_init2(out, 24);
  mpfr_set_flt(in, x, MPFR_RNDN);
  // The returned sign tells which way the result was rounded; mpfr_subnormalize needs it to avoid
  // rounding twice.
  const int t = f(out, in, MPFR_RNDN);
  mpfr_subnormalize(out, t, MPFR_RNDN);
  const float r = mpfr_get_flt(out, MPFR_RNDN);
  mpfr_clear(in);
  mpfr_clear(out);
  return r;
}

TEST_F(ConversionTest, RealFunctionsWithinOneUlpOfMpfr) {
  // MPFR significands lie in [1/2, 1), so the smallest subnormal, 2^-149, is 1/2 * 2^-148. The
  // range is library state that outlives this test, hence the reset at the end; an assertion that
  // returned early would skip it.
  mpfr_set_emin(-148);  // single precision's exponent range, subnormals included
  mpfr_set_emax(128);
  const RealFunction functions[] = {
      {"sin", mpfr_sin, -10.0f, 10.0f},   {"cos", mpfr_cos, -10.0f, 10.0f},  {"tan", mpfr_tan, -1.5f, 1.5f},
      {"exp", mpfr_exp, -80.0f, 80.0f},   {"log", mpfr_log, 1e-6f, 1e6f},    {"log10", mpfr_log10, 1e-6f, 1e6f},
      {"asin", mpfr_asin, -1.0f, 1.0f},   {"acos", mpfr_acos, -1.0f, 1.0f}, {"atan", mpfr_atan, -50.0f, 50.0f},
      {"sinh", mpfr_sinh, -20.0f, 20.0f}, {"cosh", mpfr_cosh, -20.0f, 20.0f}, {"tanh", mpfr_tanh, -5.0f, 5.0f},
      {"sqrt", mpfr_sqrt, 0.0f, 1e6f},
  };
  for (const RealFunction &f : functions) {
    for (int k = 0; k <= 8; ++k) {
      // The fractions run 0, 0.138, 0.276, 0.375 and so on. At k = 8 the fraction is 1.026, past
      // `hi`, and the next line drops it, which keeps asin and acos inside their domain.
      const float x = f.lo + (f.hi - f.lo) * (float(k) / 8.0f + 0.013f * float(k % 3));
      if (x > f.hi) continue;
      float got;
      const uint32_t bits = RunRealBits(PushReal(x) + f.op + "\nret 1\n");
      std::memcpy(&got, &bits, sizeof got);
      const float want = CorrectlyRounded(f.exact, x);
      EXPECT_LE(UlpDistance(got, want), 1) << f.op << "(" << x << ") = " << got << ", correctly rounded " << want;
    }
  }
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
}

TEST_F(ConversionTest, PowAndAtan2RoundOnceFromDouble) {
  const float pairs[][2] = {{2.0f, 0.5f}, {1.5f, 7.3f}, {10.0f, -3.0f}, {0.3f, 2.2f}};
  for (const auto &p : pairs) {
    EXPECT_EQ(RunRealBits(PushReal(p[0]) + PushReal(p[1]) + "pow\nret 1\n"), Bits(float(std::pow(double(p[0]), double(p[1])))));
    // The operand pushed first is y, the second x.
    EXPECT_EQ(RunRealBits(PushReal(p[0]) + PushReal(p[1]) + "atan2\nret 1\n"),
              Bits(float(std::atan2(double(p[0]), double(p[1])))));
  }
  // 2^0.5 is the single nearest the square root of 2; atan2(1, 1) the one nearest pi/4 (MPFR)
  mpfr_t v;
  mpfr_init2(v, 24);
  mpfr_set_ui(v, 2, MPFR_RNDN);
  mpfr_sqrt(v, v, MPFR_RNDN);
  EXPECT_EQ(RunRealBits(PushReal(2.0f) + PushReal(0.5f) + "pow\nret 1\n"), Bits(mpfr_get_flt(v, MPFR_RNDN)));
  // Changing the precision discards the value, so the root had to be read first. Dividing by 4
  // only moves the exponent; the rounding to single happens in mpfr_get_flt.
  mpfr_set_prec(v, 64);
  mpfr_const_pi(v, MPFR_RNDN);
  mpfr_div_ui(v, v, 4, MPFR_RNDN);
  EXPECT_EQ(RunRealBits(PushReal(1.0f) + PushReal(1.0f) + "atan2\nret 1\n"), Bits(mpfr_get_flt(v, MPFR_RNDN)));
  mpfr_clear(v);
  EXPECT_EQ(RunDoubleBits(PushDouble(1.5) + PushDouble(7.3) + "pow_d\nret 1\n"), Bits(std::pow(1.5, 7.3)));
  // Both operands negative must give -3pi/4; the quotient alone would give pi/4.
  EXPECT_EQ(RunDoubleBits(PushDouble(-1.0) + PushDouble(-1.0) + "atan2_d\nret 1\n"), Bits(std::atan2(-1.0, -1.0)));
}

TEST_F(ConversionTest, PowOfSinglesWithinOneUlpOfMpfr) {
  const float pairs[][2] = {{1.5f, 7.3f}, {0.3f, 2.2f}, {123.0f, 0.37f}};
  for (const auto &p : pairs) {
    mpfr_t a, b, r;
    // The variadic list ends at a null mpfr_ptr, and the cast gives the terminator that type.
    mpfr_inits2(24, a, b, r, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_flt(a, p[0], MPFR_RNDN);
    mpfr_set_flt(b, p[1], MPFR_RNDN);
    mpfr_pow(r, a, b, MPFR_RNDN);
    const float want = mpfr_get_flt(r, MPFR_RNDN);
    mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr));
    float got;
    const uint32_t bits = RunRealBits(PushReal(p[0]) + PushReal(p[1]) + "pow\nret 1\n");
    std::memcpy(&got, &bits, sizeof got);
    EXPECT_LE(UlpDistance(got, want), 1) << p[0] << "^" << p[1];
  }
}

// The range depends on the operand's magnitude: both 10 and -10 give 0 to 9, and 1 can only give
// 0.
TEST_F(ConversionTest, RandStaysInItsRangeAndZeroStops) {
  for (int n : {10, -10, 1}) {
    for (int k = 0; k < 20; ++k) {
      const int32_t r = RunInt("ldc_i4 " + std::to_string(n) + "\nrand\nret 1\n");
      EXPECT_GE(r, 0);
      EXPECT_LT(r, std::abs(n));
    }
  }
  ExpectStops("ldc_i4 0\nrand\nret 1\n", kArithmeticFault);
  ExpectStops("sin\nret 1\n", kUnderflow);
}

}  // namespace
}  // namespace velum_test
