// The pack "base" as the build writes it, read by the content manager: the
// drop-shadow controller drop scenery asks for, and the photo style
// "Preview" it renders its sky shadow with, reaching a session view and
// farming its render across the processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/image.h"
#include "ki/multi_thread.h"
#include "ki/thread.h"
#include "process_tasks.h"
#include "sky_shadow_image.h"
#include "support/vl_fixture.h"
#include "velum/vl_scenery.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_render_info.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

#ifdef VELUM_CONTENT_DIR
namespace velum_test {
namespace {

using namespace velum;

class DropSceneryPack : public ::testing::Test {
 protected:
  void SetUp() override {
    Application *app = Application::Instance();
    ASSERT_FALSE(app->Initialise(const_cast<char *>(VELUM_CONTENT_DIR), nullptr, 6, 1, 0.0f) & 0x2);
    ASSERT_EQ(app->GetContentManager()->Initialise(), 0u);
    const std::string path = std::string(VELUM_SCENES_DIR) + "/drop-scenery.kga";
    session_ = new Session;
    ASSERT_EQ(session_->RestoreKGA(const_cast<char *>(path.c_str()), 0), VL_OK);
    view_ = session_->GetSessionView(0);
    ASSERT_NE(view_, nullptr);
    view_->SetSession(session_);
    const float up[3] = {0, 1, 0}, north[3] = {0, 0, -1}, front[3] = {0, 0, 1};
    view_->SetOrientationInfo(up, north, front);
    float b[6] = {};
    ASSERT_EQ(session_->GetBounds(b, 1), VL_OK);
    ASSERT_NEAR(b[1] - b[0], b[3] - b[2], 1e-4) << "the box alone, no ground";
    SessionView::SetActiveSessionView(view_);
  }
  void TearDown() override {
    SessionView::SetActiveSessionView(nullptr);
    delete session_;
    if (Application::m_instance) Application::Terminate();
  }
  static std::string NameOf(_KtEntity *e) {
    KtData cell{};
    if (KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.ptr) return "";
    std::string out = static_cast<const char *>(cell.value.ptr);
    KiGStringDestroy(static_cast<char *>(cell.value.ptr));
    return out;
  }
  Session *session_ = nullptr;
  SessionView *view_ = nullptr;
};

// The pack's "Calculated Drop Shadow" comes as a copy under the new name
// with its render and GI controls, the GI control's final gather (the
// sky shadow's) holding the ambient occlusion whose contrast drop scenery
// writes, its cache not updated while rendering; a photo render by the name "Preview" puts a copy of
// the pack's style of that name into its render control.
TEST_F(DropSceneryPack, ThePackHoldsTheDropShadowControllerAndThePreviewStyle) {
  ContentManager *content = Application::Instance()->GetContentManager();
  Controller *controller = content->GetController(const_cast<char *>("ShadowControl"), const_cast<char *>("Calculated Drop Shadow"));
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(controller->GetEntity(), nullptr);
  EXPECT_EQ(NameOf(controller->GetEntity()), "ShadowControl");
  EXPECT_NE(st::Follow(controller->GetEntity(), {st::kControllerGi}), nullptr);
  EXPECT_NE(st::Follow(controller->GetEntity(), {st::kControllerGi, st::kGiFinalGather, st::kFinalGatherOcclusion}),
            nullptr);
  KtData off{};
  EXPECT_EQ(st::Read(st::Follow(controller->GetEntity(), {st::kControllerGi, st::kGiFinalGather, st::kFinalGatherSettings}),
                     st::kFinalGatherCacheUpdateOff, &off),
            VL_OK);
  EXPECT_EQ(off.value.boolean, 1) << "the cache updated while rendering: a farmed shadow is another";
  ASSERT_NE(st::Follow(controller->GetEntity(), {st::kControllerRender}), nullptr);
  ASSERT_EQ(view_->AddController(controller), VL_OK);
  RenderHelper::RenderInSeparateThread(0);
  view_->PhotoRender(const_cast<char *>("Preview"));
  RenderHelper::RenderInSeparateThread(1);
  _KtEntity *style = st::Follow(controller->GetEntity(), {st::kControllerRender, st::kRenderStandard});
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(NameOf(style), "Preview");
}

// The sky shadow under the box: the pre-render at 32 x 8 pixels filtered
// to 64 x 64, the ortho camera's view of q = 2 H putting the box's
// footprint over the middle half. The middle is the black pre-render
// lifted by the threshold (v + 2 (t - v) / 3 at v = 0); each side of the
// ring between the footprint and the 10-pixel fade is lit above it, which
// also shows the pre-render reached the sky quad there, and its corners
// are white.
void ExpectDarkUnderTheBoxAndLitAroundIt(KtImage *shadow, float contrast) {
  ASSERT_NE(shadow, nullptr);
  ASSERT_EQ(KiImageGetWidth(shadow), 64u);  // 32 x 8 rendered, a quarter kept
  const int t = static_cast<int>((1 - contrast) * 160) + 80, blackFloor = 2 * t / 3;
  // The filter's levels: the image shows them through the display's gamma
  // (2.2) twice, whatever part of that its pixels carry.
  const double carried = KiImageGetGamma(shadow) / (2.2 * 2.2);
  auto mean = [&](unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    double sum = 0;
    for (unsigned y = y0; y < y1; ++y)
      for (unsigned x = x0; x < x1; ++x) sum += 255 * std::pow((KiImageGetPixel24(shadow, x, y) & 0xFF) / 255.0, carried);
    return sum / ((x1 - x0) * (y1 - y0));
  };
  const double middle = mean(24, 40, 24, 40);
  EXPECT_LE(middle, blackFloor + 4) << "no shadow under the box";
  const double sides[4] = {mean(10, 14, 24, 40), mean(50, 54, 24, 40), mean(24, 40, 10, 14), mean(24, 40, 50, 54)};
  // The sky's penumbra reaches past the footprint, by the box's height, on
  // some sides more than others; none is as dark as the middle.
  double ring = 0;
  for (double side : sides) {
    EXPECT_GT(side, middle + 12) << "a side of the ring in the shadow, or unlit";
    ring += side / 4;
  }
  EXPECT_GT(ring, middle + 20);
  // The ring's corners, inside the fades, lie off the box's corners, which
  // hide less of the sky than its faces do as near: lighter than the
  // sides, and far from the mid-grey of a sky about another axis (which
  // darkened the sky catcher over its whole quad).
  for (unsigned x : {10u, 50u})
    for (unsigned y : {10u, 50u}) {
      const double corner = mean(x, x + 4, y, y + 4);
      EXPECT_GE(corner, 200) << x << "," << y;
      EXPECT_GT(corner, ring + 10) << x << "," << y;
    }
  // A square box under a sky that is alike all round its up: the ring is
  // the same on the four sides and lightens outwards. The sky's ten
  // default sub-lights gave one side a wide stepped penumbra and the
  // opposite side almost none (over 100 levels apart at a pixel out), the
  // final gather's cache filled as the workers met the points 22 to 39;
  // the sky sampled at each point gives them within a level (64 rays a
  // point; half a level with the gathering's 500).
  double last[4] = {0, 0, 0, 0};
  for (unsigned d = 1; d <= 6; ++d) {
    SCOPED_TRACE(d);
    const double side[4] = {mean(16 - d, 17 - d, 16, 48), mean(47 + d, 48 + d, 16, 48), mean(16, 48, 16 - d, 17 - d),
                            mean(16, 48, 47 + d, 48 + d)};
    EXPECT_LE(*std::max_element(side, side + 4) - *std::min_element(side, side + 4), 4) << "the sides differ";
    for (int k = 0; k < 4; ++k) {
      EXPECT_GT(side[k], last[k]) << "side " << k << " darkens outwards";
      last[k] = side[k];
    }
  }
}

TEST_F(DropSceneryPack, TheSkyShadowIsDarkUnderTheBoxAndLitAroundIt) {
  DropScenery *made = view_->CreateDropScenery(1, 15, 8, 0.5f, 1.0f, 0, 0, 0);
  ASSERT_NE(made, nullptr);
  ExpectDarkUnderTheBoxAndLitAroundIt(SkyShadowImage(made->GetEntity()), 0.5f);
  delete made;
}

// The sky shadow saved with its session shows from the file what it
// showed before: every channel of the mask the same through the image's
// gamma, within a level of eight bits where it is not black (the file
// keeps pixels, not a gamma: a gamma of 4.84 came back as the display's).
TEST_F(DropSceneryPack, TheSkyShadowShowsFromItsFileWhatItShowedBefore) {
  DropScenery *made = view_->CreateDropScenery(1, 15, 8, 0.5f, 1.0f, 0, 0, 0);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(view_->AddScenery(made), VL_OK);
  const auto shown = [](KtImage *image) {
    std::vector<double> out;
    const double gamma = KiImageGetGamma(image);
    for (KtNat32 y = 0; y < KiImageGetHeight(image); ++y)
      for (KtNat32 x = 0; x < KiImageGetWidth(image); ++x)
        for (int c = 0; c < 3; ++c)
          out.push_back(std::pow(((KiImageGetPixel24(image, x, y) >> (8 * c)) & 0xFF) / 255.0, gamma));
    return out;
  };
  KtImage *before = SkyShadowImage(made->GetEntity());
  ASSERT_NE(before, nullptr);
  ExpectDarkUnderTheBoxAndLitAroundIt(before, 0.5f);
  const std::vector<double> expected = shown(before);
  const std::string path = std::string(::testing::TempDir()) + "drop-scenery-saved.kga";
  ASSERT_EQ(session_->ExportKGA(const_cast<char *>(path.c_str()), 0), VL_OK);
  Session back;
  ASSERT_EQ(back.RestoreKGA(const_cast<char *>(path.c_str()), 0), VL_OK);
  std::remove(path.c_str());
  KtImage *read = SkyShadowImage(back.GetEntity());
  ASSERT_NE(read, nullptr);
  const std::vector<double> seen = shown(read);
  ASSERT_EQ(seen.size(), expected.size());
  double worst = 0;
  size_t penumbra = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const bool between = expected[i] > 0.05 && expected[i] < 0.95;
    penumbra += between;
    // A level of the stored byte near the value, at the steeper of the two gammas.
    const double level = 4.84 * std::pow(expected[i], 1 - 1 / 4.84) / 255;
    if (expected[i] > 0.01) worst = std::max(worst, std::fabs(seen[i] - expected[i]) / level);
  }
  EXPECT_GT(penumbra, 0u) << "a penumbra is seen";
  EXPECT_LT(worst, 1.5) << "gamma " << KiImageGetGamma(before) << " saved, " << KiImageGetGamma(read) << " read";
}

// The most threads the process had while the work ran, less those it had
// before: the work's own thread and the farm's workers.
size_t ExtraThreadsDuring(const std::function<void()> &work) {
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watch([&] {
    while (!done.load()) {
      most.store(std::max(most.load(), Tasks()));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t before = Tasks();
  work();
  done.store(true);
  watch.join();
  return most.load() > before ? most.load() - before : 0;
}

// The sky shadow's bytes, row by row.
std::string ShadowBytes(KtImage *shadow) {
  if (!shadow || !KiImageGetData(shadow)) return "";
  const auto *data = static_cast<const char *>(KiImageGetData(shadow));
  std::string out;
  for (unsigned y = 0; y < KiImageGetHeight(shadow); ++y)
    out.append(data + std::size_t(y) * KiImageGetRowOffset(shadow), 3 * std::size_t(KiImageGetWidth(shadow)));
  return out;
}

// The pack's "Preview" farms its rows across every processor: the sky
// shadow's pre-render on its own thread and on the caller's, each run
// with one worker per processor (the farm's own count) beside the thread
// that renders, and a photo render on the render thread. The farmed sky
// shadow is the one thread's to the byte.
TEST_F(DropSceneryPack, ThePreviewStyleRendersOnAWorkerPerProcessor) {
  const size_t processors = KiThreadProcessors();
  if (processors < 2) GTEST_SKIP() << "one processor: the farm runs no worker";
  ASSERT_EQ(KvMultiThreadSetProcessors(1), 0u);  // as on one processor: not farmed
  DropScenery *alone = view_->CreateDropScenery(1, 15, 4, 0.5f, 1.0f, 0, 0, 1);  // 128 rows
  ASSERT_EQ(KvMultiThreadSetProcessors(0), 0u);
  ASSERT_NE(alone, nullptr);
  const std::string oneThread = ShadowBytes(SkyShadowImage(alone->GetEntity()));
  delete alone;
  ASSERT_EQ(oneThread.size(), 3u * 32 * 32);
  for (int separate : {1, 0}) {
    SCOPED_TRACE(separate);
    DropScenery *made = nullptr;
    const size_t extra = ExtraThreadsDuring([&] { made = view_->CreateDropScenery(1, 15, 4, 0.5f, 1.0f, 0, 0, separate); });
    ASSERT_NE(made, nullptr);
    EXPECT_GE(extra, processors + separate) << "the pre-render ran on fewer threads";
    EXPECT_TRUE(ShadowBytes(SkyShadowImage(made->GetEntity())) == oneThread) << "the farmed shadow differs";
    delete made;
  }
  // The photo render's rows, as its image driver takes them: each one on
  // the farmer while its job is farmed (rows enough for a stripe of at
  // least 4 on each worker). Its lighting's cache fills on workers of its
  // own whether the frame is farmed or not, so the thread count would not
  // tell.
  struct Rows : RenderInfo {
    std::atomic<int> rows{0}, farmed{0};
    int ImageBegin(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    int ImageScanline(float *, unsigned) override {
      ++rows;
      if (KiMultiThreadIsMultiThreading()) ++farmed;
      return 0;
    }
  };
  Controller *controller = Application::Instance()->GetContentManager()->GetController(
      const_cast<char *>("ShadowControl"), const_cast<char *>("Calculated Drop Shadow"));
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(view_->AddController(controller), VL_OK);  // where the photo render puts the style
  auto *rows = new Rows;
  ASSERT_EQ(Application::Instance()->SetRenderInfo(rows), 0u);  // the application's to delete
  const std::string png = (std::filesystem::temp_directory_path() /
                           ("vl_pack_farm_" + std::to_string(::getpid()) + ".png")).string();
  FILE *file = std::fopen(png.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(view_->SetupDeviceSize(128, 128, 128, 128, 0, 0, nullptr, 1), 0u);
  ASSERT_EQ(view_->SetupDevice(SessionView::kPNG, file), 0u);
  RenderHelper::RenderInSeparateThread(1);
  EXPECT_FALSE(KI_FAILED(view_->PhotoRender(const_cast<char *>("Preview"))));
  EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender()));
  std::fclose(file);
  std::filesystem::remove(png);
  EXPECT_EQ(rows->rows.load(), 128);
  EXPECT_EQ(rows->farmed.load(), rows->rows.load()) << "rows of the photo render not farmed";
  _KtEntity *style = st::Follow(controller->GetEntity(), {st::kControllerRender, st::kRenderStandard});
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(NameOf(style), "Preview");
}

// The scene file the build writes holds its scenery with the same shadow:
// the build makes it on an engine that has the pack.
TEST_F(DropSceneryPack, TheSceneFileHoldsTheBoxsSkyShadow) {
  ExpectDarkUnderTheBoxAndLitAroundIt(SkyShadowImage(view_->GetEntity()), 0.5f);
}

}  // namespace
}  // namespace velum_test
#endif
