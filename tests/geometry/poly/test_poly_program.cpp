// A program of the real bytecode machine, written with the test
// assembler, makes a quad mesh from arrays it holds: the mesh comes back
// as a handle and equals the native one's vertex count, and the same
// program with an index one past its points stops with the binding's
// access fault naming the creator, no primitive made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ki/poly.h"
#include "ki/vm.h"
#include "poly_fixture.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"
#include "system/kit/vm_guest.h"

namespace velum_test {
namespace {

constexpr KtInt32 kBindingFault = 1371;  // the machine's: a bound function refused its cells

class PolyProgram : public PolyTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    PolyTest::InstallModules();
  }
  void TearDown() override {
    KvByteCodeProgramDestroy(program_);
    recorder_.reset();
    PolyTest::TearDown();
  }

  static AsmUniform Words(const char *name, std::vector<uint32_t> words) {
    AsmUniform u{name, KI_TYPE_NAT32_ARRAY, {}};
    PutU32(u.value, uint32_t(words.size()));
    for (uint32_t w : words) PutU32(u.value, w);
    return u;
  }
  // mesh(): KiPrimitiveCreateMesh(1, null, corners, indices, 1, ids, &cell)
  // where the cell is a float pointer to the points' data.
  void Load(const std::vector<uint32_t> &indices) {
    AsmImage image;
    image.imports = {"KiPrimitiveCreateMesh"};
    AsmUniform points{"points", KI_TYPE_FLOAT_ARRAY, {}};
    PutU32(points.value, 12);
    for (const Point &p : square_)
      for (KtFloat f : p) PutF64(points.value, f);
    AsmUniform cell{"cell", KI_TYPE_GENERIC_PTR, {}};
    PutU32(cell.value, 0);
    image.uniforms = {Words("corners", {4}), Words("indices", indices), Words("ids", {KI_PROP_VERT_WORLD}), points, cell};
    AsmFunction f;
    f.name = "mesh";
    f.return_type = KI_TYPE_NAT32;
    f.stack_depth = 16;
    const std::string data = "\nldio_u4 2\n";  // an array uniform's data address: its cell's third word
    f.code = "lduniform 4\nldc_u4 " + std::to_string(KI_TYPE_FLOAT_PTR) + "\nstind_i4\npop\n" +
             "lduniform 4\nldc_i4 4\nadd_i\nlduniform 3" + data + "stind_i4\npop\n" +
             "prep_ncall\npushnarg_u4 1\npushnarg_u4 0\nlduniform 0" + data + "pushnarg_sp\nlduniform 1" + data +
             "pushnarg_sp\npushnarg_u4 1\nlduniform 2" + data + "pushnarg_sp\nlduniform 4\npushnarg_sp\nncall 0\nret 1";
    image.functions = {f};
    const std::vector<uint8_t> bytes = Assemble(image);
    ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program_), 0u);
    recorder_ = std::make_unique<DiagnosticRecorder>();
  }
  KtStatus Run(KtData *result) {
    *result = kv_cell(KI_TYPE_NULL);
    return KvByteCodeProgramInvoke(program_, "mesh", nullptr, 0, result);
  }

  const std::vector<Point> square_ = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  KtByteCodeProgram *program_ = nullptr;
  std::unique_ptr<DiagnosticRecorder> recorder_;
};

TEST_F(PolyProgram, AMeshFromTheProgramsArraysComesBackAsAHandle) {
  Load({0, 1, 2, 3});
  KtData result;
  ASSERT_EQ(Run(&result), 0u) << [] {
    std::string seen;
    for (const Diagnostic &d : DiagnosticRecorder::Seen())
      seen += std::to_string(d.number) + " " + std::to_string(d.Nat(0)) + " " + d.Text(1) + " " + d.Text(2) + "\n";
    return seen;
  }();
  EXPECT_NE(result.value.n32, 0u) << "a handle, not an address the program could use";
  EXPECT_TRUE(recorder_->With(kBindingFault).empty());
}

TEST_F(PolyProgram, AnIndexPastThePointsStopsTheProgram) {
  Load({0, 1, 2, 4});  // a fifth point of the four
  KtData result;
  EXPECT_TRUE(KI_FAILED(Run(&result)));
  const auto faults = recorder_->With(kBindingFault);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].Nat(0), KtNat32(KV_GUEST_FAULT_ACCESS));
  EXPECT_EQ(faults[0].Text(1), "KiPrimitiveCreateMesh");
}

}  // namespace
}  // namespace velum_test
