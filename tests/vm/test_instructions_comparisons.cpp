// Comparisons: consuming and keeping forms of every relation and kind,
// the tolerant equality of reals and doubles, exact ordered relations
// false on NaN, and truth values in the low word of their slot.
#include <cmath>
#include <limits>

#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using ComparisonTest = InstructionTest;

struct Operands {
  std::string a, b;
};

// Every relation of one kind on a and b: (consuming, keeping, expected).
struct Relation {
  const char *consuming, *keeping;
  int expected;
};

void ExpectRelations(InstructionTest &t, const Operands &o, std::initializer_list<Relation> relations) {
  for (const Relation &r : relations) {
    EXPECT_EQ(t.RunInt(o.a + o.b + r.consuming + "\nret 1\n"), r.expected) << r.consuming << "\n" << o.a << o.b;
    // The keeping form leaves a and b: two swaps and pops reach the result.
    EXPECT_EQ(t.RunInt(o.a + o.b + r.keeping + "\nswap\npop\nswap\npop\nret 1\n"), r.expected) << r.keeping;
  }
}

TEST_F(ComparisonTest, Integers) {
  // -1 against 1: signed, unsigned and pointer orders differ.
  ExpectRelations(*this, {"ldc_i4 -1\n", "ldc_i4 1\n"},
                  {{"ceq", "ceqs", 0}, {"cneq", "cneqs", 1}, {"cgt", "cgts", 0}, {"cgtu", "cgtus", 1},
                   {"cgt_p", "cgts_p", 1}, {"clt", "clts", 1}, {"cltu", "cltus", 0}, {"clt_p", "clts_p", 0},
                   {"cge", "cges", 0}, {"cgeu", "cgeus", 1}, {"cge_p", "cges_p", 1}, {"cle", "cles", 1},
                   {"cleu", "cleus", 0}, {"cle_p", "cles_p", 0}, {"ceq_p", "ceqs_p", 0}, {"cneq_f", "cneqs_f", 1}});
  ExpectRelations(*this, {"ldc_i4 7\n", "ldc_i4 7\n"},
                  {{"ceq_f", "ceqs_f", 1}, {"cneq_p", "cneqs_p", 0}, {"cge", "cges", 1}, {"cle_p", "cles_p", 1},
                   {"cgt", "cgts", 0}, {"cltu", "cltus", 0}});
}

TEST_F(ComparisonTest, RealsWithTolerance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1.00001 and 1.0: equal within the tolerance, yet exactly greater.
  ExpectRelations(*this, {PushReal(1.00001f), PushReal(1.0f)},
                  {{"ceq_r", "ceqs_r", 1}, {"cneq_r", "cneqs_r", 0}, {"cgt_r", "cgts_r", 1}, {"cle_r", "cles_r", 0},
                   {"cge_r", "cges_r", 1}, {"clt_r", "clts_r", 0}});
  ExpectRelations(*this, {PushReal(0.0f), PushReal(1.5e-5f)}, {{"ceq_r", "ceqs_r", 0}, {"clt_r", "clts_r", 1}});
  ExpectRelations(*this, {PushReal(nan), PushReal(nan)},
                  {{"ceq_r", "ceqs_r", 0}, {"cneq_r", "cneqs_r", 1}, {"cge_r", "cges_r", 0}, {"cle_r", "cles_r", 0},
                   {"cgt_r", "cgts_r", 0}, {"clt_r", "clts_r", 0}});
}

TEST_F(ComparisonTest, DoublesWithTolerance) {
  ExpectRelations(*this, {PushDouble(1.0000009), PushDouble(1.0)},
                  {{"ceq_d", "ceqs_d", 1}, {"cneq_d", "cneqs_d", 0}, {"cgt_d", "cgts_d", 1}, {"clt_d", "clts_d", 0}});
  ExpectRelations(*this, {PushDouble(1.000004), PushDouble(1.0)}, {{"ceq_d", "ceqs_d", 0}, {"cneq_d", "cneqs_d", 1}});
  ExpectRelations(*this, {PushDouble(std::nan("")), PushDouble(1.0)},
                  {{"cle_d", "cles_d", 0}, {"cgt_d", "cgts_d", 0}, {"cge_d", "cges_d", 0}, {"ceq_d", "ceqs_d", 0},
                   {"cneq_d", "cneqs_d", 1}});
}

TEST_F(ComparisonTest, ResultTakesOnlyTheLowWord) {
  // ceq_d over the slot of a: its high word keeps the double's bits, and the
  // integer truth jump reads the low word alone.
  EXPECT_EQ(RunDoubleBits(PushDouble(-2.0) + PushDouble(-2.0) + "ceq_d\nret 1\n"), 0xC000000000000001u);
  EXPECT_EQ(RunInt(PushDouble(-2.0) + PushDouble(3.0) + "ceq_d\njmptr 3\nldc_i4 5\nret 1\nldc_i4 6\nret 1\n"), 5);
}

TEST_F(ComparisonTest, TooFewOperandsStopTheRun) {
  ExpectStops("ldc_i4 1\nceq\nret 1\n", kUnderflow);
  ExpectStops("ldc_i4 1\ncgeus\nret 1\n", kUnderflow);
}

}  // namespace
}  // namespace velum_test
