// Image and thread set-up: the requested method, the per-image globals, a
// second set-up before the end, and repeated engine start and end (the
// sanitizer build checks that 100 cycles leave nothing behind).
#include <gtest/gtest.h>

#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/status.h"
#include "ki/context.h"
#include "kishader/shading_fixture.h"
#include "support/threads_support.h"

namespace {

using namespace kishader_test;

class SetupTest : public ShadingTest {};

TEST_F(SetupTest, OnlyPreviewFullOrNoMethodCanBeRequested) {
  struct Row {
    KtNat32 method;
    KtStatus status;
  };
  for (const Row &r : {Row{0, 0}, Row{2, 0}, Row{3, 0}, Row{1, KI_STATUS_BAD_ARGUMENT}, Row{4, KI_STATUS_BAD_ARGUMENT}})
    EXPECT_EQ(KiShadingSetMethod(r.method), r.status) << r.method;
}

KtStatus CountBegin(void *, KtNat32, void *data) {
  ++*static_cast<int *>(KiEventHandlerDataGet(KvEventHandlerGetFirst(), KI_SHADING_EVENT_THREAD_BEGIN));
  (void)data;
  return 0;
}

TEST_F(SetupTest, ImageSetUpFillsThePerImageGlobalsAndRunsTheThreadSetUpOnce) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  int begins = 0;
  KtEventHandler h = KiEventHandlerCreate();
  KiEventHandlerCallBackSet(h, KI_SHADING_EVENT_THREAD_BEGIN, CountBegin);
  KiEventHandlerDataSet(h, KI_SHADING_EVENT_THREAD_BEGIN, &begins);
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  int poly = 0;
  g->poly = g->prim = &poly;
  g->alpha = 0.5f;
  g->To[1] = 0.5f;
  g->inside_solid = 1;
  g->image_setup[1] = 0.0f;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(g->sample_type, 5);
  EXPECT_EQ(g->poly, nullptr);
  EXPECT_EQ(g->prim, nullptr);
  EXPECT_EQ(g->inside_solid, 0u);
  EXPECT_EQ(g->alpha, 1.0f);
  EXPECT_EQ(g->To[1], 0.0f);
  EXPECT_EQ(g->image_setup[1], 1.0f);
  EXPECT_EQ(begins, 1);
  // A second set-up before the end refreshes the globals only.
  g->poly = &poly;
  g->alpha = 0.25f;
  EXPECT_EQ(KiShadingInitialiseImage(0), 0u);
  EXPECT_EQ(g->poly, nullptr);
  EXPECT_EQ(g->alpha, 0.25f) << "later steps did not run again";
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(begins, 2) << "a new image sets the thread up again";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
}

// A render thread's copy made during an image gets its own duplicates of
// the scene's shaders; deleting the copy frees them.
TEST_F(SetupTest, ARenderThreadDuringAnImageShadesOnDuplicates) {
  KtShader back = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
  ASSERT_EQ(KiBackgroundSet(back), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtStatus copy = 1, destroy = 1, thread = 1;
  velum_test::OnEngineThread([&] {
    copy = KiContextCopy();
    thread = KiShadingInitialiseThread();
    KiShadingTerminateThread();
    destroy = KiContextDestroy();
  });
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(thread, 0u);
  EXPECT_EQ(destroy, 0u);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(back);
}

class CycleTest : public ::testing::Test {};

TEST_F(CycleTest, AHundredStartsAndEndsLeaveNothingBehind) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KiSystemInitialise(), 0u) << i;
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart())) << i;
    ASSERT_NE(KiShaderGetGlobals(), nullptr);
    ASSERT_EQ(KiShaderPushEnvironment(), 0u);  // a saved copy left on the stack goes too
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << i;
    ASSERT_EQ(KiShaderGetGlobals(), nullptr);
  }
}

}  // namespace
