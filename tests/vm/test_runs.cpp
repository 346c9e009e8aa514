// Runs: where the execute entry puts arguments of each width, how results
// are converted by return type, calls between functions, faults that stop
// a run (each with 0x40000022, one diagnostic 1370 naming the fault and the
// function, and the thread's machine ready for the next run), and nested
// runs through a native stub, whose halt or fault ends the enclosing runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ki/context.h"
#include "ki/shading.h"
#include "machine_fixture.h"
#include "system/kit/vm_guest.h"
#include "vm/machine/vm_private.h"

namespace velum_test {
namespace {

class RunTest : public MachineTest {
 protected:
  // The thread's machine is idle: no frame, both areas back at their base.
  void ExpectIdle() {
    auto *vm = static_cast<local_vm_vars *>(KiContext(KI_MODULE_VM));
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->frame, nullptr);
    EXPECT_EQ(vm->prepared, nullptr);
    EXPECT_EQ(vm->data_top, vm->data_base);
    EXPECT_EQ(vm->dyn_top, vm->dyn_base);
    EXPECT_EQ(vm->slot_top, 0u);
    EXPECT_EQ(vm->depth, 0u);
  }
};

KtData Cell(KtNat32 type, uint64_t bits) {
  KtData d{};
  d.type = type;
  std::memcpy(d.value.bytes, &bits, sizeof bits);
  return d;
}

// Codes 1, 4, 34 and 45 land as the double, the 32-bit value, the 16-bit
// value and the byte, whatever order the cells come in; a float takes 8.
TEST_F(RunTest, ArgumentsLandByWidthEightBytesFirst) {
  struct Probe {
    const char *name;
    const char *code;
    KtNat32 return_type;
  };
  const Probe probes[] = {
      {"double_at_0", "ldargs 0\nldi_d\nret 1", KI_TYPE_DOUBLE},
      {"int_at_8", "ldargs 8\nldi_i4\nret 1", KI_TYPE_INT32},
      {"nat16_at_12", "ldargs 12\nldi_u2\nret 1", KI_TYPE_NAT32},
      {"byte_at_14", "ldargs 14\nldi_u1\nret 1", KI_TYPE_NAT32},
      {"float_at_0", "ldargs 0\nldi_r8\nret 1", KI_TYPE_FLOAT},
  };
  AsmImage image;
  for (const Probe &p : probes) image.functions.push_back(Fn(p.name, p.code, p.return_type, 16));
  Program p = Load(image);
  ASSERT_TRUE(p);
  const std::vector<KtData> mixed = {Cell(KI_TYPE_NAT8, 0xAB), Cell(KI_TYPE_NAT16, 0xBEEF), Int(-5), Double(2.75)};
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "double_at_0", mixed, &r), 0u);
  EXPECT_EQ(r.value.f64, 2.75);
  ASSERT_EQ(Invoke(p.get(), "int_at_8", mixed, &r), 0u);
  EXPECT_EQ(r.value.i32, -5);
  ASSERT_EQ(Invoke(p.get(), "nat16_at_12", mixed, &r), 0u);
  EXPECT_EQ(r.value.n32, 0xBEEFu);
  ASSERT_EQ(Invoke(p.get(), "byte_at_14", mixed, &r), 0u);
  EXPECT_EQ(r.value.n32, 0xABu);

  KtData f{};
  f.type = KI_TYPE_FLOAT;
  f.value.f32 = 1.5f;
  ASSERT_EQ(Invoke(p.get(), "int_at_8", {Int(7), f}, &r), 0u);
  EXPECT_EQ(r.value.i32, 7) << "the float took 8 bytes";
  ASSERT_EQ(Invoke(p.get(), "float_at_0", {Int(7), f}, &r), 0u);
  EXPECT_EQ(r.value.f32, 1.5f);
  ExpectIdle();
}

TEST_F(RunTest, ResultsConvertByReturnType) {
  struct Row {
    KtNat32 return_type;
    const char *code;
    bool delivered;
  };
  const Row rows[] = {
      {KI_TYPE_INT32, "ldc_i4 -7\nret 1", true},   {KI_TYPE_NAT32, "ldc_i4 -7\nret 1", true},
      {KI_TYPE_FLOAT, "ldc_r8 0.5\nret 1", true},  {KI_TYPE_DOUBLE, "ldc_d 0.1\nret 1", true},
      {KI_TYPE_ENUM, "ldc_i4 -7\nret 1", false},   {KI_TYPE_STRING, "ldc_i4 -7\nret 1", false},
      {KI_TYPE_GENERIC_PTR, "ldc_i4 -7\nret 1", true}, {KI_TYPE_FUNC, "ldc_i4 -7\nret 1", true},
      {KI_TYPE_INT32, "ret 0", false},  // an empty operand stack leaves the cell
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.return_type);
    AsmImage image;
    image.functions = {Fn("f", row.code, row.return_type)};
    Program p = Load(image);
    ASSERT_TRUE(p);
    KtData r = Untouched();
    ASSERT_EQ(Invoke(p.get(), "f", {}, &r), 0u);
    if (!row.delivered) {
      EXPECT_TRUE(IsUntouched(r));
      continue;
    }
    EXPECT_EQ(r.type, row.return_type);
    switch (row.return_type) {
      case KI_TYPE_FLOAT: EXPECT_EQ(r.value.f32, 0.5f); break;
      case KI_TYPE_DOUBLE: EXPECT_EQ(r.value.f64, 0.1); break;
      case KI_TYPE_GENERIC_PTR: case KI_TYPE_FUNC:
        EXPECT_EQ(r.value.ptr, nullptr) << "a guest word is no host address";
        break;
      default: EXPECT_EQ(r.value.i32, -7);
    }
    EXPECT_EQ(Invoke(p.get(), "f", {}, nullptr), 0u) << "no result cell";
  }
}

TEST_F(RunTest, AFunctionCellRefusesTheInvocation) {
  AsmImage image;
  image.functions = {Fn("f", "ldc_i4 1\nret 1")};
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtData fn{};
  fn.type = KI_TYPE_FUNC;
  KtData r = Untouched();
  EXPECT_EQ(Invoke(p.get(), "f", {Int(1), fn}, &r), KI_STATUS_VM_BAD_CELL);
  EXPECT_TRUE(IsUntouched(r));
  ExpectIdle();
}

// A double and an integer pushed for a callee of block 16: the double at 0,
// the integer at 8; both come back through the callee's result.
TEST_F(RunTest, CallsPassArgumentsAndResults) {
  AsmImage image;
  image.functions = {
      Fn("caller",
         "preplocall 16 1\n"
         "pusharg_d 2.5\n"
         "pusharg_i4 40\n"
         "locall\n"
         "preplocall 16 2\n"
         "pusharg_r 0.25\n"
         "pusharg_i4 2\n"
         "locall\n"
         "add_i\n"
         "ret 1\n"),
      Fn("sum", "ldargs 0\nldi_d\ntoint_fd\nldargs 8\nldi_i4\nadd_i\nret 1", KI_TYPE_INT32, 16),
      Fn("second", "ldargs 8\nldi_i4\nret 1", KI_TYPE_INT32, 16),
  };
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "caller", {}, &r), 0u) << Fault();
  EXPECT_EQ(r.value.i32, 44);
  ExpectIdle();
}

struct FaultCase {
  const char *code;
  const char *fault;
  uint32_t record;  // the record the diagnostic names
  uint32_t stack_depth = 8;
};

const FaultCase kFaults[] = {
    {"ldc_i4 0\nldi_i4\nret 1", "access outside the program's memory", 1},
    {"ldc_u4 4026531840\nldi_i4\nret 1", "access outside the program's memory", 1},
    {"ldc_u4 3758096400\nldi_i4\nret 1", "access outside the program's memory", 1},  // a handle maps nothing
    {"ldstr 0\nldc_i4 7\nstind_i4\nret 1", "access outside the program's memory", 2},  // constants are read-only
    {"ldargs 100000\nret 1", "access outside the program's memory", 0},
    {"ldc_i4 1\nldc_i4 2\nret 1", "stack overflow", 1, 1},
    {"pop\nldc_i4 1\nret 1", "stack underflow", 0},
    {"ret 1", "stack underflow", 0},
    {"ldc_i4 1\njmp 2\nnop\npop\npop\nret 1", "stack underflow", 4},     // past a jump
    {"ldc_i4 1\nldc_i4 1\njmpf 3\nnop\npop\npop\nret 1", "stack underflow", 5},  // past a branch not taken
    {"preplocall 64 1\nlocall\npop\npop\nret 1", "stack underflow", 3},  // in the caller, after the return
    {"pusharg_i4 5\nldc_i4 1\nret 1", "no prepared frame", 0},
    {"locall\nldc_i4 1\nret 1", "no prepared frame", 0},
    {"ldc_i4 9\npreplocall_s\nlocall\nret 0", "no prepared frame", 2},  // an index past the functions prepares nothing
    {"preplocall 65536 0\nlocall\nret 0", "stack overflow", 0},        // recursion past the data stack
    {"preplocall 8 0\nlocall\nret 0", "stack overflow", 0, 4096},     // recursion past the operand slots
    {"localloc 2000000\nret 0", "stack overflow", 0},
    {"ldc_i4 1", "instruction the machine cannot run", 1},  // runs off the end
    // Calls and argument loads the loop takes as one record fault at the
    // record that faulted, and a jump into such a run starts where it lands.
    {"ldc_i4 1\npreplocall 600000 1\npusharg_si4\nlocall\nret 1", "stack overflow", 1},  // past the data stack
    {"preplocall 64 1\npusharg_si4\nlocall\nret 1", "stack underflow", 1},               // nothing to push
    {"ldc_i4 1\npreplocall 0 1\npusharg_si4\nlocall\nret 1", "stack overflow", 2},      // past the callee's block
    {"ldargs 0\nldi_i4\npreplocall 64 0\npusharg_si4\nlocall\nret 1", "stack overflow", 2},  // endless recursion
    {"preplocall 64 0\nlocall\nret 0", "stack overflow", 0},
    {"ldargs 0\nldi_i4\nret 1", "stack overflow", 0, 0},
    {"ldc_i4 1\njmp 2\npreplocall 64 1\npusharg_si4\nlocall\nret 1", "no prepared frame", 3},
};

TEST_F(RunTest, FaultsStopTheRunCleanly) {
  for (const FaultCase &c : kFaults) {
    SCOPED_TRACE(c.code);
    AsmImage image;
    image.functions = {Fn("faulty", c.code, KI_TYPE_INT32, 64, c.stack_depth), Fn("fine", "ldc_i4 3\nret 1")};
    image.constants = {"konst"};
    Program p = Load(image);
    ASSERT_TRUE(p);
    DiagnosticRecorder::Seen().clear();
    KtData r = Untouched();
    EXPECT_EQ(Invoke(p.get(), "faulty", {Int(1)}, &r), KI_STATUS_VM_FAILED);
    EXPECT_TRUE(IsUntouched(r));
    EXPECT_EQ(Fault(), c.fault);
    const auto stops = recorder_->With(kRunStopped);
    if (stops.size() == 1) {
      EXPECT_EQ(stops[0].Text(2), "faulty");
      EXPECT_EQ(stops[0].cells[1].value.i32, 0);  // function index
      EXPECT_EQ(stops[0].Nat(3), c.record);
      std::vector<std::string> lines;  // and names that record's instruction
      for (std::string rest = c.code; !rest.empty();) {
        const size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
      }
      EXPECT_EQ(stops[0].Text(4), c.record < lines.size() ? "kv_vm_" + lines[c.record].substr(0, lines[c.record].find(' '))
                                                          : std::string("(end of function)"));
    }
    ExpectIdle();
    ASSERT_EQ(Invoke(p.get(), "fine", {}, &r), 0u) << "the machine runs again";
    EXPECT_EQ(r.value.i32, 3);
  }
}

// Calls and returns through frames the thread recycles: fib by its own
// recursion answers the closed-form numbers, before and after a run that
// overflowed the operand slots left every frame to the cache.
TEST_F(RunTest, RecursionReturnsThroughRecycledFrames) {
  AsmImage image;
  image.functions = {
      Fn("deep", "preplocall 8 0\nlocall\nret 0", KI_TYPE_INT32, 64, 4096),
      Fn("fib", "ldargs 0\nldi_i4\nldc_i4 2\njmpls 14\npop\ndup\nsub_i4_1\npreplocall 64 1\npusharg_si4\nlocall\n"
                "swap\nsub_i4 2\npreplocall 64 1\npusharg_si4\nlocall\nadd_i\nret 1\npop\nret 1\n")};
  Program p = Load(image);
  ASSERT_TRUE(p);
  const std::pair<int, int> kFib[] = {{0, 0}, {1, 1}, {2, 1}, {10, 55}, {20, 6765}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto &[n, f] : kFib) {
      KtData r = Untouched();
      ASSERT_EQ(Invoke(p.get(), "fib", {Int(n)}, &r), 0u) << n;
      EXPECT_EQ(r.value.i32, f) << n;
      ExpectIdle();
    }
    DiagnosticRecorder::Seen().clear();
    KtData r = Untouched();
    EXPECT_EQ(Invoke(p.get(), "deep", {}, &r), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), "stack overflow");
    ExpectIdle();
  }
}

// The thread's shading globals: bytecode reaches the pointer globals
// through their guest words, writes through them into host memory, and a
// word it points elsewhere moves the host pointer once the run ends.
TEST_F(RunTest, ShadingGlobalsAreExportedWithTheirPointerWords) {
  AsmImage image;
  image.functions = {
      Fn("read_p", "ldshadglob 6\nldi_ptr\nldio_r8 1\nret 1", KI_TYPE_FLOAT),          // P[1]
      Fn("write_ci", "ldshadglob 0\nldi_ptr\nldc_r8 0.75\nstind_r8\nret 0"),           // Ci[0] = 0.75
      Fn("p_is_n", "ldshadglob 6\nldshadglob 9\nldi_ptr\nstind_p\nret 0"),             // P = N
      Fn("p_is_wild", "ldshadglob 6\nldc_u4 4026531840\nstind_p\nret 0"),
  };
  Program p = Load(image);
  ASSERT_TRUE(p);
  auto *g = static_cast<KtShaderGlobals *>(std::calloc(1, sizeof(KtShaderGlobals)));
  ASSERT_NE(g, nullptr);
  float ci[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  g->P_storage[1] = 2.5f;
  g->P = g->P_storage;
  g->Ci = ci;
  g->N = n;
  KtByteCodeVariable *sg = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniformByID(p.get(), KI_VM_UNIFORM_SHADER_GLOBALS, &sg), 0u);
  KtData value{};
  value.type = KI_TYPE_GENERIC_PTR;
  value.value.ptr = g;
  ASSERT_EQ(KvByteCodeVariableSetValue(sg, &value), 0u);

  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "read_p", {}, &r), 0u) << Fault();
  EXPECT_EQ(r.value.f32, 2.5f);
  ASSERT_EQ(Invoke(p.get(), "write_ci", {}, &r), 0u) << Fault();
  EXPECT_EQ(ci[0], 0.75f);
  EXPECT_EQ(g->Ci_word, 0u) << "the words hold addresses only during a run";
  EXPECT_EQ(g->P_word, 0u);
  ASSERT_EQ(Invoke(p.get(), "p_is_n", {}, &r), 0u) << Fault();
  EXPECT_EQ(g->P, n);
  ASSERT_EQ(Invoke(p.get(), "p_is_wild", {}, &r), 0u) << Fault();
  EXPECT_EQ(g->P, n) << "a word that maps nothing leaves the host pointer";
  value.value.ptr = nullptr;
  value.type = KI_TYPE_NULL;
  ASSERT_EQ(KvByteCodeVariableSetValue(sg, &value), 0u);
  std::free(g);
}

// ---- nested runs through a native stub ----

thread_local KtByteCodeProgram *t_program = nullptr;
thread_local KtStatus t_nested_status = 0xFFFFFFFFu;
thread_local int t_marks = 0;

void Nest(_data *, unsigned, _KtVMReturnValue *result) {
  KtData r{};
  t_nested_status = KvByteCodeProgramInvoke(t_program, "inner", nullptr, 0, &r);
  result->flag = KV_VM_RESULT_VALUE;
  result->value.i32 = r.value.i32;
}
void Mark(_data *, unsigned, _KtVMReturnValue *result) {
  ++t_marks;
  result->flag = KV_VM_RESULT_NONE;
}

class NestedRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_nest", &Nest), 0u);
    ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_mark", &Mark), 0u);
    t_marks = 0;
    t_nested_status = 0xFFFFFFFFu;
  }
  Program WithInner(const char *inner) {
    AsmImage image;
    image.imports = {"velum_test_nest", "velum_test_mark"};
    image.functions = {Fn("outer",
                          "ldc_i4 100\n"
                          "prep_ncall\n"
                          "ncall 0\n"
                          "add_i\n"
                          "prep_ncall\n"
                          "ncall 1\n"
                          "ret 1\n"),
                       Fn("inner", inner)};
    Program p = Load(image);
    t_program = p.get();
    return p;
  }
};

TEST_F(NestedRunTest, TheStubGetsTheNestedResultAndTheOuterRunGoesOn) {
  Program p = WithInner("ldc_i4 41\nret 1");
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "outer", {}, &r), 0u);
  EXPECT_EQ(t_nested_status, 0u);
  EXPECT_EQ(r.value.i32, 141);
  EXPECT_EQ(t_marks, 1);
  ExpectIdle();
}

TEST_F(NestedRunTest, AHaltInTheNestedRunEndsTheEnclosingRun) {
  Program p = WithInner("halt\nldc_i4 1\nret 1");
  ASSERT_TRUE(p);
  KtData r = Untouched();
  EXPECT_EQ(Invoke(p.get(), "outer", {}, &r), 0u) << "a halt is no failure";
  EXPECT_EQ(t_nested_status, 0u);
  EXPECT_TRUE(IsUntouched(r)) << "a halted run has no result";
  EXPECT_EQ(t_marks, 0) << "the outer function stopped at its native call";
  ExpectIdle();
  t_nested_status = 0xFFFFFFFFu;
  ASSERT_EQ(Invoke(p.get(), "inner", {}, &r), 0u) << "the machine runs again";
}

TEST_F(NestedRunTest, AFaultInTheNestedRunFailsTheEnclosingRun) {
  Program p = WithInner("ldc_i4 0\nldi_i4\nret 1");
  ASSERT_TRUE(p);
  KtData r = Untouched();
  EXPECT_EQ(Invoke(p.get(), "outer", {}, &r), KI_STATUS_VM_FAILED);
  EXPECT_EQ(t_nested_status, KI_STATUS_VM_FAILED);
  EXPECT_TRUE(IsUntouched(r));
  EXPECT_EQ(t_marks, 0);
  EXPECT_EQ(Fault(), "access outside the program's memory") << "one report, from the nested run";
  ExpectIdle();
}

}  // namespace
}  // namespace velum_test
