// Pixel buffers and the window path of the OpenGL device module: pbuffers
// made while an image is begun share its objects, read back top row first
// at 1 x 1 and W x H, outlive a sibling's destruction, come back after a
// destroy for a create of their kind only (under a new identifier, the old
// one refused; a few kinds side by side, the oldest going first) and serve as a texture drawn on a quad; a window driver's frame reaches its window read
// back and copied, with the selected back end restored after.
#include <EGL/egl.h>
#include <GL/gl.h>

#include <vector>

#include "ki/platform_display.h"
#include "opengl/device/device_fixture.h"

namespace {

using opengl_device_test::Bytes;
using opengl_device_test::DeviceTest;

TEST_F(DeviceTest, PixelBuffersReadBackTopRowFirstAndLiveApart) {
  KtImage *image = Image(8, 8);
  Into(image);
  EXPECT_EQ(KvOGLDrvPbufferCreate(4, 4, 0), -1) << "no current context";
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  const KtInt32 one = KvOGLDrvPbufferCreate(1, 1, 0), wide = KvOGLDrvPbufferCreate(13, 6, 7);
  ASSERT_GT(one, 0);
  ASSERT_GT(wide, 0);
  EXPECT_NE(one, wide);
  EXPECT_NE(one, KiOGLDrvContextGetCurrentID()) << "a pixel buffer has an identifier of its own";
  // 1 x 1: its one pixel.
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(one), 0u);
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  KtImage *pixel = KvOGLDrvPbufferGetTexture(one);
  ASSERT_NE(pixel, nullptr);
  images_.push_back(pixel);
  EXPECT_EQ(pixel->Depth, 24u);
  EXPECT_EQ(Rows(pixel), (Bytes{51, 102, 153}));
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  // W x H: the buffer's top row (GL row H - 1) is image row 0.
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(wide), 0u);
  DrawHalves(13, 6);
  KtImage *halves = KvOGLDrvPbufferGetTexture(wide);
  ASSERT_NE(halves, nullptr);
  images_.push_back(halves);
  EXPECT_EQ(Rows(halves), Halves(13, 6));
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  // One destroyed, the other still usable; unknown identifiers refused.
  EXPECT_EQ(KvOGLDrvPbufferDestroy(one), 0u);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(one), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvOGLDrvPbufferMakeCurrent(one), 2u);
  EXPECT_EQ(KvOGLDrvPbufferBindTexture(one), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvOGLDrvPbufferGetTexture(one), nullptr);
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(wide), 0u);
  KtImage *again = KvOGLDrvPbufferGetTexture(wide);
  ASSERT_NE(again, nullptr);
  images_.push_back(again);
  EXPECT_EQ(Rows(again), Halves(13, 6));
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  // Make-current calls that nest still release to the image's context.
  const EGLContext image_context = eglGetCurrentContext();
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(wide), 0u);
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(wide), 0u);
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  EXPECT_EQ(eglGetCurrentContext(), image_context);
  EXPECT_EQ(KvOGLDrvPbufferIsValid(), 0u);
  EXPECT_EQ(KvOGLDrvPbufferReleaseTexture(), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(wide), 0u);
}

// A destroyed pixel buffer is parked and taken back by the next create of
// its size, hint and sharing context: under a new identifier, the old one
// refused, with the pixels it held (so it is the same surface, not a new
// one). A create of another kind makes a buffer of its own; the module's
// end frees the parked one (the sanitizer build sees a leak otherwise).
TEST_F(DeviceTest, ADestroyedPixelBufferIsTakenBackOnlyByACreateOfItsKind) {
  KtImage *image = Image(8, 8);
  Into(image);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  const auto read = [&](KtInt32 id) {
    EXPECT_EQ(KvOGLDrvPbufferMakeCurrent(id), 0u);
    KtImage *got = KvOGLDrvPbufferGetTexture(id);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(KvOGLDrvPbufferRelease(), 0u);
    if (!got) return Bytes{};
    images_.push_back(got);
    return Rows(got);
  };
  const KtInt32 first = KvOGLDrvPbufferCreate(13, 6, 3);
  ASSERT_GT(first, 0);
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(first), 0u);
  DrawHalves(13, 6);
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(first), 0u);
  const KtInt32 back = KvOGLDrvPbufferCreate(13, 6, 3);
  ASSERT_GT(back, 0);
  EXPECT_NE(back, first);
  EXPECT_EQ(KvOGLDrvPbufferMakeCurrent(first), KI_STATUS_FAIL) << "the old identifier is gone";
  EXPECT_EQ(KvOGLDrvPbufferDestroy(first), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(read(back), Halves(13, 6)) << "the parked surface, pixels and all";
  // Parked with a colour; creates of other kinds get buffers of their own.
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(back), 0u);
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  const Bytes coloured = read(back);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(back), 0u);
  struct Kind { KtInt32 w, h, hint; } others[] = {{13, 6, 0}, {13, 7, 3}, {12, 6, 3}};
  std::vector<KtInt32> made;
  for (const Kind &k : others) {
    const KtInt32 id = KvOGLDrvPbufferCreate(k.w, k.h, k.hint);
    ASSERT_GT(id, 0);
    made.push_back(id);
    EXPECT_NE(read(id), coloured) << k.w << " x " << k.h << " hint " << k.hint;
  }
  const KtInt32 again = KvOGLDrvPbufferCreate(13, 6, 3);  // still parked after those
  ASSERT_GT(again, 0);
  EXPECT_EQ(read(again), coloured);
  for (KtInt32 id : made) EXPECT_EQ(KvOGLDrvPbufferDestroy(id), 0u);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(again), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
}

// Buffers of a few kinds destroyed in turn are each taken back by a create
// of their kind, as textures of a few sizes made per frame are; a fifth
// kind parked sends the oldest away, whose next create gets a new buffer.
TEST_F(DeviceTest, PixelBuffersOfAFewKindsParkSideBySide) {
  KtImage *image = Image(8, 8);
  Into(image);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  struct Kind {
    KtInt32 w, h;
    unsigned char grey;
  };
  const Kind kinds[] = {{13, 6, 51}, {9, 4, 102}, {5, 5, 153}, {7, 3, 204}, {6, 2, 255}};
  const auto fill = [](KtInt32 id, unsigned char grey) {
    ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(id), 0u);
    glClearColor(grey / 255.0f, grey / 255.0f, grey / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  };
  const auto first_byte = [&](KtInt32 id) {
    EXPECT_EQ(KvOGLDrvPbufferMakeCurrent(id), 0u);
    KtImage *got = KvOGLDrvPbufferGetTexture(id);
    EXPECT_EQ(KvOGLDrvPbufferRelease(), 0u);
    if (!got) return -1;
    images_.push_back(got);
    return int(Rows(got)[0]);
  };
  const auto create = [](const Kind &k) { return KvOGLDrvPbufferCreate(k.w, k.h, 3); };
  for (int i = 0; i < 4; ++i) {
    const KtInt32 id = create(kinds[i]);
    ASSERT_GT(id, 0);
    fill(id, kinds[i].grey);
    ASSERT_EQ(KvOGLDrvPbufferDestroy(id), 0u);
  }
  std::vector<KtInt32> back;
  for (int i = 0; i < 4; ++i) {
    back.push_back(create(kinds[i]));
    EXPECT_EQ(first_byte(back.back()), kinds[i].grey) << "kind " << i << " takes its own back";
  }
  for (KtInt32 id : back) EXPECT_EQ(KvOGLDrvPbufferDestroy(id), 0u);
  const KtInt32 fifth = create(kinds[4]);
  fill(fifth, kinds[4].grey);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(fifth), 0u);
  const KtInt32 oldest = create(kinds[0]), second = create(kinds[1]);
  EXPECT_NE(first_byte(oldest), kinds[0].grey) << "the oldest went for the fifth";
  EXPECT_EQ(first_byte(second), kinds[1].grey);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(oldest), 0u);
  EXPECT_EQ(KvOGLDrvPbufferDestroy(second), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
}

// The pbuffer's colour as the image of the bound texture, drawn over the
// whole frame with nearest filtering: the frame shows the pbuffer's texels.
TEST_F(DeviceTest, ABoundPixelBufferTextureIsSampledOnAQuad) {
  constexpr GLsizei w = 12, h = 10;
  KtImage *image = Image(w, h);
  Into(image);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  const KtInt32 pb = KvOGLDrvPbufferCreate(w, h, 0);
  ASSERT_GT(pb, 0);
  ASSERT_EQ(KvOGLDrvPbufferMakeCurrent(pb), 0u);
  DrawHalves(w, h);
  ASSERT_EQ(KvOGLDrvPbufferRelease(), 0u);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  ASSERT_EQ(KvOGLDrvPbufferBindTexture(pb), 0u);
  glViewport(0, 0, w, h);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(Rows(image), Halves(w, h));
}

TEST_F(DeviceTest, AWindowDriversFrameIsReadBackAndCopiedToItsWindow) {
  constexpr KtNat32 w = 24, h = 14;
  KtDriver display = KiDriverFindFromName("kidrvcca");
  ASSERT_NE(display, nullptr);
  KtData size{};
  size.type = KI_TYPE_NAT32, size.value.n32 = w;
  ASSERT_EQ(KiDriverSetControl(display, KI_CONTROL_DRIVER_WIDTH, &size), 0u);
  size.value.n32 = h;
  ASSERT_EQ(KiDriverSetControl(display, KI_CONTROL_DRIVER_HEIGHT, &size), 0u);
  ASSERT_EQ(KiDriverSet(display), 0u);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  KtData back_end{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OGLDRV_BACK_END, &back_end), 0u);
  EXPECT_EQ(back_end.value.n32, KI_OGLDRV_BACK_END_1) << "selected for the image";
  KtFloat x = -1, y = -1;
  KtInt32 cw = 0, ch = 0;
  ASSERT_EQ(KiOGLDrvContextGetPosition(&x, &y, &cw, &ch), 0u);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(cw, KtInt32(w));
  EXPECT_EQ(ch, KtInt32(h));
  KtData kind{};
  ASSERT_EQ(KiOGLDrvContextGetData(9, &kind), 0u);
  EXPECT_EQ(kind.value.n32, 1u) << "a window target";
  DrawHalves(w, h);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_OGLDRV_BACK_END, &back_end), 0u);
  EXPECT_EQ(back_end.value.n32, KI_OGLDRV_BACK_END_2) << "restored at image end";
  KtData window{};
  ASSERT_EQ(KiDriverGetControl(display, KI_CONTROL_DRIVER_WINDOW, &window), 0u);
  const auto *frame = static_cast<const KtDisplayFrame *>(window.value.ptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->pixels, nullptr) << "the headless presenter was shown the frame";
  ASSERT_EQ(frame->width, w);
  ASSERT_EQ(frame->height, h);
  // The presenter keeps RGBX rows bottom first.
  const Bytes want = Halves(w, h);
  Bytes shown;
  for (KtNat32 row = h; row-- > 0;)
    for (KtNat32 col = 0; col < w; ++col) {
      const KtNat8 *p = frame->pixels + (size_t(row) * w + col) * 4;
      shown.insert(shown.end(), p, p + 3);
    }
  EXPECT_EQ(shown, want);
}

}  // namespace
