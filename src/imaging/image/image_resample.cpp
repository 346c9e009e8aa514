/*
** Resampling of sampled high-dynamic-range images onto a regular grid, and
** conversion of true-colour images into the display format.
**
** A sampled image (Sampling 2) keeps the row and column coordinate of
** every pixel row and column in its Samples: the row range s0..s1, the
** column range s2..s3, the W column coordinates, then the H row
** coordinates. Both ranges wrap (they are angles), so a coordinate outside
** the samples interpolates between the last and the first. The regular
** grid runs columns 0..180 and rows 0..360; those bounds stay as they are
** (callers rely on them) even though the source's own ranges are known.
** The display conversion draws through the in-memory driver, which knows
** the display depth. Callers: any thread.
*/
#include <cmath>

#include "imaging/image/image_pixels.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {


struct Bracket {
  unsigned i0, i1;
  float t;
};

// Where target coordinate t falls among the n coordinates c, with the
// wrapping range lo..hi.
Bracket bracket(const float *c, unsigned n, float t, float lo, float hi) noexcept {
  Bracket b{n - 1, 0, 0};
  float l, u = c[0];
  unsigned k = 0;
  if (t >= c[0])
    while (k + 1 < n && !(c[k + 1] > t)) ++k;
  if (t >= c[0] && k + 1 < n) {
    b.i0 = k, b.i1 = k + 1, l = c[k], u = c[k + 1];
  } else {
    l = (kv_id_nearly(c[n - 1], hi) || kv_id_nearly(c[n - 1], lo)) ? lo : c[n - 1] - hi;
  }
  b.t = kv_id_nearly(l, u) ? 0.0f : (t - l) / (u - l);
  return b;
}

float grid(unsigned index, unsigned count, float extent) noexcept {
  return count < 2 ? 0.0f : static_cast<float>(index * static_cast<double>(extent)) / static_cast<float>(count - 1);
}

}  // namespace

KtStatus KiImageResample(KtImage *image, int method, double, int, KtImage **result) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (image->Sampling == KI_IMAGE_SAMPLING_REGULAR) return KI_STATUS_OK;
  if (image->Format != KI_IMAGE_KIND_HDR || image->Sampling != KI_IMAGE_SAMPLING_SAMPLED || image->Depth != 96)
    return KI_STATUS_NOT_SUPPORTED;  // pixels are read as three floats
  if (method != 0) return KI_STATUS_ERROR_NOT_SUPPORTED;
  if (!result) return KI_STATUS_BAD_ARGUMENT;
  const unsigned w = image->Width, h = image->Height;
  if (!image->Samples || w == 0 || h == 0) return KI_STATUS_FAIL;
  if (image->SampleCount < size_t{w} + h + 4) return KI_STATUS_BAD_ARGUMENT;  // coordinates are read from it
  KtImage *d = KiHDRIImageCreate();
  if (!d) return KI_STATUS_NO_MEMORY;
  d->Width = w, d->Height = h, d->Sampling = KI_IMAGE_SAMPLING_REGULAR;
  if (KtStatus status = KiImageAllocateData(d); KI_FAILED(status)) {
    KiImageDestroy(d);
    return status;
  }
  auto *samples = static_cast<KtFloat *>(KiAllocate((size_t{w} + h + 4) * sizeof(KtFloat)));
  if (!samples) {
    KiImageDestroy(d);
    return KI_STATUS_NO_MEMORY;
  }
  samples[0] = 0, samples[1] = 360, samples[2] = 0, samples[3] = 180;
  float *nx = samples + 4, *ny = nx + w;
  for (unsigned j = 0; j < w; ++j) nx[j] = grid(j, w, 180.0f);
  for (unsigned i = 0; i < h; ++i) ny[i] = grid(i, h, 360.0f);
  KiImageSetSamples(d, samples, w + h + 4);
  const float *s = image->Samples, *sx = s + 4, *sy = sx + w;
  KtStatus status = KiImageDataBegin(image);
  if (!KI_FAILED(status) && image->Data) {
    const auto *src = static_cast<const float *>(image->Data);
    auto *out = static_cast<float *>(d->Data);
    for (unsigned i = 0; i < h; ++i) {
      const Bracket r = bracket(sy, h, ny[i], s[0], s[1]);
      for (unsigned j = 0; j < w; ++j) {
        const Bracket c = bracket(sx, w, nx[j], s[2], s[3]);
        const float *a = src + (size_t{r.i0} * w + c.i0) * 3, *b = src + (size_t{r.i0} * w + c.i1) * 3;
        const float *cc = src + (size_t{r.i1} * w + c.i0) * 3, *dd = src + (size_t{r.i1} * w + c.i1) * 3;
        float *o = out + (size_t{i} * w + j) * 3;
        for (int k = 0; k < 3; ++k)
          o[k] = ((1 - c.t) * a[k] + c.t * b[k]) * (1 - r.t) + ((1 - c.t) * cc[k] + c.t * dd[k]) * r.t;
      }
    }
  }
  status |= KiImageDataEnd(image);
  if (KI_FAILED(status)) {
    KiImageDestroy(d);
    return status;
  }
  *result = d;
  return KI_STATUS_OK;
}

KtStatus KiImageToDisplayFmt(KtImage *image, KtImage **result) noexcept {
  if (!image || !result) return KI_STATUS_BAD_ARGUMENT;
  if (image->Format == KI_IMAGE_KIND_DISPLAY) return KiImageDup(image, result);
  *result = nullptr;
  if (image->Format != KI_IMAGE_KIND_TRUE_COLOUR) return KI_STATUS_IMAGE_NOT_TRUE_COLOUR;
  if (!image->Data || !image->Width || !image->Height) return KI_STATUS_DRIVER_NO_IMAGE_DATA;
  KtImage *d = KiDisplayImageCreate();
  if (!d) return KI_STATUS_FAIL;
  d->Width = image->Width, d->Height = image->Height;
  KtStatus status = KiImageAllocateData(d);
  if (KI_FAILED(status)) {
    KiImageDestroy(d);
    return status;
  }
  KtDriver driver = KiDriverFindFromName("kidrvimg");
  if (!driver) {
    KiImageDestroy(d);
    return KI_STATUS_FAIL;
  }
  status |= KiDriverDisplayBegin(driver);
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d);
  status |= KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &target);
  status |= KiDriverImageBegin(driver, 0, image->Width - 1, 0, image->Height - 1);
  const bool rgb = image->Depth == 24;
  for (KtNat32 y = 0; status == KI_STATUS_OK && y < image->Height; ++y) {
    const auto *row = static_cast<const KtNat8 *>(image->Data) + size_t{y} * image->RowOffset;
    status |= rgb ? KiDriverScanRGBNat8(driver, y, row) : KiDriverScanRGBANat8(driver, y, row);
  }
  status |= KiDriverDisplayEnd(driver);
  d->XMin = image->XMin, d->XMax = image->XMax, d->YMin = image->YMin, d->YMax = image->YMax;
  d->XOffset = image->XOffset, d->YOffset = image->YOffset;
  if (status == KI_STATUS_OK) *result = d;
  else KiImageDestroy(d);
  return status;
}
