/*
** The calling thread's view stack: a push keeps the current view and
** makes a copy of it current, so a caller (an automatic set-up, say) can
** change the view freely; the pop brings the kept view back and destroys
** the copy. Stacked views cannot be made current, set or destroyed
** (view_config.cpp refuses them). Per thread, no lock.
*/
#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

extern "C" KtView KiViewPush(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->current) return nullptr;
  auto *copy = static_cast<_view_config *>(KiViewCreate());
  if (!copy) return nullptr;
  _view_config *top = c->current;
  kv_vc_copy_view_config(c, copy, top);
  copy->next = nullptr;
  top->flags &= ~KV_VC_FLAG_CURRENT;
  top->next = c->stack;
  c->stack = top;
  copy->flags |= KV_VC_FLAG_CURRENT;
  c->current = copy;
  return copy;
}

extern "C" KtStatus KiViewPop(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->stack) return KI_STATUS_BAD_ARGUMENT;
  _view_config *top = c->stack;
  c->stack = top->next;
  top->next = nullptr;
  _view_config *was = c->current;
  was->flags &= ~KV_VC_FLAG_CURRENT;
  top->flags |= KV_VC_FLAG_CURRENT;
  c->current = top;
  return was == &c->default_view ? KI_STATUS_OK : KiViewDestroy(was);
}
