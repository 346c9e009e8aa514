// C++ only. Private to src/imaging/cocoa/: the display driver's state, its
// wrapper around the presenter, and the pixel buffer with its drawing.
// The driver is driven from one thread at a time.
#ifndef VELUM_IMAGING_COCOA_DISPLAY_PRIVATE_H
#define VELUM_IMAGING_COCOA_DISPLAY_PRIVATE_H

#include <cstdint>
#include <memory>

#include "ki/display_driver.h"
#include "platform/linux/display/presenter.h"

// Diagnostics of module 171.
constexpr KtInt32 KV_CC_DIAG_NOT_ACTIVE = 491;  // image begin outside display begin / end
constexpr KtInt32 KV_CC_DIAG_NO_SIZE = 493;     // WIDTH or HEIGHT left to the application, unset

// The pixel buffer: width x height RGBX pixels, rows width x 4 bytes apart,
// buffer row 0 shown at the bottom.
struct KvCcBuffer {
  uint8_t *pixels = nullptr;
  uint32_t bytes_per_row = 0, width = 0, height = 0;
};

// The driver state, one record for the process while the module runs.
struct KvCcState {
  KtBoolean display_active;
  KtNat32 mode;             // the image-driver module's MODE control at start
  KtNat32 pointer_flags;    // KI_DISPLAY_POINTER_...
  KtBoolean window_owned;
  KtNat32 window_width, window_height;
  KtNat32 foreground, background;  // red x 65536 + green x 256 + blue
  KtInt32 image_x_min, image_y_min;
  KtInt32 window_x, window_y;
  KtInt32 image_y_max;
  KtNat32 width, height, x_offset, y_offset;
  KtBoolean make_child;
  KtFloat gamma;
};

// The one wrapper: the presenter and the buffer it shows.
class cc_wrapper {
 public:
  static cc_wrapper *instance() noexcept;  // made on first use; null without memory
  static void destroy() noexcept;

  kv_pl::Presenter *presenter() noexcept { return presenter_.get(); }
  KvCcBuffer &buffer() noexcept { return buffer_; }
  bool handler = false;  // the event handler between display begin and image end

 private:
  std::unique_ptr<kv_pl::Presenter> presenter_;
  KvCcBuffer buffer_;
};

KvCcState *kv_cc_state() noexcept;

// Buffer and drawing (display_buffer.cpp).
void kv_cc_buffer_dispose(KvCcBuffer &b) noexcept;
bool kv_cc_buffer_create(KvCcBuffer &b, uint32_t width, uint32_t height) noexcept;
void kv_cc_fill(KvCcBuffer &b, KtNat32 packed) noexcept;
// Writes one image row (y relative to y min); rows outside the buffer are ignored.
void kv_cc_scan(KvCcBuffer &b, int64_t row, const KtNat8 *rgb) noexcept;
// Clips p0-p1 (buffer coordinates, y from the top image row) to the buffer
// and draws what remains in the packed colour.
void kv_cc_line(KvCcBuffer &b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, KtNat32 packed) noexcept;
// Outcode clipping to 0..w-1 x 0..h-1 in 64-bit arithmetic; false when nothing remains.
bool kv_cc_clip(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1, int64_t w, int64_t h) noexcept;

#endif
