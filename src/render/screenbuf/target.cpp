/*
** Buffers and images: a buffer's sub-image as an 8-bit image, an image
** copied into a buffer at its position, and an image file read into a new
** buffer.
*/
#include <algorithm>
#include <vector>

#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

// Writes image row bytes at buffer row y over columns [x0, x1] through the
// nat8 paths: colour (and alpha for 32 bits, bytes / 255).
KtStatus write_image_row(_KtScreenBuffer *b, KtNat32 y, KtNat32 x0, KtNat32 x1, const KtNat8 *bytes,
                         KtNat32 depth) noexcept {
  // The scan setters count rows from the top of the sub-image, so narrowing it to this one row
  // makes scan row 0 land on buffer row y. The saved rectangle goes back before the return.
  const KvSbRect saved = b->sub_image;
  b->sub_image.x_min = x0;
  b->sub_image.x_max = x1;
  b->sub_image.y_min = y;
  b->sub_image.y_max = y;
  KtStatus status;
  if (depth == 24) {
    status = KiScreenBufferSetScanRGBNat8(b, 0, bytes);
  } else {
    const KtNat32 n = x1 - x0 + 1;
    std::vector<KtFloat> row(size_t(n) * 4);
    // Four bytes per pixel become four floats: 255 gives 1.0 and 51 gives 0.2.
    for (size_t j = 0; j < row.size(); ++j) row[j] = bytes[j] / 255.0f;
    const KtBoolean blend = b->alpha_blend;
    b->alpha_blend = KI_FALSE;  // blending does not apply to copied images
    status = KiScreenBufferSetScanRGBAFloat(b, 0, row.data());
    b->alpha_blend = blend;
  }
  b->sub_image = saved;
  return status;
}

}  // namespace

// The new image covers just the sub-image and has its own origin: columns 10 to 19 give Width 10,
// XMin 0 and XMax 9. The caller owns the result.
KtImage *KiScreenBufferCreateImage(KtScreenBuffer b) noexcept {
  if (!kv_sb_valid(b)) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CREATE_IMAGE_BAD);
    return nullptr;
  }
  if (!(b->contents & KI_SCREEN_BUFFER_RGB)) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CREATE_IMAGE_NO_COLOUR);
    return nullptr;
  }
  const KvSbRect r = b->sub_image;
  KtImage *image = KiImageCreate();
  if (image) {
    image->Width = r.x_max - r.x_min + 1;
    image->Height = r.y_max - r.y_min + 1;
    image->XMin = 0;
    image->XMax = KtInt32(image->Width - 1);
    image->YMin = 0;
    image->YMax = KtInt32(image->Height - 1);
    image->XOffset = image->YOffset = 0;
  }
  // Each step runs only if the one before it succeeded, so the size and depth are in place before
  // the data is allocated. A half-made image is destroyed here.
  if (!image || KiImageSetDepth(image, 24) || KI_FAILED(KiImageAllocateData(image)) || !image->Data) {
    if (image) KiImageDestroy(image);
    kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_CREATE_IMAGE_MEMORY);
    return nullptr;
  }
  // Rows are stepped by RowOffset, not by Width * 3, so row padding is respected.
  for (KtNat32 i = 0; i < image->Height; ++i)
    KiScreenBufferGetScanRGBNat8(b, i, static_cast<KtNat8 *>(image->Data) + size_t(i) * image->RowOffset);
  return image;
}

KtStatus KiScreenBufferCopyImage(KtScreenBuffer b, KtImage *image) noexcept {
  if (!kv_sb_valid(b)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COPY_IMAGE_BAD);
  if (!image) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COPY_IMAGE_NULL);
  if (!(b->contents & KI_SCREEN_BUFFER_RGB)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COPY_IMAGE_NO_COLOUR);
  if (image->Depth != 24 && image->Depth != 32) {
    kv_sb_report(KI_STATUS_NOT_SUPPORTED, KV_SB_MSG_IMAGE_DEPTH);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (image->Depth == 32 && !(b->contents & KI_SCREEN_BUFFER_ALPHA)) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Data || image->XMax < image->XMin || image->YMax < image->YMin) return KI_STATUS_BAD_ARGUMENT;
  // This refers to the live sub-image, which write_image_row changes while it works, so the
  // clipped bounds are all worked out before the loop.
  const KvSbRect &r = b->sub_image;
  // The data rectangle placed with its top-left pixel at the image position.
  int64_t x0 = image->XOffset, y0 = image->YOffset;
  // 64-bit sums keep a large offset plus a large extent from wrapping.
  int64_t x1 = x0 + (int64_t(image->XMax) - image->XMin), y1 = y0 + (int64_t(image->YMax) - image->YMin);
  if (x0 > int64_t(r.x_max) || y0 > int64_t(r.y_max)) return KI_STATUS_BAD_ARGUMENT;
  // The cuts are the image columns and rows that fall before the sub-image. With x_min 10 and
  // XOffset 4, cut_x is 6: x0 moves to 10 and each 24-bit source row starts 18 bytes in.
  const int64_t cut_x = std::max<int64_t>(0, int64_t(r.x_min) - x0), cut_y = std::max<int64_t>(0, int64_t(r.y_min) - y0);
  x0 += cut_x;
  y0 += cut_y;
  x1 = std::min<int64_t>(x1, r.x_max);
  y1 = std::min<int64_t>(y1, r.y_max);
  // Catches an image that ends before the sub-image begins: five columns placed at 4 end at 8,
  // left of an x0 moved to 10.
  if (x0 > x1 || y0 > y1) return KI_STATUS_BAD_ARGUMENT;
  const size_t pixel = image->Depth / 8;
  for (int64_t y = y0; y <= y1; ++y) {
    const size_t src_row = size_t(y - y0 + cut_y);
    const auto *bytes = static_cast<const KtNat8 *>(image->Data) + src_row * image->RowOffset + size_t(cut_x) * pixel;
    write_image_row(b, KtNat32(y), KtNat32(x0), KtNat32(x1), bytes, image->Depth);
  }
  return KI_STATUS_OK;
}

KtScreenBuffer KiScreenBufferReadImage(const char *name) noexcept {
  if (!name) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_READ_IMAGE_NAME);
    return nullptr;
  }
  KtImage *image = KiImageRead(name);
  if (!image) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_READ_IMAGE_UNREAD);
    return nullptr;
  }
  KtStatus status = KI_STATUS_OK;
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) status = KI_STATUS_NO_MEMORY;
  if (b) {
    // The cell only points at this array, so the array has to outlive the control call.
    KtNat32 size[2] = {image->Width, image->Height};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    status |= KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
    // Each stage waits for the one before. A depth other than 24 gets an alpha plane too, which
    // the copy requires for 32 bits; the copy refuses the remaining depths.
    if (!KI_FAILED(status))
      status |= KiScreenBufferAllocateData(
          b, image->Depth == 24 ? KI_SCREEN_BUFFER_RGB : KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    if (!KI_FAILED(status)) status |= KiScreenBufferCopyImage(b, image);
  }
  // The file image is released on success and failure alike, since the buffer has its own pixels.
  KiImageDestroy(image);
  if (KI_FAILED(status)) {
    if (b) KiScreenBufferDestroy(b);
    kv_sb_report(status, KV_SB_MSG_READ_IMAGE);
    return nullptr;
  }
  return b;
}
