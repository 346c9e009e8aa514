// The display driver with the EGL presenter (VELUM_DISPLAY_PRESENTER=egl):
// what OpenGL reads back from the pbuffer's front buffer after image end is
// the driver's buffer, byte for byte, where the viewport placed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/display_driver.h"
#include "imaging/cocoa/display_fixture.h"
#include "ki/image.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

#if VELUM_TEST_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include "support/gl_support.h"
#endif

namespace {

#if VELUM_TEST_EGL

class EglPresenterTest : public velum_test::DisplayTest {
 protected:
  EglPresenterTest() : DisplayTest("egl") {}
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    DisplayTest::SetUp();
  }
  const KtDisplayEglView *View() { return static_cast<const KtDisplayEglView *>(Window()); }
  // The w x h RGBA pixels at (x, y) of the front buffer, bottom row first,
  // read with the presenter's own context.
  std::vector<KtNat8> ReadFront(GLint x, GLint y, GLsizei w, GLsizei h) {
    const KtDisplayEglView *v = View();
    std::vector<KtNat8> out(size_t(w) * h * 4, 0xEE);
    EXPECT_TRUE(eglBindAPI(EGL_OPENGL_API));
    EXPECT_TRUE(eglMakeCurrent(v->display, v->surface, v->surface, v->context));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_FRONT);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    eglMakeCurrent(v->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return out;
  }
};

TEST_F(EglPresenterTest, FrontBufferHoldsTheDriversBuffer) {
  // A 32 x 16 image at x 10 .. 41, y 0 .. 15: the window is 42 x 16 and the
  // viewport starts at window x 10, row 0.
  constexpr KtNat32 kW = 32, kH = 16, kX = 10;
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, kX, kX + kW - 1, 0, kH - 1), 0u);
  const KtDisplayEglView *v = View();
  ASSERT_NE(v->surface, nullptr);
  EXPECT_EQ(v->width, kX + kW);
  EXPECT_EQ(v->height, kH);

  // What the driver's buffer holds: image row y in buffer row h - 1 - y,
  // pixels red, green, blue and a zero byte.
  std::vector<KtNat8> expected(size_t{kW} * kH * 4);
  auto at = [&](KtNat32 x, KtNat32 y) { return &expected[(size_t(kH - 1 - y) * kW + x) * 4]; };
  std::vector<KtNat8> row(kW * 3);
  for (KtNat32 y = 0; y < kH; ++y) {
    for (KtNat32 x = 0; x < kW; ++x) {
      const KtNat8 rgb[3] = {KtNat8(x * 7 + y), KtNat8(255 - y * 9), KtNat8(x * y * 3 + 1)};
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = rgb[c], at(x, y)[c] = rgb[c];
      at(x, y)[3] = 0;
    }
    ASSERT_EQ(KiDriverScanRGBNat8(driver_, y, row.data()), 0u);
  }
  const KtNat8 ink[3] = {250, 3, 128};
  ASSERT_EQ(KiDriverColourRGBNat8(driver_, ink), 0u);
  auto inked = [&](KtNat32 x, KtNat32 y) { at(x, y)[0] = ink[0], at(x, y)[1] = ink[1], at(x, y)[2] = ink[2]; };
  struct Line {
    KtInt32 x0, y0, x1, y1;
  };
  // Points are image coordinates: x from x min.
  for (const Line l : {Line{12, 3, 16, 3}, Line{30, 4, 30, 9}, Line{20, 12, 24, 13}}) {
    const KtInt32 a[2] = {l.x0, l.y0}, b[2] = {l.x1, l.y1};
    ASSERT_EQ(KiDriverLine2(driver_, a, b), 0u);
  }
  for (KtNat32 x = 2; x < 6; ++x) inked(x, 3);              // 4 pixels, the far end left out
  for (KtNat32 y = 4; y < 9; ++y) inked(20, y);             // 5 pixels
  for (KtNat32 x = 10; x < 15; ++x) inked(x, x < 12 ? 12 : 13);  // runs of 2 and 3
  ASSERT_EQ(KiDriverImageEnd(driver_), 0u);

  const std::vector<KtNat8> shown = ReadFront(kX, 0, kW, kH);
  for (KtNat32 y = 0; y < kH; ++y)
    for (KtNat32 x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(int(shown[(size_t(kH - 1 - y) * kW + x) * 4 + c]), int(at(x, y)[c]))
            << "image pixel " << x << "," << y << " byte " << c;

  // A refresh after more drawing shows the new buffer.
  ASSERT_EQ(KiDriverClear(driver_), 0u);  // background black
  ASSERT_EQ(KiDriverRefresh(driver_), 0u);
  const std::vector<KtNat8> cleared = ReadFront(kX, 0, kW, kH);
  EXPECT_EQ(cleared, std::vector<KtNat8>(expected.size(), 0));

  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  EXPECT_EQ(View()->surface, nullptr);  // its own window closes
  EXPECT_EQ(View()->width, 0u);
}

TEST_F(EglPresenterTest, AnotherSizeGetsAnotherSurface) {
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 7, 0, 3), 0u);
  EXPECT_EQ(View()->width, 8u);
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  // The first image set WIDTH and HEIGHT; the next window takes new ones.
  KtData w = kv_cell_nat32(300), h = kv_cell_nat32(200);
  ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &w), 0u);
  ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_HEIGHT, &h), 0u);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 299, 0, 199), 0u);
  EXPECT_EQ(View()->width, 300u);
  EXPECT_EQ(View()->height, 200u);
  const KtNat8 grey[3] = {9, 99, 199};
  ASSERT_EQ(KiDriverBGColourRGBNat8(driver_, grey), 0u);
  ASSERT_EQ(KiDriverClear(driver_), 0u);
  ASSERT_EQ(KiDriverImageEnd(driver_), 0u);
  const std::vector<KtNat8> corner = ReadFront(299, 199, 1, 1);
  EXPECT_EQ(corner, (std::vector<KtNat8>{9, 99, 199, 0}));
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
}

#else

TEST(EglPresenterTest, NotBuilt) { GTEST_SKIP() << "built without EGL and OpenGL: the headless presenter serves"; }

#endif

}  // namespace
