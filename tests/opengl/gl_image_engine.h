// The engine started with the OpenGL renderer drawing through "kidrvimg"
// into an image of the view's resolution: what the renderer's fixtures
// start from and give back. Start's assertions end the caller's SetUp
// through HasFatalFailure().
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/view.h"
#include "support/engine_install.h"
#include "system/kit/cells.h"

namespace velum_test {

struct GLImageEngine {
  KtImage *image = nullptr;
  bool up = false;

  void Start(KtNat32 width, KtNat32 height, const std::vector<KtNat32> &skipped = {KI_MODULE_SCENE_GRAPH}) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(InstallEngineModulesExcept(skipped), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    up = true;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->Width = width, image->Height = height;
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), width, height, 1.0), 0u);
  }
  // Started square, looking down -z from (0, 0, distance) at an
  // orthographic field `width` across, onto black, colour quality 2; the
  // GL viewing volume (left, right, bottom, top, near, far) into volume.
  void StartFacingZ(KtNat32 size, KtFloat distance, KtFloat width, KtDouble volume[6]) {
    Start(size, size);
    if (::testing::Test::HasFatalFailure()) return;
    const KtFloat from[3] = {0, 0, distance}, to[3] = {0, 0, 0}, up_axis[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up_axis, KI_VIEW_PROJECTION_ORTHOGRAPHIC, width), 0u);
    KtEnum kind = 0;
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(KiViewGet(), &kind, &volume[0], &volume[1], &volume[2], &volume[3],
                                           &volume[4], &volume[5]),
              0u);
    KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &black), 0u);
    KtData quality = kv_cell_word(KI_TYPE_ENUM, 2);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_COLOUR_QUALITY, &quality), 0u);
  }
  void Stop() {
    if (!up) return;
    KiImageDestroy(image);
    image = nullptr;
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    up = false;
  }
};

}  // namespace velum_test
