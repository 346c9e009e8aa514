// Fuzz target for the TIFF reader ("kidrvtif"): the input is a file, read
// through KiImageReadFromFile under a ".tif" name, so the TIFF driver's
// input test and input data see it first (and the other readers when it
// refuses). The input's lowest size bit switches LZW reading on, so the
// seeds (files libtiff and the driver wrote, and damaged ones) stay real
// files.
#include <cstdio>

#include "fuzz_engine.h"
#include "ki/control.h"
#include "ki/tiff_ids.h"
#include "system/kit/cells.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size == 0) return 0;
  KtData lzw = kv_cell_nat32(size & 1 ? 0 : 1);
  if (KiControlSet(KI_CONTROL_TIFF_READ_LZW, &lzw) != 0) std::abort();
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  if (KtImage *image = KiImageReadFromFile(file, "input.tif")) {
    volatile KtNat32 sink = 0;  // every row's last pixel is reached
    for (KtNat32 y = 0; image->Data && y < image->Height; ++y)
      sink = sink + KiImageGetPixelFast(image, KtInt32(image->Width) - 1, KtInt32(y));
    KiImageDestroy(image);
  }
  std::fclose(file);  // the reader leaves the caller's file open
  return 0;
}
