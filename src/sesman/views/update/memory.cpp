/*
** Memory limits of a rendering view, asked of the application through
** notifications: the limit set before a render that may run out of
** memory (503), and the answer when the scan-line renderers ran out
** (504), installed as their memory-exhausted call-back during a full
** render. An IIR method's limit goes to its shader's argument once the
** IIR module is there.
**
** Runs on the updating thread, for the update open on it.
*/
#include "ki/notify.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtNat32 kSetLimit = 503, kExhausted = 504;
constexpr KtNat32 kIIRMethod = 218;
constexpr KtInt32 kStop = 0, kStopAsking = 1, kFreedSome = 2;

void *reply_value(const KtData &reply) noexcept {
  return reply.type == KI_TYPE_NULL ? nullptr : reply.value.ptr;
}

}  // namespace

KtStatus sn_sview_set_memory_limit(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const KtRenderMethod *m = v->update_method;
  KtData reply{};
  const KtNat32 answer = sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kSetLimit, &reply, v->entity,
                                         m ? m->execute : 0u, m ? m->shader : nullptr);
  const KtSessionViewModuleData *d = kv_sn_sview_data();
  if (v->update_method && kv_sn_render_method_has_capability(v->update_method, kIIRMethod) && d && d->calls.iir.create)
    return KI_STATUS_OK;  // the IIR shader's own limit argument comes with the IIR module
  v->memory_limit = answer == KI_NOTIFY_REPLIED ? nullptr : reply_value(reply);
  return KI_STATUS_OK;
}

KtInt32 sn_sview_render_memory_exhausted() noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (!u) return kStop;
  KtSessionViewData *v = u->view;
  const KtRenderMethod *m = v->update_method;
  KtData reply{};
  const KtNat32 answer = sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kExhausted, &reply, v->entity,
                                         m ? m->execute : 0u, nullptr, v->memory_limit, m ? m->shader : nullptr);
  switch (answer) {
    case KI_NOTIFY_INTERRUPT: return kStop;
    case KI_NOTIFY_REPLIED:
      if (reply.type != KI_TYPE_NULL) v->memory_limit = reply_value(reply);
      return kStopAsking;
    case KI_NOTIFY_CANCEL: return kFreedSome;
    default: v->memory_limit = nullptr; return kStopAsking;
  }
}
