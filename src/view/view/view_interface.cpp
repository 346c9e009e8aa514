/*
** The interface shader of a view record: the shader whose arguments an
** interface view takes its settings from. The record only names it; whoever
** sets it keeps the shader's use and clears the name before releasing it.
** The settings are not read from the shader yet.
*/
#include "ki/status.h"
#include "view/view/view_private.h"

extern "C" KtStatus KiViewSetInterface(KtView view, KtShader shader) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->interface = shader;
  return KI_STATUS_OK;
}

extern "C" KtShader KiViewGetInterface(KtView view) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  return v ? v->interface : nullptr;
}
