/*
** The scene snapshots of an IIR object and whether its cache can be used:
** the cache render keeps a snapshot of the scene (a model state); a later
** check compares a fresh one with it. A changed primitive list (a
** primitive moved by its transform counts), or a changed geometry-grouping
** or contract-geometry control, forbids
** regeneration with diagnostic 1174 naming the reason; so does any change
** of the view beyond the two ignored bits. Between renders, on the
** thread that executes the module.
*/
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry_ids.h"
#include "ki/incremental_ids.h"
#include "ki/ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_model_state.h"
#include "ki/view.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kDiagnosticCacheUnusable = 1174;
// Status for a scene that differs from the cached one. kUnusable adds KI_STATUS_INFO and is given
// where no diagnostic 1174 is issued, such as for a missing snapshot or a changed view.
constexpr KtStatus kChanged = KI_STATUS_WARNING | KI_STATUS_FAIL;
constexpr KtStatus kUnusable = KI_STATUS_WARNING | KI_STATUS_INFO | KI_STATUS_FAIL;
// KiViewCompare is asked for every bit of kAllView, but a difference makes the cache unusable only
// if it falls in this mask.
constexpr KtNat32 kCountedView = KI_INCREMENTAL_VIEW_COMPARED;
constexpr KtNat32 kAllView = KI_INCREMENTAL_VIEW_ALL;
// Bits of regenerate_flags: this one leaves out the comparison of geometry and controls, the next
// adds one of the light groups. They are tested separately, so both can apply to one check.
constexpr KtNat32 kSkipGeometryCheck = 0x1u;
constexpr KtNat32 kMaterialEditing = 0x2u;

// The engine controls that belong to the lighting.
constexpr KtNat32 ir_lighting_controls[] = {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 0};

KtModelState state(void *p) noexcept { return static_cast<KtModelState>(p); }

// Runs on a new model state before KiModelStateStore. The id list ends at 0, and a missing control
// class gives the same status as an instance that could not be created.
KtStatus ir_add_lighting_controls_to_model_state(KtModelState s) noexcept {
  KtModelStateClassInstance controls = KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_CONTROL);
  for (const KtNat32 *id = ir_lighting_controls; *id; ++id) {
    KtModelStateObject o = controls ? KiModelStateObjectCreateInstance(controls, *id) : nullptr;
    if (!o) return KI_STATUS_FATAL_NO_MEMORY;
    if (const KtStatus st = KiModelStateClassAddObject(controls, o)) {
      // The instance still belongs to this function when the add fails, so it is destroyed before
      // the status goes back.
      KiModelStateObjectDestroyInstance(o);
      return st;
    }
  }
  return KI_STATUS_OK;
}

// A snapshot of the whole scene, or null with the status.
KtModelState snapshot(KtStatus *status) noexcept {
  KtModelState s = KiModelStateCreate();
  if (!s) return *status = KI_STATUS_NO_MEMORY, nullptr;
  *status = ir_add_lighting_controls_to_model_state(s);
  if (!*status) *status = KiModelStateStore(s, KI_MODEL_STATE_STORE_ALL, nullptr);
  // A nonzero status that is not a failure still yields the snapshot, so callers test the pointer
  // as well as the status. The caller owns the result and has to destroy it.
  if (KI_FAILED(*status)) {
    KiModelStateDestroy(s);
    return nullptr;
  }
  return s;
}

void diagnose(KtStatus status, const char *reason) noexcept {
  KiDiagnosticBegin(status, kDiagnosticCacheUnusable, KI_MODULE_INCREMENTAL);
  KiDiagnosticString(reason);
  KiDiagnosticEnd();
}

// Writes status only when the read fails, so an error met earlier survives a good read, while a
// later error replaces it. Callers must look at status before they use the value.
KtNat32 control_word(KtNat32 id, KtStatus *status) noexcept {
  KtData d{};
  const KtStatus s = KiControlGet(id, &d);
  if (s) *status = s;
  return d.value.n32;
}

// Whether a primitive of the (unchanged) list moved by its transform: its
// cached points and what it hides are stale, which no re-shading mends.
bool moved(KtModelState cached, KtModelState current, KtStatus *failure) noexcept {
  // Walks the objects of the cached snapshot and compares each by its id, which relies on the
  // structure compare having found the two lists equal.
  KtModelStateClassInstance geometry = KiModelStateGetClass(cached, KI_MODEL_STATE_CLASS_GEOMETRY);
  KtModelStateObject first = geometry ? KiModelStateClassGetFirstObject(geometry) : nullptr;
  for (KtModelStateObject o = first; o;) {
    KtData request = kv_cell_word(KI_TYPE_ENUM, KI_MODEL_STATE_REQUEST_GEOMETRY_MASK), result{};
    const KtStatus s = KiModelStateCompare(cached, current, KI_MODEL_STATE_CLASS_GEOMETRY, KiModelStateObjectGetId(o),
                                           &request, &result);
    // A failed compare answers false and leaves its reason in failure, so the caller reports
    // "Unknown" and not a moved primitive.
    if (s) return *failure = s, false;
    if (result.value.n32 & KI_MODEL_STATE_GEOMETRY_TRANSFORM) return true;
    o = KiModelStateClassGetNextObject(geometry, o);
    if (o == first) break;  // the walk wraps round
  }
  return false;
}

KtStatus ir_check_basic_pre_conditions(const KtIIRObject *o, KtModelState cached, KtModelState current) noexcept {
  KtData request = kv_cell_word(KI_TYPE_ENUM, KI_MODEL_STATE_REQUEST_STRUCTURE), result{};
  KtStatus failure = KiModelStateCompare(cached, current, KI_MODEL_STATE_CLASS_GEOMETRY, 0, &request, &result);
  // moved() makes a compare per primitive, so it runs only when the structure compare succeeded
  // and answered KI_MODEL_STATE_SAME.
  const bool primitives =
      !failure && (result.value.n32 != KI_MODEL_STATE_SAME || moved(cached, current, &failure)) && !failure;
  KtNat32 changed = 0;
  // The live controls are held against the values in the object. The bits serve to choose the text
  // below: with both changed, 0x4 | 0x2 = 0x6, the test for 2 comes first and the grouping control
  // is named.
  if (control_word(KI_CONTROL_CONTRACT_GEOMETRY, &failure) != o->contract_geometry) changed |= 0x4u;
  if (control_word(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, &failure) != o->geometry_groups) changed |= 0x2u;
  if (!primitives && !changed && !failure) return KI_STATUS_OK;
  // A failed enquiry goes before a found change: its own status is returned, while the diagnostic
  // is still issued with kChanged.
  const KtStatus status = failure ? failure : kChanged;
  diagnose(KI_STATUS_WARNING | kChanged,
           failure       ? "Unknown"
           : primitives  ? "Primitive list"
           : changed & 2 ? "KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE"
                         : "KI_CONTROL_CONTRACT_GEOMETRY");
  return status;
}

}  // namespace

void *kv_ir_sman_snapshot(KtStatus *status) noexcept { return snapshot(status); }
KtStatus kv_ir_sman_check_basic(const KtIIRObject *o, void *cached, void *current) noexcept {
  return ir_check_basic_pre_conditions(o, state(cached), state(current));
}

KtStatus kv_ir_sman_destroy_model_state(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // With material editing, kv_ir_sman_image_begin lets current_state point to the cached snapshot;
  // this comparison keeps it from being destroyed twice.
  if (o->current_state && o->current_state != o->cached_state) status |= KiModelStateDestroy(state(o->current_state));
  if (o->cached_state) status |= KiModelStateDestroy(state(o->cached_state));
  o->cached_state = o->current_state = nullptr;
  return status;
}

KtStatus kv_ir_sman_cache_snapshot(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  // The old snapshots go before the new one is taken, so a failure leaves cached_state null and
  // the object has no scene to compare with until another cache snapshot succeeds.
  kv_ir_sman_destroy_model_state(o);
  KtStatus status = KI_STATUS_OK;
  o->cached_state = snapshot(&status);
  return status;
}

// The view class keeps one object, its copy of the view; the others answer their enquiry.
KtStatus kv_ir_sman_query_cached_state(KtIIRObject *o, KtNat32 class_id, KtData *out) noexcept {
  if (!o || !o->cached_state || !out) return KI_STATUS_UNKNOWN_ID;
  if (class_id != KI_MODEL_STATE_CLASS_VIEW) return KiModelStateEnquire(state(o->cached_state), class_id, 0, nullptr, out);
  KtModelStateClassInstance views = KiModelStateGetClass(state(o->cached_state), class_id);
  KtModelStateObject view = views ? KiModelStateClassGetFirstObject(views) : nullptr;
  void *item = nullptr;
  // out gets the item pointer itself and not a copy, so it must not be used once the cached
  // snapshot is destroyed.
  if (!view || KiModelStateObjectGetItem(view, &item) || !item) return KI_STATUS_UNKNOWN_ID;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, item);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvIIRCheckBasicPreConditions(KtIIRObject *object) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KtIIRObject *o = object ? object : KiIIRObjectGet();
  if (!o || !kv_ir_object_live(o)) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  KtModelState fresh = nullptr;
  if (!(v->regenerate_flags & kSkipGeometryCheck)) {
    KtStatus made = KI_STATUS_OK;
    fresh = o->cached_state ? snapshot(&made) : nullptr;
    // Reached without a cached snapshot or when no new one could be made. fresh is null here, so
    // there is nothing to release.
    if (!fresh) return kUnusable;
    status = ir_check_basic_pre_conditions(o, state(o->cached_state), fresh);
  }
  // The view is compared even when the geometry check is left out. Without a cached snapshot the
  // query then answers KI_STATUS_UNKNOWN_ID, and the remaining steps are passed over.
  if (!status) {
    KtData cached_view{};
    status = kv_ir_sman_query_cached_state(o, KI_MODEL_STATE_CLASS_VIEW, &cached_view);
    KtView now = KiViewGet();
    if (!status) status = KiViewEvaluate(now);
    KtNat32 difference = 0;
    if (!status) status = KiViewCompare(static_cast<KtView>(cached_view.value.ptr), now, kAllView, &difference);
    if (!status && (difference & kCountedView)) status = kUnusable;
  }
  if (!status && (v->regenerate_flags & kMaterialEditing)) {
    // fresh is null here only if the geometry check was left out. A selective store is enough
    // then, since just the light groups are compared; otherwise the full snapshot from above is
    // reused.
    if (!fresh) {
      KtStatus made = KI_STATUS_OK;
      fresh = KiModelStateCreate();
      if (!fresh) return kUnusable;
      KtData groups = kv_cell_word(KI_TYPE_BITFIELD, 0x80u);
      made = KiModelStateStore(fresh, KI_MODEL_STATE_STORE_SELECTED, &groups);
      if (made) status = kUnusable;
    }
    KtData request = kv_cell_word(KI_TYPE_ENUM, KI_MODEL_STATE_REQUEST_STRUCTURE), result{};
    // A compare that fails counts as a change, since the light groups cannot be shown to be the
    // same.
    if (!status && (KiModelStateCompare(state(o->cached_state), fresh, KI_MODEL_STATE_CLASS_LIGHT_GROUP, 0, &request,
                                        &result) ||
                    result.value.n32 != KI_MODEL_STATE_SAME))
      status = kUnusable;
  }
  // This snapshot serves the check alone and is never handed to the object; a regeneration takes
  // its own in kv_ir_sman_image_begin.
  if (fresh) KiModelStateDestroy(fresh);
  return status;
}
