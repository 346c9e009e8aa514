/*
** Deferred blended primitives: a primitive whose material is blended is
** not drawn during the list but kept with the model-view matrix, the
** instance transform and the settings it met, and drawn at image end,
** with the depth buffer read but not written, in list order. With
** transparency modes 3 and 5 the list is kept farthest first by squared
** eye distance to the centre of the primitive's bounds (equal keys: the
** newest first); otherwise newest first. Sorted insertion walks the list,
** which holds the blended primitives of one frame. Runs on the thread of
** the current GL context, inside an image.
*/
#include <GL/gl.h>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/transform.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"

namespace {

KtGLTransparentPrim *&head() noexcept {
  return *reinterpret_cast<KtGLTransparentPrim **>(&kv_gl()->deferred_blended);
}

void free_entry(KtGLTransparentPrim *e) noexcept {
  if (e->transform) KiTransformDestroy(e->transform);
  KiDeallocate(e);
}

}  // namespace

void kv_gl_insert_transp_prim(KtGLTransparentPrim *&list, KtGLTransparentPrim *r) noexcept {
  KtGLTransparentPrim **at = &list;
  while (*at && r->key < (*at)->key) at = &(*at)->next;
  r->next = *at, *at = r;
}

KtStatus kv_gl_defer_blended(KtPrim p, KtShader space, KtOpenGLMaterial *m, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  auto *e = static_cast<KtGLTransparentPrim *>(KiAllocate(sizeof(KtGLTransparentPrim)));
  if (!e) return KI_STATUS_FAIL;
  *e = {};
  e->primitive = p, e->texture_space = space, e->material = m, e->normalize = g->normalize_nesting;
  e->front_face = g->wanted_front_face, e->flags = flags;
  glGetDoublev(GL_MODELVIEW_MATRIX, e->modelview);
  if (g->instance_depth && kv_gl_calc_current_transform() == KI_STATUS_OK)
    e->transform = KiTransformDefine(g->concatenated[g->instance_depth - 1]);
  if (g->transparency == 3 || g->transparency == 5) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0}, w[6];
    if (KiPrimitiveGetBounds(p, b) == KI_STATUS_OK && e->transform && KiTransformBounds(w, b, e->transform) == KI_STATUS_OK)
      for (int i = 0; i < 6; ++i) b[i] = w[i];
    double key = 0;
    for (int i = 0; i < 3; ++i) {
      const double d = (double(b[i]) + b[i + 3]) / 2 - g->eye[i];
      key += d * d;
    }
    e->key = KtFloat(key);
    kv_gl_insert_transp_prim(head(), e);
  } else {
    e->next = head(), head() = e;
  }
  return KI_STATUS_OK;
}

void kv_gl_free_blended_prims() noexcept {
  for (KtGLTransparentPrim *e = head(), *next; e; e = next) next = e->next, free_entry(e);
  head() = nullptr;
}

KtStatus kv_gl_render_blended_prims() noexcept {
  KtGLModule *g = kv_gl();
  KtStatus status = KI_STATUS_OK;
  const GLenum offset = kv_gl_polygon_offset_begin(g);
  g->normalize_nesting = 0;
  glDisable(GL_NORMALIZE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_MODELVIEW);
  glDepthMask(GL_FALSE);
  while (KtGLTransparentPrim *e = head()) {
    glPushMatrix();
    glLoadIdentity();
    glMultMatrixd(e->modelview);
    g->wanted_front_face = e->front_face;
    if (g->wanted_front_face != g->front_face) {
      glFrontFace(g->wanted_front_face ? GL_CW : GL_CCW);
      g->front_face = g->wanted_front_face;
    }
    if (e->normalize) {
      if (g->normalize_nesting++ == 0) glEnable(GL_NORMALIZE);
    } else if (g->normalize_nesting && --g->normalize_nesting == 0) {
      glDisable(GL_NORMALIZE);
    }
    g->per_vertex_texture_coordinates = 0, g->concatenated_valid = 0;
    g->instance_depth = e->transform ? 1 : 0;
    if (e->transform) g->instance_transforms[0] = e->transform;
    if (KtGLPrimProps *props = kv_gl_get_props(e->primitive); props && props->gl_prim)
      status |= props->gl_prim->Render(e->flags, e->material);
    glPopMatrix();
    head() = e->next;
    g->instance_depth = 0;
    free_entry(e);
  }
  if (g->normalize_nesting) glDisable(GL_NORMALIZE), g->normalize_nesting = 0;
  if (g->front_face) glFrontFace(GL_CCW), g->front_face = 0;
  g->wanted_front_face = 0;
  glDepthMask(GL_TRUE);
  if (offset) glDisable(offset);
  return status;
}
