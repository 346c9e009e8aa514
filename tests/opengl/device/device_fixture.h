// The OpenGL device module's tests: the whole engine up, the in-memory
// image driver current, and a headless GL context required (the test fails
// in CI, skips elsewhere, when there is none). GL calls in the tests are
// the tests' own, drawn between image begin and end.
#ifndef VELUM_TEST_OPENGL_DEVICE_FIXTURE_H
#define VELUM_TEST_OPENGL_DEVICE_FIXTURE_H

#include <GL/gl.h>

#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl_device.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace opengl_device_test {

using Bytes = std::vector<unsigned char>;

class DeviceTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    WholeEngineTest::SetUp();
    up_ = true;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  }
  void TearDown() override {
    if (!up_) return;
    for (KtImage *i : images_) KiImageDestroy(i);
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    WholeEngineTest::TearDown();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "terminate leaves nothing current";
  }
  // A w x h depth-24 image, allocated when asked, freed after the test.
  KtImage *Image(KtNat32 w, KtNat32 h, bool allocate = true) {
    KtImage *i = KiImageCreate();
    EXPECT_NE(i, nullptr);
    i->Width = w, i->Height = h;
    if (allocate) {
      EXPECT_EQ(KiImageAllocateData(i), 0u);
    }
    images_.push_back(i);
    return i;
  }
  // Makes the in-memory driver draw into image.
  static void Into(KtImage *image) {
    KtData c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
  }
  static void SetControl(KtNat32 id, KtNat32 type, KtNat32 value) {
    KtData c{};
    c.type = type, c.value.n32 = value;
    ASSERT_EQ(KiControlSet(id, &c), 0u);
  }
  // Clears blue, then the top half red, with plain GL over the viewport.
  static void DrawHalves(GLsizei w, GLsizei h) {
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, h - h / 2, w, h / 2);  // GL rows count from the bottom
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
  }
  // What DrawHalves makes, RGB rows top first, worked out from the picture.
  static Bytes Halves(KtNat32 w, KtNat32 h) {
    Bytes b;
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        const unsigned char top = y < h / 2 ? 255 : 0;
        b.insert(b.end(), {top, 0, static_cast<unsigned char>(255 - top)});
      }
    return b;
  }
  // The GL frame read by the test itself, RGB rows top first.
  static Bytes GlFrame(GLsizei w, GLsizei h) {
    Bytes bottom_first(size_t(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, bottom_first.data());
    Bytes top_first;
    for (GLsizei y = h; y-- > 0;)
      top_first.insert(top_first.end(), bottom_first.begin() + size_t(y) * w * 3,
                       bottom_first.begin() + size_t(y + 1) * w * 3);
    return top_first;
  }
  // An image's RGB rows top first.
  static Bytes Rows(const KtImage *image) {
    Bytes b;
    for (KtNat32 y = 0; y < image->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset;
      b.insert(b.end(), row, row + size_t(image->Width) * 3);
    }
    return b;
  }

  std::vector<KtImage *> images_;
  bool up_ = false;
};

}  // namespace opengl_device_test

#endif
