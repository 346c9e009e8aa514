/*
** The process's EGL display (see egl_display.h): opened once, kept to the
** process's exit and terminated there. Callers read it from any thread once
** made.
*/
#include "platform/linux/display/egl_display.h"

#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

namespace kv_pl {

bool egl_lists(const char *list, const char *name) noexcept {
  if (!list || !name || !*name) return false;
  const size_t n = std::strlen(name);
  for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

namespace {

EGLDisplay g_opened = EGL_NO_DISPLAY;  // what close_display terminates

// Mesa joins its rasterizer, compute-pool and shader-cache threads only when
// the display goes; left waiting at exit they are threads the leak checker
// must stop to scan, and its stop has crashed on them. Registered after the
// display was made, so it runs before EGL's own exit handler and the leak
// checker's; by then every user of the display is done.
extern "C" void close_display() {
  // The terminate unloads the driver, whose memory its own globals hold:
  // unmapped, the leak checker would find it unreferenced. At exit nothing
  // gains from unmapping, so every loaded object stays.
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *) -> int {
        if (info->dlpi_name && *info->dlpi_name) dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
  eglMakeCurrent(g_opened, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(g_opened);
  eglReleaseThread();
}

EglDisplay open_display() noexcept {
  EglDisplay d;
  const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);  // null without client extensions
  if (egl_lists(client, "EGL_MESA_platform_surfaceless")) {
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get) d.display = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  EGLint major = 0, minor = 0;
  if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
    d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) return EglDisplay{};
  }
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                           EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
  EGLint found = 0;
  if (!eglChooseConfig(d.display, wanted, &d.config, 1, &found) || found < 1) return EglDisplay{};
  eglGetConfigAttrib(d.display, d.config, EGL_MAX_PBUFFER_WIDTH, &d.max_width);
  eglGetConfigAttrib(d.display, d.config, EGL_MAX_PBUFFER_HEIGHT, &d.max_height);
  d.surfaceless_context = egl_lists(eglQueryString(d.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  g_opened = d.display;
  std::atexit(&close_display);
  return d;
}

}  // namespace

const EglDisplay &egl_display() noexcept {
  static const EglDisplay d = open_display();
  return d;
}

}  // namespace kv_pl
