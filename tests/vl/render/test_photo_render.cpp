// A photo render of the first-image scene exported from its view: the PNG
// equals, within 1/255, the view's picture written straight to a file at
// gamma 1.0, on the render thread and on the caller's; every export kind is read by a tool nobody here wrote (the
// engine's own format by the engine's reader); the driver's gamma is 1.0
// while it writes (the pixels say so) and is back after, a failed write
// included. With the pack "base", a photo render in its style "Preview" is
// the picture velum_render draws of the session saved after it: rendered
// into a PNG, and exported from the display device once that device's
// clamp of shading results is off as a file's is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "velum/vl_content_manager.h"
#include "vl/render/first_image_view.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using velum::RenderHelper;
using velum::SessionView;

// The view shows its renders on the display driver (its last picture kept
// for export); nothing opens: a test runs without a screen.
class PhotoRenderTest : public FirstImageView {
 protected:
  void SetUp() override {
    FirstImageView::SetUp();
    ASSERT_EQ(view_->SetupDevice(SessionView::kWindow, &window_), 0u);
  }
  int window_ = 0;
  std::string Temp(const std::string &name) {
    return (fs::temp_directory_path() / ("vl_photo_" + std::to_string(::getpid()) + "_" + name)).string();
  }
  // The last render exported into a new file of that kind; its status.
  KtStatus Export(SessionView::FileExportType kind, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return VL_FAIL;
    const KtStatus s = view_->ExportLastRender(kind, f, 0);
    std::fclose(f);
    return s;
  }
};

// The same view rendered straight into a PNG file by the engine at gamma
// 1.0 is what the export of its last photo render holds (PIL reads both).
TEST_F(PhotoRenderTest, TheExportedPhotoRenderIsTheViewsPictureWrittenStraightToAFile) {
  const std::string straight = Temp("straight.png");
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  KtData one = kv_cell_float(1.0f);
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_GAMMA, &one), 0u);
  FILE *f = std::fopen(straight.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kPNG, f), 0u);
  const KtStatus drawn = KiEntityAction(view_->GetEntity(), KI_SESSION_VIEW_ACTION_RENDER, KI_SESSION_VIEW_UPDATE_STANDARD);
  std::fclose(f);
  ASSERT_FALSE(KI_FAILED(drawn));
  const PilDecoded reference = PilDecode(straight);
  ASSERT_EQ(reference.width, 32u);
  ASSERT_NE(reference.hex.find_first_not_of('0'), std::string::npos) << "a picture, not a blank";
  ASSERT_EQ(view_->SetupDevice(SessionView::kWindow, &window_), 0u);
  KtData usual = kv_cell_float(2.2f);  // the export writes at 1.0 all the same
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_GAMMA, &usual), 0u);
  for (int separate : {1, 0}) {
    RenderHelper::RenderInSeparateThread(separate);
    ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr))) << separate;
    ASSERT_FALSE(KI_FAILED(RenderHelper::WaitForRender())) << separate;
    const std::string ours = Temp("ours.png");
    ASSERT_EQ(Export(SessionView::kPNG, ours), 0u) << separate;
    EXPECT_EQ(Shell("pngcheck -q " + ours), "");
    const PilDecoded a = PilDecode(ours);
    EXPECT_EQ(a.width, reference.width);
    EXPECT_EQ(a.height, reference.height);
    EXPECT_EQ(a.mode, reference.mode);
    EXPECT_LE(Difference(a, reference).largest, 1) << separate;
    fs::remove(ours);
  }
  fs::remove(straight);
}

TEST_F(PhotoRenderTest, EveryKindOfExportIsReadByItsToolAtGammaOneAndTheGammaComesBack) {
  EXPECT_EQ(view_->ExportLastRender(SessionView::kPNG, nullptr, 1), VL_INVALID) << "no render yet";
  RenderHelper::RenderInSeparateThread(0);
  ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr)));
  EXPECT_EQ(view_->ExportLastRender(SessionView::kPNG, nullptr, 1), 0u);
  EXPECT_EQ(view_->ExportLastRender(SessionView::kWindow, out_, 0), VL_INVALID);
  EXPECT_EQ(view_->ExportLastRender(static_cast<SessionView::FileExportType>(7), out_, 0), VL_INVALID);
  struct Kind {
    SessionView::FileExportType type;
    const char *driver, *suffix, *check;
  } kinds[] = {{SessionView::kBMP, "kidrvbmp", "bmp", "iinfo "},
               {SessionView::kTIFF, "kidrvtif", "tif", "tiffinfo "},
               {SessionView::kJPEG, "kidrvjpg", "jpg", "djpeg -outfile /dev/null "},
               {SessionView::kTarga, "kidrvtga", "tga", "iinfo "},
               {SessionView::kPNG, "kidrvpng", "png", "pngcheck -q "},
               {SessionView::kOwnImage, "kidrvkvi", "kvi", nullptr}};
  std::string pixels;
  for (const Kind &k : kinds) {
    KtDriver driver = KiDriverFindFromName(k.driver);
    ASSERT_NE(driver, nullptr) << k.driver;
    KtData odd = kv_cell_float(1.8f);
    ASSERT_EQ(KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &odd), 0u) << k.driver;
    const std::string path = Temp(std::string("kind.") + k.suffix);
    ASSERT_EQ(Export(k.type, path), 0u) << k.driver;
    KtData gamma{};
    ASSERT_EQ(KiDriverGetControl(driver, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
    EXPECT_FLOAT_EQ(gamma.value.f32, 1.8f) << k.driver << ": the gamma is not back";
    if (!k.check) {
      KtImage *image = KiImageRead(path.c_str());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->Width, 32u);
      EXPECT_EQ(image->Height, 24u);
      KiImageDestroy(image);
    } else {
      EXPECT_EQ(Shell(k.check + path), "") << k.driver;
      const PilDecoded d = PilDecode(path);
      EXPECT_EQ(d.width, 32u) << k.driver << d.hex;
      EXPECT_EQ(d.height, 24u) << k.driver;
      // The lossless kinds hold one set of pixels: a gamma of 1.8 while
      // one was written would brighten it.
      if (k.type != SessionView::kJPEG) {
        if (pixels.empty()) pixels = d.hex;
        EXPECT_EQ(d.hex, pixels) << k.driver;
      }
    }
    fs::remove(path);
  }
  // A file it cannot write: a failure, and the gamma back all the same.
  KtDriver png = KiDriverFindFromName("kidrvpng");
  KtData odd = kv_cell_float(1.8f);
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_GAMMA, &odd), 0u);
  const std::string locked = Temp("locked.png");
  { FILE *f = std::fopen(locked.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  FILE *readOnly = std::fopen(locked.c_str(), "rb");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_TRUE(KI_FAILED(view_->ExportLastRender(SessionView::kPNG, readOnly, 0)));
  std::fclose(readOnly);
  fs::remove(locked);
  KtData gamma{};
  ASSERT_EQ(KiDriverGetControl(png, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  EXPECT_FLOAT_EQ(gamma.value.f32, 1.8f);
}

#if defined(VELUM_CONTENT_DIR) && defined(VELUM_RENDER)
// The application on the build's content folder, whose pack "base" holds
// the photo style "Preview".
class PackPhotoRender : public ::testing::Test {
 protected:
  void SetUp() override {
    velum::Application *app = velum::Application::Instance();
    ASSERT_FALSE(KI_FAILED(app->Initialise(const_cast<char *>(VELUM_CONTENT_DIR), nullptr, 6, 1, 0.0f)));
    ASSERT_EQ(app->GetContentManager()->Initialise(), 0u);
  }
  void TearDown() override {
    RenderHelper::WaitForRender();
    RenderHelper::RenderInSeparateThread(1);
    delete session_;
    if (velum::Application::m_instance) velum::Application::Terminate();
  }
  // The first-image session restored under that display gamma (a shader
  // takes the gamma into its colours when it is first set up).
  void Restore(float gamma) {
    KtData display = kv_cell_float(gamma);
    ASSERT_EQ(velum::Application::Instance()->SetControl(3, &display), 0u);
    delete session_;
    session_ = new velum::Session;
    const std::string scene = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
    ASSERT_EQ(session_->RestoreKGA(const_cast<char *>(scene.c_str()), 0), 0u);
    view_ = session_->GetSessionView(0);
    ASSERT_NE(view_, nullptr);
    ASSERT_EQ(view_->SetupDeviceSize(kWide, kHigh, kWide, kHigh, 0, 0, nullptr, 1), 0u);
  }
  static std::string Temp(const std::string &name) {
    return (fs::temp_directory_path() / ("vl_pack_photo_" + std::to_string(::getpid()) + "_" + name)).string();
  }
  // The view's photo render in the pack style (null: by the view's own
  // renderer), straight into a PNG file.
  PilDecoded RenderInto(const std::string &png, const char *style = "Preview") {
    FILE *f = std::fopen(png.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    EXPECT_EQ(view_->SetupDevice(SessionView::kPNG, f), 0u);
    const KtStatus asked = view_->PhotoRender(const_cast<char *>(style));
    const KtStatus done = RenderHelper::WaitForRender();
    std::fclose(f);
    EXPECT_FALSE(KI_FAILED(asked));
    EXPECT_FALSE(KI_FAILED(done));
    EXPECT_EQ(Shell("pngcheck -q " + png), "");
    const PilDecoded picture = PilDecode(png);
    fs::remove(png);
    return picture;
  }
  // velum_render's PNG of the session as it is saved now.
  PilDecoded VelumRender(const std::string &name) {
    const std::string saved = Temp(name + ".kga"), png = Temp(name + ".png");
    EXPECT_EQ(session_->ExportKGA(const_cast<char *>(saved.c_str()), 1), 0u);
    EXPECT_EQ(Shell(std::string(VELUM_RENDER) + " -q -s " + std::to_string(kWide) + "x" + std::to_string(kHigh) +
                    " -o " + png + " " + saved),
              "");
    const PilDecoded picture = PilDecode(png);
    fs::remove(saved);
    fs::remove(png);
    return picture;
  }
  // The view's photo render in the pack style (null: by the view's own
  // renderer) on the display device, its last picture exported to PNG.
  PilDecoded RenderAndExport(const std::string &png, const char *style = "Preview") {
    EXPECT_EQ(view_->SetupDevice(SessionView::kWindow, &window_), 0u);
    const KtStatus asked = view_->PhotoRender(const_cast<char *>(style));
    const KtStatus done = RenderHelper::WaitForRender();
    EXPECT_FALSE(KI_FAILED(asked));
    EXPECT_FALSE(KI_FAILED(done));
    FILE *f = std::fopen(png.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    EXPECT_EQ(view_->ExportLastRender(SessionView::kPNG, f, 0), 0u);
    std::fclose(f);
    EXPECT_EQ(Shell("pngcheck -q " + png), "");
    const PilDecoded picture = PilDecode(png);
    fs::remove(png);
    return picture;
  }
  static constexpr unsigned kWide = 64, kHigh = 48;
  velum::Session *session_ = nullptr;
  int window_ = 0;
  SessionView *view_ = nullptr;
};

// velum_render runs the engine at its defaults, display gamma 1.0; set to
// the same through the application's control, the photo render, on the
// render thread and on the caller's, is velum_render's picture within
// 1/255. At the application's own 2.2 the scene's colours are raised to
// 2.2 and the file writer takes the root again once, so the background
// (the top row) is velum_render's still, while lit areas come out lighter.
TEST_F(PackPhotoRender, ThePhotoRenderIsWhatVelumRenderDrawsOfTheSessionSavedAfterIt) {
  Restore(1.0f);
  for (int separate : {1, 0}) {
    RenderHelper::RenderInSeparateThread(separate);
    const PilDecoded a = RenderInto(Temp("ours.png")), b = VelumRender("theirs");
    ASSERT_EQ(a.width, kWide) << separate;
    ASSERT_NE(a.hex.find_first_not_of('0'), std::string::npos) << "a picture, not a blank";
    const PilDifference apart = Difference(a, b);
    EXPECT_LE(apart.largest, 1) << separate << ": mean " << apart.mean;
  }
  Restore(2.2f);
  const PilDecoded a = RenderInto(Temp("display.png")), b = VelumRender("display");
  ASSERT_EQ(a.hex.size(), b.hex.size());
  PilDecoded topA = a, topB = b;
  topA.hex.resize(a.hex.size() / kHigh), topB.hex.resize(b.hex.size() / kHigh);
  EXPECT_LE(Difference(topA, topB).largest, 1) << topA.hex << "\n" << topB.hex;
  EXPECT_GT(Difference(a, b).largest, 16) << "lit in linear light, the balls come out lighter";
}

// By the view's own renderer (the scene's full ray tracer, whose chrome
// ball's highlight passes 1.0): on the display device the view's update leaves the engine's clamp of
// shading results (control KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE) as it
// is, on by default: the display takes no float rows, so every sample is
// clamped to 1.0 before the pixel filter; velum_render's PNG driver takes
// float rows and the update turns the clamp off. So:
// - with the clamp, the last render exported is the picture rendered
//   straight into a PNG when float rows are asked clamped (the update then
//   keeps the clamp on for the file too): one picture from both devices;
// - it is darker than velum_render's, in the chrome ball's highlight,
//   where samples pass 1.0;
// - with the clamp off, as for a file, the exported photo render is
//   velum_render's picture of the session saved after it within 1/255.
// On the render thread and on the caller's.
TEST_F(PackPhotoRender, TheExportedPhotoRenderIsVelumRendersPictureWithTheClampAFileGets) {
  Restore(1.0f);
  KtData output{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &output), 0u);
  const auto clamp = [](KtBoolean on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell), 0u);
  };
  for (int separate : {1, 0}) {
    RenderHelper::RenderInSeparateThread(separate);
    clamp(KI_TRUE);
    const PilDecoded shown = RenderAndExport(Temp("shown.png"), nullptr);
    ASSERT_EQ(shown.width, kWide) << separate;
    ASSERT_NE(shown.hex.find_first_not_of('0'), std::string::npos) << "a picture, not a blank";
    KtData clamped = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &clamped), 0u);
    const PilDecoded filed = RenderInto(Temp("filed.png"), nullptr);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &output), 0u);
    const PilDifference devices = Difference(shown, filed);
    EXPECT_LE(devices.largest, 1) << separate << ": mean " << devices.mean;

    clamp(KI_FALSE);
    const PilDecoded unclamped = RenderAndExport(Temp("unclamped.png"), nullptr), theirs = VelumRender("theirs");
    clamp(KI_TRUE);
    const PilDifference apart = Difference(unclamped, theirs);
    EXPECT_LE(apart.largest, 1) << separate << ": mean " << apart.mean;

    ASSERT_EQ(shown.hex.size(), theirs.hex.size());
    long lost = 0;
    int darker = 0;
    for (size_t k = 0; k + 1 < shown.hex.size(); k += 2) {
      const int step = std::stoi(theirs.hex.substr(k, 2), nullptr, 16) - std::stoi(shown.hex.substr(k, 2), nullptr, 16);
      lost += step;
      darker = std::max(darker, step);
    }
    EXPECT_GT(lost, 0) << separate << ": clamped samples take light away";
    EXPECT_GT(darker, 1) << separate << ": the highlight's samples pass 1.0";
  }
}
#endif

}  // namespace
}  // namespace velum_test
