/*
** The view in GL: KiOpenGLViewSet loads the view's OpenGL volume into the
** projection matrix and its model matrix into the model-view matrix,
** sizes the viewport (refused past the context's GL_MAX_VIEWPORT_DIMS),
** applies the user clip planes and keeps the view's quantities in the
** record; and the draw-buffer selection, which answers 0 and changes
** nothing on a single-buffered context (every pbuffer is one); and the
** mirror-transform call-back the GPU-program passes reflect with.
*/
#include <GL/gl.h>

#include <cmath>

#include "ki/opengl_device.h"
#include "ki/view.h"
#include "opengl/core/gl_module.h"

namespace {

// The parameter comes back as a pointer in the cell. A failed enquiry gives null, which copy3
// ignores, so the record then keeps its previous values.
const KtFloat *floats_of(KtView view, KtNat32 kind) noexcept {
  KtData cell{};
  return KiViewGetParameter(view, kind, &cell) == KI_STATUS_OK ? static_cast<const KtFloat *>(cell.value.ptr)
                                                               : nullptr;
}

void copy3(KtFloat *to, const KtFloat *from) noexcept {
  if (from) to[0] = from[0], to[1] = from[1], to[2] = from[2];
}

}  // namespace

extern "C" KtStatus KiOpenGLViewSet(KtView view) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  // Outside an image the module's default context is selected first, since the GL calls below need
  // a current one.
  if (!g->image_open) {
    g->current_context_id = g->default_context;
    if (kv_gl_set_gl_context(g)) return KI_STATUS_FAIL;
  }
  if (!view) view = KiViewGet();
  g->view = view;
  KiViewEvaluate(view);
  KtEnum kind = 2;
  // Starting values for the volume: kind 2 selects the perspective frustum below, any other kind
  // the orthographic one.
  KtDouble l = -1, r = 1, b = -1, t = 1, n = 1, f = 1000;
  KiViewGetOpenGLViewingVolume(view, &kind, &l, &r, &b, &t, &n, &f);
  g->near_distance = KtFloat(n), g->far_distance = KtFloat(f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (kind == 2) glFrustum(l, r, b, t, n, f);
  else glOrtho(l, r, b, t, n, f);
  KiViewGetOpenGLMatrices(view, g->model_matrix, nullptr);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMultMatrixd(g->model_matrix);
  const KtDouble det = KiMatrixDeterminant(g->model_matrix);
  // Written as a negated >= so that a NaN determinant also falls back to the identity. A uniform
  // scale of 0.05 has determinant 0.000125 and takes the fallback too.
  if (!(std::fabs(det) >= 0.001) || KiMatrixInverse(g->model_matrix, det, g->inverse_model_matrix) != KI_STATUS_OK)
    KiMatrixSetIdentity(g->inverse_model_matrix);
  for (int i = 0; i < 16; ++i) {
    g->model[i] = KtFloat(g->model_matrix[i]), g->inverse_model[i] = KtFloat(g->inverse_model_matrix[i]);
    // Elements are column by column, as glMultMatrixd reads them. The upper 3 x 3 is copied; 12 to
    // 14, the translation, and 3, 7 and 11 become 0, and 15 becomes 1 because 15 % 5 is 0.
    const bool upper = i % 4 < 3 && i < 12;
    g->rotation[i] = upper ? g->model[i] : i % 5 == 0 ? 1.0f : 0.0f;
    g->inverse_rotation[i] = upper ? g->inverse_model[i] : i % 5 == 0 ? 1.0f : 0.0f;
  }
  KtData size{};
  if (KiViewGetParameter(view, 12, &size) == KI_STATUS_OK && size.value.ptr) {
    const auto *wh = static_cast<const KtNat32 *>(size.value.ptr);
    g->width = KtInt32(wh[0]), g->height = KtInt32(wh[1]);
    g->width_f = KtFloat(g->width), g->height_f = KtFloat(g->height);
    // A zero size gives a reciprocal of 0 rather than a division by zero.
    g->width_reciprocal = g->width ? 1.0f / g->width_f : 0.0f;
    g->height_reciprocal = g->height ? 1.0f / g->height_f : 0.0f;
  }
  GLint limit[2] = {0, 0};
  if (g->context) limit[0] = g->context->max_viewport[0], limit[1] = g->context->max_viewport[1];
  else glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limit);
  KtStatus s = KI_STATUS_OK;
  // A refused size leaves viewport and scissor alone, but the clip planes and view quantities are
  // still set; the failure is returned at the end.
  if (g->width > limit[0] || g->height > limit[1]) {
    s = KI_STATUS_FAIL;
  } else {
    // The driver is given the extent including the offset: a width of 640 at x 10 passes 650.
    s = KvOGLDrvSetViewport(g->width + g->viewport_x, g->height + g->viewport_y);
    glViewport(g->viewport_x, g->viewport_y, g->width, g->height);
    // glViewport does not confine clears, so an offset viewport also gets a scissor of the same
    // rectangle.
    if (g->viewport_x || g->viewport_y) {
      glScissor(g->viewport_x, g->viewport_y, g->width, g->height);
      glEnable(GL_SCISSOR_TEST);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }
  if (g->user_clip_planes) {
    GLint planes = 0;
    glGetIntegerv(GL_MAX_CLIP_PLANES, &planes);
    for (GLint i = 0; i < planes && i < 6; ++i) {
      const GLenum plane = GLenum(GL_CLIP_PLANE0 + i);
      if (!g->clip_planes[i].enabled) {
        glDisable(plane);
        continue;
      }
      glEnable(plane);
      // GL transforms the equation by the inverse of the model-view matrix current at this call,
      // so the planes must follow the glMultMatrixd above; their equations are in the space that
      // matrix maps from.
      glClipPlane(plane, g->clip_planes[i].equation);
    }
  }
  copy3(g->eye, floats_of(view, 4));
  copy3(g->target, floats_of(view, 17));
  copy3(g->up, floats_of(view, 18));
  if (const KtFloat *q = floats_of(view, 24)) g->view_quantity_24 = *q;
  const KtFloat d[3] = {g->target[0] - g->eye[0], g->target[1] - g->eye[1], g->target[2] - g->eye[2]};
  const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
  // When eye and target coincide the previous direction is kept. With the eye at (0, 0, 5) and the
  // target at the origin, the length is 5 and the direction (0, 0, -1).
  if (length > 0)
    for (int i = 0; i < 3; ++i) g->view_direction[i] = KtFloat(d[i] * (1.0 / length));
  g->projection = kind;
  return s;
}

extern "C" KtView KiOpenGLViewGet(void) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->view : nullptr;
}

extern "C" KtStatus KiOpenGLSetCallBack(void *reserved, KtOpenGLMirrorCallBack function, void *data) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  // The first argument must be null; otherwise the installed call-back and its data stay as they
  // were.
  if (reserved) return KV_GL_UNKNOWN_CONTROL;
  g->mirror_call_back = function, g->mirror_data = data;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLSetDrawBuffer(KtNat32 buffer) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  GLboolean doubled = GL_FALSE, stereo = GL_FALSE;
  if (g->context) doubled = GLboolean(g->context->double_buffer), stereo = GLboolean(g->context->stereo);
  else glGetBooleanv(GL_DOUBLEBUFFER, &doubled), glGetBooleanv(GL_STEREO, &stereo);
  if (!doubled) return KI_STATUS_OK;
  // Indexed by the caller's buffer number, so the order is part of the interface: 4 is
  // GL_BACK_RIGHT. GL_NONE holds place 2, which the test below refuses.
  static constexpr GLenum kBuffers[] = {GL_BACK, GL_FRONT, GL_NONE, GL_BACK_LEFT, GL_BACK_RIGHT, GL_FRONT_LEFT,
                                        GL_FRONT_RIGHT};
  // Numbers 3 to 6 name a left or right buffer and need a stereo context. A refusal records 2 and
  // makes no glDrawBuffer call.
  if (buffer == 2 || buffer > 6 || (buffer >= 3 && !stereo)) {
    g->draw_buffer = 2;
    return KI_STATUS_BAD_ARGUMENT;
  }
  g->draw_buffer = buffer;
  glDrawBuffer(kBuffers[buffer]);
  return KI_STATUS_OK;
}

// 0 is also the number of GL_BACK, so it does not by itself tell that the module is down.
extern "C" KtNat32 KiOpenGLGetDrawBuffer(void) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->draw_buffer : 0;
}
