/*
** The buffer as a render target: making a buffer current puts it in front
** of the calling thread's current driver by replacing five of the driver's
** operations (image begin and end, three scan lines). Each row that
** arrives is stored through the buffer's pixel pipeline and passed on to
** the driver's own operation unless the module's controls say otherwise.
** Also here: showing a buffer on the current driver, the forwarding to the
** farm's line output, and the depth render through the scan-line
** renderer's row hook.
**
** Threads: all interception state is the calling thread's context. Only
** the thread that drives the image installs or restores operations; child
** threads never do, not even on update.
*/
#include <algorithm>
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "ki/multi_thread.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_tone.h"
#include "ki/thread.h"
#include "ki/view.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kViewPixelWindow = 9;  // view quantity: x min, x max, y min, y max

// The replaced operations, in the order of the context's saved slots.
constexpr KtNat32 kOps[KV_SB_OPS] = {KI_DRIVER_OP_IMAGE_BEGIN, KI_DRIVER_OP_IMAGE_END, KI_DRIVER_OP_SCAN_RGB_NAT8,
                                     KI_DRIVER_OP_SCAN_RGB_FLOAT, KI_DRIVER_OP_SCAN_RGBA_FLOAT};

KtStatus local_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus local_image_end() noexcept;
KtStatus local_scan_rgb_nat8(KtNat32 row, const KtNat8 *pixels) noexcept;
KtStatus local_scan_rgb_float(KtNat32 row, const KtFloat *pixels) noexcept;
KtStatus local_scan_rgba_float(KtNat32 row, const KtFloat *pixels) noexcept;

const KtFunc kInterceptors[KV_SB_OPS] = {
    reinterpret_cast<KtFunc>(&local_image_begin), reinterpret_cast<KtFunc>(&local_image_end),
    reinterpret_cast<KtFunc>(&local_scan_rgb_nat8), reinterpret_cast<KtFunc>(&local_scan_rgb_float),
    reinterpret_cast<KtFunc>(&local_scan_rgba_float)};

// Gives the recorded driver back each operation that still holds our
// interceptor; one replaced by someone else since is left alone.
void restore(KvSbContext *c) noexcept {
  if (c->intercepted && c->intercepted == KiDriverGet()) {
    for (int i = 0; i < KV_SB_OPS; ++i)
      if (KiDriverGetCallBack(c->intercepted, kOps[i]) == kInterceptors[i])
        KiDriverSetCallBack(c->intercepted, kOps[i], c->saved[i]);
  }
  c->intercepted = nullptr;
  for (KtFunc &f : c->saved) f = nullptr;
}

void intercept(KvSbContext *c) noexcept {
  KtDriver d = KiDriverGet();
  if (!d) return;
  c->intercepted = d;
  for (int i = 0; i < KV_SB_OPS; ++i) {
    KtFunc f = KiDriverGetCallBack(d, kOps[i]);
    c->saved[i] = f == kInterceptors[i] ? nullptr : f;  // never our own: a row would loop
  }
  for (int i = 0; i < KV_SB_OPS; ++i) KiDriverSetCallBack(d, kOps[i], kInterceptors[i]);
}

bool forwards(const KvSbContext *c) noexcept { return !c->no_driver; }

// Stores a row unless the module drives the driver itself or only forwards.
template <typename Pixel>
KtStatus store_and_forward(int op, KtNat32 row, const Pixel *pixels,
                           KtStatus (*store)(KtScreenBuffer, KtNat32, const Pixel *) noexcept,
                           KtNat32 components) noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (!c->busy && !c->forward_only && kv_sb_valid(c->current)) {
    // Rows arrive in buffer rows; the buffer's scan calls count from its sub-image.
    const KtNat32 top = c->current->sub_image.y_min;
    status = row >= top ? store(c->current, row - top, pixels) : KI_STATUS_BAD_ARGUMENT;
  }
  const KtBoolean was_busy = c->busy;
  c->busy = KI_TRUE;
  auto saved = reinterpret_cast<KtStatus (*)(KtNat32, const Pixel *)>(c->saved[op]);
  if (forwards(c) && saved && (!c->store_only || c->forward_only)) {
    const Pixel *out = pixels;
    int slot = -1;
    if constexpr (sizeof(Pixel) == sizeof(KtFloat)) {
      // The driver sees clamped values; the renderer's row and the buffer keep the true ones.
      if (c->tone_clamp && kv_sb_valid(c->current)) {
        const KvSbRect &r = c->current->sub_image;
        const KtNat32 n = r.x_max - r.x_min + 1;
        auto *copy = static_cast<KtFloat *>(kv_sb_scratch_take(size_t(n) * components * sizeof(KtFloat), &slot));
        if (copy) {
          std::memcpy(copy, pixels, size_t(n) * components * sizeof(KtFloat));
          status |= components == 4 ? KvToneClampScanRGBA(copy, n) : KvToneClampScanRGB(copy, n);
          out = copy;
        }
      }
    }
    status |= saved(row, out);
    kv_sb_scratch_release(slot);
  }
  c->busy = was_busy;
  return status;
}

KtStatus local_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtScreenBuffer b = c->current;
  KtStatus status = 0;
  // While the module drives the driver itself (a display), the image is not
  // the renderer's: the current buffer keeps its size and sub-image.
  if (kv_sb_valid(b) && !c->busy) {
    if (!(b->flags & (KI_SCREEN_BUFFER_FLAG_SIZED | KI_SCREEN_BUFFER_FLAG_SUBIMAGE))) return KI_STATUS_BAD_ARGUMENT;
    if (x_max >= b->width) {
      const KtData w = kv_cell_word(KI_TYPE_NAT32, x_max + 1);
      status |= KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    }
    if (y_max >= b->height) {
      const KtData h = kv_cell_word(KI_TYPE_NAT32, y_max + 1);
      status |= KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
    }
    const KtNat32 rect[4] = {x_min, x_max, y_min, y_max};
    status |= KiScreenBufferSetSubImage(b, rect);
  }
  auto saved = reinterpret_cast<KtDriverOpBounds>(c->saved[KV_SB_OP_IMAGE_BEGIN]);
  if (forwards(c) && saved) status |= saved(x_min, x_max, y_min, y_max);
  return status;
}

KtStatus local_image_end() noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  auto saved = reinterpret_cast<KtDriverOpVoid>(c->saved[KV_SB_OP_IMAGE_END]);
  return forwards(c) && saved ? saved() : KI_STATUS_OK;
}

KtStatus local_scan_rgb_nat8(KtNat32 row, const KtNat8 *pixels) noexcept {
  return store_and_forward<KtNat8>(KV_SB_OP_SCAN_NAT8, row, pixels, KiScreenBufferSetScanRGBNat8, 3);
}
KtStatus local_scan_rgb_float(KtNat32 row, const KtFloat *pixels) noexcept {
  return store_and_forward<KtFloat>(KV_SB_OP_SCAN_FLOAT, row, pixels, KiScreenBufferSetScanRGBFloat, 3);
}
KtStatus local_scan_rgba_float(KtNat32 row, const KtFloat *pixels) noexcept {
  return store_and_forward<KtFloat>(KV_SB_OP_SCAN_RGBA, row, pixels, KiScreenBufferSetScanRGBAFloat, 4);
}

// The depth render's row hook: one float per sub-image column replaces the
// depth plane's row.
KtStatus local_depth_scanline(KtNat32 row, void *pixels) noexcept {  // a KtScanLineScanOutFunc
  const auto *depths = static_cast<const KtFloat *>(pixels);
  KvSbContext *c = kv_sb_context();
  KtScreenBuffer b = c ? c->current : nullptr;
  if (!kv_sb_valid(b) || !depths) return KI_STATUS_BAD_ARGUMENT;
  KvSbPlane &p = b->planes[KV_SB_DEPTH];
  if (!p.pixels) return KI_STATUS_BAD_ARGUMENT;
  const KvSbRect &r = b->sub_image;
  const KvSbRect &a = b->allocated;
  if (row < r.y_min || row > r.y_max || row < a.y_min || row > a.y_max) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 x0 = std::max(r.x_min, a.x_min), x1 = std::min(r.x_max, a.x_max);
  if (x0 > x1) return KI_STATUS_OK;
  return kv_sb_write_floats(p, row - a.y_min, x0 - a.x_min, x1 - x0 + 1, depths + (x0 - r.x_min), 1)
             ? KI_STATUS_OK
             : KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

KtStatus KiScreenBufferSet(KtScreenBuffer b) noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_NOT_INITIALISED);
  if (b && !kv_sb_valid(b)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_BAD);
  if (b && !b->planes[KV_SB_COLOUR].pixels) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_NO_COLOUR);
  c->in_set = KI_TRUE;  // the updates our own sets cause must not come back here
  restore(c);
  if (b) intercept(c);
  c->in_set = KI_FALSE;
  c->current = b;
  return KI_STATUS_OK;
}

KtStatus kv_sb_update_driver() noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c || c->in_set || KiThreadIsChild() || !kv_sb_valid(c->current)) return KI_STATUS_OK;
  // Nothing changed since the last interception: every set below would run
  // the whole system's update again, so leave it be.
  if (c->intercepted && c->intercepted == KiDriverGet()) {
    bool ours = true;
    for (int i = 0; i < KV_SB_OPS && ours; ++i) ours = KiDriverGetCallBack(c->intercepted, kOps[i]) == kInterceptors[i];
    if (ours) return KI_STATUS_OK;
  }
  return KiScreenBufferSet(c->current);
}

void kv_sb_drop_interception(KvSbContext *c) noexcept {
  c->in_set = KI_TRUE;
  restore(c);
  c->in_set = KI_FALSE;
}

KtStatus KiScreenBufferDisplay(KtScreenBuffer buffer) noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_NOT_INITIALISED);
  if (c->no_driver) return KI_STATUS_OK;
  KtScreenBuffer b = buffer ? buffer : c->current;
  if (!kv_sb_valid(b)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DISPLAY_BAD);
  if (!b->width || !b->height || !b->planes[KV_SB_COLOUR].pixels)
    return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DISPLAY_EMPTY);
  const KvSbRect r = b->sub_image;
  const bool alpha = b->planes[KV_SB_ALPHA].pixels != 0;
  const size_t n = size_t(r.x_max - r.x_min + 1);
  auto *row = static_cast<KtFloat *>(KiAllocate(n * 4 * sizeof(KtFloat)));
  if (!row) {
    kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_DISPLAY_MEMORY);
    return kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_DISPLAY, {KI_STATUS_NO_MEMORY});
  }
  const KtBoolean was_busy = c->busy;
  c->busy = KI_TRUE;  // a current buffer must not store its own rows back
  KtDriver d = KiDriverGet();
  KtStatus status = KiDriverImageBegin(d, r.x_min, r.x_max, r.y_min, r.y_max);
  if (!KI_FAILED(status)) {
    for (KtNat32 y = r.y_min; y <= r.y_max; ++y) {
      if (alpha)
        status |= KiScreenBufferGetScanRGBAFloat(b, y - r.y_min, row) | KiDriverScanRGBAFloat(d, y, row);
      else
        status |= KiScreenBufferGetScanRGBFloat(b, y - r.y_min, row) | KiDriverScanRGBFloat(d, y, row);
      if (y == r.y_max) break;
    }
    status |= KiDriverImageEnd(d);
  }
  KiDeallocate(row);
  c->busy = was_busy;
  if (status) kv_sb_report(status, KV_SB_MSG_DISPLAY, {status});
  return status;
}

KtStatus kv_sb_mt_scanline_output(KtInt32 row, const void *pixels, KtMultiThreadLineFunc output) noexcept {
  KvSbContext *c = kv_sb_context();
  auto call = c ? reinterpret_cast<decltype(&KiMultiThreadScanlineOutput)>(c->scanline_output) : nullptr;
  // Without the farm's output there is nobody to hand the line to.
  return call ? call(row, pixels, output) : KI_STATUS_NOT_SUPPORTED;
}

KtBoolean kv_sb_mt_active() noexcept {
  KvSbContext *c = kv_sb_context();
  return c && c->is_multithreading ? c->is_multithreading() : KI_FALSE;
}

KtStatus kv_sb_render_depth() noexcept {
  KvSbContext *c = kv_sb_context();
  KtScreenBuffer b = c ? c->current : nullptr;
  if (!kv_sb_valid(b)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DEPTH_NO_BUFFER);
  KtStatus status = KiViewEvaluate(nullptr);
  KtData window{};
  status |= KiViewParamGet(kViewPixelWindow, &window);
  const auto *w = static_cast<const KtNat32 *>(window.value.ptr);
  const bool sub = (b->flags & KI_SCREEN_BUFFER_FLAG_SUBIMAGE) != 0;
  const KtNat32 want_x = sub ? b->sub_image.x_max : b->width - 1, want_y = sub ? b->sub_image.y_max : b->height - 1;
  if (KI_FAILED(status) || !w || !(b->flags & KI_SCREEN_BUFFER_FLAG_SIZED) || w[1] != want_x || w[3] != want_y)
    return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DEPTH_MISMATCH);
  const KtStatus hook = KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&local_depth_scanline));
  KtData mode{};
  const KtStatus read = KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &mode);
  if (!KI_FAILED(hook) && !KI_FAILED(read) && mode.value.n32 == 1)
    status = KiExecute(KI_EXECUTE_SHADING_RT_SHADOWS);
  else
    status = KiExecute(KI_EXECUTE_ADVANCED_SHADOW_MAP) | hook | read;
  status |= KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
  return status;
}
