/*
** The calling thread's view stack: a push keeps the current view and
** makes a copy of it current, so a caller (an automatic set-up, say) can
** change the view freely; the pop brings the kept view back and destroys
** the copy that was current. Stacked views cannot be made current or
** destroyed (view_config.cpp refuses them). Per thread, no lock.
*/
#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

extern "C" KtView KiViewPush(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->current) return nullptr;
  _view_config *copy = KiViewCopy(nullptr);
  if (!copy) return nullptr;
  // The working record holds the current handle's next link until it is
  // written back, which vc_view_set does.
  c->working.next = c->stack;
  c->stack = c->current;
  vc_view_set(c, copy);
  return copy;
}

extern "C" KtStatus KiViewPop(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->stack) return KI_STATUS_BAD_ARGUMENT;
  _view_config *top = c->stack;
  c->stack = top->next;
  top->next = nullptr;
  _view_config *was = c->current;
  KtStatus status = vc_view_set(c, top);
  if (was != &c->default_view) status |= KiViewDestroy(was);
  return status;
}
