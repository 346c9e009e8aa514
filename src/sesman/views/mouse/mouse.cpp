/*
** The mouse module's table and records: the 24 built-in actions in their
** numbered order, the module data's start and end, the final-gather
** binding that follows the Cobalt module's state, and each session view's
** mouse record (made at first use, copied with its view, ended with it),
** its four action slots and the indirect actions 17-20 with their guard.
**
** A slot holds a table action by number (0-23) or, from native callers
** only, an application's function (number 24): numbers from bytecode,
** variables and archives never become function pointers.
**
** Runs inside the session manager's guard.
*/
#include <cstring>

#include "ki/cobalt_ids.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/sesman_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtStatus kUnchanged = KI_ENTITY_UNCHANGED;
constexpr KtNat32 kDestroyReference = 0x40000001u;
constexpr uintptr_t kNoMask = 1;  // a context mask that picks nothing

// Indirect action of slot n: runs that slot's function, or none while it
// already runs through an indirection (move -> as drag -> as move stops).
template <KtNat32 n>
KtStatus as_slot(KtEntity view, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 mark = KV_SN_MOUSE_INDIRECT << n;
  KvSnMouseAction f = (m->state_flags & mark) || !m->slots[n] ? sn_mouse_none : m->slots[n];
  m->state_flags |= mark;
  const KtStatus s = f(view, flags, a, b);
  m->state_flags &= ~(0xFu * KV_SN_MOUSE_INDIRECT);
  return s;
}

KtStatus place(KtEntity, KtNat32, KtInt32, KtInt32) noexcept { return KI_STATUS_OK; }

// The table, in action-number order.
constexpr KvSnMouseAction kTable[KV_SN_MOUSE_ACTIONS] = {
    sn_mouse_none,     sn_mouse_orbit,   sn_mouse_track,           sn_mouse_zoom,
    sn_mouse_pan,      sn_mouse_move,    sn_mouse_track_in,        sn_mouse_roll,
    sn_mouse_viewport, sn_mouse_pick_primitives, sn_mouse_sub_image, sn_mouse_pick_point,
    sn_mouse_walk,     sn_mouse_up_track, sn_mouse_scale,          sn_mouse_translate,
    sn_mouse_rotate,   as_slot<0>,        as_slot<1>,              as_slot<2>,
    as_slot<3>,        sn_mouse_move_entity, sn_mouse_window,      place,
};

bool filled(const KtMouseModuleData *m) noexcept { return m->table[0] != nullptr; }

}  // namespace

KtStatus sn_mouse_none(KtEntity, KtNat32, KtInt32, KtInt32) noexcept { return KI_STATUS_OK; }

KtMouseModuleData *kv_sn_mouse_module() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->mouse : nullptr;
}

KtMouseRecord *sn_mouse_current() noexcept {
  KtMouseModuleData *m = kv_sn_mouse_module();
  return m ? m->current : nullptr;
}

KvSnMouseAction kv_sn_mouse_table_action(KtNat32 number) noexcept {
  const KtMouseModuleData *m = kv_sn_mouse_module();
  return m && number < KV_SN_MOUSE_ACTIONS ? m->table[number] : nullptr;
}

KtStatus kv_sn_mouse_module_initialise(KtMouseModuleData *m) noexcept {
  if (filled(m)) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(m->table, kTable, sizeof kTable);
  m->current = nullptr;
  m->options = 0;
  m->thresholds[0] = m->thresholds[1] = 0;
  for (KtFunc &f : m->final_gather) f = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sn_mouse_module_purge(KtMouseModuleData *m) noexcept {
  return filled(m) ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_mouse_module_terminate(KtMouseModuleData *m) noexcept {
  if (!filled(m)) return KI_STATUS_BAD_ARGUMENT;
  for (KvSnMouseAction &f : m->table) f = nullptr;
  return KI_STATUS_OK;
}

// The final-gather call-backs follow the Cobalt module: bound while it is up.
KtStatus kv_sn_mouse_update() noexcept {
  KtMouseModuleData *m = kv_sn_mouse_module();
  if (!m) return KI_STATUS_OK;
  if (KiModuleIsInitialised(KI_MODULE_COBALT, 0) != KI_STATUS_OK) {
    m->final_gather[0] = nullptr;
  } else if (!m->final_gather[0]) {
    const KtNat32 ids[3] = {KI_CALL_BACK_COBALT_FINAL_GATHER, KI_CALL_BACK_COBALT_FINAL_GATHER_END,
                            KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE};
    for (int i = 0; i < 3; ++i) m->final_gather[i] = reinterpret_cast<KtFunc>(KiCallBackGet(ids[i]));
  }
  return KI_STATUS_OK;
}

// ---- records ----

KtStatus kv_sn_mouse_data_initialise(KtMouseRecord *r, KtSessionViewData *view) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  *r = KtMouseRecord{};
  r->view_data = view;
  const KtNat32 start[KV_SN_MOUSE_SLOTS] = {KV_SN_MOUSE_NONE, KV_SN_MOUSE_AS_DRAG, KV_SN_MOUSE_AS_DRAG,
                                            KV_SN_MOUSE_AS_CLICK};
  for (KtNat32 i = 0; i < KV_SN_MOUSE_SLOTS; ++i) {
    r->numbers[i] = start[i];
    r->slots[i] = kTable[start[i]];
  }
  r->previous_flags = KV_SN_MOUSE_BEGIN;
  r->context_mask = reinterpret_cast<_KtMask *>(kNoMask);
  kv_sn_mouse_set_work_surface(r, KV_SN_SURFACE_NONE, 0, nullptr, 0, nullptr, 0.0);
  kv_sn_mouse_set_axis(r, 0, nullptr, 0, nullptr);
  r->speed = 1.0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_mouse_data_copy(KtMouseRecord *d, KtSessionViewData *view, const KtMouseRecord *s) noexcept {
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_mouse_data_initialise(d, view);
  std::memcpy(d->slots, s->slots, sizeof d->slots);
  std::memcpy(d->numbers, s->numbers, sizeof d->numbers);
  d->pick_flags = s->pick_flags;
  d->work_surface = s->work_surface;
  d->axis = s->axis;
  d->speed = s->speed;
  // Resolved values are the source's selection's: the copy resolves its own.
  d->state_flags = 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_mouse_data_terminate(KtMouseRecord *r) noexcept {
  if (!r) return KI_STATUS_OK;
  if (r->intersection) kv_sn_mouse_release_intersection(r);
  if (r->mouse_entity) kv_sn_entity_destroy(r->mouse_entity, kDestroyReference);
  r->mouse_entity = nullptr;
  r->selected_entity = nullptr;
  r->selected_primitive = nullptr;
  KtMouseModuleData *m = kv_sn_mouse_module();
  if (m && m->current == r) m->current = nullptr;
  return KI_STATUS_OK;
}

KtMouseRecord *kv_sn_mouse_of(KtSessionViewData *view) noexcept {
  if (!view) return nullptr;
  if (!view->mouse.record) {
    auto *r = static_cast<KtMouseRecord *>(KiAllocate(sizeof(KtMouseRecord)));
    if (!r) return nullptr;
    kv_sn_mouse_data_initialise(r, view);
    view->mouse.record = r;
  }
  return static_cast<KtMouseRecord *>(view->mouse.record);
}

void kv_sn_mouse_view_copy(KtSessionViewData *copy, const KtSessionViewData *source) noexcept {
  copy->mouse.record = nullptr;
  if (!source->mouse.record) return;
  if (KtMouseRecord *r = kv_sn_mouse_of(copy))
    kv_sn_mouse_data_copy(r, copy, static_cast<const KtMouseRecord *>(source->mouse.record));
}

void kv_sn_mouse_view_destroy(KtSessionViewData *view) noexcept {
  auto *r = static_cast<KtMouseRecord *>(view->mouse.record);
  if (!r) return;
  kv_sn_mouse_data_terminate(r);
  KiDeallocate(r);
  view->mouse.record = nullptr;
}

// ---- slots ----

namespace {
KtStatus put_slot(KtMouseRecord *r, KtNat32 slot, KvSnMouseAction f, KtNat32 number) noexcept {
  if (!r || slot >= KV_SN_MOUSE_SLOTS || !f) return KI_STATUS_BAD_ARGUMENT;
  const bool same = r->slots[slot] == f && r->numbers[slot] == number;
  r->slots[slot] = f;
  r->numbers[slot] = number;
  return same ? kUnchanged : KI_STATUS_OK;
}
}  // namespace

KtStatus kv_sn_mouse_set_action(KtMouseRecord *r, KtNat32 slot, KtNat32 action) noexcept {
  if (action >= KV_SN_MOUSE_ACTIONS) return KI_STATUS_BAD_ARGUMENT;
  return put_slot(r, slot, kTable[action], action);
}

KtStatus kv_sn_mouse_set_action_function(KtMouseRecord *r, KtNat32 slot, KvSnMouseAction action) noexcept {
  return put_slot(r, slot, action, KV_SN_MOUSE_APPLICATION);
}

KtNat32 kv_sn_mouse_get_action(const KtMouseRecord *r, KtNat32 slot, KvSnMouseAction *function) noexcept {
  if (function) *function = nullptr;
  if (!r || slot >= KV_SN_MOUSE_SLOTS) return KV_SN_MOUSE_NONE;
  if (function) *function = r->slots[slot];
  return r->numbers[slot];
}
