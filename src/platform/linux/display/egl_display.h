// C++ only. The process's one headless EGL display and its OpenGL pbuffer
// configuration (RGBA 8, depth 24, stencil 8), shared by the display
// driver's EGL presenter and the OpenGL device module. Mesa's surfaceless
// platform when the client extensions list it, else the default display
// (which honours EGL_PLATFORM). Initialised once, on first use and
// thread-safe, and terminated only at the process's exit: EGL hands every
// caller of the process the same display, and an earlier eglTerminate would
// pull it from under the others.
// Built where EGL and OpenGL were found (VELUM_HAVE_EGL).
#ifndef VELUM_PLATFORM_LINUX_DISPLAY_EGL_DISPLAY_H
#define VELUM_PLATFORM_LINUX_DISPLAY_EGL_DISPLAY_H

#include <EGL/egl.h>

namespace kv_pl {

struct EglDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;  // EGL_NO_DISPLAY when none can be had
  EGLConfig config = nullptr;           // PBUFFER_BIT, OPENGL_BIT, RGBA 8, depth 24, stencil 8
  EGLint max_width = 0;                 // the configuration's largest pbuffer
  EGLint max_height = 0;
  bool surfaceless_context = false;     // EGL_KHR_surfaceless_context: a context current with no surface
};

const EglDisplay &egl_display() noexcept;

// Whether a blank-separated extension list holds name as a whole token.
bool egl_lists(const char *list, const char *name) noexcept;

}  // namespace kv_pl

#endif
