/*
** The fixed-function passes: how a record's transparency is shown
** (blending, screen-door stipple, alpha test) by colour quality and
** transparency mode, its texture bound and modulated, its lighting terms
** or flat colour sent, and its texture spaces set up for the pass. The
** stipple patterns are built once, as constant data, from the 4 x 4
** ordered-dither matrix: pattern k holds the cells whose order number is
** at most k, so k / 16 of the bits. Runs on the thread of the current GL
** context, inside an image.
*/
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "opengl/core/materials/gl_material.h"

namespace {

constexpr int kOrder[4][4] = {{1, 9, 3, 11}, {13, 5, 15, 7}, {4, 12, 2, 10}, {16, 8, 14, 6}};

constexpr std::array<std::array<unsigned char, 128>, 17> make_patterns() {
  std::array<std::array<unsigned char, 128>, 17> p{};
  for (int k = 0; k < 17; ++k)
    for (int row = 0; row < 32; ++row)
      for (int byte = 0; byte < 4; ++byte) {
        unsigned char b = 0;
        for (int bit = 0; bit < 8; ++bit)
          if (kOrder[row % 4][bit % 4] <= k) b = static_cast<unsigned char>(b | (0x80 >> bit));
        p[k][4 * row + byte] = b;
      }
  return p;
}
}  // namespace

const std::array<std::array<unsigned char, 128>, 17> kv_gl_stipple_patterns = make_patterns();

namespace {

bool shadow_ambient_pass(const KtGLModule *g) noexcept { return g->shadow_texturing_suppressed && !g->shadow_light_pass; }

void transparency(KtGLModule *g, const KtOpenGLMaterial *r) noexcept {
  const KtEnum q = g->colour_quality, t = g->transparency;
  const KtBitfield f = r->flags;
  bool stipple = false, alpha = false, blend = false;
  if (q == 0 || q == 1 || q == 4 || t == 0) {
  } else if (t == 1 || t == 4) {
    if ((f & KV_GL_MAT_TEXTURE) && (f & KV_GL_MAT_TRANSPARENT)) alpha = true;
    else if (f & 0x10) alpha = q == 3 || q == 5;
    else if (f & KV_GL_MAT_TRANSPARENT) {
      if (f & KV_GL_MAT_NEVER_BLENDED) alpha = true;
      else stipple = true, kv_gl_set_stipple_pattern(find_stip_pat(r->diffuse[3]));
    }
  } else if ((f & KV_GL_MAT_TRANSPARENT) || ((f & 0x10) && (q == 3 || q == 5))) {
    (f & KV_GL_MAT_NEVER_BLENDED ? alpha : blend) = true;
  }
  kv_gl_state_switch(g, KvGLStateSwitch::kStipple, stipple);
  kv_gl_state_switch(g, KvGLStateSwitch::kAlphaTest, alpha);
  kv_gl_state_switch(g, KvGLStateSwitch::kBlending, blend);
}

}  // namespace

KtInt32 find_stip_pat(KtFloat a) noexcept {
  if (!(a < 1)) return 16;  // a NaN too
  if (a < 0) return 0;
  return KtInt32(std::floor(16 * double(a)));
}

void kv_gl_set_stipple_pattern(KtInt32 index) noexcept {
  glPolygonStipple(kv_gl_stipple_patterns[size_t(std::clamp(index, 0, 16))].data());
}

KtNat32 gl_simple_material_num_pass(KtOpenGLMaterial *) noexcept { return 1; }

KtStatus gl_simple_material_begin_pass(KtOpenGLMaterial *r, KtNat32, KtTransform transform, KtShader space) noexcept {
  KtGLModule *g = kv_gl();
  auto *context = static_cast<_KtOpenGLProcRenContext *>(g->proc_render_context);
  transparency(g, r);
  const bool lit = g->lighting != 0, ambient_pass = shadow_ambient_pass(g);
  GLfloat c[4] = {1, 1, 1, 1};
  if (lit) c[0] = c[1] = c[2] = r->diffuse_factor;
  const KtNat32 texture = r->textures ? r->textures->texture : 0;
  bool textured = false;
  if (g->texture_coordinates && !ambient_pass) {
    if (texture) {
      glBindTexture(GL_TEXTURE_2D, texture);
      kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 1);
      glBindTexture(GL_TEXTURE_2D, texture);  // the switch unbinds only when turning off
      kv_gl_set_texture_quality(texture, r->mipmapped);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      if (r->flags & KV_GL_MAT_TRANSPARENT) c[3] = r->diffuse[3];
      if (lit) {
        const GLfloat a = r->ambient_factor, ambient[4] = {a, a, a, r->diffuse[3]};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, r->specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, r->emission);
        kv_gl_state_shininess(g, r->shininess);
      } else {
        glColor3fv(c);
      }
      textured = true;
    } else {
      kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 0);
    }
  } else if (!ambient_pass) {
    kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 0);
  }
  if (!textured) {
    if (lit) {
      // The shadow multipass's lit passes gather light only: its material
      // pass multiplies the colour in, once (lit with the colour too, a
      // plain material came out in its colour squared).
      const bool light_only = g->shadow_texturing_suppressed != 0;
      const GLfloat a = r->ambient_factor, d = r->diffuse_factor;
      const GLfloat white_ambient[4] = {a, a, a, r->ambient[3]}, white_diffuse[4] = {d, d, d, r->diffuse[3]};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, light_only ? white_ambient : r->ambient);
      const bool factor = ambient_pass && texture && g->texture_coordinates;
      const bool undivided = g->transparency == 0 && (r->flags & KV_GL_MAT_TRANSPARENT);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE,
                   factor ? c : light_only ? white_diffuse : undivided ? r->undivided_diffuse : r->diffuse);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, r->specular);
      const GLfloat flat[4] = {r->flat_colour[0], r->flat_colour[1], r->flat_colour[2], r->opacity};
      glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, r->unlit ? flat : r->emission);
      kv_gl_state_shininess(g, r->shininess);
    } else {
      glColor4f(r->flat_colour[0], r->flat_colour[1], r->flat_colour[2], r->opacity);
    }
  }
  if (r->unlit && texture && g->shadow_material_pass) glDisable(GL_BLEND);
  g->current_material = r;
  if (context) context->material = r;
  KtStatus status = kv_gl_set_texture_spaces(context, space, r->texture_space, r->textures, transform,
                                             context ? context->requested_flags : 0);
  status |= kv_gl_reset_proc_ren_context(context);
  if (context && (context->vertex_flags & 0x6)) {
    kv_gl_state_switch(g, KvGLStateSwitch::kColourMaterial, 1);
    glColorMaterial(GL_FRONT_AND_BACK, r->unlit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
  }
  return status;
}

KtStatus gl_simple_material_end_pass(KtOpenGLMaterial *r, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  if (r->unlit && r->textures && r->textures->texture && g->shadow_material_pass) glEnable(GL_BLEND);
  kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 0);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  kv_gl_state_switch(g, KvGLStateSwitch::kColourMaterial, 0);
  return KI_STATUS_OK;
}
