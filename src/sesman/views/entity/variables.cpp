/*
** The session view's variables (class slots 7 and 8): one table of the
** kit's variable rows, a row per id with its type code and how it is read
** and written, answered by the kit's dispatcher; the child ids are a range
** of their own. Plain words and colours are fields of the record.
** The mouse slots take table numbers as words; only a native caller can
** hand a function (the bytecode bindings refuse function values).
** A write of the value already held answers 0x8000000, so the core does
** not mark the view modified.
**
** Runs inside the session manager's interface guard.
*/
#include <algorithm>
#include <cstring>
#include <span>

#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/type_module.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

// Private geometry ids carry the top bit; each request gets the next one,
// wrapping within the top-bit range and never answering the bare top bit.
KtNat32 sn_session_view_next_geometry_id() noexcept {
  // Without the type state there is no counter to advance, so the call answers the first private
  // id, 0x80000001, and does so again on the next call.
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  if (!s) return 0x80000001u;
  // The mask drops the top bit before the increment, so the counter runs from 1 to 0x7FFFFFFF. A
  // held 0x7FFFFFFF becomes 0x80000000, which the next line turns into 1, and the answer is
  // 0x80000001. A fresh counter of 0 gives that same first id.
  s->geometry_ids = (s->geometry_ids & 0x7FFFFFFFu) + 1u;
  if (s->geometry_ids > 0x7FFFFFFFu) s->geometry_ids = 1;
  return 0x80000000u | s->geometry_ids;
}

namespace {

constexpr KtStatus kUnchanged = KI_ENTITY_UNCHANGED;
constexpr KtNat32 kSessionType = KI_ENTITY_TYPE_SESSION;
constexpr KtNat32 kChildVariable = 4;     // a child's common variable: the entity it stands for
constexpr KtNat32 kGeometryPart = 0x1u;   // primitive-list parts: the geometry
// The first is a bit looked for in a written radiosity word; the second is the purge flag then
// passed to kv_sn_entity_purge. They belong to different words and must not be mixed.
constexpr KtNat32 kRadiosityPurge = 0x40u, kPurgeRadiosityData = 0x80000u;

using Data = KtSessionViewData;
using Row = KvVariableRow<Data>;

// Compares before storing, so a writer can return this status as its own and a repeated value
// comes back as kUnchanged.
KtStatus store_word(KtNat32 &word, KtNat32 value) noexcept {
  if (word == value) return kUnchanged;
  word = value;
  return KI_STATUS_OK;
}

// Returns a reference into the view record, so callers read and change the method in place. An id
// that is neither the standard nor the active one falls through to the automatic method, so pass
// it just the three execute ids.
KtRenderMethod &method_of(KtSessionViewData *v, KtNat32 id) noexcept {
  return id == KI_SESSION_VIEW_VAR_STD_EXECUTE      ? v->std_method
         : id == KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE ? v->active_method
                                                    : v->auto_method;
}

// The id is a template argument because the row's reader does not use the id argument it is
// handed; each instance is a plain function bound to one method, ready to be placed in a row.
template <KtNat32 Id>
KtStatus read_execute(KtEntity, Data *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_enum(method_of(v, Id).execute);
  return KI_STATUS_OK;
}
template <KtNat32 Id>
KtStatus write_execute(KtEntity, Data *v, KtNat32, KtData *c) noexcept {
  // The shared assign routine decides what the new value does to the method, and its status goes
  // straight back to the dispatcher.
  return kv_sn_render_method_assign_execute(&method_of(v, Id), c->value.n32);
}

// Plain words and colours: a write of the value held answers unchanged (colours 0 always).
template <KtNat32 Data::*Word>
KtStatus read_word(KtEntity, Data *v, KtNat32, KtData *out) noexcept {
  out->value.n32 = v->*Word;
  return KI_STATUS_OK;
}
template <KtNat32 Data::*Word>
KtStatus write_word(KtEntity, Data *v, KtNat32, KtData *c) noexcept {
  return store_word(v->*Word, c->value.n32);
}
// Builds the answer with the type already in the cell, so the caller must set out->type first.
// sn_session_view_get_var does this from the row before it dispatches.
template <KtFloat (Data::*Triple)[3]>
KtStatus read_triple(KtEntity, Data *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_triple(out->type, (v->*Triple)[0], (v->*Triple)[1], (v->*Triple)[2]);
  return KI_STATUS_OK;
}
template <KtFloat (Data::*Triple)[3]>
KtStatus write_triple(KtEntity, Data *v, KtNat32, KtData *c) noexcept {
  // Copies three floats without comparing them, so writing the colour already held still answers
  // KI_STATUS_OK and not kUnchanged.
  std::memcpy(v->*Triple, c->value.f, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus read_flags_word(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_word(KI_TYPE_BITFIELD, v->view_flags);
  return KI_STATUS_OK;
}

// The flag operation; the projection and fit bits follow what changed.
KtStatus write_view_flags(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  // The written word carries two things: the operation bits, which say how to combine, and the
  // remaining operand bits, which say which flags are named. They are split here because the fit
  // logic below needs both.
  const KtNat32 op = c.value.n32, operand = op & ~KV_SN_FLAG_OPERATION_BITS;
  const KtNat32 kind = op & KV_SN_FLAG_OPERATION_BITS;
  // Both words are saved before anything is touched, since a write can leave view_flags alone and
  // still change view_int_flags.
  const KtNat32 before = v->view_flags, int_before = v->view_int_flags;
  v->view_flags = KiFlagOperation(before, op);
  // The low two bits of view_int_flags hold 1 for orthographic and 2 otherwise. They are rewritten
  // just when the projection flag flips: going from perspective to orthographic clears both bits
  // and sets 0x1, while a write that leaves the flag as it was keeps them untouched.
  if ((before ^ v->view_flags) & KI_SESSION_VIEW_ORTHOGRAPHIC)
    v->view_int_flags = (v->view_int_flags & ~0x3u) | ((v->view_flags & KI_SESSION_VIEW_ORTHOGRAPHIC) ? 0x1u : 0x2u);
  const bool names_fit = operand & KI_SESSION_VIEW_AUTO_FIT_VIEW;
  // With auto fit on after the operation, a fit becomes pending if the flag was off before, or if
  // a set or toggle names it. Setting the flag on a view that already has it therefore asks for
  // one more fit, while an operation that names other flags does not.
  if (v->view_flags & KI_SESSION_VIEW_AUTO_FIT_VIEW) {
    if (!(before & KI_SESSION_VIEW_AUTO_FIT_VIEW) ||
        (names_fit && (kind == KV_SN_FLAG_SET || kind == KV_SN_FLAG_TOGGLE)))
      v->view_int_flags |= KI_SESSION_VIEW_INT_FIT_PENDING;
  } else if ((before & KI_SESSION_VIEW_AUTO_FIT_VIEW) ||
             (names_fit && (kind == KV_SN_FLAG_CLEAR || kind == KV_SN_FLAG_TOGGLE))) {
    // A pending fit is dropped when auto fit has just gone off, or when a clear or toggle names it
    // while it is off. Clearing a flag that is already clear thus still cancels a fit left
    // pending.
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_FIT_PENDING;
  }
  // Both words must match to count as unchanged. Setting auto fit again leaves view_flags equal
  // but may raise the pending bit, and that has to reach the core as a change.
  if (v->view_flags == before && v->view_int_flags == int_before) return kUnchanged;
  // The mask handed over is the one already held; this call's status becomes the status of the
  // whole write.
  return sn_session_view_update_prim_entity_mask(v, v->prim_entity_mask);
}

// While the KI_SESSION_VIEW_INT_GEOMETRY_254 bit is up, 254 is answered and the stored geom_id
// stays hidden behind it.
KtStatus read_geometry_id(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_nat32((v->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254) ? 254u : v->geom_id);
  return KI_STATUS_OK;
}

// Any type's word; no cell is a bad type.
KtStatus write_geometry_id(KtEntity, KtSessionViewData *v, KtNat32 variable, KtData *cell) noexcept {
  // The missing cell is sent through the type check just to get its status; the code below
  // dereferences the cell and must not be reached without one.
  if (!cell) return kv_sn_type_check_value(variable, cell, KI_TYPE_NAT32);
  const KtData &c = *cell;
  const KtNat32 value = c.value.n32;
  // Predefined kinds 1-255 are made by the geometry layer, which has not arrived.
  if (value >= 1 && value <= 255) return KI_STATUS_BAD_ARGUMENT;
  // The render queue is suspended around the change of id, and resumed only if this call managed
  // to suspend it, so the two calls stay paired.
  const bool held = kv_sn_render_queue_suspend(8) == KI_STATUS_OK;
  // Zero asks for a new private id, so two writes of 0 in a row store two different ids, for
  // example 0x80000005 and then 0x80000006. A value from 256 up is stored as it is.
  const KtStatus s = store_word(v->geom_id, value ? value : sn_session_view_next_geometry_id());
  if (held) kv_sn_render_queue_resume();
  return s;
}

KtStatus read_driver(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->image_driver);
  return KI_STATUS_OK;
}
KtStatus write_driver(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  // The cell's pointer is passed as a plain number for the lookup to resolve. When nothing is
  // found the write is refused and the view keeps the driver it has.
  void *driver = kv_sn_driver_lookup(reinterpret_cast<uintptr_t>(c.value.ptr));
  return driver ? sn_session_view_set_driver(v, static_cast<KtDriver>(driver)) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus read_device(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->device);
  return KI_STATUS_OK;
}
KtStatus write_device(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  return kv_sn_session_view_set_device(v, c.value.ptr);
}

// Answers the record's own four words, not a copy, so a later write of the region shows through
// the pointer. Null means that no region is in force, even if old words are still stored.
KtStatus read_sub_image(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_NAT32_PTR, (v->view_int_flags & KI_SESSION_VIEW_INT_SUB_IMAGE) ? v->sub_image : nullptr);
  return KI_STATUS_OK;
}
KtStatus write_sub_image(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  const KtNat32 before = v->view_int_flags;
  // A boolean switches the region on or off and leaves the four stored words alone, so a region
  // turned off with false can be brought back with true without being given again.
  if (c.type == KI_TYPE_BOOLEAN) {
    v->view_int_flags = c.value.n32 ? before | KI_SESSION_VIEW_INT_SUB_IMAGE : before & ~KI_SESSION_VIEW_INT_SUB_IMAGE;
    return v->view_int_flags == before ? kUnchanged : KI_STATUS_OK;
  }
  const auto *region = static_cast<const KtNat32 *>(c.value.ptr);
  // A null pointer acts like a boolean false: the flag goes down, the words stay, and a view with
  // no region in force answers kUnchanged.
  if (!region) {
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_SUB_IMAGE;
    return v->view_int_flags == before ? kUnchanged : KI_STATUS_OK;
  }
  const bool same = std::equal(region, region + 4, v->sub_image);
  std::copy(region, region + 4, v->sub_image);
  v->view_int_flags |= KI_SESSION_VIEW_INT_SUB_IMAGE;
  return same ? kUnchanged : KI_STATUS_OK;
}

KtStatus read_def_update(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_enum(v->def_update);
  return KI_STATUS_OK;
}
KtStatus write_def_update(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell; return store_word(v->def_update, c.value.n32); }

KtStatus read_mask(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->prim_entity_mask);
  return KI_STATUS_OK;
}
// The mask is kept as given; the three view flags it decides follow it.
KtStatus write_mask(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  auto *mask = static_cast<_KtMask *>(c.value.ptr);
  // The three flags are cleared first and then derived afresh, so no answer from an earlier mask
  // survives. Scenery is expressed the other way round from the other two: a mask that holds just
  // lights gives DISABLE_SCENERY and ENABLE_LIGHT_GEOMETRY, with environment geometry left off.
  KtNat32 f = v->view_flags & ~(KI_SESSION_VIEW_DISABLE_SCENERY | KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY |
                                KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY);
  if (!kv_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_SCENERY)) f |= KI_SESSION_VIEW_DISABLE_SCENERY;
  if (kv_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_LIGHT)) f |= KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY;
  if (kv_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_ENVIRONMENT)) f |= KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY;
  // Comparing the pointer alone would not do. The caller can alter the contents of a mask the view
  // already holds and write it again; the derived flags then differ and the write must count as a
  // change.
  const bool same = mask == v->prim_entity_mask && f == v->view_flags;
  v->prim_entity_mask = mask;
  v->view_flags = f;
  return same ? kUnchanged : KI_STATUS_OK;
}

KtStatus read_current_execute(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  // An explicit execute value wins. A method that has just a shader is reported as
  // KI_SESSION_VIEW_METHOD_FROM_STYLE, and one with neither as 0.
  const KtRenderMethod &m = v->current_method;
  *out = kv_cell_enum(m.execute ? m.execute : m.shader ? KI_SESSION_VIEW_METHOD_FROM_STYLE : 0u);
  return KI_STATUS_OK;
}

// Serves the pointer fields that need no work on reading; the member is a template argument, so
// each row gets its own function.
template <auto Member>
KtStatus read_pointer(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->*Member);
  return KI_STATUS_OK;
}

KtStatus read_busy(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_word(KI_TYPE_BITFIELD, v->busy);
  return KI_STATUS_OK;
}

KtStatus write_panorama(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  if (v->panorama == c.value.ptr) return kUnchanged;
  v->panorama = c.value.ptr;
  return KI_STATUS_OK;
}

KtStatus read_radio_flags(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_word(KI_TYPE_BITFIELD, v->radiosity.radio_flags);
  return KI_STATUS_OK;
}

KtRenderMethod *method_of_style_variable(KtSessionViewData *v, KtNat32 id) noexcept {
  // Setting bit 0x8000 folds the read and the write form of an id into one, so either form selects
  // the same method. Any id that matches neither case selects the automatic method.
  switch (id | 0x8000u) {
    case KI_SESSION_VIEW_VAR_STD_STYLE: return &v->std_method;
    case KI_SESSION_VIEW_VAR_ACTIVE_STYLE: return &v->active_method;
    default: return &v->auto_method;
  }
}
template <KtNat32 Id>
KtStatus read_style(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, sn_session_view_get_style(v, method_of_style_variable(v, Id)));
  return KI_STATUS_OK;
}
template <KtNat32 Id>
KtStatus write_style(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  // The third argument is 0 here, while write_child passes 1 when it spreads a style over several
  // methods; keep the two apart when changing either.
  return sn_session_view_set_style(v, method_of_style_variable(v, Id), 0, static_cast<KtEntity>(c.value.ptr));
}

// The model bounds, in the cell: a view read outside its own update lists its geometry first.
KtStatus read_bounds(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  // Inside this view's own update the stored bounds are taken as they stand, which also keeps such
  // a read from starting another listing. Otherwise, including during an update of a different
  // view, the geometry is listed first, and if that fails its status is returned with the cell
  // unwritten.
  const KvSnViewUpdate *u = kv_sn_view_update_current();
  if (!u || u->view != v) {
    const KtStatus s = kv_sn_session_view_update_current_prim_list(v, v->session, nullptr, kGeometryPart, nullptr);
    if (KI_FAILED(s)) return s;
  }
  *out = kv_cell(KI_TYPE_BOUNDS);
  static_assert(sizeof v->bounds <= sizeof out->value, "bounds fit in a cell");
  std::memcpy(&out->value, v->bounds, sizeof v->bounds);
  return KI_STATUS_OK;
}

// The selection in use (the choice is kept) and its id.
KtStatus read_selection(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  // This read has a side effect: it works out the selection again and stores it in the view, so
  // selection_in_use may change although nothing was written.
  v->selection_in_use = sn_session_view_selection_in_use(v, v->session);
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->selection_in_use);
  return KI_STATUS_OK;
}
KtStatus read_selection_id(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  // The choice is refreshed before the comparison, so the id is not matched against an outdated
  // one. The view's selection_id is answered just when its own selection is the one in use;
  // otherwise the answer is 0.
  v->selection_in_use = sn_session_view_selection_in_use(v, v->session);
  // A session's selection id is the session type's, which serves none yet.
  *out = kv_cell_nat32(v->selection_in_use == v->selection ? v->selection_id : 0u);
  return KI_STATUS_OK;
}

// The view record: the configuration's, else the own view.
KtStatus read_view(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  const KtStatus s = sn_session_view_get_view(v, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, out);
  // Success with a null pointer is not accepted: that case, and any status other than
  // KI_STATUS_OK, comes back as KI_STATUS_BAD_ARGUMENT, so a successful read gives a non-null
  // view.
  if (s == KI_STATUS_OK && out->value.ptr) return s;
  return KI_STATUS_BAD_ARGUMENT;
}
// The configuration's own view setting; a write places a new configuration.
KtStatus read_own_view(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  return sn_session_view_get_view(v, KI_SESSION_VIEW_CONFIG_VAR_VIEW, out);
}
KtStatus write_own_view(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  return sn_session_view_set_view(v, c.value.ptr, 1);
}

KtStatus read_repaint(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  *out = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(v->repaint));
  return KI_STATUS_OK;
}
KtStatus write_repaint(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  const KtFunc f = reinterpret_cast<KtFunc>(c.value.ptr);
  // The function is compared by address, so setting the same repaint function again does not count
  // as a change.
  if (v->repaint == f) return kUnchanged;
  v->repaint = f;
  return KI_STATUS_OK;
}

// A new radiosity state word with 0x40 purges the view's radiosity data.
KtStatus write_radio_flags_purging(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  // The word is stored before the purge, and bit 0x40 remains in it. The test below looks at the
  // written value, not at a difference: writing 0x41 twice purges twice, though the second store
  // by itself is unchanged.
  const KtStatus s = store_word(v->radiosity.radio_flags, c.value.n32);
  if (!(c.value.n32 & kRadiosityPurge)) return s;
  // The purge's status replaces that of the store. A view that has no entity skips the purge and
  // reports the store.
  return v->entity ? kv_sn_entity_purge(v->entity, kPurgeRadiosityData) : s;
}

// The mouse slots: a small word is a table number, a larger one a function.
constexpr uintptr_t kNoFunctionBelow = 0x10000;
template <KtNat32 slot>
KtStatus read_mouse_slot(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  KvSnMouseAction f = nullptr;
  // The slot yields a table number, and f matters just when that number is
  // KV_SN_MOUSE_APPLICATION. Other numbers are returned as a small pointer value, the same form
  // that write_mouse_slot takes.
  const KtNat32 n = kv_sn_mouse_get_action(m, slot, &f);
  *out = kv_cell_pointer(KI_TYPE_FUNC, n == KV_SN_MOUSE_APPLICATION ? reinterpret_cast<void *>(f)
                                                                     : reinterpret_cast<void *>(uintptr_t{n}));
  return KI_STATUS_OK;
}
template <KtNat32 slot>
KtStatus write_mouse_slot(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  // The word is sorted by size: below KV_SN_MOUSE_ACTIONS it is a table number, from there to
  // 0xFFFF it is refused, and from 0x10000 up it is taken as a function address. The order of the
  // tests matters, since the second would also catch valid table numbers.
  const auto word = reinterpret_cast<uintptr_t>(c.value.ptr);
  if (word < KV_SN_MOUSE_ACTIONS) return kv_sn_mouse_set_action(m, slot, KtNat32(word));
  if (word < kNoFunctionBelow) return KI_STATUS_BAD_ARGUMENT;  // a number past the table is no function
  return kv_sn_mouse_set_action_function(m, slot, reinterpret_cast<KvSnMouseAction>(c.value.ptr));
}
// Ties one variable id to one mouse slot, so that the reader and writer of a row cannot end up on
// different slots.
template <KtNat32 Id, KtNat32 Slot>
constexpr Row mouse_row() noexcept {
  return kv_var<Data>(Id, KI_TYPE_FUNC, read_mouse_slot<Slot>, write_mouse_slot<Slot>);
}

// The selected entity, re-read from the mouse entity that follows it.
KtStatus read_mouse_entity(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, kv_sn_mouse_update_entity(m));
  return KI_STATUS_OK;
}
KtStatus write_mouse_entity(KtEntity, KtSessionViewData *v, KtNat32, KtData *cell) noexcept {
  const KtData &c = *cell;
  KtMouseRecord *m = kv_sn_mouse_of(v);
  // The entity goes in as context number 0, as an integer. The cast gives both branches of the
  // conditional the type KtStatus.
  return m ? kv_sn_mouse_set_context(m, 0, reinterpret_cast<uintptr_t>(c.value.ptr)) : KtStatus(KI_STATUS_NO_MEMORY);
}

// The mouse state's last intersection record (null when it has none).
KtStatus read_intersection(KtEntity, KtSessionViewData *v, KtNat32, KtData *out) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, m->intersection);
  return KI_STATUS_OK;
}

// The region of a sub-image takes a boolean too.
KtStatus write_sub_image_checked(KtEntity e, Data *v, KtNat32 variable, KtData *value) noexcept {
  // A boolean cell passes unchecked because write_sub_image handles it; everything else, a missing
  // cell included, has to pass the check for a word pointer. That check must come first, since
  // write_sub_image dereferences the cell at once.
  if (!value || value->type != KI_TYPE_BOOLEAN)
    if (const KtStatus s = kv_sn_type_check_value(variable, value, KI_TYPE_NAT32_PTR); KI_FAILED(s)) return s;
  return write_sub_image(e, v, variable, value);
}

// A row given without a writer names just a reader. The row's type is put into the cell before the
// reader runs, and read_triple builds on it, so a colour row must carry the colour type. Child ids
// do not belong here: the two entry points below take them before the table is consulted.
constexpr Row kRows[] = {
    mouse_row<KI_SESSION_VIEW_VAR_MOUSE_DRAG, KV_SN_MOUSE_SLOT_DRAG>(),
    mouse_row<KI_SESSION_VIEW_VAR_MOUSE_MOVE, KV_SN_MOUSE_SLOT_MOVE>(),
    mouse_row<KI_SESSION_VIEW_VAR_MOUSE_CLICK, KV_SN_MOUSE_SLOT_CLICK>(),
    mouse_row<KI_SESSION_VIEW_VAR_MOUSE_DOUBLE_CLICK, KV_SN_MOUSE_SLOT_DOUBLE>(),
    kv_var<Data>(KI_SESSION_VIEW_VAR_MOUSE_ENTITY, KI_TYPE_GENERIC_PTR, read_mouse_entity, write_mouse_entity),
    kv_var<Data>(KI_SESSION_VIEW_VAR_BOUNDS, KI_TYPE_BOUNDS, read_bounds),
    kv_var<Data>(KI_SESSION_VIEW_VAR_MODEL_BOUNDS, KI_TYPE_BOUNDS, read_bounds),
    kv_var<Data>(KI_SESSION_VIEW_VAR_SELECTION, KI_TYPE_GENERIC_PTR, read_selection),
    kv_var<Data>(KI_SESSION_VIEW_VAR_SELECTION_ID, KI_TYPE_NAT32, read_selection_id),
    kv_var<Data>(KI_SESSION_VIEW_VAR_VIEW, KI_TYPE_GENERIC_PTR, read_view),
    kv_var<Data>(KI_SESSION_VIEW_VAR_INTERSECTION, KI_TYPE_GENERIC_PTR, read_intersection),
    kv_var<Data>(KI_SESSION_VIEW_VAR_OWN_VIEW, KI_TYPE_GENERIC_PTR, read_own_view, write_own_view),
    kv_var<Data>(KI_SESSION_VIEW_VAR_REPAINT, KI_TYPE_FUNC, read_repaint, write_repaint),
    kv_var<Data>(KI_SESSION_VIEW_VAR_GEOMETRY, KI_TYPE_GENERIC_PTR, read_pointer<&KtSessionViewData::geometry>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_BACKING_IMAGE, KI_TYPE_GENERIC_PTR, read_pointer<&KtSessionViewData::backing_image>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_BUSY, KI_TYPE_BITFIELD, read_busy),
    kv_var<Data>(KI_SESSION_VIEW_VAR_CURRENT_EXECUTE, KI_TYPE_ENUM, read_current_execute),
    kv_var<Data>(KI_SESSION_VIEW_VAR_FLAGS, KI_TYPE_BITFIELD, read_flags_word, write_view_flags),
    kv_var_any_type(kv_var<Data>(KI_SESSION_VIEW_VAR_GEOMETRY_ID, KI_TYPE_NAT32, read_geometry_id, write_geometry_id)),
    kv_var<Data>(KI_SESSION_VIEW_VAR_STD_EXECUTE, KI_TYPE_ENUM, read_execute<KI_SESSION_VIEW_VAR_STD_EXECUTE>, write_execute<KI_SESSION_VIEW_VAR_STD_EXECUTE>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE, KI_TYPE_ENUM, read_execute<KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE>, write_execute<KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_AUTO_EXECUTE, KI_TYPE_ENUM, read_execute<KI_SESSION_VIEW_VAR_AUTO_EXECUTE>, write_execute<KI_SESSION_VIEW_VAR_AUTO_EXECUTE>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_WIDTH, KI_TYPE_NAT32, read_word<&Data::width>, write_word<&Data::width>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_HEIGHT, KI_TYPE_NAT32, read_word<&Data::height>, write_word<&Data::height>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_X_OFFSET, KI_TYPE_NAT32, read_word<&Data::x_offset>, write_word<&Data::x_offset>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_Y_OFFSET, KI_TYPE_NAT32, read_word<&Data::y_offset>, write_word<&Data::y_offset>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_DEV_WIDTH, KI_TYPE_NAT32, read_word<&Data::dev_width>, write_word<&Data::dev_width>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_DEV_HEIGHT, KI_TYPE_NAT32, read_word<&Data::dev_height>, write_word<&Data::dev_height>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_DRIVER, KI_TYPE_GENERIC_PTR, read_driver, write_driver),
    kv_var<Data>(KI_SESSION_VIEW_VAR_DEVICE, KI_TYPE_GENERIC_PTR, read_device, write_device),
    kv_var<Data>(KI_SESSION_VIEW_VAR_FILL_COLOUR, KI_TYPE_COLOUR, read_triple<&Data::fill_colour>, write_triple<&Data::fill_colour>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_HIGHLIGHT_COLOUR, KI_TYPE_COLOUR, read_triple<&Data::highlight_colour>, write_triple<&Data::highlight_colour>),
    kv_var_any_type(kv_var<Data>(KI_SESSION_VIEW_VAR_SUB_IMAGE, KI_TYPE_NAT32_PTR, read_sub_image, write_sub_image_checked)),
    kv_var<Data>(KI_SESSION_VIEW_VAR_DEF_UPDATE, KI_TYPE_BITFIELD, read_def_update, write_def_update),
    kv_var<Data>(KI_SESSION_VIEW_VAR_PANORAMA, KI_TYPE_GENERIC_PTR, read_pointer<&KtSessionViewData::panorama>, write_panorama),
    kv_var<Data>(KI_SESSION_VIEW_VAR_PRIM_ENTITY_MASK, KI_TYPE_GENERIC_PTR, read_mask, write_mask),
    kv_var<Data>(KI_SESSION_VIEW_VAR_RADIO_FLAGS, KI_TYPE_BITFIELD, read_radio_flags, write_radio_flags_purging),
    kv_var<Data>(KI_SESSION_VIEW_VAR_AUX_FLAGS, KI_TYPE_BITFIELD, read_word<&Data::view_aux_flags>, write_word<&Data::view_aux_flags>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_STD_STYLE, KI_TYPE_GENERIC_PTR, read_style<KI_SESSION_VIEW_VAR_STD_STYLE>, write_style<KI_SESSION_VIEW_VAR_STD_STYLE>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_ACTIVE_STYLE, KI_TYPE_GENERIC_PTR, read_style<KI_SESSION_VIEW_VAR_ACTIVE_STYLE>, write_style<KI_SESSION_VIEW_VAR_ACTIVE_STYLE>),
    kv_var<Data>(KI_SESSION_VIEW_VAR_AUTO_STYLE, KI_TYPE_GENERIC_PTR, read_style<KI_SESSION_VIEW_VAR_AUTO_STYLE>, write_style<KI_SESSION_VIEW_VAR_AUTO_STYLE>),
};

// Built once at compile time and used by both the get and the set entry point, so a row added
// above is seen by both.
constexpr auto kVariables = kv_sn_variables<Data>(kRows);

KtStatus read_child(KtSessionViewData *v, KtNat32 t, KtData *out) noexcept {
  // The session is a field of the view and not one of its children, so it is answered before the
  // child type test, which might not list it.
  if (t == kSessionType) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->session);
    return KI_STATUS_OK;
  }
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  // A type outside the child mask is an error, whereas a permitted type with no child set is a
  // success with a null pointer.
  if (!s || !kv_sn_mask_flag_in_mask(s->child_types, t)) return KI_STATUS_BAD_ARGUMENT;
  // What is answered is not the child itself but the entity it stands for, read from the child's
  // variable 4. If that read does not give KI_STATUS_OK, the cell is reset to null, so nothing it
  // left behind gets out.
  KtEntity child = kv_sn_session_view_get_child(v, t);
  KtData held = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  if (child && kv_sn_entity_get_variable(child, kChildVariable, &held) != KI_STATUS_OK)
    held = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  *out = held;
  return KI_STATUS_OK;
}

KtStatus write_child(KtSessionViewData *v, KtNat32 t, const KtData &c) noexcept {
  auto *e = static_cast<KtEntity>(c.value.ptr);
  // Null skips the type test, because for ordinary child types it is passed on to
  // sn_session_view_set_child. The session and render style types refuse it further down.
  if (e && !kv_sn_entity_is_type(e, t)) return KI_STATUS_BAD_ARGUMENT;
  if (t == kSessionType) return KI_STATUS_BAD_ARGUMENT;  // a session is no child
  if (t == KI_SESSION_VIEW_KEY_RENDER_STYLE) {
    // A style goes to every method its update mode names.
    KtNat32 mode = 0;
    if (!e) return KI_STATUS_BAD_ARGUMENT;
    // The update mode is a set of bits, so one style can go to several methods. A mode with the
    // standard and active bits sets those two and leaves the automatic method with the style it
    // had.
    if (KtStatus s = sn_session_view_get_update_mode(e, &mode); KI_FAILED(s)) return s;
    if (mode & KI_SESSION_VIEW_UPDATE_STANDARD) sn_session_view_set_style(v, &v->std_method, 1, e);
    if (mode & KI_SESSION_VIEW_UPDATE_AUTO) sn_session_view_set_style(v, &v->auto_method, 1, e);
    if (mode & KI_SESSION_VIEW_UPDATE_ACTIVE) sn_session_view_set_style(v, &v->active_method, 1, e);
    return KI_STATUS_OK;
  }
  return sn_session_view_set_child(v, t, e);
}

// The range is half open, from KI_SESSION_VIEW_VAR_CHILD up to but not including twice that. The
// distance from its start is the child's type number: KI_SESSION_VIEW_VAR_CHILD + 5 names type 5.
bool is_child_id(KtNat32 n) noexcept { return n >= KI_SESSION_VIEW_VAR_CHILD && n < 2 * KI_SESSION_VIEW_VAR_CHILD; }

// Keeps the low 14 bits, dropping the type number in the high bits and bit 0x8000, so the read and
// write forms of a child id give the same number.
KtNat32 number_of(KtNat32 id) noexcept { return id & 0x3FFFu; }

}  // namespace

// The view's child ids are a range of their own; the rest are rows. A
// read goes through a cell of the row's type, answered unless probing.
KtStatus sn_session_view_get_var(KtEntity e, void *data, KtNat32 variable, KtData *out) noexcept {
  auto *v = static_cast<KtSessionViewData *>(data);
  const KtNat32 id = kv_sn_type_variable(variable);
  if (!v) return KV_SN_NOT_SERVED;
  // The readers fill this local cell and not the caller's, so a read that fails half way leaves
  // out as it was.
  KtData value{};
  KtStatus status;
  // Bits 20 and up hold the type, and a child read needs bit 0x8000 clear. An id in the child
  // range with that bit set is the write form and goes on to the table search instead.
  if ((id >> 20) == KI_ENTITY_TYPE_VIEW && !(id & 0x8000u) && is_child_id(number_of(id))) {
    // A probe is answered for the whole child range without looking at the type number; whether
    // the type is a permitted child is tested by read_child on a real read.
    if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
    status = read_child(v, number_of(id) - KI_SESSION_VIEW_VAR_CHILD, &value);
  } else {
    const Row *r = kv_variable_find(kVariables, id);
    if (!r) return KV_SN_NOT_SERVED;
    // The type must be in the cell before the dispatch, because read_triple takes it from there.
    value.type = r->type;
    // The full variable is passed and not the stripped id, so the dispatcher can still see whether
    // this is a probe.
    status = kv_variable_get(kVariables, e, v, variable, &value);
    if (kv_sn_type_probe(variable)) return status;
  }
  if (!KI_FAILED(status)) kv_cell_answer(out, value);
  return status;
}

KtStatus sn_session_view_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  auto *v = static_cast<KtSessionViewData *>(data);
  const KtNat32 id = kv_sn_type_variable(variable);
  if (!v) return KV_SN_NOT_SERVED;
  // The mirror image of the test in the getter: here bit 0x8000 must be set for the id to name a
  // child.
  if ((id >> 20) == KI_ENTITY_TYPE_VIEW && (id & 0x8000u) && is_child_id(number_of(id))) {
    // Answered before the value is looked at, so a probe of a child id may come without a cell.
    if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
    // Any status other than zero ends the write here, not just a failing one. write_child takes
    // the cell by reference, so a missing one has to be turned away at this point.
    if (KtStatus s = kv_sn_type_check_value(variable, value, KI_TYPE_GENERIC_PTR)) return s;
    return write_child(v, number_of(id) - KI_SESSION_VIEW_VAR_CHILD, *value);
  }
  // The writer's status is handed on as it is, so a kUnchanged from a row reaches the core.
  return kv_variable_set(kVariables, e, v, variable, value);
}
