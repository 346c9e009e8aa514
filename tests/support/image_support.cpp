// The test images of tests/support/image_support.h.
#include "support/image_support.h"

#include <cstring>

#include "ki/data.h"

namespace velum_test {

// Depth is left as KiImageCreate set it, while the fill below writes three bytes for each pixel. A
// failure at any later step destroys the image, so the caller gets a complete picture or null.
KtImage *PatternImage(KtNat32 width, KtNat32 height) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = width;
  image->Height = height;
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  auto *rows = static_cast<KtNat8 *>(image->Data);
  // x counts bytes, not pixels, and the sum wraps at 256: byte 36 of row 1 is 252 + 13 = 265,
  // stored as 9.
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width * 3; ++x) rows[y * image->RowOffset + x] = static_cast<KtNat8>(x * 7 + y * 13);
  KtData label{}, weight{};
  label.type = KI_TYPE_STRING;
  label.value.str = "pattern";
  weight.type = KI_TYPE_FLOAT;
  weight.value.f32 = 0.75f;
  if (KiImageSetAttribute(image, "label", &label) != 0 || KiImageSetAttribute(image, "weight", &weight) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

bool SamePixels(const KtImage *a, KtImage *b) {
  // Decoding changes b itself, which is why only a is const.
  if (b && !b->Data && b->CompressedData && KiImageDataDecode(b) != 0) return false;
  if (!a || !b || !a->Data || !b->Data || a->Width != b->Width || a->Height != b->Height || a->Depth != b->Depth)
    return false;
  // Bytes of pixels in a row, with depth rounded up to whole bytes: width 5 at depth 24 gives 15.
  // Rows are stepped by each image's own RowOffset, so padding may differ.
  const size_t row = size_t{a->Width} * ((a->Depth + 7) / 8);
  for (KtNat32 y = 0; y < a->Height; ++y)
    if (std::memcmp(static_cast<const KtNat8 *>(a->Data) + size_t{y} * a->RowOffset,
                    static_cast<const KtNat8 *>(b->Data) + size_t{y} * b->RowOffset, row) != 0)
      return false;
  return true;
}

}  // namespace velum_test
