/*
** The EGL presenter: each frame is drawn with OpenGL's pixel path into a
** pbuffer of the window's size, in a compatibility-profile context, headless
** (Mesa's surfaceless platform when offered, else the default display;
** llvmpipe serves where there is no GPU). The view it answers is a
** KtDisplayEglView, through which a program reads back what was shown.
**
** The EGL display is the process's one (egl_display.h), shared with the
** OpenGL device module; each presenter owns only its context and surface.
** A frame is drawn with the presenter's context made current on the calling
** thread, and whatever was current there before is made current again.
*/
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <new>

#include "platform/linux/display/egl_display.h"
#include "platform/linux/display/presenter.h"

namespace kv_pl {
namespace {

// Makes the presenter's context current for one frame, then puts back the
// thread's OpenGL context (or none) and its bound API.
class CurrentContext {
 public:
  CurrentContext(EGLDisplay d, EGLSurface s, EGLContext c) noexcept : api_(eglQueryAPI()) {
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    display_ = eglGetCurrentDisplay(), context_ = eglGetCurrentContext();
    draw_ = eglGetCurrentSurface(EGL_DRAW), read_ = eglGetCurrentSurface(EGL_READ);
    ok_ = eglMakeCurrent(d, s, s, c);
    own_ = d;
  }
  ~CurrentContext() {
    if (ok_) {
      if (context_ != EGL_NO_CONTEXT) eglMakeCurrent(display_, draw_, read_, context_);
      else eglMakeCurrent(own_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglBindAPI(api_);
  }
  CurrentContext(const CurrentContext &) = delete;
  CurrentContext &operator=(const CurrentContext &) = delete;
  bool ok() const noexcept { return ok_; }

 private:
  EGLenum api_;
  EGLDisplay display_ = EGL_NO_DISPLAY, own_ = EGL_NO_DISPLAY;
  EGLSurface draw_ = EGL_NO_SURFACE, read_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

class EglPresenter final : public Presenter {
 public:
  explicit EglPresenter(const EglDisplay &d) noexcept : d_(d) { view_.display = d.display; }
  ~EglPresenter() override {
    close();
    if (view_.context) eglDestroyContext(d_.display, view_.context);
  }

  bool make_context() noexcept {
    const EGLenum api = eglQueryAPI();
    // No version asked: OpenGL 1.0 and up, compatibility profile, which the
    // fixed-function pixel path needs.
    if (eglBindAPI(EGL_OPENGL_API)) view_.context = eglCreateContext(d_.display, d_.config, EGL_NO_CONTEXT, nullptr);
    eglBindAPI(api);
    return view_.context != EGL_NO_CONTEXT;
  }

  bool open(uint32_t width, uint32_t height, std::string_view title) override {
    close();
    adopted_ = nullptr;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
    const EGLint size[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
    view_.surface = eglCreatePbufferSurface(d_.display, d_.config, size);
    if (view_.surface == EGL_NO_SURFACE) return false;
    view_.width = width, view_.height = height;
    return true;
  }

  void adopt(void *handle) override { adopted_ = handle; }

  bool present(const uint8_t *pixels, uint32_t width, uint32_t height, Viewport v) override {
    if (view_.surface == EGL_NO_SURFACE || width > INT32_MAX || height > INT32_MAX) return false;
    CurrentContext current(d_.display, view_.surface, view_.context);
    if (!current.ok()) return false;
    glViewport(v.x, v.y, GLsizei(width), GLsizei(height));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRasterPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDrawBuffer(GL_FRONT);
    glDrawPixels(GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glFlush();
    return glGetError() == GL_NO_ERROR;
  }

  void pointer(int32_t *x, int32_t *y, bool *inside) override {
    *x = 0, *y = 0, *inside = false;  // a pbuffer has no pointer
  }

  void close() override {
    if (view_.surface != EGL_NO_SURFACE) {
      if (eglGetCurrentSurface(EGL_DRAW) == view_.surface || eglGetCurrentSurface(EGL_READ) == view_.surface)
        eglMakeCurrent(d_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);  // a reader left it current
      eglDestroySurface(d_.display, view_.surface);
    }
    view_.surface = EGL_NO_SURFACE;
    view_.width = view_.height = 0;
  }

  void *view() override { return adopted_ ? adopted_ : &view_; }

 private:
  const EglDisplay &d_;
  KtDisplayEglView view_{};
  void *adopted_ = nullptr;
};

}  // namespace

std::unique_ptr<Presenter> make_egl_presenter() noexcept {
  const EglDisplay &d = egl_display();
  if (d.display == EGL_NO_DISPLAY) return nullptr;
  std::unique_ptr<EglPresenter> p(new (std::nothrow) EglPresenter(d));
  if (!p || !p->make_context()) return nullptr;
  return p;
}

}  // namespace kv_pl
