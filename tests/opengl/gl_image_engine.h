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
