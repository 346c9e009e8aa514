/*
** The quick previews of a full render on a window device: two passes at
** one sixth and one third of the resolution before the full one. The
** driver's image-begin, scan-index and colour-scan operations are replaced
** for the passes: the image still begins on the full region, and every
** reduced row is widened (each pixel repeated f times, the last one to the
** region's edge) and delivered for each full-resolution row it covers, so
** the window shows blocks of f x f pixels.
**
** The descriptor lives on the updating thread's stack while the passes
** run; the replaced operations are reached through a thread-local pointer
** to it. Buffers are the engine's allocations, freed after the passes.
*/
#include <algorithm>
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"

namespace {

constexpr KtNat32 kSubImageRender = 0x10u;  // view_int_flags: render the sub-image region
constexpr KtNat32 kViewOrGeometryChanged = 0x60000u;
constexpr KtNat32 kSimpleShaded = 217;
constexpr KtNat32 kABuffer = KI_EXECUTE_ADVANCED_PREVIEW;  // the A-buffer renderer's execute
constexpr KtNat32 kFirstFactor = 6, kSecondFactor = 3;

using ImageBegin = KtStatus (*)(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max);

struct Preview {
  KtFunc saved_begin = nullptr, saved_index = nullptr, saved_colour = nullptr;
  KtNat32 colour_op = 0, pixel_bytes = 0;
  KtNat32 x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // the full-resolution region
  KtNat32 first_row = 0, width = 0, height = 0, factor = 1, last_column = 1, last_row = 1;
  KtNat32 *expansion = nullptr;  // one word per full-resolution column
  KtNat8 *line = nullptr;        // one colour row of the region
};
thread_local Preview *tl_preview = nullptr;

// The reduced image of the region at factor f (integer division throughout).
void sn_sview_setup_prog_desc(KtSessionViewData *v, Preview &p, KtNat32 f, bool continuing) noexcept {
  const KtNat32 w = p.x_max + 1 - p.x_min, h = p.y_max + 1 - p.y_min;
  p.factor = f;
  p.first_row = p.y_min / f;
  p.width = (w + f - 1) / f;
  p.last_column = w % f ? w % f : f;
  p.height = (h + f - 1) / f;
  p.last_row = h % f ? h % f : f;
  if (continuing) {
    KiViewSetResolution(v->current_view, v->effective_width / f, v->effective_height / f, 1.0);
    const KtNat32 sub[4] = {p.x_min / f, p.x_min / f + p.width - 1, p.first_row, p.first_row + p.height - 1};
    KiViewSetSubImage(v->current_view, sub);
  } else {
    KiViewSetResolution(v->current_view, p.width, p.height, 1.0);
  }
}

KtStatus preview_begin(KtNat32, KtNat32, KtNat32, KtNat32) noexcept {
  const Preview *p = tl_preview;
  if (!p || !p->saved_begin) return KI_STATUS_OK;
  return reinterpret_cast<ImageBegin>(p->saved_begin)(p->x_min, p->x_max, p->y_min, p->y_max);
}

// The full-resolution rows that reduced row r covers, delivered with deliver(y).
template <class Deliver>
KtStatus each_full_row(const Preview &p, KtNat32 r, Deliver deliver) noexcept {
  if (r < p.first_row || r >= p.first_row + p.height) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 reduced = r - p.first_row;
  const KtNat32 rows = reduced + 1 == p.height ? p.last_row : p.factor;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < rows; ++i) status = deliver(p.y_min + p.factor * reduced + i);
  return status;
}

// Repeats each of the reduced row's pixels (size bytes each) across the region's width.
void widen(const Preview &p, const void *from, void *to, KtNat32 size) noexcept {
  const auto *src = static_cast<const KtNat8 *>(from);
  auto *dst = static_cast<KtNat8 *>(to);
  const KtNat32 w = p.x_max + 1 - p.x_min;
  for (KtNat32 x = 0; x < w; ++x) std::memcpy(dst + size_t(x) * size, src + size_t(x / p.factor) * size, size);
}

KtStatus preview_index(KtNat32 row, const KtNat32 *data) noexcept {
  Preview *p = tl_preview;
  if (!p || !p->saved_index) return KI_STATUS_OK;
  if (data) widen(*p, data, p->expansion, sizeof(KtNat32));
  const auto saved = reinterpret_cast<KvSnScanIndex>(p->saved_index);
  return each_full_row(*p, row, [&](KtNat32 y) { return saved(y, data ? p->expansion : nullptr); });
}

// One hook for each pixel type of the colour scans (bytes or floats).
template <class Pixel>
KtStatus preview_colour(KtNat32 row, const Pixel *data) noexcept {
  Preview *p = tl_preview;
  if (!p || !p->saved_colour) return KI_STATUS_OK;
  if (data) widen(*p, data, p->line, p->pixel_bytes);
  const auto saved = reinterpret_cast<KvSnScanRow<Pixel>>(p->saved_colour);
  const auto *line = reinterpret_cast<const Pixel *>(p->line);
  return each_full_row(*p, row, [&](KtNat32 y) { return saved(y, data ? line : nullptr); });
}

// The colour scan the renderer will send, from the scan-line output control.
void colour_scan(Preview &p) noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell) != KI_STATUS_OK) return;
  switch (cell.value.n32) {
    case KI_SCAN_LINE_PIXEL_RGB_NAT8: p.colour_op = KI_DRIVER_OP_SCAN_RGB_NAT8, p.pixel_bytes = 3; break;
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT:
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: p.colour_op = KI_DRIVER_OP_SCAN_RGB_FLOAT, p.pixel_bytes = 12; break;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED:
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: p.colour_op = KI_DRIVER_OP_SCAN_RGBA_FLOAT, p.pixel_bytes = 16; break;
    default: break;
  }
}

// Puts back the operations the previews replaced and frees their buffers.
void restore(KtDriver driver, Preview &p, bool index_installed) noexcept {
  KiDriverSetCallBack(driver, KI_DRIVER_OP_IMAGE_BEGIN, p.saved_begin);
  if (index_installed) KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX, p.saved_index);
  if (p.line) KiDriverSetCallBack(driver, p.colour_op, p.saved_colour);
  KiDeallocate(p.line);
  KiDeallocate(p.expansion);
  tl_preview = nullptr;
}

}  // namespace

bool sn_sview_preview_running() noexcept { return tl_preview != nullptr; }

KtStatus sn_sview_render_previews(KtSessionViewData *v, KtNat32 *flags) noexcept {
  if (!v || !flags) return KI_STATUS_BAD_ARGUMENT;
  const bool changed = v->view_int_flags & kViewOrGeometryChanged;
  *flags = changed ? 27 : 26;  // without previews: clear first when the view or geometry changed
  if (!(v->view_flags & KI_SESSION_VIEW_PROGRESSIVE_UPDATE) || !(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) ||
      !v->effective_width || !v->effective_height || tl_preview)
    return KI_STATUS_OK;
  Preview p;
  bool continuing;
  if (v->view_int_flags & kSubImageRender) {
    p.x_min = v->sub_image[0], p.x_max = v->sub_image[1], p.y_min = v->sub_image[2], p.y_max = v->sub_image[3];
    continuing = true;
  } else {
    p.x_max = v->effective_width - 1, p.y_max = v->effective_height - 1;
    p.y_min = std::min(v->progressive, p.y_max);
    continuing = v->progressive != 0;
  }
  if (p.x_min > p.x_max || p.y_min > p.y_max) return KI_STATUS_OK;
  colour_scan(p);
  p.expansion = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * v->effective_width));
  if (!p.expansion) return KI_STATUS_OK;
  const KtDriver driver = KiDriverGet();
  p.saved_begin = KiDriverGetCallBack(driver, KI_DRIVER_OP_IMAGE_BEGIN);
  KiDriverSetCallBack(driver, KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<KtFunc>(&preview_begin));
  // A scan-index hook already installed (row tracking of an outer pass) stays.
  const bool index_installed = !kv_sn_sview_rows_tracked();
  if (index_installed) {
    p.saved_index = KiDriverGetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX);
    KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_INDEX, reinterpret_cast<KtFunc>(&preview_index));
  }
  tl_preview = &p;
  if (p.colour_op) {
    const size_t bytes = size_t(p.x_max + 1 - p.x_min) * p.pixel_bytes;
    p.line = static_cast<KtNat8 *>(KiAllocate(bytes));
    if (!p.line) {
      restore(driver, p, index_installed);
      return KI_STATUS_OK;
    }
    std::memset(p.line, 0, bytes);
    p.saved_colour = KiDriverGetCallBack(driver, p.colour_op);
    KiDriverSetCallBack(driver, p.colour_op, p.pixel_bytes == 3 ? reinterpret_cast<KtFunc>(&preview_colour<KtNat8>)
                                                            : reinterpret_cast<KtFunc>(&preview_colour<KtFloat>));
  }
  const KtNat32 execute = v->update_method && kv_sn_render_method_has_capability(v->update_method, kSimpleShaded)
                              ? 0u : kABuffer;
  sn_sview_setup_prog_desc(v, p, kFirstFactor, continuing);
  KtStatus status = sn_sview_execute(v, execute, !continuing && changed ? KV_SN_EXEC_CLEAR : 0);
  if (status == KI_STATUS_OK) {
    sn_sview_setup_prog_desc(v, p, kSecondFactor, continuing);
    status = sn_sview_execute(v, execute, 0);
  }
  KiViewSetResolution(v->current_view, v->effective_width, v->effective_height, 1.0);
  if (continuing) {
    const KtNat32 region[4] = {p.x_min, p.x_max, p.y_min, p.y_max};
    KiViewSetSubImage(v->current_view, region);
  }
  restore(driver, p, index_installed);
  *flags = KI_FAILED(status) && changed ? 27 : 26;
  return status;
}
