/*
** What a render request asks of a session view: its update flags
** completed group by group from the view's and the type's defaults, and
** the render method the update uses (the styles first refreshed from the
** controllers), and one request as the queue runs it (rendering, or
** repainting from the backing image), following the indirections between
** the view's three methods and falling back from active to automatic to
** standard to the type's default method.
**
** Runs inside the session manager's interface guard or on the render thread
** under the queue's update lock.
*/
#include "ki/entity_variables.h"
#include "sesman/core/sesman_notify.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kGroups[] = {KI_SESSION_VIEW_UPDATE_GROUP_KIND, KI_SESSION_VIEW_UPDATE_GROUP_OPTIONS,
                               KI_SESSION_VIEW_UPDATE_GROUP_PLACEMENT, KI_SESSION_VIEW_UPDATE_GROUP_QUEUE};
constexpr KtNat32 kFirstGroups = 0x7FFFFu;  // the groups whose filling may end the completion

KtRenderMethod *default_method() noexcept {
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  return s ? &s->default_method : nullptr;
}

}  // namespace

KtNat32 sn_session_view_get_update_flags(const KtSessionViewData *v, KtNat32 flags) noexcept {
  const KtSessionViewTypeState *s = kv_sn_session_view_state();
  const KtNat32 sources[] = {v ? v->def_update : 0u, s ? s->default_update : KI_SESSION_VIEW_UPDATE_TYPE_DEFAULT,
                             KI_SESSION_VIEW_UPDATE_TYPE_DEFAULT};
  KtNat32 result = flags, open = kFirstGroups;
  for (KtNat32 group : kGroups) {
    if (!(flags & group)) {
      for (KtNat32 source : sources)
        if (source & group) {
          result |= source & group;
          open &= ~group;
          break;
        }
    }
    if (!open) break;
  }
  return result;
}

KtRenderMethod *sn_session_view_get_method(KtSessionViewData *v, KtNat32 kind, KtNat32 tried) noexcept {
  while (kind && !(tried & kind)) {
    KtRenderMethod *m = nullptr;
    KtNat32 next = 0;
    switch (kind) {
      case KI_SESSION_VIEW_UPDATE_ACTIVE: m = &v->active_method, next = KI_SESSION_VIEW_UPDATE_AUTO; break;
      case KI_SESSION_VIEW_UPDATE_AUTO: m = &v->auto_method, next = KI_SESSION_VIEW_UPDATE_STANDARD; break;
      case KI_SESSION_VIEW_UPDATE_STANDARD: m = &v->std_method; break;
      default: m = default_method(); break;
    }
    if (!m) return nullptr;
    switch (m->execute) {
      case KI_SESSION_VIEW_METHOD_IS_AUTO: next = KI_SESSION_VIEW_UPDATE_AUTO; break;
      case KI_SESSION_VIEW_METHOD_IS_STANDARD: next = KI_SESSION_VIEW_UPDATE_STANDARD; break;
      case KI_SESSION_VIEW_METHOD_IS_ACTIVE: next = KI_SESSION_VIEW_UPDATE_ACTIVE; break;
      default:
        if (kv_sn_render_method_update(m) == KI_STATUS_OK) return m;
        if (!next) return default_method();
    }
    tried |= kind;
    kind = next;
  }
  return default_method();
}

KtRenderMethod *kv_sn_session_view_get_update_method(KtSessionViewData *v, KtNat32 kind) noexcept {
  if (!v || KI_FAILED(sn_session_view_update_from_controller(v))) return default_method();
  return sn_session_view_get_method(v, kind, 0);
}

KtRenderMethod *sn_session_view_get_update_method(KtSessionViewData *v, KtNat32 flags) noexcept {
  if (!v) return nullptr;
  if (flags & KI_SESSION_VIEW_UPDATE_STANDARD) return kv_sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_STANDARD);
  if (flags & (KI_SESSION_VIEW_UPDATE_AUTO | KI_SESSION_VIEW_UPDATE_ACTIVE))
    return kv_sn_session_view_get_update_method(
        v, (flags & KI_SESSION_VIEW_UPDATE_AUTO) ? KI_SESSION_VIEW_UPDATE_AUTO : KI_SESSION_VIEW_UPDATE_ACTIVE);
  if (!(flags & KI_SESSION_VIEW_UPDATE_REFRESH)) return nullptr;
  KtRenderMethod *source = v->current_method_source;
  if (!source) return kv_sn_session_view_get_update_method(v, v->def_update & KI_SESSION_VIEW_UPDATE_KINDS);
  const KtRenderMethod &c = v->current_method;
  if (kv_sn_render_method_update(source) == KI_STATUS_OK && source->shader == c.shader && source->execute == c.execute)
    return source;
  return &v->current_method;
}

namespace {

constexpr KtNat32 kFromQueue = 0x80000000u;  // the update runs for a request
constexpr KtStatus kInterrupted = 0x40u;
constexpr KtNat32 kRealTime = 212;  // method capability

// Inside a notification handler of this thread an update would re-enter it.
bool notifying() noexcept { return kv_sn_notify_depth_here() != 0; }

}  // namespace

KtStatus kv_sn_session_view_do_update(KtSessionViewData *v, KtNat32 flags) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->entity) kv_sn_entity_update_state(v->entity, 0, nullptr);
  v->update_method = sn_session_view_get_update_method(v, flags);
  KtStatus result = KI_STATUS_OK;
  if ((flags & KI_SESSION_VIEW_UPDATE_REFRESH) && v->backing_image && v->update_method &&
      !kv_sn_render_method_changed(v->update_method, &v->current_method)) {
    v->update_method = nullptr;  // the picture on hand is current
    flags |= KI_SESSION_VIEW_UPDATE_REPAINT;
  } else if (v->update_method && !notifying()) {
    result = kv_sn_session_view_update(v, flags | kFromQueue);
    if (result & kInterrupted) flags &= ~KI_SESSION_VIEW_UPDATE_REPAINT;
    else if (KI_FAILED(result)) return result;
  }
  if (!(flags & KI_SESSION_VIEW_UPDATE_REPAINT)) return result;
  KtRenderMethod *method = v->update_method;
  if (!method) {
    if (!v->current_method.shader) return result;
    method = &v->current_method;
  }
  if (v->backing_image) return kv_sn_session_view_repaint(v);
  // A real-time method draws anew instead, on a window: a file or an
  // image has nothing to show again, and a second frame would follow the
  // first into it.
  if ((v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) && kv_sn_render_method_has_capability(method, kRealTime) &&
      !notifying())
    return kv_sn_session_view_update(v, flags | kFromQueue);
  return result;
}
