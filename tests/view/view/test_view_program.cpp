// Programs of the real bytecode machine, written with the test assembler,
// calling the views' bindings: doubles travel inline and a double result
// comes back whole, each as the native call gives it; a parameter handed
// out as a region ends with its view, so a program that keeps it past the
// destroy traps instead of reading a freed block.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "support/diagnostics_support.h"
#include "support/program_run.h"
#include "system/kit/vm_guest.h"
#include "view_fixture.h"

namespace velum_test {
namespace {

constexpr KtInt32 kBindingFault = 1371;  // the machine's: a bound function refused its cells
constexpr KtNat32 kShutterKind = 30;     // the shutter interval, one double

struct Pinhole {
  std::array<KtFloat, 3> eye, target, up;
};
Pinhole CurrentPinhole() {
  Pinhole p{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  EXPECT_EQ(KiViewGetPinhole(nullptr, p.eye.data(), p.target.data(), p.up.data(), &projection, &dimension), 0u);
  return p;
}

class ViewProgram : public ViewEngineTest {
 protected:
  void SetUp() override {
    ViewEngineTest::SetUp();
    const KtFloat eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, eye, target, up, 2, 45.0), 0u);
  }
};

TEST_F(ViewProgram, OrbitTakesItsAnglesInlineAsTheNativeCallDoes) {
  OwnedProgram orbit = OneFunctionProgram(
      {"KiViewOrbit"}, "prep_ncall\npushnarg_u4 0\npushnarg_d 10.0\npushnarg_d 0.0\nncall 0\nret 1", KI_TYPE_NAT32);
  ASSERT_TRUE(orbit);
  KtView start = KiViewCopy(nullptr);
  ASSERT_NE(start, nullptr);

  KtData result;
  ASSERT_EQ(RunProgram(orbit.get(), &result), 0u);
  EXPECT_EQ(result.value.n32, 0u);
  const Pinhole by_program = CurrentPinhole();

  ASSERT_EQ(KiViewSet(start), 0u);
  ASSERT_EQ(KiViewOrbit(nullptr, 10.0, 0.0), 0u);
  const Pinhole native = CurrentPinhole();
  EXPECT_EQ(by_program.eye, native.eye);
  EXPECT_EQ(by_program.target, native.target);
  EXPECT_EQ(by_program.up, native.up);

  // 10 degrees of yaw about the target: the eye stays 5 away, turned by 10 degrees.
  const double x = by_program.eye[0], y = by_program.eye[1], z = by_program.eye[2];
  EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 5.0, 1e-5);
  EXPECT_NEAR(y, 0.0, 1e-6);
  EXPECT_NEAR(std::atan2(std::fabs(x), z) * 180.0 / M_PI, 10.0, 1e-4);
  EXPECT_EQ(KiViewDestroy(start), 0u);
}

TEST_F(ViewProgram, ShutterIntervalComesBackAsADouble) {
  ASSERT_EQ(KiViewSetShutterInterval(nullptr, 0.1), 0u);  // no short float holds it exactly
  OwnedProgram shutter =
      OneFunctionProgram({"KiViewGetShutterInterval"}, "prep_ncall\npushnarg_u4 0\nncall 0\nret 1", KI_TYPE_DOUBLE);
  ASSERT_TRUE(shutter);
  KtData result;
  ASSERT_EQ(RunProgram(shutter.get(), &result), 0u);
  EXPECT_EQ(result.value.f64, KiViewGetShutterInterval(nullptr));
  EXPECT_EQ(result.value.f64, 0.1);
}

// KiViewCopy(null), the copy's shutter interval as a region, the copy
// destroyed or not, then the kept region read.
std::string KeptParameter(bool destroy) {
  return std::string("prep_ncall\npushnarg_u4 0\nncall 0\ndup\n") +
         "prep_ncall\npushnarg_sp\npushnarg_u4 " + std::to_string(kShutterKind) +
         "\nlduniform 0\npushnarg_sp\nncall 1\npop\n" +
         (destroy ? "prep_ncall\npushnarg_sp\nncall 2\npop\n" : "pop\n") +
         "lduniform 0\nldio_u4 1\nldi_d\nret 1";
}

TEST_F(ViewProgram, AParameterRegionEndsWithItsView) {
  ASSERT_EQ(KiViewSetShutterInterval(nullptr, 0.375), 0u);
  const std::vector<std::string> imports = {"KiViewCopy", "KiViewGetParameter", "KiViewDestroy"};
  OwnedProgram kept = OneFunctionProgram(imports, KeptParameter(false), KI_TYPE_DOUBLE, {CellUniform("cell")});
  OwnedProgram gone = OneFunctionProgram(imports, KeptParameter(true), KI_TYPE_DOUBLE, {CellUniform("cell")});
  ASSERT_TRUE(kept && gone);

  DiagnosticRecorder recorder;
  KtData result;
  ASSERT_EQ(RunProgram(kept.get(), &result), 0u) << "the region reads while the view lives";
  EXPECT_EQ(result.value.f64, 0.375);

  EXPECT_EQ(RunProgram(gone.get(), &result), KI_STATUS_VM_FAILED) << "the region went with the view";
  EXPECT_TRUE(recorder.With(kBindingFault).empty()) << "the destroy itself was a good call";
}

}  // namespace
}  // namespace velum_test
