// Whether a test can have a headless OpenGL context, and what a GL test
// does when it cannot: VELUM_REQUIRE_GL_CONTEXT() fails the test, printing
// EGL's error, when VELUM_REQUIRE_GL is set in the environment (CI, where
// the GL tests carry it and must run), and skips it saying why elsewhere.
// Tests labelled `gl` get their settings (llvmpipe, surfaceless, ...) as
// VELUM_GL_ENVIRONMENT, "NAME=VALUE,..." (cmake/VelumTests.cmake), put
// into the environment here before the process's first EGL call.
// The display is the one the engine opens: Mesa's surfaceless platform
// when listed, else the default display. Never terminated: EGL hands the
// process one display and the engine keeps using it.
// Test executables that include it link OpenGL::EGL; the macro wants
// GoogleTest included first (benchmarks use the functions alone).
#ifndef VELUM_TEST_GL_SUPPORT_H
#define VELUM_TEST_GL_SUPPORT_H

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "support/shell_support.h"

namespace velum_test {

// Sets each NAME=VALUE of VELUM_GL_ENVIRONMENT; Mesa reads them once, at
// its first use in the process.
inline void ApplyGlTestEnvironment() {
  const char *list = std::getenv("VELUM_GL_ENVIRONMENT");
  for (std::string rest = list ? list : ""; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && eq > 0) setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
  }
}

// The process's EGL display, initialised; EGL_NO_DISPLAY when none.
inline EGLDisplay GlTestDisplay() {
  static EGLDisplay display = [] {
    ApplyGlTestEnvironment();
    EGLDisplay d = EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client && std::strstr(client, "EGL_MESA_platform_surfaceless")) {
      auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (get) d = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) return d;
    }
    d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    return d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) ? d : EGL_NO_DISPLAY;
  }();
  return display;
}

// An RGBA 8 pbuffer configuration with a depth buffer, or null.
inline EGLConfig GlTestConfig(EGLDisplay d) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                           EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  return d != EGL_NO_DISPLAY && eglChooseConfig(d, wanted, &config, 1, &found) && found > 0 ? config : nullptr;
}

// Empty when an OpenGL context can be made here, else why not.
inline const std::string &GlContextMissing() {
  static const std::string why = [] {
    char text[96];
    EGLDisplay d = GlTestDisplay();
    if (d == EGL_NO_DISPLAY) {
      std::snprintf(text, sizeof text, "no EGL display (eglGetError 0x%04X)", unsigned(eglGetError()));
      return std::string(text);
    }
    EGLConfig config = GlTestConfig(d);
    EGLContext c = config && eglBindAPI(EGL_OPENGL_API) ? eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr)
                                                         : EGL_NO_CONTEXT;
    if (c == EGL_NO_CONTEXT) {
      std::snprintf(text, sizeof text, "no OpenGL context on the EGL display (eglGetError 0x%04X)",
                    unsigned(eglGetError()));
      return std::string(text);
    }
    eglDestroyContext(d, c);
    return std::string();
  }();
  return why;
}

// Whether the environment says the GL tests must run.
inline bool GlRequired() {
  const char *v = std::getenv("VELUM_REQUIRE_GL");
  return v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "OFF") != 0 && std::strcmp(v, "off") != 0;
}


// A picture drawn through the PNG file driver into path (draw runs with the
// driver current; the null driver is current again afterwards), held to
// pngcheck, and as PIL decodes it.
inline PilDecoded DrawThroughPngDriver(const std::string &path, const std::function<void()> &draw) {
  PilDecoded none;
  FILE *file = std::fopen(path.c_str(), "wb");
  KtDriver png = KiDriverFindFromName("kidrvpng");
  EXPECT_NE(file, nullptr);
  EXPECT_NE(png, nullptr);
  if (!file || !png) {
    if (file) std::fclose(file);
    return none;
  }
  KtData f{};
  f.type = KI_TYPE_GENERIC_PTR;
  f.value.ptr = file;
  EXPECT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  EXPECT_EQ(KiDriverSet(png), 0u);
  draw();
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  f.value.ptr = nullptr;
  EXPECT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  std::fclose(file);
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
  return PilDecode(path);
}

}  // namespace velum_test

#define VELUM_REQUIRE_GL_CONTEXT()                                                   \
  do {                                                                               \
    if (!velum_test::GlContextMissing().empty()) {                                   \
      if (velum_test::GlRequired()) FAIL() << velum_test::GlContextMissing();        \
      else GTEST_SKIP() << velum_test::GlContextMissing();                           \
    }                                                                                \
  } while (0)

#endif
