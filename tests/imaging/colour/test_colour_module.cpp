// The colour utilities in the whole engine: the entry's answers, the
// call-back table, and installing a colour space through the control.
#include <gtest/gtest.h>

#include "imaging/colour/colour_space.h"
#include "ki/colour.h"
#include "ki/colour_ids.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// Each test runs against a started engine: the fixture initialises the system, installs the
// modules and only then starts it, and a fatal failure in any of these steps keeps the test body
// from running. One test reads the entry's answers through a single reused cell and compares
// call-back table entries by address. The other sets a colour space through the control and
// observes it in a conversion that takes no space argument, so the installed space is shared state
// that outlasts the call that set it.
struct ColourModuleTest : testing::Test {
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

TEST_F(ColourModuleTest, EntryAndCallBacks) {
  KtData cell{};
  ASSERT_EQ(KiEntryColourUtilities(6, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kicolour");
  ASSERT_EQ(KiEntryColourUtilities(4, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_MODULE_COLOUR);
  ASSERT_EQ(KiEntryColourUtilities(15, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x50ab82e1u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_COLOUR_CLIP), reinterpret_cast<KtFunc>(&KiColourClip));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_COLOUR_SATURATE), reinterpret_cast<KtFunc>(&KvColourSaturate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_COLOUR_XYZ_TO_XYY), reinterpret_cast<KtFunc>(&KiColourXYZToxyY));
}

TEST_F(ColourModuleTest, AnInstalledSpaceDrivesTheConversions) {
  KtData cell{KI_TYPE_SHADER, 0, {}};
  cell.value.ptr = KiInterfaceCreate("none");  // an interface without the capability
  ASSERT_NE(cell.value.ptr, nullptr);
  // The cell carries the same type tag as the set accepted below, so the refusal comes from the
  // interface it points to. The test still destroys that interface itself.
  EXPECT_EQ(KiControlSet(KI_CONTROL_COLOUR_SPACE, &cell), KI_STATUS_BAD_ARGUMENT);
  KiShaderDestroy(static_cast<KtShader>(cell.value.ptr));

  KtShader space = KiInterfaceCreate("colour space");
  ASSERT_NE(space, nullptr);
  KtData red{KI_TYPE_VECTOR, 0, {}};
  red.value.f[0] = 0.64f, red.value.f[1] = 0.33f, red.value.f[2] = 1;
  ASSERT_EQ(KiShaderSetArg(space, "red", &red), 0u);
  cell.value.ptr = space;
  ASSERT_EQ(KiControlSet(KI_CONTROL_COLOUR_SPACE, &cell), 0u);
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_COLOUR_SPACE, &got), 0u);
  EXPECT_EQ(got.value.ptr, space);
  // Pure red lands on the new red primary's chromaticity.
  const KtFloat r[3] = {1, 0, 0};
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(r, xyz);
  // Dividing by the sum removes luminance, leaving only the chromaticity that was set, 0.64 and
  // 0.33.
  const double s = double(xyz[0]) + xyz[1] + xyz[2];
  EXPECT_NEAR(xyz[0] / s, 0.64, 1e-6);
  EXPECT_NEAR(xyz[1] / s, 0.33, 1e-6);
  KiShaderDestroy(space);
}

}  // namespace
