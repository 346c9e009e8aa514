// Programs of the real bytecode machine, written with the test assembler,
// that hand the patch creators and the trimming call their arrays as the
// program's own array cells: a bicubic patch evaluated by the program gives
// the bits of the native patch, a B-spline patch trimmed by two B-spline
// edges answers 0, and the same trimming with a per-edge array one short is
// refused with KI_STATUS_ERROR_BAD_ARGUMENT while the run goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/surfaces.h"
#include "ki/vm.h"
#include "patches_fixture.h"
#include "support/program_run.h"

namespace velum_test {
namespace patch_program {

class PatchProgram : public PatchesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    PatchesTest::InstallModules();
  }
};

AsmUniform DoubleArray(const char *name, const std::vector<double> &values) {
  AsmUniform u{name, KI_TYPE_DOUBLE_ARRAY, {}};
  PutU32(u.value, uint32_t(values.size()));
  for (double d : values) PutF64(u.value, d);
  return u;
}
AsmUniform IntArray(const char *name, const std::vector<KtInt32> &values) {
  AsmUniform u{name, KI_TYPE_INT32_ARRAY, {}};
  PutU32(u.value, uint32_t(values.size()));
  for (KtInt32 v : values) PutU32(u.value, uint32_t(v));
  return u;
}

std::vector<double> Wave(int nu, int nv) {
  std::vector<double> out;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i)
      out.insert(out.end(), {double(i), double(j), std::sin(0.9 * i + 0.2) * std::cos(0.6 * j)});
  return out;
}

// p = KiPrimitiveCreateBiCubicPatch(0, net); KiPrimitiveSurfacePoint(p, uv,
// out); KiPrimitiveDestroy(p); answers 32-bit word k of out.
std::string BicubicPointWord(int k) {
  return "prep_ncall\npushnarg_u4 0\nlduniform 0\npushnarg_sp\nncall 0\n"
         "dup\nprep_ncall\npushnarg_sp\nlduniform 1\nldio_u4 2\npushnarg_sp\nlduniform 2\nldio_u4 2\npushnarg_sp\n"
         "ncall 1\npop\n"
         "prep_ncall\npushnarg_sp\nncall 2\npop\n"
         "lduniform 2\nldio_u4 2\nldio_u4 " +
         std::to_string(k) + "\nret 1";
}

TEST_F(PatchProgram, ABicubicPatchFromTheProgramsArrayIsTheNativeOne) {
  const std::vector<double> net = Wave(4, 4), uv = {0.3, 0.8};
  KtPrim native = KiPrimitiveCreateBiCubicPatch(0, net.data());
  ASSERT_NE(native, nullptr);
  KtDouble point[3];
  ASSERT_EQ(KiPrimitiveSurfacePoint(native, uv.data(), point), 0u);
  KiPrimitiveDestroy(native);
  for (int k = 0; k < 6; ++k) {
    OwnedProgram p = OneFunctionProgram(
        {"KiPrimitiveCreateBiCubicPatch", "KiPrimitiveSurfacePoint", "KiPrimitiveDestroy"}, BicubicPointWord(k),
        KI_TYPE_NAT32, {DoubleArray("net", net), DoubleArray("uv", uv), DoubleArray("out", {0, 0, 0})});
    ASSERT_TRUE(p);
    KtData result;
    ASSERT_EQ(RunProgram(p.get(), &result), 0u) << k;
    KtNat32 word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(point) + 4 * k, sizeof word);
    EXPECT_EQ(result.value.n32, word) << "word " << k;
  }
}

// p = KiPrimitiveCreateBSplinePatch(0, 4, 3, knots, 0, 1, 4, 3, knots, 0,
// 1, net); answers KiPrimitiveBSplineTrimming(p, 0, 1, edges, ns, orders,
// trim knots, t0, t1, uv) after KiPrimitiveDestroy(p).
const char *kTrimmed =
    "prep_ncall\npushnarg_u4 0\npushnarg_u4 4\npushnarg_u4 3\nlduniform 0\npushnarg_sp\npushnarg_d 0.0\n"
    "pushnarg_d 1.0\npushnarg_u4 4\npushnarg_u4 3\nlduniform 0\npushnarg_sp\npushnarg_d 0.0\npushnarg_d 1.0\n"
    "lduniform 1\npushnarg_sp\nncall 0\n"
    "dup\nprep_ncall\npushnarg_sp\npushnarg_u4 0\npushnarg_u4 1\nlduniform 2\npushnarg_sp\nlduniform 3\npushnarg_sp\n"
    "lduniform 4\npushnarg_sp\nlduniform 5\npushnarg_sp\nlduniform 6\npushnarg_sp\nlduniform 7\npushnarg_sp\n"
    "lduniform 8\npushnarg_sp\nncall 1\n"
    "swap\nprep_ncall\npushnarg_sp\nncall 2\npop\nret 1";

TEST_F(PatchProgram, ABSplinePatchIsTrimmedAndAShortCountIsRefusedWithAStatus) {
  const std::vector<double> k = {0, 0, 0, 1, 1, 1};
  std::vector<double> trim_knots = k;
  trim_knots.insert(trim_knots.end(), k.begin(), k.end());
  for (const std::vector<KtInt32> &ns : {std::vector<KtInt32>{3, 3}, std::vector<KtInt32>{3}}) {
    OwnedProgram p = OneFunctionProgram(
        {"KiPrimitiveCreateBSplinePatch", "KiPrimitiveBSplineTrimming", "KiPrimitiveDestroy"}, kTrimmed, KI_TYPE_NAT32,
        {DoubleArray("knots", {0, 0, 0, 0.5, 1, 1, 1}), DoubleArray("net", Wave(4, 4)), IntArray("edges", {2}),
         IntArray("ns", ns), IntArray("orders", {3, 3}), DoubleArray("trim_knots", trim_knots),
         DoubleArray("t0", {0, 0}), DoubleArray("t1", {1, 1}),
         DoubleArray("uv", {0, 0, 0.5, 0, 1, 0, 1, 0, 0.5, 0.5, 0, 0})});
    ASSERT_TRUE(p);
    KtData result;
    ASSERT_EQ(RunProgram(p.get(), &result), 0u) << "the run goes on either way";
    EXPECT_EQ(result.value.n32, ns.size() == 2 ? 0u : KI_STATUS_ERROR_BAD_ARGUMENT);
  }
}

}  // namespace patch_program
}  // namespace velum_test
