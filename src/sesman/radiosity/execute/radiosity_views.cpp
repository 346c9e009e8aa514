/*
** A session view's radiosity record: made and ended with the view, linked
** to its session's data, and brought up to date from the radiosity-control
** and radiosity-ref entities before a run (convergences, time limit,
** bounds, hybrid and render settings, the solver's global refinement).
** Runs on the thread that renders the session view.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/notify.h"
#include "ki/radiosity_ids.h"
#include "ki/session.h"
#include "ki/shading.h"
#include "sesman/core/public_api.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kNoEntity = 3;                  // the update state of "none"
constexpr KtNat32 kControlShader = KI_RADIOSITY_CONTROL_VAR_WORKING;  // the radiosity control's working shader
constexpr KtNat32 kRefinementVariable = KI_RADIOSITY_REF_VAR_REFINEMENT;

// A null shader counts as a missing argument. The cell is cleared first, so no earlier value is
// left in it.
bool arg(KtShader shader, const char *name, KtData *cell) noexcept {
  *cell = KtData{};
  return shader && !KI_FAILED(KiShaderGetArg(shader, name, cell));
}

// Leaves *out untouched when the argument is missing or not a number, so a caller's preset value
// serves as the default.
bool arg_number(KtShader shader, const char *name, double *out) noexcept {
  KtData c{};
  if (!arg(shader, name, &c)) return false;
  switch (c.type) {
    case KI_TYPE_FLOAT: *out = c.value.f32; return true;
    case KI_TYPE_DOUBLE: *out = c.value.f64; return true;
    case KI_TYPE_INT32: *out = c.value.i32; return true;
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD: *out = c.value.n32; return true;
    default: return false;
  }
}

// Hands the cell over with its type unchanged. A missing argument leaves the control at its
// present value, and the result of setting it is not reported.
void pass_on(KtShader shader, const char *name, KtNat32 control) noexcept {
  KtData c{};
  if (arg(shader, name, &c)) KiControlSet(control, &c);
}

void set_bit(KtNat32 &word, KtNat32 bit, bool on) noexcept { word = on ? word | bit : word & ~bit; }

// Copies the working shader's arguments into the shared data, the view and the solver's controls.
// For most arguments, a missing one keeps the setting as it was.
KtStatus apply_control(KtRadiosityViewData *v, KtEntity control) noexcept {
  KtRadiosityData *d = v->data;
  KtData cell{};
  // A control entity without a readable working shader is no error: nothing is changed and the
  // change count stays.
  if (KI_FAILED(KiEntityGetVariable(control, kControlShader, &cell))) return KI_STATUS_OK;
  auto shader = static_cast<KtShader>(cell.value.ptr);
  double c1 = 0, c2 = 0, c3 = 0, x = 0;
  const bool all = arg_number(shader, "first phase convergence", &c1) &&
                   arg_number(shader, "second phase convergence", &c2) &&
                   arg_number(shader, "third phase convergence", &c3);
  // The three values are used only together, and a positive third is needed because it divides the
  // others.
  if (all && c3 > 0) {
    d->convergence = KtFloat(c3);
    // The third value becomes the overall convergence and the others fractions of it: 0.25, 0.5
    // and 0.5 give convergence 0.5 and fractions 0.5, 1 and 1.
    d->fractions[0] = KtFloat(c1 / c3), d->fractions[1] = KtFloat(c2 / c3), d->fractions[2] = 1.0f;
  } else {
    // The default fractions leave d->convergence as it was.
    d->fractions[0] = 0.3f, d->fractions[1] = 0.9f, d->fractions[2] = 1.0f;
  }
  if (arg_number(shader, "time limit", &x)) {
    // A negative limit is raised to 0 before both the view and the solver receive it.
    v->time_limit = x < 0 ? 0.0f : KtFloat(x);
    KtData t = kv_cell_float(v->time_limit);
    KiControlSet(KI_CONTROL_RADIOS_TIME_LIMIT, &t);
  }
  pass_on(shader, "bounds", KI_CONTROL_RADIOS_BOUNDS);
  pass_on(shader, "overshoot tolerance", KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE);
  if (arg_number(shader, "ambient", &x)) set_bit(d->flags, KV_SN_RD_AMBIENT, x != 0);
  double point = 0, extended = 0;
  // Both hybrid flags are decided only when the extended argument is present. A missing point
  // argument then counts as 0, so extended 0 on its own turns hybrid rendering off.
  if (arg_number(shader, "extended hybrid rendering", &extended)) {
    arg_number(shader, "point hybrid rendering", &point);
    set_bit(v->view_flags, KV_SN_RV_NO_HYBRID, point == 0 && extended == 0);
    set_bit(v->view_flags, KV_SN_RV_EXTENDED_HYBRID, extended != 0);
  }
  // The flag has the opposite sense of the argument: 0 sets the quiet bit, anything else clears
  // it.
  if (arg_number(shader, "render during primaries", &x)) set_bit(v->view_flags, KV_SN_RV_QUIET_PRIMARY, x == 0);
  if (arg_number(shader, "render during secondaries", &x)) set_bit(v->view_flags, KV_SN_RV_QUIET_SECONDARY, x == 0);
  if (arg_number(shader, "update interval", &x)) v->interval = KtFloat(x);
  pass_on(shader, "highlight flags", KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS);
  pass_on(shader, "highlight colour", KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR);
  pass_on(shader, "min transfer ratio", KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO);
  pass_on(shader, "max number of bounces", KI_CONTROL_RADIOS_MAX_BOUNCES);
  // Counts each time the settings are applied, even if every value came out the same.
  ++d->changes;
  return KI_STATUS_OK;
}

// A null entity, or one whose variable can't be read, yields a null refinement, which is set like
// any other and so removes the former one.
KtStatus apply_refinement(KtRadiosityData *d, KtEntity refinement) noexcept {
  KtData cell{};
  void *r = nullptr;
  if (refinement && !KI_FAILED(KiEntityGetVariable(refinement, kRefinementVariable, &cell))) r = cell.value.ptr;
  kv_sn_session_output_message(nullptr, "Radiosity: Set global control 0x%p\n", r);
  KtData now{};
  // When the solver already holds this pointer, neither the control nor the change count is
  // touched.
  if (!KI_FAILED(KiControlGet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &now)) && now.value.ptr == r)
    return KI_STATUS_OK;
  KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r);
  ++d->changes;
  return KiControlSet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &value);
}

}  // namespace

// Overwrites the whole record, so it must not be used on one still linked to session data: that
// list would go on pointing at it.
KtStatus kv_sn_radiosity_view_data_initialise(KtRadiosityViewData *v, void *session_view) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  *v = KtRadiosityViewData{};
  v->interval = 10.0f;
  v->session_view = session_view;
  return KI_STATUS_OK;
}

// A view belongs to one data record at a time. Linking again to the same one only renews the
// session pointer, which keeps the view from entering the list twice.
KtStatus kv_sn_radiosity_view_data_link(KtRadiosityViewData *v, KtRadiosityData *d, void *session) noexcept {
  if (!v || !d) return KI_STATUS_BAD_ARGUMENT;
  if (v->data != d) {
    // Takes the view out of its former list first, since next can serve only one list. This also
    // releases its realtime object and shader.
    if (v->data) kv_sn_radiosity_view_data_terminate(v);
    v->data = d;
    v->next = d->views;
    d->views = v;
  }
  v->session = session;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radiosity_view_data_terminate(KtRadiosityViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (KtRadiosityData *d = v->data) {
    // Walks the links rather than the views, so removing the first view updates d->views by the
    // same assignment as removing a later one.
    for (KtRadiosityViewData **p = &d->views; *p; p = &(*p)->next)
      if (*p == v) {
        *p = v->next;
        break;
      }
  }
  KvSnRadioSlot *s = kv_sn_radio_slot();
  // The realtime object is given back through the hook, which needs the sub-module to be up, and
  // before the pointer is cleared below.
  if (v->realtime && s && s->hooks.release) s->hooks.release(v, v->realtime);
  if (v->shader) KiShaderReferenceDestroy(v->shader, 1);
  // With these cleared, a second call finds nothing to unlink or release. The session view and
  // interval stay, so the record can be linked again.
  v->realtime = nullptr, v->shader = nullptr, v->data = nullptr, v->next = nullptr;
  return KI_STATUS_OK;
}

namespace {

// A session view's child slots read without the writable bit 0x8000 (with
// it they answer nothing).
constexpr KtNat32 kSceneOfView = 0xB00000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);
constexpr KtNat32 kControlOfView = 0xB00000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_RADIOSITY_CONTROL);
constexpr KtNat32 kSceneFlags = 0x80C001u;
constexpr KtNat32 kSceneNoRefinement = 0x20u;

KtEntity entity_variable(void *entity, KtNat32 id) noexcept {
  KtData cell{};
  // Any status other than plain OK counts as no entity, as does a null owner.
  if (!entity || kv_sn_entity_get_variable(static_cast<KtEntity>(entity), id, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtEntity>(cell.value.ptr);
}

// The first radiosity-ref below the scene, or null.
KtEntity first_refinement(KtEntity scene) noexcept {
  KtEntityRef list = nullptr;
  const KtInt32 count = kv_sn_entity_expand(scene, kv_sn_mask(KI_ENTITY_TYPE_RADIOSITY_REF), 0, &list);
  KtEntity first = count > 0 && list ? list->entity : nullptr;
  // The expanded list belongs to this function and is destroyed even when it held no entity.
  if (list) kv_sn_entity_ref_destroy(list);
  return first;
}

}  // namespace

// A session view with a scene and no refinement given takes its radiosity
// control from the view and its refinement from the scene, unless the
// scene's flag 0x20 switches the refinement off; a change of that flag
// renews the settings.
KtStatus kv_sn_radiosity_view_initialise(KtRadiosityViewData *v, KtEntity control, KtEntity refinement) noexcept {
  // The view must have been linked to its data before this call.
  if (!v || !v->data) return KI_STATUS_BAD_ARGUMENT;
  KtRadiosityData *d = v->data;
  KtStatus status = sn_radiosity_data_set(d);
  // Fresh data forces both control and refinement to be applied, even if entities and stamps
  // match.
  bool again = (d->flags & KV_SN_RD_FRESH) != 0;
  // A refinement given by the caller takes precedence: the scene is then not looked up, and the
  // caller's control is used as it stands.
  KtEntity scene = refinement ? nullptr : entity_variable(v->session_view, kSceneOfView);
  if (scene) {
    // The caller's control remains in use when the view has none of its own.
    if (KtEntity own = entity_variable(v->session_view, kControlOfView)) control = own;
    KtData flags{};
    // A flag that can't be read counts as not set, so the refinement stays on.
    const bool off = kv_sn_entity_get_variable(scene, kSceneFlags, &flags) == KI_STATUS_OK &&
                     (flags.value.n32 & kSceneNoRefinement);
    const bool was_off = d->flags & KV_SN_RD_SCENE_FLAG;
    // Compared with the state kept from the last run, so a scene flag switched either way applies
    // the settings once more, and an unchanged one does not.
    again = again || off != was_off;
    if (off) {
      d->flags |= KV_SN_RD_SCENE_FLAG;
    } else {
      refinement = first_refinement(scene);
      d->flags &= ~KV_SN_RD_SCENE_FLAG;
    }
  } else {
    d->flags &= ~KV_SN_RD_SCENE_FLAG;
  }
  const KtNat32 control_stamp = control ? KiEntityUpdate(control, 0) : kNoEntity;
  // Applied when the entity is another one, its update stamp moved, or a renewal is forced;
  // otherwise the earlier settings stand.
  if (control && (control != d->control || control_stamp != d->control_stamp || again)) {
    status |= apply_control(v, control);
    d->control = control, d->control_stamp = control_stamp;
  } else if (!control) {
    // Forgetting the control leaves its settings in force, but makes any control given later count
    // as new.
    d->control = nullptr, d->control_stamp = kNoEntity;
  }
  const KtNat32 refinement_stamp = refinement ? KiEntityUpdate(refinement, 0) : kNoEntity;
  // Unlike the control, a null refinement is applied too, so that losing it clears the solver's
  // global refinement.
  if (refinement != d->refinement || refinement_stamp != d->refinement_stamp || again) {
    status |= apply_refinement(d, refinement);
    d->refinement = refinement, d->refinement_stamp = refinement_stamp;
  }
  // Cleared only after both steps have seen it, so new data forces a single renewal.
  d->flags &= ~KV_SN_RD_FRESH;
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}
