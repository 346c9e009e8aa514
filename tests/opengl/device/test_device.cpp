// The OpenGL device module on headless EGL: its entry and controls, plain GL
// drawn between image begin and end landing in the in-memory driver's image
// and in a PNG file (read by pngcheck and PIL) with rows top first, the
// edge cases of targets, modes and context data, the extension query
// against the context's own list, objects shared across mode-0 images, and
// refused allocations over image begin and end.
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/module.h"
#include "ki/opengl.h"
#include "opengl/device/device_fixture.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

using opengl_device_test::Bytes;
using opengl_device_test::DeviceTest;

TEST_F(DeviceTest, EntryAndControlsAnswerAsDocumented) {
  KtData a{};
  ASSERT_EQ(KiEntryOGLDrv(13, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x08039303u);
  ASSERT_EQ(KiEntryOGLDrv(14, &a), 0u);
  EXPECT_STREQ(a.value.str, "qemb");
  ASSERT_EQ(KiEntryOGLDrv(6, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiogldrv");
  ASSERT_EQ(KiEntryOGLDrv(4, &a), 0u);
  EXPECT_EQ(a.value.n32, 116u);
  ASSERT_EQ(KiEntryOGLDrv(3, &a), 0u);
  EXPECT_EQ(a.type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(a.value.i32, 4);
  ASSERT_EQ(KiEntryOGLDrv(16, &a), 0u);
  EXPECT_EQ(a.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(a.value.n32, 1u);
  ASSERT_EQ(KiEntryOGLDrv(7, &a), 0u);
  EXPECT_EQ(a.type, KtNat32(KI_TYPE_NULL)) << "a query it does not answer";
  const struct {
    KtNat32 id, type, value;
  } controls[] = {
      {KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, 0},           {KI_CONTROL_OGLDRV_DOUBLE_BUFFER, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, KI_TYPE_BOOLEAN, 0}, {KI_CONTROL_OGLDRV_SHARE_CONTEXTS, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_OGLDRV_RESERVED_05, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_OGLDRV_RESERVED_06, KI_TYPE_NAT32, 1},
      {KI_CONTROL_OGLDRV_BACK_END, KI_TYPE_ENUM, 2},       {KI_CONTROL_OGLDRV_RESERVED_08, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_OGLDRV_RESERVED_400, KI_TYPE_BOOLEAN, 0},
  };
  for (const auto &c : controls) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    EXPECT_EQ(cell.value.n32, c.value) << std::hex << c.id;
  }
  // A set stores the word whatever the cell's type says.
  KtData nat{};
  nat.type = KI_TYPE_NAT32, nat.value.n32 = 16;
  ASSERT_EQ(KiControlSet(KI_CONTROL_OGLDRV_RESERVED_06, &nat), 0u);
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OGLDRV_RESERVED_06, &back), 0u);
  EXPECT_EQ(back.value.n32, 16u);
  // The blit is unsupported, a warning.
  velum_test::DiagnosticRecorder seen;
  auto blit = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_CALL_BACK_OGLDRV_BLIT_DIB));
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit(), 2u);
  ASSERT_EQ(seen.With(1165).size(), 1u);
  EXPECT_EQ(seen.With(1165)[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OGLDRV_IMAGE_BEGIN), reinterpret_cast<void *>(&KiOGLDrvImageBegin));
}

// Odd sizes, so that rows are not multiples of four bytes.
TEST_F(DeviceTest, PlainGLBetweenImageBeginAndEndLandsInTheImageTopRowFirst) {
  constexpr KtNat32 w = 37, h = 23;
  KtImage *image = Image(w, h);
  Into(image);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  DrawHalves(w, h);
  const Bytes own = GlFrame(w, h);
  // The overlay's read: the lower-left rectangle as GL holds it, bottom row first.
  KtImage *raw = Image(w, 14);  // the 12 blue rows and two red ones
  ASSERT_EQ(KvOGLDrvReadPixelsToImage(raw), 0u);
  Bytes bottom_up;
  for (KtNat32 r = 0; r < 14; ++r) bottom_up.insert(bottom_up.end(), own.end() - (r + 1) * w * 3, own.end() - r * w * 3);
  EXPECT_EQ(Rows(raw), bottom_up);
  EXPECT_EQ(KiOGLDrvSwapBuffers(), 0u) << "a pbuffer has one buffer";
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "image end releases the context";
  EXPECT_EQ(own, Halves(w, h));
  EXPECT_EQ(Rows(image), own);
  EXPECT_EQ(KiOGLDrvImageEnd(), 18u) << "image end twice";
}

// The PNG driver gets the off-screen image; with no size of its own it takes
// the view's resolution, and outside readers find the rows top first.
TEST_F(DeviceTest, AFileDriverGetsTheFrameAtTheViewsResolution) {
  constexpr KtNat32 w = 40, h = 26;
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), w, h, 1.0), 0u);
  const velum_test::PilDecoded pil = velum_test::DrawThroughPngDriver(velum_test::TempName("frame.png"), [&] {
    ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], GLint(w));
    EXPECT_EQ(viewport[3], GLint(h));
    DrawHalves(w, h);
    ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  });
  EXPECT_EQ(pil.mode, "RGB") << pil.hex;
  EXPECT_EQ(pil.width, w);
  EXPECT_EQ(pil.height, h);
  const std::string &bytes = pil.hex;
  std::string want;
  char two[3];
  for (unsigned char b : Halves(w, h)) std::snprintf(two, sizeof two, "%02x", b), want += two;
  EXPECT_EQ(bytes, want);
}

EGLint ConfigAttribute(EGLint attribute) {
  EGLDisplay d = eglGetCurrentDisplay();
  EGLint id = 0, value = -1, n = 0;
  eglQueryContext(d, eglGetCurrentContext(), EGL_CONFIG_ID, &id);
  const EGLint by_id[] = {EGL_CONFIG_ID, id, EGL_NONE};
  EGLConfig config = nullptr;
  if (eglChooseConfig(d, by_id, &config, 1, &n) && n == 1) eglGetConfigAttrib(d, config, attribute, &value);
  return value;
}

TEST_F(DeviceTest, EdgeCases) {
  velum_test::DiagnosticRecorder seen;
  // Shared identifiers: two image targets of the default format carry the
  // format's identifier; making it current takes the first.
  SetControl(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, KI_OGLDRV_MODE_CALLER_TARGETS);
  KtImage *first = Image(31, 17), *second = Image(19, 29);
  ASSERT_EQ(KiOGLDrvImageInitialise(first, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvImageInitialise(second, nullptr), 0u);
  KtNat32 kind = 9;
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), second);
  EXPECT_EQ(kind, 2u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(KiOGLDrvContextGetCurrentID()), 0u);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 31) << "the first target's context, on its own drawable";
  EXPECT_EQ(viewport[3], 17);
  EXPECT_EQ(KiOGLDrvContextRelease(), 0u);
  // Context data: kinds 5 and 6 are the configuration's, 9 the target kind, 12 unknown.
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  const struct {
    KtNat32 kind;
    EGLint want;
  } sizes[] = {{1, ConfigAttribute(EGL_RED_SIZE)}, {4, ConfigAttribute(EGL_ALPHA_SIZE)},
               {5, ConfigAttribute(EGL_DEPTH_SIZE)}, {6, ConfigAttribute(EGL_STENCIL_SIZE)}, {9, 2}, {11, 0}};
  for (const auto &s : sizes) {
    KtData cell{};
    ASSERT_EQ(KiOGLDrvContextGetData(s.kind, &cell), 0u) << s.kind;
    EXPECT_EQ(KtInt32(cell.value.n32), s.want) << s.kind;
  }
  EXPECT_EQ(sizes[2].want, 24);
  EXPECT_EQ(sizes[3].want, 8);
  KtData untouched{};
  untouched.type = 77, untouched.value.n32 = 0xABCDu;
  EXPECT_EQ(KiOGLDrvContextGetData(12, &untouched), 16u);
  EXPECT_EQ(untouched.type, 77u);
  EXPECT_EQ(untouched.value.n32, 0xABCDu);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 18u);
  EXPECT_EQ(KiOGLDrvImageTerminate(first), 0u);
  EXPECT_EQ(KiOGLDrvImageTerminate(first), 2u) << "no context left for it";
  EXPECT_EQ(KiOGLDrvImageTerminate(second), 0u);
  // Missing targets and a kind that is none.
  EXPECT_EQ(KiOGLDrvWindowInitialise(nullptr, nullptr), 2u);
  EXPECT_EQ(KiOGLDrvImageInitialise(nullptr, nullptr), 2u);
  EXPECT_EQ(KiOGLDrvTargetSetCurrent(first, 3), 2u);
  EXPECT_EQ(seen.With(1050).size(), 1u);
  EXPECT_EQ(seen.With(100).size(), 1u);
  EXPECT_EQ(seen.With(1068).size(), 1u);
  // Mode 2: the caller's context stays current, everything answers 0.
  SetControl(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, KI_OGLDRV_MODE_EXTERNAL);
  EGLDisplay d = velum_test::GlTestDisplay();
  EGLConfig config = velum_test::GlTestConfig(d);
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
  EGLContext own = eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, own));
  EXPECT_EQ(KiOGLDrvImageBegin(), 0u);
  EXPECT_EQ(KiOGLDrvSwapBuffers(), 0u);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(1), 0u);
  EXPECT_EQ(KiOGLDrvContextRelease(), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(KiOGLDrvTargetSetCurrent(first, 3), 0u);
  EXPECT_EQ(eglGetCurrentContext(), own);
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_multitexture"), 0u) << "the query runs on the caller's context";
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, own);
  // A target larger than a pbuffer can be: 2 and a diagnostic, nothing current.
  SetControl(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, KI_OGLDRV_MODE_BY_DRIVER);
  seen.Seen().clear();
  KtImage *huge = Image(5000, 4);
  Into(huge);
  EXPECT_EQ(KiOGLDrvImageBegin(), 2u);
  EXPECT_EQ(seen.With(100).size(), 1u);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(KiOGLDrvImageEnd(), 18u);
}

TEST_F(DeviceTest, TheExtensionQueryMatchesWholeTokensOfTheContextsList) {
  KtImage *image = Image(8, 8);
  Into(image);
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_multitexture"), 128u) << "no current context";
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  auto get_stringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(eglGetProcAddress("glGetStringi"));
  ASSERT_NE(get_stringi, nullptr);
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  ASSERT_GT(n, 50);
  for (GLint i = 0; i < n; ++i) {
    const char *name = reinterpret_cast<const char *>(get_stringi(GL_EXTENSIONS, GLuint(i)));
    EXPECT_EQ(KiOGLDrvExtensionQuery(name), 0u) << name;
  }
  std::istringstream tokens(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
  std::string token, last;
  while (tokens >> token) last = token;
  EXPECT_EQ(KiOGLDrvExtensionQuery(last.c_str()), 0u) << "the last token " << last;
  EXPECT_EQ(KiOGLDrvExtensionQuery((last + "X").c_str()), 256u);
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_texture"), 256u) << "a prefix of listed names";
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_KV_invented_extension"), 256u);
  EXPECT_EQ(KiOGLDrvExtensionQuery(""), 256u);
  // EGL resolves every name: presence is the query's answer alone.
  void *f = nullptr;
  EXPECT_EQ(KiOGLDrvExtensionGetFunction("glActiveTextureARB", &f), 0u);
  EXPECT_NE(f, nullptr);
  void *cg = reinterpret_cast<void *>(1);
  EXPECT_EQ(KvOGLDrvCgDLLGetFunction("cgCreateContext", &cg), 256u) << "no Cg runtime was named";
  EXPECT_EQ(cg, nullptr);
  // The runtime comes only from the path the application names (the C
  // library standing in for one here).
  ASSERT_EQ(KvOGLDrvCgSetLibrary("libc.so.6"), 0u);
  EXPECT_EQ(KvOGLDrvCgDLLGetFunction("strlen", &cg), 0u);
  EXPECT_EQ(reinterpret_cast<size_t (*)(const char *)>(cg)("four"), 4u);
  EXPECT_EQ(KvOGLDrvCgDLLGetFunction("cgCreateContext", &cg), 256u);
  ASSERT_EQ(KvOGLDrvCgSetLibrary(nullptr), 0u);
  EXPECT_EQ(KvOGLDrvCgDLLGetFunction("strlen", &cg), 256u);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  f = reinterpret_cast<void *>(1);
  EXPECT_EQ(KiOGLDrvExtensionGetFunction("glActiveTextureARB", &f), 128u);
  EXPECT_EQ(f, reinterpret_cast<void *>(1)) << "untouched without a context";
}

// Mode 0 drops the target at every image end; objects live on in the pixel
// format's own context, which the renderer reaches between images to
// delete them.
TEST_F(DeviceTest, ATextureOfOneImageLivesOnInTheNextAndCanBeDeletedBetween) {
  KtImage *image = Image(16, 16);
  Into(image);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const unsigned char texel[4] = {12, 34, 56, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  Into(Image(20, 12));  // another size: a context of its own, not the one kept from image 1
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  EXPECT_TRUE(glIsTexture(texture));
  unsigned char back[4] = {};
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
  EXPECT_EQ(std::memcmp(back, texel, 4), 0);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  // Between images: the owner's identifier still makes a context current.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(KiOGLDrvContextGetCurrentID()), 0u);
  ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(glIsTexture(texture));
  glDeleteTextures(1, &texture);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(KiOGLDrvContextRelease(), 0u);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(-1), 2u);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(999), 2u);
  // After the renderer's release of every context the next images' objects
  // are again reached through the identifier it is told.
  ASSERT_EQ(KiOGLDrvReleaseState(), 0u);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(KiOGLDrvContextGetCurrentID()), 2u) << "nothing is left";
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(KiOGLDrvContextGetCurrentID()), 0u);
  EXPECT_EQ(KiOGLDrvContextRelease(), 0u);
}

// GL devices as the session views use them: a description of a target
// whose initialise, set-current and terminate reach the target's context.
TEST_F(DeviceTest, AGLDeviceDescribesATargetAndBecomesCurrent) {
  SetControl(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, KI_OGLDRV_MODE_CALLER_TARGETS);
  KtOGLDrvGLDevice *device = KiOGLDrvGLDeviceCreate();
  ASSERT_NE(device, nullptr);
  KtData cell{};
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_KIND, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(cell.value.n32, 0u);
  EXPECT_EQ(KiOGLDrvGLDeviceInitialise(device), 258u) << "kind 0";
  EXPECT_EQ(KiOGLDrvGLDeviceInitialise(nullptr), 2u);
  KtImage *image = Image(10, 10);
  const KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  EXPECT_EQ(KiOGLDrvGLDeviceSetArg(device, 3, &target), KI_STATUS_WARNING | 0x100u);
  EXPECT_EQ(KiOGLDrvGLDeviceSetArg(device, KI_OGLDRV_DEVICE_IMAGE, nullptr), 2u);
  ASSERT_EQ(KiOGLDrvGLDeviceSetArg(device, KI_OGLDRV_DEVICE_IMAGE, &target), 0u);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(cell.value.ptr, image);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_KIND, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 2u);
  ASSERT_EQ(KiOGLDrvGLDeviceInitialise(device), 0u);
  EXPECT_EQ(KiOGLDrvGLDeviceGetCurrent(), device);
  KtNat32 kind = 0;
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), image);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(KiOGLDrvTargetSetCurrent(nullptr, 0), 0u);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), nullptr);
  EXPECT_EQ(kind, 0u);
  ASSERT_EQ(KiOGLDrvGLDeviceSetCurrent(device), 0u);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), image);
  ASSERT_EQ(KiOGLDrvGLDeviceTerminate(device), 0u);
  EXPECT_EQ(KiOGLDrvGLDeviceGetCurrent(), nullptr);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), nullptr) << "its context went with it";
  EXPECT_EQ(KiOGLDrvGLDeviceTerminate(device), 2u) << "no context left for it";
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  ASSERT_EQ(KiOGLDrvGLDeviceSetArg(device, KI_OGLDRV_DEVICE_WINDOW, &none), 0u);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_KIND, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u) << "a null value: no target";
  EXPECT_EQ(KiOGLDrvGLDeviceDestroy(device), 0u);
}

// Contexts not shared carry identifiers of their own, and the listener hears
// of each one destroyed.
std::vector<KtInt32> g_destroyed;
KtStatus Destroyed(KtInt32 identifier) noexcept {
  g_destroyed.push_back(identifier);
  return 0;
}

TEST_F(DeviceTest, UnsharedContextsHaveTheirOwnIdentifiersAndAreReported) {
  g_destroyed.clear();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OGLDRV_CONTEXT_DESTROYED, reinterpret_cast<void *>(&Destroyed)), 0u);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OGLDRV_IMAGE_BEGIN, reinterpret_cast<void *>(&Destroyed)), KI_STATUS_BAD_ARGUMENT)
      << "a function, not a slot";
  SetControl(KI_CONTROL_OGLDRV_SHARE_CONTEXTS, KI_TYPE_BOOLEAN, KI_FALSE);
  SetControl(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, KI_OGLDRV_MODE_CALLER_TARGETS);
  KtImage *a = Image(6, 6), *b = Image(6, 6);
  ASSERT_EQ(KiOGLDrvImageInitialise(a, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvImageInitialise(b, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvImageSetCurrent(a), 0u);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(Rows(a), Bytes(6 * 6 * 3, 255)) << "mode 1 reads back into the caller's target";
  EXPECT_EQ(KiOGLDrvImageTerminate(a), 0u);
  EXPECT_EQ(KiOGLDrvImageTerminate(b), 0u);
  ASSERT_EQ(g_destroyed.size(), 2u);
  EXPECT_NE(g_destroyed[0], g_destroyed[1]);
  EXPECT_GT(g_destroyed[0], 0);
}

TEST_F(DeviceTest, RefusedAllocationsOverImageBeginAndEndLeaveNothing) {
  KtImage *image = Image(9, 7);
  Into(image);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus begun = run.Armed([] { return KiOGLDrvImageBegin(); });
    if (begun == KI_STATUS_OK) {
      DrawHalves(9, 7);
      EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
      EXPECT_EQ(Rows(image), Halves(9, 7));
    } else {
      EXPECT_EQ(KiOGLDrvImageEnd(), 18u);
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    KiOGLDrvReleaseState();  // the pixel format made on the way goes too, so the sweep sees every block back
  });
}

}  // namespace
