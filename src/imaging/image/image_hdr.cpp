/*
** Operations on high-dynamic-range (format 3) images: area-averaging
** resize, tent blur and saturation.
**
** The blur's tent kernel is the product of a row tent and a column tent,
** and the taps an edge drops without wrapping are whole rows or columns of
** it, so the blur runs as two one-dimensional passes accumulated in double
** precision; it matches the direct sum over the kernel to float rounding.
** Buffers come from the engine's allocator; a failure leaves the image as
** it was. Callers: any thread, on an image no other thread uses.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/image/image_pixels.h"
#include "ki/colour.h"
#include "ki/image.h"
#include "ki/memory.h"

namespace {

// Source cells [k0, k1] covered by destination cell i of size s, with the
// span [lo, hi); the last cell is the one that holds hi, unless hi falls on
// its start.
struct Span {
  float lo, hi;
  int k0, k1;
};

Span span(int i, float s, int count) noexcept {
  Span r{static_cast<float>(i) * s, static_cast<float>(i + 1) * s, 0, 0};
  r.k0 = std::min(static_cast<int>(std::floor(r.lo)), count - 1);
  r.k1 = std::min(static_cast<int>(std::ceil(r.hi)) - 1, count - 1);
  r.k1 = std::max(r.k1, r.k0);
  return r;
}

float overlap(int k, const Span &s) noexcept {
  return std::min(static_cast<float>(k + 1), s.hi) - std::max(static_cast<float>(k), s.lo);
}

// A new format-3 image with the source's settings but none of its storage.
KtImage *bare_copy(const KtImage *s, KtNat32 width, KtNat32 height) noexcept {
  KtImage *d = KiHDRIImageCreate();
  if (!d) return nullptr;
  d->Depth = s->Depth;
  d->XMin = s->XMin, d->XMax = s->XMax, d->YMin = s->YMin, d->YMax = s->YMax;
  d->RowOffset = s->RowOffset;
  d->XOffset = s->XOffset, d->YOffset = s->YOffset;
  d->Format = s->Format;
  d->Sampling = s->Sampling;
  d->Gamma = s->Gamma;
  d->FilePtr = s->FilePtr;
  d->Flags = s->Flags;
  d->Width = width, d->Height = height;
  return d;
}

// One tent of radius r normalised to sum 1: r - |r - i| + 1 for i = 0 .. 2r.
std::vector<double> tent(int r) {
  std::vector<double> w(2 * r + 1);
  double sum = 0;
  for (int i = 0; i <= 2 * r; ++i) sum += w[i] = r - std::abs(r - i) + 1;
  for (double &v : w) v /= sum;
  return w;
}

// The source index of tap k, or -1 for a tap that falls off without wrapping.
int tap(int k, int count, bool wrap) noexcept {
  if (k >= 0 && k < count) return k;
  return wrap ? ((count + k) % count + count) % count : -1;
}

}  // namespace

KtStatus KvHDRIImageDataResize(const float *source, int sw, int sh, float *destination, int dw, int dh,
                               int channels) noexcept {
  if (!source || !destination || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || channels < 1 || channels > 4)
    return KI_STATUS_BAD_ARGUMENT;
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  const float norm = 1.0f / (sx * sy);
  std::vector<Span> columns(dw);
  for (int j = 0; j < dw; ++j) columns[j] = span(j, sx, sw);
  for (int i = 0; i < dh; ++i) {
    const Span rows = span(i, sy, sh);
    for (int j = 0; j < dw; ++j) {
      const Span &cols = columns[j];
      float sum[4] = {0, 0, 0, 0};
      for (int k = rows.k0; k <= rows.k1; ++k) {
        const float wy = overlap(k, rows);
        const float *row = source + size_t(k) * sw * channels;
        for (int l = cols.k0; l <= cols.k1; ++l) {
          const float w = wy * overlap(l, cols);
          for (int c = 0; c < channels; ++c) sum[c] += w * row[size_t(l) * channels + c];
        }
      }
      float *out = destination + (size_t(i) * dw + j) * channels;
      for (int c = 0; c < channels; ++c) out[c] = norm * sum[c];
    }
  }
  return KI_STATUS_OK;
}

KtStatus KiHDRIImageResize(KtImage *image, int width, int height, KtImage **result) noexcept {
  if (!image || !result || image->Format != KI_IMAGE_KIND_HDR || width <= 0 || height <= 0)
    return KI_STATUS_BAD_ARGUMENT;
  const int channels = static_cast<int>(kv_id_hdr_channels(image->Depth));
  KtStatus status = KiImageDataBegin(image);
  *result = nullptr;
  KtImage *d = bare_copy(image, static_cast<KtNat32>(width), static_cast<KtNat32>(height));
  if (!d) return (status | KI_STATUS_NO_MEMORY) | KiImageDataEnd(image);
  if (!KI_FAILED(status)) status |= KiImageAllocateData(d);
  if (!KI_FAILED(status) && !image->Data) status |= KI_STATUS_DRIVER_NO_IMAGE_DATA;
  if (!KI_FAILED(status))
    status |= KvHDRIImageDataResize(static_cast<const float *>(image->Data), static_cast<int>(image->Width),
                                    static_cast<int>(image->Height), static_cast<float *>(d->Data), width,
                                    height, channels);
  if (KI_FAILED(status)) KiImageDestroy(d);
  else *result = d;
  return status | KiImageDataEnd(image);
}

KtStatus KiHDRIImageBlur(KtImage *image, int rx, int ry, int wrap_x, int wrap_y) noexcept {
  if (!image || image->Format != KI_IMAGE_KIND_HDR || image->Depth != 96 || rx < 0 || ry < 0)
    return KI_STATUS_BAD_ARGUMENT;
  if (rx == 0 && ry == 0) return KI_STATUS_OK;
  if (KtStatus status = KiImageDataDecode(image); KI_FAILED(status)) return status;
  const int w = static_cast<int>(image->Width), h = static_cast<int>(image->Height);
  if (!image->Data || w <= 0 || h <= 0) return KI_STATUS_OK;
  rx = std::min(rx, w), ry = std::min(ry, h);
  auto *pixels = static_cast<float *>(image->Data);
  const size_t n = size_t(w) * h * 3;
  auto *across = static_cast<double *>(KiAllocate(n * sizeof(double)));  // the row pass
  std::vector<double> wx, wy, used_x;
  try {
    wx = tent(rx), wy = tent(ry), used_x.resize(w);
  } catch (...) {
    KiDeallocate(across);
    return KI_STATUS_NO_MEMORY;
  }
  if (!across) return KI_STATUS_NO_MEMORY;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s[3] = {0, 0, 0}, weight = 0;
      for (int m = -rx; m <= rx; ++m) {
        const int c = tap(x + m, w, wrap_x);
        if (c < 0) continue;
        const double k = wx[m + rx];
        const float *p = pixels + (size_t(y) * w + c) * 3;
        weight += k, s[0] += k * p[0], s[1] += k * p[1], s[2] += k * p[2];
      }
      double *o = across + (size_t(y) * w + x) * 3;
      o[0] = s[0], o[1] = s[1], o[2] = s[2];
      used_x[x] = weight;  // the same for every row
    }
  for (int y = 0; y < h; ++y) {
    double used_y = 0;
    for (int k = -ry; k <= ry; ++k)
      if (tap(y + k, h, wrap_y) >= 0) used_y += wy[k + ry];
    for (int x = 0; x < w; ++x) {
      double s[3] = {0, 0, 0};
      for (int k = -ry; k <= ry; ++k) {
        const int r = tap(y + k, h, wrap_y);
        if (r < 0) continue;
        const double *p = across + (size_t(r) * w + x) * 3;
        const double q = wy[k + ry];
        s[0] += q * p[0], s[1] += q * p[1], s[2] += q * p[2];
      }
      // Edges without wrapping keep their brightness.
      const double total = used_x[x] * used_y;
      const double scale = (std::fabs(total - 1) >= (std::fabs(total) + 2) * 1e-6 && total > 0) ? 1 / total : 1;
      float *o = pixels + (size_t(y) * w + x) * 3;
      o[0] = static_cast<float>(s[0] * scale), o[1] = static_cast<float>(s[1] * scale),
      o[2] = static_cast<float>(s[2] * scale);
    }
  }
  KiDeallocate(across);
  return KI_STATUS_OK;
}

KtStatus KiHDRIImageSaturate(KtImage *image, float factor) noexcept {
  if (!image || image->Format != KI_IMAGE_KIND_HDR || image->Depth != 96) return KI_STATUS_BAD_ARGUMENT;
  if (factor == 0.0f) return KI_STATUS_OK;
  if (KtStatus status = KiImageDataDecode(image); KI_FAILED(status)) return status;
  if (!image->Data) return KI_STATUS_OK;
  factor = std::clamp(factor, -1.0f, 1.0f);
  auto *p = static_cast<float *>(image->Data);
  const size_t count = size_t{image->Width} * image->Height;
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < count; ++i, p += 3) {
    float out[3];
    status |= KvColourSaturate(p, factor, out);
    std::memcpy(p, out, sizeof out);
  }
  return status;
}
