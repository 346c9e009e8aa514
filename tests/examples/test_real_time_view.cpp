// A session view rendered in real time end to end: the first-image scene's
// view, its method the "real time shaded" style, goes through the view's
// update (its OpenGL device made and, in device mode 1, pointed at a
// temporary image copied to the PNG file driver; in mode 0 the device
// draws for the driver itself), the style's bracket and the OpenGL
// renderer on llvmpipe. The same view through the scan-line renderer is
// the oracle: the masks of the red sphere and of the sky overlap with
// IoU >= 0.98. The file holds one picture (pngcheck), and the view's next
// render, with the device it kept, gives the same pixels. A device that can
// render into no image, in a session without the application's device
// call-backs, ends the update with "Init driver error" and 0x20000012.
// Against the engine's ray tracer, the lit red sphere's masks overlap with
// IoU >= 0.98 and differ by at most 3/255 on average inside them.
#if __has_include(<EGL/egl.h>)
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/full_tracer_ids.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/opengl_device_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "render_styles.h"
#include "support/gl_support.h"
#include "support/png_pixels.h"
#include "support/shell_support.h"

namespace {

constexpr KtNat32 kViewWidth = 96, kViewHeight = 72;

using velum_test::ReadPngBytes;

KtData Typed(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

// In device mode 0 (the driver's targets) and 1 (the caller's: the view's device made current).
class RealTimeView : public ::testing::TestWithParam<KtNat32> {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    char folder[] = "/tmp/velum-real-time-view-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(velum_example::Start("real_time_view", KI_SEVERITY_ERROR), 0);
    up_ = true;
    KtData mode = Typed(KI_TYPE_ENUM);
    mode.value.n32 = GetParam();
    ASSERT_EQ(KiControlSet(KI_CONTROL_OGLDRV_MODE, &mode), 0u);
    ASSERT_FALSE(KI_FAILED(velum_example::StartSessionManager(velum_example::DataFolder(), false)));
    const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";
    session_ = KiSessionCreateFromKGA(scene.c_str(), 0);
    ASSERT_NE(session_, nullptr);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell), 0u);
    view_ = static_cast<KtEntity>(cell.value.ptr);
    ASSERT_NE(view_, nullptr);
    ASSERT_FALSE(KI_FAILED(KiSessionViewSetSession(view_, session_)));
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, kViewWidth}, {KI_SESSION_VIEW_VAR_HEIGHT, kViewHeight}}) {
      KtData n = Typed(KI_TYPE_NAT32);
      n.value.n32 = value;
      ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view_, variable, &n)));
    }
    KtData threads = Typed(KI_TYPE_INT32);
    threads.value.i32 = -2;  // on this thread
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)));
  }
  void TearDown() override {
    if (session_) {
      EXPECT_EQ(KiEntityDestroy(session_), 0u);
    }
    if (up_) KiSystemTerminate();
    if (!folder_.empty() && !std::getenv("KEEP")) velum_test::Shell("rm -rf " + folder_);
  }
  void UseRealTime() {
    KtShader shader = KiInterfaceCreate("real time shaded");
    ASSERT_NE(shader, nullptr);
    KtEntity style = KiEntityCreateRenderStyle("real time", shader);
    ASSERT_NE(style, nullptr);
    KtData cell = Typed(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = style;
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_STYLE, &cell)));
  }
  void UseRenderer(KtNat32 id) {
    KtData execute = Typed(KI_TYPE_ENUM);
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute)));
    execute.value.n32 = id;
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute)));
    velum_example::SetStyleExecute(id);
  }
  void UseScanLine() { UseRenderer(KI_EXECUTE_STANDARD_RENDERER_FLAT); }
  // The view rendered into a PNG file through the file driver; its status.
  KtStatus Render(const std::string &name) {
    path_ = folder_ + "/" + name;
    FILE *file = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return KI_STATUS_FAIL;
    KtData pointer = Typed(KI_TYPE_GENERIC_PTR);
    pointer.value.ptr = KiDriverFindFromName("kidrvpng");
    EXPECT_NE(pointer.value.ptr, nullptr);
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_DRIVER, &pointer)));
    pointer.value.ptr = file;
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_DEVICE, &pointer)));
    const KtStatus s = KiEntityAction(view_, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
    EXPECT_EQ(std::fclose(file), 0);
    return s;
  }
  std::vector<png_byte> Pixels() {
    png_uint_32 w = 0, h = 0;
    std::vector<png_byte> p = ReadPngBytes(path_, &w, &h);
    EXPECT_EQ(w, kViewWidth);
    EXPECT_EQ(h, kViewHeight);
    return p;
  }
  static void SetImageRendering(bool on) {
    KtData cell = Typed(KI_TYPE_BOOLEAN);
    cell.value.boolean = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, &cell), 0u);
  }

  bool up_ = false;
  std::string folder_, path_;
  KtEntity session_ = nullptr, view_ = nullptr;
};

TEST_P(RealTimeView, TheFirstImageRendersInRealTimeAsTheScanLineRendererDrawsIt) {
  SetImageRendering(true);
  UseScanLine();
  ASSERT_EQ(Render("scan-line.png"), 0u);
  const std::vector<png_byte> oracle = Pixels();
  UseRealTime();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Render("real-time.png"), 0u);
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + path_), "");
  const std::vector<png_byte> gl = Pixels();
  ASSERT_EQ(gl.size(), size_t(kViewWidth) * kViewHeight * 3);
  ASSERT_EQ(oracle.size(), gl.size());
  // The object masks: the red sphere, and the sky (the background's blue).
  const auto red = [](const png_byte *p) { return p[0] > 40 && p[0] > 2 * std::max(p[1], p[2]); };
  const auto sky = [](const png_byte *p) { return p[2] > p[0] + 40 && p[2] > p[1] + 20; };
  for (auto [name, mask] : {std::pair<const char *, std::function<bool(const png_byte *)>>{"red sphere", red},
                            {"sky", sky}}) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < gl.size(); i += 3) {
      const bool a = mask(&oracle[i]), b = mask(&gl[i]);
      both += a && b, either += a || b;
    }
    ASSERT_GT(either, gl.size() / 3 / 20) << name << " covers part of the view";
    EXPECT_GE(double(both) / double(either), 0.98) << name << ": " << both << " of " << either;
  }
  // Again: the view keeps its OpenGL device and renders the same picture.
  ASSERT_EQ(Render("again.png"), 0u);
  EXPECT_EQ(Pixels(), gl);
}

TEST_P(RealTimeView, ADeviceThatRendersIntoNoImageNeedsTheApplicationsWindow) {
  SetImageRendering(false);
  UseRealTime();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Render("none.png"), KI_STATUS_BAD_ARGUMENT) << "no device call-backs: no display window";
}

INSTANTIATE_TEST_SUITE_P(DeviceMode, RealTimeView, ::testing::Values(KI_OGLDRV_MODE_BY_DRIVER, KI_OGLDRV_MODE_CALLER_TARGETS),
                         [](const auto &info) { return info.param ? "CallersTargets" : "ByDriver"; });

// The lit red sphere drawn by GL against the engine's ray tracer on the
// same view (left of the mirror ball, which reflects it in the traced
// picture): the sphere's masks overlap with IoU >= 0.98, and inside both
// the mean absolute difference is at most 3/255 a channel.
class RealTimeTraced : public RealTimeView {};  // in device mode 0

TEST_P(RealTimeTraced, TheLitSphereIsWhereAndAsBrightAsTheRayTracerDrawsIt) {
  SetImageRendering(true);
  UseRenderer(KI_EXECUTE_FULL_TRACER);
  ASSERT_EQ(Render("ray-traced.png"), 0u);
  const std::vector<png_byte> traced = Pixels();
  UseRealTime();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Render("real-time.png"), 0u);
  const std::vector<png_byte> gl = Pixels();
  ASSERT_EQ(traced.size(), gl.size());
  const auto red = [](const png_byte *p) { return p[0] > 20 && p[0] > 2 * std::max(p[1], p[2]); };
  size_t both = 0, either = 0;
  double difference = 0;
  for (size_t i = 0; i < gl.size(); i += 3) {
    if ((i / 3) % kViewWidth > kViewWidth * 2 / 3) continue;  // the mirror ball shows the sphere too
    const bool a = red(&traced[i]), b = red(&gl[i]);
    both += a && b, either += a || b;
    if (a && b)
      for (int c = 0; c < 3; ++c) difference += std::abs(int(traced[i + c]) - int(gl[i + c]));
  }
  ASSERT_GT(either, gl.size() / 3 / 20);
  EXPECT_GE(double(both) / double(either), 0.98) << both << " of " << either;
  EXPECT_LE(difference / (3.0 * double(both)), 3.0) << "mean absolute difference inside the sphere, of 255";
}

INSTANTIATE_TEST_SUITE_P(DeviceMode, RealTimeTraced, ::testing::Values(KI_OGLDRV_MODE_BY_DRIVER),
                         [](const auto &) { return "ByDriver"; });

}  // namespace
#endif
