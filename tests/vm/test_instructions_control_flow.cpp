// Control flow: markers, jumps, truth and compare-and-jumps with their
// tolerances, loop counters, switch and halt, as small assembled programs.
#include <cmath>
#include <limits>
#include <vector>

#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using ControlFlowTest = InstructionTest;

// 1 when `jump` (at record `at`) goes to the taken arm, 0 when it falls
// through; the code before it pushes its operands.
std::string Branch(const std::string &operands, const std::string &jump) {
  return operands + jump + " 3\nldc_i4 0\njmp 2\nldc_i4 1\nret 1\n";
}

TEST_F(ControlFlowTest, TruthJumps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string operand;
    const char *jump;
    int taken;
  } cases[] = {
      // the real 1e-5 is true, as the single nearest to it is the threshold
      {PushReal(1e-5f), "jmptr_r8", 1},
      {PushReal(-1e-5f), "jmptr_r8", 1},
      {PushReal(nan), "jmptr_r8", 1},
      {PushReal(9.9e-6f), "jmptr_r8", 0},
      {PushReal(9.9e-6f), "jmpf_r8", 1},
      {PushReal(0.0f), "jmpf_r8", 1},
      {PushReal(1e-5f), "jmpf_r8", 0},
      {PushReal(-1e-5f), "jmpf_r8", 0},
      {PushReal(nan), "jmpf_r8", 0},
      {PushDouble(1e-6), "jmptr_d", 1},
      {PushDouble(-1e-6), "jmptr_d", 1},
      {PushDouble(5e-7), "jmptr_d", 0},
      {PushDouble(std::nan("")), "jmpf_d", 0},
      {"ldc_i4 0\n", "jmptr", 0},
      {"ldc_i4 -1\n", "jmptr", 1},
      {"ldc_i4 0\n", "jmpf_p", 1},
      {"ldc_u4 0x10000\n", "jmptr_f", 1},
      // a double's high word alone does not make the integer truth
      {"ldc_d 2\n", "jmptr", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(Branch(c.operand, c.jump)), c.taken) << c.jump << "\n" << c.operand;
}

TEST_F(ControlFlowTest, CompareAndJumpKeepsBothOperands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string a, b;
    const char *jump;
    int taken;
  } cases[] = {
      {PushReal(1.0f), PushReal(1.000001f), "jmpeq_r8", 1},    // below 3e-5
      {PushReal(1000.0f), PushReal(1000.01f), "jmpeq_r8", 1},  // 0.01 below 0.02001
      {PushReal(0.0f), PushReal(2e-5f), "jmpeq_r8", 0},        // not below 1.00002e-5
      {PushReal(0.0f), PushReal(2e-5f), "jmpneq_r8", 1},
      {PushReal(nan), PushReal(nan), "jmpeq_r8", 0},
      {PushReal(nan), PushReal(nan), "jmpneq_r8", 1},
      {PushReal(nan), PushReal(1.0f), "jmpge_r8", 0},
      {PushReal(1.000001f), PushReal(1.0f), "jmpgt_r8", 1},  // ordered relations are exact
      {PushDouble(1.0), PushDouble(1.0000005), "jmpeq_d", 1},
      {PushDouble(0.0), PushDouble(2e-6), "jmpeq_d", 0},
      {PushDouble(std::nan("")), PushDouble(1.0), "jmple_d", 0},
      {PushDouble(-2.0), PushDouble(1.0), "jmpls_d", 1},
      {"ldc_i4 -1\n", "ldc_i4 1\n", "jmpge", 0},
      {"ldc_i4 -1\n", "ldc_i4 1\n", "jmpgeu", 1},  // a read as 4294967295
      {"ldc_i4 -1\n", "ldc_i4 1\n", "jmpgt_p", 1},
      {"ldc_i4 -1\n", "ldc_i4 1\n", "jmplsu", 0},
      {"ldc_i4 -1\n", "ldc_i4 1\n", "jmpls", 1},
      {"ldc_i4 5\n", "ldc_i4 5\n", "jmple", 1},
      {"ldc_i4 5\n", "ldc_i4 5\n", "jmpneq_f", 0},
      {"ldc_i4 5\n", "ldc_i4 5\n", "jmpeq_p", 1},
  };
  // After the arms join, both operands must still lie under the result:
  // two swaps and pops reach it, and would underflow if either were gone.
  for (const Case &c : cases) {
    const std::string code = c.a + c.b + c.jump + " 3\nldc_i4 0\njmp 2\nldc_i4 1\nswap\npop\nswap\npop\nret 1\n";
    EXPECT_EQ(RunInt(code), c.taken) << c.jump << "\n" << code;
  }
}

TEST_F(ControlFlowTest, JumpsAndMarkers) {
  // jmp 1 is a no-op; markers and debug records only move on; jmp_im is absolute.
  EXPECT_EQ(RunInt("ldc_i4 7\njmp 1\nnop\nbreak\ndebug 5 1 2 3\nret 1\n"), 7);
  EXPECT_EQ(RunInt("jmp_im 3\nldc_i4 1\nret 1\nldc_i4 2\nret 1\n"), 2);
  EXPECT_EQ(RunInt("ldc_i4 4\n#5 3\nldc_i4 1\nret 1\nldc_i4 9\nret 1\n"), 9);  // the w32 form of jmp
  // A backward jump: counts 3 down to 0 with dec_i4 and jmptr -2.
  EXPECT_EQ(RunInt("ldc_i4 3\ndec_i4\ndup\njmptr -2\nldc_i4 11\nret 1\n"), 11);
}

TEST_F(ControlFlowTest, LoopCounters) {
  // loop on 5: four fall-throughs, then the jump; the body counts them.
  EXPECT_EQ(RunInt("ldc_i4 0\nldcnt 5\nloop 3\ninc_i4\njmp -2\nret 1\n"), 4);
  // loop on 1: to 0 and out at once
  EXPECT_EQ(RunInt("ldc_i4 100\nldcnt 1\nloop 3\ninc_i4\njmp -2\nstcnts\nadd_i\nret 1\n"), 100);
  // loopi_v1 with limit 3 from 1: one fall-through (2), then out (3).
  EXPECT_EQ(RunInt("ldc_i4 0\n#88 1\nloopi_v1 3 3\ninc_i4\njmp -2\n#243 100\n#97\nadd_i\nret 1\n"), 1 + 100 + 3);
  // loop_v2 steps by its u16; ldcnts takes the top's word and leaves it.
  EXPECT_EQ(RunInt("ldc_i4 10\n#92\nloop_v2 4 3\nadd_i4_1\njmp -2\n#98\nadd_i\nret 1\n"), 12 - 2);
  // the three counters are apart
  EXPECT_EQ(RunInt("ldcnt 1\n#88 20\n#89 300\nstcnts\n#97\nadd_i\n#98\nadd_i\nret 1\n"), 321);
}

// Off until frame creation starts the three counters at 0: today a callee
// sees what the frame record held before.
TEST_F(ControlFlowTest, LoopCountersOfANewFrameAreZero) {
  AsmImage image;
  AsmFunction main, callee;
  main.name = "main";
  main.code = "ldcnt 9\npreplocall 64 1\nlocall\nstcnts\nadd_i\nret 1\n";  // the caller's counter survives the call
  callee.name = "callee";
  callee.code = "stcnts\n#97\nadd_i\n#98\nadd_i\nret 1\n";
  image.functions = {main, callee};
  const VmRun r = RunImage(image);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.result.value.i32, 9);
}

TEST_F(ControlFlowTest, SwitchSearchesCasesInOrder) {
  // Table [10, 7, 20, 8, 30] at record 1: the default and the two cases land
  // on records 11, 21 and 31, each of which pushes its displacement and adds
  // the selector, which must still be on the stack.
  auto program = [](int selector) {
    std::vector<std::string> records(40, "nop");
    records[0] = "ldc_i4 " + std::to_string(selector);
    records[1] = "switch 5 10 7 20 8 30";
    for (int d : {10, 20, 30}) {
      records[1 + d] = "ldc_i4 " + std::to_string(d);
      records[2 + d] = "add_i";
      records[3 + d] = "ret 1";
    }
    std::string code;
    for (const std::string &r : records) code += r + "\n";
    return code;
  };
  EXPECT_EQ(RunInt(program(8)), 30 + 8);
  EXPECT_EQ(RunInt(program(9)), 10 + 9);
  EXPECT_EQ(RunInt(program(7)), 20 + 7);
  // A repeated case value: the first one wins.
  EXPECT_EQ(RunInt("ldc_i4 4\nswitch 5 1 4 2 4 3\nret 1\nldc_i4 -1\nret 1\nldc_i4 -2\nret 1\n"), -1);
}

TEST_F(ControlFlowTest, HaltInANestedFunctionStopsTheWholeRun) {
  AsmImage image;
  AsmFunction main, callee;
  main.name = "main";
  main.code = "ldc_i4 5\npreplocall 64 1\nlocall\nldc_i4 6\nret 1\n";
  callee.name = "callee";
  callee.code = "ldc_i4 1\nhalt\nret 1\n";
  image.functions = {main, callee};
  const VmRun r = RunImage(image);
  EXPECT_FALSE(KI_FAILED(r.status));
  EXPECT_NE(r.result.value.i32, 6);  // main never went on after the call
  // The thread's machine is whole again: a run after it works.
  EXPECT_EQ(RunInt("ldc_i4 3\nret 1\n"), 3);
}

TEST_F(ControlFlowTest, StackFaultsStopTheRun) {
  ExpectStops("jmptr 1\nret 0\n", kUnderflow);            // a truth jump on an empty stack
  ExpectStops("ldc_i4 1\njmpeq 1\nret 0\n", kUnderflow);  // a compare-and-jump with one slot
  ExpectStops("switch 1 1\nret 0\n", kUnderflow);         // no selector
  ExpectStops("ldc_i4 1\nldc_i4 2\nldc_i4 3\nret 1\n", kOverflow, 2);
}

}  // namespace
}  // namespace velum_test
