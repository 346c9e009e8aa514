// C++ only.
/*
** What the instruction tests share: the engine with the bytecode machine
** installed, and runs of one small assembled function (lines of the test
** assembler) whose top slot comes back through its return type. A case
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
#include "support/bytecode_assembler.h"
#include "support/engine_fixture.h"

namespace velum_test {

struct VmRun {
  KtStatus status = 0;
  KtData result{};
};

class InstructionTest : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u); }

 public:  // for the table helpers of the test files
  // Runs function 0 of `image` after setting its code; more functions may follow it.
  VmRun RunImage(AsmImage image) {
    VmRun run;
    const std::vector<uint8_t> bytes = Assemble(image);
    KtByteCodeProgram *program = nullptr;
    run.status = KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program);
    if (KI_FAILED(run.status) || !program) {
      ADD_FAILURE() << "the image was refused";
      return run;
    }
    run.status = KvByteCodeProgramInvokeFunctionByID(program, 0, nullptr, 0, &run.result);
    EXPECT_EQ(KvByteCodeProgramDestroy(program), 0u);
    return run;
  }
  VmRun Run(const std::string &code, uint32_t return_type = KI_TYPE_INT32, uint32_t stack_depth = 16) {
    AsmImage image;
    AsmFunction f;
    f.name = "f";
    f.return_type = return_type;
    f.stack_depth = stack_depth;
    f.code = code;
    image.functions.push_back(f);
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
  // The run must stop with the machine's failure, not crash or finish.
  void ExpectStops(const std::string &code) { EXPECT_EQ(Run(code).status, KI_STATUS_VM_FAILED) << code; }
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
