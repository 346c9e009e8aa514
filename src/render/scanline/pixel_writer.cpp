/*
** Pixel writers by pixel format (see pixel_writer.h). Pure functions of
** their arguments: any thread.
*/
#include "render/scanline/pixel_writer.h"

#include <cmath>
#include <cstring>

#include "ki/scan_line_ids.h"

namespace {

void *write_rgb_nat8(void *position, const KtFloat rgba[4]) noexcept {
  auto *p = static_cast<KtNat8 *>(position);
  for (int i = 0; i < 3; ++i) {
    const float c = std::isnan(rgba[i]) ? 0.0f : std::fmin(std::fmax(rgba[i], 0.0f), 1.0f);
    p[i] = static_cast<KtNat8>(c * 255.0f + 0.5f);
  }
  return p + 3;
}

void *write_rgb_float(void *position, const KtFloat rgba[4]) noexcept {
  std::memcpy(position, rgba, 3 * sizeof(KtFloat));
  return static_cast<KtNat8 *>(position) + 3 * sizeof(KtFloat);
}

void *write_rgba_float(void *position, const KtFloat rgba[4]) noexcept {
  std::memcpy(position, rgba, 4 * sizeof(KtFloat));
  return static_cast<KtNat8 *>(position) + 4 * sizeof(KtFloat);
}

}  // namespace

KtNat32 kv_sl_pixel_bytes(KtEnum format) noexcept {
  switch (format) {
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT: case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return 12;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED: case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return 16;
    default: return 3;
  }
}

KvPixelWriter kv_sl_pixel_writer(KtEnum format) noexcept {
  switch (kv_sl_pixel_bytes(format)) {
    case 12: return write_rgb_float;
    case 16: return write_rgba_float;
    default: return write_rgb_nat8;
  }
}
