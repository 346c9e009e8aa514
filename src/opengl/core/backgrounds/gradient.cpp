/*
** "graduated" and "graduated three colour" backgrounds: one or two
** 512-texel 1-D ramps over screen quads. The colours are read once, when
** the record is made, converted to linear (inverse gamma), interpolated,
** and stored gamma-encoded; a changed colour shows only after the shader
** is invalidated. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>

#include <vector>

#include "ki/memory.h"
#include "opengl/core/backgrounds/gl_background.h"

namespace {

constexpr KtInt32 kRamp = 512;

// Both ramps' texture coordinates at the top and bottom of a quad.
void quad(KtNat32 texture, KtFloat top, KtFloat bottom, KtFloat s_top, KtFloat s_bottom) noexcept {
  glBindTexture(GL_TEXTURE_1D, texture);
  glBegin(GL_QUADS);
  glTexCoord1f(s_top), glVertex2f(1, top), glVertex2f(-1, top);
  glTexCoord1f(s_bottom), glVertex2f(-1, bottom), glVertex2f(1, bottom);
  glEnd();
}

}  // namespace

// Texel 0 is b, texel n - 1 is a.
KtNat32 generate_gamma_ramp(const KtFloat *a, const KtFloat *b, KtInt32 n) noexcept {
  auto *bytes = static_cast<KtNat8 *>(KiAllocate(size_t(3) * size_t(n)));
  if (!bytes) return 0;
  for (KtInt32 i = 0; i < n; ++i) {
    const KtFloat f = KtFloat(i) / KtFloat(n - 1);
    KtFloat c[3];
    for (int k = 0; k < 3; ++k) c[k] = b[k] + (a[k] - b[k]) * f;
    KvGLApplyGamma(c);
    for (int k = 0; k < 3; ++k) bytes[3 * i + k] = kv_gl_channel_byte(c[k]);
  }
  const KtNat32 name = kv_gl_background_texture_1d(bytes, n, 3);
  KiDeallocate(bytes);
  return name;
}

KtStatus kv_gl_gradient_background(KtGLModule *g, KtShader shader, bool three) noexcept {
  KtGLBackground *r = kv_gl_background_find(g, shader);
  KtStatus s = KI_STATUS_OK;
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return KI_STATUS_FAIL;
    KtFloat top[3], middle[3], bottom[3];
    s = kv_gl_background_colour(shader, "top colour", top);
    if (three) s |= kv_gl_background_colour(shader, "middle colour", middle);
    s |= kv_gl_background_colour(shader, "bottom colour", bottom);
    KvGLApplyInverseGamma(top), KvGLApplyInverseGamma(bottom);
    if (three) {
      KvGLApplyInverseGamma(middle);
      r->ramp_texture = generate_gamma_ramp(top, middle, kRamp);
      r->second_ramp_texture = generate_gamma_ramp(middle, bottom, kRamp);
    } else {
      r->ramp_texture = generate_gamma_ramp(top, bottom, kRamp);
    }
    if (!r->ramp_texture || (three && !r->second_ramp_texture)) {
      kv_gl_background_delete(r);
      return KI_STATUS_FAIL;
    }
    if (const KtStatus added = kv_gl_cache_add_element(g->background_cache, shader, r)) {
      kv_gl_background_delete(r);
      return s | added;
    }
  }
  kv_gl_background_screen_begin(true);
  glEnable(GL_TEXTURE_1D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glDisable(GL_TEXTURE_GEN_S);
  if (three) {
    constexpr KtFloat kHigh = 510.5f / kRamp, kLow = 1.5f / kRamp;  // texel centres short of the ends
    quad(r->ramp_texture, 1, 0, kHigh, kLow);
    quad(r->second_ramp_texture, 0, -1, kHigh, kLow);
  } else {
    quad(r->ramp_texture, 1, -1, 1.0f, 0.0f);
  }
  glBindTexture(GL_TEXTURE_1D, 0);
  glDisable(GL_TEXTURE_1D);
  kv_gl_background_screen_end();
  return s;
}
