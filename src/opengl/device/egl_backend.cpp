/*
** The EGL back end: the device's window-system operations on the process's
** headless EGL display (platform/linux/display/egl_display.h). One table
** serves both back-end numbers. A pixel format is the display's pbuffer
** configuration; contexts are OpenGL, compatibility profile (the renderer
** draws with the fixed-function pipeline), and a pixel format's own context
** is current with no surface. A "window" is a pbuffer, single-buffered, so
** presenting does nothing.
** Without EGL (a build where it was not found) every operation fails.
*/
#include "opengl/device/ogldrv_private.h"

#if VELUM_HAVE_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "platform/linux/display/egl_display.h"
#endif

namespace {

#if VELUM_HAVE_EGL

// Implements the back-end table over EGL calls on one process-wide display, with the handles
// passed as void pointers and null standing for EGL's "none" values. A format from the default
// function feeds context and pbuffer creation, make-current joins the two, and both destroy
// functions unbind what is current before they delete it. The save and restore pair lets a caller
// borrow the thread's binding and put it back. A second set of functions with the same signatures
// stands in when EGL is not built in, so the tables below are the same in both cases.
const kv_pl::EglDisplay &dpy() noexcept { return kv_pl::egl_display(); }

void *kv_egl_pixel_format_default() noexcept {
  const kv_pl::EglDisplay &d = dpy();
  // Requires surfaceless support because a pixel format's own context is made current with no
  // surface; without it the format is refused here and not later at make-current.
  return d.display != EGL_NO_DISPLAY && d.surfaceless_context ? d.config : nullptr;
}

void kv_egl_pixel_format_destroy(void *) noexcept {}  // the display's configuration

void *kv_egl_context_create(void *, void *pixel_format, void *share) noexcept {
  const kv_pl::EglDisplay &d = dpy();
  // eglCreateContext makes a context for the API bound on the calling thread, so OpenGL has to be
  // bound first.
  if (d.display == EGL_NO_DISPLAY || !pixel_format || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // share puts the new context in that context's share group; null starts a new group. The
  // drawable argument is not used, as EGL ties a surface to a context only at make-current.
  EGLContext c = eglCreateContext(d.display, static_cast<EGLConfig>(pixel_format),
                                  share ? static_cast<EGLContext>(share) : EGL_NO_CONTEXT, attributes);
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

void kv_egl_context_destroy(void *context) noexcept {
  if (!context) return;
  // EGL puts off deleting a context that is still current. Unbinding it first lets the destroy
  // below take effect at once, and leaves this thread with no current context.
  if (eglGetCurrentContext() == context)
    eglMakeCurrent(dpy().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(dpy().display, static_cast<EGLContext>(context));
}

bool kv_egl_context_make_current(void *context, void *drawable) noexcept {
  if (!context || !eglBindAPI(EGL_OPENGL_API)) return false;
  // One surface serves for both drawing and reading. A null drawable binds the context with no
  // surface.
  EGLSurface s = drawable ? static_cast<EGLSurface>(drawable) : EGL_NO_SURFACE;
  return eglMakeCurrent(dpy().display, s, s, static_cast<EGLContext>(context)) == EGL_TRUE;
}

bool kv_egl_context_release() noexcept {
  // With no display nothing can be bound, so this fails without calling EGL.
  if (dpy().display == EGL_NO_DISPLAY) return false;
  return eglMakeCurrent(dpy().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void kv_egl_swap_buffers(void *context, void *drawable) noexcept {
  if (context && drawable) eglSwapBuffers(dpy().display, static_cast<EGLSurface>(drawable));
}

void *kv_egl_window_create(void *pixel_format, KtNat32 width, KtNat32 height) noexcept {
  const kv_pl::EglDisplay &d = dpy();
  if (d.display == EGL_NO_DISPLAY || !pixel_format || width == 0 || height == 0) return nullptr;
  // Checked against the display's limits before the casts to EGLint below, so an oversized request
  // gives null, which od_context_create reports with its size.
  if (width > KtNat32(d.max_width) || height > KtNat32(d.max_height)) return nullptr;
  const EGLint size[] = {EGL_WIDTH, EGLint(width), EGL_HEIGHT, EGLint(height), EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d.display, static_cast<EGLConfig>(pixel_format), size);
  return s == EGL_NO_SURFACE ? nullptr : s;
}

void kv_egl_window_destroy(void *drawable) noexcept {
  if (!drawable) return;
  // A surface may be bound for drawing, reading or both, and EGL keeps a bound one alive after the
  // destroy call. Unbinding also drops the current context, even one that is to be used further.
  if (eglGetCurrentSurface(EGL_DRAW) == drawable || eglGetCurrentSurface(EGL_READ) == drawable)
    eglMakeCurrent(dpy().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(dpy().display, static_cast<EGLSurface>(drawable));
}

void kv_egl_get_window_dimensions(void *drawable, KtFloat *x, KtFloat *y, KtNat32 *width, KtNat32 *height) noexcept {
  // The zeros stay if drawable is null or a query fails, so the answer is then 0 x 0. A pbuffer
  // has no place on a screen, so x and y are 0, and null outputs are skipped.
  EGLint w = 0, h = 0;
  if (drawable) {
    eglQuerySurface(dpy().display, static_cast<EGLSurface>(drawable), EGL_WIDTH, &w);
    eglQuerySurface(dpy().display, static_cast<EGLSurface>(drawable), EGL_HEIGHT, &h);
  }
  if (x) *x = 0;
  if (y) *y = 0;
  if (width) *width = KtNat32(w < 0 ? 0 : w);
  if (height) *height = KtNat32(h < 0 ? 0 : h);
}

bool egl_save_current(void **context, void **draw, void **read) noexcept {
  *context = eglGetCurrentContext();
  *draw = eglGetCurrentSurface(EGL_DRAW);
  *read = eglGetCurrentSurface(EGL_READ);
  // Succeeds even with nothing current; the saved context is then null, which egl_restore takes as
  // a request to unbind.
  return true;
}

bool egl_restore(void *context, void *draw, void *read) noexcept {
  // No saved context means the thread had none, so restoring is a release and the surfaces are
  // ignored.
  if (!context) return kv_egl_context_release();
  // Draw and read surfaces are given back separately, since they may have differed when saved.
  return eglBindAPI(EGL_OPENGL_API) &&
         eglMakeCurrent(dpy().display, draw ? draw : EGL_NO_SURFACE, read ? read : EGL_NO_SURFACE, context);
}

void *egl_current_context() noexcept {
  EGLContext c = eglGetCurrentContext();
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

#else

// Returning null here stops the chain early: both Initialise functions fail before they try to
// create a target.
void *kv_egl_pixel_format_default() noexcept { return nullptr; }
void kv_egl_pixel_format_destroy(void *) noexcept {}
void *kv_egl_context_create(void *, void *, void *) noexcept { return nullptr; }
void kv_egl_context_destroy(void *) noexcept {}
bool kv_egl_context_make_current(void *, void *) noexcept { return false; }
bool kv_egl_context_release() noexcept { return false; }
void kv_egl_swap_buffers(void *, void *) noexcept {}
void *kv_egl_window_create(void *, KtNat32, KtNat32) noexcept { return nullptr; }
void kv_egl_window_destroy(void *) noexcept {}
// Still writes zeros, so callers do not read unset values.
void kv_egl_get_window_dimensions(void *, KtFloat *x, KtFloat *y, KtNat32 *w, KtNat32 *h) noexcept {
  if (x) *x = 0;
  if (y) *y = 0;
  if (w) *w = 0;
  if (h) *h = 0;
}
// Clears all three outputs and then, by the comma operator, returns false.
bool egl_save_current(void **c, void **d, void **r) noexcept { return *c = *d = *r = nullptr, false; }
bool egl_restore(void *, void *, void *) noexcept { return false; }
void *egl_current_context() noexcept { return nullptr; }

#endif

// Each operation has an entry in both builds, so callers use the pointers without testing them.
const KvOdBackEnd kEgl = {
    .pixel_format_default = kv_egl_pixel_format_default,
    .pixel_format_destroy = kv_egl_pixel_format_destroy,
    .context_create = kv_egl_context_create,
    .context_destroy = kv_egl_context_destroy,
    .context_make_current = kv_egl_context_make_current,
    .context_release = kv_egl_context_release,
    .swap_buffers = kv_egl_swap_buffers,
    .window_create = kv_egl_window_create,
    .window_destroy = kv_egl_window_destroy,
    .get_window_dimensions = kv_egl_get_window_dimensions,
};

// Filled by position: the order must follow the members of KvOdEglExtras.
const KvOdEglExtras kExtras = {egl_save_current, egl_restore, egl_current_context};

}  // namespace

// The number is ignored, so objects made under one back-end number can be used and destroyed under
// the other.
const KvOdBackEnd &kv_od_back_end(KtNat32) noexcept { return kEgl; }
const KvOdEglExtras &kv_od_egl_extras() noexcept { return kExtras; }

