/*
** The default image begin and end: the bracket of one frame on the
** device module. Begin opens the device image, sets the context, runs
** the once-per-image GL state set-up and picks the eye; end finishes the
** frame (the deferred blended primitives, back to front; swap unless
** the image is held), reports the GL error 939 and closes the device
** image, giving back what begin replaced.
**
** A begin that fails after the device image opened undoes what it did,
** in reverse order, and ends the device image: nothing stays begun,
** pushed or replaced for a frame that never runs. The GL error text is
** "GL error 0x%04X" where GLU has none (it gives null for 0x0507).
*/
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/geomops_ids.h"
#include "ki/opengl_device.h"
#include "ki/view.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "system/kit/cells.h"

namespace {

constexpr KtBitfield kStripSettingCleared = 0x8;  // the strip setting image begin turns off

const char *const kLimitedRenderers[] = {"PERMEDIA2", "GLINT R3", "PERMEDIA3"};

// What begin replaced, given back in reverse order.
void restore(KtGLModule *g) noexcept {
  KtData bits = kv_cell_word(KI_TYPE_BITFIELD, g->saved_geomops_bits);
  KiControlSet(KI_CONTROL_GEOMOPS_STRIP_SETTINGS, &bits);
  if (g->image_refinement) {
    KtData r = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g->saved_refinement);
    KiControlSet(KI_CONTROL_FACET_REFINEMENT, &r);
    KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &g->saved_view_dependent);
    g->image_refinement = nullptr;
  }
}

}  // namespace

KtStatus KvOpenGLStateSet(KtGLModule *g) noexcept {
  KtStatus kept = KiShaderPushEnvironment();
  if (kept) return kept;
  kept |= KiShaderGlobalsReset();
  g->image_refinement = !g->faceting_available ? nullptr
                        : g->faceting_quality == 1 ? g->coarse_refinement
                        : g->faceting_quality == 2 ? g->fine_refinement
                                                   : nullptr;
  if (g->image_refinement) {
    KtData r{};
    KiControlGet(KI_CONTROL_FACET_REFINEMENT, &r);
    g->saved_refinement = r.value.ptr;
    KiControlGet(KI_CONTROL_FACET_VIEW_DEPENDENT, &g->saved_view_dependent);
    KtData now = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g->image_refinement), off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_FACET_REFINEMENT, &now);
    KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &off);
  }
  KtData bits{};
  KiControlGet(KI_CONTROL_GEOMOPS_STRIP_SETTINGS, &bits);
  g->saved_geomops_bits = bits.value.n32;
  bits = kv_cell_word(KI_TYPE_BITFIELD, g->saved_geomops_bits & ~kStripSettingCleared);
  KiControlSet(KI_CONTROL_GEOMOPS_STRIP_SETTINGS, &bits);
  g->cache_dirty = 0xFFFFFFFFu;
  g->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  if (g->global_status) *g->global_status = 0;
  switch (g->texture_quality) {
    case 2: case 4: case 5: glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST); break;
    case 1: case 3: glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST); break;
    default: break;
  }
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  glEnable(GL_CULL_FACE);
  kv_gl_state_switch(g, KvGLStateSwitch::kDepthTest, 1);
  const bool lines = g->draw_mode == 2 || g->draw_mode == 4;
  if (lines) glDisable(GL_LINE_SMOOTH), glLineWidth(1.0f);
  glPolygonMode(GL_FRONT_AND_BACK, lines ? GL_LINE : GL_FILL);
  glShadeModel(g->draw_mode == 1 ? GL_SMOOTH : GL_FLAT);
  glDisable(GL_NORMALIZE);
  g->normalize_nesting = 0;
  glFrontFace(GL_CCW);
  g->wanted_front_face = g->front_face = 0;
  g->no_lights = 1;
  g->light_scratch[0] = g->light_scratch[1] = g->light_scratch[2] = 0;
  g->cached_light_count = 0;
  g->lighting_accuracy_in_effect = g->colour_quality ? g->lighting_accuracy : 0;
  g->shadow_light_pass = 0, g->current_material = nullptr;
  g->saved_tone_list = KiToneListGet();
  GLint planes = 0;
  glGetIntegerv(GL_MAX_CLIP_PLANES, &planes);
  for (GLint i = 0; i < planes; ++i) glDisable(GLenum(GL_CLIP_PLANE0 + i));
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  kv_gl_state_switch(g, KvGLStateSwitch::kColourMaterial, 0);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1}, diffuse[] = {0.8f, 0.8f, 0.8f, 1}, black[] = {0, 0, 0, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
  kv_gl_state_shininess(g, 0);
  g->material_begin_pass = 0;
  kv_gl_shadow_init_render(kv_gl_shadow_data(g));
  if (kept) {
    restore(g);
    KiShaderPopEnvironment();
  }
  return kept;
}

namespace {

// The eye of the image: mono, since stereo needs a stereo context and no
// target here is one (pbuffers never are); a stereo draw buffer left
// selected goes back to the back buffer.
KtStatus stereo(KtGLModule *g) noexcept {
  g->open_eye = 0;
  if (g->draw_buffer == 3 || g->draw_buffer == 4) return KiOpenGLSetDrawBuffer(KI_OPENGL_DRAW_BACK);
  return KI_STATUS_OK;
}

}  // namespace

// The device side: the device image, and the renderer quirk read once.
KtStatus KvOpenGLImageBegin(KtGLModule *g) noexcept {
  const KtStatus s = KiOGLDrvImageBegin();
  if (s) return s;
  if (!g->renderer_checked) {
    const char *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    for (const char *limited : kLimitedRenderers)
      if (name && std::strcmp(name, limited) == 0) g->renderer_limited = 1;
    g->renderer_checked = 1;
  }
  g->image_open = 1;
  return KI_STATUS_OK;
}

KtStatus KvOpenGLContextSet(KtGLModule *g) noexcept {
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  g->current_context_id = id < 0 ? g->default_context : id;
  return kv_gl_set_gl_context(g);
}

KtStatus kv_gl_image_begin() noexcept {
  KtGLModule *g = kv_gl();
  if (!g || g->image_open) return KI_STATUS_FAIL;
  KtStatus s = KvOpenGLImageBegin(g);
  if (s) return s;
  s = KvOpenGLContextSet(g);
  if (!s) {
    s = KvOpenGLStateSet(g);
    if (!s) {
      s = stereo(g);
      if (s) {
        restore(g);
        KiShaderPopEnvironment();
      }
    }
  }
  if (s) {
    g->image_open = 0;
    g->context = nullptr;
    KiOGLDrvImageEnd();
  }
  return s;
}

KtStatus kv_gl_image_end() noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->image_open) return KI_STATUS_FAIL;
  KtStatus s = KI_STATUS_OK;
  if (g->deferred_blended) {
    if (g->ao_in_effect && g->ao_display == 0) kv_gl_free_blended_prims();
    else s |= kv_gl_render_blended_prims();
  }
  if (g->material_reuse && g->reused_material) {  // the material kept bound ends its pass now
    auto *kept = static_cast<KtOpenGLMaterial *>(g->reused_material);
    g->reused_material = nullptr;
    if (kept->end_pass) s |= kept->end_pass(kept, 0);
  }
  kv_gl_state_switch(g, KvGLStateSwitch::kBlending, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kStipple, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kAlphaTest, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  restore(g);
  if (g->hold_image) {
    if (g->open_eye) s |= KiViewPop();
  } else {
    s |= kv_gl_do_annotation();
    if (g->open_eye != 1) s |= KiOGLDrvSwapBuffers();
    if (g->open_eye) s |= KiViewPop();
  }
  if (kv_gl_report_gl_error(KI_STATUS_WARNING, true) != GL_NO_ERROR) s |= KI_STATUS_WARNING;
  g->pass_material = nullptr;
  s |= KiOGLDrvImageEnd();
  g->context = nullptr, g->current_context_id = 0;
  KiToneListSet(g->saved_tone_list);
  KiShaderPopEnvironment();
  g->image_open = 0;
  return s;
}

extern "C" KtStatus KiOpenGLImageBegin(void) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->image_begin() : KI_STATUS_MODULE_NOT_INITIALISED;
}
extern "C" KtStatus KiOpenGLImageEnd(void) noexcept {
  KtGLModule *g = kv_gl();
  return g ? g->image_end() : KI_STATUS_MODULE_NOT_INITIALISED;
}

GLenum kv_gl_report_gl_error(KtStatus status, bool drain) noexcept {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return error;
  char text[32];
  kv_gl_report(status, KV_GL_DIAG_GL_ERROR, kv_gl_error_text(error, text));
  while (drain && glGetError() != GL_NO_ERROR) {
  }
  return error;
}

const char *kv_gl_error_text(GLenum error, char text[32]) noexcept {
  const char *said = error == GL_INVALID_FRAMEBUFFER_OPERATION_EXT ? "Invalid framebuffer operation"
                                                                  : reinterpret_cast<const char *>(gluErrorString(error));
  if (!said) std::snprintf(text, 32, "GL error 0x%04X", unsigned(error)), said = text;
  return said;
}

KvGLInfoLog::KvGLInfoLog(GLhandleARB object) noexcept {
  GLint length = 0;
  KV_glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 1) return;
  GLsizei got = 0;
  KV_glGetInfoLogARB(object, GLsizei(sizeof text), &got, text);
  text[got >= 0 && got < GLsizei(sizeof text) ? got : GLsizei(sizeof text) - 1] = 0;
}
