/*
** Conversions between plane storage and the floats and bytes callers
** exchange: float and word planes hold the values as given, RGBE planes
** one shared-exponent word per pixel, nat8 planes one byte per component
** (v > 1 gives 255, v < 0 and NaN 0, else the integer part of v x 255 +
** 0.5 in double precision). Rows and columns are plane coordinates; the
** callers have checked them against the allocated area.
*/
#include <cstring>

#include "ki/colour.h"
#include "render/screenbuf/screenbuf_private.h"

namespace {

// Finds pixels inside a plane and translates them between its storage format and the caller's
// floats or bytes. The address helpers work in elements of the plane's own type, and every reader
// and writer picks its loop by the plane's format, returning false without copying when the format
// is unknown. The float routines take a caller stride, so pixels may sit apart in the caller's
// array, while the byte routines deal in packed triples. Filling encodes one pixel through the
// float writer and then copies its bytes across the rectangle.
KtFloat *float_at(const KvSbPlane &p, KtNat32 row, KtNat32 column) noexcept {
  return static_cast<KtFloat *>(p.data) + size_t(row) * p.stride + size_t(column) * p.components;
}
// The column is not multiplied by the components because an RGBE pixel is exactly one word.
KtInt32 *word_at(const KvSbPlane &p, KtNat32 row, KtNat32 column) noexcept {
  return static_cast<KtInt32 *>(p.data) + size_t(row) * p.stride + column;
}
// The stride already includes the components: with stride 1920 and 3 components, row 2, column 5
// is byte 2 x 1920 + 5 x 3 = 3855.
KtNat8 *byte_at(const KvSbPlane &p, KtNat32 row, KtNat32 column) noexcept {
  return static_cast<KtNat8 *>(p.data) + size_t(row) * p.stride + size_t(column) * p.components;
}
// Three components take 12 bytes as floats and 3 as nat8. An unknown format gives 0, which
// kv_sb_fill uses to stop.
size_t pixel_bytes(const KvSbPlane &p) noexcept {
  return p.format == KI_SCREEN_BUFFER_RGBE ? 4 : p.components * kv_sb_element_size(p.format);
}

}  // namespace

size_t kv_sb_element_size(KtEnum format) noexcept {
  switch (format) {
    case KI_SCREEN_BUFFER_FLOAT: case KI_SCREEN_BUFFER_WORD32: case KI_SCREEN_BUFFER_RGBE: return 4;
    case KI_SCREEN_BUFFER_NAT8: return 1;
    default: return 0;
  }
}

KtNat8 kv_sb_to_nat8(KtFloat v) noexcept {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here and
  // never reaches the integer cast.
  if (!(v >= 0)) return 0;
  if (v > 1) return 255;
  // 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255. The product is exact in double,
  // so it cannot be rounded across a boundary before the cast.
  return static_cast<KtNat8>(static_cast<int>(static_cast<double>(v) * 255.0 + 0.5));
}

bool kv_sb_read_floats(const KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, KtFloat *out,
                       size_t out_stride) noexcept {
  switch (p.format) {
    case KI_SCREEN_BUFFER_FLOAT:
    case KI_SCREEN_BUFFER_WORD32: {
      const KtFloat *in = float_at(p, row, column);
      // The strides count floats from pixel to pixel. Equal ones mean both sides are packed and
      // one copy does; otherwise the loop leaves the caller's extra floats untouched.
      if (out_stride == p.components) {
        std::memcpy(out, in, size_t(count) * p.components * sizeof(KtFloat));
        return true;
      }
      for (KtNat32 j = 0; j < count; ++j, in += p.components, out += out_stride)
        for (KtNat32 k = 0; k < p.components; ++k) out[k] = in[k];
      return true;
    }
    case KI_SCREEN_BUFFER_RGBE: {
      const KtInt32 *in = word_at(p, row, column);
      // Each word expands to three floats although the plane counts one component, so the caller's
      // stride must leave room for three.
      for (KtNat32 j = 0; j < count; ++j, out += out_stride) KiColourRGBEInt32ToRGBFloat(in[j], out);
      return true;
    }
    case KI_SCREEN_BUFFER_NAT8: {
      const KtNat8 *in = byte_at(p, row, column);
      // Dividing by 255 is undone exactly by kv_sb_to_nat8: byte 128 becomes about 0.50196, then
      // 128.5 before the cut, and so 128 again.
      for (KtNat32 j = 0; j < count; ++j, in += p.components, out += out_stride)
        for (KtNat32 k = 0; k < p.components; ++k) out[k] = in[k] / 255.0f;
      return true;
    }
    default:
      return false;
  }
}

bool kv_sb_write_floats(KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, const KtFloat *in,
                        size_t in_stride) noexcept {
  switch (p.format) {
    case KI_SCREEN_BUFFER_FLOAT:
    case KI_SCREEN_BUFFER_WORD32: {
      KtFloat *out = float_at(p, row, column);
      if (in_stride == p.components) {
        std::memcpy(out, in, size_t(count) * p.components * sizeof(KtFloat));
        return true;
      }
      for (KtNat32 j = 0; j < count; ++j, out += p.components, in += in_stride)
        for (KtNat32 k = 0; k < p.components; ++k) out[k] = in[k];
      return true;
    }
    case KI_SCREEN_BUFFER_RGBE: {
      KtInt32 *out = word_at(p, row, column);
      for (KtNat32 j = 0; j < count; ++j, in += in_stride) KiColourRGBFloatToRGBEInt32(in, out + j);
      return true;
    }
    case KI_SCREEN_BUFFER_NAT8: {
      KtNat8 *out = byte_at(p, row, column);
      // Storing clamps to the range 0 to 1, so 2.5 is kept as 255 and a negative value as 0.
      for (KtNat32 j = 0; j < count; ++j, out += p.components, in += in_stride)
        for (KtNat32 k = 0; k < p.components; ++k) out[k] = kv_sb_to_nat8(in[k]);
      return true;
    }
    default:
      return false;
  }
}

bool kv_sb_read_bytes(const KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, KtNat8 *out) noexcept {
  switch (p.format) {
    case KI_SCREEN_BUFFER_FLOAT:
    case KI_SCREEN_BUFFER_WORD32: {
      const KtFloat *in = float_at(p, row, column);
      // Walks count x 3 consecutive elements without looking at p.components, so the plane must be
      // a three-component one; the nat8 copy below relies on the same.
      for (size_t j = 0; j < size_t(count) * 3; ++j) out[j] = kv_sb_to_nat8(in[j]);
      return true;
    }
    case KI_SCREEN_BUFFER_RGBE: {
      const KtInt32 *in = word_at(p, row, column);
      for (KtNat32 j = 0; j < count; ++j) KiColourRGBEInt32ToRGBNat8(in[j], out + 3 * j);
      return true;
    }
    case KI_SCREEN_BUFFER_NAT8:
      std::memcpy(out, byte_at(p, row, column), size_t(count) * 3);
      return true;
    default:
      return false;
  }
}

bool kv_sb_write_bytes(KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, const KtNat8 *in) noexcept {
  switch (p.format) {
    case KI_SCREEN_BUFFER_FLOAT:
    case KI_SCREEN_BUFFER_WORD32: {
      KtFloat *out = float_at(p, row, column);
      for (size_t j = 0; j < size_t(count) * 3; ++j) out[j] = in[j] / 255.0f;
      return true;
    }
    case KI_SCREEN_BUFFER_RGBE: {
      KtInt32 *out = word_at(p, row, column);
      for (KtNat32 j = 0; j < count; ++j) KiColourRGBNat8ToRGBEInt32(in + 3 * j, out + j);
      return true;
    }
    case KI_SCREEN_BUFFER_NAT8:
      std::memcpy(byte_at(p, row, column), in, size_t(count) * 3);
      return true;
    default:
      return false;
  }
}

void kv_sb_fill(KvSbPlane &p, KvSbRect rect, const KtFloat *value) noexcept {
  const size_t bytes = pixel_bytes(p);
  if (!p.data || !bytes) return;
  // Must hold the largest pixel; 16 bytes are enough for four 4-byte components.
  unsigned char pixel[16];
  KvSbPlane one{p.components, 1, p.format, p.components, pixel};
  // `value` must supply three floats for an RGBE plane and p.components floats for any other.
  kv_sb_write_floats(one, 0, 0, 1, value, p.format == KI_SCREEN_BUFFER_RGBE ? 3 : p.components);
  // The stride is in elements, so it is scaled to bytes here to match the byte pointer used below.
  const size_t row_bytes = size_t(p.format == KI_SCREEN_BUFFER_RGBE ? p.stride * 4 : p.stride * kv_sb_element_size(p.format));
  // Both ends are included: rows 0 to 9 fill ten rows.
  for (KtNat32 y = rect.y_min; y <= rect.y_max; ++y) {
    unsigned char *out = static_cast<unsigned char *>(p.data) + size_t(y) * row_bytes + size_t(rect.x_min) * bytes;
    for (KtNat32 x = rect.x_min; x <= rect.x_max; ++x, out += bytes) std::memcpy(out, pixel, bytes);
  }
}
