// A program of the real bytecode machine, written with the test
// assembler: KiTransformScale with its factors inline, then
// KiTransformPoint on the program's arrays, gives the bits the native
// calls give.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ki/engine_modules.h"
#include "support/program_run.h"
#include "transform_test_support.h"

namespace velum_test {
namespace {

class TransformProgram : public TransformFixture {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    TransformFixture::InstallModules();
  }
};

// t = KiTransformCreate(); KiTransformScale(t, 2, 3, 0.5);
// KiTransformPoint(out, in, t); KiTransformDestroy(t); answers out[k]'s
// bits.
std::string ScaleThenPoint(int k) {
  return "prep_ncall\nncall 0\ndup\n"
         "prep_ncall\npushnarg_sp\npushnarg_d 2.0\npushnarg_d 3.0\npushnarg_d 0.5\nncall 1\npop\ndup\n"
         "prep_ncall\nlduniform 1\nldio_u4 2\npushnarg_sp\nlduniform 0\nldio_u4 2\npushnarg_sp\npushnarg_sp\n"
         "ncall 2\npop\nprep_ncall\npushnarg_sp\nncall 3\npop\nlduniform 1\nldio_u4 2\nldio_u4 " +
         std::to_string(k) + "\nret 1";
}

TEST_F(TransformProgram, ScaleThenPointMatchesTheNativeCalls) {
  const std::array<KtFloat, 3> in = {1.25f, -0.7f, 3.1f};
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiTransformScale(t, 2.0, 3.0, 0.5), 0u);
  std::array<KtFloat, 3> native{};
  ASSERT_EQ(KiTransformPoint(native.data(), in.data(), t), 0u);
  EXPECT_FLOAT_EQ(native[0], 2.5f);
  EXPECT_FLOAT_EQ(native[1], -2.1f);
  EXPECT_FLOAT_EQ(native[2], 1.55f);
  ASSERT_EQ(KiTransformDestroy(t), 0u);

  for (int k = 0; k < 3; ++k) {
    OwnedProgram p = OneFunctionProgram({"KiTransformCreate", "KiTransformScale", "KiTransformPoint", "KiTransformDestroy"},
                                        ScaleThenPoint(k), KI_TYPE_NAT32,
                                        {FloatArrayUniform("in", {in[0], in[1], in[2]}), FloatArrayUniform("out", {0, 0, 0})});
    ASSERT_TRUE(p);
    KtData result;
    ASSERT_EQ(RunProgram(p.get(), &result), 0u) << k;
    KtNat32 bits = 0;
    std::memcpy(&bits, &native[k], sizeof bits);
    EXPECT_EQ(result.value.n32, bits) << "element " << k;
  }
}

}  // namespace
}  // namespace velum_test
