/*
** The session view's actions (class slot 11): one table, a row per action
** with the kinds of its arguments, so that each argument is read from the
** caller's list at its own width (naturals, integers, pointers, and the
** double of the work-surface action) before any effect runs. The render
** request hands its completed flags to the render queue; the capability
** query asks the method those flags would use. Picks, contexts and
** probes go to the mouse layer's picking. Mouse events run with the
** render queue held.
**
** Runs inside the session manager's interface guard.
*/
#include <array>
#include <cstdarg>

#include "sesman/core/sesman_entity.h"
#include "sesman/types/type_module.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kWorkSurfaceKinds = 2;  // kinds 0-2; kind 2 adds a distance
constexpr KtNat32 kSearchFlags = 0x5000004u, kSearchOwnTree = 0x4000000u, kAlsoSession = 0x10000u;
constexpr KtNat32 kSuspendInterrupting = 8;   // the render queue's suspend flag: restart a running update
constexpr KtNat32 kOnGeometry = 0x4u;         // set-entity flags: the view's geometry, not the selection
constexpr KtNat32 kSessionEntityOfType = 0xC08800u, kSessionGeometry = KI_SESSION_VAR_PRIMITIVES;

using Handler = KtStatus (*)(KtSessionViewData *, const KvSnViewArg *) noexcept;

struct ActionRow {
  KtNat32 id;
  std::array<KvSnViewArgKind, 4> kinds;  // in call order; kNone ends the list
  Handler run;                           // null: the layer that serves it is not built
};

using enum KvSnViewArgKind;

KtStatus render_request(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  if (v->view_flags & KI_SESSION_VIEW_DISABLED) return KI_STATUS_OK;
  if (!v->image_driver) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_render_queue_push(v, sn_session_view_get_update_flags(v, a[0].n));
}

// The capability of the method the flags would render with.
KtStatus capability(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  KtNat32 kind = a[0].n & KI_SESSION_VIEW_UPDATE_GROUP_KIND;
  if (!kind) kind = v->def_update & KI_SESSION_VIEW_UPDATE_GROUP_KIND;
  if (!kind) kind = KI_SESSION_VIEW_DEF_UPDATE;
  KtRenderMethod *m = sn_session_view_get_update_method(v, kind);
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 capable = kv_sn_render_method_has_capability(m, a[1].n);
  if (auto *out = static_cast<KtNat32 *>(a[2].p)) {
    *out = KtNat32(capable);
    return KI_STATUS_OK;
  }
  return capable ? KI_STATUS_OK : KV_SN_NOT_SERVED;
}

// The first entity with the capability below the view's control interface.
KtStatus find_controller(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  auto *out = static_cast<KtEntity *>(a[2].p);
  if (out) *out = nullptr;
  const KtNat32 options = (a[1].n & kSearchFlags) ^ kSearchOwnTree;
  KtEntity found = kv_sn_session_view_find_controller(v, a[0].n, options, a[1].n & kAlsoSession ? 1 : 0);
  if (out) {
    *out = found;
    return KI_STATUS_OK;
  }
  return found ? KI_STATUS_OK : KV_SN_NOT_SERVED;
}

KtStatus setup(KtSessionViewData *v, const KvSnViewArg *) noexcept {
  v->view_int_flags |= KI_SESSION_VIEW_INT_INTERACTIVE;
  return kv_sn_session_view_setup(v);
}

KtStatus reset(KtSessionViewData *v, const KvSnViewArg *) noexcept {
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_INTERACTIVE;
  return kv_sn_session_view_reset(v);
}

// Changes an update reads happen with the queue suspended, so no queued update runs between.
KtStatus set_geometry(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  const bool held = kv_sn_render_queue_suspend(kSuspendInterrupting) == KI_STATUS_OK;
  const KtStatus s = kv_sn_session_view_set_geometry(v, a[0].n, a[1].n, a[2].p);
  if (held) kv_sn_render_queue_resume();
  return s;
}

// An entity of type t set on the primitives of the selection in use, or
// (flag 0x4) of the view's geometry; null: the session's entity of the type.
KtStatus set_entity(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  const KtNat32 type = a[0].n, flags = a[2].n;
  auto *e = static_cast<KtEntity>(a[1].p);
  if (!e) {
    KtData cell{};
    if (!v->session) return KI_STATUS_BAD_ARGUMENT;
    if (KtStatus s = kv_sn_entity_get_variable(v->session, kSessionEntityOfType + type, &cell); KI_FAILED(s)) return s;
    if (!(e = static_cast<KtEntity>(cell.value.ptr))) return KI_STATUS_BAD_ARGUMENT;
  }
  KtPrimRef list = nullptr;
  if (flags & kOnGeometry) {
    list = static_cast<KtPrimRef>(v->geometry);
    KtData cell{};
    if (!list && v->session && kv_sn_entity_get_variable(v->session, kSessionGeometry, &cell) == KI_STATUS_OK)
      list = static_cast<KtPrimRef>(cell.value.ptr);
  } else {
    v->selection_in_use = sn_session_view_selection_in_use(v, v->session);
    list = static_cast<KtPrimRef>(v->selection_in_use);
  }
  if (!list) return KI_STATUS_OK;
  if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_READ, KI_ENTITY_ACCESS_QUIET) & KI_ENTITY_RIGHT_READ))
    return KI_STATUS_ACCESS_DENIED;
  if (type && !kv_sn_entity_is_type(e, type)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef n = list;
  do {
    if (n->primitive) status |= kv_sn_primitive_set_entity(n->primitive, type, e);
    n = n->next;
  } while (n && n != list);
  return status;
}

// ---- the mouse module's actions ----

KtStatus mouse_event(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_MOUSE) return KI_STATUS_OK;
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  const bool held = kv_sn_render_queue_suspend(kSuspendInterrupting) == KI_STATUS_OK;
  const KtStatus s = kv_sn_mouse_set_state(m, a[0].i, a[1].i, a[2].n);
  if (held) kv_sn_render_queue_resume();
  return s;
}

// A point or direction argument: a kind number below the limit, else (from
// native callers only) the address of three doubles.
const KtDouble *given(const KvSnViewArg &a, KtNat32 kinds, KtNat32 *kind) noexcept {
  const auto word = reinterpret_cast<uintptr_t>(a.p);
  if (word < kinds) {
    *kind = KtNat32(word);
    return nullptr;
  }
  *kind = kinds;
  return static_cast<const KtDouble *>(a.p);
}

KtStatus work_surface(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  KtNat32 pk = 0, dk = 0;
  const KtDouble *p = given(a[1], KV_SN_MOUSE_POINT_KINDS, &pk), *d = given(a[2], KV_SN_MOUSE_DIRECTION_KINDS, &dk);
  return kv_sn_mouse_set_work_surface(m, a[0].n, pk, p, dk, d, a[0].n == kWorkSurfaceKinds ? a[3].d : 0.0);
}

KtStatus axis(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  KtNat32 pk = 0, dk = 0;
  const KtDouble *p = given(a[0], KV_SN_MOUSE_POINT_KINDS, &pk), *d = given(a[1], KV_SN_MOUSE_DIRECTION_KINDS, &dk);
  return kv_sn_mouse_set_axis(m, pk, p, dk, d);
}

KtStatus pick(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_MOUSE) return KI_STATUS_OK;
  const bool held = kv_sn_render_queue_suspend(kSuspendInterrupting) == KI_STATUS_OK;
  const KtStatus s = kv_sn_mouse_pick_action(v, a[0].i, a[1].i, a[2].n);
  if (held) kv_sn_render_queue_resume();
  return s;
}

KtStatus set_context(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  return m ? kv_sn_mouse_set_context(m, a[0].n, reinterpret_cast<uintptr_t>(a[1].p)) : KI_STATUS_NO_MEMORY;
}

KtStatus irradiance(KtSessionViewData *v, const KvSnViewArg *a) noexcept {
  return kv_sn_mouse_get_irradiance(v, static_cast<const KtDouble *>(a[0].p), static_cast<const KtDouble *>(a[1].p),
                                    a[2].n, static_cast<KtData *>(a[3].p));
}

const ActionRow kActions[] = {
    {KI_SESSION_VIEW_ACTION_RENDER, {kNat}, render_request},
    {KI_SESSION_VIEW_ACTION_CAPABILITY, {kNat, kNat, kPointer}, capability},
    {KI_SESSION_VIEW_ACTION_FIND_CONTROLLER, {kNat, kNat, kPointer}, find_controller},
    {KI_SESSION_VIEW_ACTION_SETUP, {kNat}, setup},
    {KI_SESSION_VIEW_ACTION_RESET, {}, reset},
    {KI_SESSION_VIEW_ACTION_IRRADIANCE, {kPointer, kPointer, kNat, kPointer}, irradiance},
    {KI_SESSION_VIEW_ACTION_MOUSE_EVENT, {kInt, kInt, kNat}, mouse_event},
    {KI_SESSION_VIEW_ACTION_SET_GEOMETRY, {kNat, kNat, kPointer}, set_geometry},
    {KI_SESSION_VIEW_ACTION_SET_ENTITY, {kNat, kPointer, kNat}, set_entity},
    {KI_SESSION_VIEW_ACTION_PICK, {kInt, kInt, kNat}, pick},
    {KI_SESSION_VIEW_ACTION_SET_CONTEXT, {kNat, kPointer}, set_context},
    {KI_SESSION_VIEW_ACTION_WORK_SURFACE, {kNat, kPointer, kPointer, kDouble}, work_surface},
    {KI_SESSION_VIEW_ACTION_AXIS, {kPointer, kPointer}, axis},
};

const ActionRow *row_of(KtNat32 id) noexcept {
  for (const ActionRow &r : kActions)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

int kv_sn_session_view_action_args(KtNat32 action, va_list args, KvSnViewArg out[4]) noexcept {
  const ActionRow *r = row_of(kv_sn_type_variable(action));
  if (!r) return -1;
  va_list a;
  va_copy(a, args);
  int n = 0;
  for (KvSnViewArgKind k : r->kinds) {
    if (k == kNone) break;
    // The work surface's distance follows only for its last kind.
    if (k == kDouble && (n == 0 || out[0].n != kWorkSurfaceKinds)) break;
    switch (k) {
      case kNat: out[n].n = va_arg(a, KtNat32); break;
      case kInt: out[n].i = va_arg(a, KtInt32); break;
      case kPointer: out[n].p = va_arg(a, void *); break;
      case kDouble: out[n].d = va_arg(a, KtDouble); break;
      case kNone: break;
    }
    ++n;
  }
  va_end(a);
  return n;
}

KtStatus sn_session_view_action(KtEntity, void *data, KtNat32 action, va_list args) noexcept {
  auto *v = static_cast<KtSessionViewData *>(data);
  const ActionRow *r = row_of(kv_sn_type_variable(action));
  if (!v || !r) return KV_SN_NOT_SERVED;
  if (kv_sn_type_probe(action)) return KI_STATUS_OK;
  KvSnViewArg a[4]{};
  kv_sn_session_view_action_args(action, args, a);
  if (r->id == KI_SESSION_VIEW_ACTION_WORK_SURFACE && a[0].n > kWorkSurfaceKinds) return KI_STATUS_BAD_ARGUMENT;
  return r->run ? r->run(v, a) : KI_STATUS_BAD_ARGUMENT;
}
