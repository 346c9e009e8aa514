// The layer's one render thread driven through a session view: render,
// cancel and wait cycles leave no thread behind (the process's task count
// and the engine's count of running threads come back), a finished thread
// is joined by the next request, a post render after a photo render keeps
// the engine's count balanced, and WaitForRender answers what the same
// render answers on the caller's thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "ki/status.h"
#include "ki/thread.h"
#include "process_tasks.h"
#include "vl/render/first_image_view.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using velum::RenderHelper;
using velum::SessionView;

// The engine counts no thread: a stop with none counted is refused.
bool EngineCountsNoThread() { return KiThreadStopping() == KI_STATUS_BAD_ARGUMENT; }

class RenderThread : public FirstImageView {};

TEST_F(RenderThread, CyclesOfRenderCancelAndWaitLeaveNoThreadBehind) {
  const size_t before = Tasks();
  EXPECT_EQ(RenderHelper::RenderCancel(), 0u) << "nothing to cancel";
  EXPECT_EQ(RenderHelper::IsInterrupted(), 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr))) << i;
    switch (i % 3) {
      case 0: EXPECT_EQ(RenderHelper::RenderCancel(), 0u); break;
      case 1: EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender())) << i; break;
      default: break;  // the next request joins it
    }
  }
  EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender()));
  EXPECT_EQ(TasksSettledTo(before), before);
  EXPECT_EQ(RenderHelper::IsRendering(), 0);
  EXPECT_EQ(RenderHelper::IsInterrupted(), 0);
  EXPECT_TRUE(EngineCountsNoThread());
}

TEST_F(RenderThread, APostRenderAfterAPhotoRenderKeepsTheEngineCountBalanced) {
  const size_t before = Tasks();
  ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr)));
  EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender()));
  ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr)));  // after a finished one
  ASSERT_FALSE(KI_FAILED(view_->PostRender()));
  RenderHelper::WaitForRender();
  EXPECT_EQ(TasksSettledTo(before), before);
  EXPECT_EQ(RenderHelper::IsRendering(), 0);
  EXPECT_TRUE(EngineCountsNoThread());
}

// A render that cannot write its picture (the file is read-only) fails
// alike on either thread; on the render thread only the wait says so.
TEST_F(RenderThread, WaitForRenderAnswersTheRendersOwnStatus) {
  const std::string path = (fs::temp_directory_path() / ("vl_read_only_" + std::to_string(::getpid()))).string();
  { std::FILE *f = std::fopen(path.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  FILE *readOnly = std::fopen(path.c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kBMP, readOnly), 0u);
  RenderHelper::RenderInSeparateThread(0);
  const KtStatus here = view_->PhotoRender(nullptr);
  RenderHelper::RenderInSeparateThread(1);
  const KtStatus started = view_->PhotoRender(nullptr);
  const KtStatus waited = RenderHelper::WaitForRender();
  std::fclose(readOnly);
  fs::remove(path);
  EXPECT_TRUE(KI_FAILED(here)) << std::hex << here;
  EXPECT_FALSE(KI_FAILED(started)) << "the status as the thread started";
  EXPECT_EQ(waited, here) << std::hex << waited << " " << here;
  EXPECT_TRUE(EngineCountsNoThread());
}

TEST_F(RenderThread, ARequestWithoutAnActiveViewOrApplicationIsRefused) {
  SessionView::SetActiveSessionView(nullptr);
  std::unique_ptr<RenderHelper> helper(RenderHelper::Create());
  EXPECT_EQ(helper->Render(nullptr, nullptr), VL_INVALID);
  EXPECT_EQ(helper->PostRender(), VL_INVALID);
  EXPECT_EQ(helper->Repaint(nullptr), VL_INVALID);
  SessionView::SetActiveSessionView(view_);
  velum::Application::Terminate();
  EXPECT_EQ(helper->Render(nullptr, nullptr), VL_INVALID);
  EXPECT_TRUE(EngineCountsNoThread());
}

}  // namespace
}  // namespace velum_test
