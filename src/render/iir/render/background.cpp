/*
** The background layer of a cache render: the pixels of the sub-image
** that no primary layer covers, as the gaps of the empty layer's region
** row by row. An image fully covered gets none. Runs once, after the
** renderer, on the thread of the cache render; the object's screen buffer
** is current then, and the region walk is clipped to its sub-image.
*/
#include <algorithm>

#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/screen_buffer_region.h"
#include "render/iir/iir_private.h"

namespace {

struct Rectangle {
  KtInt32 x0, x1, y0, y1;
};

KtStatus sub_image(KtScreenBuffer b, Rectangle *r) noexcept {
  KtNat32 rect[4] = {0, 0, 0, 0};
  if (const KtStatus s = KiScreenBufferGetSubImage(b, rect)) return s;
  if (rect[1] == 0 || rect[3] == 0) {  // the whole buffer
    KtData w{}, h{};
    KiScreenBufferGetControl(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    KiScreenBufferGetControl(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
    if (!w.value.n32 || !h.value.n32) return KI_STATUS_UNKNOWN_ID;
    if (rect[1] == 0) rect[0] = 0, rect[1] = w.value.n32 - 1;
    if (rect[3] == 0) rect[2] = 0, rect[3] = h.value.n32 - 1;
  }
  *r = Rectangle{KtInt32(rect[0]), KtInt32(rect[1]), KtInt32(rect[2]), KtInt32(rect[3])};
  return KI_STATUS_OK;
}

// Adds x0..x1 of a row when it holds a pixel; counts what it added.
KtStatus gap(KtScreenBufferRegion r, KtInt32 row, KtInt32 x0, KtInt32 x1, KtNat32 *added) noexcept {
  if (x0 > x1) return KI_STATUS_OK;
  ++*added;
  return KiScreenBufferRegionAddSpan(r, row, x0, x1, 0);
}

}  // namespace

KtStatus kv_ir_cache_background_layer(KtIIRObject *o) noexcept {
  if (!o || !o->screen_buffer || !o->empty_layer) return KI_STATUS_UNKNOWN_ID;
  Rectangle s{};
  if (const KtStatus st = sub_image(o->screen_buffer, &s)) return st;
  KtIIRLayer *layer = kv_ir_di_layer_create(o, nullptr, 0);
  if (!layer) return KI_STATUS_NO_MEMORY;
  KtScreenBufferRegion covered = o->empty_layer->sample_region, out = layer->sample_region;
  KtInt32 cursor = 0;
  KtStatus status = KiScreenBufferRegionAccessBegin(covered, &cursor);
  KtNat32 added = 0;
  if (!status) {
    KtInt32 row = s.y0;     // the next row to settle
    KtInt32 next_x = s.x0;  // on the row being walked: the first pixel not yet settled
    bool in_row = false;
    for (;;) {
      KtInt32 y = 0, x0 = 0, x1 = 0, index = 0;
      KtEnum result = 0;
      status |= KiScreenBufferRegionSpanAccessNext(covered, cursor, &y, &x0, &x1, &index, &result);
      const bool end = KI_FAILED(status) || result != KI_SCREEN_BUFFER_ACCESS_SPAN;
      if (end) y = s.y1 + 1;
      if (y < s.y0) continue;
      if (in_row && y != row) {  // the walked row ends: its last gap
        status |= gap(out, row, next_x, s.x1, &added);
        ++row, in_row = false, next_x = s.x0;
      }
      for (; row < y && row <= s.y1; ++row) status |= gap(out, row, s.x0, s.x1, &added);  // rows no layer touches
      if (end || y > s.y1) break;
      in_row = true;
      status |= gap(out, y, next_x, x0 - 1, &added);
      next_x = std::max(next_x, x1 + 1);
    }
    KiScreenBufferRegionAccessEnd(covered, cursor);
  }
  if (!KI_FAILED(status) && added) return status | kv_ir_di_layer_add_to_primaries(o, layer);
  return status | kv_ir_di_layer_destroy(o, layer, 0);
}
