// What a user's program meets in a session view: a render lands in the
// file it was given (PIL reads it) and a file it cannot write fails it;
// a saved session marks the view it saves as the file's current one and a
// folder that is not there fails the save; and the three flag operations
// do what their names say: the clipping set is kept across a render, a
// photo render after a real-time one keeps the user's camera, and
// FitView with scenery fits the view to the scene at its next render; a
// threaded render draws the view it was asked for while another view is
// made (and so made active) on the requesting thread; a texture named by
// its absolute path shows in a render; a session read without being made
// current renders its own materials; a display gamma changed on a live
// session reaches its next render.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ki/entity.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "velum/vl_material.h"
#include "vl/render/first_image_view.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using velum::RenderHelper;
using velum::SessionView;

class UserView : public FirstImageView {
 protected:
  std::string Temp(const std::string &name) {
    return (fs::temp_directory_path() / ("vl_user_" + std::to_string(::getpid()) + "_" + name)).string();
  }
  KtView Record() {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_VIEW, &cell), 0u);
    return static_cast<KtView>(cell.value.ptr);
  }
  // A photo render on this thread; its status.
  KtStatus Render() {
    RenderHelper::RenderInSeparateThread(0);
    return view_->PhotoRender(nullptr);
  }
  struct Pinhole {
    KtPoint from, to;
    KtVector up;
    KtEnum projection;
    KtDouble dimension;
  };
  Pinhole Camera() {
    Pinhole p{};
    EXPECT_EQ(KiViewGetPinhole(Record(), p.from, p.to, p.up, &p.projection, &p.dimension), 0u);
    return p;
  }
  void Aim(const Pinhole &p) {
    ASSERT_EQ(KiViewSetPinhole(Record(), p.from, p.to, p.up, p.projection, p.dimension), 0u);
  }
  // A photo render of the view at 32 x 24 into a PNG file, read back by PIL.
  PilDecoded Picture(SessionView *view, const std::string &name) {
    const std::string path = Temp(name + ".png");
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return PilDecoded{};
    EXPECT_EQ(view->SetupDeviceSize(32, 24, 32, 24, 0, 0, nullptr, 1), 0u);
    EXPECT_EQ(view->SetupDevice(SessionView::kPNG, file), 0u);
    RenderHelper::RenderInSeparateThread(0);
    EXPECT_FALSE(KI_FAILED(view->PhotoRender(nullptr)));
    std::fclose(file);
    const PilDecoded decoded = PilDecode(path);
    fs::remove(path);
    return decoded;
  }
};

// A new view renders by its default, the wireframe, whose lines are drawn
// into an image first and then handed to the file's driver.
TEST_F(UserView, ARenderLandsInTheFileItWasGivenAndAFileItCannotWriteFails) {
  view_ = session_->CreateSessionView(const_cast<char *>("new"), nullptr);
  ASSERT_NE(view_, nullptr);
  ASSERT_EQ(view_->SetupDeviceSize(32, 24, 32, 24, 0, 0, nullptr, 1), 0u);
  const std::string path = Temp("given.png");
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kPNG, file), 0u);
  EXPECT_FALSE(KI_FAILED(Render()));
  std::fclose(file);
  const PilDecoded picture = PilDecode(path);
  EXPECT_EQ(picture.mode, "RGB") << picture.hex;
  EXPECT_EQ(picture.width, 32u);
  EXPECT_EQ(picture.height, 24u);

  FILE *read_only = std::fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kPNG, read_only), 0u);
  EXPECT_TRUE(KI_FAILED(Render()));
  std::fclose(read_only);
  fs::remove(path);
}

TEST_F(UserView, ASavedSessionMarksTheActiveViewCurrentAndAMissingFolderFails) {
  SessionView *second = session_->CreateSessionView(const_cast<char *>("second"), view_);  // now the active view
  ASSERT_NE(second, nullptr);
  const std::string path = Temp("saved.kga");
  ASSERT_EQ(session_->ExportKGA(const_cast<char *>(path.c_str()), 0), 0u);
  KtData current{};
  ASSERT_EQ(KiEntityGetVariable(session_->GetEntity(), KI_SESSION_VAR_SESSION_VIEW, &current), 0u);
  EXPECT_EQ(current.value.ptr, second->GetEntity());
  EXPECT_TRUE(fs::is_regular_file(path));
  fs::remove(path);

  const fs::path missing = fs::temp_directory_path() / ("vl_user_" + std::to_string(::getpid()) + "_missing");
  const std::string inside = (missing / "saved.kga").string();
  EXPECT_EQ(session_->ExportKGA(const_cast<char *>(inside.c_str()), 0), VL_FAIL);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists("saved.kga")) << "nothing written elsewhere";
}

TEST_F(UserView, TheClippingSetIsKeptAcrossARender) {
  ASSERT_EQ(view_->SetClipping(0.5f, 7.0f), 0u);
  EXPECT_FALSE(KI_FAILED(Render()));
  double near_distance = 0, far_distance = 0;
  ASSERT_EQ(KiViewGetClipping(Record(), &near_distance, &far_distance), 0u);
  EXPECT_DOUBLE_EQ(near_distance, 0.5);
  EXPECT_DOUBLE_EQ(far_distance, 7.0);
}

// The user moves the camera after a real-time render: the photo render
// that follows shows the scene from there.
TEST_F(UserView, APhotoRenderAfterARealTimeOneKeepsTheUsersCamera) {
  view_->RealTimeRender(nullptr, 0);  // this process starts no real-time renderer: its status is no matter
  Pinhole moved = Camera();
  for (int a = 0; a < 3; ++a) moved.from[a] += 2 * (moved.from[a] - moved.to[a]);
  ASSERT_NO_FATAL_FAILURE(Aim(moved));
  EXPECT_FALSE(KI_FAILED(Render()));
  const Pinhole after = Camera();
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(after.from[a], moved.from[a]) << a;
    EXPECT_FLOAT_EQ(after.to[a], moved.to[a]) << a;
  }
}

// A camera turned away from the model sees none of it; after FitView with
// scenery and a render, every corner of the model's bounds is in the picture.
TEST_F(UserView, FitViewWithSceneryFitsTheViewToTheSceneAtItsNextRender) {
  float b[6];
  ASSERT_EQ(session_->GetBounds(b, 1), VL_OK);
  auto corners_seen = [&] {
    int seen = 0;
    for (int c = 0; c < 8; ++c) {
      const KtPoint corner = {b[c & 1], b[2 + (c >> 1 & 1)], b[4 + (c >> 2)]};
      KtHPoint h;
      EXPECT_EQ(KvViewProjectWorldToScreen(Record(), corner, h), 0u);
      const double x = h[0] / h[3], y = h[1] / h[3];
      seen += h[3] > 0 && x >= 0 && x <= 1 && y >= 0 && y <= 1;
    }
    return seen;
  };
  Pinhole away = Camera();
  for (int a = 0; a < 3; ++a) away.to[a] = 2 * away.from[a] - away.to[a];
  ASSERT_NO_FATAL_FAILURE(Aim(away));
  ASSERT_EQ(corners_seen(), 0);
  auto *impl = dynamic_cast<velum::SessionViewImpl *>(view_);
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->FitView(1, 45, 1), VL_OK);
  EXPECT_FALSE(KI_FAILED(Render()));
  EXPECT_EQ(corners_seen(), 8);
}

// A texture the program names by its absolute path shows in a render as
// the same file named bare on the texture path does, and changes the
// picture.
TEST_F(UserView, ATextureNamedByItsAbsolutePathShowsInARender) {
  velum::Material *material = session_->GetMaterial(0);
  ASSERT_NE(material, nullptr);
  const PilDecoded plain = Picture(view_, "plain");
  const fs::path checker = fs::path(VELUM_SCENES_DIR) / "amber-checker.png";
  ASSERT_TRUE(fs::is_regular_file(checker));
  ASSERT_EQ(material->SetTexture(const_cast<char *>(checker.c_str()), 1, 1, 0, nullptr), 0u);
  const PilDecoded absolute = Picture(view_, "absolute");
  ASSERT_EQ(velum::Application::Instance()->SetTexturePath(const_cast<char *>(VELUM_SCENES_DIR)), 0u);
  ASSERT_EQ(material->SetTexture(const_cast<char *>("amber-checker.png"), 1, 1, 0, nullptr), 0u);
  const PilDecoded bare = Picture(view_, "bare");
  ASSERT_EQ(plain.width, 32u);
  EXPECT_GT(Difference(plain, bare).largest, 16) << "the texture shows";
  EXPECT_EQ(absolute.hex, bare.hex);
}

// A session read without being made current renders as the same file
// read as the current one does: a view renders its own session.
TEST_F(UserView, ASessionReadWithoutBeingMadeCurrentRendersItsOwnMaterials) {
  const PilDecoded current = Picture(view_, "current");
  delete session_;
  session_ = nullptr;
  ASSERT_EQ(KiSessionGet(), nullptr);
  const std::string scene = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
  _KtEntity *read = KiSessionCreateFromKGA(scene.c_str(), KI_SESSION_KGA_NOT_CURRENT);
  ASSERT_NE(read, nullptr);
  session_ = new velum::Session;
  ASSERT_EQ(session_->RestoreSession(read, 0), 0u);
  view_ = session_->GetSessionView(0);
  ASSERT_NE(view_, nullptr);
  const PilDecoded aside = Picture(view_, "aside");
  ASSERT_EQ(current.width, 32u);
  EXPECT_EQ(aside.hex, current.hex);
}

// A display gamma the program changes on a live session reaches the
// shaders set up by the renders before: the next render is the picture a
// session started at that gamma makes.
TEST_F(UserView, AGammaChangedOnALiveSessionReachesTheShadersSetUpBefore) {
  const PilDecoded before = Picture(view_, "before");  // the start's gamma, 2.2
  KtData gamma = kv_cell_float(1.4f);
  ASSERT_EQ(velum::Application::Instance()->SetControl(3, &gamma), 0u);
  const PilDecoded live = Picture(view_, "live");

  delete session_;
  session_ = nullptr;
  ASSERT_EQ(velum::Application::Terminate(), 0u);
  ASSERT_FALSE(velum::Application::Instance()->Initialise(const_cast<char *>(Root().c_str()), nullptr, 6, 1, 0.0f) & 0x2);
  gamma = kv_cell_float(1.4f);
  ASSERT_EQ(velum::Application::Instance()->SetControl(3, &gamma), 0u);
  session_ = new velum::Session;
  const std::string scene = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
  ASSERT_EQ(session_->RestoreKGA(const_cast<char *>(scene.c_str()), 0), 0u);
  view_ = session_->GetSessionView(0);
  ASSERT_NE(view_, nullptr);
  const PilDecoded fresh = Picture(view_, "fresh");
  ASSERT_EQ(fresh.width, 32u);
  EXPECT_GT(Difference(before, fresh).largest, 16) << "the gamma shows";
  EXPECT_EQ(live.hex, fresh.hex);
}

// The render thread renders the view that was active when it was asked
// for, while the requesting thread makes another view (the new active one).
TEST_F(UserView, AThreadedRenderDrawsTheViewAskedForWhileANewViewBecomesActive) {
  int window = 0;
  ASSERT_EQ(view_->SetupDevice(SessionView::kWindow, &window), 0u);
  RenderHelper::RenderInSeparateThread(1);
  ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr)));
  SessionView *other = session_->CreateSessionView(const_cast<char *>("other"), nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SessionView::GetActiveSessionView(), other);
  EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender()));
  EXPECT_EQ(view_->ExportLastRender(SessionView::kPNG, nullptr, 1), 0u) << "drawn";
  EXPECT_EQ(other->ExportLastRender(SessionView::kPNG, nullptr, 1), VL_INVALID) << "never rendered";
}

}  // namespace
}  // namespace velum_test
