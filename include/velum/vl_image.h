// C++ only. The session layer's holder of one engine image: read, made,
// copied, resized, brightened and blended in memory, and handed to
// materials and image backgrounds by pointer. Ordinary heap (`new` and
// `delete`); the held image is owned and destroyed with the object.
//
// The in-place pixel operations (ScaleImage, AddImage, CreateImage with
// copying) work on 24-bit pixels, three bytes each, rows as the image
// keeps them; a source or blend image must have this image's size and be
// 24-bit, else nothing changes and the answer is VL_INVALID. ScaleImage,
// AddImage and the copying CreateImage answer VL_INVALID on success too,
// as callers have always seen: look at the pixels, not at the status.
#ifndef VELUM_VL_IMAGE_H
#define VELUM_VL_IMAGE_H

#include "ki/handles.h"
#include "velum/vl_base.h"

namespace velum {

class VL_API Image {
 public:
  Image() noexcept : mImage(nullptr) {}
  virtual ~Image();

  KtImage *GetImage() const noexcept { return mImage; }
  // Holds the given engine image, destroying the one held before (unless it is the same).
  void SetImage(void *image) noexcept;
  // name := the engine image's name; VL_FAIL when empty.
  KtStatus GetFilename(void *&name) noexcept;
  unsigned int GetImageWidth() const noexcept;
  unsigned int GetImageHeight() const noexcept;
  unsigned int GetImageDepth() const noexcept;
  // The pixels, decoded when the image holds none; the depth when asked; null when empty.
  void *GetImageData(unsigned int *depth) noexcept;
  // Holds the image read from the file; VL_FAIL (and empty) when it cannot be read.
  KtStatus ReadImage(void *fileName) noexcept;
  KtStatus Reset() noexcept;
  // A new zero-filled image; VL_INVALID (and empty) for a zero size.
  KtStatus CreateImage(unsigned int width, unsigned int height, unsigned int depth) noexcept;
  // copyData 0: a duplicate of the other's image; else its pixels copied into this one.
  KtStatus CreateImage(Image *image, int copyData) noexcept;
  // Every channel byte times factor, clamped to 255 and truncated. VL_INVALID always.
  KtStatus ScaleImage(float factor) noexcept;
  // Each channel plus the other's times blend/255 (blend image) or times blendFactor. VL_INVALID always.
  KtStatus AddImage(Image *image, Image *blendImage, float blendFactor) noexcept;
  // Nearest-neighbour resampling into a new 24-bit image, top-left corners aligned.
  KtStatus ReSize(unsigned int width, unsigned int height) noexcept;

 private:
  KtImage *mImage;
};

}  // namespace velum

#endif
