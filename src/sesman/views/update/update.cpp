/*
** The session-view update: the begin step that installs a view's world
** as the engine's current state and readies its driver and device, the
** render phases between, and the end step that records the view's stamps
** and puts every piece of engine state back (also when a begin step
** fails, which ends itself with a message naming the failing step).
**
** One update at a time on a thread: a begin step on a thread already
** inside one is refused, since the update's record and what it saved
** belong to the outer update. Runs on the updating thread only; the
** phases reach the interrupt test through it.
*/
#include <cstring>
#include <new>

#include "ki/driver_ids.h"
#include "ki/entity_variables.h"
#include "ki/sesman_entity_table.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/standard_renderer_ids.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/view_config/view_config.h"
#include "sesman/core/public_api.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kProgressMessage = 620;
constexpr KtNat32 kNoBracket = 0x20000000u, kSetUpOnly = 0x40000000u;
constexpr KtNat32 kKinds = KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_ACTIVE | KI_SESSION_VIEW_UPDATE_AUTO;
constexpr KtNat32 kFinalKinds = KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_AUTO;

// Busy bits.
constexpr KtNat32 kBusyUpdating = 0x1u, kBusyBracket = 0x40000u;
// view_int_flags bits of the update road.
constexpr KtNat32 kSubImage = 0x10u, kRenderStarted = 0x1000u, kTempImage = 0x4000u;
constexpr KtNat32 kViewChanged = 0x20000u, kPostOnlyRun = 0x100000u;
// Method capabilities.
constexpr KtNat32 kRealTime = 212, kVectorOutput = 216, kPanorama = 219;
// Driver capabilities.
constexpr KtNat32 kFloatScans = 0x400u, kSettableSize = 0x1000u, kSettableOffsets = 0x2000u, kVectorDirect = 0x810u;
// The session manager's image driver, and its control of a given device.
constexpr uintptr_t kImageDriverSlot = 9;
constexpr KtNat32 kGivenDeviceControl = KI_DRIVER_SLOT_CONTROL_GET;
// The view configuration's fit flags.
constexpr KtNat32 kConfigHasGeometry = 0x20000u, kConfigFit = 0x30000u, kConfigNoAutoClipping = 0x40000u,
                  kConfigNoOrthoClipping = 0x80000u, kConfigParamsSet = 0x100000u;
constexpr KtNat32 kParamsSet = 0x3u, kChangedWorld = 0xE0000u, kGeometryOrScenery = 0xC0000u,
                  kAnythingChanged = 0xF0000u;
constexpr KtNat32 kSessionGeometry = 0x8000u;  // view_int_flags: the geometry is the session's
constexpr KtNat32 kPostOnlyRequest = 0x80u;    // update flags: re-run post-processing only
// Notifications.
constexpr KtNat32 kViewChangedNote = 505, kRenderStartNote = 506, kRenderEndNote = 507;

KtBoolean has_capability(KtRenderMethod *m, KtNat32 capability) noexcept {
  return m && kv_sn_render_method_has_capability(m, capability) ? 1 : 0;
}

KtStatus set_nat(KtDriver driver, KtNat32 control, KtNat32 value) noexcept {
  KtData cell = kv_cell_nat32(value);
  return KiDriverSetControl(driver, control, &cell);
}

// The device on demand, then handed to the driver through control; 2 when none can be made.
KtStatus sn_session_view_init_device(KtSessionViewData *v, KtNat32 control) noexcept {
  KtDriver driver = KiDriverGet();
  if (!v->device) {
    v->device = kv_sn_session_create_device(v->session, v->entity, driver, v->dev_width ? v->dev_width : v->width,
                                            v->dev_height ? v->dev_height : v->height);
    if (!v->device) return KI_STATUS_FAIL;
    v->view_int_flags |= KI_SESSION_VIEW_INT_OWN_DEVICE;
  }
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->device);
  return KiDriverSetControl(driver, control, &cell);
}

}  // namespace

// The restoring step shared by the end step and every failed begin step.
KtStatus sn_session_view_end_update(KvSnViewUpdate *u, const char *message) noexcept {
  KtSessionViewData *v = u->view;
  if (message) sn_sview_output(u->session, "Session view update failed: \"%s\"\n", message);
  if (KtSessionViewModuleData *m = kv_sn_sview_data()) m->flags &= ~KV_SN_SVIEW_PROGRESSIVE_TRAVERSAL;
  if (v->busy & kBusyBracket) {
    kv_sn_progress_end(u->session, KI_PROGRESS_SESMAN_RENDER);
    v->busy &= ~kBusyBracket;
  }
  v->traversable_slot = nullptr;
  const bool pop = u->file_pushed;
  const KtStatus status = u->restore();
  delete u;
  if (pop) kv_sn_kero_file_pop();
  if (v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND)
    kv_sn_session_view_set_device(v, reinterpret_cast<void *>(uintptr_t{1}));
  v->busy &= ~kBusyUpdating;
  return status;
}

namespace {

KtStatus fail(KvSnViewUpdate *u, const char *message, KtStatus status) noexcept {
  sn_session_view_end_update(u, message);
  return status;
}

KtStatus view_stamp(KtSessionViewData *v, KtNat32 *stamp) noexcept {
  KtData cell{};
  const KtStatus s = KiViewGetParameter(v->current_view, 22, &cell);
  if (s != KI_STATUS_OK || !cell.value.ptr) return KI_FAILED(s) ? s : kBad;
  *stamp = *static_cast<const KtNat32 *>(cell.value.ptr);
  return KI_STATUS_OK;
}

// The destination image of renders through the session manager's image
// driver: a vector render's temporary image, else the image the view was
// given as its device (the caller's: sized here, never destroyed).
KtStatus ready_image(KtSessionViewData *v, KtDriver driver) noexcept {
  KtImage *image = v->backing_image;
  const bool given = !image && v->device && KvImageIsKnown(static_cast<const KtImage *>(v->device));
  if (given) image = static_cast<KtImage *>(v->device);
  if (!image) return kBad;
  image->Width = v->effective_width;
  image->Height = v->effective_height;
  image->XOffset = v->effective_x_offset;
  image->YOffset = v->effective_y_offset;
  if (KI_FAILED(KiImageAllocateData(image))) {
    if (given) return KI_STATUS_NO_MEMORY;
    KiImageDestroy(image);
    v->backing_image = nullptr;
    v->view_int_flags &= ~kTempImage;
    return KI_STATUS_NO_MEMORY;
  }
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  return KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &cell);
}

// Steps 9 to 12: the driver, the device and the driver's settings.
KtStatus ready_driver(KtSessionViewData *v) noexcept {
  v->view_int_flags &= ~kTempImage;
  KtDriver driver = v->image_driver;
  KtDriver image_driver = static_cast<KtDriver>(kv_sn_driver_lookup(kImageDriverSlot));
  if (!has_capability(v->update_method, kPanorama)) {
    const KtNat32 kinds = v->view_int_flags & KI_SESSION_VIEW_INT_DRIVER_KINDS;
    if (has_capability(v->update_method, kVectorOutput) && (kinds & KI_SESSION_VIEW_INT_FILE_DRIVER) &&
        !sn_sview_driver_has(driver, kVectorDirect)) {
      if (v->backing_image) KiImageDestroy(v->backing_image);
      v->backing_image = KiImageCreate();
      if (!v->backing_image) return KI_STATUS_NO_MEMORY;
      v->view_int_flags |= kTempImage;
      driver = image_driver;
    }
    if (!driver || KI_FAILED(KiDriverSet(driver))) return kBad;
    if (driver != image_driver) {
      KtStatus s = KI_STATUS_OK;
      if (kinds & KI_SESSION_VIEW_INT_DEVICE_DRIVER) s = sn_session_view_init_device(v, KI_CONTROL_DRIVER_WINDOW);
      else if (kinds & KI_SESSION_VIEW_INT_FILE_DRIVER) s = sn_session_view_init_device(v, KI_CONTROL_DRIVER_FILE);
      else if (kinds & KI_SESSION_VIEW_INT_EXTRA_DRIVER) s = sn_session_view_init_device(v, kGivenDeviceControl);
      if (KI_FAILED(s)) return s;
      if ((kinds & KI_SESSION_VIEW_INT_DEVICE_DRIVER) && (v->effective_x_offset || v->effective_y_offset) &&
          (v->dev_width || v->dev_height) && !has_capability(v->update_method, kRealTime))
        sn_sview_fill(v);
    }
    if (const KtStatus s = sn_session_view_init_opengl(v, has_capability(v->update_method, kRealTime)); KI_FAILED(s))
      return s;
  }
  driver = KiDriverGet();
  if (driver && driver == image_driver) {
    const KtStatus s = ready_image(v, driver);
    if (KI_FAILED(s)) return s;
  }
  if (sn_sview_driver_has(driver, kSettableSize)) {
    set_nat(driver, KI_CONTROL_DRIVER_WIDTH, v->effective_width);
    set_nat(driver, KI_CONTROL_DRIVER_HEIGHT, v->effective_height);
  }
  if (sn_sview_driver_has(driver, kSettableOffsets)) {
    set_nat(driver, KI_CONTROL_DRIVER_XOFFSET, KtNat32(v->effective_x_offset));
    set_nat(driver, KI_CONTROL_DRIVER_YOFFSET, KtNat32(v->effective_y_offset));
  }
  if (sn_sview_driver_has(driver, kFloatScans)) {
    KtData cell{};
    KtBoolean on = 1;
    if (KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell) == KI_STATUS_OK) {
      if (cell.value.n32 == KI_SCAN_LINE_PIXEL_RGB_NAT8) {
        cell = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_FLOAT);
        KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell);
        on = 0;
      } else {
        on = cell.value.n32 == KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED ||
             cell.value.n32 == KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED;
      }
    }
    KtData sw = kv_cell_boolean(on);
    KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &sw);
  }
  return KI_STATUS_OK;
}

// Step 5: the view configuration told what the update found (fit, clipping, parameters set).
void configure_view(KtSessionViewData *v) noexcept {
  KtEntity config = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG);
  if (!config) return;
  KtNat32 flags = v->prim_lists.slot0 ? kConfigHasGeometry : 0;
  if (v->view_int_flags & KI_SESSION_VIEW_INT_FIT_PENDING) {
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_FIT_PENDING;
    flags = kConfigFit;
  }
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING) flags |= kConfigNoAutoClipping;
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_ORTHO_CLIPPING) flags |= kConfigNoOrthoClipping;
  if (v->view_int_flags & kParamsSet) {
    v->view_int_flags &= ~kParamsSet;
    flags |= kConfigParamsSet;
  }
  // The configuration fits to bounds when it asks for them; the model bounds are the view's.
  KtViewFitArgs fit{flags, {}};
  static_assert(sizeof fit.bounds == sizeof v->bounds, "model bounds in KtBounds order");
  std::memcpy(&fit.bounds, v->bounds, sizeof v->bounds);
  if (flags) kv_sn_entity_action_call(config, KI_VIEW_CONFIG_ACTION_FIT, &fit);
}

}  // namespace

KtStatus kv_sn_session_view_begin_update(KtSessionViewData *v, KtNat32 flags) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !m || (!v->session && !(v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION))) return kBad;
  if (kv_sn_view_update_current()) {
    // The open update's record and saved state are not ours to overwrite.
    sn_sview_output(v->session, "Session view update failed: \"%s\"\n", "Update running");
    return kBad;
  }
  m->flags &= ~KV_SN_SVIEW_PROGRESSIVE_TRAVERSAL;
  auto *u = new (std::nothrow) KvSnViewUpdate(v, flags);
  if (!u) return KI_STATUS_NO_MEMORY;
  v->busy |= kBusyUpdating;
  // A pop without its push would take another caller's file context.
  if (const KtStatus s = kv_sn_kero_file_push(1); KI_FAILED(s)) return fail(u, "Begin error", s);
  u->file_pushed = 1;
  if (!(flags & (kNoBracket | kSetUpOnly))) {
    v->busy |= kBusyBracket;
    const KtStatus s = kv_sn_progress_begin(v->session, KI_PROGRESS_SESMAN_RENDER, 0, kProgressMessage);
    if (KI_FAILED(s)) return fail(u, "Begin error", s);
  }
  v->traversable_slot = &v->traversable;
  if (!v->update_method && v->current_method.shader) v->update_method = &v->current_method;
  if (!(flags & kSetUpOnly)) {
    if (!v->update_method) return fail(u, "No update method", kBad);
    const KtStatus s = sn_sview_check_interrupt();
    if (s) return fail(u, "Interrupted", s);
  }
  KtStatus s = sn_sview_initialise_view(v);
  if (KI_FAILED(s)) return fail(u, "Init view error", s);
  s = ready_driver(v);
  if (KI_FAILED(s)) return fail(u, "Init driver error", s);
  bool scene_failed = false;
  s = sn_session_view_update_lists(u, &scene_failed);
  if (s) return fail(u, scene_failed ? "Update scene error" : "Update geometry error", s);
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_end_update(KtSessionViewData *v) noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (!v || !u || u->view != v) return kBad;
  if (v->view_int_flags & kViewChanged) sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kViewChangedNote, nullptr, v->entity);
  if (v->current_view) {
    KiViewEvaluate(v->current_view);
    KtNat32 stamp = 0;
    if (view_stamp(v, &stamp) == KI_STATUS_OK) {
      v->view_stamps[0] = stamp;
      if (v->update_kind & kFinalKinds) v->view_stamps[1] = stamp;
    }
  }
  return sn_session_view_end_update(u, nullptr);
}

KtStatus sn_session_view_run_update(KtSessionViewData *v, KtNat32 flags) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !m) return kBad;
  if (sn_sview_is_set_up(v)) return kv_sn_session_view_update_state(v);
  flags &= ~kSetUpOnly;  // a whole update renders: set up only is for a begin step alone
  v->update_kind = (flags & kKinds) ? flags & kKinds : v->previous_update_kind;
  KtStatus result = kv_sn_session_view_begin_update(v, flags);
  if (result) return result;
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (v->view_int_flags & kSubImage) {
    KiViewSetSubImage(v->current_view, v->sub_image);
    sn_sview_output(v->session, "Using sub-image\n");
  }
  configure_view(v);
  // Post-processing alone on the stored buffer, when asked with the post-only mode on.
  v->view_int_flags &= ~kPostOnlyRun;
  if (flags & kPostOnlyRequest) {
    v->view_int_flags |= kPostOnlyRun;
    if (!kv_sn_execute_post_only(v)) v->view_int_flags &= ~kPostOnlyRun;
  }
  // Caches made of what changed go: the layer cache, and the traversables of changed geometry.
  if (v->view_int_flags & kChangedWorld) kv_sn_session_view_release_iir(v);
  if (v->view_int_flags & kGeometryOrScenery) {
    sn_sview_release_traversable(v, &v->radiosity.traversable, &v->radiosity.traversable_pending);
    const KtSessionViewModuleData *owner = kv_sn_sview_data();
    if (!((v->view_int_flags & kSessionGeometry) && owner && owner->traversable_owner == v))
      sn_sview_release_traversable(v, &v->traversable, &v->traversable_pending);
  }
  // A stored picture of another world is not post-processed again.
  if (v->view_int_flags & kAnythingChanged) kv_sn_execute_release_post_buffer(static_cast<KtRenderPhaseList *>(v->execution));
  const bool real_time = has_capability(v->update_method, kRealTime);
  if (!real_time) {
    v->view_int_flags |= kRenderStarted;
    sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kRenderStartNote, nullptr, v->entity, v->image_driver, v->device,
                    v->update_method->execute, v->update_method->shader);
    sn_sview_interrupt_hook_install(u);
  }
  result = m->execute ? m->execute(v) : KI_STATUS_OK;
  if (!real_time) sn_sview_interrupt_hook_remove(u);
  if (v->backing_image && (v->view_int_flags & kTempImage)) {
    result |= KiDriverCopyImage(v->image_driver, v->backing_image);
    sn_session_view_opengl_target_gone(v);
    KiImageDestroy(v->backing_image);
    v->backing_image = nullptr;
    v->view_int_flags &= ~kTempImage;
  }
  if (v->view_int_flags & kRenderStarted) {
    sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kRenderEndNote, nullptr, v->entity, v->image_driver, v->device, result);
    v->view_int_flags &= ~kRenderStarted;
  }
  KtRenderMethod *method = v->update_method;
  if (method != &v->current_method &&
      (method->execute != v->current_method.execute || kv_sn_render_method_changed(method, &v->current_method))) {
    kv_sn_render_method_terminate(&v->current_method, 0);
    kv_sn_render_method_copy(&v->current_method, method, 0);
    v->current_method_source = method;
  }
  if (v->backing_image && u->rows_tracked && v->progressive == 0) {
    KiImageDestroy(v->backing_image);
    v->backing_image = nullptr;
  }
  if (!(result & KI_DRIVER_INTERRUPTED)) v->progressive = 0;  // the row counter: a later update continues an interrupted one
  v->previous_update_kind = v->update_kind;
  return result | kv_sn_session_view_end_update(v);  // a state that could not be put back is a failure too
}

KvSnViewExecuteFunc kv_sn_session_view_bind_execute(KvSnViewExecuteFunc execute) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m) return nullptr;
  const KvSnViewExecuteFunc previous = m->execute;
  m->execute = execute;
  return previous;
}
