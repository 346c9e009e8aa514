/*
** The light-list set, as far as this layer goes: lighting off, no
** lights. The GL lights of the list come with the lighting layer.
*/
#include "opengl/core/gl_module.h"

extern "C" KtStatus KiOpenGLLightListSet(KtShaderRef) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  kv_gl_state_switch(g, KvGLStateSwitch::kLighting, 0);
  g->no_lights = 1;
  return KI_STATUS_OK;
}
