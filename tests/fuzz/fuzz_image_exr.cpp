// Fuzz target for the OpenEXR reader ("kidrvexr"): the input is a file,
// read through KiImageReadFromFile under an ".exr" name (header tests,
// then the library's RGBA reading), and the same bytes through image
// codec 5's decompress into a small image. Seeds: files the library,
// oiiotool and the driver wrote.
#include <cstdio>

#include "fuzz_engine.h"
#include "ki/driver_ids.h"
#include "ki/exr_driver.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  if (KtImage *image = KiImageReadFromFile(file, "input.exr")) KiImageDestroy(image);
  std::fclose(file);
  if (KtImage *image = KiImageCreate()) {
    image->Width = 16, image->Height = 16;
    KiDriverEXRDecompress(data, KtNat32(size), image);
    KiImageDestroy(image);
  }
  return 0;
}
