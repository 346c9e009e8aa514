// C++ only.
/*
** What the instruction tests share, on the machine's own test fixture: runs
** of one small assembled function (lines of the test assembler) whose top
** slot comes back through its return type, and runs that must stop with a
** named fault. A case
** table row is the code and what it must leave; the oracles are computed
** by the test itself with the compiler's own arithmetic (these tests are
** built with -ffp-contract=off, so no product is fused into a sum).
*/
#ifndef VELUM_TEST_VM_INSTRUCTIONS_FIXTURE_H
#define VELUM_TEST_VM_INSTRUCTIONS_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/types.h"
#include "ki/vm.h"
#include "vm/machine_fixture.h"

namespace velum_test {

struct VmRun {
  KtStatus status = 0;
  KtData result{};
};

// Fault names of the machine's diagnostic 1370.
constexpr const char *kAddressFault = "access outside the program's memory";
constexpr const char *kUnderflow = "stack underflow";
constexpr const char *kOverflow = "stack overflow";
constexpr const char *kArithmeticFault = "arithmetic fault";

class InstructionTest : public MachineTest {
 public:  // for the table helpers of the test files
  // Runs function 0 of `image`; more functions may follow it.
  VmRun RunImage(const AsmImage &image) {
    VmRun run;
    Program program = Load(image);
    if (!program) return run;
    DiagnosticRecorder::Seen().clear();
    run.status = KvByteCodeProgramInvokeFunctionByID(program.get(), 0, nullptr, 0, &run.result);
    return run;
  }
  VmRun Run(const std::string &code, uint32_t return_type = KI_TYPE_INT32, uint32_t stack_depth = 16) {
    AsmImage image;
    image.functions.push_back(Fn("f", code, return_type, 64, stack_depth));
    return RunImage(image);
  }

  KtInt32 RunInt(const std::string &code) {
    const VmRun r = Run(code, KI_TYPE_INT32);
    EXPECT_EQ(r.status, 0u) << code;
    return r.result.value.i32;
  }
  uint32_t RunRealBits(const std::string &code) {
    const VmRun r = Run(code, KI_TYPE_FLOAT);
    EXPECT_EQ(r.status, 0u) << code;
    return r.result.value.n32;
  }
  uint64_t RunDoubleBits(const std::string &code) {
    const VmRun r = Run(code, KI_TYPE_DOUBLE);
    EXPECT_EQ(r.status, 0u) << code;
    uint64_t bits;
    std::memcpy(&bits, &r.result.value.f64, sizeof bits);
    return bits;
  }
  // The run must stop with the machine's failure and one diagnostic naming
  // `fault`, not crash or finish.
  void ExpectStops(const std::string &code, const char *fault, uint32_t stack_depth = 16) {
    EXPECT_EQ(Run(code, KI_TYPE_INT32, stack_depth).status, KI_STATUS_VM_FAILED) << code;
    EXPECT_EQ(Fault(), fault) << code;
  }
};

inline uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
// Pushes of exact values: a real by its bits, a double by 17 digits (NaN: 0/0).
inline std::string PushReal(float x) { return "ldc_u4 " + std::to_string(Bits(x)) + "\n"; }
inline std::string PushDouble(double x) {
  if (x != x) return "ldc_d 0\nldc_d 0\ndiv_d\n";
  if (x - x != 0) return x > 0 ? "ldc_d 1\nldc_d 0\ndiv_d\n" : "ldc_d -1\nldc_d 0\ndiv_d\n";
  char text[40];
  std::snprintf(text, sizeof text, "ldc_d %.17g\n", x);
  return text;
}

}  // namespace velum_test

#endif
