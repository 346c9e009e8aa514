/*
** Float access to single pixels whatever the format, gamma re-encoding and
** tolerant comparison of images.
**
** Coordinates of the float accessors wrap around the image. High-dynamic-
** range pixels are addressed by their own depth (one, three or four floats),
** so a 32- or 128-bit image is never read past its end; the float accessors
** and the comparison use the first three floats (a single float stands for
** grey). Callers: any thread, on an image no other thread writes.
*/
#include <cmath>
#include <cstring>

#include "imaging/image/image_pixels.h"
#include "ki/image.h"

namespace {


// Reads, writes, re-encodes and compares pixels held either as bytes or as floats. Each public
// call first has the image layer make the pixel data available, then picks a byte or a float path
// from Format and Depth. Float pixels are packed without row padding, while the byte rows written
// here are located through RowOffset. The read, gamma and compare calls pair KiImageDataBegin with
// KiImageDataEnd on their way out; the write call uses KiImageDataDecode alone. The helpers reduce
// a pixel to three components, so a fourth one never takes part.
bool has_pixels(const KtImage *im) noexcept { return im->Data && im->Width && im->Height; }

// Width and Height must be nonzero, since both are divisors here; callers check has_pixels first.
// The index counts pixels and is scaled to floats last: at width 4 and depth 96, pixel (1, 2) is
// index 9 and starts at float 27.
KtFloat *hdr_pixel(KtImage *im, unsigned x, unsigned y) noexcept {
  const size_t index = size_t{y % im->Height} * im->Width + x % im->Width;
  return static_cast<KtFloat *>(im->Data) + index * kv_id_hdr_channels(im->Depth);
}

// Rounds to the nearest byte after clamping, so 0.5 gives 127.5 + 0.5 = 128. The range tests come
// before the cast because converting an out-of-range float to an integer is undefined.
KtNat8 to_byte(KtFloat c) noexcept {
  if (!(c >= 0)) return 0;  // NaN too
  if (c >= 1.0f) return 255;
  return static_cast<KtNat8>(c * 255.0 + 0.5);
}

// Byte pixels as the three low bytes of their value, fetched by depth.
void byte_rgb(const KtImage *im, unsigned x, unsigned y, unsigned out[3]) noexcept {
  // No wrapping is done here, so x and y must already lie inside the image.
  const KtNat32 v = KiImageGetPixelFast(im, static_cast<KtInt32>(x), static_cast<KtInt32>(y));
  out[0] = v & 0xFF, out[1] = (v >> 8) & 0xFF, out[2] = (v >> 16) & 0xFF;
}

// A table of 256 re-encoded byte values for the exponent p.
void gamma_table(double p, KtNat8 table[256]) noexcept {
  for (int i = 0; i < 256; ++i) {
    // The result is truncated, unlike the rounding in to_byte: with p = 0.5, entry 64 becomes
    // about 0.501, then 127.7, and is stored as 127.
    const float e = static_cast<float>(std::pow(static_cast<float>(i) * (1.0f / 255.0f), p));
    table[i] = e > 1.0f ? 255 : static_cast<KtNat8>(e * 255.0);
  }
}

}  // namespace

// On an image without pixels, or of a format that is neither byte nor float, rgb keeps what the
// caller had in it.
KtStatus KiImageGetPixelExt(KtImage *image, unsigned x, unsigned y, float rgb[3]) noexcept {
  if (!image || !rgb) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiImageDataBegin(image);
  if (!KI_FAILED(status) && has_pixels(image)) {
    // Wrapping must follow has_pixels, which rules out a zero divisor. On an image 8 wide, x = 10
    // reads column 2.
    x %= image->Width, y %= image->Height;
    if (image->Format <= KI_IMAGE_KIND_8BIT) {
      unsigned b[3];
      byte_rgb(image, x, y, b);
      for (int i = 0; i < 3; ++i) rgb[i] = static_cast<float>(b[i] * (1.0 / 255.0));
      // An 8-bit pixel has one component, so it is reported in the first float and the other two
      // are cleared.
      if (image->Depth == 8) rgb[1] = rgb[2] = 0;
    } else if (image->Format == KI_IMAGE_KIND_HDR) {
      const KtFloat *p = hdr_pixel(image, x, y);
      if (kv_id_hdr_channels(image->Depth) == 1) rgb[0] = rgb[1] = rgb[2] = p[0];
      else std::memcpy(rgb, p, 3 * sizeof(float));
    }
  }
  return KiImageDataEnd(image);
}

// An image without pixels, or of another format, is left alone and still answers KI_STATUS_OK.
KtStatus KiImageSetPixelExt(KtImage *image, unsigned x, unsigned y, const float rgb[3]) noexcept {
  if (!image || !rgb) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiImageDataDecode(image);
  if (KI_FAILED(status)) return status;
  if (!has_pixels(image)) return KI_STATUS_OK;
  x %= image->Width, y %= image->Height;
  if (image->Format == KI_IMAGE_KIND_HDR) {
    KtFloat *p = hdr_pixel(image, x, y);
    // A one-float pixel takes only the first component. In a four-float pixel the memcpy below
    // leaves the fourth float as it was.
    if (kv_id_hdr_channels(image->Depth) == 1) p[0] = rgb[0];
    else std::memcpy(p, rgb, 3 * sizeof(float));
    return KI_STATUS_OK;
  }
  if (image->Format > KI_IMAGE_KIND_8BIT) return KI_STATUS_OK;
  KtNat8 *row = static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset;
  const KtNat8 c[3] = {to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2])};
  switch (image->Depth) {
    case 24: std::memcpy(row + size_t{x} * 3, c, 3); break;
    // The fourth byte is reset to 0 on each write, whatever it held before.
    case 32: std::memcpy(row + size_t{x} * 4, c, 3), row[size_t{x} * 4 + 3] = 0; break;
    case 8: row[x] = c[0]; break;
    default: break;
  }
  return KI_STATUS_OK;
}

KtStatus KiImageApplyGamma(KtImage *image, double gamma) noexcept {
  // Written as a negated comparison so that NaN is refused together with zero, negative and tiny
  // values.
  if (!image || !(gamma > 1e-4)) return KI_STATUS_ERROR_NOT_SUPPORTED;
  const bool hdr = image->Format == KI_IMAGE_KIND_HDR && (image->Depth == 96 || image->Depth == 128);
  const bool bytes = image->Format <= KI_IMAGE_KIND_8BIT && (image->Depth == 24 || image->Depth == 32);
  // A gamma that is already close enough returns early, which spares byte pixels another lossy
  // pass through the table.
  if ((!hdr && !bytes) || kv_id_nearly(image->Gamma, gamma)) return KI_STATUS_OK;
  // Raising to the old gamma linearises a value and raising to 1/new encodes it again, so one
  // exponent does both. From 1.0 to 2.0, p is 0.5 and a stored 0.25 becomes 0.5.
  const double p = image->Gamma / gamma;
  KtStatus status = KiImageDataBegin(image);
  if (!KI_FAILED(status) && image->Data) {
    if (hdr) {
      const unsigned stride = kv_id_hdr_channels(image->Depth);
      auto *f = static_cast<KtFloat *>(image->Data);
      const size_t count = size_t{image->Width} * image->Height;
      for (size_t i = 0; i < count; ++i, f += stride)
        for (int c = 0; c < 3; ++c) f[c] = static_cast<KtFloat>(std::pow(f[c], p));
    } else {
      KtNat8 table[256];
      gamma_table(p, table);
      // The stride is 3 or 4 bytes, but only the first three are mapped, so a fourth byte survives
      // unchanged.
      const unsigned stride = image->Depth / 8;
      for (KtNat32 y = 0; y < image->Height; ++y) {
        KtNat8 *px = static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset;
        for (KtNat32 x = 0; x < image->Width; ++x, px += stride)
          for (int c = 0; c < 3; ++c) px[c] = table[px[c]];
      }
    }
  }
  status |= KiImageDataEnd(image);
  image->Gamma = gamma;
  return status;
}

KtStatus KiImageCompare(KtImage *a, KtImage *b, int *equal) noexcept {
  if (!equal) return KI_STATUS_BAD_ARGUMENT;
  *equal = 0;
  if (!a || !b) return KI_STATUS_BAD_ARGUMENT;
  // Both images are begun before any check, so every later return can go through end_both and
  // leave the calls paired.
  const KtStatus begun_a = KiImageDataBegin(a), begun_b = KiImageDataBegin(b);
  const auto end_both = [&](KtStatus status) {
    KiImageDataEnd(a), KiImageDataEnd(b);
    return status;
  };
  // Differing shape or format is an answer, not an error: the status is OK and *equal stays 0.
  if (a->Format != b->Format || a->Width != b->Width || a->Height != b->Height) return end_both(KI_STATUS_OK);
  if (a->Format > KI_IMAGE_KIND_HDR) return end_both(KI_STATUS_IMAGE_BAD_FORMAT);
  if (KI_FAILED(begun_a | begun_b) || !has_pixels(a) || !has_pixels(b))
    return end_both(KI_FAILED(begun_a | begun_b) ? (begun_a | begun_b) : KI_STATUS_OK);
  int same = 1;
  const bool hdr = a->Format == KI_IMAGE_KIND_HDR;
  for (unsigned y = 0; y < a->Height; ++y)
    for (unsigned x = 0; x < a->Width; ++x) {
      bool match = true;
      if (hdr) {
        const KtFloat *p = hdr_pixel(a, x, y), *q = hdr_pixel(b, x, y);
        const int n = kv_id_hdr_channels(a->Depth) == 1 ? 1 : 3;
        // The tolerance grows with the values: near 1.0 it is about 3e-6, so 1.0 matches 1.000002
        // but not 1.000004. NaN matches nothing.
        for (int c = 0; c < n && match; ++c) match = kv_id_nearly(p[c], q[c], 9.9999999747524271e-07);
      } else {
        unsigned p[3], q[3];
        byte_rgb(a, x, y, p), byte_rgb(b, x, y, q);
        // The smaller value is subtracted from the larger because unsigned subtraction would wrap.
        // Levels 100 and 101 match; 100 and 102 do not.
        for (int c = 0; c < 3 && match; ++c) match = (p[c] > q[c] ? p[c] - q[c] : q[c] - p[c]) <= 1;
      }
      if (!match) {
        same = 0;
        break;  // the rest of this row cannot set it back
      }
    }
  *equal = same;
  return end_both(KI_STATUS_OK);
}
