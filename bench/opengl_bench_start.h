// The OpenGL benchmarks' start: a run without a headless GL context says
// it is skipped; otherwise the engine renders through the in-memory image
// driver, into an image of the benchmark's size.
#pragma once

#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/opengl_ids.h"
#include "ki/view.h"
#include "support/gl_support.h"

namespace velum_bench {

// True (after saying so under the benchmark's name) when no GL context can be had.
inline bool OpenGLMissing(const char *name) {
  if (velum_test::GlContextMissing().empty()) return false;
  std::printf("%s: %s: skipped\n", name, velum_test::GlContextMissing().c_str());
  return true;
}

// The image driver and OpenGL started; false when either fails.
inline bool OpenGLStarted(const Engine &engine) {
  return engine.ok() && KiDriverSet(KiDriverFindFromName("kidrvimg")) == 0 && KiOpenGLInitialise() == 0;
}

// A new image of the size that the image driver renders into; null when it cannot be had.
inline KtImage *OpenGLTargetImage(KtNat32 width, KtNat32 height) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = width, image->Height = height;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = image;
  return KiImageAllocateData(image) == 0 && KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell) == 0 ? image : nullptr;
}

// The whole run of a benchmark that measures inside one frame: the engine
// and OpenGL started, a 4 x 4 frame rendered with measure as its list
// renderer (which sets ran); the process's exit code.
inline int OpenGLMeasureInFrame(const char *name, KtStatus (*measure)(KtPrimRef) noexcept, const bool &ran) {
  if (OpenGLMissing(name)) return 0;
  Engine engine(0);
  if (!OpenGLStarted(engine)) return 1;
  KtImage *image = OpenGLTargetImage(4, 4);
  if (!image) return 1;
  if (KiViewSetResolution(KiViewGet(), 4, 4, 1.0) != 0) return 1;
  if (KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(measure)) != 0) return 1;
  const KtStatus s = KiOpenGLRender();
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  if (s || !ran) std::printf("%s: the frame failed with 0x%08x\n", name, unsigned(s));
  return s || !ran;
}

// A hand-written peer's own pbuffer and compatibility context of width x
// height on the process's EGL display, and a buffer for its frame read
// back. The peer makes it current for a frame and lets it go after.
class OwnContext {
 public:
  OwnContext(KtNat32 width, KtNat32 height) : width_(width), height_(height), pixels_(size_t(width) * height * 3) {
    d_ = velum_test::GlTestDisplay();
    EGLConfig config = velum_test::GlTestConfig(d_);
    if (!config || !eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint size[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
    s_ = eglCreatePbufferSurface(d_, config, size);
    c_ = eglCreateContext(d_, config, EGL_NO_CONTEXT, nullptr);
  }
  ~OwnContext() {
    Release();
    if (c_ != EGL_NO_CONTEXT) eglDestroyContext(d_, c_);
    if (s_ != EGL_NO_SURFACE) eglDestroySurface(d_, s_);
  }
  OwnContext(const OwnContext &) = delete;
  OwnContext &operator=(const OwnContext &) = delete;
  bool ok() const { return s_ != EGL_NO_SURFACE && c_ != EGL_NO_CONTEXT; }
  void MakeCurrent() const { eglMakeCurrent(d_, s_, s_, c_); }
  void Release() const { eglMakeCurrent(d_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
  // The frame into the buffer, then the context let go.
  void ReadBackAndRelease() {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGB, GL_UNSIGNED_BYTE, pixels_.data());
    Release();
  }

 private:
  KtNat32 width_, height_;
  std::vector<unsigned char> pixels_;
  EGLDisplay d_ = EGL_NO_DISPLAY;
  EGLSurface s_ = EGL_NO_SURFACE;
  EGLContext c_ = EGL_NO_CONTEXT;
};

}  // namespace velum_bench
