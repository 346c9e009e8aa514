/*
** The view-config entity type: a view setting (a source selector, the
** stored copy, or a view of its own), the view in use it resolves to (the
** source itself, the stored copy, or a private copy of the source), the
** view flags and near distance that the fit action applies, and a
** descriptor that always holds the interface shader of the view in use.
** The view in use is resolved again at every update, every read of it and
** every change of the setting. Legacy streams hold a view config from
** revision 23.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/view_config/view_config.h"

#include <cstdarg>

#include "ki/data_object.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/journal.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/type_archive.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_VIEW_CONFIG;
// Mask of the type part of an id, the bits from KI_ENTITY_ID_TYPE_SHIFT upwards. An action belongs
// to this type when its masked value equals kOwn.
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kCapability = 123, kCapabilityVar = 0x4Fu;
constexpr KtNat32 kSettingVar = KI_SESSION_VIEW_CONFIG_VAR_VIEW;
constexpr KtNat32 kInUseVar = KI_VIEW_CONFIG_VAR_VIEW_IN_USE, kFlagsVar = KI_VIEW_CONFIG_VAR_FLAGS;
constexpr KtNat32 kNearVar = KI_VIEW_CONFIG_VAR_NEAR;
// Attribute ids of the archive element. The writer, the reader and the kAttributes table all use
// them, and stored archives depend on them, so a number must keep its meaning.
constexpr KtNat32 kFlagsAttribute = 1, kSettingAttribute = 3, kNearAttribute = 4;
constexpr KtNat32 kOwnedGroup = 0, kStoredGroup = 1;  // write parameters of the two "View" children
constexpr KtNat32 kChangeCounter = 22, kProjectionKind = 11;  // view parameters
constexpr KtNat32 kBackToSaved = 0x200u;  // edit-state request: the descriptor's saved copy again
constexpr KtNat32 kOldest = 23;           // legacy stream revision
constexpr KtInt32 kOwnedInStream = -1;    // a stream's setting word for an owned view
// Answer of a flag write or a fit that changed nothing, which lets the caller tell it from a real
// change.
constexpr KtStatus kUnchanged = KI_STATUS_INFO;
// Far distance used by fit_clipping when the bounds give a negative one.
constexpr KtDouble kDefaultFar = 1000.0;
constexpr KtNat32 kViewWord = KI_TAG_VIEW | KI_KVA_TAG_AS_REFERENCE;
constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;

KtViewConfigData *of(void *data) noexcept { return static_cast<KtViewConfigData *>(data); }
KtEntityClassRecord *view_class() noexcept { return kv_sn_entity_type_get_class(kType); }

// The parameter arrives as a pointer to the value, and the cell's type tells whether to read it as
// an enum or as a word. A failed query or a null pointer gives 0; the query's status is ORed into
// *status, so an earlier failure there is kept.
KtNat32 nat32_parameter(KtView view, KtNat32 kind, KtStatus *status) noexcept {
  KtData cell{};
  const KtStatus s = KiViewGetParameter(view, kind, &cell);
  if (status) *status |= s;
  if (KI_FAILED(s) || !cell.value.ptr) return 0;
  return cell.type == KI_TYPE_ENUM_PTR ? KtNat32(*static_cast<const KtEnum *>(cell.value.ptr))
                                       : *static_cast<const KtNat32 *>(cell.value.ptr);
}
// A null view counts as 0, the same value a fresh record holds in change_count.
KtNat32 change_counter(KtView view) noexcept { return view ? nat32_parameter(view, kChangeCounter, nullptr) : 0; }

// The setting as interfaces carry it, and back: a value above the
// selectors is a view, as every view call takes one.
void *setting_pointer(const KvSnViewSetting &s) noexcept {
  return s.owned ? static_cast<void *>(s.owned) : reinterpret_cast<void *>(uintptr_t{s.selector});
}
// Tells selectors from views by value alone. With the highest selector at 24, the pointer value 3
// becomes selector 3, null becomes selector 0, and an address above 24 is taken as a view that the
// setting then owns.
bool setting_from_pointer(void *p, KvSnViewSetting *out) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(p);
  if (value <= KV_SN_VIEW_STORED) {
    *out = {KtNat32(value), nullptr};
    return true;
  }
  *out = {0, static_cast<KtView>(p)};
  return true;
}
// Two settings with the same owned view are equal whatever their selector words hold; the
// selectors count only when neither setting owns a view.
bool same(const KvSnViewSetting &a, const KvSnViewSetting &b) noexcept {
  return a.owned == b.owned && (a.owned || a.selector == b.selector);
}

// Destroys the view in use only if it is the record's private copy, but forgets it in every case.
// A view owned by the setting, the stored copy or an outside source survives, and the caller has
// to set in_use again.
void release_private(KtViewConfigData *t) noexcept {
  if ((t->internal_flags & KV_SN_VIEW_PRIVATE) && t->in_use) KiViewDestroy(t->in_use);
  t->internal_flags &= ~KV_SN_VIEW_PRIVATE;
  t->in_use = nullptr;
}

// The source view a selector names, or null; *keep when the source
// cannot be asked, so the view in use stays as it is.
KtView find_source(KtNat32 selector, bool *keep) noexcept {
  *keep = false;
  // Selectors 0 and 1 go through the current session. Without one, 0 answers no source, which
  // leads to the stored copy, while 1 asks the caller to keep the present view.
  KtEntity session = kv_sn_session_get_current();
  KtData cell{};
  switch (selector & KV_SN_VIEW_SOURCE_BITS) {
    case 0:
      if (!session || kv_sn_entity_get_variable(session, KI_SESSION_VAR_USE_VIEW, &cell) != KI_STATUS_OK) return nullptr;
      return static_cast<KtView>(cell.value.ptr);
    case 1: {
      // The session names a session-view entity, and that entity names the view. If either step
      // fails the source is unknown for now, not absent, hence keep.
      if (!session || kv_sn_entity_get_variable(session, KI_SESSION_VAR_SESSION_VIEW, &cell) != KI_STATUS_OK ||
          !cell.value.ptr) {
        *keep = true;
        return nullptr;
      }
      auto *view_entity = static_cast<KtEntity>(cell.value.ptr);
      if (kv_sn_entity_get_variable(view_entity, KI_SESSION_VIEW_VAR_VIEW, &cell) != KI_STATUS_OK || !cell.value.ptr) {
        *keep = true;
        return nullptr;
      }
      return static_cast<KtView>(cell.value.ptr);
    }
    case 2: return KiViewGet();
    case 3: {
      const KvSnApplSlot *app = kv_sn_appl();
      return app ? app->default_view : nullptr;
    }
    default: return nullptr;
  }
}

// The descriptor holds the interface shader of the view in use.
KtStatus hold_interface(KtViewConfigData *t) noexcept {
  KtShader shader = t->in_use ? KiViewGetInterface(t->in_use) : nullptr;
  // A view without an interface shader leaves the descriptor with the shader it had. The
  // comparison avoids setting the same shader again at each resolution, since this runs at every
  // update and every read of the view in use.
  if (!shader || shader == kv_sn_shader_desc_get_shader(t->descriptor)) return KI_STATUS_OK;
  return kv_sn_shader_desc_set_shader(t->descriptor, shader);
}

// The copy is made before the old private one is released, so running out of memory leaves the
// record with a usable view.
KtStatus use_copy(KtViewConfigData *t, KtView source) noexcept {
  KtView copy = KiViewCopy(source);
  if (!copy) return KI_STATUS_NO_MEMORY;  // the view in use stays
  release_private(t);
  t->in_use = copy;
  t->internal_flags |= KV_SN_VIEW_PRIVATE;
  t->change_count = change_counter(copy);  // newer than the source's: only a change of the source copies again
  return KI_STATUS_OK;
}

// Resolves the view in use from the setting.
KtStatus sn_view_init_use_view(KtViewConfigData *t) noexcept {
  if (t->setting.owned) {
    // An in_use left from an earlier setting may be a private copy, which has to go before the
    // pointer is replaced. When it already is the owned view nothing is released.
    if (t->in_use != t->setting.owned) release_private(t);
    t->in_use = t->setting.owned;
    return hold_interface(t);
  }
  KtView source = nullptr;
  if (t->setting.selector < KV_SN_VIEW_STORED) {
    bool keep = false;
    source = find_source(t->setting.selector, &keep);
    if (keep) return hold_interface(t);
    // A capture happens once: the selector becomes the stored one here, so later calls no longer
    // ask the source. This line is not reached when the source could not be asked, so the capture
    // is then tried again at the next resolution.
    if (t->setting.selector & KV_SN_VIEW_CAPTURE) t->setting.selector = KV_SN_VIEW_STORED;
  }
  // Reached only right after a capture, because a setting that was already the stored one leaves
  // source null and goes on to the fallback at the end.
  if (source && t->setting.selector == KV_SN_VIEW_STORED) {
    KtView copy = KiViewCopy(source);
    if (!copy) return KI_STATUS_NO_MEMORY;
    release_private(t);
    if (t->stored) KiViewDestroy(t->stored);
    // The view in use aliases the stored copy and the private flag is clear after release_private,
    // so the view has one owner and is destroyed once.
    t->stored = t->in_use = copy;
    return hold_interface(t);
  }
  if (source && (t->setting.selector & KV_SN_VIEW_FOLLOW)) {
    KtStatus s = KI_STATUS_OK;
    if (source != t->last_source) {
      // Remembered as an identity to compare with, not as something owned; release_private does
      // not touch it.
      t->last_source = source;
      s = use_copy(t, source);
    } else if (!t->in_use || change_counter(source) > t->change_count) {
      s = use_copy(t, source);
    }
    return KI_FAILED(s) ? s : hold_interface(t);
  }
  // Without the follow bit the record uses the source itself and does not own it. Changes made
  // through this config, such as a fit, therefore reach the shared view.
  if (source) {
    if (t->in_use != source) release_private(t);
    t->in_use = source;
    return hold_interface(t);
  }
  // Reached for the stored setting and for a selector whose source is absent. The first time, the
  // stored copy is made from the application's default view; without that view there is nothing to
  // show and the call fails.
  if (!t->stored) {
    bool keep = false;
    KtView fallback = find_source(3, &keep);
    if (!fallback || !(t->stored = KiViewCopy(fallback))) return KI_STATUS_NO_MEMORY;
  }
  if (t->in_use != t->stored) release_private(t);
  t->in_use = t->stored;
  return hold_interface(t);
}

KtStatus read_projection(KtViewConfigData *t, KtNat32 *kind) noexcept {
  // The view is evaluated first so that the projection kind is read from its current state.
  KtStatus s = KiViewEvaluate(t->in_use);
  if (KI_FAILED(s)) return s;
  *kind = nat32_parameter(t->in_use, kProjectionKind, &s);
  return s;
}

// Applies a new setting (taken over when it is a view).
KtStatus sn_view_set_view(KtViewConfigData *t, const KvSnViewSetting &setting) noexcept {
  // Besides saving work this protects an owned view: setting the same view again would otherwise
  // destroy it below and then store the dead pointer. It also makes selector 0 a no-op on a zeroed
  // record, whose view is then resolved at the first update or read.
  if (same(setting, t->setting)) return KI_STATUS_OK;
  release_private(t);
  if (t->setting.owned) KiViewDestroy(t->setting.owned);
  // From here the record owns a view passed in the setting, even if a later step fails, so the
  // caller must release the record and not the view.
  t->setting = setting;
  // With last_source cleared, a following setting copies its source at once instead of comparing
  // counters with those of the former view.
  t->in_use = t->last_source = nullptr;
  t->change_count = 0;
  if (t->view_flags & KV_SN_VIEW_FIT_ON_SET) t->internal_flags |= KV_SN_VIEW_FIT_PENDING;
  KtStatus s = sn_view_init_use_view(t);
  if (KI_FAILED(s) || !t->in_use) return s;
  KtNat32 kind = 0;
  s |= read_projection(t, &kind);
  if (KI_FAILED(s)) return s;
  // The parallel flag is taken from the new view, replacing whatever the caller had set. The next
  // fit then does not switch the projection unless the flag is changed in between.
  if (kind == KI_VIEW_PROJECTION_ORTHOGRAPHIC) t->view_flags |= KV_SN_VIEW_PARALLEL;
  else t->view_flags &= ~KV_SN_VIEW_PARALLEL;
  return s;
}

// Makes the descriptor and then the record, and gives the descriptor back if the record cannot be
// made. A null result means the setting was not taken over. A setting that fails to resolve still
// returns the record, with the failure in *status.
KtViewConfigData *sn_view_create(const KvSnViewSetting &setting, KtStatus *status) noexcept {
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, nullptr, 0);
  auto *t = d ? kv_sn_type_data_new<KtViewConfigData>(view_class()) : nullptr;
  if (!t) {
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    if (status) *status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  t->descriptor = d;
  const KtStatus s = sn_view_set_view(t, setting);
  if (status) *status = s;
  return t;
}

// ---- callbacks ----

KtStatus sn_view_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtViewConfigData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = t->descriptor ? kv_sn_shader_desc_destroy(t->descriptor, flags) : KtStatus(KI_STATUS_OK);
  // The private copy goes first, while its flag still tells it from an alias. If in_use points at
  // the owned or the stored view, this only clears the pointer and the lines below destroy that
  // view once.
  release_private(t);
  if (t->setting.owned) s |= KiViewDestroy(t->setting.owned);
  if (t->stored) KiViewDestroy(t->stored);
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  *t = {};
  return s | kv_sn_type_data_free(view_class(), t);
}

KtStatus sn_view_copy(KtEntity, void *data, KtEntity, KtNat32, void **out) noexcept {
  KtViewConfigData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KvSnViewSetting setting = t->setting;
  // Each record owns its view, so the copy needs one of its own; sharing the pointer would destroy
  // the view twice.
  if (setting.owned && !(setting.owned = KiViewCopy(setting.owned))) return KI_STATUS_NO_MEMORY;
  KtViewConfigData *copy = sn_view_create(setting, nullptr);
  if (!copy) {
    if (setting.owned) KiViewDestroy(setting.owned);
    return KI_STATUS_NO_MEMORY;
  }
  // Copied after creation on purpose: the new record resolved its view with flags 0, so no fit
  // became pending for it, and the parallel flag found there is now replaced by the original's. A
  // fit pending in the original is not carried over.
  copy->view_flags = t->view_flags;
  copy->near_distance = t->near_distance;
  if (t->stored) {
    KtView stored = KiViewCopy(t->stored);
    // Redirected before the old stored view is destroyed, or in_use would be left pointing at it.
    if (copy->in_use == copy->stored) copy->in_use = stored;  // the copy's own stored copy is the one in use
    if (copy->stored) KiViewDestroy(copy->stored);
    copy->stored = stored;
  }
  *out = copy;
  return KI_STATUS_OK;
}

// The type's own numbers of the shared variables; its other ids stay its own.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x0006u, kCapabilityVar},
    {0x8003u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8005u, KI_ENTITY_VAR_SHADER_STATE},
};
// The listed ids become shared ones, for example own number 0x8003 becomes the shader index. The
// type's other ids, such as the flags, keep their type bits and match their rows directly; an id
// of another type gives 0.
KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }

using Data = KtViewConfigData;

// The answer is whatever view there is.
KtStatus read_in_use(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  sn_view_init_use_view(t);
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->in_use));
}

// Applies a flag operation and keeps the pending fit in step with the fit-on-set flag: clearing
// the flag drops the request, turning it on makes one.
KtStatus set_flags(KtViewConfigData *t, KtNat32 operation) noexcept {
  const KtNat32 flags = t->view_flags, internal = t->internal_flags;
  t->view_flags = KiFlagOperation(t->view_flags, operation);
  if (!(t->view_flags & KV_SN_VIEW_FIT_ON_SET)) {
    t->internal_flags &= ~KV_SN_VIEW_FIT_PENDING;
  } else if (!(flags & KV_SN_VIEW_FIT_ON_SET) ||
             ((operation & KV_SN_FLAG_OPERATION_BITS) == KV_SN_FLAG_SET && (operation & KV_SN_VIEW_FIT_ON_SET))) {
    t->internal_flags |= KV_SN_VIEW_FIT_PENDING;
  }
  // The internal flags are compared too, because a repeated set may leave view_flags equal and
  // still have made a fit pending.
  return flags == t->view_flags && internal == t->internal_flags ? kUnchanged : KtStatus(KI_STATUS_OK);
}

KtStatus write_index(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Only the low 16 bits are an index here: 0x12345 is passed on as 0x2345. Statuses that are not
  // failures are reported as plain success.
  const KtStatus s = kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFF);
  return KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}
KtStatus write_state(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  KtStatus s = kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
  KtShader shader = kv_sn_shader_desc_get_shader(t->descriptor);
  // Going back to the saved copy can leave the descriptor with another shader than the view's. The
  // view is given that shader; otherwise hold_interface would put the view's old one back at the
  // next resolution and undo the request.
  if (!KI_FAILED(s) && (value->value.n32 & kBackToSaved) && t->in_use && shader &&
      shader != KiViewGetInterface(t->in_use))
    s = KiViewSetInterface(t->in_use, shader);
  return KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}
KtStatus write_setting(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  KvSnViewSetting setting{};
  if (!setting_from_pointer(value->value.ptr, &setting)) return KI_STATUS_BAD_ARGUMENT;
  // A view passed as the value now belongs to the record, and the previous owned view is destroyed
  // in the same call.
  const KtStatus s = sn_view_set_view(t, setting);
  return KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}
// A distance, or a boolean that only switches the distance on or off.
KtStatus write_near(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  // The row accepts any type, so the check is done here: a boolean is checked as a boolean,
  // anything else, including a null value, as a double.
  const KtNat32 expected = value && value->type == KI_TYPE_BOOLEAN ? KtNat32(KI_TYPE_BOOLEAN) : KtNat32(KI_TYPE_DOUBLE);
  const KtStatus checked = kv_sn_type_check_value(variable, value, expected);
  if (KI_FAILED(checked)) return checked;
  if (value->type == KI_TYPE_DOUBLE) {
    // Stored in single precision, so a double such as 0.1 reads back slightly different. Setting a
    // distance also switches it on.
    t->near_distance = KtFloat(value->value.f64);
    t->view_flags |= KV_SN_VIEW_NEAR_SET;
  } else if (value->value.boolean) {
    // The boolean leaves the number alone: after setting 2.5, then false, then true, the near
    // distance is 2.5 again.
    t->view_flags |= KV_SN_VIEW_NEAR_SET;
  } else {
    t->view_flags &= ~KV_SN_VIEW_NEAR_SET;
  }
  return KI_STATUS_OK;
}

// Rows are matched by the id that shared_id returns. One without a write function is read-only,
// such as the class and the view in use. The near distance is marked as any type because
// write_near accepts two.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                 }>),
    kv_var<Data>(kCapabilityVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kCapability); }>),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor));
                 }>, write_index),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                 }>, write_state),
    kv_var<Data>(kInUseVar, KI_TYPE_GENERIC_PTR, read_in_use),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->view_flags); }>,
                 [](KtEntity, Data *t, KtNat32, KtData *value) noexcept { return set_flags(t, value->value.n32); }),
    kv_var<Data>(kSettingVar, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_pointer(KI_TYPE_GENERIC_PTR, setting_pointer(t->setting));
                 }>, write_setting),
    kv_var_any_type(kv_var<Data>(kNearVar, KI_TYPE_DOUBLE, kv_sn_read<Data, [](const Data *t) noexcept {
                                   return kv_cell_double(t->near_distance);
                                 }>, write_near)),
};
// A set of a read-only variable is refused outright (a probe of one is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, nullptr, nullptr, KI_STATUS_BAD_ARGUMENT);

// An entity made without its record serves nothing.
KtStatus sn_view_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}
KtStatus sn_view_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_view_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtViewConfigData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // Set before the first step that can fail, so a caller that looks at the state after a failed
  // resolution finds 1.
  if (state) *state = 1;
  // The view is resolved before the descriptor is updated, because resolving may give the
  // descriptor another shader.
  KtStatus s = sn_view_init_use_view(t);
  if (KI_FAILED(s)) return s;
  s = kv_sn_shader_desc_update(t->descriptor, nullptr, state);
  if (KI_FAILED(s)) return s;
  if (t->in_use) {
    s = KiViewEvaluate(t->in_use);
    if (KI_FAILED(s)) return s;
    // The counter after evaluation is the reference for two later tests: whether a followed source
    // is newer than the copy, and whether a fit changed the view.
    t->change_count = change_counter(t->in_use);
  }
  return KI_STATUS_OK;
}

// The clipping a fit sets: from the view's own or from what the bounds need.
KtStatus fit_clipping(KtViewConfigData *t, const KtViewFitArgs &a, KtNat32 kind) noexcept {
  KtDouble near_distance = 0, far_distance = 0;
  const bool from_view = a.flags & KV_SN_VIEW_FIT_CLIP_VIEW;
  KtStatus s = from_view ? KiViewGetClipping(t->in_use, &near_distance, &far_distance)
                         : KiViewGetBoundsClipping(t->in_use, &a.bounds, &near_distance, &far_distance);
  if (KI_FAILED(s)) return s;
  if (t->view_flags & KV_SN_VIEW_NEAR_SET) near_distance = t->near_distance;
  // Clipping read from the view is passed on as it is. From bounds, a perspective view with near
  // -5 and far -1 gets 0 and 1000, while a parallel view keeps its negatives if the clip-parallel
  // flag is given.
  if (!from_view && (kind == KI_VIEW_PROJECTION_PERSPECTIVE || !(a.flags & KV_SN_VIEW_FIT_CLIP_PARALLEL))) {
    if (near_distance < 0) near_distance = 0;
    if (far_distance < 0) far_distance = kDefaultFar;
  }
  return s | KiViewSetClipping(t->in_use, near_distance, far_distance);
}

KtStatus fit(KtEntity e, KtViewConfigData *t, KtNat32 action, const KtViewFitArgs *a) noexcept {
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  // Recorded ahead of the probe test, so a probe that carries the journal bit is written to the
  // journal as well.
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalBitfield(a->flags);
    for (KtFloat f : a->bounds.v) KiJournalFloat(f);
    KiJournalEnd();
  }
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // A record with selector 0 may not have resolved its view yet, so the fit does it here instead
  // of relying on an earlier update.
  if (!t->in_use) {
    const KtStatus s = sn_view_init_use_view(t);
    if (KI_FAILED(s)) return s;
    if (!t->in_use) return KI_STATUS_BAD_ARGUMENT;
  }
  // The count of the last update or fit, not the view's present one. A change made to the view
  // from elsewhere since then therefore also counts and leads to the notification below.
  const KtNat32 before = t->change_count;
  KtNat32 kind = 0;
  KtStatus s = read_projection(t, &kind);
  if (KI_FAILED(s)) return s;
  // A fit runs on request or when a new setting left one pending. The pending mark is cleared only
  // after the fit succeeded, so a failed one is tried again by the next call.
  if ((a->flags & KV_SN_VIEW_FIT) || (t->internal_flags & KV_SN_VIEW_FIT_PENDING)) {
    // Null bounds are passed unless the fit-bounds flag is set, which leaves the extent to the
    // view module.
    s = KiViewFit(t->in_use, (t->view_flags & KV_SN_VIEW_FIT_BOUNDS) ? &a->bounds : nullptr);
    if (KI_FAILED(s)) return s;
    t->internal_flags &= ~KV_SN_VIEW_FIT_PENDING;
  }
  if ((a->flags & KV_SN_VIEW_FIT_CLIP) && KI_FAILED(s = fit_clipping(t, *a, kind))) return s;
  // The wanted projection comes from the view flags, and it is applied after the clipping, which
  // was computed for the projection found at the start.
  const KtNat32 wanted = (t->view_flags & KV_SN_VIEW_PARALLEL) ? KI_VIEW_PROJECTION_ORTHOGRAPHIC
                                                               : KI_VIEW_PROJECTION_PERSPECTIVE;
  if ((a->flags & KV_SN_VIEW_FIT_PROJECTION) && kind != wanted && KI_FAILED(s = KiViewSetProjection(t->in_use, wanted)))
    return s;
  // A second evaluation takes in the changes made above before the counter is read; comparing
  // without it could miss them.
  if (KI_FAILED(s = KiViewEvaluate(t->in_use))) return s;
  t->change_count = change_counter(t->in_use);
  if (t->change_count == before) return kUnchanged;
  kv_sn_entity_notify(1, KI_NOTIFY_SESMAN_ARG_CHANGED, e, 0, 0);
  return KI_STATUS_OK;
}

KtStatus sn_view_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  if (!data) return KV_SN_NOT_SERVED;
  const KtNat32 type = action & kTypeBits;
  if (type == kOwn && (action & ~KI_ENTITY_ID_MODIFIERS) == KI_VIEW_CONFIG_ACTION_FIT) {
    // The owner bit marks a caller without the right to write, and a fit writes. The test stands
    // before the argument is read, so nothing is consumed or journaled.
    if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // the caller may not write
    return fit(e, of(data), action, va_arg(args, const KtViewFitArgs *));
  }
  // Everything else goes to the shared shader action with the argument list still untouched;
  // reading from args before this point would shift what that function sees.
  return kv_sn_shader_entity_action(e, of(data)->descriptor, action, args);
}

KtStatus sn_view_debug(void *data, KtNat32 flags) noexcept {
  if (data) kv_sn_shader_desc_debug(of(data)->descriptor, flags);
  return KI_STATUS_OK;
}

// ---- legacy object streams ----

// A view travels as its interface shader; one without (or no view) as a null shader.
KtStatus encode_interface(KtView view, _KtStream *stream) noexcept {
  KtShader shader = view ? KiViewGetInterface(view) : nullptr;
  return KiDataObjectWrite(kShaderObject, &shader, stream);
}

// A view of a decoded interface shader; a null shader gives a plain view
// when always is set, else none.
KtStatus decode_view(_KtStream *stream, bool always, KtView *out) noexcept {
  *out = nullptr;
  KtShader shader = nullptr;
  const KtStatus s = kv_sn_shader_decode(&shader, stream);
  // A null shader is a valid answer where always is not set: *out stays null and the status is a
  // success, which is how a missing stored copy comes back.
  if (KI_FAILED(s) || (!shader && !always)) return s;
  KtView view = KiViewCreate();
  if (!view) {
    // No view has taken the shader yet, so it has to be destroyed here.
    if (shader) KiShaderDestroy(shader);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus set = shader ? KiViewSetInterface(view, shader) : KtStatus(KI_STATUS_OK);  // the view owns it
  if (KI_FAILED(set)) {
    KiViewDestroy(view);
    return set;
  }
  *out = view;
  return s;
}

// Writes the setting word, the owned view if there is one, and the stored view, in the order
// sn_view_restore reads them. The view flags and the near distance are not part of this stream.
KtStatus sn_view_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtViewConfigData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_encode_revision() < kOldest) return KI_STATUS_BAD_ARGUMENT;
  // An owned view is written as -1, which no selector can be; selectors go out as they are, from 0
  // up to the stored one.
  KtInt32 word = t->setting.owned ? kOwnedInStream : KtInt32(t->setting.selector);
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  if (t->setting.owned) s |= encode_interface(t->setting.owned, stream);
  // Written even without a stored copy, as a null shader, so the reader finds this entry whatever
  // the setting was.
  return s | encode_interface(t->stored, stream);
}

KtStatus sn_view_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtInt32 word = 0;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  if (KI_FAILED(s)) return s;
  KvSnViewSetting setting{};
  // An owned view whose shader was null is rebuilt as a plain view, hence the true: a setting that
  // says owned must end up with a view.
  if (word == kOwnedInStream) {
    s |= decode_view(stream, true, &setting.owned);
    if (KI_FAILED(s)) return s;
    if (!setting.owned) return KI_STATUS_BAD_ARGUMENT;
  } else if (word < 0 || KtNat32(word) > KV_SN_VIEW_STORED) {
    return KI_STATUS_BAD_ARGUMENT;  // a view the stream cannot hold
  } else {
    setting.selector = KtNat32(word);
  }
  KtView stored = nullptr;
  s |= decode_view(stream, false, &stored);
  // The record does not exist yet, so the owned view decoded above has no other owner and must be
  // released here.
  if (KI_FAILED(s)) {
    if (setting.owned) KiViewDestroy(setting.owned);
    return s;
  }
  // Selector 0 equals the setting of a zeroed record, so nothing is resolved and stored is still
  // null. That is what allows the decoded copy to be put in below without losing another one.
  KtViewConfigData *t = sn_view_create({0, nullptr}, nullptr);
  if (!t) {
    if (setting.owned) KiViewDestroy(setting.owned);
    if (stored) KiViewDestroy(stored);
    return KI_STATUS_NO_MEMORY;
  }
  t->stored = stored;  // before the setting, so a setting of 24 finds it
  s |= sn_view_set_view(t, setting);
  if (KI_FAILED(s)) {
    // By now the record owns both decoded views, since the setting is stored before its first step
    // that can fail; destroying the record releases them.
    sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

// ---- tagged archives ----

KtStatus sn_view_kva_pre_read(KcTagStackElement *element) noexcept {
  // Made before the children are read, so the handler of unknown sub-elements has a record to keep
  // them in. As in the restore, selector 0 resolves no view yet.
  KtViewConfigData *t = sn_view_create({0, nullptr}, nullptr);
  if (!t) return KI_STATUS_NO_MEMORY;
  return KvKVAReadStackSetData(element, t);
}

KtStatus sn_view_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtViewConfigData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->view_flags);
  const KtData near_distance = kv_cell_float(t->near_distance);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  s |= KvKVAAttributeAdd(attributes, kNearAttribute, &near_distance, 0);
  // The selector attribute is left out for an owned view. Its absence tells the reader to look for
  // a view child of the owned group instead.
  if (!t->setting.owned) {
    const KtData setting = kv_cell_nat32(t->setting.selector);
    s |= KvKVAAttributeAdd(attributes, kSettingAttribute, &setting, 0);
  }
  // The attributes are collected before this call because they are written with the start of the
  // element; the views follow as its children.
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_VIEW_ENTITY, attributes);
  if (t->setting.owned) s |= KvKVAInterpreterWrite(kViewWord, writer, kOwnedGroup, 0, t->setting.owned);
  if (t->stored) s |= KvKVAInterpreterWrite(kViewWord, writer, kStoredGroup, 0, t->stored);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_view_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  auto *t = static_cast<KtViewConfigData *>(KvKVAReadStackGetData(element));
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // The stack element lets go of the record first, so from here this function alone releases it on
  // each failing path and it is not reached through the stack as well.
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  KvSnViewSetting setting{};
  bool has_setting = false;
  // Read before the setting is applied, so a fit-on-set flag from the archive takes effect when
  // sn_view_set_view changes the setting.
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1)) t->view_flags = flags->value.n32;
  if (const KtData *near_distance = KvKVAReadStackGetAttribute(element, kNearAttribute, 1))
    t->near_distance = near_distance->value.f32;
  if (const KtData *selector = KvKVAReadStackGetAttribute(element, kSettingAttribute, 1)) {
    // The highest valid value is the stored selector, so 25 is refused. No child has been taken
    // yet, and destroying the record is enough.
    if (selector->value.n32 > KV_SN_VIEW_STORED) {
      sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
      return KI_STATUS_BAD_ARGUMENT;  // no selector: damage
    }
    setting.selector = selector->value.n32;
    has_setting = true;
  }
  // Sorts the view children by the low byte of their group: 1 fills the stored copy, 0 the owned
  // setting. The first of a group wins, and a selector attribute found above shuts out an owned
  // view.
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    const KtNat32 group = child->group & 0xFF;
    if (child->tag != KI_TAG_VIEW || group > kStoredGroup) return;
    auto view = static_cast<KtView>(child->object);
    if (group == kStoredGroup && !t->stored) {
      t->stored = view;
    } else if (group == kOwnedGroup && !has_setting) {
      setting.owned = view;
      has_setting = true;
    } else {
      return;
    }
    // Reached only for a child whose view was adopted, which then leaves the archive's hands.
    // Skipped children are not taken and stay with the archive.
    kv_kva_take(child);
  });
  // Neither a selector nor an owned view was found. A stored copy alone is not a setting; if one
  // was adopted, it goes with the record.
  if (!has_setting) {
    sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_FAIL;
  }
  // Applied last, when the stored copy is in place, so a stored setting finds it instead of
  // copying the default view.
  const KtStatus applied = sn_view_set_view(t, setting);
  if (KI_FAILED(applied)) {
    sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return applied;
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return applied | returned;
}

// Names and types of the attributes that sn_view_kva_write adds. No defaults are given, so each
// default is zero.
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kFlagsAttribute, .name = "view_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = kSettingAttribute, .name = "view_type", .data_type = KI_TYPE_NAT32},
    {.id = kNearAttribute, .name = "view_near", .data_type = KI_TYPE_FLOAT},
};

}  // namespace

// Connects the callbacks, the archive element and the variable table to the class. Callbacks not
// named here, such as merge and purge, stay null and leave the core's default in place.
const TypeModuleSpec kv_sn_view_config_type{
    .class_name = "view-config",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_VIEW_ENTITY, .name = "ViewEntity", .version = 0x07040000u,
                .read_push = sn_view_kva_pre_read, .read = sn_view_kva_read, .write = sn_view_kva_write,
                .destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_VIEW_ENTITY, sn_view_destroy>,
                .unknown = kv_sn_type_kva_unknown<KtViewConfigData>},
    .free_list = KI_FREE_LIST_SESMAN_VIEW_CONFIGS,
    .data_size = sizeof(KtViewConfigData),
    .callbacks = {.destroy = sn_view_destroy,
                  .copy = sn_view_copy,
                  .set_var = sn_view_set_var,
                  .get_var = sn_view_get_var,
                  .update = sn_view_update,
                  .action = sn_view_action,
                  .save = sn_view_save,
                  .restore = sn_view_restore,
                  .debug = sn_view_debug},
    .attributes = kAttributes,
    .variables = KvVariableKeys<kVariables>::list};

// A setting that is a view stays the caller's when no entity can be made.
KtEntity kv_sn_view_create(const char *name, KtView view) noexcept {
  KtEntityClassRecord *c = view_class();
  KvSnViewSetting setting{};
  // The argument may be a selector in pointer form as well as a view, so a null view asks for
  // selector 0.
  if (!c || !setting_from_pointer(view, &setting)) return nullptr;
  KtViewConfigData *t = sn_view_create(setting, nullptr);
  if (!t) return nullptr;
  // The entity is made directly, not through kv_sn_type_entity_create, because that function would
  // release the record on failure together with the caller's view.
  KtEntity e = kv_sn_entity_create(name, c, t);
  if (e) return e;
  // Clearing the setting takes the caller's view out of the record, so the destroy callback below
  // finds no owned view to release.
  t->setting = {};
  t->in_use = nullptr;
  t->internal_flags &= ~KV_SN_VIEW_PRIVATE;
  sn_view_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return nullptr;
}
