// Pixel steps under the progressive renderer: while its current ratio
// (control 0xAA0007 of module 170) is n, pixel widths are n times finer.
// A stand-in module 170 answers the ratio; the engine is installed up to
// the pipes module, so the real progressive renderer is not there.
#include <cmath>

#include "ki/engine_modules.h"
#include "ki/pipe.h"
#include "ki/poly.h"
#include "ki/progressive_ids.h"
#include "support/analytic_shape.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"

namespace {

// The ratio RatioGet hands to the engine. The test changes it between expansions, so one installed
// module can report several ratios.
KtNat32 g_ratio = 1;

// Answers a single control and fails for other ids or a null cell. Type and value are both
// written, as the reader gets a bare cell.
KtStatus RatioGet(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_PROGRESSIVE_CURRENT_RATIO || !cell) return KI_STATUS_FAIL;
  cell->type = KI_TYPE_NAT32;
  cell->value.n32 = g_ratio;
  return KI_STATUS_OK;
}

KtStatus Nothing() { return KI_STATUS_OK; }

const KtModuleDescriptor kProgressive = {
    .id = KI_MODULE_PROGRESSIVE,
    .name = "kiprgren",
    .control_get = RatioGet,
    .initialise = Nothing,
    .terminate = Nothing,
};

class PipeProgressiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_PIPE), 0u);
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<kProgressive>), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

TEST_F(PipeProgressiveTest, TheRatioDividesThePixelSteps) {
  const KtFloat from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 300, 300, 1.0), 0u);
  const KtFloat corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&corners[0][0]);
  KtPrim triangle = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
  KtPrim pipe = KiPrimitiveCreatePipeFromMesh(triangle);
  ASSERT_NE(pipe, nullptr);
  // The property is passed by address through a generic pointer cell, so this local must live
  // until the set call below returns.
  KtNat32 flags = 0x6;  // spheres, width in pixels
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = &flags;
  ASSERT_EQ(KiPrimitiveSetProperty(pipe, KI_PROP_PRIM_PIPE_FLAGS, &c), 0u);
  // Half the 300 pixel height over the tangent of half the 60 degree view: 150 / 0.57735 is about
  // 259.8 pixels.
  const KtDouble focal = 150.0 / std::tan(30.0 * 3.14159265358979323846 / 180.0);
  for (KtNat32 ratio : {1u, 2u, 4u}) {
    SCOPED_TRACE(ratio);
    // The same pipe is expanded again on each pass, so the ratio has to be picked up at expansion,
    // not fixed when the pipe was created.
    g_ratio = ratio;
    KtPrimRef list = KiPrimitiveExpand(pipe, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->primitive, nullptr);
    const velum_test::AnalyticShape s = velum_test::ShapeOf(list->primitive);
    // The eye is at z = 10, so 10 - s[3] is the depth, and focal over depth turns the world length
    // s[7] into pixels. At ratio 4 the expected value is 0.125 with a tolerance of 0.00125.
    EXPECT_NEAR(s[7] * focal / (10 - s[3]), 0.5 / ratio, 0.005 / ratio) << "width 1, half a pixel";
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KiPrimitiveDestroy(pipe);
  KiPrimitiveDestroy(triangle);
}

}  // namespace
