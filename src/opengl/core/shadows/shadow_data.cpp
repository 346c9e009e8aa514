/*
** The module's shadow data: the depth kind chosen from the request and
** the context's capability bits, whether shadows can be drawn in this
** image, and the linear depth ramps of the 8-bit and 16-bit kinds (the
** depth-texture kind needs none). The 16-bit kind needs
** NV_register_combiners and a stencil buffer, which Mesa's contexts do not
** offer. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>

#include <new>
#include <vector>

#include "opengl/core/shadows/gl_shadows.h"

KtStatus kv_gl_shadow_init_data(KtGLShadowData *d) noexcept {
  if (!d) return KI_STATUS_FAIL;
  *d = {};
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_init_render(KtGLShadowData *d) noexcept {
  if (!d) return KI_STATUS_FAIL;
  d->depth_kind = kv_gl_shadow_get_used_depth();
  d->enabled = d->depth_kind != kGLDepthNone;
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_delete_data(KtGLShadowData *d) noexcept {
  if (!d) return KI_STATUS_FAIL;
  const KtStatus s = d->ramp_texture ? kv_gl_delete_texture(d->ramp_texture, d->ramp_context) : KtStatus(KI_STATUS_OK);
  d->ramp_texture = 0, d->ramp_context = 0, d->ramp_kind = 0;
  return s;
}

KtBitfield kv_gl_shadow_get_available_depths() noexcept {
  const KtGLModule *g = kv_gl();
  return g && g->context ? g->context->shadow_bits : 0;
}

KtStatus kv_gl_shadow_set_depth(KtEnum depth) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  if (depth < 1 || depth > 5) return KI_SEVERITY_ERROR | 0x102u;
  g->shadow_depth = depth;
  return KI_STATUS_OK;
}

KtEnum kv_gl_shadow_get_requested_depth() noexcept {
  const KtGLModule *g = kv_gl();
  return g ? g->shadow_depth : 0;
}

KtInt32 kv_gl_shadow_get_used_depth() noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !g->context) return kGLDepthNone;
  const KtBitfield bits = g->context->shadow_bits;
  if (bits & 0x4) return kGLDepthTexture;
  const bool eight = bits & 0x1, sixteen = bits & 0x2;
  switch (g->shadow_depth) {
    case 1: return eight ? kGLDepth8 : sixteen ? kGLDepth16 : kGLDepthNone;
    case 2: case 4: case 5: return sixteen ? kGLDepth16 : eight ? kGLDepth8 : kGLDepthNone;
    case 3: return eight ? kGLDepth8 : kGLDepthNone;
    default: return kGLDepthNone;
  }
}

KtStatus kv_gl_shadow_create_linear_z_ramp(KtGLShadowData *d) noexcept {
  const KtGLModule *g = kv_gl();
  if (!d || !g) return KI_STATUS_FAIL;
  if (d->ramp_kind && d->ramp_kind == d->depth_kind && d->ramp_context == g->current_context_id) return KI_STATUS_OK;
  kv_gl_shadow_delete_data(d);
  switch (d->depth_kind) {
    case kGLDepthTexture: break;
    case kGLDepth8: {
      GLubyte ramp[256];
      for (int i = 0; i < 256; ++i) ramp[i] = GLubyte(i);
      glGenTextures(1, &d->ramp_texture);
      glBindTexture(GL_TEXTURE_1D, d->ramp_texture);
      glTexImage1D(GL_TEXTURE_1D, 0, GL_INTENSITY8, 256, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, ramp);
      glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
      glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_1D, 0);
      break;
    }
    case kGLDepth16: {
      // Row i, column j: luminance i (the low byte, from t, which wraps),
      // alpha j (the high byte, from s).
      std::vector<GLubyte> ramp;
      try {
        ramp.resize(256 * 256 * 2);
      } catch (const std::bad_alloc &) {
        return KI_STATUS_NO_MEMORY;
      }
      for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) ramp[2 * (256 * i + j)] = GLubyte(i), ramp[2 * (256 * i + j) + 1] = GLubyte(j);
      glGenTextures(1, &d->ramp_texture);
      glBindTexture(GL_TEXTURE_2D, d->ramp_texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, 256, 256, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, ramp.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
      break;
    }
    default: return 0x102u;
  }
  d->ramp_context = g->current_context_id, d->ramp_kind = d->depth_kind;
  return KI_STATUS_OK;
}
