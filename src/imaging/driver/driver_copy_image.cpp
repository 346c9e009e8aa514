/*
** Whole-image copies: KiDriverCopyImage writes an image to a driver as one
** image begin, one scan line per row (top first) and an image end, while
** the image's pixels are held with KiImageDataBegin.
**
** True-colour and display images go out as byte rows over their image
** rectangle, placed at the image's offset; floating-point images as RGB
** float rows over the whole image. A layout whose rows cannot be read
** whole (no pixels, a rectangle outside the image, rows shorter than a
** pixel row, an unknown depth) is refused before anything is sent, so a
** driver never reads past the pixels.
**
** Who may call: any thread; the calls run on the calling thread's driver
** stack and buffers come from the allocator per copy.
*/
#include <cstdint>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

constexpr KtStatus kUnsupported = KI_STATUS_DRIVER_NOT_DONE;

void report_layout(KtNat32 layout) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_ID_DIAG_LAYOUT, KI_MODULE_DRIVER);
  KiDiagnosticNat32(layout);
  KiDiagnosticEnd();
}

// The inclusive rectangle to copy: a zero maximum means the last pixel.
struct Rect {
  KtInt32 x_min, x_max, y_min, y_max;
};

bool readable(const KtImage *image, const Rect &r, KtNat32 bytes_per_pixel) noexcept {
  if (!image->Data || image->Width == 0 || image->Height == 0) return false;
  if (r.x_min < 0 || r.y_min < 0 || r.x_min > r.x_max || r.y_min > r.y_max) return false;
  if (static_cast<KtNat32>(r.x_max) >= image->Width || static_cast<KtNat32>(r.y_max) >= image->Height) return false;
  return uint64_t{image->RowOffset} >= uint64_t{image->Width} * bytes_per_pixel;
}

KtNat32 raise_to_zero(int64_t v) noexcept { return v < 0 ? 0 : static_cast<KtNat32>(v); }

}  // namespace

KtStatus kv_id_copy_image_RGBNat8(KtDriver driver, KtImage *image) noexcept {
  const Rect r{image->XMin, image->XMax ? image->XMax : static_cast<KtInt32>(image->Width) - 1, image->YMin,
               image->YMax ? image->YMax : static_cast<KtInt32>(image->Height) - 1};
  const KtNat32 bytes = (image->Depth + 7) / 8;
  const KtNat32 kind = image->Format;
  if (kind > KI_IMAGE_KIND_DISPLAY) {
    report_layout(kind);
    return kUnsupported;
  }
  // Byte rows are RGB (24) or RGBA (32); display images hold an index (8) or RGB (24).
  const bool depth_known = kind == KI_IMAGE_KIND_TRUE_COLOUR ? image->Depth == 24 || image->Depth == 32
                                                              : image->Depth == 8 || image->Depth == 24;
  if (!depth_known) return kUnsupported;
  if (!readable(image, r, bytes)) {
    report_layout(kind);
    return kUnsupported;
  }
  const KtNat32 x_min = raise_to_zero(int64_t{image->XOffset} + r.x_min);
  const KtNat32 x_max = raise_to_zero(int64_t{image->XOffset} + r.x_max);
  KtNat32 *indices = nullptr;
  const KtNat32 count = static_cast<KtNat32>(r.x_max - r.x_min + 1);
  if (kind == KI_IMAGE_KIND_DISPLAY) {
    indices = static_cast<KtNat32 *>(KiAllocate(size_t{image->Width} * sizeof(KtNat32)));
    if (!indices) return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KiDriverImageBegin(driver, x_min, x_max, raise_to_zero(int64_t{image->YOffset} + r.y_min),
                                       raise_to_zero(int64_t{image->YOffset} + r.y_max));
  if (status) {
    KiDeallocate(indices);
    return status;
  }
  const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t{static_cast<KtNat32>(r.x_min)} * bytes +
                      size_t{static_cast<KtNat32>(r.y_min)} * image->RowOffset;
  KtNat32 y = static_cast<KtNat32>(image->YOffset + r.y_min);
  for (KtInt32 k = r.y_min; k <= r.y_max && !status; ++k, ++y, row += image->RowOffset) {
    if (kind == KI_IMAGE_KIND_TRUE_COLOUR) {
      status = image->Depth == 24 ? KiDriverScanRGBNat8(driver, y, row) : KiDriverScanRGBANat8(driver, y, row);
      continue;
    }
    for (KtNat32 i = 0; i < count; ++i)
      indices[i] = bytes == 1 ? row[i]
                              : KtNat32{row[3 * i]} << 16 | KtNat32{row[3 * i + 1]} << 8 | row[3 * i + 2];
    status = KiDriverScanIndex(driver, y, indices);
  }
  status |= KiDriverImageEnd(driver);
  KiDeallocate(indices);
  return status;
}

KtStatus kv_id_copy_image_RGBFloat(KtDriver driver, KtImage *image) noexcept {
  // One float is grey; three or four carry RGB first.
  const KtNat32 floats = image->Depth / 32;
  const Rect whole{0, static_cast<KtInt32>(image->Width) - 1, 0, static_cast<KtInt32>(image->Height) - 1};
  if (image->Depth % 32 || (floats != 1 && floats != 3 && floats != 4)) return kUnsupported;
  if (!readable(image, whole, floats * sizeof(KtFloat))) {
    report_layout(image->Format);
    return kUnsupported;
  }
  auto *buffer = static_cast<KtFloat *>(KiAllocate(size_t{image->Width} * 3 * sizeof(KtFloat)));
  if (!buffer) return KI_STATUS_NO_MEMORY;
  KtStatus status = KiDriverImageBegin(driver, 0, image->Width - 1, 0, image->Height - 1);
  const auto *row = static_cast<const KtNat8 *>(image->Data);
  // RGB rows that are float-aligned go to the driver as they stand.
  const bool through = floats == 3 && reinterpret_cast<uintptr_t>(row) % alignof(KtFloat) == 0 &&
                       image->RowOffset % alignof(KtFloat) == 0;
  for (KtNat32 y = 0; y < image->Height && !status; ++y, row += image->RowOffset) {
    if (through) {
      status = KiDriverScanRGBFloat(driver, y, reinterpret_cast<const KtFloat *>(row));
      continue;
    }
    for (KtNat32 x = 0; x < image->Width; ++x) {
      KtFloat pixel[4];
      std::memcpy(pixel, row + size_t{x} * floats * sizeof(KtFloat), floats * sizeof(KtFloat));
      for (int k = 0; k < 3; ++k) buffer[3 * size_t{x} + k] = pixel[floats == 1 ? 0 : k];
    }
    status = KiDriverScanRGBFloat(driver, y, buffer);
  }
  KiDeallocate(buffer);
  return status | KiDriverImageEnd(driver);
}

KtStatus KiDriverCopyImage(KtDriver driver, KtImage *image) noexcept {
  if (!image) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_ID_DIAG_COPY_NO_IMAGE, KI_MODULE_DRIVER);
    KiDiagnosticEnd();
    return KI_STATUS_UNKNOWN_ID;
  }
  if (driver)
    if (KtStatus s = KiDriverEnable(driver)) return s;
  if (KiDriverImageType(driver, KI_IMAGE_KIND_8BIT)) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_ID_DIAG_COPY_NO_RASTER, KI_MODULE_DRIVER);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  KtStatus status = KiImageDataBegin(image);
  if (!KI_FAILED(status)) {
    if (image->Format <= KI_IMAGE_KIND_8BIT) status |= kv_id_copy_image_RGBNat8(driver, image);
    else if (image->Format == KI_IMAGE_KIND_HDR) status |= kv_id_copy_image_RGBFloat(driver, image);
  }
  return status | KiImageDataEnd(image);
}
