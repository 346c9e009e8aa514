/*
** The tone list of the image: set by the render flow, given back to the
** engine at image end (which restores the list saved at image begin).
*/
#include "opengl/core/gl_module.h"

extern "C" KtStatus KiOpenGLToneListSet(KtShaderRef tones) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  g->tone_list = tones;
  g->tone_checked = 0;
  return KI_STATUS_OK;
}
