/*
** Shading events: the handler record, the registry every thread's module
** context shares (one list per event plus the list of all handlers; its
** layout is in the module's private header, where the signal's test for
** an event without handlers is inline), registration, and the walk over
** an event's handlers.
**
** Registration and unregistration are made outside rendering; signals
** from render threads only walk the lists. Callbacks get the signalling
** thread's module context.
*/
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/shading_events.h"
#include "ki/status.h"

// Keeps event handlers in linked lists and calls them when an event is signalled. The links live
// inside the handler: one per event and one for the list of all handlers, so registering allocates
// nothing and a handler can be in a registry only once. A handler is created, given callbacks,
// registered, later unregistered and then destroyed; those still registered at shutdown are
// destroyed with the registry. The lists have no lock, so they must not change while a signal
// walks them.
struct _KtEventHandler {
  KtEventCallBack callbacks[KI_SHADING_EVENT_COUNT];
  void *data[KI_SHADING_EVENT_COUNT];
  KtEventHandler links[KI_SHADING_EVENT_COUNT];
  KtEventHandlerDestructor destroy;
  KtEventHandler next;
};

namespace {

KvSiEventRegistry *registry() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->events : nullptr;
}

}  // namespace

KtStatus kv_si_init_events() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_NO_MEMORY;
  // A repeated call keeps the existing registry and its handlers.
  if (c->events) return KI_STATUS_OK;
  c->events = static_cast<KvSiEventRegistry *>(KiAllocate(sizeof(KvSiEventRegistry)));
  if (!c->events) return KI_STATUS_NO_MEMORY;
  // Zeroing makes each list empty, since a null head ends a walk.
  std::memset(c->events, 0, sizeof *c->events);
  if (c->shared) c->shared->events = c->events;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_events() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->events) return KI_STATUS_OK;
  KtStatus status = 0;
  for (KtEventHandler h = c->events->all; h;) {
    // Read before the destroy call, which frees h.
    KtEventHandler next = h->next;
    // A failure does not stop the loop; the last one is returned.
    if (KtStatus s = KiEventHandlerDestroy(h)) status = s;
    h = next;
  }
  KiDeallocate(c->events);
  c->events = nullptr;
  if (c->shared) c->shared->events = nullptr;
  return status;
}

// The walk over an event's handlers (kv_si_event_signal has found one).
KtStatus kv_si_event_call_handlers(KtShadingModuleContext *c, KtNat32 event, void *data) noexcept {
  KtStatus status = 0;
  // The event number is not checked here and must be in range. The link is read after the callback
  // returns, so a callback must not unregister or destroy its own handler. Statuses 0, 5, 0 give
  // 5, and later handlers still run.
  for (KtEventHandler h = c->events->heads[event]; h; h = h->links[event])
    if (h->callbacks[event])
      if (KtStatus s = h->callbacks[event](c, event, data)) status = s;
  return status;
}

extern "C" {

KtEventHandler KiEventHandlerCreate(void) noexcept {
  auto *h = static_cast<KtEventHandler>(KiAllocate(sizeof(_KtEventHandler)));
  if (h) std::memset(h, 0, sizeof *h);
  return h;
}

KtStatus KiEventHandlerDestroy(KtEventHandler h) noexcept {
  if (!h) return KI_STATUS_OK;
  // The destructor runs first, while the handler's data can still be read. Nothing is unlinked
  // here, so a registered handler must be unregistered beforehand.
  const KtStatus status = h->destroy ? h->destroy(h) : KI_STATUS_OK;
  KiDeallocate(h);
  return status;
}

KtStatus KiEventHandlerCallBackSet(KtEventHandler h, KtNat32 event, KtEventCallBack callback) noexcept {
  if (!h || event >= KI_SHADING_EVENT_COUNT) return KI_STATUS_BAD_ARGUMENT;
  // Replacing or clearing a callback acts at once, but one set for a previously empty event after
  // registration is not called until the handler is registered again.
  h->callbacks[event] = callback;
  return KI_STATUS_OK;
}

KtStatus KiEventHandlerDataSet(KtEventHandler h, KtNat32 event, void *value) noexcept {
  if (!h || event >= KI_SHADING_EVENT_COUNT) return KI_STATUS_BAD_ARGUMENT;
  h->data[event] = value;
  return KI_STATUS_OK;
}

KtEventCallBack KiEventHandlerCallBackGet(KtEventHandler h, KtNat32 event) noexcept {
  return h && event < KI_SHADING_EVENT_COUNT ? h->callbacks[event] : nullptr;
}

void *KiEventHandlerDataGet(KtEventHandler h, KtNat32 event) noexcept {
  return h && event < KI_SHADING_EVENT_COUNT ? h->data[event] : nullptr;
}

KtStatus KiEventHandlerDestructorSet(KtEventHandler h, KtEventHandlerDestructor destroy) noexcept {
  if (h) h->destroy = destroy;
  return KI_STATUS_OK;
}

KtStatus KiEventHandlerRegister(KtEventHandler h) noexcept {
  KvSiEventRegistry *r = registry();
  if (!h || !r) return KI_STATUS_BAD_ARGUMENT;
  // A second append would link the handler to itself and the walk would never end.
  for (KtEventHandler x = r->all; x; x = x->next)
    if (x == h) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 e = 0; e < KI_SHADING_EVENT_COUNT; ++e) {
    if (!h->callbacks[e]) continue;
    h->links[e] = nullptr;
    // Appending at the tail makes callbacks run in registration order, while the list of all
    // handlers grows at its front: after A then B, an event calls A, B but the full list reads B,
    // A.
    KtEventHandler *at = &r->heads[e];
    while (*at) at = &(*at)->links[e];
    *at = h;
  }
  h->next = r->all;
  r->all = h;
  return KI_STATUS_OK;
}

KtStatus KiEventHandlerUnregister(KtEventHandler h) noexcept {
  KvSiEventRegistry *r = registry();
  if (!h || !r) return KI_STATUS_BAD_ARGUMENT;
  KtEventHandler *at = &r->all;
  while (*at && *at != h) at = &(*at)->next;
  if (!*at) return KI_STATUS_BAD_ARGUMENT;
  *at = h->next;
  h->next = nullptr;
  // Searches each event's list instead of looking at the callbacks, because one may have been
  // cleared since registration.
  for (KtNat32 e = 0; e < KI_SHADING_EVENT_COUNT; ++e) {
    KtEventHandler *link = &r->heads[e];
    while (*link && *link != h) link = &(*link)->links[e];
    if (*link) *link = h->links[e];
    h->links[e] = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus KiEventSignal(KtNat32 event, void *data) noexcept {
  return kv_si_event_signal(kv_si_context(), event, data);
}

KtEventHandler KvEventHandlerGetFirst(void) noexcept {
  KvSiEventRegistry *r = registry();
  return r ? r->all : nullptr;
}

// Fetch the next handler before unregistering or destroying this one.
KtEventHandler KvEventHandlerGetNext(KtEventHandler h) noexcept { return h ? h->next : nullptr; }

}  // extern "C"
