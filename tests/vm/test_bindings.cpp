// Engine functions called from assembled programs through the machine's
// native calls, against the same functions called natively: the cells the
// push instructions fill reach each parameter by its type, and a call the
// binding refuses stops the run with the machine's failure.
#include <cstring>
#include <string>
#include <vector>

#include "ki/data.h"
#include "ki/matrix.h"
#include "ki/module.h"
#include "ki/random.h"
#include "machine_fixture.h"
#include "system/kit/cells.h"
#include "system/kit/vm_guest.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

using velum_test::kBindingRefused;

class BindingRunTest : public MachineTest {
 protected:
  // A program of one function `f` importing `imports`.
  Program One(std::vector<std::string> imports, const char *code, uint32_t type,
              std::vector<AsmUniform> uniforms = {}, std::vector<std::string> constants = {}) {
    AsmImage image;
    image.imports = std::move(imports);
    image.functions = {Fn("f", code, type)};
    image.uniforms = std::move(uniforms);
    image.constants = std::move(constants);
    return Load(image);
  }
  KtData Run(KtByteCodeProgram *p, KtStatus expected = 0) {
    DiagnosticRecorder::Seen().clear();
    KtData r = Untouched();
    EXPECT_EQ(Invoke(p, "f", {}, &r), expected) << Fault();
    return r;
  }
};

TEST_F(BindingRunTest, NumbersPointersAndCellsReachTheFunctionsAsNativeCallsDo) {
  Program random = One({"KiRandomFloat"}, "prep_ncall\nncall 0\nret 1", KI_TYPE_FLOAT);
  ASSERT_TRUE(random);
  ASSERT_EQ(KiRandomInitialise(5), 0u);
  const KtData drawn = Run(random.get());
  ASSERT_EQ(KiRandomInitialise(5), 0u);
  EXPECT_EQ(drawn.value.f32, KiRandomFloat());

  Program power = One({"KiIntPower"}, "prep_ncall\npushnarg_d 1.5\npushnarg_u4 3\nncall 0\nret 1", KI_TYPE_DOUBLE);
  ASSERT_TRUE(power);
  EXPECT_EQ(Run(power.get()).value.f64, KiIntPower(1.5, 3));

  // a matrix the program holds as a uniform array: its elements' address
  // is the cell's second value word
  const KtMatrix m = {2, 1, 0, 0.5, 1, 3, 1, 0, 0, 1, 4, 1, 0.25, 0, 1, 5};
  AsmUniform matrix{"m", KI_TYPE_DOUBLE_ARRAY, {}};
  PutU32(matrix.value, 16);
  for (double d : m) PutF64(matrix.value, d);
  Program determinant = One({"KiMatrixDeterminant"},
                            "prep_ncall\nlduniform 0\nldc_i4 8\nadd_i\nldi_i4\npushnarg_sp\nncall 0\nret 1",
                            KI_TYPE_DOUBLE, {matrix});
  ASSERT_TRUE(determinant);
  EXPECT_EQ(Run(determinant.get()).value.f64, KiMatrixDeterminant(m));

  Program find = One({"KiModuleFindIdByName"}, "prep_ncall\nldstr 0\npushnarg_sp\nncall 0\nret 1", KI_TYPE_NAT32,
                     {}, {"kisystem"});
  ASSERT_TRUE(find);
  EXPECT_EQ(Run(find.get()).value.n32, KiModuleFindIdByName("kisystem"));

  // a cell of the program's, coerced in place
  AsmUniform seven{"seven", KI_TYPE_INT32, {}};
  PutU32(seven.value, 7);
  Program coerce = One({"KiDataCoerce"}, "prep_ncall\nlduniform 0\npushnarg_sp\npushnarg_u4 3\nncall 0\nret 1",
                       KI_TYPE_NAT32, {seven});
  ASSERT_TRUE(coerce);
  KtData native = kv_cell_int32(7);
  EXPECT_EQ(Run(coerce.get()).value.n32, KiDataCoerce(&native, KI_TYPE_FLOAT));
  KtByteCodeVariable *variable = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniform(coerce.get(), "seven", &variable), 0u);
  KtData after{};
  ASSERT_EQ(KvByteCodeVariableGetValue(variable, &after), 0u);
  EXPECT_EQ(after.type, native.type);
  EXPECT_EQ(after.value.f32, native.value.f32);
}

TEST_F(BindingRunTest, RefusedUnfitAndForgedCallsStopTheRun) {
  struct Case {
    const char *import;
    const char *code;
    KtNat32 fault;
  };
  const Case cases[] = {
      {"KiSystemTerminate", "prep_ncall\nncall 0\nret 1", KV_GUEST_FAULT_REFUSED},
      {"KiIntPower", "prep_ncall\npushnarg_d 1.5\nncall 0\nret 1", KV_GUEST_FAULT_ARGUMENTS},
      {"KiIntPower", "prep_ncall\npushnarg_r 1.5\npushnarg_u4 3\nncall 0\nret 1", KV_GUEST_FAULT_ARGUMENTS},
      {"KiFreeListDestroy", "prep_ncall\npushnarg_u4 305419896\nncall 0\nret 1", KV_GUEST_FAULT_HANDLE},
      {"KiMatrixDeterminant", "prep_ncall\npushnarg_u4 16\nncall 0\nret 1", KV_GUEST_FAULT_ACCESS},
  };
  for (const Case &c : cases) {
    Program p = One({c.import}, c.code, KI_TYPE_NAT32);
    ASSERT_TRUE(p) << c.import;
    const KtData r = Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_TRUE(IsUntouched(r)) << c.import;
    const auto refused = recorder_->With(kBindingRefused);
    ASSERT_EQ(refused.size(), 1u) << c.import;
    EXPECT_EQ(refused[0].Nat(0), c.fault) << c.import;
    EXPECT_EQ(refused[0].Text(1), c.import);
  }
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_SYSTEM, 0), 0u);
}

TEST_F(BindingRunTest, AnObjectFreedThroughABindingIsGoneForTheProgram) {
  // Each program makes an object, keeps its handle, frees it and then uses
  // the handle again: the second use finds nothing and stops the run
  // before the host sees a freed pointer (a double free under ASan else).
  struct Case {
    std::vector<std::string> imports;
    const char *code;
    const char *used;  // the import that meets the dead handle
  };
  const Case cases[] = {
      {{"KiAllocate", "KiDeallocate"},
       "prep_ncall\npushnarg_u4 16\nncall 0\ndup\nprep_ncall\npushnarg_sp\nncall 1\n"
       "prep_ncall\npushnarg_sp\nncall 1\nldc_i4 0\nret 1",
       "KiDeallocate"},
      {{"KiCollectionCreate", "KiCollectionDestroy", "KiCollectionGetCount"},
       "prep_ncall\nldstr 0\npushnarg_sp\nncall 0\ndup\nprep_ncall\npushnarg_sp\npushnarg_u4 0\nncall 1\npop\n"
       "prep_ncall\npushnarg_sp\npushnarg_u4 0\npushnarg_u4 0\nncall 2\nret 1",
       "KiCollectionGetCount"},
  };
  for (const Case &c : cases) {
    Program p = One(c.imports, c.code, KI_TYPE_INT32, {}, {"kept"});
    ASSERT_TRUE(p) << c.used;
    const KtData r = Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_TRUE(IsUntouched(r)) << c.used;
    const auto refused = recorder_->With(kBindingRefused);
    ASSERT_EQ(refused.size(), 1u) << c.used;
    EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_HANDLE)) << c.used;
    EXPECT_EQ(refused[0].Text(1), c.used);
  }
}

}  // namespace
}  // namespace velum_test
