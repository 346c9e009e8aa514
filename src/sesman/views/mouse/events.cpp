/*
** One pointer event on a session view: which slot runs, as a starting,
** motion, click or double-click step, with which action flags, and the
** view update after it. The gesture is idle (previous flags with 0x2),
** dragging (a drag function recorded), clicked or failed; a begin clears
** clicked and failed, an abort or a failing start fails it until the
** next begin, the end bit of a motion step returns it to idle.
**
** While an event runs the view's image driver is current and answers the
** module's interrupt test; nested events share one install, and a caller
** that sends several events in a row may hold it: the install an event
** makes is kept for the next until the hold is released (each install and
** removal sets the driver and its operation, with a whole system update).
**
** Runs inside the session manager's guard, one event at a time.
*/
#include <cstdlib>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kNeverInterrupt = 0x100u;   // view_int_flags
constexpr KtNat32 kInterruptPoll = 501;
constexpr KtNat32 kStepBits = KV_SN_MOUSE_MOTION | KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK;
constexpr KtNat32 kUpdateKinds = 0x19u;

bool navigation(KtNat32 number) noexcept {
  return (number >= KV_SN_MOUSE_ORBIT && number <= KV_SN_MOUSE_ROLL) || number == KV_SN_MOUSE_WALK;
}

// The slot function and the step kind for event flags.
KvSnMouseAction slot_for(const KtMouseRecord *m, KtNat32 flags, KtNat32 *kind) noexcept {
  if (flags & KV_SN_MOUSE_MOTION) {
    *kind = KV_SN_MOUSE_MOTION;
    return m->slots[flags & KV_SN_MOUSE_BUTTON ? KV_SN_MOUSE_SLOT_DRAG : KV_SN_MOUSE_SLOT_MOVE];
  }
  if (flags & KV_SN_MOUSE_DOUBLE_CLICK) {
    *kind = KV_SN_MOUSE_DOUBLE_CLICK;
    return m->slots[KV_SN_MOUSE_SLOT_DOUBLE];
  }
  if (flags & KV_SN_MOUSE_CLICK) {
    *kind = KV_SN_MOUSE_CLICK;
    return m->slots[KV_SN_MOUSE_SLOT_CLICK];
  }
  *kind = 0;
  return nullptr;
}

// One step delivered to f; the previous flags and drag follow its kind.
KtStatus sn_mouse_do_action(KtMouseRecord *m, KvSnMouseAction f, KtNat32 kind, KtNat32 flags, KtInt32 a,
                            KtInt32 b) noexcept {
  const bool click = kind == KV_SN_MOUSE_CLICK || kind == KV_SN_MOUSE_DOUBLE_CLICK;
  if (click && (m->state_flags & KV_SN_MOUSE_CLICKED)) return KI_STATUS_OK;
  KtNat32 action = flags & ~kStepBits;
  KtEntity entity = m->view_data->entity;
  KtStatus s;
  if (action & KV_SN_MOUSE_BEGIN) {
    m->state_flags = 0;  // resolved work surface and axis too: each start resolves them anew
    m->previous_flags = 0;
    m->drag = nullptr;
    m->press[0] = m->current[0] = a;
    m->press[1] = m->current[1] = b;
    m->displacement[0] = m->displacement[1] = 0;
    if (kind != KV_SN_MOUSE_MOTION) action |= kind;
    s = f(entity, action, a, b);
    if (KI_FAILED(s)) m->state_flags |= KV_SN_MOUSE_FAILED;
  } else {
    action |= kind;
    if ((action ^ m->previous_flags) & KV_SN_MOUSE_BUTTON) action |= KV_SN_MOUSE_END;
    s = f(entity, action, a, b);
  }
  if (click) {
    m->state_flags |= KV_SN_MOUSE_CLICKED;
    m->previous_flags = action | KV_SN_MOUSE_BEGIN;
  } else if (kind == KV_SN_MOUSE_MOTION) {
    m->state_flags &= ~KV_SN_MOUSE_CLICKED;
    if (action & KV_SN_MOUSE_END) {
      m->drag = nullptr;
      m->previous_flags = action | KV_SN_MOUSE_BEGIN;
    } else {
      m->drag = f;
      m->previous_flags = action;
    }
  } else {
    m->previous_flags = action | KV_SN_MOUSE_BEGIN;
  }
  return s;
}

void hook_install(KtMouseModuleData *md, KtSessionViewData *v) noexcept {
  if (md->nesting++) return;
  md->hooked_driver = v->image_driver;
  KvDriverSetWithCallBack(v->image_driver, KI_DRIVER_OP_CHECK_INTERRUPT,
                          reinterpret_cast<KtFunc>(&kv_sn_mouse_check_interrupt), &md->saved_check_interrupt);
}

void hook_remove(KtMouseModuleData *md) noexcept {
  if (!md->nesting) return;
  if (md->nesting == 1 && md->holds) {  // kept for the next event of the hold
    md->parked = 1;
    return;
  }
  if (--md->nesting) return;
  KvDriverSetWithCallBack(md->hooked_driver, KI_DRIVER_OP_CHECK_INTERRUPT, md->saved_check_interrupt, nullptr);
  md->hooked_driver = nullptr;
}

// The update after a step that ran and succeeded.
KtStatus update_after(KtMouseRecord *m, KtNat32 flags) noexcept {
  KtSessionViewData *v = m->view_data;
  KtNat32 kind = 0;
  if (flags & KV_SN_MOUSE_BUTTON) {
    if (flags & KV_SN_MOUSE_MOTION) {
      kind = KI_SESSION_VIEW_UPDATE_ACTIVE;
      v->update_method = kv_sn_session_view_get_update_method(v, kind);
    }
  } else {
    kind = v->def_update & kUpdateKinds;
    if (!kind) kind = KI_SESSION_VIEW_UPDATE_AUTO;
    v->update_method = kv_sn_session_view_get_update_method(v, kind);
  }
  return v->update_method ? kv_sn_session_view_do_update(v, kind) : KI_STATUS_OK;
}

}  // namespace

void kv_sn_mouse_hook_hold() noexcept {
  if (KtMouseModuleData *md = kv_sn_mouse_module()) ++md->holds;
}

void kv_sn_mouse_hook_release() noexcept {
  KtMouseModuleData *md = kv_sn_mouse_module();
  if (!md || !md->holds || --md->holds || !md->parked) return;
  md->parked = 0;
  hook_remove(md);
}

KtStatus kv_sn_mouse_check_interrupt() noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m || !m->view_data) return KI_STATUS_OK;
  KtSessionViewData *v = m->view_data;
  if (v->view_int_flags & kNeverInterrupt) return KI_STATUS_OK;
  if (kv_sn_progress_interrupt()) return KI_DRIVER_INTERRUPTED;
  KtData reply{};
  if (sn_sview_notify(v->entity, KI_NOTIFY_INTERRUPT_POLL, kInterruptPoll, &reply, v->entity) == KI_NOTIFY_INTERRUPT)
    return KI_DRIVER_INTERRUPTED;
  return KI_STATUS_OK;
}

KtStatus kv_sn_mouse_set_state(KtMouseRecord *m, KtInt32 x, KtInt32 y, KtNat32 flags) noexcept {
  KtMouseModuleData *md = kv_sn_mouse_module();
  if (!m || !m->view_data || !md) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m->view_data;
  // Step 1.
  if (flags & KV_SN_MOUSE_ABORT) m->state_flags |= KV_SN_MOUSE_FAILED;
  if (flags & KV_SN_MOUSE_BEGIN) m->state_flags &= ~(KV_SN_MOUSE_CLICKED | KV_SN_MOUSE_FAILED);
  if (m->state_flags & KV_SN_MOUSE_FAILED) {
    kv_sn_session_view_reset(v);
    return KI_STATUS_OK;
  }
  // Steps 2 and 3.
  md->current = m;
  KtStatus s = kv_sn_session_view_update_use_view(v);
  if (!KI_FAILED(s) && (!v->effective_width || !v->effective_height)) s = KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(s)) {
    m->state_flags |= KV_SN_MOUSE_FAILED;
    kv_sn_session_view_reset(v);
    return s;
  }
  m->view = v->current_view;
  m->options = md->options;
  m->thresholds[0] = md->thresholds[0];
  m->thresholds[1] = md->thresholds[1];
  m->pixel_scales[0] = m->speed / v->effective_width;
  m->pixel_scales[1] = m->speed / v->effective_height;
  kv_sn_mouse_update_entity(m);  // the mouse entity may have been pointed elsewhere since
  // Step 4.
  hook_install(md, v);
  // Step 5.
  if (flags) {
    if ((flags & KV_SN_MOUSE_BUTTON) && navigation(m->numbers[KV_SN_MOUSE_SLOT_DRAG])) kv_sn_session_view_setup(v);
  } else {
    kv_sn_session_view_reset(v);
  }
  const KtInt32 ix = x - v->effective_x_offset, iy = y - v->effective_y_offset;
  const bool update = (flags && (flags & KV_SN_MOUSE_UPDATE)) || (v->view_flags & KI_SESSION_VIEW_AUTO_MOUSE_UPDATE);
  const KtNat32 event = flags & ~(KV_SN_MOUSE_UPDATE | KV_SN_MOUSE_END);
  bool ran = false;
  s = KI_STATUS_OK;
  KtNat32 kind = 0;
  if (flags & KV_SN_MOUSE_BEGIN) {
    // Step 6.
    if (KvSnMouseAction f = slot_for(m, event, &kind)) {
      s = sn_mouse_do_action(m, f, kind, event, ix, iy);
      ran = true;
    } else {
      m->previous_flags = event;
    }
  } else {
    // Step 7.
    const KtInt32 dx = ix - m->last[0], dy = iy - m->last[1];
    KtNat32 step = event & ~KV_SN_MOUSE_MOTION;
    if (std::abs(dx) > m->thresholds[0] || std::abs(dy) > m->thresholds[1]) step |= KV_SN_MOUSE_MOTION;
    KvSnMouseAction f = slot_for(m, step, &kind);
    bool go = true;
    if (m->previous_flags & KV_SN_MOUSE_BEGIN) {
      const bool changed = (step ^ m->previous_flags) & KV_SN_MOUSE_BUTTON;
      KvSnMouseAction start = f;
      KtNat32 start_kind = kind;
      if (!f && changed && m->slots[KV_SN_MOUSE_SLOT_CLICK]) {
        start = m->slots[KV_SN_MOUSE_SLOT_CLICK];
        start_kind = KV_SN_MOUSE_CLICK;
      }
      if (!start) {
        go = false;
      } else {
        s = sn_mouse_do_action(m, start, start_kind, m->previous_flags, m->last[0], m->last[1]);
        ran = true;
        if (KI_FAILED(s)) go = false;
      }
    }
    if (go) {
      m->current[0] = ix;
      m->current[1] = iy;
      m->displacement[0] += dx;
      m->displacement[1] += dy;
      if (step & KV_SN_MOUSE_MOTION) {
        if (f) {
          s = sn_mouse_do_action(m, f, KV_SN_MOUSE_MOTION, step, dx, dy);
          ran = true;
        }
      } else if (!f) {
        if (m->drag && ((step ^ m->previous_flags) & KV_SN_MOUSE_BUTTON)) {
          s = sn_mouse_do_action(m, m->drag, KV_SN_MOUSE_MOTION, step, 0, 0);
          ran = true;
        }
      } else if ((step & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK)) &&
                 !(m->state_flags & KV_SN_MOUSE_CLICKED)) {
        const KtNat32 direct = step & ~(KV_SN_MOUSE_END | KV_SN_MOUSE_MOTION | KV_SN_MOUSE_UPDATE);
        s = f(v->entity, direct, ix, iy);
        m->state_flags |= KV_SN_MOUSE_CLICKED;
        ran = true;
      }
    }
    flags = step | (flags & KV_SN_MOUSE_UPDATE);
  }
  // Step 8.
  if (ran && s == KI_STATUS_OK && update) s = update_after(m, flags);
  // Step 9.
  m->last[0] = ix;
  m->last[1] = iy;
  hook_remove(md);
  md->current = nullptr;
  return s;
}
