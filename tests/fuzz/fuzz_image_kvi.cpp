// Fuzz target for the own image format's reader ("kidrvkvi"): the input is
// a file, read through KiImageReadFromFile under a ".kvi" name, so the
// driver's input test and input data see it first (and the other readers
// when it refuses). Seeds: raster and vector files as the driver writes
// them, and damaged ones (cut inside a block, runs past the row, huge sizes).
#include <cstdio>

#include "fuzz_engine.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size == 0) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  if (KtImage *image = KiImageReadFromFile(file, "input.kvi")) {
    volatile KtNat32 sink = 0;  // every row's last pixel is reached
    for (KtNat32 y = 0; image->Data && y < image->Height; ++y)
      sink = sink + KiImageGetPixelFast(image, KtInt32(image->Width) - 1, KtInt32(y));
    KiImageDestroy(image);
  }
  std::fclose(file);  // the reader leaves the caller's file open
  return 0;
}
