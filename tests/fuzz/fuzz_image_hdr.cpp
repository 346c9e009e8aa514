// Fuzz target for the Radiance reader ("kidrvhdr"): the input is a file,
// read through KiImageReadFromFile under an ".hdr" name (header, flat and
// run-length scan lines, XYZE, gamma tables), and the same bytes through
// image codec 6's decompress into a small image. Seeds: files oiiotool and
// the driver wrote, and damaged ones.
#include <cstdio>

#include "fuzz_engine.h"
#include "ki/hdr_driver.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  if (KtImage *image = KiImageReadFromFile(file, "input.hdr")) KiImageDestroy(image);
  std::fclose(file);
  if (KtImage *image = KiImageCreate()) {
    image->Width = 16, image->Height = 16;
    KiDriverHDRDecompress(data, KtNat32(size), image);
    KiImageDestroy(image);
  }
  return 0;
}
