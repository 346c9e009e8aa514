/*
** The GL enable-state cache: eight switches that make their GL call only
** when the wanted state differs from the cached one or the switch's
** dirty bit is set (image begin sets every bit), and the shininess, equal
** within 0.001. The cached lights' switch comes with the lighting layer.
*/
#include <GL/gl.h>

#include <cmath>

#include "opengl/core/gl_module.h"

namespace {

bool needed(KtGLModule *g, KtBoolean KtGLModule::*word, KtBoolean on, KtNat32 dirty) noexcept {
  if (g->*word == on && !(g->cache_dirty & dirty)) return false;
  g->*word = on, g->cache_dirty &= ~dirty;
  return true;
}

void enable(GLenum capability, KtBoolean on) noexcept {
  if (on) glEnable(capability);
  else glDisable(capability);
}

}  // namespace

void kv_gl_state_switch(KtGLModule *g, KvGLStateSwitch which, KtBoolean on) noexcept {
  on = on ? 1 : 0;
  switch (which) {
    case KvGLStateSwitch::kLighting:
      if (needed(g, &KtGLModule::cache_lighting, on, 0x1)) enable(GL_LIGHTING, on);
      break;
    case KvGLStateSwitch::kDepthTest:
      if (needed(g, &KtGLModule::cache_depth_test, on, 0x2)) enable(GL_DEPTH_TEST, on);
      break;
    case KvGLStateSwitch::kBlending:
      if (!needed(g, &KtGLModule::cache_blending, on, 0x4)) break;
      enable(GL_BLEND, on);
      if (on) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case KvGLStateSwitch::kStipple:
      if (needed(g, &KtGLModule::cache_stipple, on, 0x8)) enable(GL_POLYGON_STIPPLE, on);
      break;
    case KvGLStateSwitch::kAlphaTest:
      if (!needed(g, &KtGLModule::cache_alpha_test, on, 0x10)) break;
      enable(GL_ALPHA_TEST, on);
      if (on) glAlphaFunc(GL_GREATER, 0.5f);
      break;
    case KvGLStateSwitch::kColourMaterial:
      if (needed(g, &KtGLModule::cache_colour_material, on, 0x20)) enable(GL_COLOR_MATERIAL, on);
      break;
    case KvGLStateSwitch::kTexturing:
      if (!needed(g, &KtGLModule::cache_texturing, on, 0x100)) break;
      enable(GL_TEXTURE_2D, on);
      if (!on) glBindTexture(GL_TEXTURE_2D, 0);
      break;
  }
}

void kv_gl_state_shininess(KtGLModule *g, KtFloat shininess) noexcept {
  if (!(g->cache_dirty & 0x40u) && std::fabs(shininess - g->cache_shininess) <= 0.001f) return;
  g->cache_shininess = shininess, g->cache_dirty &= ~0x40u;
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}
