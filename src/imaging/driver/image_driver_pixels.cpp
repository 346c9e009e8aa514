/*
** The pixel writers of the in-memory image driver "kidrvimg": scan lines
** (RGB, RGBA and display values), points, lines, the clear and the
** tracking of the area drawn since a binding began.
**
** Every writer first checks that the bound image can take pixels (its
** rectangle inside its size, a depth that suits its kind) and then writes
** only inside the image: points inside the image rectangle, lines along
** the clipped segment, scan lines across the rectangle, and the tracked
** area's background painting trimmed to the pixel array (reports of
** points and lines may lie outside it). 8-bit images take the mean of
** red, green and blue from colour writers; float images (kind 3) the
** value / 255. Called on the thread that drives the binding; no locks.
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/driver/driver_private.h"

namespace {

KtImageDriverState *binding(KvIdContext **context = nullptr) {
  KvIdContext *c = kv_id_vars();
  if (context) *context = c;
  return c ? c->binding : nullptr;
}

KtNat32 bytes_per_pixel(const KtImage *image) { return (image->Depth + 7) / 8; }

KtNat8 *pixel(KtImage *im, KtNat32 x, KtNat32 y) {
  return static_cast<KtNat8 *>(im->Data) + size_t{y} * im->RowOffset + size_t{x} * bytes_per_pixel(im);
}

// Writes the colour rgba at (x, y) in the image's own form: bytes for
// 24 and 32 bits (alpha only when keep_alpha, else 255), the mean for 8
// bits, floats for kind 3.
void put_colour(KtImage *im, KtNat32 x, KtNat32 y, const KtNat8 *rgba, bool keep_alpha) {
  KtNat8 *p = pixel(im, x, y);
  if (im->Format == KI_IMAGE_KIND_HDR) {
    const KtNat32 channels = im->Depth / 32;
    for (KtNat32 i = 0; i < channels && i < 4; ++i) {
      const KtFloat v = (i < 3 || keep_alpha) ? rgba[i] / 255.0f : 1.0f;
      std::memcpy(p + i * sizeof(KtFloat), &v, sizeof v);
    }
    return;
  }
  switch (im->Depth) {
    case 8: p[0] = static_cast<KtNat8>((rgba[0] + rgba[1] + rgba[2]) / 3); break;
    case 24: std::memcpy(p, rgba, 3); break;
    case 32:
      std::memcpy(p, rgba, 3);
      p[3] = keep_alpha ? rgba[3] : 255;
      break;
    default: break;  // other byte depths are no target of this driver
  }
}

// The bytes a display value v gives a pixel of the depth (n of them).
KtNat32 display_bytes(KtNat32 v, KtNat32 depth, KtNat8 *out) {
  out[0] = static_cast<KtNat8>(v >> 16), out[1] = static_cast<KtNat8>(v >> 8), out[2] = static_cast<KtNat8>(v);
  out[3] = 255;
  if (depth == 8) out[0] = static_cast<KtNat8>(v);
  return depth == 8 ? 1 : depth == 24 ? 3 : depth == 32 ? 4 : 0;
}

// The background's bytes for the image (n of them); 0 for a kind that has
// no background form, with *status the refusal.
KtNat32 background_bytes(const KtImageDriverState *b, const KtImage *im, KtNat8 *out, KtStatus *status) {
  if (im->Depth == 8) {
    out[0] = static_cast<KtNat8>(b->background_index);
    return 1;
  }
  if (im->Depth != 24 && im->Depth != 32) {
    *status = KI_STATUS_DRIVER_NO_ANSWER;
    return 0;
  }
  if (im->Format == KI_IMAGE_KIND_TRUE_COLOUR) {
    std::memcpy(out, b->background, 4);
    return im->Depth / 8;
  }
  if (im->Format == KI_IMAGE_KIND_DISPLAY) return display_bytes(b->background_index, im->Depth, out);
  *status = KI_STATUS_FAIL;
  return 0;
}

// Fills columns x0..x1 of rows y0..y1 (inclusive) with n bytes per pixel,
// trimmed to the pixel array.
void fill(KtImage *im, int64_t x0, int64_t x1, int64_t y0, int64_t y1, const KtNat8 *bytes, KtNat32 n) {
  x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, int64_t{im->Width} - 1), y1 = std::min<int64_t>(y1, int64_t{im->Height} - 1);
  if (x0 > x1 || y0 > y1) return;
  for (int64_t x = x0; x <= x1; ++x) std::memcpy(pixel(im, KtNat32(x), KtNat32(y0)), bytes, n);
  const size_t span = size_t(x1 - x0 + 1) * n;  // later rows copy the first
  for (int64_t y = y0 + 1; y <= y1; ++y) std::memcpy(pixel(im, KtNat32(x0), KtNat32(y)), pixel(im, KtNat32(x0), KtNat32(y0)), span);
}

// Sub-image tracking: the union of every area drawn since the binding
// began; what the union adds beyond the old area and the new report gets
// the background, so the tracked area never shows stale pixels.
KtStatus track(KvIdContext *c, KtImageDriverState *b, KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  if (!c->sub_image || !b->image) return KI_STATUS_OK;
  if (!b->tracked_valid) {
    b->tracked[0] = x0, b->tracked[1] = x1, b->tracked[2] = y0, b->tracked[3] = y1;
    b->tracked_valid = KI_TRUE;
    return KI_STATUS_OK;
  }
  KtImage *im = b->image;
  KtNat8 bytes[4];
  KtStatus status = KI_STATUS_OK;
  const KtNat32 n = im->Format == KI_IMAGE_KIND_TRUE_COLOUR || im->Format == KI_IMAGE_KIND_DISPLAY
                        ? background_bytes(b, im, bytes, &status) : 0;
  if (!n) return KI_STATUS_FAIL;
  const KtNat32 *t = b->tracked;
  const KtNat32 u[4] = {std::min(t[0], x0), std::max(t[1], x1), std::min(t[2], y0), std::max(t[3], y1)};
  if (im->Data) {
    const int64_t w = im->Width, h = im->Height;
    for (int64_t y = u[2]; y <= std::min<int64_t>(u[3], h - 1); ++y)
      for (int64_t x = u[0]; x <= std::min<int64_t>(u[1], w - 1); ++x) {
        const bool old_area = x >= t[0] && x <= t[1] && y >= t[2] && y <= t[3];
        const bool report = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        if (!old_area && !report) std::memcpy(pixel(im, KtNat32(x), KtNat32(y)), bytes, n);
      }
  }
  std::copy(u, u + 4, b->tracked);
  return KI_STATUS_OK;
}

// ---- scan lines ----

enum class Scan { kRgb, kRgba, kIndex };

template <Scan S, class T>
KtStatus scan(KtNat32 row, const T *pixels) {
  KvIdContext *c = nullptr;
  KtImageDriverState *b = binding(&c);
  if (!b || !pixels || !kv_id_image_ready(b)) return KI_STATUS_FAIL;
  if (S == Scan::kIndex && !c->image_utilities_active) return KI_STATUS_DRIVER_NOT_DONE;
  KtImage *im = b->image;
  const KtNat32 y = row - static_cast<KtNat32>(b->y_origin);
  if (y >= im->Height) return KI_STATUS_OK;
  track(c, b, KtNat32(im->XMin), KtNat32(im->XMax), y, y);
  if constexpr (S != Scan::kIndex) {
    // Bytes of the image's own layout go across in one copy.
    constexpr KtNat32 stride = S == Scan::kRgba ? 4 : 3;
    if (im->Format != KI_IMAGE_KIND_HDR && im->Depth == stride * 8) {
      if (im->XMax >= im->XMin)
        std::memcpy(pixel(im, KtNat32(im->XMin), y), pixels, size_t(im->XMax - im->XMin + 1) * stride);
      return KI_STATUS_OK;
    }
  }
  for (KtInt32 x = im->XMin; x <= im->XMax; ++x) {
    const size_t i = size_t(x - im->XMin);
    if constexpr (S == Scan::kIndex) {
      KtNat8 bytes[4];
      if (const KtNat32 n = display_bytes(pixels[i], im->Depth, bytes)) std::memcpy(pixel(im, KtNat32(x), y), bytes, n);
    } else {
      constexpr KtNat32 stride = S == Scan::kRgba ? 4 : 3;
      KtNat8 px[4] = {0, 0, 0, 255};
      std::memcpy(px, pixels + i * stride, stride);
      put_colour(im, KtNat32(x), y, px, stride == 4);
    }
  }
  return KI_STATUS_OK;
}

KtStatus scan_rgb_nat8(KtNat32 row, const KtNat8 *pixels) { return scan<Scan::kRgb>(row, pixels); }
KtStatus scan_rgba_nat8(KtNat32 row, const KtNat8 *pixels) { return scan<Scan::kRgba>(row, pixels); }
KtStatus scan_index(KtNat32 row, const KtNat32 *values) { return scan<Scan::kIndex>(row, values); }

// ---- points and lines ----

KtStatus point2(const KtInt32 *p) {
  KvIdContext *c = nullptr;
  KtImageDriverState *b = binding(&c);
  if (!b || !p) return KI_STATUS_FAIL;
  track(c, b, KtNat32(p[0]), KtNat32(p[0]), KtNat32(p[1]), KtNat32(p[1]));
  if (!kv_id_image_ready(b)) return KI_STATUS_FAIL;
  KtImage *im = b->image;
  KtNat32 v = 0;
  if (c->image_utilities_active) v = b->colour_index = KiDriverIndexFromRGBNat8(b->colour);
  else v = b->colour[0] | KtNat32{b->colour[1]} << 8 | KtNat32{b->colour[2]} << 16;
  const int64_t x = int64_t{p[0]} - b->x_origin, y = int64_t{p[1]} - b->y_origin;
  if (x < im->XMin || x > im->XMax || y < im->YMin || y > im->YMax) return KI_STATUS_OK;
  if (im->Format == KI_IMAGE_KIND_HDR) {
    put_colour(im, KtNat32(x), KtNat32(y), b->colour, false);
    return KI_STATUS_OK;
  }
  const KtNat8 bytes[4] = {KtNat8(v), KtNat8(v >> 8), KtNat8(v >> 16), KtNat8(v >> 24)};
  const KtNat32 n = im->Depth == 8 ? 1 : im->Depth == 24 ? 3 : im->Depth == 32 ? 4 : 0;
  std::memcpy(pixel(im, KtNat32(x), KtNat32(y)), bytes, n);
  return KI_STATUS_OK;
}

// The bytes a line writes into the image (n of them), or *status the refusal.
KtNat32 line_bytes(const KtImageDriverState *b, const KtImage *im, KtNat8 *out, KtStatus *status) {
  if (im->Depth == 8) {
    out[0] = static_cast<KtNat8>(b->colour_index);
    return 1;
  }
  if (im->Depth != 24 && im->Depth != 32) return 0;
  if (im->Format == KI_IMAGE_KIND_TRUE_COLOUR) {
    std::memcpy(out, b->colour, 4);
    return im->Depth / 8;
  }
  if (im->Format == KI_IMAGE_KIND_DISPLAY) return display_bytes(b->colour_index, im->Depth, out);
  *status = KI_STATUS_DRIVER_NOT_DONE;
  return 0;
}

KtStatus line2(const KtInt32 *a, const KtInt32 *z) {
  KvIdContext *c = nullptr;
  KtImageDriverState *b = binding(&c);
  if (!b || !a || !z || !kv_id_image_ready(b)) return KI_STATUS_FAIL;
  KtImage *im = b->image;
  KtInt32 p0[2] = {a[0] - b->x_origin, a[1] - b->y_origin}, p1[2] = {z[0] - b->x_origin, z[1] - b->y_origin};
  if (!KiDriverLineClip(p0, p1)) return KI_STATUS_OK;
  track(c, b, KtNat32(std::min(a[0], z[0])), KtNat32(std::max(a[0], z[0])), KtNat32(std::min(a[1], z[1])),
        KtNat32(std::max(a[1], z[1])));
  KtStatus status = KI_STATUS_OK;
  KtNat8 bytes[4];
  const KtNat32 n = line_bytes(b, im, bytes, &status);
  if (!n) return status;
  // Bresenham on pixel positions, both ends written; a position outside the
  // pixel array (a clip rectangle set wider than the image) is skipped.
  auto put = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < int64_t{im->Width} && y < int64_t{im->Height})
      std::memcpy(pixel(im, KtNat32(x), KtNat32(y)), bytes, n);
  };
  int64_t x = p0[0], y = p0[1];
  const int64_t dx = std::llabs(int64_t{p1[0]} - x), dy = std::llabs(int64_t{p1[1]} - y);
  const int64_t sx = p1[0] >= x ? 1 : -1, sy = p1[1] >= y ? 1 : -1;
  put(x, y);
  if (2 * dy < 2 * dx) {
    for (int64_t e = 2 * dy - dx; x != p1[0];) {
      x += sx;
      if (e < 0) e += 2 * dy;
      else e += 2 * dy - 2 * dx, y += sy;
      put(x, y);
    }
  } else {
    for (int64_t e = 2 * dx - dy; y != p1[1];) {
      y += sy;
      if (e < 0) e += 2 * dx;
      else e += 2 * dx - 2 * dy, x += sx;
      put(x, y);
    }
  }
  return KI_STATUS_OK;
}

// ---- clear ----

KtStatus clear() {
  KvIdContext *c = nullptr;
  KtImageDriverState *b = binding(&c);
  if (!b) return KI_STATUS_FAIL;
  KtStatus status = b->image && !b->image->Data && b->image->CompressedData ? KiImageDataDecode(b->image) : 0;
  if (c->real_time) return status | KI_STATUS_DRIVER_NOT_DONE;
  if (!kv_id_image_ready(b)) return status | KI_STATUS_FAIL;
  KtImage *im = b->image;
  KtNat8 bytes[4];
  KtStatus refused = KI_STATUS_OK;
  const KtNat32 n = background_bytes(b, im, bytes, &refused);
  if (!n) return status | refused;
  fill(im, im->XMin, im->XMax, im->YMin, im->YMax, bytes, n);
  return status;
}

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

}  // namespace

bool kv_id_image_ready(const KtImageDriverState *b) noexcept {
  const KtImage *im = b ? b->image : nullptr;
  if (!im || !im->Data) return false;
  if (im->XMin < 0 || im->YMin < 0 || im->XMax < im->XMin - 1 || im->YMax < im->YMin - 1) return false;
  if (static_cast<KtNat32>(im->XMax) + 1 > im->Width || static_cast<KtNat32>(im->YMax) + 1 > im->Height)
    return false;
  switch (im->Format) {
    case KI_IMAGE_KIND_TRUE_COLOUR: return im->Depth == 24 || im->Depth == 32;
    case KI_IMAGE_KIND_8BIT: return im->Depth == 8;
    default: return im->Depth >= 8;
  }
}

KtFunc kv_id_image_pixel_operation(KtNat32 operation) noexcept {
  switch (operation) {
    case KI_DRIVER_OP_CLEAR: return fn(&clear);
    case KI_DRIVER_OP_SCAN_INDEX: return fn(&scan_index);
    case KI_DRIVER_OP_SCAN_RGB_NAT8: return fn(&scan_rgb_nat8);
    case KI_DRIVER_OP_SCAN_RGBA_NAT8: return fn(&scan_rgba_nat8);
    case KI_DRIVER_OP_POINT2: return fn(&point2);
    case KI_DRIVER_OP_LINE2: return fn(&line2);
    case KI_DRIVER_OP_IMAGE_PRIMITIVE: return fn(&kv_id_image_primitive);
    default: return nullptr;
  }
}
