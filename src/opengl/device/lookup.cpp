/*
** Look-ups of the OpenGL device module: whether the current context lists
** an extension, OpenGL entry points by name, and the Cg runtime's
** functions. EGL resolves any name, even one no driver has, so a function
** found says nothing about presence: that comes from the extension query.
** The Cg runtime is opened only from the path the application set (never a
** path a scene or a program names); without one Cg is unavailable.
*/
#if VELUM_HAVE_EGL
#include <EGL/egl.h>
#endif
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstring>

#include "ki/memory.h"
#include "ki/status.h"
#include "opengl/device/ogldrv_private.h"

namespace {

bool outside_external() noexcept {
  kv_od_vars *v = kv_od();
  return !v || v->mode != KI_OGLDRV_MODE_EXTERNAL;
}

}  // namespace

extern "C" KtStatus KiOGLDrvExtensionQuery(const char *name) noexcept {
  if (!kv_od_gl_current() && outside_external()) return kOdGlError;
  if (!name) return kOdNotFound;
  const auto *list = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  if (!list) return kOdNotFound;
  const size_t n = std::strlen(name);
  for (const char *p = list; *p;) {
    const size_t token = std::strcspn(p, " ");
    if (token == n && std::strncmp(p, name, n) == 0) return KI_STATUS_OK;
    p += token;
    while (*p == ' ') ++p;
  }
  return kOdNotFound;
}

extern "C" KtStatus KiOGLDrvExtensionGetFunction(const char *name, void **function) noexcept {
  if (!function) return KI_STATUS_FAIL;
  if (!kv_od_gl_current() && outside_external()) return kOdGlError;
#if VELUM_HAVE_EGL
  *function = name ? reinterpret_cast<void *>(eglGetProcAddress(name)) : nullptr;
#else
  *function = nullptr;
#endif
  return *function ? KI_STATUS_OK : kOdNotFound;
}

extern "C" KtStatus KvOGLDrvCgSetLibrary(const char *path) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  char *copy = nullptr;
  if (path) {
    const size_t n = std::strlen(path) + 1;
    if (!(copy = static_cast<char *>(KiAllocate(n)))) return KI_STATUS_NO_MEMORY;
    std::memcpy(copy, path, n);
  }
  if (v->cg_library) dlclose(v->cg_library);
  v->cg_library = nullptr;
  KiDeallocate(v->cg_path);
  v->cg_path = copy;
  return KI_STATUS_OK;
}

extern "C" KtStatus KvOGLDrvCgDLLGetFunction(const char *name, void **function) noexcept {
  if (!function) return KI_STATUS_FAIL;
  *function = nullptr;
  kv_od_vars *v = kv_od();
  if (!v || !name || !v->cg_path) return kOdNotFound;
  if (!v->cg_library) v->cg_library = dlopen(v->cg_path, RTLD_NOW | RTLD_LOCAL);
  if (v->cg_library) *function = dlsym(v->cg_library, name);
  return *function ? KI_STATUS_OK : kOdNotFound;
}
