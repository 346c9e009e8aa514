/*
** The tone-operator list of the calling thread's shading context: the
** tone shaders a render applies to its image, held by reference only, as
** the light list is. Whoever installs a list keeps it and destroys it after
** putting another in its place; an automatic set-up clears it for its own
** render and puts it back.
*/
#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/shading_private.h"

extern "C" KtShaderRef KiToneListGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->tone_list : nullptr;
}

extern "C" KtStatus KiToneListSet(KtShaderRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;  // the module is not running on this thread
  c->tone_list = list;
  return KI_STATUS_OK;
}
