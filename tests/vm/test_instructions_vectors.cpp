// Vectors and colours: triples of reals through a pointer, copied, added,
// subtracted and scaled in single precision, with the stack effects of the
// scale forms, and pointers to fewer than 12 bytes stopping the run.
#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using VectorTest = InstructionTest;

// (1, 2, 3) at ldlocal 0 and (0.5, 0.25, 4) at ldlocal 12.
const std::string kTriples = "localloc 24\nldlocal 0\n" + ("stvini_r8 1\nstvini_r8 2\nstvini_r8 3\n" + std::string()) +
                             "stvini_r8 0.5\nstvini_r8 0.25\nstvinp_r8 4\n";

// Component k of the triple at ldlocal `at`, as a real result.
std::string Component(int at, int k) { return "ldlocal " + std::to_string(at + 4 * k) + "\nldi_r8\nret 1\n"; }

TEST_F(VectorTest, ComponentWiseOperations) {
  const float one_tenth = 0.1f;
  struct Case {
    std::string code;
    int at;
    float expected[3];
  } cases[] = {
      {"ldlocal 0\nldc_i4 -2\nvect_scale_i\npop", 0, {-2, -4, -6}},
      {"ldlocal 0\nldc_u4 4294967295\nvect_scale_u\npop", 0, {4294967296.0f, 2 * 4294967296.0f, 3 * 4294967296.0f}},
      {"ldlocal 0\nvect_scale_id 0.1\npop", 0, {1 * one_tenth, 2 * one_tenth, 3 * one_tenth}},
      {"ldlocal 0\nvect_scale_ir 0.1\npop", 0, {1 * one_tenth, 2 * one_tenth, 3 * one_tenth}},
      {"ldlocal 0\nvect_scale_ii 3\npop", 0, {3, 6, 9}},
      {"ldlocal 0\nldc_d 0.1\nvect_scale_d\npop", 0, {1 * one_tenth, 2 * one_tenth, 3 * one_tenth}},
      {"ldc_r8 0.5\nldlocal 12\nclr_rscale_r", 12, {0.25f, 0.125f, 2}},
      {"ldlocal 0\nldlocal 12\nvect_add\npop", 0, {1.5f, 2.25f, 7}},
      {"ldlocal 0\nldlocal 12\nclr_sub\npop", 0, {0.5f, 1.75f, -1}},
      {"ldlocal 0\nldlocal 12\ncopy_vect\npop", 0, {0.5f, 0.25f, 4}},
      {"ldlocal 0\nldlocal 0\ncopy_clr\npop", 0, {1, 2, 3}},   // onto itself: unchanged
      {"ldlocal 0\nldlocal 0\nclr_sub\npop", 0, {0, 0, 0}},    // from itself
      // overlapping: d = s + 4 goes component by component, 0 to 2
      {"ldlocal 4\nldlocal 0\ncopy_vect\npop", 4, {1, 1, 1}},
  };
  for (const Case &c : cases)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(RunRealBits(kTriples + c.code + "\n" + Component(c.at, k)), Bits(c.expected[k])) << c.code << " [" << k << "]";
}

TEST_F(VectorTest, StackHeightsOfTheScaleForms) {
  // Each form runs over 100 and a triple; what is left over 100 is counted by
  // popping it: the result is 100 only when exactly `left` slots remain.
  struct Case {
    const char *code;
    int left;
  } cases[] = {
      {"ldlocal 0\nldc_d 2\nvect_scale_d", 1},  {"ldlocal 0\nldc_d 2\nclr_scale_d", 0},
      {"ldlocal 0\nvect_scale_ir 2", 1},        {"ldlocal 0\nclr_scale_ir 2", 0},
      {"ldlocal 0\nvect_scale_id 2", 1},        {"ldlocal 0\nclr_scale_id 2", 0},
      {"ldlocal 0\nldc_r8 2\nvect_scale_r", 1}, {"ldlocal 0\nldc_r8 2\nclr_scale_r", 1},
      {"ldlocal 0\nclr_scale_ii 2", 1},         {"ldlocal 0\nclr_scale_iu 2", 1},
      {"ldc_r8 2\nldlocal 0\nvect_rscale_r", 0}, {"ldc_i4 2\nldlocal 0\nvect_rscale_i", 0},
      {"ldc_i4 2\nldlocal 0\nclr_rscale_u", 0}, {"ldc_d 2\nldlocal 0\nclr_rscale_d", 0},
      {"ldlocal 0\nldc_i4 2\nclr_scale_i", 1},  {"ldlocal 0\nldc_i4 2\nclr_scale_u", 1},
      {"ldlocal 0\nldlocal 12\nclr_add", 1},
  };
  for (const Case &c : cases) {
    std::string code = kTriples + "ldc_i4 100\n" + c.code + "\n";
    for (int k = 0; k < c.left; ++k) code += "pop\n";
    EXPECT_EQ(RunInt(code + "ret 1\n"), 100) << c.code;
    // the triple was scaled (or added) whatever the form
    EXPECT_NE(RunRealBits(kTriples + "ldc_i4 100\n" + c.code + "\n" + Component(0, 2)), Bits(3.0f)) << c.code;
  }
}

TEST_F(VectorTest, ShortTriplesStopTheRun) {
  for (const char *code : {"ldc_i4 16\nvect_scale_ii 2", "ldc_u4 0xFFFFFFF8\nvect_scale_ii 2",
                           "localloc 12\nldlocal 0\nldc_i4 16\ncopy_vect", "ldc_i4 16\nlocalloc 12\nldlocal 0\ncopy_clr",
                           "alloc_i4 8\nldc_i4 2\nvect_scale_i", "ldc_i4 2\nldc_i4 0\nclr_rscale_i"})
    ExpectStops(std::string(code) + "\nldc_i4 0\nret 1\n", kAddressFault);
}

}  // namespace
}  // namespace velum_test
