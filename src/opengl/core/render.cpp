/*
** The two render flows: KiOpenGLRender (image begin, view, background,
** lights, tones, the scene passes over the primitive list, image end)
** and KiOpenGLRenderHiddenLine (the list twice: depth only, pushed back,
** then its edges), with the default hooks of the list render and the
** scene passes they run through. Every hook is read anew at each step:
** one may replace another meanwhile.
** The own drawer (kv_gl_draw) is the primitive walk of prims/convert.cpp.
*/
#include <GL/gl.h>

#include "opengl/core/gl_module.h"

// Every primitive of the circular list (null: the current primitive
// list), first to last, after the tone list of the image is set up
// (once); an interrupted one ends the walk.
KtStatus kv_gl_default_plist_render(KtPrimRef list) noexcept {
  KtGLModule *g = kv_gl();
  KtStatus status = KI_STATUS_OK;
  if (!list) list = KiPrimitiveListGet();
  if (g && g->tone_list && !g->tone_checked) {
    status |= g->tone_list_setup(g->tone_list, g->view, list);
    g->tone_checked = 1;
  }
  if (!list) return status;
  KtPrimRef r = list;
  do {
    r = r->next;
    if (r->primitive) status |= KiOpenGLPrimitiveRender(r->primitive);
  } while (r != list && !(status & KV_GL_INTERRUPTED));
  return status;
}

namespace {

// View, background, lights: the steps both flows share after image begin.
KtStatus scene_set() noexcept {
  KtStatus s = KiOpenGLViewSet(nullptr);
  if (s) return s;
  s = KiOpenGLBackgroundSet(KiBackgroundGet());
  if (s != KI_STATUS_OK && s != KV_GL_NOTHING_EXECUTED) return s;
  return KiOpenGLLightListSet(KiLightListGet());
}

}  // namespace

extern "C" KtStatus KiOpenGLRender(void) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->initialised) return KI_STATUS_FAIL;
  // Shadow mode 2: the light list's maps first, each in an image of its own.
  if (g->shadows == 2 && KiLightListGet() && KiPrimitiveListGet())
    KiOpenGLLightListShadowMapCreate(KiLightListGet(), KiPrimitiveListGet());
  KtStatus s = g->image_begin();
  if (s) return s;
  s = scene_set();
  if (!s) s = KiOpenGLToneListSet(KiToneListGet());
  if (!s) {
    const KtNat32 passes = g->pass_count();
    for (KtNat32 pass = 0; pass != passes; ++pass) {
      s |= g->pass_begin(pass);
      s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());
      s |= g->pass_end(pass);
    }
  }
  return s | g->image_end();
}

extern "C" KtStatus KiOpenGLRenderHiddenLine(void) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->initialised) return KI_STATUS_FAIL;
  KtStatus s = g->image_begin();
  if (s) return s;
  s = scene_set();
  if (!s) {
    const KtEnum draw = g->draw_mode, colour = g->colour_quality, lighting = g->lighting, offset = g->polygon_offset;
    g->colour_quality = g->draw_mode = g->lighting = 0, g->polygon_offset = 1;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());  // depth only, pushed back
    g->colour_quality = colour, g->draw_mode = draw, g->polygon_offset = offset;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    s |= KiOpenGLPrimitiveListRender(KiPrimitiveListGet());  // the edges, unlit
    g->lighting = lighting;
  }
  return s | g->image_end();
}

// The hook inside the polygon offset the control asks for: 1 pushes the
// list away from the eye, 2 pulls it nearer; lines in draw modes 2 and 4.
GLenum kv_gl_polygon_offset_begin(const KtGLModule *g) noexcept {
  if (!g->polygon_offset) return 0;
  const GLfloat f = g->polygon_offset == 1 ? 1.0f : g->polygon_offset == 2 ? -1.0f : 0.0f;
  glPolygonOffset(f, f);
  const GLenum offset = g->draw_mode == 2 || g->draw_mode == 4 ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL;
  glEnable(offset);
  return offset;
}

extern "C" KtStatus KiOpenGLPrimitiveListRender(KtPrimRef list) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  const GLenum offset = kv_gl_polygon_offset_begin(g);
  const KtStatus status = g->list_render(list);
  if (offset) glDisable(offset);
  return status;
}

extern "C" KtStatus KiOpenGLPrimitiveRender(KtPrim primitive) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!primitive) return KI_STATUS_BAD_ARGUMENT;
  return g->draw(primitive);
}

extern "C" KtStatus KiOpenGLPrimitiveInvalidate(KtPrim primitive, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!primitive || !g) return KI_STATUS_OK;
  return g->invalidate(primitive, flags);
}
