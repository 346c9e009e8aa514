/*
** The display driver's pixel buffer and what draws into it: scan lines,
** clears and run-sliced lines with outcode clipping. Image row y lives in
** buffer row height - 1 - (y - y min); a row outside the buffer is ignored,
** never written. Clipping interpolates in 64 bits, so distant end points
** cannot overflow.
*/
#include <cstdlib>
#include <cstring>

#include "imaging/cocoa/display_private.h"

namespace {

void put(KvCcBuffer &b, int64_t x, int64_t y, KtNat32 packed) noexcept {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;  // clipped already; kept as the last guard
  uint8_t *p = b.pixels + (b.height - 1 - size_t(y)) * b.bytes_per_row + size_t(x) * 4;
  p[0] = uint8_t(packed >> 16), p[1] = uint8_t(packed >> 8), p[2] = uint8_t(packed), p[3] = 0;
}

int outcode(int64_t x, int64_t y, int64_t w, int64_t h) noexcept {
  int code = y < 0 ? 8 : y > h - 1 ? 4 : 0;
  return code | (x < 0 ? 1 : x > w - 1 ? 2 : 0);
}

// A run of n pixels from (x, y) along the major axis.
void run(KvCcBuffer &b, int64_t &x, int64_t &y, int64_t n, bool x_major, int xstep, KtNat32 c) noexcept {
  for (int64_t i = 0; i < n; ++i) {
    put(b, x, y, c);
    if (x_major) x += xstep;
    else ++y;
  }
}

}  // namespace

void kv_cc_buffer_dispose(KvCcBuffer &b) noexcept {
  std::free(b.pixels);
  b = KvCcBuffer{};
}

bool kv_cc_buffer_create(KvCcBuffer &b, uint32_t width, uint32_t height) noexcept {
  kv_cc_buffer_dispose(b);
  if (!width || !height || size_t{width} * 4 * height / height / 4 != width) return false;
  b.pixels = static_cast<uint8_t *>(std::calloc(size_t{width} * 4, height));
  if (!b.pixels) return false;
  b.width = width, b.height = height, b.bytes_per_row = width * 4;
  return true;
}

void kv_cc_fill(KvCcBuffer &b, KtNat32 packed) noexcept {
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < b.width; ++x) put(b, x, y, packed);
}

void kv_cc_scan(KvCcBuffer &b, int64_t row, const KtNat8 *rgb) noexcept {
  if (row < 0 || row >= b.height || !rgb) return;
  uint8_t *p = b.pixels + (b.height - 1 - size_t(row)) * b.bytes_per_row;
  // The gamma correction 255 x (v / 255)^1.0 leaves every byte as it is.
  for (uint32_t x = 0; x < b.width; ++x, p += 4, rgb += 3) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 0;
}

bool kv_cc_clip(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1, int64_t w, int64_t h) noexcept {
  int c0 = outcode(x0, y0, w, h), c1 = outcode(x1, y1, w, h);
  while (c0 | c1) {
    if (c0 & c1) return false;
    const bool first = c0 != 0;
    const int code = first ? c0 : c1;
    int64_t x, y;
    if (code & (8 | 4)) {
      y = (code & 8) ? 0 : h - 1;
      x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
    } else {
      x = (code & 1) ? 0 : w - 1;
      y = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    if (first) x0 = x, y0 = y, c0 = outcode(x, y, w, h);
    else x1 = x, y1 = y, c1 = outcode(x, y, w, h);
  }
  return true;
}

void kv_cc_line(KvCcBuffer &b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, KtNat32 c) noexcept {
  if (!b.pixels || !kv_cc_clip(x0, y0, x1, y1, b.width, b.height)) return;
  if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
  const int xstep = x1 >= x0 ? 1 : -1;
  const int64_t dx = std::llabs(x1 - x0), dy = y1 - y0;
  if (dx == dy) {  // diagonal; the far end is not drawn
    const int64_t n = dx ? dx : 1;
    for (int64_t i = 0; i < n; ++i) put(b, x0 + i * xstep, y0 + i, c);
    return;
  }
  if (dy == 0) return run(b, x0, y0, dx, true, xstep, c);
  if (dx == 0) return run(b, x0, y0, dy, false, xstep, c);
  // Run-length slices along the major axis, both ends drawn.
  const bool x_major = dx > dy;
  const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  const int64_t whole = major / minor, r = major % minor, up = 2 * r, down = 2 * minor;
  int64_t error = r - 2 * minor;
  const int64_t last = whole / 2 + 1;
  int64_t first = last;
  if (r == 0 && whole % 2 == 0) --first;
  if (whole % 2) error += minor;
  int64_t x = x0, y = y0;
  const auto next_row = [&] {
    if (x_major) ++y;
    else x += xstep;
  };
  run(b, x, y, first, x_major, xstep, c);
  next_row();
  for (int64_t i = 0; i < minor - 1; ++i) {
    error += up;
    int64_t n = whole;
    if (error > 0) ++n, error -= down;
    run(b, x, y, n, x_major, xstep, c);
    next_row();
  }
  run(b, x, y, last, x_major, xstep, c);
}
