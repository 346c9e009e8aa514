/*
** The current session: switching sessions puts the engine's own control
** values and call-backs back where the old session had overridden them and
** installs the new session's, keeping the engine's values in the defaults
** tables meanwhile; the session's length and display scales and model
** axes follow. Controls and call-backs kept with a session are set here
** too, in the engine at once when the session is current.
**
** An engine value is saved the first time a session overrides it, and
** read again whenever a session overrides a control or call-back the
** previous session left alone, so a value the application changed while
** no session held it is not later reset to a stale one.
**
** Runs inside the session manager's interface guard.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/session/session_private.h"
#include "sesman/views/entity/session_view.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kOwnControlsBelow = 50;  // session-manager controls set at once, never kept
constexpr KtFloat kSmallestScale = 1e-5f;
constexpr KtNat32 kUnitsFollowModel = 9;   // display units that follow the model units
constexpr KtNat32 kLengthTypes[] = {3, 4, 6, 7, 13, 14, 15, 16, 17, 18, 19, 20, 28};

bool sesman_own(KtNat32 id) noexcept { return KI_ID_MODULE(id) == KI_MODULE_SESMAN; }

KtData *find_value(KtHashTable table, KtNat32 id) noexcept {
  return table ? static_cast<KtData *>(KiHashTableExtractRecord(table, id)) : nullptr;
}

void *find_function(KtHashTable table, KtNat32 id) noexcept {
  return table ? KiHashTableExtractRecord(table, id) : nullptr;
}

// A copy the tables own: texts are copied, other values kept as they are.
KtData *copy_value(const KtData &value) noexcept {
  auto *copy = static_cast<KtData *>(KiAllocate(sizeof(KtData)));
  if (!copy) return nullptr;
  *copy = value;
  if (value.type == KI_TYPE_STRING && value.value.str) {
    const size_t n = std::strlen(value.value.str) + 1;
    auto *text = static_cast<char *>(KiAllocate(n));
    if (!text) {
      KiDeallocate(copy);
      return nullptr;
    }
    std::memcpy(text, value.value.str, n);
    copy->value.str = text;
  }
  return copy;
}

// Stores a copy under id, freeing what was there; 0x20000006 without memory.
KtStatus store_value(KtHashTable table, KtNat32 id, const KtData &value) noexcept {
  KtData *copy = copy_value(value);
  if (!copy) return KI_STATUS_NO_MEMORY;
  KtData *old = find_value(table, id);
  const KtStatus s = KiHashTableStoreRecord(table, id, copy);
  if (KI_FAILED(s)) {
    sn_session_free_value(copy);
    return s;
  }
  if (old) sn_session_free_value(old);
  return KI_STATUS_OK;
}

KtStatus set_engine_control(KtNat32 id, const KtData &value) noexcept {
  KtData cell = value;  // the engine may rewrite its argument
  return KiControlSet(id, &cell);
}

KtStatus set_engine_callback(KtNat32 id, void *function) noexcept {
  return KvCallBackSet(id, function == kv_sn_session_none_marker() ? nullptr : function);
}

// The engine's present value into the defaults table (replacing a saved one).
void save_engine_control(KtSessionState *s, KtNat32 id) noexcept {
  KtData present{};
  if (KiControlGet(id, &present) == KI_STATUS_OK) store_value(s->control_defaults, id, present);
}

void save_engine_callback(KtSessionState *s, KtNat32 id) noexcept {
  void *present = KiCallBackGet(id);
  KiHashTableStoreRecord(s->callback_defaults, id, present ? present : kv_sn_session_none_marker());
}

KtFloat control_float(KtNat32 id, KtFloat fallback) noexcept {
  KtData cell{};
  if (KiControlGet(id, &cell) != KI_STATUS_OK) return fallback;
  if (cell.type == KI_TYPE_FLOAT) return cell.value.f32;
  if (cell.type == KI_TYPE_DOUBLE) return KtFloat(cell.value.f64);
  return fallback;
}

KtNat32 control_word(KtNat32 id, KtNat32 fallback) noexcept {
  KtData cell{};
  return KiControlGet(id, &cell) == KI_STATUS_OK ? cell.value.n32 : fallback;
}

// Scales that follow a control the session set.
void follow_scale(KtSessionState *s, KtNat32 id, const KtData &value) noexcept {
  if (id == KI_CONTROL_GEOMETRY_LENGTH_SCALE)
    sn_session_set_length_scale(s, value.type == KI_TYPE_DOUBLE ? KtFloat(value.value.f64) : value.value.f32);
  else if (id == KI_CONTROL_GEOMETRY_UNITS)
    sn_session_set_length_scale(s, control_float(KI_CONTROL_GEOMETRY_LENGTH_SCALE, 1.0f));
  else if (id == KI_CONTROL_GEOMETRY_DISPLAY_UNITS)
    sn_session_set_display_scale(s, value.value.n32);
}

KtEntity entity_of(const KtSessionData *d) noexcept { return d ? d->entity : nullptr; }

template <class Visit>
void each_entry(KtHashTable table, Visit visit) noexcept {
  if (!table) return;
  uintptr_t key = 0;
  void *value = nullptr;
  for (int more = KiHashTableGetFirst(table, &key, &value); more; more = KiHashTableGetNext(table, &key, &value))
    visit(KtNat32(key), value);
}

// The table's keys first, then the visits: a visit may set a control whose
// module calls back into the session manager.
template <class Visit>
void each_key(KtHashTable table, Visit visit) noexcept {
  std::vector<KtNat32> keys;
  try {
    each_entry(table, [&](KtNat32 k, void *) { keys.push_back(k); });
  } catch (...) {
    return;  // no memory: nothing is visited rather than half
  }
  for (KtNat32 k : keys) visit(k);
}

}  // namespace

bool sn_session_is_current(const KtSessionState *s, const KtSessionData *d) noexcept {
  return s && s->current == d;
}

void sn_session_free_value(KtData *value) noexcept {
  if (!value) return;
  if (value->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(value->value.str));
  KiDeallocate(value);
}

void sn_session_release_values(KtSessionData *d) noexcept {
  if (d->controls) {
    each_entry(d->controls, [](KtNat32, void *value) { sn_session_free_value(static_cast<KtData *>(value)); });
    KiHashTableDestroy(d->controls);
  }
  if (d->callbacks) KiHashTableDestroy(d->callbacks);
  d->controls = d->callbacks = nullptr;
}

KtStatus sn_session_set(KtSessionState *s, KtSessionData *d) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtSessionData *old = s->current;
  s->current = d;
  kv_sn_session_notify_to(entity_of(d), KI_NOTIFY_EVENT, KI_SESSION_MSG_CURRENT, entity_of(old), entity_of(d));
  const bool old_real = old && old != s->no_session, new_real = d && d != s->no_session;
  if (old_real) {
    each_key(old->controls, [&](KtNat32 id) {
      const KtData *value = new_real ? find_value(d->controls, id) : nullptr;
      if (!value) value = find_value(s->control_defaults, id);
      if (value) set_engine_control(id, *value);
    });
  }
  if (new_real) {
    each_key(d->controls, [&](KtNat32 id) {
      if (old_real && find_value(old->controls, id)) return;  // the previous session's value is being replaced
      save_engine_control(s, id);
      if (const KtData *value = find_value(d->controls, id)) set_engine_control(id, *value);
    });
  }
  sn_session_set_length_scale(s, control_float(KI_CONTROL_GEOMETRY_LENGTH_SCALE, 1.0f));
  sn_session_set_display_scale(s, control_word(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, kUnitsFollowModel));
  if (old_real) {
    each_key(old->callbacks, [&](KtNat32 id) {
      if (void *saved = find_function(s->callback_defaults, id)) set_engine_callback(id, saved);
    });
  }
  if (new_real) {
    each_key(d->callbacks, [&](KtNat32 id) {
      if (!old_real || !find_function(old->callbacks, id)) save_engine_callback(s, id);
      set_engine_callback(id, find_function(d->callbacks, id));
    });
  }
  kv_sn_session_view_set_appl_views(entity_of(d));
  sn_session_update_axes(s, d);
  if (d && d->entity)
    kv_sn_session_output_message(d->entity, "Current session is \"%s\"\n", kv_sn_entity_printable(d->entity));
  else
    kv_sn_session_output_message(nullptr, "Current session is %s\n", "<undefined>");
  sn_session_announce_switch(old_real ? old : nullptr, new_real ? d : nullptr);
  return KI_STATUS_OK;
}

KtStatus sn_session_set_control(KtSessionData *d, KtNat32 id, const KtData *value) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!d || !value || !s) return KI_STATUS_BAD_ARGUMENT;
  if (sesman_own(id) && (id & 0xFFFFu) < kOwnControlsBelow) return set_engine_control(id, *value);
  KtData present{};
  KtStatus status = KiControlGet(id, &present);
  if (KI_FAILED(status)) return status;
  if (sn_session_is_current(s, d)) {
    status = set_engine_control(id, *value);
    if (KI_FAILED(status)) return status;
    follow_scale(s, id, *value);
  }
  if (!find_value(d->controls, id) && !find_value(s->control_defaults, id)) {
    const KtStatus saved = store_value(s->control_defaults, id, present);
    if (KI_FAILED(saved)) return saved;
  }
  return store_value(d->controls, id, *value);
}

KtStatus sn_session_set_callback(KtSessionData *d, KtNat32 id, void *function) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  if (sesman_own(id)) return KvCallBackSet(id, function);
  void *present = KiCallBackGet(id);
  if (function == present) return KI_STATUS_OK;
  if (sn_session_is_current(s, d)) {
    const KtStatus status = KvCallBackSet(id, function);
    if (KI_FAILED(status)) return status;
  }
  if (!find_function(d->callbacks, id) && !find_function(s->callback_defaults, id)) {
    const KtStatus saved =
        KiHashTableStoreRecord(s->callback_defaults, id, present ? present : kv_sn_session_none_marker());
    if (KI_FAILED(saved)) return saved;
  }
  return KiHashTableStoreRecord(d->callbacks, id, function ? function : kv_sn_session_none_marker());
}

KtStatus sn_session_get_control(KtSessionData *d, KtNat32 id, KtData *out) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  const KtData *value = d ? find_value(d->controls, id) : nullptr;
  if (!value && s) value = find_value(s->control_defaults, id);
  if (value) {
    *out = *value;
    return KI_STATUS_OK;
  }
  return KiControlGet(id, out);
}

KtStatus sn_session_get_callback(KtSessionData *d, KtNat32 id, void **out) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  void *f = d ? find_function(d->callbacks, id) : nullptr;
  if (!f && s) f = find_function(s->callback_defaults, id);
  if (f) {
    *out = f == kv_sn_session_none_marker() ? nullptr : f;
    return KI_STATUS_OK;
  }
  *out = KiCallBackGet(id);
  return *out ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus sn_session_set_length_scale(KtSessionState *s, KtFloat value) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (!(value > kSmallestScale)) value = 1.0f;
  if (value == s->length_scale) return KI_STATUS_OK;
  const KtFloat old = s->length_scale;
  kv_sn_session_notify_to(entity_of(s->current), KI_NOTIFY_EVENT, KI_SESSION_MSG_LENGTH_SCALE, entity_of(s->current),
                          double(old), double(value));
  s->length_scale = value;
  if (KvSnTypeSlot *slot = kv_sn_session_slot()) slot->length_scale = value;
  if (control_word(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, 0) == kUnitsFollowModel)
    sn_session_set_display_scale(s, kUnitsFollowModel);
  // Entities whose arguments carry lengths are out of date from here.
  if (KvSnTreeSlot *t = kv_sn_tree()) {
    const KtData stamp = kv_cell_nat32(++t->update_counter);
    for (KtNat32 type : kLengthTypes)
      if (KtEntityClassRecord *c = kv_sn_entity_type_get_class(type))
        kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_VALID_STAMP, &stamp);
  }
  return KI_STATUS_OK;
}

KtStatus sn_session_set_display_scale(KtSessionState *s, KtNat32 units) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  const KtStatus status = KiUnitsGetArg(units, 0, nullptr, &cell);
  if (KI_FAILED(status)) return status;
  const KtFloat scale = cell.type == KI_TYPE_DOUBLE ? KtFloat(cell.value.f64) : cell.value.f32;
  if (scale == s->display_scale) return KI_STATUS_OK;
  kv_sn_session_notify_to(entity_of(s->current), KI_NOTIFY_EVENT, KI_SESSION_MSG_DISPLAY_SCALE,
                          entity_of(s->current), double(s->display_scale), double(scale));
  s->display_scale = scale;
  return KI_STATUS_OK;
}

void sn_session_update_axes(KtSessionState *s, KtSessionData *d) noexcept {
  if (!s || !sn_session_is_current(s, d)) return;
  s->up = d ? d->model_up : s->default_up;
  s->front = d ? d->model_front : s->default_front;
  const KtFloat *u = s->up, *f = s->front;
  s->side[0] = u[1] * f[2] - u[2] * f[1];
  s->side[1] = u[2] * f[0] - u[0] * f[2];
  s->side[2] = u[0] * f[1] - u[1] * f[0];
}
