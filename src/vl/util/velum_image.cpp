/*
** The session layer's image holder. The pixel operations walk rows by the
** image's bytes per row, three bytes a pixel; a byte becomes a float, the
** result is clamped to 0..255 and truncated. Sources and blend images of
** another size or depth are refused, so no walk leaves an image's pixels.
*/
#include <cstdint>
#include <cstring>
#include <string>

#include "ki/image.h"
#include "velum/vl_image.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

// Owns at most one KtImage and reads, creates, copies, scales, blends and resizes it. Replacing
// the image destroys the old one, so a pointer from GetImageData must not be used after that. The
// copy, scale and blend loops check for 24-bit images first, fetch their pointers through pixels,
// which may decode, and then walk the rows inside an Access bracket. ReSize also takes other
// depths, and a change of size yields a 24-bit image.
constexpr KtNat32 kRgbDepth = 24;
constexpr unsigned kRgbBytes = 3;

// Values out of range are caught before the cast, since converting a float that does not fit in
// uint8_t is undefined. Truncation drops the fraction: 254.9 gives 254 and 0.9 gives 0.
uint8_t byte_of(float value) noexcept {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// The pixels of a non-empty image, decoded when it holds none; null when they cannot be had.
uint8_t *pixels(KtImage *image) noexcept {
  if (!KiImageGetData(image)) KiImageDataDecode(image);
  return static_cast<uint8_t *>(KiImageGetData(image));
}

bool same_rgb(KtImage *a, KtImage *b) noexcept {
  return a && b && KiImageGetWidth(a) == KiImageGetWidth(b) && KiImageGetHeight(a) == KiImageGetHeight(b) &&
         KiImageGetDepth(a) == kRgbDepth && KiImageGetDepth(b) == kRgbDepth;
}

// One access bracket over every image given (null skipped).
class Access {
 public:
  // An image given twice, as when one is added to itself, gets two begins and two matching ends.
  Access(KtImage *a, KtImage *b = nullptr, KtImage *c = nullptr) noexcept : mImages{a, b, c} {
    for (KtImage *i : mImages)
      if (i) KiImageDataBegin(i);
  }
  ~Access() {
    for (KtImage *i : mImages)
      if (i) KiImageDataEnd(i);
  }

 private:
  KtImage *mImages[3];
};

}  // namespace

Image::~Image() {
  if (mImage) KiImageDestroy(mImage);
}

void Image::SetImage(void *image) noexcept {
  // Setting the image already held must do nothing: destroying it would leave mImage pointing at a
  // destroyed image. Otherwise the holder takes ownership, and a null just empties it.
  if (image == mImage) return;
  if (mImage) KiImageDestroy(mImage);
  mImage = static_cast<KtImage *>(image);
}

KtStatus Image::GetFilename(void *&name) noexcept {
  if (!mImage) return VL_FAIL;
  name = const_cast<char *>(KiImageGetFileName(mImage));
  return VL_OK;
}

unsigned int Image::GetImageWidth() const noexcept { return mImage ? KiImageGetWidth(mImage) : 0; }
unsigned int Image::GetImageHeight() const noexcept { return mImage ? KiImageGetHeight(mImage) : 0; }
unsigned int Image::GetImageDepth() const noexcept { return mImage ? KiImageGetDepth(mImage) : 0; }

void *Image::GetImageData(unsigned int *depth) noexcept {
  if (!mImage) return nullptr;
  void *data = pixels(mImage);
  if (depth) *depth = KiImageGetDepth(mImage);
  return data;
}

KtStatus Image::ReadImage(void *fileName) noexcept {
  // The old image goes first, so a failed read leaves the holder empty, not with its former
  // picture.
  Reset();
  try {
    const std::string name = vl_text::Narrow(fileName);
    mImage = fileName ? KiImageRead(name.c_str()) : nullptr;
  } catch (...) {
    mImage = nullptr;
  }
  return mImage ? VL_OK : VL_FAIL;
}

KtStatus Image::Reset() noexcept {
  if (mImage) KiImageDestroy(mImage);
  mImage = nullptr;
  return VL_OK;
}

KtStatus Image::CreateImage(unsigned int width, unsigned int height, unsigned int depth) noexcept {
  Reset();
  if (width == 0 || height == 0) return VL_INVALID;
  mImage = KiImageCreate();
  if (!mImage) return VL_FAIL;  // no memory: not a success
  KiImageSetWidth(mImage, width);
  KiImageSetHeight(mImage, height);
  KiImageSetDepth(mImage, depth);
  const KtStatus status = KiImageAllocateData(mImage);
  if (status == VL_OK) {
    if (void *data = KiImageGetData(mImage)) std::memset(data, 0, size_t(KiImageGetRowOffset(mImage)) * height);
  }
  return status;
}

KtStatus Image::CreateImage(Image *image, int copyData) noexcept {
  if (!image || !image->mImage) return VL_INVALID;
  // Zero for copyData replaces this image with a duplicate of whatever size or depth; nonzero
  // copies pixels into the image already held, which must match the source at 24 bits.
  if (!copyData) {
    KtImage *copy = nullptr;
    const KtStatus status = KiImageDup(image->mImage, &copy);
    if (status != VL_OK) return status;
    // The duplicate exists before the old image is destroyed, so passing this same object works
    // and a failed duplication leaves it unchanged.
    SetImage(copy);
    return status;
  }
  if (!same_rgb(mImage, image->mImage)) return VL_INVALID;
  uint8_t *to = pixels(mImage);
  const uint8_t *from = pixels(image->mImage);
  if (!to || !from) return VL_INVALID;
  Access access(mImage, image->mImage);
  const size_t row = size_t(KiImageGetWidth(mImage)) * kRgbBytes;
  // Rows are copied one by one because each image has its own row offset, which equal widths do
  // not make equal.
  for (KtNat32 y = 0; y < KiImageGetHeight(mImage); ++y)
    std::memcpy(to + size_t(y) * KiImageGetRowOffset(mImage), from + size_t(y) * KiImageGetRowOffset(image->mImage), row);
  return VL_INVALID;  // as the copying form has always answered
}

KtStatus Image::ScaleImage(float factor) noexcept {
  if (!mImage || KiImageGetDepth(mImage) != kRgbDepth) return VL_INVALID;
  uint8_t *data = pixels(mImage);
  if (!data) return VL_INVALID;
  Access access(mImage);
  const size_t row = size_t(KiImageGetWidth(mImage)) * kRgbBytes;
  for (KtNat32 y = 0; y < KiImageGetHeight(mImage); ++y) {
    uint8_t *p = data + size_t(y) * KiImageGetRowOffset(mImage);
    for (size_t x = 0; x < row; ++x) p[x] = byte_of(float(p[x]) * factor);
  }
  return VL_INVALID;  // as it has always answered
}

KtStatus Image::AddImage(Image *image, Image *blendImage, float blendFactor) noexcept {
  if (!image || !image->mImage || !same_rgb(mImage, image->mImage)) return VL_INVALID;
  KtImage *blend = blendImage ? blendImage->mImage : nullptr;
  if (blend && !same_rgb(mImage, blend)) return VL_INVALID;
  uint8_t *data = pixels(mImage);
  const uint8_t *other = pixels(image->mImage);
  const uint8_t *weights = blend ? pixels(blend) : nullptr;
  // A blend image whose pixels cannot be had is refused; treating it as absent would silently
  // switch to blendFactor.
  if (!data || !other || (blend && !weights)) return VL_INVALID;
  Access access(mImage, image->mImage, blend);
  const size_t row = size_t(KiImageGetWidth(mImage)) * kRgbBytes;
  for (KtNat32 y = 0; y < KiImageGetHeight(mImage); ++y) {
    uint8_t *p = data + size_t(y) * KiImageGetRowOffset(mImage);
    const uint8_t *o = other + size_t(y) * KiImageGetRowOffset(image->mImage);
    const uint8_t *w = weights ? weights + size_t(y) * KiImageGetRowOffset(blend) : nullptr;
    for (size_t x = 0; x < row; ++x) {
      // With a blend image blendFactor is unused: each of its bytes weighs the matching source
      // byte, 255 adding it whole and 0 adding nothing. For p = 100, o = 200 and w = 128, add is
      // about 100.4 and the stored byte is 200.
      const float add = w ? float(o[x]) * float(w[x]) / 255.0f : float(o[x]) * blendFactor;
      p[x] = byte_of(float(p[x]) + add);
    }
  }
  return VL_INVALID;  // as it has always answered
}

KtStatus Image::ReSize(unsigned int width, unsigned int height) noexcept {
  if (!mImage) return VL_FAIL;
  const KtNat32 old_w = KiImageGetWidth(mImage), old_h = KiImageGetHeight(mImage);
  if (width == old_w && height == old_h) return VL_OK;
  if (width == 0 && height == 0) return VL_FAIL;
  const uint8_t *source = pixels(mImage);
  if (!source || old_w == 0 || old_h == 0) return VL_FAIL;
  KtImage *made = KiImageCreate();
  if (!made) return VL_FAIL;
  KiImageSetWidth(made, width);
  KiImageSetHeight(made, height);
  KiImageSetDepth(made, kRgbDepth);
  const KtStatus status = KiImageAllocateData(made);
  uint8_t *to = status == VL_OK ? static_cast<uint8_t *>(KiImageGetData(made)) : nullptr;
  if (!to) {
    KiImageDestroy(made);
    return status == VL_OK ? VL_FAIL : status;
  }
  const KtNat32 depth = KiImageGetDepth(mImage);
  const size_t bytes = depth == 8 ? 1 : depth == 24 ? 3 : 4;
  const size_t pixel = (depth + 7) / 8;
  const size_t read = bytes < pixel ? bytes : pixel;  // never past the pixel
  for (unsigned i = 0; i < width; ++i) {
    // floor(i * old / new), top-left corners aligned
    const size_t sx = size_t(uint64_t(i) * old_w / width);
    for (unsigned j = 0; j < height; ++j) {
      // The 64-bit product cannot overflow, and j < height keeps sy below old_h. Going from 4 rows
      // to 2 reads rows 0 and 2; going from 2 to 4 reads 0, 0, 1, 1.
      const size_t sy = size_t(uint64_t(j) * old_h / height);
      const uint8_t *s = source + sy * KiImageGetRowOffset(mImage) + sx * pixel;
      uint8_t *d = to + size_t(j) * KiImageGetRowOffset(made) + size_t(i) * kRgbBytes;
      uint8_t value[4] = {0, 0, 0, 0};
      // Bytes are taken as they are, without expansion: an 8-bit source fills the first byte and
      // leaves the other two zero, while a 32-bit one loses its fourth.
      std::memcpy(value, s, read);
      std::memcpy(d, value, kRgbBytes);
    }
  }
  // source points into the old image, so that image is destroyed only after the last pixel is
  // copied.
  KiImageDestroy(mImage);
  mImage = made;
  return VL_OK;
}

}  // namespace velum
