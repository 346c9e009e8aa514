/*
** The progressive render (execute 0xAA0001): the preview render style at
** falling ratios, each small picture enlarged by pixel replication and
** shown on the display drivers, then the final style at full size on the
** drivers the render began with. The renderers' progress reports become
** one rising percentage over all passes, pass k weighing twice pass k-1.
** Runs on the caller's thread; the renderers the styles start farm their
** own workers. The progress filter may be called from those workers, so
** it takes the record's progress lock. The interfaces module's global
** status is cleared and render styles run through its call-backs; the
** status is read through the slot that module fills (interface_status.h).
*/
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/control.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/progressive_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/progressive/module/interface_status.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"

namespace {

// Fills the context record with the drivers, the view size and the call-backs found at the start,
// then runs the preview passes and, once the drivers are back, the final style. Statuses are
// OR-ed, so a step that fails stops later ones only where the status is tested; a stop can also
// sit in the interfaces module's global status, read beside the returned one. Each pass opens the
// progress filter by clearing progress_suppressed, and the renderer's end report closes it again
// and moves pass_index on. g_render links the filter to the record and bars a second render.
constexpr KtNat32 kPostProcessing = 68;  // the module whose "ffaa propagator" progress may pass
// Kind bits in the low byte of a progress id; the process number is in bits 8 to 15 and the module
// in the bits from 16 up.
constexpr KtNat32 kKindBegin = 0x2u, kKindValue = 0x4u, kKindEnd = 0x8u, kKindOther = 0x10u;

// Set before the filter is installed and cleared after the saved call-back is back, so the filter
// finds the record for as long as it is installed.
KtProgressiveContext *g_render = nullptr;  // the record of the render running, for its progress filter
KvLateSlot<KvPxStatusRead> g_interface_status;  // filled by the interfaces module

KtStatus global_status() noexcept {
  // Read once into a local, so the test and the call use the same pointer.
  const KvPxStatusRead read = g_interface_status.get();
  return read ? read() : KI_STATUS_OK;
}

// Passes a report to the call-back that was installed before the render; without one the report
// counts as accepted.
KtStatus forward(KtProgressiveContext &c, KtNat32 id, KtData *value) noexcept {
  return c.saved_progress_callback ? c.saved_progress_callback(id, value) : KI_STATUS_OK;
}

// Takes over from px_progress_callback when the counted passes have ended and final_progress_mode
// is 1. While open it forwards reports unscaled up to and including the next end report; while
// closed it drops everything until the begin report of the one process it looks for.
KtStatus px_progress_ffaa(KtNat32 id, KtData *value) noexcept {
  KtProgressiveContext *c = g_render;
  if (!c) return KI_STATUS_OK;
  if (!c->progress_suppressed) {
    if (id & kKindEnd) c->progress_suppressed = true;
    return forward(*c, id, value);
  }
  // The cell type is tested before the string member is read, because other kinds of report carry
  // numbers in the same cell.
  if (KI_ID_MODULE(id) != kPostProcessing || !(id & kKindBegin) || !value || value->type != KI_TYPE_STRING)
    return KI_STATUS_OK;
  const char *process = KiProgressGetProcessString(kPostProcessing, (id >> 8) & 0xFFu);
  if (!process || std::strcmp(process, "Shader Execute") || !value->value.str ||
      std::strcmp(value->value.str, "ffaa propagator"))
    return KI_STATUS_OK;
  c->progress_suppressed = false;
  return forward(*c, id, value);
}

// Turns one renderer's reports into those of the whole render: begin and end are swallowed, since
// the render sends its own pair, and values are rescaled. While the filter is closed, reports
// between passes are dropped.
KtStatus px_progress_callback(KtNat32 id, KtData *value) noexcept {
  KtProgressiveContext *c = g_render;
  if (!c) return KI_STATUS_OK;
  KtStatus lock = 0;
  KiThreadDebugLock(c->progress_lock, &lock);
  KtStatus result = KI_STATUS_OK;
  if (!c->progress_suppressed) {
    if (id & kKindBegin) {
    } else if (id & kKindEnd) {
      // Closing the filter together with the count means a further end report before the next pass
      // opens cannot count a pass twice.
      ++c->pass_index;
      c->progress_suppressed = true;
    } else if (id & kKindOther) {
    } else if (!(id & kKindValue) || !value) {
      result = KI_STATUS_BAD_ARGUMENT;
    } else {
      const KtDouble p = value->type == KI_TYPE_FLOAT ? value->value.f32 : value->value.f64;
      // The maximum with last_percent keeps the figure from falling when workers report out of
      // order. The caller's cell is overwritten with the result.
      const KtDouble rising = std::max(px_pass_percent(c->pass_index, c->pass_count, p), c->last_percent);
      *value = kv_cell_double(rising);
      c->last_percent = rising;
      // The report leaves under this module's id and process number, keeping the kind bits of the
      // original.
      const KtNat32 flags = (KI_MODULE_PROGRESSIVE << 16) | (KtNat32(c->progress_process) << 8) | (id & 0xFEu);
      // Released before forwarding, so the outer call-back does not run with the progress lock
      // held.
      KiThreadDebugUnlock(c->progress_lock, &lock);
      return forward(*c, flags, value);
    }
  } else if (c->pass_index > c->pass_count && c->final_progress_mode == 1) {
    // With 4 passes, the fourth end report makes pass_index 5 and the next report arrives here. It
    // is handed on to the new filter at once, as it may be the begin report that one waits for.
    KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&px_progress_ffaa));
    KiThreadDebugUnlock(c->progress_lock, &lock);
    return px_progress_ffaa(id, value);
  }
  KiThreadDebugUnlock(c->progress_lock, &lock);
  return result;
}

KtStatus report(KtProgressiveContext &c, KtNat32 id) noexcept {
  // The process number that px_progress_callback builds into the ids it forwards.
  c.progress_process = 1;
  return KiProgress(id, nullptr);
}

// A null check leaves the driver's call-back as it is.
KtStatus set_check_interrupt(KtDriver driver, KtFunc check) noexcept {
  return check ? KiDriverSetCallBack(driver, KI_DRIVER_OP_CHECK_INTERRUPT, check) : KI_STATUS_OK;
}

}  // namespace

KvLateSlot<KvPxStatusRead> &kv_px_interface_status() noexcept { return g_interface_status; }

// Makes the image driver draw into the given image. The control is read first so that the cell
// keeps what the driver put in it and only the pointer is exchanged; width and height must
// describe the same image.
KtStatus px_bind_image(KtProgressiveContext &c, KtImage *image, KtNat32 w, KtNat32 h) noexcept {
  KtData cell{};
  KtStatus s = KiDriverGetControl(c.image_driver, KI_CONTROL_DRIVER_IMAGE, &cell);
  cell.value.ptr = image;
  s |= KiDriverSetControl(c.image_driver, KI_CONTROL_DRIVER_IMAGE, &cell);
  KtData n = kv_cell_nat32(w);
  s |= KiDriverSetControl(c.image_driver, KI_CONTROL_DRIVER_WIDTH, &n);
  n = kv_cell_nat32(h);
  return s | KiDriverSetControl(c.image_driver, KI_CONTROL_DRIVER_HEIGHT, &n);
}

namespace {

// Tests the interfaces module's global status as well, as a style can leave its stop there without
// returning it.
bool interrupted(KtStatus s) noexcept { return ((s | global_status()) & KV_PX_INTERRUPTED) != 0; }

// The image driver current, its own interrupt check or the display's.
KtStatus begin_pass(KtProgressiveContext &c, KtFunc own_check, bool interruptible) noexcept {
  // Reopens the filter that the end report of the pass before has closed.
  c.progress_suppressed = false;
  // Resolution and sub-image are changed on this pushed view only; end_pass pops it, so the two
  // must stay paired.
  KtStatus s = KiViewPush() ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  c.drivers_changed = true;
  s |= KiDriverSet(c.image_driver);
  // An interruptible pass listens to the check saved from the display, any other to the one the
  // image driver had when the render began.
  return s | set_check_interrupt(c.image_driver, interruptible ? c.saved_interrupt_check : own_check);
}

// Shows the pass's picture, or on an interrupt gives the drivers back.
KtStatus end_pass(KtProgressiveContext &c, KtStatus status, KtNat32 ratio) noexcept {
  // An interrupted picture is incomplete, so it is neither written to the debug path nor copied to
  // the displays.
  if (interrupted(status)) {
    status |= kv_px_restore_all_drivers(c);
  } else {
    if (!c.debug_path.empty()) status |= px_debug_image(c, ratio);
    status |= px_copy_image_to_drivers(c, c.full_image);
  }
  c.current_ratio = 1;
  return status | KiViewPop();
}

// Renders at 1/r of the size into the small image and enlarges that into the full one. At 1920 x
// 1080 and ratio 8 the style draws 240 x 135 pixels.
KtStatus single_preview_pass(KtProgressiveContext &c, KtFunc own_check, KtNat32 ratio, bool interruptible) noexcept {
  const KtNat32 r = std::max<KtNat32>(ratio, 2);
  c.current_ratio = r;
  KtStatus status = begin_pass(c, own_check, interruptible);
  // The division rounds down, so a view narrower than the ratio would get no pixels without the
  // lower limit of 1.
  const KtNat32 w = std::max<KtNat32>(c.x_res / r, 1), h = std::max<KtNat32>(c.y_res / r, 1);
  status |= KiViewSetResolution(nullptr, w, h, c.pixel_aspect);
  if (c.sub_image_used) {
    // Bounds are inclusive and ordered x0, x1, y0, y1. At ratio 8, columns 100 to 299 become 12 to
    // 37, and the left edge then moves out one pixel to 11.
    KtNat32 x0 = c.sub_image[0] / r, x1 = c.sub_image[1] / r, y0 = c.sub_image[2] / r, y1 = c.sub_image[3] / r;
    if (x0 > 0) --x0;
    if (y0 > 0) --y0;
    x0 = std::min(x0, x1), y0 = std::min(y0, y1);
    // Rounding can put an edge past the picture: with 1001 columns at ratio 8, w is 125 but column
    // 1000 maps to 125, which is cut to 124.
    x1 = std::min(x1, w - 1), y1 = std::min(y1, h - 1);
    const KtNat32 rect[4] = {x0, x1, y0, y1};
    status |= KiViewSetSubImage(nullptr, rect);
  }
  KtImage *small = c.small_image;
  assert(small);  // the render refuses to begin without both images
  small->Width = w, small->Height = h, small->RowOffset = 3 * w;  // the pixels stay allocated at full size
  small->XMin = 0, small->XMax = KtInt32(w) - 1, small->YMin = 0, small->YMax = KtInt32(h) - 1;
  status |= px_bind_image(c, small, w, h);
  status |= KiShaderExecute(c.preview_interface);
  // After an interrupt the full image keeps the picture of the pass before.
  if (!interrupted(status)) status |= px_replicate(small, c.full_image);
  return end_pass(c, status, r);
}

// Draws straight into the full image, so there is no enlarging and the sub-image is passed on
// unscaled.
KtStatus full_size_preview_pass(KtProgressiveContext &c, KtFunc own_check, bool interruptible) noexcept {
  KtStatus status = begin_pass(c, own_check, interruptible);
  status |= KiViewSetResolution(nullptr, c.x_res, c.y_res, c.pixel_aspect);
  if (c.sub_image_used) {
    const KtNat32 rect[4] = {c.sub_image[0], c.sub_image[1], c.sub_image[2], c.sub_image[3]};
    status |= KiViewSetSubImage(nullptr, rect);
  }
  status |= px_bind_image(c, c.full_image, c.x_res, c.y_res);
  status |= KiShaderExecute(c.preview_interface);
  return end_pass(c, status, c.current_ratio);
}

// A status an interface left behind is taken into the result and cleared.
bool take_global(KtStatus *status) noexcept {
  const KtStatus g = global_status();
  if (!g) return false;
  *status |= g;
  // Later steps start only while the global status reads 0, so a value already taken into the
  // result must not stay behind. The call is skipped when the interfaces module does not provide
  // it.
  if (auto set = KvInterfaceCalls::fetch().set_global_status) set(0);
  return true;
}

// Runs the ratios from first_ratio down by halves: 8 to 1 gives passes at 8, 4 and 2 and then one
// at full size. Popping the control variables and the postrender happen on each path, to match the
// push and prerender above them.
KtStatus preview_passes(KtProgressiveContext &c, KtFunc own_check) noexcept {
  KtStatus status = KiShaderReset(c.preview_interface);
  status |= KiShaderPrerender(c.preview_interface);
  status |= px_preview_control_vars_push(c);
  if (!KI_FAILED(status) && global_status() == 0) {
    bool stop = false;
    if (c.first_ratio != 1) {
      status |= single_preview_pass(c, own_check, c.first_ratio, c.first_preview_interruptible);
      stop = take_global(&status) || KI_FAILED(status) || (status & KV_PX_INTERRUPTED);
    }
    // Ratio 1 belongs to the full-size pass below, so the halving ends at 2 or at last_ratio if
    // that is larger; 8 to 3 gives 8 and 4.
    const KtNat32 floor = std::max<KtNat32>(c.last_ratio, 2);
    for (KtNat32 r = c.first_ratio / 2; !stop && r >= floor; r /= 2) {
      status |= single_preview_pass(c, own_check, r, true);
      stop = take_global(&status) || (status & KV_PX_INTERRUPTED);
    }
    if (!stop && !KI_FAILED(status) && c.last_ratio == 1) {
      c.current_ratio = 1;
      // The flag for the first preview applies here only if this pass is the first one; after
      // smaller passes it can be interrupted in any case.
      status |= full_size_preview_pass(c, own_check, c.first_ratio != 1 || c.first_preview_interruptible);
      take_global(&status);
    }
  }
  status |= px_preview_control_vars_pop(c);
  return status | KiShaderPostrender(c.preview_interface);
}

KtStatus final_pass(KtProgressiveContext &c) noexcept {
  KtStatus status = KiShaderReset(c.final_interface);
  status |= KiShaderPrerender(c.final_interface);
  status |= px_final_control_vars_push(c);
  if (!KI_FAILED(status) && global_status() == 0) {
    // No begin_pass runs for the final style, so the filter is reopened here.
    c.progress_suppressed = false;
    status |= KiShaderExecute(c.final_interface);
  }
  status |= px_final_control_vars_pop(c);
  status |= KiShaderPostrender(c.final_interface);
  // Taken after the postrender, so that a status left by that step is also returned and cleared.
  take_global(&status);
  return status;
}

}  // namespace

KtStatus px_size_image(KtImage *image, KtNat32 w, KtNat32 h) noexcept {
  // An image that already fits keeps its pixels from render to render. The small image usually
  // fails this test, since the preview passes shrink its width and height.
  if (image->Width == w && image->Height == h && image->Data && image->RowOffset == 3 * w) return KI_STATUS_OK;
  KtStatus s = KiImageSetWidth(image, w) | KiImageSetHeight(image, h);
  return s | KiImageAllocateData(image);
}

namespace {

// Problems in the record, reported and never acted on.
KtStatus consistency(const KtProgressiveContext &c) noexcept {
  // Sub-image bounds are inclusive, so equal ends describe one pixel and are accepted.
  const bool bad = !c.image_driver || !c.full_image || !c.small_image || !c.saved_driver ||
                   (c.enabled_count && !c.enabled_drivers) || !c.x_res || !c.y_res || c.pixel_aspect == 0 ||
                   c.sub_image[1] < c.sub_image[0] || c.sub_image[3] < c.sub_image[2] ||
                   (c.image_driver_in_use && (!c.saved_image.value.ptr || !c.saved_width.value.n32 ||
                                              !c.saved_height.value.n32)) ||
                   c.display_gamma < 1e-6f || !c.saved_interrupt_check || !c.pass_count || c.pass_index != 1;
  return bad ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
}

}  // namespace

// Pass k weighs 2^(k-1) of a total of 2^n - 1. With n = 3, pass 2 at 50 percent gives (2 * 50 +
// 100) / 7 = 28.6, and the passes end at 14.3, 42.9 and 100. A k above n counts as n; for a k or n
// out of range p comes back unscaled.
KtDouble px_pass_percent(KtNat32 k, KtNat32 n, KtDouble p) noexcept {
  if (k < 1 || n < 1 || n > 52) return p;
  const KtDouble weight = std::ldexp(1.0, int(std::min(k, n)) - 1);
  const KtDouble before = (weight - 1) * 100;  // the passes before k, all done
  return (weight * p + before) / (std::ldexp(1.0, int(n)) - 1);
}

// Both images must be 24-bit with rows packed at 3 bytes a pixel, since the row starts are
// computed from the widths and RowOffset is not read. An image that holds only compressed data is
// decoded first.
KtStatus px_replicate(KtImage *small, KtImage *full) noexcept {
  if (!small || !full || small->Depth != 24 || full->Depth != 24) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (!small->Data && small->CompressedData) status |= KiImageDataDecode(small);
  if (!full->Data && full->CompressedData) status |= KiImageDataDecode(full);
  if (!small->Data || !full->Data || !small->Width || !small->Height) return status | KI_STATUS_BAD_ARGUMENT;
  const KtNat32 ws = small->Width, hs = small->Height, wf = full->Width, hf = full->Height;
  const auto *src = static_cast<const KtNat8 *>(small->Data);
  auto *dst = static_cast<KtNat8 *>(full->Data);
  // Integer steps: a float cursor can reach the row past the small image.
  // Source column floor(x ws / wf) by a running remainder; a row with the
  // source row of the one before is a copy of it.
  size_t last = SIZE_MAX;
  for (KtNat32 y = 0; y < hf; ++y) {
    // The 64-bit product cannot overflow, and y < hf keeps the row below hs.
    const size_t row = size_t(uint64_t(y) * hs / hf);
    KtNat8 *to = dst + size_t(y) * 3 * wf;
    if (row == last) {
      std::memcpy(to, to - size_t(3) * wf, size_t(3) * wf);
      continue;
    }
    last = row;
    const KtNat8 *from = src + row * 3 * ws;
    KtNat32 column = 0;
    uint64_t rest = 0;
    for (KtNat32 x = 0; x < wf; ++x) {
      std::memcpy(to + 3 * size_t(x), from + 3 * size_t(column), 3);
      // With ws = 2 and wf = 5 the remainder runs 2, 4, 1, 3, 0, so the columns read are 0, 0, 0,
      // 1, 1. The last step moves column to 2, which is not read any more.
      for (rest += ws; rest >= wf; rest -= wf) ++column;
    }
  }
  return status;
}

KtStatus kv_px_execute_progressive() noexcept {
  KtProgressiveContext *cp = kv_px_context();
  if (!cp) return KI_STATUS_NOT_READY;
  KtProgressiveContext &c = *cp;
  if (!c.preview_interface && !c.final_interface) return KI_STATUS_BAD_ARGUMENT;
  // In this mode the whole job goes to the interfaces module, with the final style if there is
  // one; no driver, image or progress state is touched here.
  if (c.auto_setup_mode) {
    auto execute = KvInterfaceCalls::fetch().render_style_execute;
    return execute ? execute(c.final_interface ? c.final_interface : c.preview_interface) : KI_STATUS_NOT_READY;
  }
  if (g_render) return KI_STATUS_BAD_ARGUMENT;  // one progressive render at a time

  // Keeps first_ratio / last_ratio at 1 or more: a first ratio of 4 with a last ratio of 8 becomes
  // a single preview at 4.
  c.last_ratio = std::min(c.first_ratio, c.last_ratio);
  KtStatus status = kv_px_clear_global_vars(c);
  status |= kv_px_save_drivers(c);
  if (!c.debug_path.empty()) {
    std::string driver_name;
    if (!px_debug_names(c.debug_path, 1, &driver_name, nullptr)) {
      status |= KI_STATUS_BAD_ARGUMENT;
    } else if (KtDriver d = KiDriverFindFromName(driver_name.c_str())) {
      KtData cap{}, g{};
      px_driver_get_capability(d, &cap);
      // Gamma is asked only of a driver that reports the capability; otherwise debug_gamma stays
      // as it is.
      if ((cap.value.n32 & KI_PROGRESSIVE_CAP_GAMMA) && KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &g) == 0)
        c.debug_gamma = g.value.f32;
    }
  }
  // Made on first use and kept in the record for later renders.
  if (!c.full_image) c.full_image = KiImageCreate();
  if (!c.small_image) c.small_image = KiImageCreate();
  if (!c.full_image || !c.small_image || !c.image_driver) {
    // The block is released here too, because this return skips the release at the end.
    KiDeallocate(c.enabled_drivers), c.enabled_drivers = nullptr, c.enabled_count = 0;
    return status | KI_STATUS_NO_MEMORY;
  }

  c.saved_progress_callback = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS));
  c.saved_interrupt_check = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT);
  // The count is tested first because enabled_drivers[0] is read below. If the current check is
  // the one belonging to the driver looked up here, the first enabled driver's own check is used
  // in its place.
  if (c.enabled_count && c.saved_interrupt_check == KiDriverGetCallBack(KiDriverFindFromName("vozoziro"),
                                                                        KI_DRIVER_OP_CHECK_INTERRUPT)) {
    c.multiplexed_interrupt = true;
    c.saved_interrupt_check = KiDriverGetCallBack(c.enabled_drivers[0], KI_DRIVER_OP_CHECK_INTERRUPT);
  }
  // Fetched before the passes replace it, for the passes that use it and for putting it back
  // afterwards.
  const KtFunc own_check = KiDriverGetCallBack(c.image_driver, KI_DRIVER_OP_CHECK_INTERRUPT);

  status |= KiViewEvaluate(nullptr);
  status |= KiViewGetResolution(nullptr, &c.x_res, &c.y_res, &c.pixel_aspect);
  status |= KiViewGetSubImage(nullptr, c.sub_image);
  // The ends are inclusive, so a full width of 1920 has x1 = 1919 and 1919 + 1 is not below 1920.
  c.sub_image_used = c.sub_image[0] != 0 || c.sub_image[2] != 0 || c.sub_image[1] + 1 < c.x_res ||
                     c.sub_image[3] + 1 < c.y_res;
  status |= px_size_image(c.full_image, c.x_res, c.y_res);
  status |= px_size_image(c.small_image, c.x_res, c.y_res);
  status |= KiImageSetRegion(c.full_image, KtInt32(c.sub_image[0]), KtInt32(c.sub_image[1]), KtInt32(c.sub_image[2]),
                             KtInt32(c.sub_image[3]));

  c.pass_count = 0;
  if (c.preview_interface) {
    c.pass_count = 1;
    // Must give the same number as the loop in preview_passes, or the percentages are wrong: 8 to
    // 1 counts 1 + 3 = 4, for ratios 8, 4, 2 and 1.
    for (KtNat32 q = c.first_ratio / c.last_ratio; q > 1; q /= 2) ++c.pass_count;
  }
  if (c.final_interface) ++c.pass_count;
  c.pass_index = 1;
  status |= consistency(c);

  // Sent before the filter is installed, which would swallow it; the end report is likewise sent
  // after the filter is gone.
  report(c, KI_PROGRESS_PROGRESSIVE_BEGIN);
  g_render = &c;
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&px_progress_callback));

  if (c.preview_interface) status |= preview_passes(c, own_check);
  // Runs whatever the previews returned, because the final style draws on the drivers the render
  // began with.
  status |= kv_px_restore_all_drivers(c);
  set_check_interrupt(c.image_driver, own_check);

  // An interrupt skips the final style; other errors from the previews do not.
  if (!(status & KV_PX_INTERRUPTED)) {
    c.current_ratio = 1;
    if (c.final_interface) status |= final_pass(c);
  }

  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(c.saved_progress_callback));
  g_render = nullptr;
  report(c, KI_PROGRESS_PROGRESSIVE_END);

  KiDeallocate(c.enabled_drivers);
  c.enabled_drivers = nullptr, c.enabled_count = 0;
  return status;
}
