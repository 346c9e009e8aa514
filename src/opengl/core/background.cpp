/*
** The background set, as far as this layer goes: the frame is cleared
** by the clear mask (bit 0 colour, to the clear colour; bit 1 depth). A
** background shader is drawn by the background layer when it lands;
** until then it answers KV_GL_NOTHING_EXECUTED, which the render flow
** counts as success.
*/
#include <GL/gl.h>

#include "opengl/core/gl_module.h"

extern "C" KtStatus KiOpenGLBackgroundSet(KtShader background) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  GLbitfield mask = 0;
  if (g->clear_mask & 0x1u) {
    glClearColor(g->clear_colour[0], g->clear_colour[1], g->clear_colour[2], g->clear_alpha);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (g->clear_mask & 0x2u) {
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (mask) glClear(mask);
  return background ? KV_GL_NOTHING_EXECUTED : KI_STATUS_OK;
}
