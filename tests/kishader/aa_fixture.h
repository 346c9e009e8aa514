// The anti-aliasing tests' fixture: the shading module over the view
// module, with the camera of the footprint references (eye (0, 0, 10)
// looking at the origin, y up, 60 degrees, 200 x 100 pixels), an image set
// up with the full method so the set's handler follows the events, and
// helpers to place a sample on a surface.
#ifndef VELUM_TEST_KISHADER_AA_FIXTURE_H
#define VELUM_TEST_KISHADER_AA_FIXTURE_H

#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_fixture.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/shading_events.h"
#include "ki/view.h"
#include "support/sample_placement.h"

namespace kishader_test {

class AATest : public ShadingTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }

  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(KiViewSetResolution(nullptr, 200, 100, 1.0), 0u);
    Look({0, 0, 10}, {0, 0, 0});
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    StartImage();
  }
  void TearDown() override {
    KiShadingTerminateImage();
    ShadingTest::TearDown();
  }

  static void Look(std::array<KtFloat, 3> from, std::array<KtFloat, 3> to) {
    const KtFloat up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from.data(), to.data(), up, 2, 60.0), 0u);
  }
  // A new image and thread start: the view as it is now.
  void StartImage() {
    KiShadingTerminateImage();
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  }

  static KtShadingModuleContext *Module() {
    return static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  }
  static KtAAContextSet *Set() { return kv_si_aa_set(Module()); }

  static void Quality(KtNat32 level) {
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = level;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_WRAPPED_QUALITY, &cell), 0u);
  }
  static void Mode(KtNat32 mode) {
    KtData cell{};
    cell.type = KI_TYPE_BITFIELD;
    cell.value.n32 = mode;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &cell), 0u);
  }

  // The sample: surface point, normal, texture frame and coordinates, and
  // its screen position.
  void Place(const double *pw, const double *n, const double *dpds, const double *dpdt, double s, double t, double x,
             double y) {
    velum_test::PlaceSample(g, pw, n, dpds, dpdt, s, t, x, y);
  }

  // A front sample of unit footprint scales.
  static void BeginSample() { velum_test::BeginFrontSample(); }
  static void EndSample() { velum_test::EndFrontSample(); }

  static KtAAFootprint *Footprint(KtAAContext *a) { return static_cast<KtAAFootprint *>(a->data); }

  KtShaderGlobals *g = nullptr;
};

}  // namespace kishader_test

#endif
