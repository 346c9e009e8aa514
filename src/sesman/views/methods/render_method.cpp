/*
** The render-method record's life: empty, copied, released. A method owns
** its style entity only while its view has not handed the styles to its
** controllers; the caller says which.
**
** Runs inside the session manager's interface guard.
*/
#include "sesman/views/methods/render_method.h"

#include "ki/sesman_session_view_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/types/type_module.h"

KtStatus kv_sn_render_method_init(KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  *method = KtRenderMethod{};
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_term(KtRenderMethod *method, bool destroy_style) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (destroy_style && method->style) status = kv_sn_entity_destroy(method->style, KV_SN_DESTROY_DISCARD);
  *method = KtRenderMethod{};
  return status;
}

KtStatus kv_sn_render_method_copy(KtRenderMethod *target, const KtRenderMethod *source, bool copy_style) noexcept {
  if (!target || !source) return KI_STATUS_BAD_ARGUMENT;
  KtRenderMethod copy = *source;
  copy.style = nullptr;
  if (copy_style && source->style) {
    copy.style = kv_sn_entity_copy(source->style, nullptr, 0);
    if (!copy.style) return KI_STATUS_NO_MEMORY;
  }
  *target = copy;
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_update(const KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 e = method->execute;
  const bool indirection = e == KI_SESSION_VIEW_METHOD_IS_ACTIVE || e == KI_SESSION_VIEW_METHOD_IS_AUTO ||
                           e == KI_SESSION_VIEW_METHOD_IS_STANDARD;
  return method->shader || (e && !indirection) ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
