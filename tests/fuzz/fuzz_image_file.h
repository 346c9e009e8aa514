// The body the image file readers' fuzz targets share: the input is a
// file, read through KiImageReadFromFile under a name with the format's
// suffix, so that driver's input test and input data see it first (and
// the other readers when it refuses); every row's last pixel is reached.
#ifndef VELUM_FUZZ_IMAGE_FILE_H
#define VELUM_FUZZ_IMAGE_FILE_H

#include <cstdio>

#include "fuzz_engine.h"

namespace velum_fuzz {

inline int ReadImageFile(const uint8_t *data, size_t size, const char *name) {
  EngineUp();
  if (size == 0) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  if (KtImage *image = KiImageReadFromFile(file, name)) {
    volatile KtNat32 sink = 0;
    for (KtNat32 y = 0; image->Data && y < image->Height; ++y)
      sink = sink + KiImageGetPixelFast(image, KtInt32(image->Width) - 1, KtInt32(y));
    KiImageDestroy(image);
  }
  std::fclose(file);  // the reader leaves the caller's file open
  return 0;
}

}  // namespace velum_fuzz

#endif
