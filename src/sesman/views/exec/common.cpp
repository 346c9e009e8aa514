/*
** The renderers of the main-render phase and their common step. The
** common step captures the picture into the view's backing store when
** asked, tracks rows through the driver's scan-index operation (the
** row counter lets an interrupted queued render continue after its last
** row), installs the interrupt test, sets the clear control for the call
** and runs an execute id, the output renderer for the panorama driver, or
** the update method (its interface shader through the render style, or
** its execute id). The full render picks the execution flags from what
** changed.
**
** Runs on the updating thread; the saved operations live on its stack.
*/
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/queue/render_queue.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kOutputRenderer = 0x840001u;
constexpr KtNat32 kSubImageRender = 0x10u;           // view_int_flags: render the sub-image region
constexpr KtNat32 kWindowDevice = KI_SESSION_VIEW_INT_DEVICE_DRIVER;
constexpr KtNat32 kViewOrGeometryChanged = 0x60000u;
constexpr KtNat32 kVectorOutput = 216;
constexpr KtNat32 kMarkerView = 0x20000000u;          // view flag: draw the progress marker

// The view whose rows the installed hook tracks, and the operation it passes rows on to.
struct RowTrack {
  KtSessionViewData *view;
  KtFunc saved;
};
thread_local RowTrack *tl_rows = nullptr;

bool marker_wanted(const KtSessionViewData *v) noexcept {
  if (!(v->view_int_flags & kWindowDevice)) return false;
  if (v->view_flags & kMarkerView) return true;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SESMAN_INTERRUPT_FLAGS, &cell) != KI_STATUS_OK) return false;
  return cell.value.n32 & (v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION ? 0x4u : 0x2u);
}

KtStatus sn_sview_scan_index(KtNat32 row, const KtNat32 *data) noexcept {
  RowTrack *t = tl_rows;
  KtStatus status = KI_STATUS_OK;
  if (t && t->saved) status = reinterpret_cast<KvSnScanIndex>(t->saved)(row, data);
  if (!t || (status & KI_STATUS_FAIL)) return status;
  t->view->progressive = row;
  return status;
}

// Continues an interrupted render after the last row it delivered.
void continue_after_rows(KtSessionViewData *v) noexcept {
  if ((v->view_int_flags & KI_SESSION_VIEW_INT_CHANGED) || v->progressive == 0) return;
  KtNat32 region[4];  // x min, x max, y min, y max
  if (KiViewGetSubImage(v->current_view, region) != KI_STATUS_OK) return;
  if (region[2] < v->progressive) {
    region[2] = v->progressive + 1;
    KiViewSetSubImage(v->current_view, region);
  }
}

KtStatus run_method(KtSessionViewData *v, KtNat32 execute) noexcept {
  if (execute) return KiExecute(execute);
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (m && m->calls.epx && v->image_driver == m->calls.epx) return KiExecute(kOutputRenderer);
  KtRenderMethod *method = v->update_method;
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  return method->shader ? KiRenderStyleExecute(method->shader) : KiExecute(method->execute);
}

}  // namespace

KtStatus sn_sview_execute(KtSessionViewData *v, KtNat32 execute, KtNat32 flags) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (flags & KV_SN_EXEC_BACKING_STORE) {
    if (KtStatus s = kv_sn_sview_setup_backing_store(v, 1); KI_FAILED(s)) return s;
  } else if (flags & KV_SN_EXEC_RELEASE_STORE) {
    kv_sn_sview_setup_backing_store(v, 0);
  }
  const KtDriver driver = KiDriverGet();
  const bool track = ((flags & KV_SN_EXEC_TRACK_ROWS) && marker_wanted(v)) ||
                     ((flags & KV_SN_EXEC_CONTINUE) && kv_sn_render_queue_enabled());
  if ((flags & KV_SN_EXEC_CONTINUE) && kv_sn_render_queue_enabled()) continue_after_rows(v);
  RowTrack rows{v, nullptr};
  RowTrack *outer = tl_rows;
  const bool install = track && !outer && !sn_sview_preview_running();  // a preview pass holds the operation
  if (install) {
    rows.saved = KiDriverGetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX);
    tl_rows = &rows;
    KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX, reinterpret_cast<KtFunc>(&sn_sview_scan_index));
  }
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (u) sn_sview_interrupt_hook_install(u);
  KtData clear{};
  const bool clear_read = KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK;
  if (clear_read) {
    KtData on = kv_cell_boolean((flags & KV_SN_EXEC_CLEAR) && !(v->view_flags & KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN));
    KiControlSet(KI_CONTROL_DRIVER_CLEAR, &on);
  }
  const KtStatus status = run_method(v, execute);
  if (clear_read) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &clear);
  if (u) sn_sview_interrupt_hook_remove(u);
  if (install) {
    KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX, rows.saved);
    tl_rows = outer;
  }
  return status;
}

bool kv_sn_sview_rows_tracked() noexcept { return tl_rows != nullptr; }

KtStatus kv_sn_session_view_execute_only(KtNat32, KtSessionViewData *v) noexcept { return sn_sview_execute(v, 0, 0); }

KtStatus kv_sn_session_view_execute_render(KtNat32, KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  constexpr KtNat32 kSame = 26, kChanged = 27;  // continue, track rows, capture; and clear first
  KtNat32 flags = kSame;
  if (v->update_method && kv_sn_render_method_has_capability(v->update_method, kVectorOutput))
    flags = v->view_int_flags & kSubImageRender ? kSame : kChanged;
  else if (v->view_int_flags & kSubImageRender)
    flags = kSame;
  else
    sn_sview_render_previews(v, &flags);  // the flags of the full pass, previews or not
  sn_sview_set_memory_limit(v);
  void *const exhausted = KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED);
  const bool hooked =
      KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED, reinterpret_cast<void *>(&sn_sview_render_memory_exhausted)) ==
      KI_STATUS_OK;
  const KtStatus status = sn_sview_execute(v, 0, flags);
  if (hooked) KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED, exhausted);
  kv_sn_sview_backing_store_valid(v);
  return status;
}

KtStatus kv_sn_session_view_render_image(KtSessionViewData *v) noexcept {
  if (!v || !v->update_method) return KI_STATUS_BAD_ARGUMENT;
  constexpr KtNat32 kRealTime = 212;
  if (kv_sn_render_method_has_capability(v->update_method, KV_SN_METHOD_CAN_MOVIE))
    return kv_sn_session_view_execute_qtvr(0, v);
  if (kv_sn_render_method_has_capability(v->update_method, kRealTime)) return kv_sn_session_view_execute_real_time(0, v);
  if (kv_sn_render_method_has_capability(v->update_method, KV_SN_METHOD_ONLY_EXECUTES))
    return kv_sn_session_view_execute_only(0, v);
  constexpr KtNat32 kIncremental = 218;  // the method re-shades from the view's layer cache
  if (kv_sn_render_method_has_capability(v->update_method, kIncremental)) return kv_sn_session_view_execute_iir(0, v);
  return kv_sn_session_view_execute_render(0, v);
}
